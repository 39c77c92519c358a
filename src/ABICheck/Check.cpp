/*
 * Compares an old and a new version of a package for ABI changes and gathers the data for an HTML
 * report. Inputs are either two source trees with debian directories, or two directories of .deb
 * files that get unpacked into old-path and new-path. The source name, the versions and the "-dev"
 * package names come from the control and changelog files. For source trees, a BotCheck supplies
 * the header names, which are then located in both trees. Check writes OLD.xml and NEW.xml
 * descriptors, runs abi-compliance-checker and reads the counts from its report with Xmlparse.
 * get_report, called later, copies the report template and appends the collected values to its
 * data script.
 */
#include "ABICheck/Check.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "ABICheck/BotCheck.h"
#include "ABICheck/FileOps.h"
#include "ABICheck/XmlParse.h"
#include "shared/AppError.h"
#include "shared/Install.h"
#include "shared/JsonFile.h"
#include "shared/Notation.h"
#include "shared/ProcessRunner.h"
#include "shared/Tools.h"

namespace ABICheck {

namespace fs = std::filesystem;

namespace {

std::string current_dir() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) throw shared::AppError("无法获取当前目录：" + ec.message());
    return cwd.string();
}

/// Absolute, with "." and ".." resolved textually and no trailing separator.
std::string absolute_normal(const std::string& path) {
    // ".." is resolved textually: "a/../b/" with working directory /w gives "/w/b".
    const fs::path absolute =
        path.starts_with("/") ? fs::path(path) : fs::path(current_dir()) / path;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

/// Absolute, with "." components and doubled separators dropped but ".." kept.
std::string absolute_keep_parent_steps(const std::string& path) {
    // Only "." and empty components are dropped: "./x//y/../z" with working directory /w gives
    // "/w/x/y/../z".
    const std::string absolute = path.starts_with("/") ? path : current_dir() + "/" + path;
    std::string text;
    std::size_t start = 0;
    // The `<=` bound lets the component after the last slash be read. A trailing slash yields an
    // empty part, which is dropped.
    while (start <= absolute.size()) {
        std::size_t end = absolute.find('/', start);
        if (end == std::string::npos) end = absolute.size();
        const std::string part = absolute.substr(start, end - start);
        if (!part.empty() && part != ".") text += "/" + part;
        start = end + 1;
    }
    return text.empty() ? "/" : text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string machine_name() {
    struct utsname names {};
    // When uname fails, the architecture recorded in app_info is empty.
    if (::uname(&names) != 0) return "";
    return names.machine;
}

std::string first_or_fail(const std::vector<std::string>& values, const std::string& message) {
    if (values.empty()) throw shared::AppError(message);
    return values.front();
}

/// The source name becomes a directory of the result tree, so it must be one plain component.
void require_single_component(const std::string& name) {
    // The name is appended to the result path, so "", ".", ".." and any name containing "/" would
    // leave the result tree or merge into it.
    if (name.empty() || name == "." || name == ".." || contains(name, "/")) {
        throw shared::AppError("源码包名称不能用作目录名：'" + name + "'");
    }
}

std::string status_text(const shared::ProcessResult& result) {
    // A process killed by a signal is reported by that signal rather than by its exit status.
    if (result.signal != 0) return "被信号 " + std::to_string(result.signal) + " 终止";
    return "退出状态 " + std::to_string(result.status);
}

}  // namespace

const std::map<std::string, std::vector<std::string>>& Check::ignore_dict() {
    // Header names added to the skip list of the deb-mode descriptors for a given source name.
    static const std::map<std::string, std::vector<std::string>> dict = {
        {"gcc-9", {"glue_algorithm_defs.h"}}};
    return dict;
}

void Check::strip_ampersands(const std::string& report_file) {
    std::string report = fileops::read_file(report_file);
    // Every "&" is removed; this runs on the checker's report before Xmlparse reads it.
    report.erase(std::remove(report.begin(), report.end(), '&'), report.end());
    fileops::write_file(report_file, report);
}

std::string Check::checker_program(const std::string& tool_root) {
    return tool_root +
           "/norvix-compliance-checker/extra/abi-compliance-checker/abi-compliance-checker.pl";
}

Check::Check(std::string level, std::string old_version, std::string new_version,
             std::string ulmex_path_, std::optional<std::string> report_path)
    : ulmex_path(std::move(ulmex_path_)) {
    // Both inputs are required and must exist before anything is created on disk.
    if (old_version.empty() || new_version.empty())
        throw shared::AppError("未指定 -old-version/-new-version");
    for (const std::string& input : {old_version, new_version}) {
        if (!fileops::entry_exists(input)) throw shared::AppError("路径不存在：" + input);
    }

    // The trailing slash lets the source name be appended directly later, giving
    // ".../UpgradeCheckResult/<name>"; the log goes in the parent directory.
    path = (report_path ? *report_path : ulmex_path) + "/UpgradeCheckResult/";
    fileops::make_dirs(path);
    log = std::make_unique<Log>(
        path + "log", level == "debug" ? shared::LogLevel::debug : shared::LogLevel::info);

    // Source mode needs a debian entry in both inputs; otherwise both are treated as directories
    // of .deb files.
    if (fileops::entry_exists(old_version + "/debian") &&
        fileops::entry_exists(new_version + "/debian")) {
        old_path = absolute_normal(old_version);
        new_path = absolute_normal(new_version);
    } else {
        deb_or_src_flag = 1;
        log->info("------------开始文件夹中deb包兼容性检测-------------");
        // The unpacked tree goes inside the input directory: "debs/old" with working directory /w
        // gives "/w/debs/old/old-path".
        old_path = absolute_keep_parent_steps(old_version) + "/old-path";
        unzip_deb_in_dir_to_target(old_version, old_path);
        new_path = absolute_keep_parent_steps(new_version) + "/new-path";
        unzip_deb_in_dir_to_target(new_version, new_path);
        log->info("------------提取deb包信息完成-------------");
    }

    // In deb mode these control and changelog files come from the control area of the first
    // package unpacked.
    auto [info, dev_packages] =
        get_debian_info(old_path + "/debian/control", old_path + "/debian/changelog",
                        new_path + "/debian/control", new_path + "/debian/changelog");
    app_info = std::move(info);
    deblist = std::move(dev_packages);

    const std::string name = app_info["name"].get<std::string>();
    // Checked before the name becomes part of path and abicc_path.
    require_single_component(name);
    path += name;
    abicc_path = path + "/compat_reports";

    if (deb_or_src_flag == 0) {
        // A source with no "-dev" package gets zero counts and result_flag 0, and the checker is
        // never run.
        if (deblist.empty()) {
            log->info("未检测到对外接口，跳过abi检查");
            overview = {{"high_num", 0},
                        {"medium_num", 0},
                        {"low_num", 0},
                        {"other_num", 0},
                        {"result_flag", 0}};
            return;
        }
        log->info("------------开始源码包兼容性检测-------------");
        dependlist = get_control_file_info(new_path + "/debian/control", "Build-Depends");
        // In source mode the result directory is created inside init_botcheck after BotCheck has
        // run. In deb mode it is created here.
        init_botcheck();
    } else {
        fileops::make_dirs(path);
    }
    abicc_check();
}

void Check::unzip_deb_in_dir_to_target(const std::string& source_dir, const std::string& target) {
    if (!fileops::is_directory(source_dir)) throw shared::AppError("不是目录：" + source_dir);
    // The target is cleared first so files from an earlier run do not mix with this one.
    fileops::remove_tree(target);
    fileops::make_dirs(target);
    bool first = true;
    for (const std::string& entry : fileops::list_names(source_dir)) {
        // Hidden entries and non-.deb files are skipped. The first remaining .deb in list order
        // supplies the control area, and the others contribute only files.
        if (entry.starts_with(".") || !entry.ends_with(".deb")) continue;
        const std::string deb = source_dir + "/" + entry;
        if (first) {
            dpkg_r_deb_to_path(deb, target);
            // dpkg-deb's status is not consulted: a package that did not unpack shows as a
            // missing control area.
            if (!fileops::is_directory(target + "/DEBIAN")) {
                throw shared::AppError("无法解包deb文件：" + deb);
            }
            fileops::rename_entry(target + "/DEBIAN", target + "/debian");
            first = false;
        } else {
            dpkg_x_deb_to_path(deb, target);
        }
    }
    if (first) throw shared::AppError("目录中没有deb包：" + source_dir);
}

void Check::dpkg_r_deb_to_path(const std::string& deb, const std::string& target) {
    shared::tools::dpkg_deb_raw_extract(deb, target, shared::Trace{log.get()});
}

void Check::dpkg_x_deb_to_path(const std::string& deb, const std::string& target) {
    shared::tools::dpkg_extract(deb, target, shared::Trace{log.get()});
}

std::pair<Value, std::vector<std::string>> Check::get_debian_info(
    const std::string& old_control, const std::string& old_changelog,
    const std::string& new_control, const std::string& new_changelog) {
    // The first Source value of the new control file names the package. Any Package containing
    // "-dev" counts unless it also contains "private": "libfoo-dev" counts, while
    // "libfoo-private-dev" does not.
    const std::string source = first_or_fail(control_names(new_control, "Source"),
                                             "control文件缺少Source字段：" + new_control);
    std::vector<std::string> dev_packages;
    for (const std::string& package : control_names(new_control, "Package")) {
        if (contains(package, "-dev") && !contains(package, "private"))
            dev_packages.push_back(package);
    }

    std::string old_version;
    std::string new_version;
    // Changelog versions are used only when both changelogs exist; otherwise each control file
    // must carry a Version field.
    if (fileops::entry_exists(old_changelog) && fileops::entry_exists(new_changelog)) {
        old_version = parse_changelog(old_changelog).version;
        new_version = parse_changelog(new_changelog).version;
    } else {
        const std::string missing = "缺少debian/changelog文件，且control文件没有Version字段：";
        old_version = first_or_fail(control_names(old_control, "Version"), missing + old_control);
        new_version = first_or_fail(control_names(new_control, "Version"), missing + new_control);
    }
    Value info = {{"name", source},
                  {"arch", machine_name()},
                  {"old_version", old_version},
                  {"new_version", new_version}};
    return {info, dev_packages};
}

void Check::init_botcheck() {
    // Constructing the BotCheck performs all downloads; only its headerlist is used afterwards.
    const BotCheck bot(deblist, dependlist, path, *log, app_info["name"].get<std::string>());
    // When no headers were found, the whole trees are given to the checker as its header inputs.
    if (bot.headerlist.empty()) {
        oldfilelist.push_back(old_path);
        newfilelist.push_back(new_path);
    } else {
        get_header_so(bot.headerlist);
    }
    fileops::make_dirs(path);
}

void Check::get_header_so(const std::vector<std::string>& names) {
    header_list = get_file_index(names);
}

Value Check::get_file_index(const std::vector<std::string>& names) {
    Value entries = Value::array();
    // Each entry sits at the same index as its name, which find_file relies on when it records
    // paths.
    for (const std::string& name : names) entries.push_back({{"file", name}, {"path", ""}});
    find_file(names, old_path, entries, 0);
    find_file(names, new_path, entries, 1);
    for (Value& entry : entries) {
        const std::string joined = entry["path"].get<std::string>();
        // Each match was appended as "<br>" + path, so dropping the first four characters removes
        // the leading separator: "<br>/o/a.h<br>/n/a.h" becomes "/o/a.h<br>/n/a.h". A name never
        // found keeps "".
        entry["path"] = joined.size() > 4 ? joined.substr(4) : "";
    }
    return entries;
}

void Check::find_file(const std::vector<std::string>& names, const std::string& root,
                      Value& entries, int type) {
    // Top-down like a directory walk: a directory's files first, then its subdirectories;
    // links to directories are neither files nor followed.
    std::vector<std::string> subdirs;
    for (const std::string& entry : fileops::list_names(root)) {
        const std::string full = root + "/" + entry;
        std::error_code ec;
        // Errors from the filesystem queries are ignored. is_directory follows links, so a link to
        // a directory is found here and then skipped by the symlink test.
        if (fs::is_directory(full, ec)) {
            if (!fs::is_symlink(full, ec)) subdirs.push_back(full);
            continue;
        }
        // Matching is by exact base name at any depth, so every file with a wanted name in either
        // tree is listed. find returns the first index, which is the only one because BotCheck
        // removed repeated names.
        const auto at = std::find(names.begin(), names.end(), entry);
        if (at == names.end()) continue;
        Value& indexed = entries[static_cast<std::size_t>(at - names.begin())];
        indexed["path"] = indexed["path"].get<std::string>() + "<br>" + full;
        (type == 0 ? oldfilelist : newfilelist).push_back(full);
    }
    for (const std::string& subdir : subdirs) find_file(names, subdir, entries, type);
}

void Check::generator_xml() {
    log->debug(Value(oldfilelist));
    log->debug(Value(newfilelist));
    const std::string old_version = app_info["old_version"].get<std::string>();
    const std::string new_version = app_info["new_version"].get<std::string>();

    std::string old_text;
    std::string new_text;
    if (deb_or_src_flag == 0) {
        const auto source_descriptor = [&](const std::string& version,
                                           const std::vector<std::string>& files,
                                           const std::string& tree, const char* missing) {
            std::string text = "<version>" + version + "</version><headers>";
            for (const std::string& file : files) {
                // A missing header is printed but still written to the descriptor.
                if (!fileops::entry_exists(file)) std::cout << file << missing << "\n";
                text += file + "\n";
            }
            text += "</headers><add_include_paths>";
            // The headers are compiled against the dependencies unpacked by BotCheck, then the
            // system headers, then the version's own tree.
            text += path + "/depend/usr/include/ \n";
            text += "/usr/include/ \n";
            text += tree + "\n";
            text += "</add_include_paths><skip_headers>\n/qpa/\n/private/\n</skip_headers>\n";
            text += "<gcc_options> -fPIC -Wall -W </gcc_options>";
            return text;
        };
        old_text = source_descriptor(old_version, oldfilelist, old_path, "OLD不存在**********");
        new_text = source_descriptor(new_version, newfilelist, new_path, "NEW不存在**********");
        std::cout.flush();
    } else {
        // In deb mode the checker gets whole include and library directories of the unpacked trees
        // instead of a header list.
        old_text = "<version>" + old_version + "</version><headers>\n" + old_path +
                   "/usr/include\n" + "</headers><libs> \n" + old_path + "/usr/lib\n" + "</libs>";
        new_text = "<version>" + new_version + "</version><headers>\n" + new_path +
                   "/usr/include \n" + "</headers><libs> \n" + new_path + "/usr/lib\n" + "</libs>";
        // A skip section is added only for sources listed in ignore_dict, with the same names for
        // both versions.
        const auto skipped = ignore_dict().find(app_info["name"].get<std::string>());
        if (skipped != ignore_dict().end()) {
            std::string section = "<skip_headers> \n";
            for (const std::string& header : skipped->second) section += header + "\n";
            section += "</skip_headers>";
            old_text += section;
            new_text += section;
        }
    }
    fileops::write_file(path + "/OLD.xml", old_text);
    fileops::write_file(path + "/NEW.xml", new_text);
}

void Check::abicc_check() {
    generator_xml();
    log->info("开始abicc检测");
    log->info("path:" + path);
    log->info("abiccpath:" + abicc_path);
    log->info("oldpath:" + old_path);
    log->info("newpath:" + new_path);

    const std::string program = checker_program(ulmex_path);
    const std::string checker_log = path + "/logs";
    // The checker is verified before the old report is removed, so a run that cannot start leaves
    // the earlier report in place.
    if (::access(program.c_str(), X_OK) != 0) {
        throw shared::AppError("无法启动abi-compliance-checker（不存在或不可执行）：" + program);
    }
    // A report left by an earlier run must not pass for this run's result.
    fileops::remove_tree(abicc_path);
    // -headers-only restricts the comparison to the header descriptors, and -xml asks for a report
    // that Xmlparse can read.
    const shared::ProcessResult result =
        shared::run_process({program, "-l", app_info["name"].get<std::string>(), "-old",
                             path + "/OLD.xml", "-new", path + "/NEW.xml", "-headers-only", "-xml",
                             "-report-path", abicc_path, "-log-path", checker_log});
    log->info(result.out);
    // Any stderr output is logged together with the checker's own log file, if one exists.
    if (!result.err.empty()) {
        log->error(result.err);
        std::cout << checker_log << std::endl;
        if (fileops::entry_exists(checker_log)) log->info(fileops::read_file(checker_log));
    }

    // The report's presence decides the result. A failing run that still left a report is parsed,
    // and a successful run without one gives zero counts with result_flag 1.
    const bool reported = fileops::entry_exists(abicc_path);
    if (!reported && !result.ok()) {
        throw shared::AppError("abi-compliance-checker运行失败（" + status_text(result) +
                               "），未生成报告，日志：" + checker_log);
    }
    long high = 0;
    long medium = 0;
    long low = 0;
    long other = 0;
    if (reported) {
        strip_ampersands(abicc_path);
        Xmlparse reader(abicc_path, *log);
        check_result = reader.parse();
        high = reader.high_num;
        medium = reader.mid_num;
        low = reader.low_num;
        other = reader.else_num;
    }
    overview = {{"high_num", high},
                {"medium_num", medium},
                {"low_num", low},
                {"other_num", other},
                {"result_flag", 1}};
    log->info("检测结果：高危兼容改变:" + std::to_string(high) + "个 " + "中危兼容改变:" +
              std::to_string(medium) + "个 " + "低影响兼容改变:" + std::to_string(low) + "个 " +
              "其他改变:" + std::to_string(other) + "个 ");
}

void Check::get_report(int auto_) {
    const std::string report_dir = path + "/report";
    // The report directory is rebuilt from the template on each call, so values from an earlier
    // call are not appended twice.
    fileops::remove_tree(report_dir);
    fileops::make_dirs(path);
    const std::string template_dir = shared::install::template_dir("ABICheck");
    if (!fileops::is_directory(template_dir))
        throw shared::AppError("报告模板不存在：" + template_dir);
    fileops::copy_tree(template_dir, report_dir);

    const std::string data_file = report_dir + "/layui/diff_res.js";
    const std::pair<const char*, const Value*> records[] = {{"app_info", &app_info},
                                                            {"overview", &overview},
                                                            {"check_result", &check_result},
                                                            {"header_list", &header_list},
                                                            {"so_list", &so_list}};
    for (const auto& [name, value] : records) {
        // Each record is appended as a script assignment, for example "\noverview = {…}".
        fileops::append_file(data_file,
                             std::string("\n") + name + " = " + shared::to_notation(*value));
    }
    log->info("升级测试报告：" + path + "/report/report.html");
    // With a nonzero auto_, the overview counts are also written to result.json under the tool
    // root.
    if (auto_ != 0) shared::write_json_file(ulmex_path + "/result.json", overview, false);
}

}  // namespace ABICheck
