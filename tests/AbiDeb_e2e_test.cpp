// The ABI check of two directories of .deb files, run through the built front end with the
// real abi-compliance-checker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AbiFixture.h"
#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/TempDir.h"

namespace fs = std::filesystem;
using abi_fixture::record;

namespace {

// Version 1 of the library: FOO_LEVEL is 1, and it declares foo_add, foo_old and a one-parameter
// foo_scale.
const char* const kHeaderV1 =
    "#ifndef FOO_H\n#define FOO_H\n#define FOO_LEVEL 1\n"
    "int foo_add(int a, int b);\nint foo_old(void);\nint foo_scale(int value);\n#endif\n";
const char* const kSourceV1 =
    "int foo_add(int a, int b) { return a + b; }\nint foo_old(void) { return 1; }\n"
    "int foo_scale(int value) { return 2 * value; }\n";
// Version 2 keeps foo_add, drops foo_old, adds foo_new, gives foo_scale a second parameter and
// sets FOO_LEVEL to 2. The first test expects these differences: a high-severity symbol problem, a
// low-severity constant change, and added and removed names.
const char* const kHeaderV2 =
    "#ifndef FOO_H\n#define FOO_H\n#define FOO_LEVEL 2\n"
    "int foo_add(int a, int b);\nint foo_new(void);\nint foo_scale(int value, int "
    "factor);\n#endif\n";
const char* const kSourceV2 =
    "int foo_add(int a, int b) { return a + b; }\nint foo_new(void) { return 2; }\n"
    "int foo_scale(int value, int factor) { return factor * value; }\n";

// Builds the exact descriptor text expected in OLD.xml or NEW.xml. `header_end` is the text after
// the include path: the tests pass "\n" for OLD and " \n" for NEW. `tail` is appended after
// </libs>, as with the gcc-9 skip_headers section.
std::string deb_descriptor(const std::string& version, const std::string& tree,
                           const char* header_end, const std::string& tail = "") {
    return "<version>" + version + "</version><headers>\n" + tree + "/usr/include" + header_end +
           "</headers><libs> \n" + tree + "/usr/lib\n</libs>" + tail;
}

// Two versions of source package foo go through the real checker. Only the severity counts are
// read back from its XML report; everything else is compared as text.
TEST(AbiDebE2e, ReportsTheChangesBetweenTwoVersions) {
    const kit::TempDir dir("appcheck-abi-deb");
    abi_fixture::library_debs(dir / "v1", dir / "build", "foo", "1.0-1", kHeaderV1, kSourceV1);
    abi_fixture::library_debs(dir / "v2", dir / "build", "foo", "2.0-1", kHeaderV2, kSourceV2);
    const std::string root = abi_fixture::make_tool_root(dir / "root");
    fs::create_directories(dir / "work");

    // The old input is relative ("../v1") and is resolved against the working directory dir/work.
    // The new input is absolute.
    const kit::RunResult run = abi_fixture::run_abi(
        {"-old-version", "../v1", "-new-version", dir / "v2", "-ulmex-path", root}, dir / "work");
    ASSERT_EQ(run.status, 0) << run.err;
    // With -ulmex-path given, stdout is only the banner. The second test shows that a derived tool
    // root is printed as an extra line.
    EXPECT_EQ(run.out, "norvix-src abi check v1.0\n");

    const std::string run_dir = root + "/UpgradeCheckResult/foo";
    // Counts come from the checker's own XML report, so the expected report numbers follow
    // whatever the installed checker finds. Only `other` is pinned.
    const abi_fixture::Counts counts = abi_fixture::count_report(run_dir + "/compat_reports");
    EXPECT_GE(counts.high, 1);   // a removed function and changed parameters
    EXPECT_GE(counts.low, 1);    // the constant's value
    EXPECT_EQ(counts.other, 6);  // two headers of added and removed symbols, two names each
    // The overview record is a Python-style dict with single quotes. It is built from the same
    // counts, so the HTML data must agree with the XML report.
    const std::string overview = "{'high_num': " + std::to_string(counts.high) +
                                 ", 'medium_num': " + std::to_string(counts.medium) +
                                 ", 'low_num': " + std::to_string(counts.low) +
                                 ", 'other_num': " + std::to_string(counts.other) +
                                 ", 'result_flag': 1}";

    const auto records =
        kit::read_report_records(run_dir + "/report/layui/diff_res.js", "ABICheck");
    // Exactly five records are expected and app_info must come first. The others are looked up by
    // name through record(), so their order is not checked.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].first, "app_info");
    // The arch is the host's uname machine, because the fixture library is compiled on the host.
    EXPECT_EQ(record(records, "app_info"),
              "{'name': 'foo', 'arch': '" + abi_fixture::machine() +
                  "', 'old_version': '1.0-1', 'new_version': '2.0-1'}");
    EXPECT_EQ(record(records, "overview"), overview);
    // The check_result tree is checked by fragments because its full text depends on the checker.
    // Each fragment must occur somewhere in the tree, e.g. the FOO_LEVEL change from 1 to 2 under
    // the low-severity branch.
    const std::string tree = record(records, "check_result");
    for (const char* part :
         {"{'title': '符号表变化', 'children': [{'title': 'added_symbols', 'children': "
          "[{'title': 'foo.h'}, ",
          "{'title': 'remove_symbols', 'children': [{'title': 'foo.h'}, ", "foo_new", "foo_old",
          "{'title': '高危险等级变化', 'children': [{'title': 'problems_with_symbols'",
          "{'title': '低危险等级变化', 'children': [{'title': 'problems_with_constants', "
          "'children': [{'title': 'foo.h', 'children': [{'title': 'FOO_LEVEL', 'word': "
          "'Changed_Constant', 'info': [{'change': 'The value of constant FOO_LEVEL has been "
          "changed from 1 to 2.'"}) {
        EXPECT_NE(tree.find(part), std::string::npos) << part << "\nin " << tree;
    }
    // Both lists are empty for this package pair.
    EXPECT_EQ(record(records, "header_list"), "[]");
    EXPECT_EQ(record(records, "so_list"), "[]");

    // result.json sits in the tool root with four-space indentation and carries the same counts as
    // the overview record.
    EXPECT_EQ(kit::read_file(root + "/result.json"),
              "{\n    \"high_num\": " + std::to_string(counts.high) +
                  ",\n    \"medium_num\": " + std::to_string(counts.medium) +
                  ",\n    \"low_num\": " + std::to_string(counts.low) + ",\n    \"other_num\": " +
                  std::to_string(counts.other) + ",\n    \"result_flag\": 1\n}");
    // The summary on stderr ends each count with "个 ", so a space comes before the newline.
    EXPECT_NE(run.err.find("检测结果：高危兼容改变:" + std::to_string(counts.high) +
                           "个 中危兼容改变:" + std::to_string(counts.medium) +
                           "个 低影响兼容改变:" + std::to_string(counts.low) +
                           "个 其他改变:" + std::to_string(counts.other) + "个 \n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("升级测试报告：" + run_dir + "/report/report.html\n"),
              std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(run_dir + "/report/report.html"));

    // The old input was named relative to the working directory; its ".." stays in the path.
    const std::string old_tree = dir / "work/../v1/old-path";
    // The descriptors point into the unpacked trees old-path and new-path created next to the
    // inputs.
    EXPECT_EQ(kit::read_file(run_dir + "/OLD.xml"), deb_descriptor("1.0-1", old_tree, "\n"));
    EXPECT_EQ(kit::read_file(run_dir + "/NEW.xml"),
              deb_descriptor("2.0-1", dir / "v2/new-path", " \n"));
    // The unpacked old tree holds the control file, the dev package's header and its libfoo.so
    // symlink, not a resolved copy.
    EXPECT_TRUE(fs::is_regular_file(old_tree + "/debian/control"));
    EXPECT_TRUE(fs::is_regular_file(old_tree + "/usr/include/foo.h"));
    EXPECT_TRUE(fs::is_symlink(old_tree + "/usr/lib/libfoo.so"));
}

// Source name gcc-9 adds a skip_headers section to both descriptors. Without -ulmex-path the tool
// root is derived from the build directory and printed. The run directory is created under the
// working directory.
TEST(AbiDebE2e, IdenticalVersionsWithoutToolRootOptionAndTheGcc9SkipSection) {
    const kit::TempDir dir("appcheck-abi-deb");
    abi_fixture::library_debs(dir / "a", dir / "build", "gcc-9", "9.5-1", kHeaderV1, kSourceV1);
    // b is a byte-for-byte copy of a, so the check must report no symbol changes.
    fs::copy(dir / "a", dir / "b", fs::copy_options::recursive);
    // Leftovers of an earlier run are replaced.
    kit::write_file(dir / "a/old-path/stale", "x");

    const kit::RunResult run =
        abi_fixture::run_abi({"-old-version", dir / "a", "-new-version", dir / "b"}, dir.str());
    ASSERT_EQ(run.status, 0) << run.err;
    // The printed root is compared in canonical form, with symlinks and ".." resolved.
    const std::string derived_root = fs::canonical(APPCHECK_BINARY_DIR "/toolroot").string();
    EXPECT_EQ(run.out, "norvix-src abi check v1.0\n" + derived_root + "\n");
    // A file left in old-path must be gone, so the unpacked tree is rebuilt on each run.
    EXPECT_FALSE(fs::exists(dir / "a/old-path/stale"));

    const std::string run_dir = dir / "UpgradeCheckResult/gcc-9";
    const auto records =
        kit::read_report_records(run_dir + "/report/layui/diff_res.js", "ABICheck");
    EXPECT_EQ(record(records, "check_result"), "[{'title': '符号表无变化'}]");
    EXPECT_EQ(record(records, "overview"),
              "{'high_num': 0, 'medium_num': 0, 'low_num': 0, 'other_num': 0, 'result_flag': 1}");
    // No result.json appears in the working directory or the run directory in this run.
    EXPECT_FALSE(fs::exists(dir / "result.json"));
    EXPECT_FALSE(fs::exists(run_dir + "/result.json"));

    const std::string skip = "<skip_headers> \nglue_algorithm_defs.h\n</skip_headers>";
    EXPECT_EQ(kit::read_file(run_dir + "/OLD.xml"),
              deb_descriptor("9.5-1", dir / "a/old-path", "\n", skip));
    EXPECT_EQ(kit::read_file(run_dir + "/NEW.xml"),
              deb_descriptor("9.5-1", dir / "b/new-path", " \n", skip));
}

// When the checker script is absent or fails, exit status is 1. Neither result.json nor a report
// directory may be left behind.
TEST(AbiDebE2e, ACheckerThatDidNotRunIsNoPass) {
    const kit::TempDir dir("appcheck-abi-deb");
    abi_fixture::library_debs(dir / "v1", dir / "build", "foo", "1.0-1", kHeaderV1, kSourceV1);
    // An empty checker makes make_tool_root create no symlink, so the .pl path does not exist.
    // /bin/false runs but exits with status 1.
    const struct {
        const char* name;
        std::string checker;
        std::string message;
    } cases[] = {
        {"missing", "",
         "无法启动abi-compliance-checker（不存在或不可执行）：" + dir.str() +
             "/missing/norvix-compliance-checker/extra/abi-compliance-checker/"
             "abi-compliance-checker.pl"},
        {"failing", "/bin/false",
         "abi-compliance-checker运行失败（退出状态 1），未生成报告，日志：" + dir.str() +
             "/failing/UpgradeCheckResult/foo/logs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tool root under dir/<name>, so one case's leftovers cannot
        // satisfy another's checks.
        const std::string root = abi_fixture::make_tool_root(dir / c.name, c.checker);
        const kit::RunResult run = abi_fixture::run_abi(
            {"-old-version", dir / "v1", "-new-version", dir / "v1", "-ulmex-path", root},
            dir.str());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.ends_with(c.message + "\n")) << run.err;
        EXPECT_FALSE(fs::exists(root + "/result.json"));
        EXPECT_FALSE(fs::exists(root + "/UpgradeCheckResult/foo/report"));
    }
}

// Each bad input must end stderr with its own message and exit status 1.
TEST(AbiDebE2e, BadInputEndsWithAClearMessage) {
    const kit::TempDir dir("appcheck-abi-bad");
    const std::string root = abi_fixture::make_tool_root(dir / "root");
    fs::create_directories(dir / "empty");
    kit::write_file(dir / "empty/readme.txt", "no packages here");
    // 4096 random bytes named .deb, which the unpack step must reject.
    kit::write_random(dir / "random/broken.deb", 4096);

    // Builds a package from a raw control text, copies it to dir/<subdir>/raw.deb and returns that
    // directory for use as an input.
    const auto raw_deb = [&](const std::string& subdir, const std::string& control) {
        kit::DebSpec spec;
        spec.raw_control = control;
        fs::create_directories(dir / subdir);
        fs::copy_file(kit::build_deb(spec, dir / ("build-" + subdir)), dir / (subdir + "/raw.deb"));
        return dir / subdir;
    };
    // A Source containing "/" or equal to ".." would not be a single directory name under
    // UpgradeCheckResult.
    const std::string slash =
        raw_deb("slash", "Package: x\nSource: a/b\nVersion: 1\nArchitecture: all\n");
    const std::string dots =
        raw_deb("dots", "Package: x\nSource: ..\nVersion: 1\nArchitecture: all\n");
    const std::string unversioned =
        raw_deb("unversioned", "Package: x\nSource: foo\nArchitecture: all\n");
    const std::string sourceless =
        raw_deb("sourceless", "Package: x\nVersion: 1\nArchitecture: all\n");

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"no versions", {}, "未指定 -old-version/-new-version"},
        {"no new version", {"-old-version", slash}, "未指定 -old-version/-new-version"},
        {"missing path",
         {"-old-version", dir / "nowhere", "-new-version", slash},
         "路径不存在：" + dir / "nowhere"},
        {"no .deb",
         {"-old-version", dir / "empty", "-new-version", slash},
         "目录中没有deb包：" + dir / "empty"},
        {"not a .deb",
         {"-old-version", dir / "random", "-new-version", slash},
         "无法解包deb文件：" + dir / "random/broken.deb"},
        {"a package file in place of a directory",
         {"-old-version", slash + "/raw.deb", "-new-version", slash},
         "不是目录：" + slash + "/raw.deb"},
        {"source name with a slash",
         {"-old-version", slash, "-new-version", slash},
         "源码包名称不能用作目录名：'a/b'"},
        {"source name ..",
         {"-old-version", dots, "-new-version", dots},
         "源码包名称不能用作目录名：'..'"},
        {"no Source",
         {"-old-version", sourceless, "-new-version", sourceless},
         "control文件缺少Source字段：" + sourceless + "/new-path/debian/control"},
        {"no changelog and no Version",
         {"-old-version", unversioned, "-new-version", unversioned},
         "缺少debian/changelog文件，且control文件没有Version字段：" + unversioned +
             "/old-path/debian/control"},
    };
    // Every case appends the same -ulmex-path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-ulmex-path", root});
        const kit::RunResult run = abi_fixture::run_abi(args, dir.str());
        EXPECT_EQ(run.status, 1);
        // The messages name the tree where the failure was found: new-path for the missing Source,
        // old-path for the missing version.
        EXPECT_TRUE(run.err.ends_with(c.message + "\n")) << run.err;
    }
    // Nothing was written under a run directory named after a bad source name.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(root + "/UpgradeCheckResult"), {}),
              std::vector<fs::path>{root + "/UpgradeCheckResult/log"});
}

}  // namespace
