#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shared/Log.h"
#include "shared/Value.h"

namespace ComplianceCheck {

using shared::Value;

/// The first word md5sum prints for `path` on the host; empty when it prints nothing (a file
/// that does not exist or cannot be read).
std::string get_md5(const std::string& path);

/// Checks that the package's desktop and service files lie where the start menu and systemd
/// look for them.
class FileCheck {
public:
    FileCheck(std::string deb_path, const shared::Log& log);

    /// The verdict ("通过" or "未通过") and one result {file, result, recommend} per file: the
    /// placed desktop files, the misplaced ones, the placed service files, the misplaced ones.
    /// A misplaced file passes when a placed file of the same base name and content exists.
    std::pair<std::string, Value> check_desktop_service(const std::vector<std::string>& desktop,
                                                        const std::vector<std::string>& service,
                                                        const std::vector<std::string>& link);

    std::string deb_path;
    const shared::Log& log;
};

}  // namespace ComplianceCheck
