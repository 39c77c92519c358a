/*
 * Helpers shared by the compliance stages: size text, a sudo refresh of the apt indexes, madison
 * version listing, Debian version comparison under a relation, and directory creation and removal.
 * Filesystem and apt failures become AppError, which ends the run. apt_update writes the password
 * it asks for back into the caller's string, so later sudo calls reuse it. TreeCleanup removes its
 * tree on destruction with errors swallowed, unless release() cleared the path first.
 */
#include "ComplianceCheck/common.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "shared/AppError.h"
#include "shared/AptPkg.h"
#include "shared/Prompt.h"
#include "shared/Tools.h"

namespace ComplianceCheck {

namespace fs = std::filesystem;

namespace {

// Strips C whitespace from both ends; text that is all blanks gives "".
std::string trim(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string convert_size(std::uint64_t size_bytes) {
    static const std::array<const char*, 6> units = {"B", "KB", "MB", "GB", "TB", "PB"};
    double size = static_cast<double>(size_bytes);
    std::size_t unit = 0;
    // Divides by 1024 until below 1024 or at PB: 1536 -> 1.5 -> "1.50 KB", while UINT64_MAX stops
    // at 16384 PB. The 64-byte buffer easily holds the longest result.
    while (size >= 1024 && unit + 1 < units.size()) {
        size /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", size, units[unit]);
    return text;
}

void apt_update(const shared::Log& log, std::string& password, const std::vector<std::string>& apt_conf,
                const std::string& path, const std::string& apt_list) {
    // Asked only once; the entered password stays in the caller's string for later calls.
    if (password.empty()) password = shared::read_password("Enter your password: ");
    // The update's result is kept and checked only after the apt-file step.
    const shared::ProcessResult update =
        shared::tools::sudo_apt_update(apt_conf, password, shared::Trace{&log, "Run: "});

    const std::optional<std::string> apt_file_version = shared::aptpkg::installed_version("apt-file");
    if (!apt_file_version) throw shared::AppError("未安装 apt-file，请先安装 apt-file");
    log.debug("获取 apt-file 安裝版本: " + *apt_file_version);

    // apt-file from version 3 on reads the Contents indexes that apt's own update fetched;
    // older ones keep an index of their own.
    const char major = apt_file_version->empty() ? '\0' : apt_file_version->front();
    if (major >= '0' && major < '3') {
        const std::string cache = path + "/cache/apt-file/";
        // Made by the user, so that what root writes into it can be removed by the next run.
        make_dirs(cache);
        const shared::ProcessResult file_update =
            shared::tools::sudo_apt_file_update(apt_list, cache, password);
        if (!file_update.ok()) {
            throw shared::AppError("命令执行失败(退出状态 " + std::to_string(file_update.status) +
                                   "): " +
                                   shared::command_line({"sudo", "-S", "apt-file", "-s", apt_list,
                                                         "-c", cache, "update"}));
        }
    }
    if (!update.ok()) throw shared::AppError("更新软件源失败，请检查源地址是否正确");
}

std::vector<std::string> apt_cache(const shared::Log& log, const std::string& name,
                                   const std::vector<std::string>& apt_conf) {
    // Madison lines read "name | version | source"; the trimmed text between the first two "|" is
    // the version, and lines without "|" are skipped.
    const shared::ProcessResult madison =
        shared::tools::apt_cache_madison(apt_conf, name, shared::Trace{&log, "Run "});
    std::vector<std::string> versions;
    std::size_t start = 0;
    while (start < madison.out.size()) {
        std::size_t end = madison.out.find('\n', start);
        if (end == std::string::npos) end = madison.out.size();
        const std::string line = madison.out.substr(start, end - start);
        // Moves past the newline; a final line without one ends the loop because start then
        // exceeds the size.
        start = end + 1;
        const auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        const auto next = line.find('|', bar + 1);
        versions.push_back(trim(line.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1)));
    }
    return versions;
}

bool compare_version(const std::string& version1, const std::string& version2, const std::string& relation) {
    const int order = shared::aptpkg::compare_versions(version1, version2);
    // The relation is trimmed, so " >> " works; ">>" and ">" both mean strictly greater.
    const std::string rel = trim(relation);
    if (rel == ">>" || rel == ">") return order > 0;
    if (rel == "<<" || rel == "<") return order < 0;
    if (rel == "=" || rel == "==") return order == 0;
    if (rel == ">=") return order >= 0;
    if (rel == "<=") return order <= 0;
    throw shared::AppError("未知的对比关系");
}

void make_dirs(const std::string& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) throw shared::AppError("无法创建目录 " + dir + ": " + error.message());
}

void remove_tree(const std::string& dir) {
    std::error_code error;
    // symlink_status keeps a link named by dir itself from being followed; a missing path returns
    // quietly.
    if (!fs::exists(fs::symlink_status(dir, error))) return;
    // A package may ship read-only directories; their entries can only be removed once the
    // directory is writable again. Links are never followed.
    if (fs::is_directory(fs::symlink_status(dir, error))) {
        // The top directory is made accessible before iteration so it can be listed. Inside the
        // loop each directory is fixed when visited, before increment descends into it.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
        for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            std::error_code ignored;
            // is_directory follows links, so the link test keeps a linked directory outside the
            // tree from having its permissions changed.
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
    }
    // Errors from the permission pass are dropped; only the removal's own failure ends the run.
    error.clear();
    fs::remove_all(dir, error);
    if (error) throw shared::AppError("无法删除目录 " + dir + ": " + error.message());
}

TreeCleanup::~TreeCleanup() {
    if (dir_.empty()) return;
    std::error_code ignored;
    // Errors are ignored, since this may run while an exception is already unwinding.
    fs::remove_all(dir_, ignored);
}

}  // namespace ComplianceCheck
