#pragma once

#include <optional>
#include <string>

namespace OsCheck {

/// OS listing: prints each OS key the installation knows with the source list file it uses
/// for each configuration root (any architecture, amd64, arm64) and whether it is present.
class Oslist {
public:
    Oslist(const std::string& level, const std::optional<std::string>& tool_root);
};

/// OS comparison: states for each of the two keys whether it is known and its source lists
/// present. Ends with an AppError when a key is missing, unknown or has no source list.
class Check {
public:
    Check(const std::string& level, const std::optional<std::string>& old_os,
          const std::optional<std::string>& new_os, const std::optional<std::string>& tool_root);
};

}  // namespace OsCheck
