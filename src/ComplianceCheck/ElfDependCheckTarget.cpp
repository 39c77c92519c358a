/*
 * Runs the target-side stages. For each host provider it asks the target repository (apt-cache
 * madison) for the first listed version and downloads that .deb, then unpacks every download into
 * path/depend_file and matches each library against the file names there. A library that is not
 * found gets a second search through the first-level Depends of its provider's .deb, downloaded
 * into path/depend_<provider> and unpacked into the same tree. The stages share state through
 * so_info (runso, deb, checkso) and deb_info (so, checkos_version), so check() must run them in
 * order.
 */
#include <algorithm>
#include <filesystem>

#include "ComplianceCheck/DependText.h"
#include "ComplianceCheck/ElfDependCheck.h"
#include "shared/AppError.h"
#include "shared/AptPkg.h"
#include "shared/Notation.h"
#include "shared/Tools.h"

namespace fs = std::filesystem;

namespace ComplianceCheck {

namespace {

// Each item must hold a string; items are appended in list order, duplicates included.
void append_all(std::vector<std::string>& to, const shared::Value& list) {
    for (const auto& item : list) to.push_back(item.get<std::string>());
}

// An existing directory is not an error; any other failure throws AppError with the system
// message, which ends the run.
void make_dirs(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw shared::AppError("无法创建目录 " + dir + ": " + ec.message());
}

/// A base name to search for: the library name up to its first ".so", then ".so".
std::string so_base(const std::string& name) { return name.substr(0, name.find(".so")) + ".so"; }

bool ends_with_digit(const std::string& text) {
    return !text.empty() && text.back() >= '0' && text.back() <= '9';
}

/// Whether `base` + "." occurs in `file_name` (at its start when `anchored`) with at least one
/// character after it, and the name ends in a digit.
bool versioned_after(const std::string& file_name, const std::string& base, bool anchored) {
    const std::string dotted = base + ".";
    const std::size_t at =
        anchored ? (file_name.starts_with(dotted) ? 0 : std::string::npos) : file_name.find(dotted);
    // Example: base libssl.so gives libssl.so. (10 characters), so libssl.so.3 matches; libssl.so.
    // fails for lack of a character after the dot, and libssl.so.1.x fails because it ends in x.
    return at != std::string::npos && file_name.size() > at + dotted.size() &&
           ends_with_digit(file_name);
}

// Returns the whole installed version string of apt-file; the caller reads only its first
// character. Throws when apt-file is not installed.
std::string apt_file_major_version(const shared::Log& log) {
    const auto version = shared::aptpkg::installed_version("apt-file");
    if (!version) throw shared::AppError("未安装 apt-file，请先安装 apt-file");
    log.debug("获取 apt-file 安裝版本: " + *version);
    return *version;
}

}  // namespace

// get_depend runs outside the step table because it returns int, which does not fit Step's void
// member-function pointer.
void ElfDependCheck::check() {
    struct Step {
        const char* before;
        void (ElfDependCheck::*run)();
        const char* after;
    };
    log.info("[25%]开始获取程序依赖库");
    get_depend();
    log.info("[30%]获取程序依赖信息完成");
    const Step steps[] = {
        {"[35%]开始获取程序依赖库所在依赖包", &ElfDependCheck::find_checkos_debpend,
         "[40%]获取程序依赖库所在安装包完成"},
        {"[45%]开始获取目标系统安装包内程序依赖库", &ElfDependCheck::find_checkos_so,
         "[50%]获取目标系统安装包内程序依赖库完成"},
        {"[55%]开始查询程序版本引用情况", &ElfDependCheck::dep_version_check,
         "[60%]查询程序版本引用情况完成"},
        {"[65%]开始查询版本应用包对系统版本引用影响情况", &ElfDependCheck::elf_version_check,
         "[70%]查询版本应用包对系统版本引用影响情况完成"},
    };
    // Each step needs what the one before stored (downloads, then checkso paths); an exception
    // from any step stops the rest.
    for (const auto& step : steps) {
        log.info(step.before);
        (this->*step.run)();
        log.info(step.after);
    }
}

std::string ElfDependCheck::source_cache(const std::string& name) {
    const auto madison =
        shared::tools::apt_cache_madison(apt_conf, name, shared::Trace{&log, "Run "}, false);
    // Only the first madison line is read; its fields are name | version | repository, so the
    // version is the second field.
    const std::string first_line = madison.out.substr(0, madison.out.find('\n'));
    const auto fields = text::split(first_line, "|");
    // Fewer than two fields means the repository has no such package; callers treat "" as missing.
    return fields.size() < 2 ? "" : text::trim(fields[1]);
}

void ElfDependCheck::find_checkos_debpend() {
    const std::string download_dir = path + "/depend";
    make_dirs(download_dir);
    std::vector<std::string> providers;
    // Keys are copied first because the loop writes into deb_info entries while visiting them.
    for (const auto& [deb, entry] : deb_info.items()) providers.push_back(deb);
    for (const auto& deb : providers) {
        auto& entry = deb_info[deb];
        if (entry.contains("checkos_version")) continue;
        // Matched by full name or by the name before a ":arch" qualifier, so libc6:amd64 matches
        // libc6; its libraries go to miss_deb_so, which find_checkos_so skips.
        if (text::contains(un_check_deb, deb) ||
            text::contains(un_check_deb, deb.substr(0, deb.find(':')))) {
            append_all(miss_deb_so, entry["so"]);
            continue;
        }
        // Example: libc6 with targetarch arm64 queries libc6:arm64; "any" queries the bare name.
        const std::string query = targetarch != "any" ? deb + ":" + targetarch : deb;
        const std::string version = source_cache(query);
        // A provider the target lacks is not fatal: its libraries leave the search and deb_missing
        // holds a suggestion.
        if (version.empty()) {
            log.warning("下载安装包失败: 目标源没有deb " + deb);
            append_all(miss_deb_so, entry["so"]);
            deb_missing[deb] = get_simliar_so_package(entry["so"], apt_list, path, apt_conf, log);
            continue;
        }
        const auto download = shared::tools::apt_download(
            apt_conf, query + "=" + version, download_dir, shared::Trace{&log, "Run "});
        if (!download.ok()) throw shared::AppError("下载安装包失败:" + download.err);
        // apt prints nothing worth 7 words when it fetched nothing.
        if (text::split_ws(download.out).size() >= 7) entry["checkos_version"] = version;
    }
}

std::string get_simliar_so_package(const shared::Value& so_list, const std::string& apt_list,
                                   const std::string& path,
                                   const std::vector<std::string>& apt_conf,
                                   const shared::Log& log) {
    const std::string term = so_list.at(0).get<std::string>();
    const std::string version = apt_file_major_version(log);
    // apt-file versions starting with 3 to 9 get the caller's apt options; any other version gets
    // -s apt_list and -c path/cache/apt-file/ instead.
    const bool new_apt_file = !version.empty() && version[0] >= '3' && version[0] <= '9';
    const std::vector<std::string> options =
        new_apt_file ? apt_conf
                     : std::vector<std::string>{"-s", apt_list, "-c", path + "/cache/apt-file/"};
    const auto search = shared::tools::apt_file_search(options, term, shared::Trace{nullptr});

    const auto lines = text::split(search.out, "\n");
    log.debug(shared::Value(lines));
    // An empty first line means apt-file printed nothing, so the fixed high-risk text is returned.
    if (lines.front().empty()) {
        return "缺失,该包在当前环境为实际依赖包,"
               "可能在目标环境中存在大版本或包名变更的情况，存在较大兼容风险";
    }
    std::vector<std::string> names;
    // Each line is "package: path"; names are kept once each in first-seen order, and the empty
    // piece after a final newline gives an empty name that is skipped.
    for (const auto& line : lines) {
        std::string name = line.substr(0, line.find(": "));
        if (!name.empty() && !text::contains(names, name)) names.push_back(std::move(name));
    }
    std::string suggestion = "运行环境中动态库实际运行由该包提供，现在目标系统中未找到此包，可查询";
    for (const auto& name : names) suggestion += name + " ";
    return suggestion + "等包中包含的同名动态库来尝试运行";
}

// Every .deb goes into the one shared tree path/depend_file, so files of all providers and their
// dependencies sit side by side.
int ElfDependCheck::unzip(const std::string& dir) {
    const std::string tree = path + "/depend_file";
    std::error_code ec;
    // A missing directory is logged and reported as 1, not thrown; find_checkos_so ignores the
    // value.
    if (!fs::is_directory(dir, ec)) {
        log.error("Unknown error");
        return 1;
    }
    make_dirs(tree);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path().string());
    // Sorted so the unpack order is the same from run to run, independent of directory order.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        // unpacked_ is keyed by full path, so a file already unpacked in this run is not unpacked
        // again.
        if (!unpacked_.insert(entry).second) continue;
        const auto result = shared::tools::dpkg_extract(entry, tree, shared::Trace{&log, "Run: "});
        if (!result.ok()) throw shared::AppError("ERROR: 解压安装包失败:" + result.err);
    }
    return 0;
}

// Tries two base names: the listed one from the so_info key and the resolved one from runso, which
// must already be set. Example: libalias.so.2 with runso /usr/lib/libreal-7.so.2.0 gives
// libalias.so and libreal-7.so.
bool ElfDependCheck::find_so(const std::string& so, const std::vector<std::string>& paths) {
    auto& entry = so_info[so];
    const std::string listed_base = so_base(so);
    const std::string resolved_base = so_base(text::base_name(entry["runso"].get<std::string>()));
    bool found = false;
    for (const auto& candidate : paths) {
        const std::string file_name = text::base_name(candidate);
        // The listed base must start the file name, so libssl3.so does not match libssl.so.
        const bool listed =
            file_name == listed_base || versioned_after(file_name, listed_base, true);
        // The resolved base may sit anywhere in the name, so xlibssl.so.3 matches libssl.so.
        const bool resolved =
            file_name.ends_with(resolved_base) || versioned_after(file_name, resolved_base, false);
        // No break: checkso ends as the last matching path in the order of `paths`.
        if (listed || resolved) {
            entry["checkso"] = candidate;
            found = true;
        }
    }
    return found;
}

std::vector<std::string> ElfDependCheck::list_target_tree() const {
    std::vector<std::string> files;
    std::error_code ec;
    const fs::path tree = path + "/depend_file";
    if (!fs::is_directory(tree, ec)) return files;
    for (auto it = fs::recursive_directory_iterator(tree, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links: a link to a directory is not a file, a dangling one is.
        if (!fs::is_directory(it->path(), ec)) files.push_back(it->path().string());
        // Cleared so one entry's is_directory failure does not end the loop, whose condition tests
        // ec.
        ec.clear();
    }
    return files;
}

void ElfDependCheck::find_checkos_so() {
    unzip(path + "/depend");
    // Listed once; files that is_virtual_pkg unpacks later are seen only through its own fresh
    // listing.
    const auto files = list_target_tree();
    std::vector<std::string> libraries;
    for (const auto& [so, entry] : so_info.items()) libraries.push_back(so);
    for (const auto& so : libraries) {
        // elfnum counts every library visited, skipped ones included.
        ++elfnum;
        // Libraries excluded by the caller or whose provider the target lacks are neither searched
        // nor reported missing here.
        if (text::contains(un_check_so, so) || text::contains(miss_deb_so, so)) continue;
        if (find_so(so, files)) continue;
        if (!so_info[so].contains("deb")) {
            // Without an owner there is no provider whose dependencies could hold it.
            log.warning("未找到依赖库" + so + "，该库不属于任何已安装的软件包");
            so_missing[so] = "缺失";
            continue;
        }
        log.warning("未找到依赖库" + so + "，查找deb包" + so_info[so]["deb"].get<std::string>() +
                    "依赖包是否含有该动态库");
        if (!is_virtual_pkg(so)) so_missing[so] = "缺失";
    }
}

// Searches for `so` among the packages in its provider's Depends field; true when found, with
// checkso set by find_so.
bool ElfDependCheck::is_virtual_pkg(const std::string& so) {
    const std::string deb = so_info[so]["deb"].get<std::string>();
    const std::string provider = deb.substr(0, deb.find(':'));
    const std::string download_dir = path + "/depend";

    std::string provider_file = download_dir;
    std::error_code ec;
    for (auto it = fs::directory_iterator(download_dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Takes the first download named <provider>_<digit>..., e.g. libc6_2.36-9_amd64.deb for
        // libc6; if none matches, provider_file stays the directory path.
        if (name.size() > provider.size() + 1 && name.starts_with(provider + "_") &&
            name[provider.size() + 1] >= '0' && name[provider.size() + 1] <= '9') {
            provider_file = it->path().string();
            break;
        }
    }
    const std::string depend_dir = path + "/depend_" + provider;
    make_dirs(depend_dir);

    const auto info = shared::tools::dpkg_info(provider_file, shared::Trace{&log, "Run: "});
    std::vector<std::string> depends;
    // Only the first line whose key is exactly Depends is used; Pre-Depends does not match.
    for (const auto& line : text::split(text::trim(info.out), "\n")) {
        const auto colon = line.find(':');
        if (text::trim(line.substr(0, colon)) != "Depends") continue;
        if (colon != std::string::npos) depends = get_depend_deb(line.substr(colon + 1));
        break;
    }
    log.info("一级依赖库包含：" + shared::to_notation(shared::Value(depends)));

    // Dependencies are queried without an arch qualifier and each is fetched once per run; one
    // absent from the target, or a failed download, throws.
    for (const auto& name : depends) {
        if (fetched_depends_.contains(name)) continue;
        const std::string version = source_cache(name);
        if (version.empty()) throw shared::AppError("未知错误，获取目标源安装包失败: " + name);
        const auto download = shared::tools::apt_download(apt_conf, name + "=" + version,
                                                          depend_dir, shared::Trace{&log, "Run "});
        if (!download.ok()) throw shared::AppError("下载安装包失败:" + download.err);
        fetched_depends_.insert(name);
    }
    unzip(depend_dir);
    // find_so runs over the whole tree, so a match may come from any package unpacked so far.
    if (!find_so(so, list_target_tree())) return false;
    log.warning("在" + deb + "依赖包中找到动态库" + so);
    return true;
}

// Splits at commas, then at |, keeps the first word after turning ( into a blank and dropping ).
// Example: "libb (>= 1:3.0)" becomes "libb >= 1:3.0", giving libb; an empty group adds nothing.
std::vector<std::string> ElfDependCheck::get_depend_deb(const std::string& value) {
    std::vector<std::string> names;
    for (const auto& group : text::split(text::trim(value), ",")) {
        for (auto alternative : text::split(group, "|")) {
            alternative = text::trim(alternative);
            std::replace(alternative.begin(), alternative.end(), '(', ' ');
            std::erase(alternative, ')');
            const auto words = text::split_ws(alternative);
            if (!words.empty()) names.push_back(words.front());
        }
    }
    log.debug("获取依赖为: " + shared::to_notation(shared::Value(names)));
    return names;
}

}  // namespace ComplianceCheck
