/*
 * Finds Java compatibility problems in an unpacked package tree for a target Java release.
 * scan_package walks every regular file: .jar, .war and .ear archives are unzipped into the work
 * directory and read by scan_jar_tree, loose .class files have their header version checked, and
 * shared libraries have their ELF machine read. Archives that unzipped are then passed together to
 * the installed jdeps to find internal-API uses. The findings come back as a Value array of nodes
 * with a title, an optional info and optional children, in this order: class versions, jdeps,
 * native libraries, unreadable archives.
 */
#include "JavaScan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shared/ProcessRunner.h"
#include "shared/ProgramLookup.h"

namespace java_check {

namespace fs = std::filesystem;

namespace {

// At most this many example names are kept per version group; the count still covers every class.
constexpr std::size_t kExamples = 5;
constexpr std::string_view kVersionsDir = "META-INF/versions/";

template <std::size_t N>
bool read_head(const std::string& path, std::array<unsigned char, N>& head) {
    std::ifstream in(path, std::ios::binary);
    return in.read(reinterpret_cast<char*>(head.data()), N) &&
           in.gcount() == static_cast<std::streamsize>(N);
}

bool ends_with(const std::string& s, std::string_view suffix) { return s.ends_with(suffix); }

std::string lower(std::string s) {
    // Goes through unsigned char so bytes above 0x7F never reach tolower as negative values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool is_archive_name(const std::string& name) {
    // Case-insensitive, so "LIB.JAR" counts as an archive.
    const auto l = lower(name);
    return ends_with(l, ".jar") || ends_with(l, ".war") || ends_with(l, ".ear");
}

std::string collapse_blanks(const std::string& line) {
    std::istringstream words(line);
    std::string word, out;
    while (words >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields empty text, which manifest_is_multi_release reads as not
    // multi-release.
    text << in.rdbuf();
    return text.str();
}

// Every regular file under `dir`, without following links, as paths relative to it.
std::vector<std::string> regular_files(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    // An error while opening or advancing ends the walk quietly with what was found so far;
    // unreadable subdirectories are skipped.
    for (fs::recursive_directory_iterator
             it(dir, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // is_regular_file follows links, so the is_symlink test is what drops links to regular
        // files.
        if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec))
            files.push_back(fs::relative(it->path(), dir, type_ec).generic_string());
    }
    // Sorting makes the report independent of directory order.
    std::sort(files.begin(), files.end());
    return files;
}

struct NativeLibrary {
    std::string where;
    std::string machine;
};

// What the JVM of the target release loads from one jar: for a multi-release jar the entry
// of the highest versions/<n> with n <= target, else the base entry; a plain jar's
// versions/ entries are never loaded.
struct JarScan {
    VersionTally tally;
    std::vector<NativeLibrary> natives;
};

JarScan scan_jar_tree(const std::string& tree, const std::string& jar_place, int java_version) {
    JarScan scan;
    const bool multi_release = manifest_is_multi_release(read_text(tree + "/META-INF/MANIFEST.MF"));
    // Maps the class name the JVM sees (the entry without its versions/<n>/ prefix) to the release
    // and entry it loads; release 0 is the base entry.
    std::map<std::string, std::pair<int, std::string>> effective;  // class name -> (n, entry)
    for (const auto& entry : regular_files(tree)) {
        // Library names are tested before the .class filter, so a library anywhere in the jar,
        // under versions/ included, is reported with a "jar!/entry" place and never counted as a
        // class.
        if (is_shared_library_name(fs::path(entry).filename().string())) {
            if (auto machine = elf_machine(tree + "/" + entry))
                scan.natives.push_back({jar_place + "!/" + entry, *machine});
            continue;
        }
        if (!ends_with(entry, ".class")) continue;
        int release = 0;
        std::string name = entry;
        if (entry.starts_with(kVersionsDir)) {
            const auto rest = entry.substr(kVersionsDir.size());
            const auto slash = rest.find('/');
            const auto digits = rest.substr(0, slash);
            // An entry under versions/ is skipped in a plain jar, or when the part after versions/
            // is not a directory of 1 to 4 digits; the digit limit keeps stoi in range.
            if (!multi_release || slash == std::string::npos || digits.empty() ||
                digits.size() > 4 ||
                !std::all_of(digits.begin(), digits.end(),
                             [](unsigned char c) { return std::isdigit(c); }))
                continue;
            release = std::stoi(digits);
            // Example, target 11, entries Foo.class, versions/9/Foo.class and
            // versions/17/Foo.class: 17 is dropped here, 9 then replaces the base entry, so
            // versions/9/Foo.class is the one read.
            if (release > java_version) continue;
            name = rest.substr(slash + 1);
        }
        auto [it, inserted] = effective.try_emplace(name, release, entry);
        // try_emplace keeps the first entry seen and a later one wins only with a higher release,
        // so the order of files does not matter.
        if (!inserted && release > it->second.first) it->second = {release, entry};
    }
    for (const auto& [name, chosen] : effective) {
        const auto version = read_class_version(tree + "/" + chosen.second);
        // A class is flagged when it needs a newer release, or when it is a preview class built
        // for any release other than the target itself.
        if (version &&
            (version->need > java_version || (version->preview && version->need != java_version)))
            scan.tally.add(chosen.second, *version);
    }
    return scan;
}

Value parent(const std::string& title, Value children) {
    return {{"title", title}, {"children", std::move(children)}};
}

std::string jdk_version() {
    // Only reached through jdeps_node after find_program has found jdeps, since run_process throws
    // when it cannot start; the exit status is ignored and empty output gives "?".
    const auto result = shared::run_process({"jdeps", "--version"});
    const auto text = collapse_blanks(result.out);
    return text.empty() ? std::string("?") : text;
}

// JDK-internal and removed API uses per jar, as the installed JDK's jdeps reports them. One
// jdeps run covers all jars (a JVM start costs seconds); the jars go in under plain link
// names so each section of its output names its jar unambiguously. When that run fails, each
// jar is run alone so that one unreadable jar does not hide the others' findings.
Value jdeps_node(const std::vector<std::pair<std::string, std::string>>& jars, int java_version,
                 const std::string& work) {
    // Below release 9, jdeps is given "base" for --multi-release.
    const auto release = java_version >= 9 ? std::to_string(java_version) : std::string("base");
    std::vector<std::string> links;
    std::error_code ec;
    fs::create_directories(work + "/jdeps", ec);
    for (std::size_t i = 0; i < jars.size(); ++i) {
        // Link i is named j<i>.jar, so a section header such as "j0.jar -> ..." maps back to
        // jars[0] by position; errors creating the directory or a link are ignored, and a missing
        // link only makes the jdeps run fail.
        links.push_back(work + "/jdeps/j" + std::to_string(i) + ".jar");
        fs::create_symlink(jars[i].first, links.back(), ec);
    }
    auto run = [&](std::vector<std::string> operands) {
        std::vector<std::string> argv = {"jdeps", "--multi-release", release, "-jdkinternals"};
        argv.insert(argv.end(), operands.begin(), operands.end());
        return shared::run_process(argv);
    };
    Value children = Value::array();
    JdepsReport report;
    std::vector<std::string> failures(jars.size());
    // A successful combined run leaves every failure empty; only when it fails are the jars run
    // one at a time.
    if (auto all = run(links); all.ok()) {
        report = jdeps_findings(all.out);
    } else {
        for (std::size_t i = 0; i < jars.size(); ++i) {
            auto one = run({links[i]});
            if (!one.ok()) {
                // Only the first line of that run's standard error is kept, with blanks collapsed.
                failures[i] = collapse_blanks(one.err.substr(0, one.err.find('\n')));
                continue;
            }
            auto single = jdeps_findings(one.out);
            // Each single run adds its sections to the shared report; replacements are kept once
            // each, in the order first seen.
            report.uses.merge(single.uses);
            for (auto& r : single.replacements)
                if (std::find(report.replacements.begin(), report.replacements.end(), r) ==
                    report.replacements.end())
                    report.replacements.push_back(r);
        }
    }
    for (std::size_t i = 0; i < jars.size(); ++i) {
        const auto& place = jars[i].second;
        if (!failures[i].empty()) {
            children.push_back({{"title", place + "：jdeps 分析失败"}, {"info", failures[i]}});
            continue;
        }
        const auto uses = report.uses.find("j" + std::to_string(i) + ".jar");
        // A jar with no findings gets no child.
        if (uses == report.uses.end() || uses->second.empty()) continue;
        std::string info;
        for (const auto& line : uses->second) info += (info.empty() ? "" : "<br>") + line;
        children.push_back({{"title", place}, {"info", info}});
    }
    // Null tells scan_package to add no jdeps node.
    if (children.empty()) return nullptr;
    Value node = parent("使用了JDK内部API或已移除的API（jdeps，JDK " + jdk_version() + "）",
                        std::move(children));
    if (!report.replacements.empty()) {
        std::string info;
        for (const auto& line : report.replacements) info += (info.empty() ? "" : "<br>") + line;
        node["info"] = info;
    }
    return node;
}

}  // namespace

std::optional<ClassVersion> read_class_version(const std::string& path) {
    std::array<unsigned char, 8> head{};
    if (!read_head(path, head) || head[0] != 0xCA || head[1] != 0xFE || head[2] != 0xBA ||
        head[3] != 0xBE)
        return std::nullopt;
    // After the class-file magic come the minor and then the major version, each big-endian: major
    // 52 with minor 0 gives need 8 without preview, and minor 0xFFFF marks a preview class.
    const int minor = head[4] << 8 | head[5];
    const int major = head[6] << 8 | head[7];
    return ClassVersion{major - 44, minor == 0xFFFF};
}

std::optional<std::string> elf_machine(const std::string& path) {
    std::array<unsigned char, 20> head{};
    if (!read_head(path, head) || head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' ||
        head[3] != 'F')
        return std::nullopt;
    // ELF byte 5 is the data encoding, and 2 means big-endian, so the two-byte machine field at
    // bytes 18 and 19 is read in that order, otherwise little-endian.
    const int machine = head[5] == 2 ? (head[18] << 8 | head[19]) : (head[19] << 8 | head[18]);
    switch (machine) {
        case 3:
            return "x86";
        case 8:
            return "MIPS";
        case 20:
            return "PowerPC";
        case 21:
            return "PowerPC64";
        case 22:
            return "S/390";
        case 40:
            return "ARM";
        case 62:
            return "x86-64";
        case 183:
            return "AArch64";
        case 243:
            return "RISC-V";
        case 258:
            return "LoongArch";
        // Any other machine number is reported as a label carrying the number.
        default:
            return "机器类型 " + std::to_string(machine);
    }
}

bool is_shared_library_name(const std::string& name) {
    // Matches "libz.so" and "libz.so.1", and also any other name containing ".so.", such as
    // "a.so.txt".
    return ends_with(name, ".so") || name.find(".so.") != std::string::npos;
}

bool manifest_is_multi_release(const std::string& manifest) {
    std::istringstream lines(manifest);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The header name is compared case-insensitively and the value trimmed and case-folded, so
        // "Multi-Release:  TRUE" followed by a carriage return counts.
        if (lower(line.substr(0, colon)) == "multi-release" &&
            lower(collapse_blanks(line.substr(colon + 1))) == "true")
            return true;
    }
    return false;
}

void VersionTally::add(const std::string& name, const ClassVersion& version) {
    // Groups are keyed by need and preview flag together, so a preview class and a plain class of
    // the same release are counted apart.
    auto& group = by_need_[{version.need, version.preview}];
    ++group.count;
    if (group.examples.size() < kExamples) group.examples.push_back(name);
}

Value VersionTally::node(const std::string& container) const {
    int total = 0;
    std::string info;
    // One info line per group, joined with <br>; the title's total is the sum of all group counts,
    // not only of the examples.
    for (const auto& [need, group] : by_need_) {
        total += group.count;
        std::string examples;
        for (const auto& e : group.examples) examples += (examples.empty() ? "" : "、") + e;
        info += (info.empty() ? "" : "<br>") + std::string("需要Java ") +
                std::to_string(need.first) + (need.second ? "（预览特性）" : "") + "：" +
                std::to_string(group.count) + "个，例如 " + examples;
    }
    return {{"title", container + "：" + std::to_string(total) + "个class文件需要更高的Java版本"},
            {"info", info}};
}

JdepsReport jdeps_findings(const std::string& output) {
    JdepsReport report;
    std::istringstream lines(output);
    std::string line, archive;
    bool replacements = false;
    while (std::getline(lines, line)) {
        // Every line after the first "----" line belongs to the replacement table; no further
        // sections or uses are read.
        if (line.starts_with("----")) {
            replacements = true;
        } else if (replacements) {
            // "name<blanks>replacement" under the table header.
            const auto gap = line.find("  ");
            // A line without a double blank is skipped; line.substr(gap) keeps leading blanks,
            // which collapse_blanks then drops.
            if (gap != std::string::npos)
                report.replacements.push_back("建议替换：" + line.substr(0, gap) + " → " +
                                              collapse_blanks(line.substr(gap)));
        } else if (!line.empty() && line[0] != ' ' && line.find(" -> ") != std::string::npos) {
            // Use lines that come before any such header are filed under the empty name.
            archive =
                line.substr(0, line.find(" -> "));  // "j0.jar -> java.base" opens a jar's section
        } else if (line.find(" -> ") != std::string::npos &&
                   (line.find("JDK internal API") != std::string::npos ||
                    line.find("JDK removed internal API") != std::string::npos)) {
            // Use lines are indented, so only lines after a header reach this branch, and they are
            // filed under the current archive.
            report.uses[archive].push_back(collapse_blanks(line));
        }
    }
    return report;
}

Value scan_package(const std::string& root, const std::string& work, int java_version) {
    VersionTally loose;
    std::vector<Value> class_nodes;
    std::vector<NativeLibrary> natives;
    // The full path is what jdeps reads; the package path is what titles show.
    std::vector<std::pair<std::string, std::string>> jars;  // (file, package path)
    Value unreadable = Value::array();
    int jar_count = 0;

    for (const auto& file : regular_files(root)) {
        const auto full = root + "/" + file;
        const auto place = "/" + file;
        const auto name = fs::path(file).filename().string();
        if (is_archive_name(name)) {
            // Under a plain name: unzip reads wildcards in the archive's name.
            const auto tree = work + "/jar" + std::to_string(jar_count);
            // Numbered per archive, so archives of the same name in different directories do not
            // collide in work.
            const auto link = tree + ".jar";
            ++jar_count;
            std::error_code ec;
            fs::create_symlink(full, link, ec);
            // -o overwrites without asking and -qq silences the listing, so only errors remain in
            // the output.
            const auto result = shared::run_process({"unzip", "-qq", "-o", link, "-d", tree});
            // Status 1 from unzip (warnings only) still counts as readable; a higher status or a
            // signal marks the archive unreadable, with its messages as info.
            if (result.status > 1 || result.signal != 0) {
                unreadable.push_back(
                    {{"title", place}, {"info", collapse_blanks(result.err + " " + result.out)}});
                continue;
            }
            auto scan = scan_jar_tree(tree, place, java_version);
            if (!scan.tally.empty()) class_nodes.push_back(scan.tally.node(place));
            natives.insert(natives.end(), scan.natives.begin(), scan.natives.end());
            // Only archives that unzipped are passed on to jdeps.
            jars.emplace_back(full, place);
            // The extracted tree is removed once scanned, while the link stays in work.
            fs::remove_all(tree, ec);
        } else if (ends_with(name, ".class")) {
            const auto version = read_class_version(full);
            if (version && (version->need > java_version ||
                            (version->preview && version->need != java_version)))
                loose.add(place, *version);
        } else if (is_shared_library_name(name)) {
            if (auto machine = elf_machine(full)) natives.push_back({place, *machine});
        }
    }
    // Loose classes go first among the class nodes.
    if (!loose.empty()) class_nodes.insert(class_nodes.begin(), loose.node("包内独立的class文件"));

    Value nodes = Value::array();
    if (!class_nodes.empty())
        nodes.push_back(parent("需要高于Java " + std::to_string(java_version) + "的class文件",
                               Value(class_nodes)));
    if (!jars.empty()) {
        // Checked first because run_process would throw when jdeps cannot start; a missing JDK
        // becomes its own node instead.
        if (!shared::find_program("jdeps")) {
            nodes.push_back({{"title", "未安装JDK，未检查JDK内部API的使用"}});
        } else if (auto node = jdeps_node(jars, java_version, work); !node.is_null()) {
            nodes.push_back(std::move(node));
        }
    }
    if (!natives.empty()) {
        Value children = Value::array();
        for (const auto& native : natives)
            children.push_back({{"title", native.where}, {"info", "架构：" + native.machine}});
        nodes.push_back(parent("包含与处理器架构绑定的本地库", std::move(children)));
    }
    if (!unreadable.empty())
        nodes.push_back(parent("无法读取的Java归档文件", std::move(unreadable)));
    return nodes;
}

}  // namespace java_check
