/*
 * Exercises BotCheck's package lookup against a per-test cache, chosen through APPCHECK_DEV_CACHE,
 * and a local repository, chosen through APT_CONFIG. The first test fills the cache with
 * hand-written files and checks which entry each request copies, when a request falls through to
 * apt-get, and the relative-path error. The second test downloads a real package built by the
 * fixture and checks where it lands, that the cache and the user's directory are right afterwards,
 * and that a repeated request is served from the cache. Whether apt-get ran is judged by searching
 * the log for "Run apt-get download".
 */
#include "ABICheck/BotCheck.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ABICheck/FileOps.h"
#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/LocalRepo.h"
#include "kit/TempDir.h"
#include "shared/AppError.h"

namespace ABICheck {
namespace {

/// A fetcher over a private cache and a one-package repository reached through APT_CONFIG,
/// built without running its constructor's pull (no development packages, no dependencies).
class BotCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fileops::make_dirs(cache_);
        ::setenv("APPCHECK_DEV_CACHE", cache_.c_str(), 1);
        kit::DebSpec spec;
        spec.package = "appcheck-fix-dev";
        // The epoch in this version is why the downloaded file name carries "%3a", as the expected
        // name in the download test shows.
        spec.version = "1:1.0-1";
        spec.files.push_back({"/usr/include/fix/fix.h", "int fix(void);\n"});
        const std::string deb = kit::build_deb(spec, dir_ / "build");
        repo_ = std::make_unique<kit::LocalRepo>(dir_ / "repo", std::vector<std::string>{deb});
        ::setenv("APT_CONFIG", kit::write_apt_config(repo_->list(), dir_ / "apt").c_str(), 1);
        log_ = std::make_unique<shared::Log>(dir_ / "log", shared::LogLevel::debug, stderr);
        // The log is created before the BotCheck, which keeps a reference to it. Members are
        // destroyed in reverse order, so bot_ goes before log_.
        bot_ = std::make_unique<BotCheck>(std::vector<std::string>{}, std::vector<DepTriple>{},
                                          dir_ / "run", *log_, "fix");
    }
    void TearDown() override {
        ::unsetenv("APPCHECK_DEV_CACHE");
        ::unsetenv("APT_CONFIG");
        // Resets the shared root logger so that one test's logging setup does not leak into the
        // next.
        shared::RootLogger::instance().reset_for_tests();
    }
    std::string log_text() const { return kit::read_file(log_->log_name()); }
    std::vector<std::string> cache_names() const {
        std::vector<std::string> names = fileops::list_names(cache_);
        // Sorted because list_names gives no order the assertions could rely on.
        std::sort(names.begin(), names.end());
        return names;
    }

    // dir_ is declared first because cache_'s initializer uses it, and members are initialized in
    // declaration order.
    kit::TempDir dir_{"appcheck-botcheck"};
    std::string cache_ = dir_ / "cache";
    std::unique_ptr<kit::LocalRepo> repo_;
    std::unique_ptr<shared::Log> log_;
    std::unique_ptr<BotCheck> bot_;
};

TEST_F(BotCheckTest, TakesFittingCachedFilesWithoutDownloading) {
    for (const char* name : {"libfoo-dev_1%3a2.0-1_amd64.deb", "libfoo-dev-extra_0.5_amd64.deb",
                             "noversion.deb", ".incoming-noversion-plain"}) {
        // Each file's content is its own name, so reading the copy tells which cache entry was
        // taken.
        fileops::write_file(cache_ + "/" + name, name);
    }
    const std::string target = dir_ / "target";
    fileops::make_dirs(target);
    const struct {
        DepTriple request;
        std::string taken;
    } cases[] = {
        {{"noversion", "", ""}, "noversion.deb"},
        {{"libfoo-dev", "1:1.5", ">="}, "libfoo-dev_1%3a2.0-1_amd64.deb"},
        // An upper bound is read as a lower one.
        {{"libfoo-dev", "1:2.0-1", "<<"}, "libfoo-dev_1%3a2.0-1_amd64.deb"},
        // The extension of a name is a match by substring.
        {{"dev-extra", "", ""}, "libfoo-dev-extra_0.5_amd64.deb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.name + " " + c.request.relation + " " + c.request.version);
        const auto placed = bot_->download_package_to_path(c.request, target);
        ASSERT_TRUE(placed);
        EXPECT_EQ(*placed, target + "/" + c.taken);
        EXPECT_EQ(kit::read_file(*placed), c.taken);
        // The log line shows the requested name, not the cached file name, so the expected text is
        // built from c.request.name.
        EXPECT_NE(log_text().find("copy " + cache_ + "/" + c.request.name + " " + *placed),
                  std::string::npos);
    }
    // No case reached apt-get: every request was served from the cache.
    EXPECT_EQ(log_text().find("Run apt-get download"), std::string::npos);

    // Too new a requirement, or a cached name without a version field, falls through to a
    // download, which the repository cannot serve.
    EXPECT_FALSE(bot_->download_package_to_path({"libfoo-dev", "1:3", ">="}, target));
    EXPECT_FALSE(bot_->download_package_to_path({"noversion", "1", ">="}, target));
    // The versioned noversion request did reach apt-get, since the plain-name entry cannot be
    // compared.
    EXPECT_NE(log_text().find("Run apt-get download noversion"), std::string::npos);

    try {
        // Throws before any lookup because the target is relative.
        bot_->download_package_to_path({"noversion", "", ""}, "relative/target");
        ADD_FAILURE() << "no error";
    } catch (const shared::AppError& error) {
        EXPECT_STREQ(error.what(), "请用绝对路径");
    }
}

TEST_F(BotCheckTest, DownloadsIntoThePrivateDirectoryAndFillsTheCache) {
    const kit::TempDir user_dir("appcheck-userdir");
    fileops::write_file(user_dir / "mine_1.0_amd64.deb", "the user's own file");
    const std::filesystem::path before = std::filesystem::current_path();
    // Running from the user's directory shows whether apt-get wrote its download into the current
    // directory.
    std::filesystem::current_path(user_dir.path());

    const std::string target = dir_ / "target";
    fileops::make_dirs(target);
    const auto placed = bot_->download_package_to_path({"appcheck-fix-dev", "", ""}, target);
    std::filesystem::current_path(before);

    const std::string file = "appcheck-fix-dev_1%3a1.0-1_amd64.deb";
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, target + "/" + file);
    // The cache holds exactly the downloaded file, under apt-get's own name.
    EXPECT_EQ(cache_names(), std::vector<std::string>{file});
    EXPECT_EQ(kit::read_file(cache_ + "/" + file), kit::read_file(*placed));
    // The user's directory still holds only its own file.
    EXPECT_EQ(fileops::list_names(user_dir.str()), std::vector<std::string>{"mine_1.0_amd64.deb"});
    // The downloaded package's listing gives the header's base name only.
    EXPECT_EQ(bot_->dpkg_c_header_list(*placed), std::vector<std::string>{"fix.h"});

    // The next request is served by the cache, also for a version it satisfies.
    const std::size_t downloads = log_text().find("Run apt-get download");
    ASSERT_NE(downloads, std::string::npos);
    EXPECT_TRUE(bot_->download_package_to_path({"appcheck-fix-dev", "1:0.9", ">="}, target));
    EXPECT_EQ(log_text().find("Run apt-get download", downloads + 1), std::string::npos);
}

}  // namespace
}  // namespace ABICheck
