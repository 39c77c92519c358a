/*
 * Exercises the check's text helpers on fixed input and its stages on ELF files compiled during
 * the test with the kit helpers: version-header parsing, base-name matching in find_so,
 * dependency-field splitting, host discovery, and both symbol-version comparisons. The host tests
 * run real tools against installed packages, and one is skipped unless /lib resolves to /usr/lib.
 * Each test works under a TestLog directory and reads the log text to check debug lines.
 */
#include "ComplianceCheck/ElfDependCheck.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "DependTestLog.h"
#include "kit/Deb.h"
#include "kit/Tool.h"

namespace ComplianceCheck {
namespace {

using shared::Value;

kit::Elf program_elf(const std::string& path, const std::string& source,
                     std::vector<std::string> link = {}) {
    kit::Elf elf;
    elf.path = path;
    elf.source = source;
    elf.link = std::move(link);
    return elf;
}

// A shared library with soname `name` at /usr/lib/<name>, built with the given version script.
kit::Elf library_elf(const std::string& name, const std::string& source,
                     const std::string& version_script, std::vector<std::string> link = {}) {
    kit::Elf elf = program_elf("/usr/lib/" + name, source, std::move(link));
    elf.shared = true;
    elf.soname = name;
    elf.version_script = version_script;
    return elf;
}

TEST(ParseVersionHeaders, ReadsNonWeakDefinitionsAndReferencesByLibrary) {
    // The 0x01 and 0x02 definition lines and the tab-indented FOO_1.0 line must not count as
    // definitions.
    const std::string objdump =
        "Version definitions:\n"
        "1 0x01 0x0865f4e6 libfoo.so.1\n"
        "2 0x00 0x0a0c8d00 FOO_1.0\n"
        "3 0x02 0x0a0c8d01 FOO_WEAK\n"
        "4 0x00 0x0a0c8d02 FOO_1.1\n"
        "\tFOO_1.0 \n"
        "\n"
        "Version References:\n"
        "    0x00000001 0x00 09 ORPHAN_1\n"
        "  required from libc.so.6:\n"
        "    0x09691a75 0x00 05 GLIBC_2.2.5\n"
        "    0x069691b4 0x02 06 GLIBC_WEAK\n"
        "   required from libthree.so:\n"
        "    0x0a0c8d02 0x00 07 THREE_1\n"
        "  required from libbar.so.2:\n"
        "    0x0a0c8d03 0x00 08 BAR_2.0\n";
    const auto headers = parse_version_headers(objdump);
    EXPECT_EQ(headers.definitions, (std::vector<std::string>{"FOO_1.0", "FOO_1.1"}));
    // Three blocks: unnamed for ORPHAN_1, then libc.so.6 and libbar.so.2; GLIBC_WEAK is left out.
    ASSERT_EQ(headers.references.size(), 3u);
    EXPECT_FALSE(headers.references[0].named);
    EXPECT_EQ(headers.references[0].versions, std::vector<std::string>{"ORPHAN_1"});
    EXPECT_EQ(headers.references[1].library, "libc.so.6");
    // A "required from" line with three leading blanks opens no block: its reference stays with
    // the library before it.
    EXPECT_EQ(headers.references[1].versions, (std::vector<std::string>{"GLIBC_2.2.5", "THREE_1"}));
    EXPECT_EQ(headers.references[2].library, "libbar.so.2");
    EXPECT_EQ(headers.references[2].versions, std::vector<std::string>{"BAR_2.0"});
}

TEST(FindSo, MatchesTheBaseNameWithAnyVersionAndKeepsTheLastMatch) {
    depend_test::TestLog log;
    // find_so reads only so_info and the given paths, so no tool runs.
    ElfDependCheck check(log.log, "any", {}, log.dir.str());
    check.so_info["libssl.so.1.1"] = {{"runso", "/usr/lib/x86_64-linux-gnu/libssl.so.1.1"}};
    check.so_info["libalias.so.2"] = {{"runso", "/usr/lib/libreal-7.so.2.0"}};
    // The libalias cases show the resolved base libreal-7.so from runso matching where the listed
    // base libalias.so does not.
    const struct {
        const char* so;
        const char* file;
        bool match;
    } cases[] = {
        {"libssl.so.1.1", "/t/usr/lib/libssl.so.3", true},
        {"libssl.so.1.1", "/t/lib/libssl.so", true},
        {"libssl.so.1.1", "/t/lib/libssl.so.1.1", true},
        {"libssl.so.1.1", "/t/lib/libssl.so.1.x", false},
        {"libssl.so.1.1", "/t/lib/libssl3.so", false},
        {"libssl.so.1.1", "/t/lib/xlibssl.so.3", true},  // the resolved base is not anchored
        {"libssl.so.1.1", "/t/lib/libssl.so.", false},
        {"libalias.so.2", "/t/lib/libalias.so.9", true},
        {"libalias.so.2", "/t/lib/libreal-7.so.2.0", true},
        {"libalias.so.2", "/t/lib/other-libreal-7.so", true},
        {"libalias.so.2", "/t/lib/libalias-7.so.2", false},
    };
    for (const auto& c : cases) {
        // Removes the previous case's checkso so each case starts with no stored match.
        check.so_info[c.so].erase("checkso");
        EXPECT_EQ(check.find_so(c.so, {c.file}), c.match) << c.so << " " << c.file;
    }
    // Two of four paths match; the later, /c/libssl.so.1.1, must be the one stored.
    EXPECT_TRUE(check.find_so("libssl.so.1.1",
                              {"/a/libssl.so.3", "/b/none", "/c/libssl.so.1.1", "/d/none"}));
    EXPECT_EQ(check.so_info["libssl.so.1.1"]["checkso"], "/c/libssl.so.1.1");
}

TEST(GetDependDeb, NamesEveryAlternativeWithoutConstraints) {
    depend_test::TestLog log;
    ElfDependCheck check(log.log, "any", {}, log.dir.str());
    // Covers surrounding blanks, an alternative, an epoch in a constraint, an arch qualifier kept
    // in the name, an empty group and a constraint with no blank before it.
    EXPECT_EQ(check.get_depend_deb(
                  " libc6 (>= 2.34), liba | libb (>= 1:3.0),libc:any, , libstdc++6(>=12) "),
              (std::vector<std::string>{"libc6", "liba", "libb", "libc:any", "libstdc++6"}));
    EXPECT_NE(log.text().find("获取依赖为: ['libc6', 'liba', 'libb', 'libc:any', 'libstdc++6']"),
              std::string::npos);
}

// On a merged-/usr host the loader lists /lib/x86_64-linux-gnu/libc.so.6, which dpkg records
// only under /lib while its real path is under /usr/lib: the retry must find libc6.
TEST(ElfDependCheckHost, FindsLibc6AsTheCLibrarysProvider) {
    std::error_code ec;
    // canonical resolves /lib through its link; anywhere it is not /usr/lib the test is skipped.
    if (std::filesystem::canonical("/lib", ec) != "/usr/lib")
        GTEST_SKIP() << "needs a merged-/usr host";
    depend_test::TestLog log;
    const std::string program = kit::compile_elf(
        program_elf("/usr/bin/fxhello",
                    "#include <stdio.h>\nint main(void){puts(\"hi\");return 0;}\n"),
        log.dir / "fxhello", log.dir / "build");
    // The program is listed twice so its path appears twice in libc's elf list.
    ElfDependCheck check(log.log, "any", {program, program}, log.dir.str());
    check.get_depend();

    const auto& libc = check.so_info.at("libc.so.6");
    EXPECT_EQ(libc["runso"],
              std::filesystem::canonical("/lib/x86_64-linux-gnu/libc.so.6").string());
    EXPECT_EQ(libc["elf"], Value::array({program, program}));
    EXPECT_EQ(libc["deb"], "libc6");
    // The installed libc6 version is read with dpkg-query to compare with runso_version.
    const std::string installed = kit::run_checked({"dpkg-query", "-W", "-f=${Version}", "libc6"});
    EXPECT_EQ(check.deb_info.at("libc6"),
              (Value{{"so", {"libc.so.6"}}, {"runso_version", installed}}));

    // Two names of one file both get its owner; a path nobody owns is handed back.
    ElfDependCheck pairs(log.log, "any", {}, log.dir.str());
    // libnone.so names the test program, which no package owns, so it comes back; the alias
    // sharing libc's path also gets libc6.
    const ElfDependCheck::Pairs unowned =
        pairs.get_deb_name({{"libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6"},
                            {"libnone.so", program},
                            {"libc-alias.so", "/lib/x86_64-linux-gnu/libc.so.6"}});
    EXPECT_EQ(unowned, (ElfDependCheck::Pairs{{"libnone.so", program}}));
    EXPECT_EQ(pairs.deb_info.at("libc6")["so"], Value::array({"libc.so.6", "libc-alias.so"}));
    EXPECT_EQ(pairs.so_info.at("libc-alias.so")["deb"], "libc6");
    EXPECT_FALSE(pairs.so_info.contains("libnone.so"));
}

TEST(ElfDependCheckHost, SkipsThePackagesOwnLibrariesAndUnlinkedPrograms) {
    depend_test::TestLog log;
    const std::string build = log.dir / "build";
    const std::string lib =
        kit::compile_elf(library_elf("libfxown.so.1", "int fxown(void){return 1;}\n", ""),
                         log.dir / "lib/libfxown.so.1", build);
    kit::Elf use =
        program_elf("/usr/bin/fxuse", "int fxown(void);\nint main(void){return fxown();}\n", {lib});
    use.rpath = log.dir / "lib";
    const std::string program = kit::compile_elf(use, log.dir / "fxuse", build);
    const std::string script = log.dir / "script.sh";
    kit::write_file(script, "#!/bin/sh\n", 0755);

    // script.sh is not an ELF file and adds no library; libfxown.so.1 is in un_check_so and stays
    // out of so_info.
    ElfDependCheck check(log.log, "any", {script, program}, log.dir.str());
    check.un_check_so = {"libfxown.so.1"};
    check.get_depend();
    EXPECT_FALSE(check.so_info.contains("libfxown.so.1"));
    EXPECT_TRUE(check.so_info.contains("libc.so.6"));
    EXPECT_EQ(check.so_info["libc.so.6"]["elf"], Value::array({program}));
}

TEST(ElfDependCheckVersions, ComparesSymbolVersionsBothWays) {
    depend_test::TestLog log;
    const std::string build = log.dir / "build";
    // The host's libfoo defines FOO_1.1; the target's copy only FOO_1.0.
    kit::TempDir host_dir, target_dir;
    const std::string foo_source = "int foo1(void){return 1;}\nint foo2(void){return 2;}\n";
    // Host libfoo adds FOO_1.1, so programs calling foo2 require it; the target copy puts both
    // functions under FOO_1.0.
    const std::string host_foo = kit::compile_elf(
        library_elf("libfoo.so.1", foo_source,
                    "FOO_1.0 { global: foo1; local: *; };\nFOO_1.1 { global: foo2; } FOO_1.0;\n"),
        host_dir / "libfoo.so.1", build);
    const std::string target_foo = kit::compile_elf(
        library_elf("libfoo.so.1", foo_source, "FOO_1.0 { global: foo1; foo2; local: *; };\n"),
        target_dir / "libfoo.so.1", build);
    auto program = [&](const std::string& name) {
        return kit::compile_elf(
            program_elf("/usr/bin/" + name,
                        "int foo1(void);int foo2(void);\nint main(void){return foo1()+foo2();}\n",
                        {host_foo}),
            log.dir / name, build);
    };
    const std::string app1 = program("app1");
    const std::string app2 = program("app2");

    // The package ships libown with OWN_1.0 and OWN_1.1; the target's libbar needs OWN_1.2.
    const std::string own_script =
        "OWN_1.0 { global: own0; local: *; };\nOWN_1.1 { global: own1; } OWN_1.0;\n";
    const std::string own = kit::compile_elf(
        library_elf("libown.so.1", "int own0(void){return 0;}\nint own1(void){return 1;}\n",
                    own_script),
        log.dir / "libown.so.1", build);
    // The target's libown adds OWN_1.2, and target_bar, linked against it, requires OWN_1.2 from
    // libown.so.1.
    const std::string newer_own = kit::compile_elf(
        library_elf(
            "libown.so.1",
            "int own0(void){return 0;}\nint own1(void){return 1;}\nint own2(void){return 2;}\n",
            own_script + "OWN_1.2 { global: own2; } OWN_1.1;\n"),
        target_dir / "libown.so.1", build);
    const std::string target_bar = kit::compile_elf(
        library_elf("libbar.so.1",
                    "int own0(void);int own2(void);\nint bar(void){return own0()+own2();}\n", "",
                    {newer_own}),
        target_dir / "libbar.so.1", build);

    // own is listed as a program so elf_version_check takes its definitions under libown.so.1.
    ElfDependCheck check(log.log, "any", {app1, app2, own}, log.dir.str());
    // so_info is filled by hand instead of by discovery; libc.so.6 has no checkso and takes part
    // in neither check.
    check.so_info["libfoo.so.1"] = {
        {"runso", host_foo}, {"elf", {app1, app2}}, {"checkso", target_foo}};
    check.so_info["libbar.so.1"] = {
        {"runso", "/usr/lib/libbar.so.1"}, {"elf", {app1}}, {"checkso", target_bar}};
    check.so_info["libc.so.6"] = {{"runso", "/usr/lib/x86_64-linux-gnu/libc.so.6"},
                                  {"elf", {app1}}};
    check.dep_version_check();
    check.elf_version_check();

    // No program references libbar.so.1, so it adds nothing to so_vers_missing; the only reverse
    // gap is OWN_1.2.
    EXPECT_EQ(check.so_vers_missing, (Value{{"libfoo.so.1", {{"FOO_1.1", {app1, app2}}}}}));
    EXPECT_EQ(check.elf_vers_missing, (Value{{"libown.so.1", {{"OWN_1.2", {"libbar.so.1"}}}}}));
    const std::string text = log.text();
    EXPECT_NE(text.find("No Find elf：" + app1 + " dependent version FOO_1.1 in so:libfoo.so.1"),
              std::string::npos);
    EXPECT_NE(text.find("Find elf：" + app2 + " dependent version FOO_1.0 in so:libfoo.so.1"),
              std::string::npos);
    EXPECT_NE(text.find(app1 + "引用libfoo.so.1"), std::string::npos);
    EXPECT_NE(text.find("No Find elf：libbar.so.1 dependent version OWN_1.2 in so:libown.so.1"),
              std::string::npos);
    // libbar.so.1 has no version definitions, giving an empty list; libc.so.6, lacking checkso, is
    // absent.
    EXPECT_NE(text.find("依赖库版本定义信息:{'libfoo.so.1': ['FOO_1.0'], 'libbar.so.1': []}"),
              std::string::npos);
}

}  // namespace
}  // namespace ComplianceCheck
