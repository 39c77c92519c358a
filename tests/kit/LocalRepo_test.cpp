/*
 * Checks that a LocalRepo, used with apt_options or write_apt_config, lets apt, apt-get, apt-cache
 * and apt-file see only the fixture packages, and that the host's lists directory and dpkg status
 * stay unchanged. The two state-comparing tests hold a HostLock from their first snapshot to their
 * last, so a concurrent HostPackages install cannot change dpkg status in between. The
 * foreign-architecture test checks arch-qualified lookups.
 */
#include "kit/LocalRepo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/HostPackages.h"
#include "kit/TempDir.h"
#include "kit/Tool.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// What the host's apt and dpkg state looks like: names, sizes and times of the lists
// directory, and the whole dpkg status file.
std::string host_apt_state() {
    std::string state;
    // Names, modification times and sizes catch any index that apt added, removed or rewrote.
    for (const auto& entry : fs::directory_iterator("/var/lib/apt/lists")) {
        state += entry.path().string() + " " +
                 std::to_string(entry.last_write_time().time_since_epoch().count());
        if (entry.is_regular_file()) state += " " + std::to_string(entry.file_size());
        state += "\n";
    }
    return state + kit::run_checked({"md5sum", "/var/lib/dpkg/status"});
}

// Joins a command, the shared apt options and the subcommand with its arguments into one argument
// vector.
std::vector<std::string> with(std::vector<std::string> argv,
                              const std::vector<std::string>& options,
                              const std::vector<std::string>& tail) {
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
}

std::vector<std::string> sample_debs(const kit::TempDir& tmp) {
    kit::DebSpec tool;
    tool.package = "kitrepo-tool";
    tool.version = "2.1-3";
    tool.description = "kitrepo tool for searching";
    tool.files = {{"/usr/bin/kitrepo-tool", "#!/bin/sh\n", 0755}};
    kit::DebSpec data;
    data.package = "kitrepo-data";
    data.architecture = "all";
    data.files = {{"/usr/share/kitrepo/data.txt", "x\n"}};
    // Both packages are built into one directory; the "all" package lands in Contents-amd64
    // together with the amd64 one.
    return {kit::build_deb(tool, tmp / "debs"), kit::build_deb(data, tmp / "debs")};
}

TEST(KitLocalRepo, AptToolsReadOnlyTheLocalRepositoryAndLeaveHostStateAlone) {
    kit::TempDir tmp;
    // Taken before the first snapshot, so no fixture install by another process can fall between
    // the snapshot and the final comparison.
    kit::HostLock lock;
    std::string before = host_apt_state();
    kit::LocalRepo repo(tmp / "repo", sample_debs(tmp));
    EXPECT_EQ(kit::read_file(repo.list()), "deb [trusted=yes] file:" + repo.dir() + " ./\n");
    for (const char* index :
         {"Packages", "Packages.gz", "Contents-amd64", "Contents-amd64.gz", "Release"}) {
        EXPECT_TRUE(fs::exists(fs::path(repo.dir()) / index)) << index;
    }

    std::vector<std::string> options = kit::apt_options(repo.list(), tmp / "state");
    kit::ToolResult update = kit::run(with({"apt"}, options, {"update"}));
    ASSERT_TRUE(update.ok()) << update.err;
    EXPECT_THAT(update.out, HasSubstr("Contents"));
    EXPECT_THAT(update.out, Not(HasSubstr("debian")));

    EXPECT_THAT(kit::run_checked(with({"apt-cache"}, options, {"madison", "kitrepo-tool"})),
                HasSubstr("kitrepo-tool |      2.1-3 | file:" + repo.dir() + " ./ Packages"));
    EXPECT_THAT(kit::run_checked(with({"apt-cache"}, options, {"search", "kitrepo"})),
                HasSubstr("kitrepo-tool - kitrepo tool for searching"));
    // A package of the host's own repositories is unknown here.
    EXPECT_EQ(kit::run_checked(with({"apt-cache"}, options, {"madison", "apt"})), "");

    // Run in tmp/state so that the downloaded .deb lands there, named
    // package_version_architecture.
    kit::run_checked(with({"apt"}, options, {"download", "kitrepo-tool=2.1-3"}), tmp / "state");
    EXPECT_TRUE(fs::exists(tmp / "state/kitrepo-tool_2.1-3_amd64.deb"));

    // The exact output proves that Contents-amd64 holds both packages, and nothing from the host.
    EXPECT_EQ(kit::run_checked(with({"apt-file"}, options, {"search", "kitrepo"})),
              "kitrepo-data: /usr/share/kitrepo/data.txt\nkitrepo-tool: /usr/bin/kitrepo-tool\n");

    EXPECT_EQ(host_apt_state(), before);
}

TEST(KitLocalRepo, AptConfigFileServesPlainAptGetDownload) {
    kit::TempDir tmp;
    kit::HostLock lock;
    std::string before = host_apt_state();
    kit::LocalRepo repo(tmp / "repo", sample_debs(tmp));
    std::string config = kit::write_apt_config(repo.list(), tmp / "state");
    fs::create_directory(tmp / "dl");
    // env sets APT_CONFIG for apt-get alone; no -o options are given, so only the config file
    // steers it.
    kit::run_checked({"env", "APT_CONFIG=" + config, "apt-get", "download", "kitrepo-data"},
                     tmp / "dl");
    // Default version 1.0 and architecture all give this file name.
    EXPECT_TRUE(fs::exists(tmp / "dl/kitrepo-data_1.0_all.deb"));
    EXPECT_EQ(host_apt_state(), before);
}

TEST(KitLocalRepo, ForeignArchitectureRepository) {
    kit::TempDir tmp;
    kit::DebSpec spec;
    spec.package = "kitrepo-arm";
    spec.architecture = "arm64";
    // The content is not checked; only the path matters, since apt-file searches the Contents
    // index.
    spec.files = {{"/usr/lib/aarch64-linux-gnu/libkitarm.so.1", "not really ELF"}};
    kit::LocalRepo repo(tmp / "repo", {kit::build_deb(spec, tmp / "debs")},
                        {{"arm64"}, "arch=arm64"});
    EXPECT_EQ(repo.source_line(), "deb [trusted=yes arch=arm64] file:" + repo.dir() + " ./\n");
    std::vector<std::string> options = kit::apt_options(repo.list(), tmp / "state");
    kit::apt_update(options);
    // The package is known only under its arch-qualified name, since dpkg does not know arm64.
    EXPECT_THAT(kit::run_checked(with({"apt-cache"}, options, {"madison", "kitrepo-arm:arm64"})),
                HasSubstr("kitrepo-arm:arm64 |        1.0 |"));
    EXPECT_THAT(
        kit::run_checked(with({"apt-file"}, options, {"-a", "arm64", "search", "libkitarm"})),
        HasSubstr("kitrepo-arm: /usr/lib/aarch64-linux-gnu/libkitarm.so.1"));
}

}  // namespace
