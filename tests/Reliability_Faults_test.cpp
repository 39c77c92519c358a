// Faults on the way of a run: the target repository out of reach, a provider that cannot be
// downloaded, a downloaded provider that cannot be unpacked, a checker that is missing or
// killed, a result tree on a full or read-only filesystem. Each run ends with a clear message
// (or the specified failure node), the results of an earlier run stay as they were, and the
// host's apt lists and dpkg status are byte for byte what they were.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "AbiFixture.h"
#include "Reliability.h"
#include "kit/Deb.h"
#include "kit/LocalRepo.h"
#include "kit/Tool.h"

namespace fs = std::filesystem;

namespace {

/// `deb` with its data archive replaced by garbage: apt's indexer reads only the control
/// archive, so the package is listed and downloads, and fails only when unpacked.
std::string corrupt_data(const std::string& deb, const std::string& dir) {
    // The extracted members stay in parts; the rebuilt archive is written into dir under the
    // input's file name.
    const std::string parts = dir + "/parts";
    fs::create_directories(parts);
    kit::run_checked({"ar", "x", deb}, parts);
    std::vector<std::string> members = {"ar", "rc", dir + "/" + fs::path(deb).filename().string()};
    // The members are gathered in package order: debian-binary first, then control.tar with any
    // compression suffix, and the data archive last.
    for (const std::string& line : {std::string("debian-binary"), std::string("control.tar")}) {
        for (const auto& entry : fs::directory_iterator(parts)) {
            if (entry.path().filename().string().starts_with(line))
                members.push_back(entry.path().filename());
        }
    }
    for (const auto& entry : fs::directory_iterator(parts)) {
        const std::string name = entry.path().filename();
        if (!name.starts_with("data.tar")) continue;
        // The data archive keeps its name but its content is replaced by 4096 random bytes.
        kit::write_random(entry.path(), 4096, 3);
        members.push_back(name);
    }
    kit::run_checked(members, parts);
    return dir + "/" + fs::path(deb).filename().string();
}

class Faults : public ::testing::Test {
  protected:
    // app is built only after the root check, because building it installs packages; std::optional
    // allows that late construction.
    void SetUp() override {
        if (!kit::is_root())
            GTEST_SKIP()
                << "needs root: installs fixture packages and runs sudo without a password";
        app.emplace("rly-fault", dir.str(), host);
        work = dir / "work";
        fs::create_directories(work);
    }

    /// A configuration root whose target list names `repo_dir`.
    std::string conf_for(const std::string& name, const std::string& repo_dir) {
        // Example: name "gone" gives "<dir>/conf-gone", whose list is a trusted file: source for
        // repo_dir.
        const std::string conf = dir / ("conf-" + name);
        kit::write_conf_list(conf, "norvix-b.list", "deb [trusted=yes] file:" + repo_dir + " ./\n",
                             "amd64");
        return conf;
    }

    kit::TempDir dir{"appcheck-rely-fault"};
    kit::HostPackages host;
    std::optional<rely::App> app;
    std::string work;
};

TEST_F(Faults, TargetRepositoryAndProviderFaults) {
    kit::HostLock quiet_host;
    const rely::HostState before = rely::host_state();
    // A successful run first, whose result tree each failing run below must leave unchanged.
    const kit::RunResult good = kit::run_appcheck(app->args(), "", work, app->env());
    ASSERT_EQ(good.status, 0) << good.out << good.err;
    const std::string earlier_dir = rely::run_dir(work, *app);
    const auto earlier = rely::tree_content(earlier_dir);

    // The provider listed but its file gone from the repository.
    const kit::LocalRepo gone(dir / "repo-gone", app->target_debs);
    // The repository was indexed before the provider was deleted, so the provider is still listed
    // but cannot be downloaded.
    fs::remove(dir / "repo-gone" / fs::path(app->target_debs[0]).filename());
    // The provider listed and downloadable, but its data archive is garbage.
    fs::create_directories(dir / "corrupt");
    const kit::LocalRepo corrupt(
        dir / "repo-corrupt",
        {corrupt_data(app->target_debs[0], dir / "corrupt"), app->target_debs[1]});

    // The failing runs check a package with another version, so they would write beside the
    // earlier results, not over them.
    const std::string later = app->variant("1.0-2", dir / "variant");
    const struct {
        const char* name;
        std::string conf;
        std::string message;  // standard error holds it
    } cases[] = {
        {"unreachable repository", conf_for("none", dir / "no-repo"),
         "更新软件源失败，请检查源地址是否正确\n"},
        {"provider download fails", conf_for("gone", dir / "repo-gone"), "下载安装包失败:"},
        {"downloaded provider corrupt", conf_for("corrupt", dir / "repo-corrupt"),
         "ERROR: 解压安装包失败:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = app->args();
        // Replaces the package path that follows -p.
        args[1] = later;
        const kit::RunResult run =
            kit::run_appcheck(args, "", work, {{"APPCHECK_CONF_ROOT", c.conf}});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(rely::run_dir(work, *app) + "-2/report"))
            << "a failed run wrote a report";
        EXPECT_TRUE(rely::tree_content(earlier_dir) == earlier)
            << "the earlier run's results changed";
    }
    EXPECT_TRUE(rely::host_state() == before) << "the host's apt lists or dpkg status changed";
}

TEST_F(Faults, ResultTreeOnAFullOrReadOnlyFilesystem) {
    const std::string mnt = dir / "mnt";
    fs::create_directories(mnt);
    struct Unmount {
        std::string at;
        // MNT_DETACH detaches the mount even while something still uses it; running in a
        // destructor, this also happens when a check fails partway through the scope.
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    };
    kit::HostLock quiet_host;
    const rely::HostState before = rely::host_state();

    // Full: room for the log and the package's own files, none for the target's packages.
    {
        // 600k is meant to hold the log and the package's own files but not the target's packages.
        ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=600k"), 0)
            << std::strerror(errno);
        Unmount unmount{mnt};
        const kit::RunResult run = kit::run_appcheck(app->args(), "", mnt, app->env());
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_LT(run.status, 128);
        EXPECT_FALSE(fs::exists(rely::run_dir(mnt, *app) + "/report/layui/diff_res.js")) << run.err;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    }
    // Read-only after a good run: the next run ends at once and the results stay.
    {
        ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
        Unmount unmount{mnt};
        const kit::RunResult good = kit::run_appcheck(app->args(), "", mnt, app->env());
        ASSERT_EQ(good.status, 0) << good.err;
        const auto earlier = rely::tree_content(mnt);
        // Remounting read-only keeps the good run's files, so the comparison below sees the same
        // tree.
        ASSERT_EQ(::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        const kit::RunResult run = kit::run_appcheck(app->args(), "", mnt, app->env());
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("无法"), std::string::npos) << run.err;
        EXPECT_TRUE(rely::tree_content(mnt) == earlier);
    }
    EXPECT_TRUE(rely::host_state() == before) << "the host's apt lists or dpkg status changed";
}

TEST(JavaCheckerFaults, MissingOrKilledCheckerGivesTheFailureNode) {
    if (!kit::is_root()) GTEST_SKIP() << "needs root: runs sudo without a password";
    const kit::TempDir dir("appcheck-rely-java");
    kit::DebSpec java;
    java.package = "rly-java";
    java.architecture = "all";
    java.files = {{"/usr/share/rly-java/app.jar", "PK\x05\x06" + std::string(18, '\0')}};
    const std::string deb = kit::build_deb(java, dir / "debs");
    const kit::LocalRepo repo(dir / "repo", {deb}, {{"arm64"}, ""});
    const std::string conf = dir / "conf/symdiff";
    kit::write_conf_list(conf, "norvix-b.list", repo.source_line(), "arm64");
    // The script kills its own shell with SIGKILL, so the checker dies by signal before writing
    // anything.
    kit::write_file(dir / "killer.sh", "#!/bin/sh\nkill -9 $$\n", 0755);

    for (const auto& [name, checker] :
         {std::pair{"missing", dir / "no-such-checker"}, {"killed", dir / "killer.sh"}}) {
        SCOPED_TRACE(name);
        // Each case gets its own tool root, so rewriting java_check.conf changes only that copy.
        const std::string main = rely::copy_front_end(dir / name);
        kit::write_file(fs::path(main).parent_path() / "java_check.conf", checker + "\n");
        const std::string work = dir / (std::string(name) + "-work");
        fs::create_directories(work);
        const kit::ToolResult run =
            kit::run({"env", "APPCHECK_CONF_ROOT=" + conf, main, "-p", deb, "-os-to-check",
                      "norvix-b", "-arch-to-check", "arm64", "--java-jdk", "11", "-S"},
                     work, "");
        // The failed checker must show up in the report, while the front end itself still ends
        // with status 0.
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const auto records = kit::read_report_records(
            work + "/ComplianceCheckResult/rly-java/1.0/report/layui/diff_res.js",
            "ComplianceCheck");
        const std::map<std::string, std::string> value(records.begin(), records.end());
        EXPECT_EQ(value.at("java_data_tree"), "[{'title': '工具运行失败，请检查失败原因重试'}]");
        EXPECT_NE(value.at("overview").find("'bin_depend': '未通过'"), std::string::npos)
            << value.at("overview");
    }
}

TEST(AbiCheckerFaults, KilledCheckerKeepsTheEarlierResult) {
    const kit::TempDir dir("appcheck-rely-abi");
    abi_fixture::library_debs(dir / "v1", dir / "build", "foo", "1.0-1", "int foo(int);\n",
                              "int foo(int a){return a;}\n");
    const std::string root = abi_fixture::make_tool_root(dir / "root");
    const std::vector<std::string> args = {"-old-version", dir / "v1",    "-new-version",
                                           dir / "v1",     "-ulmex-path", root};
    // A baseline run that writes result.json, which the killed run must leave as it is.
    ASSERT_EQ(abi_fixture::run_abi(args, dir.str()).status, 0);
    const std::string result = kit::read_file(root + "/result.json");

    kit::write_file(dir / "killer.sh", "#!/bin/sh\nkill -9 $$\n", 0755);
    const std::string checker =
        root + "/norvix-compliance-checker/extra/abi-compliance-checker/abi-compliance-checker.pl";
    // The checker is replaced by a link to the self-killing script, so the second run fails inside
    // the checker.
    fs::remove(checker);
    fs::create_symlink(dir / "killer.sh", checker);
    const kit::RunResult run = abi_fixture::run_abi(args, dir.str());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("abi-compliance-checker运行失败（"), std::string::npos) << run.err;
    EXPECT_EQ(kit::read_file(root + "/result.json"), result)
        << "a killed checker's run rewrote the summary";
}

}  // namespace
