/*
 * Checks the tool wrappers in two ways: against the real host tools where they only read (dpkg
 * version comparison, objdump, nm, file), and against a fake tool directory put first on PATH. The
 * fake script echoes the name it was called by, its arguments, its working directory and its
 * standard input, so whole calls can be compared exactly. The last test also reads the log file to
 * check the announced command line and the source location it is attributed to.
 */
#include "shared/Tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace shared::tools {
namespace {

namespace fs = std::filesystem;

TEST(Tools, ComparesVersionsWithDpkg) {
    // In dpkg ordering an epoch "1:" outranks any version without one, and "~" sorts before
    // anything, so "1.0~rc1" is lower than "1.0".
    EXPECT_TRUE(dpkg_compare_ge("1.0", "1.0"));
    EXPECT_TRUE(dpkg_compare_ge("1:0.1", "2.0"));
    EXPECT_FALSE(dpkg_compare_ge("1.0~rc1", "1.0"));
}

TEST(Tools, InspectsHostBinaries) {
    // Relies on the host's /bin/true being a dynamically linked glibc program.
    ProcessResult headers = objdump_private("/bin/true");
    ASSERT_TRUE(headers.ok()) << headers.err;
    EXPECT_NE(headers.out.find("  NEEDED               libc.so.6\n"), std::string::npos);

    ProcessResult symbols = nm_dynamic("/bin/true");
    ASSERT_TRUE(symbols.ok()) << symbols.err;
    EXPECT_NE(symbols.out.find(" U abort@GLIBC_"), std::string::npos);

    // objdump itself starts, so nothing is thrown; the missing file only makes it exit nonzero.
    EXPECT_FALSE(objdump_private("/nonexistent").ok());
}

TEST(Tools, DescribesSymbolicLinkWithoutFollowingIt) {
    const fs::path link = fs::temp_directory_path() / ("tools_test." + std::to_string(::getpid()));
    // file does not follow the link by default, so the expected output names the link's target
    // instead of describing /bin/true.
    fs::create_symlink("/bin/true", link);
    ProcessResult result = file_describe(link.string());
    fs::remove(link);
    EXPECT_EQ(result.out, link.string() + ": symbolic link to /bin/true\n");
}

/// A scratch directory of stand-ins that echo their name, arguments, working directory and
/// input, first on PATH: the real tools would change the host or need a repository.
class FakeTools {
  public:
    FakeTools() {
        // mkdtemp replaces the X's in tmpl in place and returns that same buffer.
        char tmpl[] = "/tmp/tools_test.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const fs::path script = dir_ / "echo-call";
        // The script prints its invoked name (from $0, so the link's name) and arguments on one
        // line, then the working directory, then whatever standard input holds.
        std::ofstream(script) << "#!/bin/sh\necho \"$(basename \"$0\") $*\"\npwd\ncat\n";
        fs::permissions(script, fs::perms::owner_all);
        // Every tool name is a link to the same script; basename "$0" tells the calls apart.
        for (const char* name : {"sudo", "dpkg", "dpkg-deb", "apt-cache", "apt", "apt-get",
                                 "apt-file", "file", "md5sum", "objdump", "ldd", "nm"})
            fs::create_symlink(script, dir_ / name);
        // Prefixing PATH makes lookup find these links before the real tools.
        old_path_ = std::getenv("PATH");
        ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    }
    ~FakeTools() {
        ::setenv("PATH", old_path_.c_str(), 1);
        RootLogger::instance().reset_for_tests();
        fs::remove_all(dir_);
    }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
    std::string old_path_;
};

TEST(Tools, BuildsArgumentVectors) {
    FakeTools fake;
    const std::vector<std::string> conf = {"-o", "Dir::Etc::SourceList=/x/t.list"};
    const std::string here = fs::current_path().string();
    struct Case {
        ProcessResult result;
        std::string expected;
    };
    // Each wrapper runs while the fakes are on PATH; with no input set, cat reads /dev/null, so
    // out is the call line followed by the working directory: the test's own, or "/tmp" where a
    // cwd is given.
    const Case cases[] = {
        {dpkg_contents("a.deb"), "dpkg -c a.deb\n" + here},
        {dpkg_deb_raw_extract("a.deb", "/d"), "dpkg-deb -R a.deb /d\n" + here},
        {dpkg_extract("a.deb", "/d"), "dpkg -x a.deb /d\n" + here},
        {dpkg_deb_control("a.deb", "/d"), "dpkg-deb --control a.deb /d\n" + here},
        {dpkg_info("a.deb"), "dpkg -I a.deb\n" + here},
        {dpkg_search({"/lib/a.so", "/lib/b.so"}), "dpkg -S /lib/a.so /lib/b.so\n" + here},
        {dpkg_list_installed(), "dpkg -l\n" + here},
        {apt_cache_madison(conf, "pkg"),
         "apt-cache madison -o Dir::Etc::SourceList=/x/t.list pkg\n" + here},
        {apt_cache_search(conf, "term"),
         "apt-cache -o Dir::Etc::SourceList=/x/t.list search term\n" + here},
        {apt_download(conf, "pkg=1.0", "/tmp"),
         "apt download -o Dir::Etc::SourceList=/x/t.list pkg=1.0\n/tmp"},
        {apt_get_download("pkg", "/tmp"), "apt-get download pkg\n/tmp"},
        {apt_file_search({"-s", "/x/t.list", "-c", "/c/"}, "libz.so.1"),
         "apt-file -s /x/t.list -c /c/ search libz.so.1\n" + here},
        {file_describe("/p"), "file /p\n" + here},
        {md5sum("/p"), "md5sum /p\n" + here},
        {objdump_private("/p"), "objdump -p /p\n" + here},
        {ldd("/p"), "ldd /p\n" + here},
        {nm_dynamic("/p"), "nm -C -D /p\n" + here},
    };
    // The final line feed is the one pwd prints.
    for (const Case& c : cases) EXPECT_EQ(c.result.out, c.expected + "\n");
}

TEST(Tools, LogsRunLineAtCallerAndPassesPasswordOnInputOnly) {
    FakeTools fake;
    Log log((fake.dir() / "log").string(), LogLevel::debug, stderr);
    const std::string password = "pa ss\nword";
    // Built by aggregate initialization, so its default where is the location of this line, and
    // that line is what the log must name, not the tool call below.
    const Trace trace{&log, "Run: "};
    const int line = __LINE__ - 1;
    ProcessResult result = sudo_apt_file_update("/x/t.list", "/x/cache/apt-file/", password, trace);

    // The password, line feed included, comes back only through cat, that is, as standard input.
    EXPECT_EQ(result.out, "sudo -S apt-file -s /x/t.list -c /x/cache/apt-file/ update\n" +
                              fs::current_path().string() + "\n" + password);
    std::ifstream in(log.log_name());
    std::stringstream text;
    text << in.rdbuf();
    const std::string tail = "[Tools_test.cpp:" + std::to_string(line) +
                             "][Tools_test:TestBody]:Run: sudo -S apt-file -s /x/t.list -c "
                             "/x/cache/apt-file/ update\n";
    EXPECT_TRUE(text.str().ends_with(tail)) << text.str();
    // "word" occurs only in the password, after its line feed, so this checks that no part of the
    // password reached the log.
    EXPECT_EQ(text.str().find("word"), std::string::npos);
}

}  // namespace
}  // namespace shared::tools
