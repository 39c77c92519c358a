/*
 * Implements the stages of a compliance run on a Debian package. The constructor checks the
 * package file and locates the target's apt source list. get_deb_info unpacks and indexes the
 * package, then fixes the run directory and the apt options. file_check checks desktop and service
 * placement and removes the unpacked tree, and get_report appends all collected results to the
 * report's data script. Stages share state only through Check's public fields, so each relies on
 * the earlier ones: path, for example, is the result root until get_deb_info appends the package
 * name and version.
 */
#include "ComplianceCheck/Check.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "ComplianceCheck/DebInfo.h"
#include "ComplianceCheck/FileCheck.h"
#include "ComplianceCheck/OsTable.h"
#include "ComplianceCheck/common.h"
#include "shared/AppError.h"
#include "shared/Install.h"
#include "shared/JsonFile.h"
#include "shared/Notation.h"

namespace ComplianceCheck {

namespace fs = std::filesystem;

namespace {

// Starting verdicts for the report's overview; stages overwrite the ones they evaluate, e.g.
// get_deb_info sets bin_compatible and file_check sets desktop_path.
Value initial_overview() {
    return Value{{"diff_depend", "未检测"}, {"shell_compatible", "未检测"}, {"kmod", "未检测"},
                 {"deb_depend", "通过"},     {"control_depend", "未通过"},  {"compatible", "通过"},
                 {"bin_compatible", "通过"}, {"bin_depend", "未通过"},      {"ldd_depend", "未通过"},
                 {"ver_depend", "通过"},     {"resource_path", "未通过"},   {"desktop_path", "未通过"},
                 {"depend_path", "未检测"},  {"permission", "未检测"}};
}

// Every field starts with the same placeholder, so a field that no stage fills still appears in
// the report.
Value initial_deb_info() {
    Value info = Value::object();
    for (const char* key : {"pkg_name", "pkg_size", "exec_num", "service_num", "pkg-version", "depend_num", "so_num",
                            "conf_num", "pkg_arch", "inst_exec", "shell_num", "multi_num", "pkg_sign", "uninst_exec",
                            "desktop_num", "icon_num"}) {
        info[key] = "未获取";
    }
    return info;
}

// One report group: a title, content made of [severity, message] pairs, and a list of suggested
// fixes.
Value risk_group(const char* title) {
    return Value{{"title", title}, {"content", Value::array()}, {"fix", Value::array()}};
}

// A missing OS becomes null, so os always holds exactly two elements.
Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// Rejects names that would escape or nest the run directory: empty, ".", ".." or anything holding
// '/'. For example, version "1.0/x" is refused.
bool usable_as_directory_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::vector<std::string> strings_of(const Value& list) { return list.get<std::vector<std::string>>(); }

/// The apt options that keep everything apt writes for the target apart from the host's own
/// state: the index in the target's own list directory, which later runs refresh instead of
/// fetching it whole, and apt's binary caches of that index beside it, so that each apt query
/// maps them instead of reading the whole index again (whatever the host's own setting for its
/// caches); everything else in the run's cache. When an ordinary user runs the check, apt's
/// download sandbox is that user: the directories sudo's apt hands to its sandbox user then
/// stay the user's, so the user can remove them without root.
std::vector<std::string> cache_options(const std::string& cache, const std::string& target_index) {
    std::vector<std::string> options = {"-o", "Dir::Cache=" + cache,
                                        "-o", "Dir::State::Lists=" + target_index + "/lists",
                                        "-o", "Dir::Cache::pkgcache=" + target_index + "/pkgcache.bin",
                                        "-o", "Dir::Cache::srcpkgcache=" + target_index + "/srcpkgcache.bin"};
    // Root gets no sandbox option. For another user, the name comes from the password database; if
    // that lookup fails, no option is added.
    if (::getuid() != 0) {
        if (const passwd* user = ::getpwuid(::getuid()); user != nullptr) {
            options.insert(options.end(), {"-o", std::string("APT::Sandbox::User=") + user->pw_name});
        }
    }
    return options;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // 16 bytes hold the eight YYYYMMDD digits and the terminator, e.g. "20240101".
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    return date;
}

}  // namespace

Check::Check(const std::string& level, const std::optional<std::string>& deb_file,
             const std::optional<std::string>& runos, const std::optional<std::string>& targetos,
             const std::string& arch, const std::string& password, const std::string& os_list_file)
    : sudo_password(password),
      os(Value::array({optional_text(runos), optional_text(targetos)})),
      targetarch(arch),
      deb(deb_file.value_or("")),
      java_jdk(0),
      path(fs::current_path().string() + "/ComplianceCheckResult/"),
      overview(initial_overview()),
      deb_info(initial_deb_info()) {
    // The log is opened before any check that can throw, inside the fixed result root under the
    // current directory.
    log = std::make_unique<Log>(path + "log", level == "debug" ? shared::LogLevel::debug : shared::LogLevel::info);

    if (!deb_file) throw shared::AppError("未指定软件包文件(-p)");
    std::error_code error;
    // access() tests the real user's permission. A missing file or a directory fails
    // is_regular_file, so no size is read.
    const bool readable = fs::is_regular_file(deb, error) && ::access(deb.c_str(), R_OK) == 0;
    const std::uintmax_t size = readable ? fs::file_size(deb, error) : 0;
    if (!readable || error) throw shared::AppError("软件包文件不存在或不可读: " + deb);
    deb_info["pkg_size"] = convert_size(size);

    deb_index = Value::object();
    // Each category starts as an empty array, so the size() counts in get_deb_info and get_report
    // work when a category gets no files.
    for (const char* key : {"conf", "script", "exec", "desktop", "so", "service", "multi", "icon"}) {
        deb_index[key] = Value::array();
    }
    run_risk = Value{{"title", "版本声明接口兼容:"}, {"fix", Value::array()}};
    depend_error = Value::array();
    run_error = Value::array();
    java_error = Value::array();
    test_res = Value{{"api", 0}, {"abi", 0}, {"so", 0}, {"deb", 0}};
    // The order fixes the indices used elsewhere: index 3 is the cross-architecture group that
    // source_list_check and scan_install_scripts append to.
    recommend = Value::array({risk_group("应用程序安装风险"), risk_group("应用程序运行风险"),
                              risk_group("应用程序卸载风险"), risk_group("应用程序跨架构风险")});
    os_list = Value::object();
    for (const auto& [key, file] : os_table()) os_list[key] = file;
    deb_type.clear();
    apt_conf.clear();
    apt_list.clear();

    // Must come after os_list and recommend are filled, since source_list_check reads both.
    source_list_check(targetos, os_list_file);

    install_num.clear();
    C_cum.clear();
}

void Check::source_list_check(const std::optional<std::string>& targetos, const std::string& os_list_file) {
    log->debug(targetarch);
    const std::vector<std::string> files = list_deb_files(*log, deb);

    // An explicit list file overrides the lookup; targetos is then used only in the error message.
    std::string list_name = os_list_file;
    if (list_name.empty()) {
        if (!targetos) throw shared::AppError("未指定目标系统(-os-to-check)");
        // A key without a row of the table still gets a name, so that the message below says
        // where its list would be expected.
        list_name = os_list.contains(*targetos) ? os_list[*targetos].get<std::string>() : *targetos + ".list";
    }

    std::string root = shared::install::symdiff_base();
    // "any" skips the cross-architecture checks. Otherwise the architecture is appended to the
    // root without a separator (base + "arm64").
    if (targetarch != "any") {
        Value& cross = recommend[3];
        cross["fix"].push_back("进行跨架构检测，该应用可能需要重新编译");
        static const std::pair<const char*, const char*> special_paths[] = {
            {"/lib32", "安装中存在x86特殊文件路径/lib32，需要改为通用路径(如/usr/lib)"},
            {"/lib64", "安装中存在x86特殊文件路径/lib64，需要改为通用路径(如/usr/lib)"},
            {"/lib/aarch64-linux-gnu", "安装中存在arm特殊文件路径/lib/aarch64-linux-gnu，需要改为通用路径(如/usr/lib)"},
            {"/usr/lib/x86_64-linux-gnu",
             "安装中存在x86特殊文件路径/usr/lib/x86_64-linux-gnu，需要改为通用路径(如/usr/lib)"},
        };
        for (const std::string& file : files) {
            // A file name containing ".jar" anywhere sets deb_type to java.
            if (file.find(".jar") != std::string::npos) deb_type = "java";
            for (const auto& [part, message] : special_paths) {
                // Substring matches, so one file can add several risks. For example,
                // "/usr/lib/x86_64-linux-gnu/libz.so" matches only the last entry.
                if (file.find(part) != std::string::npos) cross["content"].push_back(Value::array({"高", message}));
            }
        }
        root += targetarch;
    }

    // For example, base + "amd64" + "/apt_config/" + the list name.
    apt_list = root + "/apt_config/" + list_name;
    log->debug("Source List: " + apt_list);
    std::error_code error;
    if (!fs::is_regular_file(apt_list, error)) {
        throw shared::AppError("目标系统：" + targetos.value_or("") + " sourcelist文件 " + list_name + " 不存在，应放置于 " +
                               apt_list);
    }
    // An empty list ends the run. If the size cannot be read, error is set and this test passes.
    if (fs::file_size(apt_list, error) == 0 && !error) throw shared::AppError("Source List: " + apt_list + " 为空");
    // Clears sourceparts and points sourcelist at the chosen file, so apt reads this list for the
    // target.
    apt_conf = {"-o", "Dir::Etc::sourceparts=", "-o", "Dir::Etc::sourcelist=" + apt_list};
}

void Check::get_deb_info() {
    log->info("[0%]开始获取应用包信息");
    DebInfo info(deb, *log);
    // Until the placement stage takes the unpack directory over, a failure removes it.
    TreeCleanup cleanup(info.path);

    // Control fields overwrite the placeholders; the file index is merged into deb_index.
    deb_info.update(info.get_control_info());
    deb_index.update(info.file_type());

    const std::string pkg_name = deb_info["pkg_name"].get<std::string>();
    const std::string pkg_version = deb_info["pkg-version"].get<std::string>();
    // Name and version become path components, so they are checked before path is changed.
    for (const std::string& part : {pkg_name, pkg_version}) {
        if (!usable_as_directory_name(part)) throw shared::AppError("软件包名称或版本不能用作目录名: " + part);
    }
    path += pkg_name + "/" + pkg_version;
    // A previous result for the same name and version is removed before the info directory is
    // created.
    remove_tree(path);
    make_dirs(path + "/info");

    const std::string pkg_arch = deb_info["pkg_arch"].get<std::string>();
    log->debug(pkg_arch);
    log->debug(targetarch);
    // An empty architecture leaves bin_compatible at its initial value. pkg_arch "amd64" with
    // target "arm64" fails; with target "any" it passes.
    if (!pkg_arch.empty()) {
        if (targetarch != "any" && pkg_arch != targetarch) {
            overview["bin_compatible"] = "未通过";
            log->debug("************************************");
        } else {
            overview["bin_compatible"] = "通过";
        }
    }

    log->debug(Value(info.shell_list));
    // Only amd64 and arm64 have script patterns, so other targets skip the scan.
    if (targetarch == "amd64" || targetarch == "arm64") scan_install_scripts(info.shell_list);

    shared::write_json_file(path + "/info/deb_index.json", deb_index);

    depend_list = info.depend_list;
    depend_version = info.depend_version;

    // The counts are taken after deb_index.json is written; they go only into deb_info.
    deb_info["exec_num"] = deb_index["exec"].size();
    deb_info["depend_num"] = depend_list.size();
    deb_info["service_num"] = deb_index["service"].size();
    deb_info["so_num"] = deb_index["so"].size();
    deb_info["conf_num"] = deb_index["conf"].size();
    deb_info["shell_num"] = deb_index["script"].size();
    deb_info["multi_num"] = deb_index["multi"].size();
    deb_info["desktop_num"] = deb_index["desktop"].size();
    deb_info["icon_num"] = deb_index["icon"].size();

    const std::string cache = path + "/cache";
    // The target index directory is derived from the chosen source list, so runs against the same
    // list share it.
    target_index = shared::install::target_index_dir(apt_list);
    const std::vector<std::string> options = cache_options(cache, target_index);
    // Appended after the source-list options that source_list_check set.
    apt_conf.insert(apt_conf.end(), options.begin(), options.end());
    // Made now, by whoever runs the check, so that what apt writes there as root can be
    // removed or replaced by the user's next run.
    make_dirs(cache + "/archives/partial");
    make_dirs(target_index + "/lists/partial");

    deb_unzip_path = info.path;
    // From here on the unpacked tree belongs to the run; file_check removes it.
    cleanup.release();
    log->info("[5%]获取应用包信息完成");
}

void Check::scan_install_scripts(const std::vector<std::string>& scripts) {
    struct Pattern {
        const char* arch;
        const char* text;
        const char* severity;
        const char* message;
    };
    static const Pattern patterns[] = {
        {"amd64", "x86", "中",
         "安装脚本{}行有指定架构内容\"x86\"，可能会导致安装失败，请查询对应脚本命令是否需增加对应架构支持的命令"},
        {"amd64", "amd64", "中",
         "安装脚本{}行有指定架构内容\"amd64\"，可能会导致安装失败，请查询对应脚本命令是否需增加对应架构支持的命令"},
        {"arm64", "arm64", "高",
         "安装脚本{}行有指定架构\"arm64\"，可能会导致安装失败，请查询对应脚本命令是否需增加对应架构支持的命令"},
        {"arm64", "aarch64", "高",
         "安装脚本{}行有指定架构\"aarch64\"，可能会导致安装失败，请查询对应脚本命令是否需增加对应架构支持的命令"},
    };
    Value& content = recommend[3]["content"];
    for (const std::string& script : scripts) {
        const std::string name = fs::path(script).filename().string();
        // Read as bytes: a script that is not valid UTF-8 is still scanned, since the tests
        // are substring tests on ASCII words.
        std::ifstream in(script, std::ios::binary);
        // Line numbers start at 1 and appear in the message.
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            for (const Pattern& pattern : patterns) {
                // Each pattern applies only to its architecture. A line containing both "x86" and
                // "amd64" adds two risks, and "x86_64" matches "x86".
                if (targetarch != pattern.arch || line.find(pattern.text) == std::string::npos) continue;
                std::string message = pattern.message;
                message.replace(message.find("{}"), 2, name + ":" + std::to_string(number));
                content.push_back(Value::array({pattern.severity, message}));
            }
        }
    }
}

void Check::file_check() {
    log->info("[10%]开始进行文件检测");
    FileCheck placement(deb_unzip_path, *log);
    auto [verdict, results] = placement.check_desktop_service(
        strings_of(deb_index["desktop"]), strings_of(deb_index["service"]), strings_of(deb_index["link"]));
    overview["desktop_path"] = verdict;
    desktop_service = std::move(results);
    // The unpacked tree is removed here, so any stage that needs it must run before file_check.
    remove_tree(deb_unzip_path);
    log->info("[15%]文件检测完成");
}

void Check::get_report() {
    const std::string report = path + "/report";
    std::error_code error;
    // The template is copied only when no report exists yet; an existing report directory is
    // reused as it is.
    if (!fs::exists(report, error)) {
        fs::copy(shared::install::template_dir("ComplianceCheck"), report, fs::copy_options::recursive, error);
        if (error) throw shared::AppError("无法复制报告模板到 " + report + ": " + error.message());
    }

    Value res = Value::array();
    // "desktop" is shown under the name for "other" in this chart.
    for (const auto& [key, name] : {std::pair{"exec", "可执行文件数量"}, {"service", "服务文件数量"},
                                    {"so", "动态库文件数量"}, {"conf", "配置文件数量"},
                                    {"script", "脚本文件数量"}, {"desktop", "其他"}}) {
        res.push_back(Value{{"value", deb_index[key].size()}, {"name", name}});
    }

    const std::string data_file = report + "/layui/diff_res.js";
    // Opened for append, so the records follow whatever the data file already holds.
    std::ofstream out(data_file, std::ios::binary | std::ios::app);
    if (!out) throw shared::AppError("无法打开报告数据文件 " + data_file);
    const auto value_record = [&](const char* name, const Value& value) {
        // Each record is a new line, "name = " followed by the value's notation, and is flushed at
        // once.
        out << ("\n" + std::string(name) + " = " + shared::to_notation(value)) << std::flush;
    };
    const auto text_record = [&](const char* name, const std::string& text) {
        // Text records are placed between double quotes as they are.
        out << ("\n" + std::string(name) + " = \"" + text + "\"") << std::flush;
    };
    value_record("user_profile", deb_info);
    text_record("title", " 评估报告-" + today());
    text_record("target_arch", targetarch);
    value_record("overview", overview);
    value_record("os", os);
    value_record("data_tree", depend_error);
    value_record("run_data_tree", run_error);
    value_record("java_data_tree", java_error);
    text_record("install_num", install_num);
    text_record("C_cum", C_cum);
    value_record("desktop_service_data", desktop_service);
    value_record("run_risk", run_risk);
    value_record("res", res);
    value_record("test_res", test_res);
    value_record("recommend", recommend);
    value_record("so_vers_missing", so_vers_missing);
    out.close();
    // Closing flushes the last bytes, so a write failure is detected only after close().
    if (!out) throw shared::AppError("无法写入报告数据文件 " + data_file);

    log->info("[100%]ELF符号表测试报告：" + path + "/report/report.html");
}

}  // namespace ComplianceCheck
