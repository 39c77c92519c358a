/*
 * Tests the package reader: control-field joining and Depends parsing on literal text, the unpack
 * directory's name and mode, and a full run on a package built by kit::build_deb with known
 * scripts, files, links and ELF objects. It also tests the pairing of batched file output with
 * names and the error raised for a file that is not a package. The package and output tests run
 * the real dpkg, dpkg-deb and file tools.
 */
#include "ComplianceCheck/DebInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "kit/Deb.h"
#include "kit/TempDir.h"
#include "ComplianceCheck/common.h"
#include "shared/AppError.h"
#include "shared/Tools.h"

namespace ComplianceCheck {
namespace {

namespace fs = std::filesystem;

TEST(ReadControlFields, JoinsDependsContinuationsAsTheLineParserDoes) {
    const struct {
        const char* control;
        const char* depends;
    } cases[] = {
        // A final comma carries the field on; the continuation is appended as it stands.
        {"Package: a\nDepends: libc6 (>= 2.14),\n libx11-6 (>= 2:1.6.0), libfoo\nDescription: x\n",
         "libc6 (>= 2.14),libx11-6 (>= 2:1.6.0), libfoo"},
        // Any line after a final comma is appended whole, another field included.
        {"Depends: a,\nDescription: x\n", "a,Description: x"},
        {"Depends: a,\nPre-Depends: b\n", "a,Pre-Depends: b"},
        // A blank after the final comma ends the field.
        {"Depends: a, \n b\n", "a,"},
        // A list that starts on the line after "Depends:".
        {"Depends:\n a,\n b\nDescription: x\n", "a,b"},
        // A blank line ends the paragraph.
        {"Depends: a,\n\n b\n", "a,"},
        // Only Depends is read.
        {"Pre-Depends: x\nRecommends: y\n", ""},
        // Package, Version and Architecture lines neither end nor join a continuation.
        {"Depends: a,\nVersion: 2\n b\n", "a,b"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.control);
        EXPECT_EQ(read_control_fields(in).depends, c.depends) << c.control;
    }

    // Package appears twice and the last one wins, and the value "1:2.0-1" keeps its second colon.
    // The closing line of non-UTF-8 bytes names no field the reader uses and changes nothing.
    std::istringstream in("Package:  demo \nVersion: 1:2.0-1\nPackage: later\nArchitecture: all\nBad\xff: \xfe\n");
    const ControlFields fields = read_control_fields(in);
    EXPECT_EQ(fields.pkg_name, "later");
    EXPECT_EQ(fields.pkg_version, "1:2.0-1");
    EXPECT_EQ(fields.pkg_arch, "all");
}

class ParseDepends : public ::testing::Test {
protected:
    kit::TempDir dir{"appcheck-depends"};
    shared::Log log{dir / "log", shared::LogLevel::info, stdout};
};

TEST_F(ParseDepends, GroupsNamesAndKeepsRulesPerName) {
    // Each case holds the Depends text, then the expected or-groups and per-name rules as Value
    // dumps. In the fourth case, ">=1.0" and "=1" are split while ">>3" and ">=rc1" stay whole.
    // The fifth shows what a joined "Description:" line turns into.
    const struct {
        const char* text;
        const char* groups;
        const char* rules;
    } cases[] = {
        {"libc6 (>= 2.14), libfoo1 | libfoo2, bar", R"([["libc6"],["libfoo1","libfoo2"],["bar"]])",
         R"({"libc6":[[">=","2.14"]],"libfoo1":[[]],"libfoo2":[[]],"bar":[[]]})"},
        {"libc6 (>= 2.14),libx11-6 (>= 2:1.6.0), libfoo", R"([["libc6"],["libx11-6"],["libfoo"]])",
         R"({"libc6":[[">=","2.14"]],"libx11-6":[[">=","2:1.6.0"]],"libfoo":[[]]})"},
        {"libfoo (>= 1.0), libfoo (<< 2.0)", R"([["libfoo"],["libfoo"]])", R"({"libfoo":[[">=","1.0"],["<<","2.0"]]})"},
        {"a (>=1.0), b (= 2:1.4-1), c (<< 3), d (>>3), e (>=rc1), f (<=2), g (=1)",
         R"([["a"],["b"],["c"],["d"],["e"],["f"],["g"]])",
         R"({"a":[[">=","1.0"]],"b":[["=","2:1.4-1"]],"c":[["<<","3"]],"d":[[">>3"]],"e":[[">=rc1"]],"f":[["<=","2"]],"g":[["=","1"]]})"},
        {"a,Description: x", R"([["a"],["Description:"]])", R"({"a":[[]],"Description:":[["x"]]})"},
        {"python3:any, libx (>= 1) [amd64]", R"([["python3:any"],["libx"]])",
         R"({"python3:any":[[]],"libx":[[">=","1","[amd64]"]]})"},
        // Alternatives without a name are skipped.
        {"a,, b |, c,", R"([["a"],["b"],["c"]])", R"({"a":[[]],"b":[[]],"c":[[]]})"},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> groups;
        Value rules = Value::object();
        parse_depends(log, c.text, groups, rules);
        EXPECT_EQ(Value(groups).dump(), c.groups) << c.text;
        EXPECT_EQ(rules.dump(), c.rules) << c.text;
    }
}

TEST(UnpackDir, IsPrivateWithEightDistinctLetters) {
    const std::string dir = make_unpack_dir();
    const std::string letters = dir.substr(std::string("/tmp/DEBINFO_").size());
    struct stat info{};
    // lstat rather than stat, so a link at that name would not pass as a directory.
    ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
    // Removed before the checks, so a failing EXPECT below leaves nothing behind.
    fs::remove(dir);
    EXPECT_TRUE(dir.starts_with("/tmp/DEBINFO_"));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the permission bits are compared with the 0700 passed to mkdir.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(letters.size(), 8u);
    // Eight distinct members in the set show no letter was drawn twice.
    EXPECT_EQ(std::set<char>(letters.begin(), letters.end()).size(), 8u);
    for (char letter : letters) EXPECT_TRUE(letter >= 'a' && letter <= 'z') << dir;
}

class DebInfoPackage : public ::testing::Test {
protected:
    kit::TempDir dir{"appcheck-debinfo"};
    shared::Log log{dir / "log", shared::LogLevel::info, stdout};
};

TEST_F(DebInfoPackage, ClassifiesFilesAndFindsMaintainerScripts) {
    kit::DebSpec spec;
    spec.package = "classify";
    spec.fields = {{"Depends", "libc6 (>= 2.14), liba | libb"}};
    // config is a maintainer script but neither an install nor a removal one, so shell_list must
    // not hold it.
    spec.scripts = {{"postinst", "#!/bin/sh\n"}, {"prerm", "#!/bin/sh\n"}, {"config", "#!/bin/sh\n"}};
    spec.files = {
        {"/usr/share/applications/real.desktop", "[Desktop Entry]\n"},
        {"/opt/app/a.service", "[Unit]\n"},
        {"/etc/app.conf", "x=1\n"},
        {"/usr/bin/tool.sh", "#!/bin/sh\necho\n", 0755},
        {"/usr/share/media/clip.wma", "x"},
        {"/usr/share/media/clip.avi", "x"},
        {"/usr/share/media/movie.wmv.part", "x"},
        {"/usr/share/icons/icons.svgz", "x"},
        {"/usr/share/pixmaps/a.xpm", "x"},
    };
    // The linked x.desktop must be listed under both link and desktop, while the linked app.link
    // under /etc must stay out of conf.
    spec.symlinks = {{"/usr/share/applications/x.desktop", "/opt/app/x"}, {"/etc/app.link", "/etc/app.conf"}};
    // Builds one ELF entry from a tiny C source, as a shared object or a program, with optional
    // extra build flags.
    const auto elf = [](const char* path, bool shared, std::vector<std::string> flags = {}) {
        kit::Elf elf;
        elf.path = path;
        elf.source = shared ? "int demo(void){return 1;}\n" : "int main(void){return 0;}\n";
        elf.shared = shared;
        elf.flags = std::move(flags);
        return elf;
    };
    // player is a program whose directory name holds ".so", and static-tool is built with -static;
    // the index checks below rely on both.
    spec.elves = {elf("/usr/lib/x86_64-linux-gnu/libdemo.so.1", true), elf("/usr/bin/demo", false),
                  elf("/usr/share/app.sounds/player", false), elf("/usr/bin/static-tool", false, {"-static"})};
    const std::string deb = kit::build_deb(spec, dir.str());

    DebInfo info(deb, log);
    TreeCleanup cleanup(info.path);
    // The constructor alone unpacks, so the control file is on disk before any getter runs.
    EXPECT_TRUE(fs::exists(info.path + "/deb/DEBIAN/control"));

    // depend_num counts the or-groups libc6 and liba | libb; postinst and prerm set both script
    // flags.
    EXPECT_EQ(info.get_control_info().dump(),
              R"({"pkg_name":"classify","pkg-version":"1.0","inst_exec":"是","uninst_exec":"是",)"
              R"("depend_num":2,"pkg_arch":"amd64"})");
    // Compared as sets because directory iteration order is unspecified.
    EXPECT_EQ(std::set<std::string>(info.shell_list.begin(), info.shell_list.end()),
              (std::set<std::string>{info.path + "/deb/DEBIAN/postinst", info.path + "/deb/DEBIAN/prerm"}));
    EXPECT_EQ(Value(info.depend_list).dump(), R"([["libc6"],["liba","libb"]])");

    const Value index = info.file_type();
    // Each list is sorted first, since its order follows the listing and file's output.
    const auto sorted = [&](const char* key) {
        std::vector<std::string> list = index.at(key).get<std::vector<std::string>>();
        std::sort(list.begin(), list.end());
        return list;
    };
    using List = std::vector<std::string>;
    std::vector<std::string> keys;
    for (const auto& item : index.items()) keys.push_back(item.key());
    // Key order is checked as well: file_type inserts all nine keys, empty or not, in a fixed
    // order.
    EXPECT_EQ(keys, (List{"conf", "script", "exec", "desktop", "so", "service", "multi", "icon", "link"}));
    EXPECT_EQ(sorted("conf"), List{"/etc/app.conf"});
    EXPECT_EQ(sorted("script"), List{"/usr/bin/tool.sh"});
    // Neither the shared library nor static-tool counts as exec.
    EXPECT_EQ(sorted("exec"), List{"/usr/bin/demo"});
    EXPECT_EQ(sorted("desktop"), (List{"/usr/share/applications/real.desktop", "/usr/share/applications/x.desktop"}));
    // player is here only because its path contains ".so".
    EXPECT_EQ(sorted("so"), (List{"/usr/lib/x86_64-linux-gnu/libdemo.so.1", "/usr/share/app.sounds/player"}));
    EXPECT_EQ(sorted("service"), List{"/opt/app/a.service"});
    // movie.wmv.part counts because ".wmv" is matched anywhere in the path.
    EXPECT_EQ(sorted("multi"),
              (List{"/usr/share/media/clip.avi", "/usr/share/media/clip.wma", "/usr/share/media/movie.wmv.part"}));
    EXPECT_EQ(sorted("icon"), (List{"/usr/share/icons/icons.svgz", "/usr/share/pixmaps/a.xpm"}));
    EXPECT_EQ(sorted("link"), (List{"/etc/app.link", "/usr/share/applications/x.desktop"}));
}

// file describes many paths per run; names holding its own separator, spaces or a newline must
// still come back whole, each with its own description as a one-path run gives it.
TEST(SplitFileOutput, PairsEachNameWithItsDescription) {
    kit::TempDir dir;
    // The names hold file's own ": " separator, a space, a newline, and nothing special.
    const std::vector<std::string> names = {"a: b.txt", "run me.sh", "new\nline", "plain"};
    std::vector<std::string> paths;
    for (const auto& name : names) {
        paths.push_back(dir / name);
        kit::write_file(paths.back(), name == "run me.sh" ? "#!/bin/sh\n" : "x");
    }
    const auto pairs = split_file_output(shared::tools::file_describe_each(paths).out);
    ASSERT_EQ(pairs.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string escaped = paths[i];
        // file prints a newline inside a name as \012, so that is the name the split must return.
        if (const auto at = escaped.find('\n'); at != std::string::npos) escaped.replace(at, 1, "\\012");
        const std::string single = shared::tools::file_describe(paths[i]).out;
        EXPECT_EQ(pairs[i].first, escaped);
        // Name, paired answer and a closing newline must equal the whole output of a one-path run.
        EXPECT_EQ(escaped + pairs[i].second + "\n", single);
    }
}

TEST_F(DebInfoPackage, ANonPackageFailsAtUnpacking) {
    // 4096 random bytes, which dpkg-deb is expected to reject.
    const std::string junk = kit::write_random(dir / "junk.deb", 4096);
    try {
        DebInfo info(junk, log);
        ADD_FAILURE() << "unpacked random bytes";
    } catch (const shared::AppError& error) {
        // The unpack message is expected, not the listing one, since the constructor never lists
        // the package.
        EXPECT_STREQ(error.what(), "解压deb文件列表失败，请确定deb文件正常");
    }
}

}  // namespace
}  // namespace ComplianceCheck
