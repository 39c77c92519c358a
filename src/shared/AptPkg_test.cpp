/*
 * Checks the libapt-pkg adapter against the host itself: version ordering against dpkg
 * --compare-versions, installed versions against dpkg-query, the shared cache picking up a package
 * installed by a test, and tag-file and source-dependency parsing with apt's exact texts. These
 * tests need dpkg on the host. The install check also needs root and is skipped without it.
 */
#include "shared/AptPkg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shared/AppError.h"
#include "shared/ProcessRunner.h"
#include "kit/Deb.h"
#include "kit/HostPackages.h"
#include "kit/TempDir.h"

namespace shared::aptpkg {
namespace {

namespace fs = std::filesystem;

// Runs a host command, records a test failure if it fails, and returns its output with trailing
// newlines removed.
std::string host_output(const std::vector<std::string>& argv) {
    ProcessResult result = run_process(argv);
    EXPECT_TRUE(result.ok()) << command_line(argv) << ": " << result.err;
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string host_arch() { return host_output({"dpkg", "--print-architecture"}); }

// Reduces dpkg's answer to -1, 0 or 1 by asking lt and then eq; any other outcome counts as
// greater.
int dpkg_order(const std::string& a, const std::string& b) {
    if (run_process({"dpkg", "--compare-versions", a, "lt", b}).ok()) return -1;
    if (run_process({"dpkg", "--compare-versions", a, "eq", b}).ok()) return 0;
    return 1;
}

TEST(AptPkg, ComparesVersionsLikeDpkg) {
    // Cases cover epochs, missing and zero revisions, tildes, digit runs compared as numbers, and
    // letters against symbols.
    const std::pair<std::string, std::string> cases[] = {
        {"1.0", "1.0"},
        {"1.0", "1.0-0"},
        {"1.0-1", "1.0-2"},
        {"2:1.0", "3.0"},
        {"1:1.0", "1.0"},
        {"0:1.0", "1.0"},
        {"1.0~rc1", "1.0"},
        {"1.0~~", "1.0~"},
        {"1.0~", "1.0"},
        {"1.0+b1", "1.0"},
        {"1.0a", "1.0+"},
        {"1.10", "1.9"},
        {"2.36-9+deb12u4", "2.36-9+deb12u10"},
        {"1.0-1ubuntu1", "1.0-1"},
        {"10.0", "9.99"},
        {"1.0.0", "1.0"},
        {"a", "b"},
    };
    for (const auto& [a, b] : cases) {
        int ours = compare_versions(a, b);
        // Only the sign is compared, since compare_versions may return any magnitude.
        int sign = (ours > 0) - (ours < 0);
        EXPECT_EQ(sign, dpkg_order(a, b)) << a << " vs " << b;
    }
}

TEST(AptPkg, ReadsInstalledVersionsFromHostCache) {
    const std::string expected = host_output({"dpkg-query", "-W", "-f=${Version}", "dpkg"});
    HostCache cache;
    EXPECT_EQ(cache.installed_version("dpkg"), expected);
    // An architecture-qualified name is looked up directly and must give the same version as the
    // bare name.
    EXPECT_EQ(cache.installed_version("dpkg:" + host_arch()), expected);
    EXPECT_EQ(cache.installed_version("appcheck-no-such-package"), std::nullopt);
    EXPECT_EQ(installed_version("dpkg"), expected);
}

// The shared cache is built once, yet a package installed afterwards must still be seen.
TEST(AptPkg, SharedHostCacheIsReusedUntilDpkgStatusChanges) {
    const HostCache& first = host_cache();
    // With dpkg's status unchanged, a second call returns the very same object.
    EXPECT_EQ(&host_cache(), &first);
    if (!kit::is_root()) GTEST_SKIP() << "needs root: installs fixture packages with dpkg";
    kit::TempDir dir;
    kit::DebSpec spec;
    spec.package = "appcheck-cache-probe";
    spec.version = "2.5";
    const std::string deb = kit::build_deb(spec, dir.str());
    EXPECT_EQ(installed_version("appcheck-cache-probe"), std::nullopt);
    kit::HostPackages host;
    host.install(deb);
    // The lookup before the install returns nothing. This lookup can only see 2.5 if host_cache
    // notices the change in dpkg's status file and rebuilds.
    EXPECT_EQ(installed_version("appcheck-cache-probe"), "2.5");
}

class TempDir {
  public:
    // The directory is named by process id, so separate test processes do not collide.
    TempDir() : path_(fs::temp_directory_path() / ("aptpkg_test." + std::to_string(::getpid()))) {
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string write(const std::string& name, const std::string& text) const {
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is returned.
        std::ofstream(path_ / name) << text;
        return (path_ / name).string();
    }

  private:
    fs::path path_;
};

TEST(AptPkg, ReadsTagFileParagraphsAndFieldsInOrder) {
    TempDir dir;
    // The comment line is skipped. Multi-line values keep their newlines and the leading blanks of
    // continuation lines, as the expected paragraphs show.
    const std::string control = dir.write("control",
                                          "Source: demo\n"
                                          "# a comment line\n"
                                          "Build-Depends: debhelper-compat (= 13),\n"
                                          " libfoo-dev\n"
                                          "\n"
                                          "Package: demo-bin\n"
                                          "Description: short\n"
                                          " long line\n"
                                          " .\n"
                                          " more\n"
                                          "Architecture: any\n");
    const std::vector<Paragraph> expected = {
        {{"Source", "demo"}, {"Build-Depends", "debhelper-compat (= 13),\n libfoo-dev"}},
        {{"Package", "demo-bin"},
         {"Description", "short\n long line\n .\n more"},
         {"Architecture", "any"}},
    };
    EXPECT_EQ(read_tag_file(control), expected);
    // An empty file yields no paragraphs, not one empty paragraph.
    EXPECT_TRUE(read_tag_file(dir.write("empty", "")).empty());
}

TEST(AptPkg, TagFileErrorsCarryAptText) {
    try {
        read_tag_file("/nonexistent/control");
        FAIL() << "no error";
    } catch (const AppError& error) {
        // The message is apt's own text, not the fallback "Cannot open" message.
        EXPECT_EQ(std::string(error.what()),
                  "Could not open file /nonexistent/control - open (2: No such file or directory)");
    }
    // Reading a directory also ends in an AppError.
    EXPECT_THROW(read_tag_file("/"), AppError);
}

// Renders each entry as "name[relation][version]", joining entries with " | " inside a group and
// groups with ", ".
std::string render(const std::vector<std::vector<DepEntry>>& groups) {
    std::string text;
    for (const auto& group : groups) {
        if (!text.empty()) text += ", ";
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (i > 0) text += " | ";
            text += group[i].name + "[" + group[i].relation + "][" + group[i].version + "]";
        }
    }
    return text;
}

TEST(AptPkg, ParsesSourceDependencies) {
    const std::string arch = host_arch();
    const std::string other = arch == "amd64" ? "arm64" : "amd64";
    // The expected results show that "<" and ">" become "<=" and ">=". Entries limited to other
    // architectures, or excluding the host, drop out, and an or-group keeps whatever entries
    // remain. Architecture qualifiers are removed from names. With no build profile active,
    // "<!nocheck>" keeps t and "<nocheck>" drops u. A bare version in parentheses reads as "=",
    // and "1:2.0-1" is taken as a name.
    const std::pair<std::string, std::string> cases[] = {
        {"a (>= 1.0), b | c, d", "a[>=][1.0], b[][] | c[][], d[][]"},
        {"a (<< 1), b (<= 2), c (= 3), d (>> 4), e (< 5), f (> 6)",
         "a[<<][1], b[<=][2], c[=][3], d[>>][4], e[<=][5], f[>=][6]"},
        {"x [" + arch + "], y [" + other + "], z [!" + arch + "], w [!" + other + "]",
         "x[][], w[][]"},
        {"p [" + other + "] | q", "q[][]"},
        {"m:any, n:native, o:" + arch, "m[][], n[][], o[][]"},
        {"t <!nocheck>, u <nocheck>", "t[][]"},
        {"demo-src (1.2-3)", "demo-src[=][1.2-3]"},
        {"1:2.0-1", "1:2.0-1[][]"},
        {"", ""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(render(parse_src_depends(value)), expected) << value;
}

TEST(AptPkg, RejectedDependencyValueThrows) {
    // The values hold an unclosed parenthesis, bracket or restriction list, a missing comma, or a
    // bracket list across a line break. Each gives the same message naming the whole value.
    for (const std::string value : {"a (>= 1.0", "a [amd64", "a (>= 1.0) b", "a [\n b", "a <!x",
                                    "a [amd64] <!nocheck: b (= 1)"}) {
        try {
            parse_src_depends(value);
            ADD_FAILURE() << "accepted " << value;
        } catch (const AppError& error) {
            EXPECT_EQ(std::string(error.what()), "Problem parsing dependency: " + value);
        }
    }
}

}  // namespace
}  // namespace shared::aptpkg
