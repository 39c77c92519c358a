/*
 * Judges where a package's desktop and service files land: each path becomes a record of base
 * name, md5 digest and path, and a prefix test splits them into placed and misplaced. Placed files
 * pass at once; a misplaced one passes only when a placed file of its group shares its base name
 * and digest. Desktop files are judged before service files, and both append to one result array.
 */
#include "ComplianceCheck/FileCheck.h"

#include <algorithm>
#include <sstream>

#include "shared/Tools.h"

namespace ComplianceCheck {

namespace {

// One package path with its base name and digest, as compared by same_file.
struct FileRecord {
    std::string name;
    std::string md5;
    std::string path;
};

// The base name follows the last '/': "/opt/app/foo.desktop" gives "foo.desktop"; a path without
// '/' is its own name.
FileRecord make_record(const std::string& path) {
    const auto slash = path.rfind('/');
    return {slash == std::string::npos ? path : path.substr(slash + 1), get_md5(path), path};
}

// A plain prefix test, so subdirectories of a listed directory count as placed.
bool placed_under(const std::string& path, std::initializer_list<const char*> dirs) {
    return std::any_of(dirs.begin(), dirs.end(), [&](const char* dir) { return path.starts_with(dir); });
}

Value result_entry(const std::string& file, const char* result, const std::string& recommend) {
    Value entry = Value::object();
    entry["file"] = file;
    entry["result"] = result;
    entry["recommend"] = recommend;
    return entry;
}

// Names the placed file as a link when its path is in the link list, otherwise as a file with the
// same name and content.
std::string match_advice(const FileRecord& placed, const std::vector<std::string>& link) {
    if (std::find(link.begin(), link.end(), placed.path) != link.end()) return placed.path + "是该文件的链接文件";
    return "与" + placed.path + "同名且内容相同";
}

bool same_file(const FileRecord& a, const FileRecord& b) { return a.name == b.name && a.md5 == b.md5; }

/// Sorts files into placed ones (each passes at once) and misplaced ones.
void sort_files(const std::vector<std::string>& files, std::initializer_list<const char*> dirs, Value& results,
                std::vector<FileRecord>& placed, std::vector<FileRecord>& misplaced) {
    for (const std::string& file : files) {
        FileRecord record = make_record(file);
        if (placed_under(file, dirs)) {
            results.push_back(result_entry(file, "通过", ""));
            placed.push_back(std::move(record));
        } else {
            misplaced.push_back(std::move(record));
        }
    }
}

}  // namespace

std::string get_md5(const std::string& path) {
    // md5sum prints the digest followed by the file name; reading one whitespace-separated word
    // keeps just the digest.
    std::istringstream out(shared::tools::md5sum(path).out);
    std::string digest;
    out >> digest;
    return digest;
}

FileCheck::FileCheck(std::string unpack_dir, const shared::Log& run_log)
    : deb_path(std::move(unpack_dir)), log(run_log) {}

std::pair<std::string, Value> FileCheck::check_desktop_service(const std::vector<std::string>& desktop,
                                                               const std::vector<std::string>& service,
                                                               const std::vector<std::string>& link) {
    Value results = Value::array();
    bool passed = true;

    std::vector<FileRecord> placed;
    std::vector<FileRecord> misplaced;
    sort_files(desktop, {"/usr/share/applications/", "/etc/xdg/autostart/"}, results, placed, misplaced);
    for (const FileRecord& file : misplaced) {
        // Only the first placed match, in input order, supplies the advice.
        const auto match = std::find_if(placed.begin(), placed.end(),
                                        [&](const FileRecord& candidate) { return same_file(file, candidate); });
        if (match != placed.end()) {
            results.push_back(result_entry(file.path, "通过", match_advice(*match, link)));
        } else {
            passed = false;
            // Any "/autostart/" in the path picks the autostart advice:
            // "/opt/app/autostart/a.desktop" gets it, and "/opt/app/c.desktop" gets the start-menu
            // one.
            results.push_back(result_entry(
                file.path, "未通过",
                file.path.find("/autostart/") != std::string::npos
                    ? "文件未放置在规范位置(/etc/xdg/autostart/)路径下，该文件无法被操作系统识别"
                    : "文件未放置在规范位置(/usr/share/applications)路径下，该程序无法被操作系统开始菜单识别"));
        }
    }

    // Clearing keeps service files from matching desktop records; the desktop results already in
    // the array stay.
    placed.clear();
    misplaced.clear();
    sort_files(service, {"/usr/lib/systemd/", "/lib/systemd/", "/etc/systemd/system/"}, results, placed, misplaced);
    for (const FileRecord& file : misplaced) {
        // Unlike desktop files, every matching placed service file is reported.
        bool matched = false;
        for (const FileRecord& candidate : placed) {
            if (!same_file(file, candidate)) continue;
            matched = true;
            results.push_back(result_entry(file.path, "通过", match_advice(candidate, link)));
        }
        if (!matched) {
            passed = false;
            results.push_back(result_entry(
                file.path, "未通过",
                "文件未放置在规范位置(/usr/lib/systemd/或/etc/systemd/system/)路径下，该服务无法被操作系统systemd识别"));
        }
    }

    log.info(passed ? "[13%]desktop与service文件检测通过" : "[13%]desktop与service文件检测不通过");
    return {passed ? "通过" : "未通过", results};
}

}  // namespace ComplianceCheck
