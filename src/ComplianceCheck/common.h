#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shared/Log.h"

namespace ComplianceCheck {

/// Size text: 0 -> "0.00 B", 1536 -> "1.50 KB", 1048576 -> "1.00 MB"; stays in PB from 1024 PB.
std::string convert_size(std::uint64_t size_bytes);

/// Refreshes the target repository's index with sudo; ends the run with
/// "更新软件源失败，请检查源地址是否正确" when apt fails. An empty password is asked for first.
void apt_update(const shared::Log& log, std::string& password, const std::vector<std::string>& apt_conf,
                const std::string& path, const std::string& apt_list);

/// The versions the target repository offers for `name`, in madison's order (duplicates kept).
std::vector<std::string> apt_cache(const shared::Log& log, const std::string& name,
                                   const std::vector<std::string>& apt_conf);

/// Whether version1 stands in `relation` (">>", ">", "<<", "<", "=", "==", ">=", "<=") to
/// version2; any other relation ends the run with "未知的对比关系".
bool compare_version(const std::string& version1, const std::string& version2, const std::string& relation);

/// Creates a directory with its missing parents; ends the run with the system's reason when
/// it cannot.
void make_dirs(const std::string& dir);

/// Removes a directory tree (links are removed, never followed), first making the tree's own
/// read-only directories writable; ends the run with the system's reason when it cannot.
/// Nothing happens when `dir` does not exist.
void remove_tree(const std::string& dir);

/// Removes a directory tree when it goes out of scope, unless released first: a stage that
/// fails halfway leaves no half-made tree behind.
class TreeCleanup {
public:
    explicit TreeCleanup(std::string dir) : dir_(std::move(dir)) {}
    ~TreeCleanup();
    TreeCleanup(const TreeCleanup&) = delete;
    TreeCleanup& operator=(const TreeCleanup&) = delete;
    void release() { dir_.clear(); }

private:
    std::string dir_;
};

}  // namespace ComplianceCheck
