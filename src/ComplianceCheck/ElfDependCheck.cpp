/*
 * Finds which installed packages provide the shared libraries that a set of ELF files load. For
 * each file, objdump's NEEDED entries and ldd's resolved paths are intersected into so_info, keyed
 * by library name with the resolved path and the files using it. get_deb_name then looks up the
 * owners of all those paths in a single dpkg_search call and records them in deb_info with their
 * libraries and installed versions, marking each so_info entry with its package. get_depend drives
 * both steps and retries unowned paths with /lib and /usr/lib swapped.
 */
#include "ComplianceCheck/ElfDependCheck.h"

#include <filesystem>
#include <set>

#include "ComplianceCheck/DependText.h"
#include "shared/AptPkg.h"
#include "shared/Tools.h"

namespace fs = std::filesystem;

namespace ComplianceCheck {

namespace {

/// `line` without the characters U+4E00 to U+9FA5, which a translated dpkg puts around paths.
std::string remove_cjk(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const auto b0 = static_cast<unsigned char>(line[i]);
        // Only three-byte UTF-8 sequences are decoded, which covers the whole removed range. "："
        // (U+FF1A) is also three bytes but lies outside the range, so it survives for
        // split_dpkg_search_line. Any other byte is copied as it is.
        if ((b0 & 0xF0) == 0xE0 && i + 2 < line.size()) {
            const auto b1 = static_cast<unsigned char>(line[i + 1]);
            const auto b2 = static_cast<unsigned char>(line[i + 2]);
            if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
                const unsigned cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
                if (cp >= 0x4E00 && cp <= 0x9FA5) {
                    i += 3;
                    continue;
                }
            }
        }
        out += line[i++];
    }
    return out;
}

std::string real_path(const std::string& listed) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(listed, ec);
    return ec ? listed : resolved.string();
}

void append_unique(shared::Value& list, const std::string& item) {
    for (const auto& existing : list) {
        if (existing == item) return;
    }
    list.push_back(item);
}

}  // namespace

std::vector<std::string> needed_libraries(const std::string& objdump_out) {
    std::vector<std::string> needed;
    for (const auto& line : text::split(objdump_out, "\n")) {
        // An objdump line such as "  NEEDED   libz.so.1" gives libz.so.1 as its second field.
        if (line.find("NEEDED") == std::string::npos) continue;
        const auto fields = text::split_ws(line);
        if (fields.size() >= 2) needed.push_back(fields[1]);
    }
    return needed;
}

std::vector<std::string> ldd_library_paths(const std::string& ldd_out) {
    std::vector<std::string> paths;
    for (const auto& line : text::split(ldd_out, "\n")) {
        // Only "\tname => path (address)" has four fields; the loader's own line, the vdso
        // line and "not found" lines fall out here or at the NEEDED test.
        const auto fields = text::split(line, " ");
        // "\tlibz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x7f00)" splits at single spaces into
        // four fields, the third being the path.
        if (fields.size() == 4) paths.push_back(fields[2]);
    }
    return paths;
}

DpkgSearchLine split_dpkg_search_line(const std::string& raw) {
    DpkgSearchLine split;
    const std::string line = remove_cjk(raw);
    // A full-width colon splits the line instead of ": ", and the package side then loses all its
    // spaces.
    if (line.find("：") != std::string::npos) {
        split.full_width = true;
        split.pieces = text::split(line, "：");
        std::erase(split.pieces[0], ' ');
    } else {
        split.pieces = text::split(line, ": ");
    }
    // split always returns a piece, so pieces[0] exists. Cutting at the first ":" drops an
    // architecture qualifier: "libz1:amd64: /usr/lib/x86_64-linux-gnu/libz.so.1" gives "libz1".
    split.pieces[0] = split.pieces[0].substr(0, split.pieces[0].find(':'));
    return split;
}

ElfDependCheck::ElfDependCheck(const shared::Log& log, std::string targetarch,
                               std::vector<std::string> elfs, std::string path,
                               std::vector<std::string> apt_conf, std::string apt_list)
    : log(log),
      apt_conf(std::move(apt_conf)),
      elfs(std::move(elfs)),
      targetarch(std::move(targetarch)),
      path(std::move(path)),
      apt_list(std::move(apt_list)) {}

const shared::ProcessResult& ElfDependCheck::private_headers(const std::string& file) {
    auto it = headers_.find(file);
    if (it == headers_.end())
        it = headers_.emplace(file, shared::tools::objdump_private(file)).first;
    return it->second;
}

bool ElfDependCheck::get_elf_depend_so(const std::string& elf) {
    const auto& objdump = private_headers(elf);
    // true means a tool failed and the file was skipped; get_depend does not look at the result.
    if (!objdump.ok()) {
        log.error(objdump.err);
        return true;
    }
    const std::vector<std::string> needed = needed_libraries(objdump.out);

    const auto ldd = shared::tools::ldd(elf, shared::Trace{&log, "Run: "});
    if (!ldd.ok()) {
        log.debug("ldd 运行失败：" + ldd.err);
        return true;
    }
    for (const std::string& listed : ldd_library_paths(ldd.out)) {
        const std::string name = text::base_name(listed);
        const std::string runso = real_path(listed);
        const std::string resolved = text::base_name(runso);
        // Both names are tried because ldd may list libz.so.1 whose canonical file is
        // libz.so.1.2.11. Libraries that ldd lists only because other libraries load them are not
        // NEEDED by this file and are dropped.
        if (name.empty() || text::contains(un_check_so, name) ||
            text::contains(un_check_so, resolved))
            continue;
        if (!text::contains(needed, name) && !text::contains(needed, resolved)) continue;
        // An entry under either name gets this file added, so files loading the same library share
        // one entry; a new entry is keyed by the listed name.
        if (so_info.contains(name)) {
            so_info[name]["elf"].push_back(elf);
        } else if (so_info.contains(resolved)) {
            so_info[resolved]["elf"].push_back(elf);
        } else {
            so_info[name] = shared::Value{{"runso", runso}, {"elf", shared::Value::array({elf})}};
        }
    }
    return false;
}

ElfDependCheck::Pairs ElfDependCheck::get_deb_name(const Pairs& pairs) {
    if (pairs.empty()) return {};
    std::vector<std::string> paths;
    for (const auto& pair : pairs) paths.push_back(pair.second);
    // The exit status is not checked; each output line is judged by itself.
    const auto dpkg = shared::tools::dpkg_search(paths, shared::Trace{&log, "Run: "});
    const shared::aptpkg::HostCache& cache = shared::aptpkg::host_cache();

    std::set<std::string> owned;
    for (const std::string& line : text::split(dpkg.out, "\n")) {
        log.debug(line);
        const DpkgSearchLine split = split_dpkg_search_line(line);
        log.debug(split.full_width ? "uos" : "normal");
        const std::vector<std::string>& pieces = split.pieces;
        log.debug(shared::Value(pieces));
        if (pieces.size() < 2) continue;
        // A diversion notice names no owner; a shared path lists its owners with commas, and
        // the first of them stands for all.
        if (pieces[0].starts_with("diversion by ")) continue;
        const std::string deb = pieces[0].substr(0, pieces[0].find(','));
        const std::string& queried = pieces[1];
        // Only lines naming one of the asked paths exactly count.
        if (!text::contains(paths, queried)) continue;
        owned.insert(queried);

        // Every library name that resolved to this file gets the owner, not only the first.
        for (const auto& [so, so_path] : pairs) {
            if (so_path != queried) continue;
            // A package's first library creates its entry with the installed version from the host
            // package cache, or "" when there is none; later libraries are added once each.
            if (deb_info.contains(deb)) {
                append_unique(deb_info[deb]["so"], so);
            } else {
                deb_info[deb] =
                    shared::Value{{"so", shared::Value::array({so})},
                                  {"runso_version", cache.installed_version(deb).value_or("")}};
            }
            so_info[so]["deb"] = deb;
        }
    }
    if (!dpkg.err.empty()) log.debug(dpkg.err);

    // Unowned is whatever no owner line named: dpkg's error lines are translated and word
    // their paths differently from one language to the next.
    Pairs unowned;
    for (const auto& pair : pairs) {
        if (!owned.contains(pair.second)) unowned.push_back(pair);
    }
    return unowned;
}

int ElfDependCheck::get_depend() {
    for (const auto& elf : elfs) get_elf_depend_so(elf);

    Pairs pairs;
    for (const auto& [so, entry] : so_info.items())
        pairs.emplace_back(so, entry["runso"].get<std::string>());
    Pairs unowned = get_deb_name(pairs);

    std::error_code ec;
    // The retry runs only when /lib resolves to /usr/lib. Otherwise, or when /lib cannot be
    // resolved, unowned libraries stay without a package.
    if (fs::canonical("/lib", ec) != fs::path("/usr/lib")) return 0;
    // With /lib a link to /usr/lib the loader's path and dpkg's record may differ by prefix.
    for (auto& [so, query] : unowned) {
        if (query.starts_with("/lib")) {
            // /lib/x86_64-linux-gnu/libz.so.1 becomes /usr/lib/x86_64-linux-gnu/libz.so.1, used
            // only if that path exists.
            const std::string other = "/usr/lib" + query.substr(4);
            if (fs::exists(other, ec)) {
                query = other;
                // Without continue, the swapped "/usr/lib" path would match the next test and be
                // swapped back.
                continue;
            }
        }
        if (query.starts_with("/usr/lib")) {
            const std::string other = "/lib" + query.substr(8);
            if (fs::exists(other, ec)) query = other;
        }
    }
    // The second query's unowned list is dropped, but its owners are recorded in deb_info and
    // so_info like the first's; get_depend returns 0 on every path.
    get_deb_name(unowned);
    return 0;
}

}  // namespace ComplianceCheck
