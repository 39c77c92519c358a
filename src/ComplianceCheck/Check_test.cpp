/*
 * Tests for Check in a temporary ComplianceEnv, using packages built by kit::build_deb. The cases
 * cover construction errors, source list and cross-architecture risks, package names unfit as
 * directories, install script scanning, and reruns of the same version. Each test gets a fresh
 * fixture with a default norvix-b source list. error_of turns an AppError into its message so that
 * expected and actual messages can be compared directly.
 */
#include "ComplianceCheck/Check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ComplianceEnv.h"
#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "shared/AppError.h"

namespace ComplianceCheck {
namespace {

namespace fs = std::filesystem;
using compliance_test::ComplianceEnv;

// Returns "(no error)" when the action does not throw. Exceptions other than AppError are not
// caught and fail the test.
std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const shared::AppError& error) {
        return error.what();
    }
    return "(no error)";
}

class CheckTest : public ::testing::Test {
protected:
    ComplianceEnv env;
    // Runs for every test, so each test starts with a norvix-b.list whose file: source points to a
    // directory that holds nothing.
    std::string list = kit::write_conf_list(env.conf_root(), "norvix-b.list", "deb [trusted=yes] file:/nowhere ./\n");

    std::string build(kit::DebSpec spec) { return kit::build_deb(spec, env.dir / "debs"); }
    std::string simple_deb() {
        kit::DebSpec spec;
        spec.package = "simple";
        spec.files = {{"/usr/share/doc/simple/README", "x"}};
        return build(spec);
    }
};

// Each row triggers one rejection: no package, a missing path, a directory, an empty, random or
// truncated archive, no target, an absent list, a list path that is a directory, and an empty
// list.
TEST_F(CheckTest, ConstructionRejectsBadInput) {
    const std::string deb = simple_deb();
    const std::string root = env.conf_root();
    kit::write_file(env.dir / "empty.deb", "");
    kit::write_random(env.dir / "random.deb", 5000);
    kit::write_truncated(deb, env.dir / "truncated.deb", 600);
    // A directory at the list path is not accepted as a list and gets the same "does not exist"
    // message as an absent file.
    fs::create_directories(root + "/apt_config/norvix-a.list");
    kit::write_conf_list(root, "norvix-b-u1.list", "");
    const std::optional<std::string> none;
    const struct {
        std::optional<std::string> deb;
        std::optional<std::string> target;
        std::string expected;
    } cases[] = {
        {none, "norvix-b", "未指定软件包文件(-p)"},
        {env.dir / "missing.deb", "norvix-b", "软件包文件不存在或不可读: " + env.dir / "missing.deb"},
        {env.dir.str(), "norvix-b", "软件包文件不存在或不可读: " + env.dir.str()},
        {env.dir / "empty.deb", "norvix-b", "获取deb文件列表失败，请确定deb文件正常"},
        {env.dir / "random.deb", "norvix-b", "获取deb文件列表失败，请确定deb文件正常"},
        {env.dir / "truncated.deb", "norvix-b", "获取deb文件列表失败，请确定deb文件正常"},
        {deb, none, "未指定目标系统(-os-to-check)"},
        {deb, "norvix-b-u1-h",
         "目标系统：norvix-b-u1-h sourcelist文件 norvix-b-u1-h.list 不存在，应放置于 " + root +
             "/apt_config/norvix-b-u1-h.list"},
        {deb, "norvix-a",
         "目标系统：norvix-a sourcelist文件 norvix-a.list 不存在，应放置于 " + root + "/apt_config/norvix-a.list"},
        {deb, "no-such-os",
         "目标系统：no-such-os sourcelist文件 no-such-os.list 不存在，应放置于 " + root +
             "/apt_config/no-such-os.list"},
        {deb, "norvix-b-u1", "Source List: " + root + "/apt_config/norvix-b-u1.list 为空"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { Check("info", c.deb, none, c.target, "any", ""); }),
                  c.expected);
    }
    // A rejected construction must leave no result directory for the package.
    EXPECT_FALSE(fs::exists(env.result_root() + "simple"));
}

TEST_F(CheckTest, SourceListAndCrossArchitectureRisks) {
    kit::DebSpec spec;
    spec.package = "crossarch";
    for (const char* path : {"/usr/lib64/a", "/usr/lib/aarch64-linux-gnu/b", "/lib/x86_64-linux-gnu/c",
                             "/usr/lib/x86_64-linux-gnu/d", "/usr/lib/x86_64-linux-gnu/e", "/usr/share/app/app.jar"}) {
        spec.files.push_back({path, "x"});
    }
    const std::string deb = build(spec);
    // The trailing "arm64" puts these lists under the arm64 configuration root used by the second
    // Check below.
    kit::write_conf_list(env.conf_root(), "norvix-b.list", "deb file:/x ./\n", "arm64");
    kit::write_conf_list(env.conf_root(), "custom.list", "deb file:/x ./\n", "arm64");

    // The third argument and the target both appear in os, in that order.
    Check any("info", deb, "uos-1060", "norvix-b", "any", "");
    EXPECT_EQ(any.apt_list, env.conf_root() + "/apt_config/norvix-b.list");
    // An empty sourceparts together with an explicit sourcelist makes apt read only the chosen
    // list.
    EXPECT_EQ(any.apt_conf, (std::vector<std::string>{"-o", "Dir::Etc::sourceparts=", "-o",
                                                       "Dir::Etc::sourcelist=" + any.apt_list}));
    EXPECT_EQ(any.deb_type, "");
    // With target "any", the cross-architecture recommendation keeps empty content and fix lists.
    EXPECT_EQ(any.recommend[3].dump(), R"({"title":"应用程序跨架构风险","content":[],"fix":[]})");
    EXPECT_EQ(any.os.dump(), R"(["uos-1060","norvix-b"])");

    // The trailing argument picks custom.list instead of the list named after the target, and the
    // .jar file makes deb_type "java".
    Check arm("info", deb, std::nullopt, "norvix-b", "arm64", "", "custom.list");
    EXPECT_EQ(arm.apt_list, env.conf_root() + "arm64/apt_config/custom.list");
    EXPECT_EQ(arm.deb_type, "java");
    const char* x86 = "安装中存在x86特殊文件路径/usr/lib/x86_64-linux-gnu，需要改为通用路径(如/usr/lib)";
    EXPECT_EQ(arm.recommend[3]["fix"].dump(), R"(["进行跨架构检测，该应用可能需要重新编译"])");
    // For the arm64 target, every architecture-specific path gives a high severity entry.
    Value expected = Value::array();
    // Listing order follows the archive, which dpkg-deb sorts by name.
    for (const char* text : {"安装中存在arm特殊文件路径/lib/aarch64-linux-gnu，需要改为通用路径(如/usr/lib)", x86, x86,
                             "安装中存在x86特殊文件路径/lib64，需要改为通用路径(如/usr/lib)"}) {
        expected.push_back(Value::array({"高", text}));
    }
    EXPECT_EQ(arm.recommend[3]["content"].dump(), expected.dump());
}

// get_deb_info must reject a Package or Version that cannot serve as one directory name (".",
// "..", a slash, or an absent name) before it creates anything under the result root.
TEST_F(CheckTest, PackageNameOrVersionThatIsNoDirectoryNameStopsBeforeAnyDirectory) {
    const struct {
        const char* control;
        const char* value;
    } cases[] = {
        {"Package: ..\nVersion: 1.0\nArchitecture: amd64\nMaintainer: x <x@y>\nDescription: x\n", ".."},
        {"Package: a/b\nVersion: 1.0\nArchitecture: amd64\nMaintainer: x <x@y>\nDescription: x\n", "a/b"},
        {"Package: ok\nVersion: 1/../../x\nArchitecture: amd64\nMaintainer: x <x@y>\nDescription: x\n", "1/../../x"},
        {"Package: ok\nVersion: .\nArchitecture: amd64\nMaintainer: x <x@y>\nDescription: x\n", "."},
        {"Version: 1.0\nArchitecture: amd64\nMaintainer: x <x@y>\nDescription: x\n", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        kit::DebSpec spec;
        spec.package = "bad";
        spec.raw_control = c.control;
        // Each case gets its own archive file name, so the builds do not overwrite one another.
        spec.file_name = "bad" + std::to_string(n++) + ".deb";
        spec.files = {{"/usr/share/bad/file", "x"}};
        const std::string deb = build(spec);
        Check check("info", deb, std::nullopt, "norvix-b", "any", "");
        EXPECT_EQ(error_of([&] { check.get_deb_info(); }), std::string("软件包名称或版本不能用作目录名: ") + c.value);
        std::vector<std::string> made;
        for (const auto& entry : fs::directory_iterator(env.result_root())) made.push_back(entry.path().filename());
        // Only the log directory may exist afterwards.
        EXPECT_EQ(made, std::vector<std::string>{"log"}) << c.control;
    }
}

TEST_F(CheckTest, PackageStageVerdictsAndInstallScriptScan) {
    kit::DebSpec spec;
    spec.package = "scripted";
    spec.architecture = "all";
    spec.files = {{"/usr/share/scripted/README", "x"}};
    spec.scripts = {{"postinst", "#!/bin/sh\nset -e\nuname -m | grep x86_64\necho x86 amd64\n\xff\xfe arm64 aarch64\n"}};
    const std::string deb = build(spec);
    const std::string place = "安装脚本postinst:";
    const auto risk = [](const char* severity, const std::string& text) { return Value::array({severity, text}); };
    const auto message = [&](int line, const char* arch, bool content) {
        return place + std::to_string(line) + (content ? "行有指定架构内容\"" : "行有指定架构\"") + arch +
               "\"，可能会导致安装失败，请查询对应脚本命令是否需增加对应架构支持的命令";
    };
    const struct {
        const char* target;
        const char* bin_compatible;
        Value content;
    } cases[] = {
        {"any", "通过", Value::array()},
        {"amd64", "未通过",
         Value::array({risk("中", message(3, "x86", true)), risk("中", message(4, "x86", true)),
                       risk("中", message(4, "amd64", true))})},
        {"arm64", "未通过", Value::array({risk("高", message(5, "arm64", false)), risk("高", message(5, "aarch64", false))})},
    };
    // Both architecture roots need a norvix-b list, because construction checks the list for each
    // target.
    for (const char* arch : {"amd64", "arm64"}) kit::write_conf_list(env.conf_root(), "norvix-b.list", "deb x\n", arch);
    for (const auto& c : cases) {
        Check check("info", deb, std::nullopt, "norvix-b", c.target, "");
        check.get_deb_info();
        EXPECT_EQ(check.overview["bin_compatible"], c.bin_compatible) << c.target;
        EXPECT_EQ(check.recommend[3]["content"].dump(), c.content.dump()) << c.target;
        check.file_check();
    }
}

// A second Check of the same package and version must reuse the run directory. It removes the old
// report and the stale cache files, including the read-only ones, and keeps the cache directory
// tree. It then writes a fresh deb_index.json, and file_check removes the unpacked tree.
TEST_F(CheckTest, ASecondRunOfTheSameVersionReplacesTheFirstRunDirectory) {
    const std::string deb = simple_deb();
    const std::string run = env.result_root() + "simple/1.0";
    {
        Check first("info", deb, std::nullopt, "norvix-b", "any", "");
        first.get_deb_info();
        EXPECT_EQ(first.path, run);
        first.file_check();
        first.get_report();
        // Read-only leftovers, as a package or apt may leave them.
        kit::write_file(run + "/cache/archives/partial/stale", "x");
        // Removing write permission from the parent means that deleting stale fails unless the
        // permissions are restored first.
        fs::permissions(run + "/cache/archives/partial", fs::perms::owner_read | fs::perms::owner_exec);
    }
    Check second("info", deb, std::nullopt, "norvix-b", "any", "");
    second.get_deb_info();
    EXPECT_FALSE(fs::exists(run + "/report"));
    EXPECT_FALSE(fs::exists(run + "/cache/archives/partial/stale"));
    EXPECT_TRUE(fs::is_directory(run + "/cache/archives/partial"));
    EXPECT_TRUE(fs::exists(run + "/info/deb_index.json"));
    second.file_check();
    EXPECT_FALSE(fs::exists(second.deb_unzip_path));
}

}  // namespace
}  // namespace ComplianceCheck
