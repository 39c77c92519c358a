/*
 * Unpacks a Debian package into a fresh private directory and reads what the compliance check
 * needs from it: the install and removal scripts, a few control fields, the Depends or-groups with
 * per-name version rules, and an index of files by kind. The constructor must succeed first.
 * get_control_info and file_type then read the unpacked tree or the package itself and fill the
 * public members. File kinds come from batched runs of the file tool, whose NUL-separated output
 * split_file_output pairs back with names.
 */
#include "ComplianceCheck/DebInfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "ComplianceCheck/common.h"
#include "shared/AppError.h"
#include "shared/Tools.h"

namespace ComplianceCheck {

namespace fs = std::filesystem;

namespace {

constexpr const char* blanks = " \t\n\r\f\v";

// Empty or all-blank text gives "", since find_first_not_of then returns npos; otherwise "  a b
// \n" gives "a b".
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string trim_left(const std::string& text) {
    const auto first = text.find_first_not_of(blanks);
    return first == std::string::npos ? "" : text.substr(first);
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Empty pieces are kept and at least one piece is always returned: "a,,b" at "," gives "a", "",
// "b", and text without the separator comes back whole.
std::vector<std::string> split_at(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size()) {
        pieces.push_back(text.substr(start, at - start));
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool ends_with(const std::string& text, const std::string& tail) { return text.ends_with(tail); }
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::vector<std::string> deb_member_paths(const std::string& listing) {
    std::vector<std::string> paths;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.back() == '/') continue;
        const std::vector<std::string> columns = split_words(line);
        // The listing's columns are mode, owner/group, size, date, time and path, so the sixth
        // word is the archived path; a link line "./a -> b" yields "./a".
        if (columns.size() >= 6) paths.push_back(columns[5]);
    }
    return paths;
}

ControlFields read_control_fields(std::istream& control) {
    ControlFields fields;
    bool continued = false;
    for (std::string line; std::getline(control, line);) {
        // Only the first colon splits, so "Version: 1:2.0-1" keeps its epoch; a line without a
        // colon is all field name and matters only as a continuation.
        const auto colon = line.find(':');
        const std::string field = trim(colon == std::string::npos ? line : line.substr(0, colon));
        const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (colon != std::string::npos && field == "Package") {
            fields.pkg_name = trim(value);
        } else if (colon != std::string::npos && field == "Version") {
            fields.pkg_version = trim(value);
        } else if (colon != std::string::npos && field == "Architecture") {
            fields.pkg_arch = trim(value);
        } else if (colon != std::string::npos && field == "Depends") {
            // Continuation is judged on the raw value: "a," carries on to the next line, but "a, "
            // with a trailing blank does not.
            fields.depends = trim(value);
            // An empty value opens a field whose list starts on the next line.
            continued = fields.depends.empty() || value.ends_with(",");
        } else if (continued) {
            // A blank line ends the paragraph and with it the field.
            const std::string appended = trim_left(line);
            // The joined line loses only its leading blanks and is added with no separator, even
            // when it reads as another field such as "Description: x"; only the four fields above
            // are taken as fields instead.
            fields.depends += appended;
            // Joining goes on while each joined line ends in ",": "Depends:", then " a," and " b",
            // gives "a,b" and closes the field.
            continued = !appended.empty() && appended.ends_with(",");
        }
    }
    return fields;
}

void parse_depends(const shared::Log& log, const std::string& text, std::vector<std::vector<std::string>>& depend_list,
                   Value& depend_version) {
    // Groups are separated by "," and alternatives by "|": "libc6 (>= 2.14), liba | libb" gives
    // the groups [libc6] and [liba, libb].
    const std::vector<std::string> pieces = split_at(trim(text), ",");
    log.debug(Value(pieces));
    static const char* relations[] = {">=", "<=", ">", "<", "="};
    for (const std::string& piece : pieces) {
        std::vector<std::string> names;
        for (const std::string& alternative : split_at(piece, "|")) {
            log.debug(alternative);
            std::string cleaned = trim(alternative);
            std::replace(cleaned.begin(), cleaned.end(), '(', ' ');
            std::erase(cleaned, ')');
            std::vector<std::string> words = split_words(cleaned);
            // An empty alternative (",," or a trailing ",") names no package and is skipped.
            if (words.empty()) continue;
            // A relation glued to its version is split off only when a digit follows it: ">=1.0"
            // becomes ">=" and "1.0", while ">>3" and ">=rc1" stay one word. ">=" and "<=" are
            // tried before ">" and "<", so ">=1.0" is not cut as ">" and "=1.0". The split-off
            // version goes after any later words.
            if (words.size() >= 2) {
                for (const char* relation : relations) {
                    const std::string rel = relation;
                    const std::string& second = words[1];
                    if (second.starts_with(rel) && second.size() > rel.size() &&
                        std::isdigit(static_cast<unsigned char>(second[rel.size()]))) {
                        const std::string rest = second.substr(rel.size());
                        words[1] = rel;
                        words.push_back(rest);
                        break;
                    }
                }
            }
            const std::string& name = words.front();
            names.push_back(name);
            // Rules accumulate per name across groups and calls: "libfoo (>= 1.0), libfoo (<<
            // 2.0)" leaves libfoo with two entries, and a name without a version gets an empty
            // one.
            if (!depend_version.contains(name)) depend_version[name] = Value::array();
            depend_version[name].push_back(std::vector<std::string>(words.begin() + 1, words.end()));
        }
        if (!names.empty()) depend_list.push_back(names);
    }
}

// A name ends at its NUL; file writes unprintable bytes of names escaped (a newline as \012), so the last raw
// newline before the next NUL ends the previous answer, whatever the names or answers hold.
std::vector<std::pair<std::string, std::string>> split_file_output(const std::string& out) {
    std::vector<std::pair<std::string, std::string>> entries;
    // Piece 0 is the first name. Each later piece holds one answer followed, except in the last
    // piece, by a newline and the next name: "a\0: text\nb\0: empty\n" gives "a", ": text\nb" and
    // ": empty\n". Output without any NUL yields no entries.
    const std::vector<std::string> parts = split_at(out, std::string(1, '\0'));
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const std::size_t end = i + 1 < parts.size() ? part.rfind('\n') : std::string::npos;
        std::string answer = part.substr(0, end);
        if (answer.ends_with('\n')) answer.pop_back();
        // Later names are the previous piece past its last newline, or the whole piece if it has
        // none: "b" in the example, paired with ": empty".
        entries.emplace_back(i == 1 ? parts[0] : parts[i - 1].substr(parts[i - 1].rfind('\n') + 1),
                             answer);
    }
    return entries;
}

std::vector<std::string> list_deb_files(const shared::Log& log, const std::string& deb) {
    const shared::ProcessResult listing = shared::tools::dpkg_contents(deb, shared::Trace{&log, "Run "});
    // A failed listing and one without file members end alike: the tool's error text is logged and
    // an AppError is thrown.
    std::vector<std::string> paths = listing.ok() ? deb_member_paths(listing.out) : std::vector<std::string>{};
    if (paths.empty()) {
        log.error(listing.err);
        throw shared::AppError("获取deb文件列表失败，请确定deb文件正常");
    }
    return paths;
}

std::string make_unpack_dir() {
    std::random_device source;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string letters = "abcdefghijklmnopqrstuvwxyz";
        std::string name = "/tmp/DEBINFO_";
        // Each drawn letter leaves the pool, so the eight are distinct: 26·25·…·19, about 6.3e10
        // names.
        for (int i = 0; i < 8; ++i) {
            std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
            const std::size_t at = pick(source);
            name += letters[at];
            letters.erase(at, 1);
        }
        // mkdir fails on an existing name, a link included, so nothing planted is ever used.
        if (::mkdir(name.c_str(), 0700) == 0) {
            if (!fs::is_directory(name)) throw shared::AppError("makedirs failed");
            return name;
        }
        if (errno != EEXIST) throw shared::AppError("无法创建目录 " + name + ": " + std::strerror(errno));
    }
    throw shared::AppError("makedirs failed");
}

DebInfo::DebInfo(std::string deb_file, const shared::Log& run_log)
    : deb(std::move(deb_file)), log(run_log), path(make_unpack_dir()) {
    // path already exists here. release() is reached only when unzip_deb returns, so a throwing
    // unpack destroys cleanup while it still holds path.
    TreeCleanup cleanup(path);
    unzip_deb();
    cleanup.release();
}

void DebInfo::unzip_deb() {
    const shared::ProcessResult result =
        shared::tools::dpkg_deb_raw_extract(deb, path + "/deb", shared::Trace{&log, "Run "});
    if (!result.ok()) {
        log.error(result.err);
        throw shared::AppError("解压deb文件列表失败，请确定deb文件正常");
    }
}

Value DebInfo::get_control_info() {
    const std::string control_dir = path + "/deb/DEBIAN";
    bool inst_exec = false;
    bool uninst_exec = false;
    std::error_code error;
    // The error_code overload yields no entries when DEBIAN is missing or unreadable, so such a
    // package reports no scripts.
    for (const auto& entry : fs::directory_iterator(control_dir, error)) {
        std::error_code ignored;
        if (!entry.is_regular_file(ignored)) continue;
        const std::string name = entry.path().filename().string();
        // preinst and postinst, or names with those endings, mark install scripts, and prerm and
        // postrm mark removal ones. Other control files such as config reach the continue and stay
        // out of shell_list.
        if (name == "preinst" || name == "postinst" || ends_with(name, ".preinst") || contains(name, ".postinst")) {
            inst_exec = true;
        } else if (name == "prerm" || name == "postrm" || ends_with(name, ".prerm") ||
                   contains(name, ".postrm")) {
            uninst_exec = true;
        } else {
            continue;
        }
        shell_list.push_back(control_dir + "/" + name);
    }

    std::ifstream control(control_dir + "/control", std::ios::binary);
    const ControlFields fields = read_control_fields(control);
    if (!fields.depends.empty()) get_depend_deb(fields.depends);

    Value info = Value::object();
    info["pkg_name"] = fields.pkg_name;
    info["pkg-version"] = fields.pkg_version;
    info["inst_exec"] = inst_exec ? "是" : "否";
    info["uninst_exec"] = uninst_exec ? "是" : "否";
    // The number of or-groups, not of names: "libc6 (>= 2.14), liba | libb" gives 2. depend_list
    // is only appended to, so a second call would count groups twice.
    info["depend_num"] = depend_list.size();
    info["pkg_arch"] = fields.pkg_arch;
    return info;
}

void DebInfo::get_depend_deb(const std::string& text) { parse_depends(log, text, depend_list, depend_version); }

std::vector<std::pair<std::string, std::string>> DebInfo::file_index() {
    const std::vector<std::string> members = list_deb_files(log, deb);
    // Members are listed as "./usr/bin/foo", so each operand is path + "/deb/./usr/bin/foo", and
    // cutting path + "/deb/." gives back "/usr/bin/foo".
    const std::string prefix = path + "/deb/.";
    std::vector<std::pair<std::string, std::string>> described;
    // One file run per chunk of members, not per member: starting file thousands of times was
    // most of a large package's run.
    constexpr std::size_t chunk = 500;
    for (std::size_t first = 0; first < members.size(); first += chunk) {
        std::vector<std::string> operands;
        for (std::size_t i = first; i < std::min(members.size(), first + chunk); ++i)
            operands.push_back(path + "/deb/" + members[i]);
        const shared::ProcessResult result =
            shared::tools::file_describe_each(operands, shared::Trace{&log, "Run "});
        for (auto [name, answer] : split_file_output(result.out)) {
            // What follows the name reads as the one-path run's ": description", cut the same way.
            const std::vector<std::string> pieces = split_at(answer, ": ");
            // Only the text between the first and the second ": " becomes the description; an
            // answer without ": " adds no entry.
            if (pieces.size() < 2) continue;
            replace_all(name, prefix, "");
            described.emplace_back(name, trim(pieces[1]));
        }
    }
    return described;
}

Value DebInfo::file_type() {
    Value index = Value::object();
    for (const char* key : {"conf", "script", "exec", "desktop", "so", "service", "multi", "icon", "link"}) {
        index[key] = Value::array();
    }
    static const char* media[] = {".mp3", ".wma", ".avi", ".rm", ".flv", ".mpg", ".mov", ".mkv", ".wav", ".mp4", ".flac"};
    // The lists overlap, so a file may land in several. Each call runs the listing and the file
    // tool again.
    for (const auto& [file, description] : file_index()) {
        const bool is_link = contains(description, "symbolic link");
        const bool is_elf = description.starts_with("ELF");
        if (is_link) index["link"].push_back(file);
        if (ends_with(file, ".desktop")) index["desktop"].push_back(file);
        if (ends_with(file, ".service")) index["service"].push_back(file);
        if (contains(description, "script")) index["script"].push_back(file);
        // Any ".so" in the path counts, directory names included: an ELF program at
        // /usr/share/app.sounds/player is listed as so.
        const bool is_so = is_elf && contains(file, ".so");
        if (is_so) index["so"].push_back(file);
        // Executables are ELF files outside so whose description names an interpreter; the package
        // test expects a program built with -static to stay out.
        if (is_elf && !is_so && contains(description, " interpreter ")) index["exec"].push_back(file);
        if (file.starts_with("/etc/") && !is_link) index["conf"].push_back(file);
        if (!is_link && (ends_with(file, ".xpm") || contains(file, ".svg"))) index["icon"].push_back(file);
        const bool is_media = std::any_of(std::begin(media), std::end(media),
                                          [&name = file](const char* suffix) { return ends_with(name, suffix); });
        // Media files end in one of the suffixes above, except that ".wmv" counts anywhere, so
        // "movie.wmv.part" is included; links are left out.
        if (!is_link && (is_media || contains(file, ".wmv"))) index["multi"].push_back(file);
    }
    return index;
}

}  // namespace ComplianceCheck
