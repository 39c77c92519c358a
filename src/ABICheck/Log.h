#pragma once

#include <cstdio>
#include <string>

#include "shared/Log.h"

namespace ABICheck {

/// The ABI check's run log: console copy on standard error, so that standard output carries
/// only what the check prints for the user (banner, tool root, checker log path).
class Log : public shared::Log {
  public:
    explicit Log(const std::string& path, shared::LogLevel level = shared::LogLevel::info)
        : shared::Log(path, level, stderr) {}
};

}  // namespace ABICheck
