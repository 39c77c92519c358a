// The package stages of a compliance run, driven stage by stage as the front end does, on a
// fixture package installed on the host and a fixture target repository.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "ComplianceCheck/Check.h"
#include "ComplianceCheck/common.h"
#include "ComplianceEnv.h"
#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/HostPackages.h"
#include "kit/LocalRepo.h"
#include "kit/Tool.h"
#include "shared/AppError.h"

namespace {

namespace fs = std::filesystem;
using ComplianceCheck::Check;
using shared::Value;

kit::DebSpec demo_spec() {
    kit::DebSpec spec;
    spec.package = "appcheck-e2e-demo";
    spec.version = "2.1-1";
    spec.fields = {{"Depends", "libc6 (>= 2.14), appcheck-e2e-lib (>= 1.0) | appcheck-e2e-other"}};
    spec.scripts = {{"postinst", "#!/bin/sh\nset -e\n[ \"$(uname -m)\" = x86_64 ] || true\nexit 0\n"}};
    spec.files = {
        {"/opt/appcheck-e2e-demo/demo.desktop", "[Desktop Entry]\nName=demo\n"},
        {"/opt/appcheck-e2e-demo/other.desktop", "[Desktop Entry]\nName=other\n"},
        {"/lib/systemd/system/appcheck-e2e-demo.service", "[Unit]\nDescription=demo\n"},
        {"/etc/appcheck-e2e-demo.conf", "x=1\n"},
    };
    // The link is counted both as a link and as a desktop entry. That is how desktop_num reaches 3
    // for two real desktop files.
    spec.symlinks = {{"/usr/share/applications/demo.desktop", "/opt/appcheck-e2e-demo/demo.desktop"}};
    // The program links against the shared library, so the package ships both an executable and a
    // dynamic library.
    kit::Elf lib;
    lib.path = "/usr/lib/x86_64-linux-gnu/libappcheck-e2e.so.1";
    lib.source = "int e2e(void){return 1;}\n";
    lib.shared = true;
    lib.soname = "libappcheck-e2e.so.1";
    kit::Elf program;
    program.path = "/usr/bin/appcheck-e2e-demo";
    program.source = "int e2e(void);\nint main(void){return e2e();}\n";
    program.link = {lib.path};
    spec.elves = {lib, program};
    return spec;
}

/// Names and contents of every file under a directory, to show that nothing there changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    // Keyed by path, so comparing two snapshots checks both the set of files and every file's
    // content. Unreadable directories are skipped instead of throwing.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied)) {
        if (entry.is_regular_file()) files[entry.path()] = kit::read_file(entry.path());
    }
    return files;
}

class ComplianceFoundation : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixtures are installed with dpkg, so without root every test here is skipped.
        if (!kit::is_root()) GTEST_SKIP() << "needs root: installs the fixture package with dpkg";
        kit::DebSpec lib;
        lib.package = "appcheck-e2e-lib";
        lib.version = "1.5";
        lib.files = {{"/usr/share/doc/appcheck-e2e-lib/README", "x"}};
        // The library package is built and installed before the demo, because the demo depends on
        // appcheck-e2e-lib (>= 1.0). Only the library goes into the target repository.
        const std::string lib_deb = kit::build_deb(lib, env.dir / "debs");
        deb = kit::build_deb(demo_spec(), env.dir / "debs");
        host.install(lib_deb);
        host.install(deb);
        repo.emplace(env.dir / "repo", std::vector<std::string>{lib_deb});
        // The target "norvix-b" source list is written under the configuration root that
        // ComplianceEnv exported.
        repo->write_source_list(env.conf_root() + "amd64/apt_config/norvix-b.list");
    }

    compliance_test::ComplianceEnv env;
    kit::HostPackages host;
    std::optional<kit::LocalRepo> repo;
    std::string deb;
};

TEST_F(ComplianceFoundation, PackageFilePlacementAndReportStages) {
    Check check("debug", deb, "uos-1060", "norvix-b", "amd64", "");
    // get_deb_info fixes the run directory as result_root/<package>/<version>. It unpacks the
    // package into /tmp/DEBINFO_ followed by eight lowercase letters.
    check.get_deb_info();
    const std::string run = env.result_root() + "appcheck-e2e-demo/2.1-1";
    EXPECT_EQ(check.path, run);
    const std::string unpacked = check.deb_unzip_path;
    EXPECT_TRUE(std::regex_match(unpacked, std::regex("/tmp/DEBINFO_[a-z]{8}")));

    // dpkg-deb lists members sorted by name, so every list is in that order.
    EXPECT_EQ(kit::read_file(run + "/info/deb_index.json"), R"({
    "conf": [
        "/etc/appcheck-e2e-demo.conf"
    ],
    "script": [],
    "exec": [
        "/usr/bin/appcheck-e2e-demo"
    ],
    "desktop": [
        "/opt/appcheck-e2e-demo/demo.desktop",
        "/opt/appcheck-e2e-demo/other.desktop",
        "/usr/share/applications/demo.desktop"
    ],
    "so": [
        "/usr/lib/x86_64-linux-gnu/libappcheck-e2e.so.1"
    ],
    "service": [
        "/lib/systemd/system/appcheck-e2e-demo.service"
    ],
    "multi": [],
    "icon": [],
    "link": [
        "/usr/share/applications/demo.desktop"
    ]
})");
    // pkg_size depends on the built archive, so the expectation copies the actual value and checks
    // its format separately. depend_num 2 counts dependency groups: the alternative pair counts as
    // one.
    EXPECT_EQ(check.deb_info.dump(),
              R"({"pkg_name":"appcheck-e2e-demo","pkg_size":")" + check.deb_info["pkg_size"].get<std::string>() +
                  R"(","exec_num":1,"service_num":1,"pkg-version":"2.1-1","depend_num":2,"so_num":1,"conf_num":1,)"
                  R"("pkg_arch":"amd64","inst_exec":"是","shell_num":0,"multi_num":0,"pkg_sign":"未获取",)"
                  R"("uninst_exec":"否","desktop_num":3,"icon_num":0})");
    EXPECT_TRUE(std::regex_match(check.deb_info["pkg_size"].get<std::string>(), std::regex(R"(\d+\.\d\d KB)")));
    // Version constraints are dropped, and alternatives stay together in one inner list, giving
    // two groups.
    EXPECT_EQ(Value(check.depend_list).dump(), R"([["libc6"],["appcheck-e2e-lib","appcheck-e2e-other"]])");
    EXPECT_EQ(check.overview["bin_compatible"], "通过");
    EXPECT_EQ(check.recommend[3].dump(),
              Value({{"title", "应用程序跨架构风险"},
                     {"content",
                      Value::array({Value::array({"高", "安装中存在x86特殊文件路径/usr/lib/x86_64-linux-gnu，需要改为通用路径(如/usr/lib)"}),
                                    Value::array({"中", "安装脚本postinst:3行有指定架构内容\"x86\"，可能会导致安装失败，请查询对应脚本命令是否需增加对应架构支持的命令"})})},
                     {"fix", {"进行跨架构检测，该应用可能需要重新编译"}}})
                  .dump());

    // file_check removes the unpack directory. desktop_path fails because other.desktop lies
    // outside /usr/share/applications and nothing links to it from there.
    check.file_check();
    EXPECT_FALSE(fs::exists(unpacked));
    EXPECT_EQ(check.overview["desktop_path"], "未通过");
    EXPECT_EQ(check.desktop_service.dump(),
              Value::array(
                  {{{"file", "/usr/share/applications/demo.desktop"}, {"result", "通过"}, {"recommend", ""}},
                   {{"file", "/opt/appcheck-e2e-demo/demo.desktop"},
                    {"result", "通过"},
                    {"recommend", "/usr/share/applications/demo.desktop是该文件的链接文件"}},
                   {{"file", "/opt/appcheck-e2e-demo/other.desktop"},
                    {"result", "未通过"},
                    {"recommend", "文件未放置在规范位置(/usr/share/applications)路径下，该程序无法被操作系统开始菜单识别"}},
                   {{"file", "/lib/systemd/system/appcheck-e2e-demo.service"}, {"result", "通过"}, {"recommend", ""}}})
                  .dump());

    // get_report writes diff_res.js. The record names are compared in order, so reordering them in
    // the writer fails this test.
    check.get_report();
    const auto records = kit::read_report_records(run + "/report/layui/diff_res.js", "ComplianceCheck");
    std::vector<std::string> names;
    for (const auto& [name, value] : records) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"user_profile", "title", "target_arch", "overview", "os", "data_tree",
                                               "run_data_tree", "java_data_tree", "install_num", "C_cum",
                                               "desktop_service_data", "run_risk", "res", "test_res", "recommend",
                                               "so_vers_missing"}));
    std::map<std::string, std::string> value(records.begin(), records.end());
    EXPECT_TRUE(std::regex_match(value["title"], std::regex("\" 评估报告-20\\d{6}\"")));
    EXPECT_EQ(value["target_arch"], "\"amd64\"");
    EXPECT_EQ(value["os"], "['uos-1060', 'norvix-b']");
    EXPECT_EQ(value["install_num"], "\"\"");
    EXPECT_EQ(value["data_tree"], "[]");
    // Counts stay zero because the dependency stage has not run in this sequence.
    EXPECT_EQ(value["test_res"], "{'api': 0, 'abi': 0, 'so': 0, 'deb': 0}");
    // Other is 3, the desktop count; the named counts match exec_num, service_num, so_num,
    // conf_num and shell_num.
    EXPECT_EQ(value["res"],
              "[{'value': 1, 'name': '可执行文件数量'}, {'value': 1, 'name': '服务文件数量'}, "
              "{'value': 1, 'name': '动态库文件数量'}, {'value': 1, 'name': '配置文件数量'}, "
              "{'value': 0, 'name': '脚本文件数量'}, {'value': 3, 'name': '其他'}]");
    EXPECT_TRUE(value["user_profile"].starts_with("{'pkg_name': 'appcheck-e2e-demo', 'pkg_size': '"));
    EXPECT_TRUE(value["desktop_service_data"].find("'recommend': '/usr/share/applications/demo.desktop是该文件的链接文件'") !=
                std::string::npos);
    EXPECT_TRUE(fs::exists(run + "/report/report.html"));
}

TEST_F(ComplianceFoundation, TargetIndexIsKeptApartFromTheHostAndRefreshedByTheNextRun) {
    // Holds the host lock so that the host snapshots below compare only this test's effects.
    kit::HostLock quiet_host;  // no other test changes the host's package state meanwhile
    const auto host_lists = snapshot("/var/lib/apt/lists");
    const std::string host_status = kit::read_file("/var/lib/dpkg/status");

    Check check("info", deb, std::nullopt, "norvix-b", "amd64", "");
    check.get_deb_info();
    // The target index lives outside the run directory, so replacing the run directory does not
    // discard it.
    EXPECT_FALSE(check.target_index.starts_with(check.path));
    std::string password = "unused: root needs none";
    ComplianceCheck::apt_update(*check.log, password, check.apt_conf, check.path, check.apt_list);
    EXPECT_EQ(ComplianceCheck::apt_cache(*check.log, "appcheck-e2e-lib", check.apt_conf),
              std::vector<std::string>{"1.5"});
    EXPECT_EQ(ComplianceCheck::apt_cache(*check.log, "appcheck-e2e-missing", check.apt_conf),
              std::vector<std::string>{});
    // apt-file gets the same apt options, so the search runs against the target index and finds
    // the README shipped by the repository's library package.
    std::vector<std::string> search = {"apt-file"};
    search.insert(search.end(), check.apt_conf.begin(), check.apt_conf.end());
    search.insert(search.end(), {"search", "/usr/share/doc/appcheck-e2e-lib/README"});
    EXPECT_EQ(kit::run_checked(search), "appcheck-e2e-lib: /usr/share/doc/appcheck-e2e-lib/README\n");
    check.file_check();

    // Updating and querying the target must leave the host's apt lists and dpkg status exactly as
    // they were.
    EXPECT_TRUE(host_lists == snapshot("/var/lib/apt/lists")) << "the host's apt lists changed";
    EXPECT_TRUE(host_status == kit::read_file("/var/lib/dpkg/status")) << "the host's dpkg status changed";
    const std::string lists = check.target_index + "/lists";
    ASSERT_FALSE(fs::is_empty(lists));
    // apt's binary cache of the index is kept beside it, even on a host that keeps none of its own.
    EXPECT_TRUE(fs::is_regular_file(check.target_index + "/pkgcache.bin"));
    // Records modification times of the fetched index files, skipping apt's lock file. The next
    // run's update is expected to leave them untouched.
    std::map<std::string, fs::file_time_type> fetched;
    for (const auto& entry : fs::directory_iterator(lists)) {
        if (entry.is_regular_file() && entry.path().filename() != "lock") fetched[entry.path()] = entry.last_write_time();
    }

    // The next run of the same target (here, of the same package, which replaces the run
    // directory) finds the index where the first left it; its update rewrites nothing unchanged.
    Check next("info", deb, std::nullopt, "norvix-b", "amd64", "");
    next.get_deb_info();
    EXPECT_EQ(next.target_index, check.target_index);
    ComplianceCheck::apt_update(*next.log, password, next.apt_conf, next.path, next.apt_list);
    for (const auto& [file, written] : fetched) EXPECT_EQ(fs::last_write_time(file), written) << file;
    EXPECT_EQ(ComplianceCheck::apt_cache(*next.log, "appcheck-e2e-lib", next.apt_conf),
              std::vector<std::string>{"1.5"});
    next.file_check();

    // A repository that cannot be read ends the run after the update.
    kit::write_file(next.apt_list, "deb [trusted=yes] file:" + env.dir / "no-repo" + " ./\n");
    try {
        ComplianceCheck::apt_update(*next.log, password, next.apt_conf, next.path, next.apt_list);
        ADD_FAILURE() << "update of a missing repository passed";
    } catch (const shared::AppError& error) {
        EXPECT_STREQ(error.what(), "更新软件源失败，请检查源地址是否正确");
    }
    EXPECT_TRUE(host_lists == snapshot("/var/lib/apt/lists")) << "the host's apt lists changed";
}

}  // namespace
