#pragma once

#include <cstdio>
#include <string>

#include "shared/Log.h"

namespace ComplianceCheck {

/// The compliance check's run log: console copy on standard output.
class Log : public shared::Log {
public:
    explicit Log(const std::string& path, shared::LogLevel level = shared::LogLevel::info)
        : shared::Log(path, level, stdout) {}
};

}  // namespace ComplianceCheck
