/*
 * Runs the built program through kit::run_appcheck with APPCHECK_CONF_ROOT pointed at a temporary
 * configuration root, and checks the OS listing and OS comparison modes by the exact text and exit
 * status they produce.
 */
#include <gtest/gtest.h>

#include "kit/Appcheck.h"
#include "kit/TempDir.h"

namespace {

TEST(OsModes, ListingShowsEveryKeyWithItsListsAndPresence) {
    kit::TempDir tmp;
    const std::string base = tmp / "symdiff";
    kit::write_conf_list(base, "norvix-b.list", "deb [trusted=yes] file:/nowhere ./\n");
    kit::write_conf_list(base, "norvix-a.list", "deb [trusted=yes] file:/nowhere ./\n", "arm64");
    // Both -os-list and -os-check are passed; run tests os_list first, so only the listing runs
    // and the status is 0.
    auto run = kit::run_appcheck({"-os-list", "-os-check"}, "", "", {{"APPCHECK_CONF_ROOT", base}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("norvix-b\n  any    " + base + "/apt_config/norvix-b.list 存在\n"), std::string::npos)
        << run.out;
    // The arm64 root is the base path with "arm64" appended directly, with no slash between, as
    // the expected path shows.
    EXPECT_NE(run.out.find("  arm64  " + base + "arm64/apt_config/norvix-a.list 存在\n"), std::string::npos);
    // A key with no list file written under the root still appears in the listing, marked absent.
    EXPECT_NE(run.out.find("  any    " + base + "/apt_config/ubuntu22.list 不存在\n"), std::string::npos);
}

TEST(OsModes, ComparisonNamesUnknownAndMissingKeys) {
    kit::TempDir tmp;
    const std::string base = tmp / "symdiff";
    kit::write_conf_list(base, "norvix-b.list", "deb [trusted=yes] file:/nowhere ./\n");
    const std::map<std::string, std::string> env = {{"APPCHECK_CONF_ROOT", base}};

    auto known = kit::run_appcheck({"-os-check", "-old-os-version", "norvix-b", "-new-os-version", "norvix-b"},
                                   "", "", env);
    EXPECT_EQ(known.status, 0) << known.err;
    EXPECT_NE(known.out.find("软件包级对比不属于本工具的功能"), std::string::npos);

    // Both keys fail for different reasons, and both reasons go into one message, joined by "; ",
    // on standard error.
    auto bad = kit::run_appcheck({"-os-check", "-old-os-version", "debian12", "-new-os-version", "norvix-a"}, "",
                                 "", env);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "OS对比无法进行: debian12 未知; norvix-a 没有源列表文件\n");

    // With only one of the two keys given, the run ends with status 1 and a message naming both
    // options it needs.
    auto missing = kit::run_appcheck({"-os-check", "-old-os-version", "norvix-b"}, "", "", env);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "OS对比需要 -old-os-version 和 -new-os-version\n");
}

}  // namespace
