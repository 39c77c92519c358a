#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit/TempDir.h"

namespace compliance_test {

/// A working directory and a configuration root for one compliance driver: the driver puts
/// its results under the working directory and reads its source lists from the root. Both are
/// restored when the test ends.
class ComplianceEnv {
public:
    ComplianceEnv() : old_cwd_(std::filesystem::current_path()) {
        const char* conf = std::getenv("APPCHECK_CONF_ROOT");
        if (conf != nullptr) old_conf_ = conf;
        had_conf_ = conf != nullptr;
        std::filesystem::create_directories(work());
        std::filesystem::current_path(work());
        ::setenv("APPCHECK_CONF_ROOT", conf_root().c_str(), 1);
    }
    ~ComplianceEnv() {
        std::filesystem::current_path(old_cwd_);
        if (had_conf_) {
            ::setenv("APPCHECK_CONF_ROOT", old_conf_.c_str(), 1);
        } else {
            ::unsetenv("APPCHECK_CONF_ROOT");
        }
    }
    ComplianceEnv(const ComplianceEnv&) = delete;
    ComplianceEnv& operator=(const ComplianceEnv&) = delete;

    std::string work() const { return dir / "work"; }
    std::string conf_root() const { return dir / "conf/symdiff"; }
    std::string result_root() const { return work() + "/ComplianceCheckResult/"; }

    kit::TempDir dir{"appcheck-compliance"};

private:
    std::filesystem::path old_cwd_;
    std::string old_conf_;
    bool had_conf_ = false;
};

}  // namespace compliance_test
