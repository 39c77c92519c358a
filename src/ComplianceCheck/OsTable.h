#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ComplianceCheck {

/// OS keys and the names of their source list files, in the order the driver's table keeps.
inline const std::vector<std::pair<std::string, std::string>>& os_table() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"norvix-b", "norvix-b.list"},         {"norvix-a", "norvix-a.list"},
        {"norvix-b-u1", "norvix-b-u1.list"},   {"norvix-b-u1-w", "norvix-b-u1-w.list"},
        {"norvix-b-u1-h", "norvix-b-u1-h.list"}, {"uos-1050", "uos-1050.list"},
        {"uos-1040", "uos-1040.list"},         {"ubuntu22", "ubuntu22.list"},
    };
    return table;
}

}  // namespace ComplianceCheck
