/*
 * Reads fields from a Debian control file through apt's tag-file reader and source-dependency
 * parser, reads the newest version from a changelog by running dpkg-parsechangelog, and renders
 * dependency triples in the run log's notation. get_control_file_info does the reading;
 * control_names reduces its result to names, and triples_notation joins triple_notation's output.
 * The helpers hold no state, so the public functions can be called in any order.
 */
#include "ABICheck/parse_debian_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "shared/AppError.h"
#include "shared/Notation.h"
#include "shared/ProcessRunner.h"

namespace ABICheck {

namespace fs = std::filesystem;

namespace {

// True when something exists at the path itself (a final symlink is not followed) and the path,
// followed, is not a directory. A symlink whose target is missing also passes, because the
// followed status is then not a directory.
bool is_non_directory_entry(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // An error or nothing at the path gives false, so choose_control_file moves on to the next
    // candidate.
    if (ec || !fs::exists(status)) return false;
    return !fs::is_directory(fs::status(path, ec));
}

/// Packaging trees generate their control file from a template at build time; the template
/// is what the source actually declares.
std::string choose_control_file(const std::string& control) {
    // "-in" is tried before ".in", so when both exist "control-in" wins over "control.in".
    for (const char* suffix : {"-in", ".in"}) {
        const std::string candidate = control + suffix;
        if (is_non_directory_entry(candidate)) return candidate;
    }
    // With no template beside it the path is returned unchanged; whether it exists is left to
    // apt's reader.
    return control;
}

/// Control-file field names are matched without regard to case, as apt's reader does.
bool same_field(const std::string& a, const std::string& b) {
    // Comparing sizes first keeps std::equal from reading past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast avoids passing tolower a negative char for bytes at or above 0x80.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips every trailing '\n' and '\r', so "1.0-1\r\n" becomes "1.0-1"; interior line breaks stay.
std::string trim_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

std::vector<DepTriple> get_control_file_info(const std::string& control, const std::string& field) {
    std::vector<DepTriple> result;
    for (const auto& paragraph : shared::aptpkg::read_tag_file(choose_control_file(control))) {
        for (const auto& [name, value] : paragraph) {
            // Only the first alternative of each or-group is kept: "libssl-dev (>= 3.0) |
            // libressl-dev" yields libssl-dev alone, and empty groups add nothing.
            if (!same_field(name, field)) continue;
            for (const auto& group : shared::aptpkg::parse_src_depends(value)) {
                if (!group.empty()) result.push_back(group.front());
            }
            // Only the first field with a matching name in a paragraph is read; a later duplicate
            // in the same paragraph is ignored.
            break;
        }
    }
    return result;
}

std::vector<std::string> control_names(const std::string& control, const std::string& field) {
    std::vector<std::string> names;
    for (const DepTriple& entry : get_control_file_info(control, field))
        names.push_back(entry.name);
    return names;
}

Changelog parse_changelog(const std::string& changelog) {
    std::error_code ec;
    // symlink_status is used, so a dangling link passes here and fails in dpkg-parsechangelog
    // instead.
    if (!fs::exists(fs::symlink_status(changelog, ec)))
        throw shared::AppError("缺少debian/changelog文件");
    const shared::ProcessResult result =
        shared::run_process({"dpkg-parsechangelog", "-l", changelog, "-S", "Version"});
    const std::string version = trim_line_end(result.out);
    // A zero exit with empty output also fails. The trimmed stderr becomes the message, or a
    // fallback naming the path when stderr is empty.
    if (!result.ok() || version.empty()) {
        std::string message = trim_line_end(result.err);
        if (message.empty()) message = "无法解析changelog文件：" + changelog;
        throw shared::AppError(message);
    }
    return Changelog{version};
}

std::string triple_notation(const DepTriple& triple) {
    return shared::group_notation({triple.name, triple.version, triple.relation});
}

// An empty list gives "[]"; entries are separated by ", ".
std::string triples_notation(const std::vector<DepTriple>& triples) {
    std::string text = "[";
    for (std::size_t i = 0; i < triples.size(); ++i) {
        if (i > 0) text += ", ";
        text += triple_notation(triples[i]);
    }
    return text + "]";
}

}  // namespace ABICheck
