#include "shared/Tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace shared::tools {
namespace {

namespace fs = std::filesystem;

TEST(Tools, ComparesVersionsWithDpkg) {
    EXPECT_TRUE(dpkg_compare_ge("1.0", "1.0"));
    EXPECT_TRUE(dpkg_compare_ge("1:0.1", "2.0"));
    EXPECT_FALSE(dpkg_compare_ge("1.0~rc1", "1.0"));
}

TEST(Tools, InspectsHostBinaries) {
    ProcessResult headers = objdump_private("/bin/true");
    ASSERT_TRUE(headers.ok()) << headers.err;
    EXPECT_NE(headers.out.find("  NEEDED               libc.so.6\n"), std::string::npos);

    ProcessResult symbols = nm_dynamic("/bin/true");
    ASSERT_TRUE(symbols.ok()) << symbols.err;
    EXPECT_NE(symbols.out.find(" U abort@GLIBC_"), std::string::npos);

    EXPECT_FALSE(objdump_private("/nonexistent").ok());
}

TEST(Tools, DescribesSymbolicLinkWithoutFollowingIt) {
    const fs::path link = fs::temp_directory_path() / ("tools_test." + std::to_string(::getpid()));
    fs::create_symlink("/bin/true", link);
    ProcessResult result = file_describe(link.string());
    fs::remove(link);
    EXPECT_EQ(result.out, link.string() + ": symbolic link to /bin/true\n");
}

}  // namespace
}  // namespace shared::tools
