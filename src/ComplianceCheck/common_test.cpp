/*
 * Checks convert_size at unit boundaries and at the top of the range, compare_version under every
 * accepted relation spelling and several rejected ones, and remove_tree on a tree with read-only
 * and inaccessible directories and a link pointing outside it.
 */
#include "ComplianceCheck/common.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shared/AppError.h"

namespace ComplianceCheck {
namespace {

TEST(ConvertSize, RoundsToTwoDigitsInTheLargestFittingUnit) {
    // 2^50 bytes is one PB; UINT64_MAX, about 2^64, must print as 16384.00 PB.
    const std::uint64_t pb = 1ULL << 50;
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.00 B"},           {1023, "1023.00 B"},         {1024, "1.00 KB"},
        {1536, "1.50 KB"},       {1048575, "1024.00 KB"},     {1048576, "1.00 MB"},
        {pb, "1.00 PB"},         {1024 * pb, "1024.00 PB"},   {UINT64_MAX, "16384.00 PB"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert_size(c.bytes), c.text) << c.bytes;
}

TEST(CompareVersion, FollowsDebianOrderUnderEachRelation) {
    const struct {
        const char* a;
        const char* b;
        const char* relation;
        bool expected;
    } cases[] = {
        {"2:1.0", "3.0", ">>", true},  {"1.0", "1.0", "=", true},     {"1.0", "1.0", "==", true},
        {"1.0", "1.0", ">", false},    {"1.0", "1.0", "<", false},    {"1.0", "1.0", ">=", true},
        {"1.0", "1.0", "<=", true},    {"1.0~rc1", "1.0", "<<", true}, {"1.10", "1.9", " >> ", true},
        {"1.0-1", "1.0-2", "<=", true}, {"1.0-2", "1.0-1", "<=", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_version(c.a, c.b, c.relation), c.expected) << c.a << " " << c.relation << " " << c.b;
    }
}

TEST(CompareVersion, UnknownRelationEndsTheRun) {
    // ">>=" and "" are rejected; only the exact spellings listed in compare_version count.
    for (const char* relation : {"~", "", ">>=", "lt"}) {
        try {
            compare_version("1.0", "1.0", relation);
            ADD_FAILURE() << relation;
        } catch (const shared::AppError& error) {
            EXPECT_STREQ(error.what(), "未知的对比关系");
        }
    }
}

TEST(RemoveTree, RemovesReadOnlyDirectoriesAndNeverFollowsLinks) {
    namespace fs = std::filesystem;
    // The process id in the name keeps concurrent test runs apart.
    const fs::path base = fs::temp_directory_path() / ("appcheck-remove-" + std::to_string(::getpid()));
    fs::create_directories(base / "tree/locked/deep");
    fs::create_directories(base / "outside");
    std::ofstream(base / "outside/keep") << "x";
    std::ofstream(base / "tree/locked/deep/file") << "x";
    fs::create_directory_symlink(base / "outside", base / "tree/locked/link");
    // locked can be read but not written, and deep cannot even be listed, so removal needs the
    // permission pass.
    fs::permissions(base / "tree/locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(base / "tree/locked/deep", fs::perms::none);

    remove_tree((base / "tree").string());
    EXPECT_FALSE(fs::exists(base / "tree"));
    // The link's target survives, showing the link was removed and not followed.
    EXPECT_TRUE(fs::exists(base / "outside/keep"));
    EXPECT_NO_THROW(remove_tree((base / "tree").string()));  // nothing left: nothing to do
    fs::remove_all(base);
}

}  // namespace
}  // namespace ComplianceCheck
