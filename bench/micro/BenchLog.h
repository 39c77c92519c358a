#pragma once

#include <stdlib.h>

#include <string>

#include "ComplianceCheck/Log.h"

// One run log for the benchmark process (each construction attaches outputs to the root log);
// info level, so the stages' debug lines cost what they cost in an info run.
inline ComplianceCheck::Log& bench_log() {
    static std::string dir = [] {
        char name[] = "/tmp/appcheck-micro-XXXXXX";
        return std::string(mkdtemp(name));
    }();
    static ComplianceCheck::Log log(dir);
    return log;
}
