#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shared/Log.h"
#include "shared/Value.h"

namespace ComplianceCheck {

using shared::Value;

/// Hands a Java package to the Java migration checker of the installation and reads back
/// its findings.
class JavaCheck {
  public:
    /// Reads the checker's command from the installation (ends the run when it is not set).
    JavaCheck(std::string deb, int java_jdk, std::string path, const shared::Log& log);

    /// Runs the checker: (passed, Java result tree). A checker that cannot start or ends
    /// with a non-zero status gives the tool-failure node; a findings file that is not
    /// JSON ends the run.
    std::pair<bool, Value> get_diff();

    const shared::Log& log;
    std::string path;
    std::string deb;
    int java_jdk;
    std::vector<std::string> java_check_script;
};

}  // namespace ComplianceCheck
