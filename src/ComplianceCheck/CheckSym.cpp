/*
 * Runs the symbol check and the Java check and stores their findings on the Check. sym_check
 * builds the same program list as depend_is_exist and excludes the package's own libraries, the
 * package itself, libc6 and every provider in err_dep. It therefore relies on depend_is_exist
 * having filled err_dep and so_info first. SymCheck's findings are turned into provider, library
 * and symbol nodes and appended to run_error, and its api and abi counters go to test_res.
 * java_check stores JavaCheck's tree and its pass verdict.
 */
#include <string>
#include <vector>

#include "ComplianceCheck/Check.h"
#include "ComplianceCheck/JavaCheck.h"
#include "ComplianceCheck/SymCheck.h"

namespace ComplianceCheck {

namespace {

// Non-arrays give an empty vector, and items that are not strings are skipped rather than read.
std::vector<std::string> texts_of(const Value& list) {
    std::vector<std::string> texts;
    if (!list.is_array()) return texts;
    for (const auto& item : list) {
        if (item.is_string()) texts.push_back(item.get<std::string>());
    }
    return texts;
}

// The separator goes only between items. Example: ["a", "b"] with " " gives "a b", and an empty
// list gives "".
std::string joined(const Value& list, const std::string& separator) {
    std::string text;
    for (const auto& item : texts_of(list)) {
        if (!text.empty()) text += separator;
        text += item;
    }
    return text;
}

// provider -> library -> symbol leaf, the shape of the run findings tree.
Value findings_nodes(const Value& findings) {
    Value nodes = Value::array();
    for (const auto& [provider, libraries] : findings.items()) {
        Value library_nodes = Value::array();
        for (const auto& [library, symbols] : libraries.items()) {
            Value leaves = Value::array();
            for (const auto& [symbol, finding] : symbols.items()) {
                // Example: elf ["/usr/bin/x", "/usr/bin/y"] gives "使用该符号的程序有：/usr/bin/x
                // /usr/bin/y", and the "sym" line is added only when a same-named symbol was
                // recorded.
                auto info = "使用该符号的程序有：" + joined(finding["elf"], " ");
                if (finding.contains("sym"))
                    info += "<br>目标源依赖库存在同名符号：" + joined(finding["sym"], "<br>    ");
                leaves.push_back(
                    {{"title", symbol + " " + finding["type"].get<std::string>()}, {"info", info}});
            }
            library_nodes.push_back({{"title", library}, {"children", leaves}});
        }
        nodes.push_back({{"title", provider}, {"children", library_nodes}});
    }
    return nodes;
}

}  // namespace

void Check::sym_check() {
    log->info("[90%]开始进行依赖库符号检测");
    auto elfs = texts_of(deb_index["exec"]);
    const auto own_libraries = texts_of(deb_index["so"]);
    elfs.insert(elfs.end(), own_libraries.begin(), own_libraries.end());

    SymCheck check(elfs, so_info, path, *log);
    // Own libraries are excluded by base name. A path without '/' makes rfind return npos, and
    // npos + 1 wraps to 0, so the whole name is kept.
    for (const auto& so : own_libraries) check.un_check_so.push_back(so.substr(so.rfind('/') + 1));
    const auto& pkg_name = deb_info["pkg_name"];
    // A pkg_name that is not a string adds an empty name instead of throwing.
    check.un_check_deb.push_back(pkg_name.is_string() ? pkg_name.get<std::string>()
                                                      : std::string());
    check.un_check_deb.push_back("libc6");
    check.un_check_deb.insert(check.un_check_deb.end(), err_dep.begin(), err_dep.end());

    const auto [counters, findings] = check.get_sym_diff();
    test_res["api"] = counters["api"];
    test_res["abi"] = counters["abi"];
    // Symbol nodes are added after any nodes that depend_is_exist already put into run_error.
    for (auto& node : findings_nodes(findings)) run_error.push_back(std::move(node));
    log->info("[95%]依赖库符号检测完成");
}

void Check::java_check(int java_version) {
    java_jdk = java_version;
    // The Java version is stored on the Check before the check runs.
    JavaCheck check(deb, java_version, path, *log);
    auto [passed, tree] = check.get_diff();
    java_error = std::move(tree);
    overview["bin_depend"] = passed ? "通过" : "未通过";
}

}  // namespace ComplianceCheck
