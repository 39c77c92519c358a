// Runs at the same time: two compliance checks of different packages in two working
// directories, against targets of their own and against one target whose index they share,
// and two ABI checks that fill one development package cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>

#include "Reliability.h"
#include "kit/Deb.h"
#include "kit/LocalRepo.h"
#include "kit/Tool.h"
#include "shared/JsonFile.h"

namespace fs = std::filesystem;

namespace {

TEST(Concurrency, TwoComplianceChecksAtOnce) {
    if (!kit::is_root())
        GTEST_SKIP() << "needs root: installs fixture packages and runs sudo without a password";
    const kit::TempDir dir("appcheck-rely-conc");
    kit::HostPackages host;
    // Both apps share one HostPackages, so both programs and their providers are installed at the
    // same time.
    const rely::App apps[] = {rely::App("rly-cona", dir / "a", host),
                              rely::App("rly-conb", dir / "b", host)};
    // One repository with both providers (and one C library): a target both runs share.
    const kit::LocalRepo both(dir / "both-repo",
                              {apps[0].target_debs[0], apps[1].target_debs[0], apps[0].target_debs[1]});
    const std::string shared_conf = dir / "both-conf/symdiff";
    kit::write_conf_list(shared_conf, "norvix-b.list", both.source_line(), "amd64");

    // The first pass gives each run its own target; the second sends both to the shared
    // repository.
    for (const bool one_target : {false, true}) {
        SCOPED_TRACE(one_target ? "one target for both" : "a target each");
        // Each pass gets its own target cache directory, so the count at the end reflects only
        // that pass.
        const std::string targets = dir / (one_target ? "targets-one" : "targets-each");
        std::vector<std::future<kit::RunResult>> runs;
        for (const rely::App& app : apps) {
            const std::string work = dir / (app.name + "-work");
            // The work directory is emptied so the second pass does not read the first pass's
            // results.
            fs::remove_all(work);
            fs::create_directories(work);
            std::map<std::string, std::string> env = {
                {"APPCHECK_CONF_ROOT", one_target ? shared_conf : app.conf_root},
                {"APPCHECK_TARGET_CACHE", targets}};
            // app is captured by reference because the apps array outlives every future. work and
            // env are copied because they are loop locals.
            runs.push_back(std::async(std::launch::async, [&app, work, env] {
                return kit::run_appcheck(app.args(), "", work, env);
            }));
        }
        // The futures are collected in launch order, and get() blocks until that run has ended.
        for (std::size_t i = 0; i < 2; ++i) {
            const rely::App& app = apps[i];
            SCOPED_TRACE(app.name);
            const kit::RunResult run = runs[i].get();
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            const std::string run_dir = rely::run_dir(dir / (app.name + "-work"), app);
            const auto records =
                kit::read_report_records(run_dir + "/report/layui/diff_res.js", "ComplianceCheck");
            const std::map<std::string, std::string> value(records.begin(), records.end());
            EXPECT_TRUE(value.at("user_profile").starts_with("{'pkg_name': '" + app.name + "'"))
                << value.at("user_profile");
            EXPECT_NE(value.at("overview").find("'ldd_depend': '通过'"), std::string::npos)
                << value.at("overview");
            EXPECT_EQ(value.at("test_res"), "{'api': 0, 'abi': 0, 'so': 0, 'deb': 0}");
            // Each run found its own provider in its own target tree, and nothing of the other's.
            const shared::Value so_list = shared::read_json_file(run_dir + "/info/so_list.json");
            // Drops the 4-character "-app" suffix: "rly-cona-app" becomes "rly-cona".
            const std::string prefix = app.name.substr(0, app.name.size() - 4);
            const std::string lib = "lib" + prefix + ".so.1";
            ASSERT_TRUE(so_list.contains(lib)) << so_list.dump();
            EXPECT_EQ(so_list[lib]["deb"], prefix + "-lib");
            EXPECT_EQ(so_list[lib]["checkso"],
                      run_dir + "/depend_file/usr/lib/x86_64-linux-gnu/" + lib);
            // Exactly two libraries: even with the shared repository, the other app's provider
            // must not appear.
            EXPECT_EQ(so_list.size(), 2u) << so_list.dump();
        }
        // With one shared target both runs must reuse a single index; with separate targets each
        // keeps its own.
        const auto indexes = std::distance(fs::directory_iterator(targets), fs::directory_iterator());
        EXPECT_EQ(indexes, one_target ? 1 : 2) << "target indexes kept under " << targets;
    }
}

// There is no root check here: the runs only fetch headers through a private APT_CONFIG.
TEST(Concurrency, TwoAbiChecksShareTheDevelopmentCache) {
    const kit::TempDir dir("appcheck-rely-cache");
    // A development package large enough that copying it into the cache takes a while.
    kit::DebSpec dev;
    dev.package = "libbar-dev";
    dev.version = "1.0-1";
    dev.files = {{"/usr/include/bar/bar.h", "int bar(int);\n"},
                 {"/usr/share/doc/libbar-dev/payload",
                  kit::read_file(kit::write_random(dir / "payload", 24 << 20, 5))}};
    const std::string dev_deb = kit::build_deb(dev, dir / "build");
    // The exact bytes of the package, for checking every copy the runs produce.
    const std::string whole = kit::read_file(dev_deb);
    const kit::LocalRepo repo(dir / "repo", {dev_deb});
    const std::string cache = dir / "cache";
    const std::map<std::string, std::string> env = {
        {"APT_CONFIG", kit::write_apt_config(repo.list(), dir / "apt")},
        {"APPCHECK_DEV_CACHE", cache}};
    // The old and new trees are identical, so both runs need the same development package.
    for (const char* tree : {"old", "new"}) {
        kit::write_file(dir / (std::string(tree) + "/debian/control"),
                        "Source: bar\n\nPackage: libbar-dev\nArchitecture: any\n");
        kit::write_file(dir / (std::string(tree) + "/debian/changelog"),
                        "bar (1.0-1) unstable; urgency=medium\n\n  * R.\n\n -- A B <a@b.c>  Mon, "
                        "01 Jan 2024 00:00:00 +0000\n");
        kit::write_file(dir / (std::string(tree) + "/include/bar.h"), "int bar(int);\n");
    }
    // The fetcher is under test here, not the checker: a stand-in that writes no report lets
    // each run end right after its headers were gathered.
    const std::string main = rely::copy_front_end(dir / "root");
    // The checker path is a link to /bin/true, which exits with status 0 at once.
    fs::create_symlink("/bin/true", dir /
                                        "root/norvix-compliance-checker/extra/"
                                        "abi-compliance-checker/abi-compliance-checker.pl");
    // The cache is removed at the start of each round, so both runs race to fill it again three
    // times.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(cache);
        std::vector<std::future<kit::RunResult>> runs;
        for (const char* work : {"w1", "w2"}) {
            fs::create_directories(dir / work);
            // Everything is captured by reference except work, which is a loop variable. The env
            // command passes the variables to the front end.
            runs.push_back(std::async(std::launch::async, [&, work] {
                std::vector<std::string> argv = {"env"};
                for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
                argv.insert(argv.end(), {main, "-abi-check", "-old-version", dir / "old",
                                         "-new-version", dir / "new"});
                const kit::ToolResult result = kit::run(argv, dir / work);
                return kit::RunResult{result.status, result.out, result.err};
            }));
        }
        for (const char* work : {"w1", "w2"}) {
            // Maps "w1" to future 0 and "w2" to future 1, the order in which they were launched.
            const kit::RunResult run = runs[work[1] - '1'].get();
            EXPECT_EQ(run.status, 0) << run.err;
            // The package each run took from the cache or the repository was whole.
            const std::string taken =
                dir / (std::string(work) + "/UpgradeCheckResult/bar/Package-dev/" +
                       fs::path(dev_deb).filename().string());
            EXPECT_TRUE(fs::exists(taken) && kit::read_file(taken) == whole) << run.err;
        }
        // Each cache entry must be a package dpkg-deb can read, which a copy interrupted partway
        // would fail.
        for (const auto& entry : fs::directory_iterator(cache))
            EXPECT_TRUE(kit::run({"dpkg-deb", "--info", entry.path()}).ok())
                << "half-written cache entry " << entry.path();
    }
}

}  // namespace
