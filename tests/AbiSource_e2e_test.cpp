// The ABI check of two source trees: development packages and build dependencies come from a
// local repository through apt's configuration, through a cache that the second run reuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "AbiFixture.h"
#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/LocalRepo.h"
#include "kit/TempDir.h"

namespace fs = std::filesystem;
using abi_fixture::record;

namespace {

// Builds a minimal debian/changelog whose first entry carries `version`. The report's app_info is
// expected to show that version verbatim, so an epoch such as "1:" in "1:1.0-1" must survive.
std::string changelog(const std::string& version) {
    return "foo (" + version +
           ") unstable; urgency=medium\n\n  * Release.\n\n -- A B <a@b.c>  Mon, 01 Jan 2024 "
           "00:00:00 +0000\n";
}

/// A source tree of "foo" with the given binary packages and files.
void source_tree(const std::string& root, const std::string& version, const std::string& packages,
                 const std::map<std::string, std::string>& files) {
    // The Build-Depends line names two packages. libdep-dev is in the local repository and
    // appcheck-missing-tool never is. The first run is therefore expected to print a download
    // failure for the missing tool, and the second run asks only for it again.
    std::string control =
        "Source: foo\nBuild-Depends: libdep-dev (>= 1.0), appcheck-missing-tool\n";
    // Splits `packages` on single spaces and adds one Package stanza per word. For "a b": start 0
    // finds the space at 1, giving stanza "a", and start becomes 2. Then find returns npos, end
    // becomes 3, giving stanza "b", and start 4 ends the loop.
    std::size_t start = 0;
    while (start < packages.size()) {
        std::size_t end = packages.find(' ', start);
        if (end == std::string::npos) end = packages.size();
        control += "\nPackage: " + packages.substr(start, end - start) + "\nArchitecture: any\n";
        start = end + 1;
    }
    kit::write_file(root + "/debian/control", control);
    kit::write_file(root + "/debian/changelog", changelog(version));
    // Extra files are written relative to the tree root, so "include/foo.h" lands at
    // root/include/foo.h. That is the path the expected header_list and descriptors name.
    for (const auto& [path, content] : files) kit::write_file(root + "/" + path, content);
}

// Builds one development package holding `headers` into `build` and returns the .deb path that
// kit::build_deb gives back. The Depends field is set only when `depends` is non-empty.
std::string dev_deb(const std::string& build, const std::string& package,
                    const std::string& version,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& depends = "") {
    kit::DebSpec spec;
    spec.package = package;
    spec.version = version;
    if (!depends.empty()) spec.fields = {{"Depends", depends}};
    for (const auto& [path, content] : headers) spec.files.push_back({path, content});
    return kit::build_deb(spec, build);
}

// Version 1 declares foo_gone and version 2 drops it, so the comparison has a removed function to
// find. Both include <dep/dep.h>, which is available only from the fetched libdep-dev. They also
// include "sub/foo_types.h", which resolves only through the tree's include directory.
const char* const kFooV1 =
    "#ifndef FOO_H\n#define FOO_H\n#include <dep/dep.h>\n#include \"sub/foo_types.h\"\n"
    "dep_int foo_get(foo_t value);\nint foo_gone(void);\n#endif\n";
const char* const kFooV2 =
    "#ifndef FOO_H\n#define FOO_H\n#include <dep/dep.h>\n#include \"sub/foo_types.h\"\n"
    "dep_int foo_get(foo_t value);\n#endif\n";
const char* const kTypes = "#ifndef FOO_TYPES_H\n#define FOO_TYPES_H\ntypedef int foo_t;\n#endif\n";

TEST(AbiSourceE2e, FetchesDevelopmentPackagesAndServesTheSecondRunFromTheCache) {
    const kit::TempDir dir("appcheck-abi-src");
    const std::string build = dir / "build";
    // A repository chosen to exercise selection. libfoo-private-dev is declared by the trees but
    // expected never to be downloaded. libdep-dev brings in libdeeper-dev through its Depends,
    // while libdeeper-dev-bin is expected not to be fetched.
    const std::vector<std::string> debs = {
        dev_deb(build, "libfoo-dev", "2.0-1", {{"/usr/include/foo/foo.h", kFooV2}}),
        dev_deb(build, "libfoo-extra-dev", "2.0-1", {{"/usr/include/foo/sub/foo_types.h", kTypes}}),
        dev_deb(build, "libfoo-gone-dev", "2.0-1", {{"/usr/include/gone.h", "int gone;\n"}}),
        dev_deb(build, "libfoo-private-dev", "2.0-1", {{"/usr/include/private.h", "int p;\n"}}),
        dev_deb(build, "libdep-dev", "1.5-1",
                {{"/usr/include/dep/dep.h", "#include <deeper.h>\ntypedef deeper_int dep_int;\n"}},
                "libdeeper-dev (>= 1.0), libdeeper-dev-bin, libc6"),
        dev_deb(build, "libdeeper-dev", "1.0-1",
                {{"/usr/include/deeper.h", "typedef int deeper_int;\n"}}),
        dev_deb(build, "libdeeper-dev-bin", "1.0-1", {}),
    };
    const kit::LocalRepo repo(dir / "repo", debs);
    // APT_CONFIG points apt at the local repository. APPCHECK_DEV_CACHE is where downloaded
    // packages are kept, and the second run reuses them.
    const std::map<std::string, std::string> env = {
        {"APT_CONFIG", kit::write_apt_config(repo.list(), dir / "apt")},
        {"APPCHECK_DEV_CACHE", dir / "cache"}};

    const std::string packages =
        "libfoo1 libfoo-dev libfoo-extra-dev libfoo-gone-dev libfoo-private-dev";
    // The old tree carries a second foo.h under sub/compat. The expected header_list therefore
    // joins three paths under the single name foo.h, with "<br>" between them.
    source_tree(dir / "old", "1:1.0-1", packages,
                {{"include/foo.h", kFooV1},
                 {"include/sub/foo_types.h", kTypes},
                 {"include/sub/compat/foo.h", kFooV1}});
    source_tree(dir / "new", "1:2.0-1", packages,
                {{"include/foo.h", kFooV2}, {"include/sub/foo_types.h", kTypes}});
    fs::create_directories(dir / "work");
    // A .deb already present in the working directory must come through the run byte for byte;
    // this is checked after the first run.
    kit::write_file(dir / "work/mine_1.0_amd64.deb", "the user's own file");

    // "../old" and "../new/" are relative to the work directory, and the second has a trailing
    // slash. The expected paths below are absolute and carry no trailing slash.
    const kit::RunResult first = abi_fixture::run_abi(
        {"-old-version", "../old", "-new-version", "../new/", "-l", "debug"}, dir / "work", env);
    ASSERT_EQ(first.status, 0) << first.err;

    const std::string old_tree = dir / "old";
    const std::string new_tree = dir / "new";
    // Results go under work/UpgradeCheckResult/ followed by the Source name "foo" from
    // debian/control.
    const std::string run_dir = dir / "work/UpgradeCheckResult/foo";
    const auto records =
        kit::read_report_records(run_dir + "/report/layui/diff_res.js", "ABICheck");
    EXPECT_EQ(record(records, "app_info"),
              "{'name': 'foo', 'arch': '" + abi_fixture::machine() +
                  "', 'old_version': '1:1.0-1', 'new_version': '1:2.0-1'}");
    // gone.h comes only from the fetched libfoo-gone-dev, so its path list is empty: neither
    // source tree holds that file.
    EXPECT_EQ(record(records, "header_list"),
              "[{'file': 'foo.h', 'path': '" + old_tree + "/include/foo.h<br>" + old_tree +
                  "/include/sub/compat/foo.h<br>" + new_tree +
                  "/include/foo.h'}, {'file': 'foo_types.h', 'path': '" + old_tree +
                  "/include/sub/foo_types.h<br>" + new_tree +
                  "/include/sub/foo_types.h'}, {'file': 'gone.h', 'path': ''}]");
    // The removed function shows that the headers compiled with the fetched build environment.
    EXPECT_NE(record(records, "check_result").find("foo_gone"), std::string::npos);
    // result_flag 1 here, against 0 in the skipped run below, where every count is zero.
    EXPECT_NE(record(records, "overview").find("'result_flag': 1}"), std::string::npos);

    // Rebuilds the expected descriptor for one tree: one header per line, then include paths in
    // the order fetched depend tree, /usr/include, source tree, then the fixed skip list and gcc
    // options.
    const auto descriptor = [&](const std::string& version, const std::vector<std::string>& headers,
                                const std::string& tree) {
        std::string text = "<version>" + version + "</version><headers>";
        for (const std::string& header : headers) text += header + "\n";
        return text + "</headers><add_include_paths>" + run_dir +
               "/depend/usr/include/ \n/usr/include/ \n" + tree +
               "\n</add_include_paths><skip_headers>\n/qpa/\n/private/\n</skip_headers>\n"
               "<gcc_options> -fPIC -Wall -W </gcc_options>";
    };
    EXPECT_EQ(kit::read_file(run_dir + "/OLD.xml"),
              descriptor("1:1.0-1",
                         {old_tree + "/include/foo.h", old_tree + "/include/sub/foo_types.h",
                          old_tree + "/include/sub/compat/foo.h"},
                         old_tree));
    EXPECT_EQ(
        kit::read_file(run_dir + "/NEW.xml"),
        descriptor("1:2.0-1", {new_tree + "/include/foo.h", new_tree + "/include/sub/foo_types.h"},
                   new_tree));

    // directory_iterator order is unspecified, so the names are sorted before comparison. The
    // names use package_version_arch with amd64 written into the expectation.
    std::vector<std::string> cached;
    for (const auto& entry : fs::directory_iterator(dir / "cache"))
        cached.push_back(entry.path().filename());
    std::sort(cached.begin(), cached.end());
    EXPECT_EQ(cached, (std::vector<std::string>{
                          "libdeeper-dev_1.0-1_amd64.deb", "libdep-dev_1.5-1_amd64.deb",
                          "libfoo-dev_2.0-1_amd64.deb", "libfoo-extra-dev_2.0-1_amd64.deb",
                          "libfoo-gone-dev_2.0-1_amd64.deb"}));
    // deeper.h in the depend tree shows that the dependency of a dependency was unpacked, not only
    // the direct build dependency.
    EXPECT_TRUE(fs::is_regular_file(run_dir + "/depend/usr/include/deeper.h"));
    EXPECT_TRUE(fs::is_regular_file(run_dir + "/control/control_libdep-dev_1"));
    EXPECT_TRUE(fs::is_regular_file(run_dir + "/Package-dev/libfoo-gone-dev_2.0-1_amd64.deb"));
    // The package that no repository has is reported on stderr, and the run still succeeds.
    EXPECT_NE(first.err.find("未能下载: appcheck-missing-tool\n"), std::string::npos);
    EXPECT_EQ(first.err.find("download libfoo-private-dev"), std::string::npos);
    EXPECT_EQ(first.err.find("download libdeeper-dev-bin"), std::string::npos);
    EXPECT_EQ(kit::read_file(dir / "work/mine_1.0_amd64.deb"), "the user's own file");

    // The same run again with "../new" written without the trailing slash. It must map to the same
    // run directory and reuse the cache.
    const kit::RunResult second = abi_fixture::run_abi(
        {"-old-version", "../old", "-new-version", "../new", "-l", "debug"}, dir / "work", env);
    ASSERT_EQ(second.status, 0) << second.err;
    // Only the package that the repository never had is asked for again.
    EXPECT_EQ(second.err.find("Run apt-get download lib"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("copy " + dir / "cache" + "/libdeeper-dev " + run_dir +
                              "/deb/libdeeper-dev_1.0-1_amd64.deb\n"),
              std::string::npos);
    // The cached run must produce exactly the same report records as the first.
    EXPECT_EQ(kit::read_report_records(run_dir + "/report/layui/diff_res.js", "ABICheck"), records);
}

// Both trees declare only foo-bin and libfoo-private-dev. For that set the run is expected to log
// the skip message, still write a report of empty lists and zero counts, and write no descriptor.
TEST(AbiSourceE2e, SourceWithoutDevelopmentPackagesIsSkipped) {
    const kit::TempDir dir("appcheck-abi-src");
    source_tree(dir / "old", "1.0-1", "foo-bin libfoo-private-dev", {});
    source_tree(dir / "new", "2.0-1", "foo-bin libfoo-private-dev", {});
    const kit::RunResult run =
        abi_fixture::run_abi({"-old-version", dir / "old", "-new-version", dir / "new"}, dir.str());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("[INFO][Check]:未检测到对外接口，跳过abi检查\n"), std::string::npos)
        << run.err;

    const std::string run_dir = dir / "UpgradeCheckResult/foo";
    const auto records =
        kit::read_report_records(run_dir + "/report/layui/diff_res.js", "ABICheck");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"app_info", "{'name': 'foo', 'arch': '" + abi_fixture::machine() +
                         "', 'old_version': '1.0-1', 'new_version': '2.0-1'}"},
        {"overview",
         "{'high_num': 0, 'medium_num': 0, 'low_num': 0, 'other_num': 0, 'result_flag': 0}"},
        {"check_result", "[]"},
        {"header_list", "[]"},
        {"so_list", "[]"},
    };
    EXPECT_EQ(records, expected);
    EXPECT_FALSE(fs::exists(run_dir + "/OLD.xml"));
}

}  // namespace
