/*
 * Two command handlers that report on the OS source-list table without comparing packages. Oslist
 * prints each table key and, for the "any", amd64 and arm64 roots under the install base, whether
 * that key's list file is a non-empty regular file. Check looks up both given keys, prints the
 * same report for each, and afterwards throws an AppError naming every unknown key or key with no
 * list file. Output is flushed before the throw so the report precedes the error.
 */
#include "OsCheck/OsCheck.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "ComplianceCheck/OsTable.h"
#include "shared/AppError.h"
#include "shared/Install.h"

namespace OsCheck {

namespace {

struct Root {
    std::string arch;
    std::string dir;
};

std::vector<Root> config_roots() {
    const std::string base = shared::install::symdiff_base();
    // The arch name is appended to the base with no separator added.
    return {{"any", base}, {"amd64", base + "amd64"}, {"arm64", base + "arm64"}};
}

bool present(const std::string& path) {
    struct stat st {};
    // stat follows links; an empty or non-regular file counts as absent.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The first matching key wins; nullptr means the key is not in the table.
const std::string* list_file(const std::string& key) {
    for (const auto& [os, file] : ComplianceCheck::os_table()) {
        if (os == key) return &file;
    }
    return nullptr;
}

/// Prints the source lists of one key; returns whether any is present.
bool describe(const std::string& file) {
    // Every root is printed, even after one is found present.
    bool any = false;
    for (const auto& root : config_roots()) {
        const std::string path = root.dir + "/apt_config/" + file;
        const bool here = present(path);
        any = any || here;
        std::printf("  %-6s %s %s\n", root.arch.c_str(), path.c_str(), here ? "存在" : "不存在");
    }
    return any;
}

}  // namespace

// The first argument is not used.
Oslist::Oslist(const std::string&, const std::optional<std::string>& tool_root) {
    if (tool_root && !tool_root->empty()) std::printf("工具目录: %s\n", tool_root->c_str());
    for (const auto& [key, file] : ComplianceCheck::os_table()) {
        std::printf("%s\n", key.c_str());
        describe(file);
    }
}

Check::Check(const std::string&, const std::optional<std::string>& old_os,
             const std::optional<std::string>& new_os, const std::optional<std::string>& tool_root) {
    if (!old_os || old_os->empty() || !new_os || new_os->empty()) {
        throw shared::AppError("OS对比需要 -old-os-version 和 -new-os-version");
    }
    if (tool_root && !tool_root->empty()) std::printf("工具目录: %s\n", tool_root->c_str());
    std::string problems;
    // Both keys are checked before any throw, so one report covers both; problems are joined with
    // "; ".
    for (const std::string* key : {&*old_os, &*new_os}) {
        const std::string* file = list_file(*key);
        if (file == nullptr) {
            std::printf("%s: 未知的OS版本\n", key->c_str());
            problems += (problems.empty() ? "" : "; ") + *key + " 未知";
            continue;
        }
        std::printf("%s: 已知, 源列表文件 %s\n", key->c_str(), file->c_str());
        if (!describe(*file)) problems += (problems.empty() ? "" : "; ") + *key + " 没有源列表文件";
    }
    std::printf("两个OS版本之间的软件包级对比不属于本工具的功能\n");
    std::fflush(stdout);
    if (!problems.empty()) throw shared::AppError("OS对比无法进行: " + problems);
}

}  // namespace OsCheck
