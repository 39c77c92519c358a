/*
 * Checks whether the package's dependencies can be met on the target system and records the
 * results on the Check. Check::depend_is_exist first refreshes the target's apt index under a file
 * lock. DebDependCheck then judges the Depends or-groups, and ElfDependCheck judges the libraries
 * that the package's programs and its own libraries load. The results fill so_info, dep_info, the
 * test counters, the depend_error and run_error trees, the overview verdicts and err_dep, which
 * sym_check later reads as providers to leave out. so_info and dep_info are also written as JSON
 * under path/info.
 */
#include <filesystem>

#include "ComplianceCheck/Check.h"
#include "ComplianceCheck/DebDependCheck.h"
#include "ComplianceCheck/DependText.h"
#include "ComplianceCheck/ElfDependCheck.h"
#include "ComplianceCheck/common.h"
#include "shared/AppError.h"
#include "shared/FileLock.h"
#include "shared/JsonFile.h"
#include "shared/Notation.h"
#include "shared/Prompt.h"

namespace ComplianceCheck {

namespace {

// An HTML line break followed by eight non-breaking space entities, so each program name after the
// first starts an indented line.
const std::string kProgramSeparator = "<br>&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp";
const std::string kNoLibraryLine = "<br>安装包内没有程序所需依赖库";

// Returns an empty vector for anything that is not an array, so a missing "exec", "so" or "elf"
// entry yields no names.
std::vector<std::string> texts(const Value& list) {
    std::vector<std::string> out;
    if (list.is_array()) {
        for (const auto& item : list) out.push_back(item.get<std::string>());
    }
    return out;
}

/// "<br>以下程序依赖该软件包内动态库<so>: <programs>" for one library of the library table.
std::string library_line(const Value& so_info, const std::string& so) {
    // Example: so "libx.so.1" with elf ["/usr/bin/a", "/usr/bin/b"] gives "...动态库libx.so.1:
    // /usr/bin/a" + kProgramSeparator + "/usr/bin/b".
    return "<br>以下程序依赖该软件包内动态库" + so + ": " +
           text::join(texts(so_info.at(so).at("elf")), kProgramSeparator);
}

/// The libraries of a failed group's providers; `found` tells whether any provider matched.
std::vector<std::string> group_libraries(const Value& dep_info, const std::string& key,
                                         const std::string& arch, bool& found) {
    // found is set to true first, so a hit in the loop below returns with found already true.
    found = true;
    // Names are tried in this order: key with arch appended, the part of key before its first ':',
    // then key unchanged. For key "libfoo:i386" and arch "amd64" that is "libfoo:i386:amd64",
    // "libfoo", "libfoo:i386". A key without ':' yields the whole key for the second name.
    for (const std::string& name : {key + ":" + arch, key.substr(0, key.find(':')), key}) {
        if (dep_info.contains(name)) return texts(dep_info[name]["so"]);
    }
    std::vector<std::string> libraries;
    found = false;
    // A single name that matched none of the three lookups ends here with found false and no
    // libraries.
    if (key.find('|') == std::string::npos) return libraries;
    // For an or-group such as "a | b", each trimmed alternative that dep_info knows adds its
    // libraries, and one known alternative is enough to set found.
    for (const auto& alternative : text::split(key, "|")) {
        const std::string name = text::trim(alternative);
        if (!dep_info.contains(name)) continue;
        found = true;
        for (auto& so : texts(dep_info[name]["so"])) libraries.push_back(std::move(so));
    }
    return libraries;
}

}  // namespace

void Check::depend_is_exist() {
    log->info("[20%]开始进行依赖库存在状态检测");
    // The prompt appears only when no password was supplied, and the answer is kept for later
    // steps.
    if (sudo_password.empty()) sudo_password = shared::read_password("Enter your password: ");
    {
        // Runs against the same target share its index: one refreshes it at a time.
        const shared::FileLock lock(target_index + "/update.lock");
        // The lock lives only in this block, so it is released once apt_update returns and before
        // the checks below run.
        apt_update(*log, sudo_password, apt_conf, path, apt_list);
    }

    DebDependCheck deb_check(*log, targetarch, depend_list, depend_version);
    const Value unmet = deb_check.check(apt_conf, path);
    // ddc_num counts every group judged, including groups that passed.
    install_num = "<p>安装依赖包数量：" + std::to_string(deb_check.ddc_num) + "个</p>";

    // Executables come first and the package's own libraries follow, all of them ELF inputs to the
    // run-time check.
    std::vector<std::string> programs = texts(deb_index["exec"]);
    const std::vector<std::string> own_libraries = texts(deb_index["so"]);
    programs.insert(programs.end(), own_libraries.begin(), own_libraries.end());

    ElfDependCheck elf_check(*log, targetarch, programs, path, apt_conf, apt_list);
    // The package itself and every unmet group key are excluded, so failures that were already
    // reported are not counted again. Own libraries are excluded by base name.
    elf_check.un_check_deb.push_back(deb_info["pkg_name"].get<std::string>());
    for (const auto& [key, reason] : unmet.items()) elf_check.un_check_deb.push_back(key);
    for (const auto& so : own_libraries) elf_check.un_check_so.push_back(text::base_name(so));
    elf_check.check();

    so_info = elf_check.so_info;
    dep_info = elf_check.deb_info;
    so_vers_missing = elf_check.so_vers_missing;
    test_res["so"] = elf_check.so_missing.size();
    // The missing-package count adds ELF-derived providers to the unmet Depends groups.
    test_res["deb"] = elf_check.deb_missing.size() + unmet.size();
    C_cum = "<p>调用外部so库数量：" + std::to_string(elf_check.elfnum) + "个</p>";

    // Collects every provider name that was reported as a failure and becomes err_dep.
    std::vector<std::string> excluded;
    const std::string pkg_arch = deb_info.value("pkg_arch", "");
    for (const auto& [key, reason] : unmet.items()) {
        excluded.push_back(key);
        bool found = false;
        std::string info;
        const auto libraries = group_libraries(dep_info, key, pkg_arch, found);
        // kNoLibraryLine is used only when no provider was found. A provider that is found but
        // lists no libraries leaves info empty.
        if (!found) info = kNoLibraryLine;
        for (const auto& so : libraries) info += library_line(so_info, so);
        // reason already begins with ": ", so the title reads like "libfoo: <reason>".
        depend_error.push_back(Value{{"title", key + reason.get<std::string>()}, {"info", info}});
    }

    const std::string stars(48, '*');
    Value missing_debs = Value::array();
    for (const auto& [deb, suggestion] : elf_check.deb_missing.items()) missing_debs.push_back(deb);
    Value missing_sos = Value::array();
    for (const auto& [so, text] : elf_check.so_missing.items()) missing_sos.push_back(so);
    log->debug(stars);
    log->debug(missing_debs);
    log->debug(missing_sos);
    log->debug(stars);

    for (const auto& [deb, suggestion] : elf_check.deb_missing.items()) {
        excluded.push_back(deb);
        const auto libraries = texts(dep_info[deb]["so"]);
        std::string info;
        for (const auto& so : libraries) info += library_line(so_info, so);
        // The title names only the last library of the provider, and an empty list appends nothing
        // after "对应运行依赖库".
        run_error.push_back(Value{{"title", deb + suggestion.get<std::string>() + "对应运行依赖库" +
                                                (libraries.empty() ? "" : libraries.back())},
                                  {"info", info}});
    }

    for (const auto& [so, text] : elf_check.so_missing.items()) {
        // A library that no installed package owns has no provider to leave out.
        if (!so_info[so].contains("deb")) continue;
        const std::string deb = so_info[so]["deb"].get<std::string>();
        // Checked before adding, so a provider named by several missing libraries, or already
        // added above, appears once.
        if (!text::contains(excluded, deb)) excluded.push_back(deb);
    }
    err_dep = excluded;

    // Any unmet Depends group fails control_depend, whereas run-time findings only downgrade
    // ldd_depend to a warning.
    overview["control_depend"] = depend_error.empty() ? "通过" : "未通过";
    overview["ldd_depend"] = run_error.empty() ? "通过" : "警告";

    if (!elf_check.elf_vers_missing.empty()) {
        overview["ver_depend"] = "警告";
        std::vector<std::string> files;
        Value versions = Value::array();
        // versions gathers the version names of every file, so the same name can appear once for
        // each file that lacks it.
        for (const auto& [file, by_version] : elf_check.elf_vers_missing.items()) {
            files.push_back(file);
            for (const auto& [version, libraries] : by_version.items()) versions.push_back(version);
        }
        run_risk["fix"].push_back("该应用打包自包含库方式不规范（自包含库" +
                                  text::join(files, "、") + " 缺少引用版本" +
                                  shared::to_notation(versions) + "）,可能会影响运行");
    }

    const std::string info_dir = path + "/info";
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, and the failure is
    // turned into an AppError that names the directory.
    std::filesystem::create_directories(info_dir, ec);
    if (ec) throw shared::AppError("无法创建目录 " + info_dir + ": " + ec.message());
    shared::write_json_file(info_dir + "/so_list.json", so_info);
    shared::write_json_file(info_dir + "/deb_list.json", dep_info);
    log->info("[80%]依赖库存在状态检测已完成");
}

}  // namespace ComplianceCheck
