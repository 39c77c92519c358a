/*
 * Tests the fixture kit by reading back what the tools actually produced. build_deb output is
 * inspected with dpkg-deb, dpkg -c and objdump run on the .deb and on its staging tree. A library
 * from compile_elf is linked into a later package by its host path. Raw control data and damaged
 * archives are checked against dpkg. TempDir removal of read-only trees is tested, and so is
 * HostPackages' install and purge order as root. Each test works in its own TempDir.
 */
#include "kit/Deb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kit/HostPackages.h"
#include "kit/TempDir.h"
#include "kit/Tool.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A library with two symbol versions and a program that uses it, as the symbol checks see them.
kit::DebSpec sample_spec() {
    kit::DebSpec spec;
    spec.package = "kit-sample";
    // The epoch's ":" must appear as "%3a" in the default file name, giving
    // "kit-sample_1%3a2.0-1_amd64.deb".
    spec.version = "1:2.0-1";
    // Not in alphabetical order on purpose: the exact control text expected below shows the fields
    // kept in this order between Maintainer and Description.
    spec.fields = {{"Depends", "libc6 (>= 2.17)"}, {"Source", "kit-src"}, {"Pre-Depends", "dpkg"}};
    spec.scripts = {{"postinst", "#!/bin/sh\nexit 0\n"}};
    // Mode 0600 shows up as "-rw------- root/root" in the listing; root/root comes from
    // --root-owner-group.
    spec.files = {{"/usr/share/kit-sample/data.txt", "data\n", 0600}};
    spec.symlinks = {{"/usr/lib/x86_64-linux-gnu/libkitfoo.so", "libkitfoo.so.1"}};
    spec.dirs = {"/var/lib/kit-sample"};
    kit::Elf lib;
    lib.path = "/usr/lib/x86_64-linux-gnu/libkitfoo.so.1";
    lib.shared = true;
    lib.soname = "libkitfoo.so.1";
    lib.source = "int foo_old(void) { return 1; }\nint foo_new(void) { return 2; }\n";
    // KITFOO_2 inherits KITFOO_1, so objdump lists both under "Version definitions:"; foo_new is
    // bound to KITFOO_2.
    lib.version_script =
        "KITFOO_1 { global: foo_old; local: *; };\nKITFOO_2 { global: foo_new; } KITFOO_1;\n";
    kit::Elf program;
    program.path = "/usr/bin/kit-sample";
    program.cxx = true;
    // Built as C++, so libstdc++.so.6 becomes NEEDED; extern "C" keeps the reference unmangled so
    // it matches the C library's foo_new.
    program.source = "extern \"C\" int foo_new();\nint main() { return foo_new() == 2 ? 0 : 1; }\n";
    // Links by the package path of the library Elf, which only resolves because lib comes before
    // program in spec.elves.
    program.link = {lib.path};
    program.rpath = "/opt/kit-sample/lib";
    spec.elves = {lib, program};
    return spec;
}

TEST(KitDeb, BuildsPackageWithControlFieldsFilesAndElfObjects) {
    kit::TempDir tmp;
    // Besides the .deb, build_deb leaves the staging tree at deb + ".root", which the objdump
    // checks below read.
    std::string deb = kit::build_deb(sample_spec(), tmp.str());
    EXPECT_EQ(fs::path(deb).filename(), "kit-sample_1%3a2.0-1_amd64.deb");

    // With no field names, dpkg-deb -f prints the whole control file; the empty description
    // becomes "kit-sample test fixture".
    std::string control = kit::run_checked({"dpkg-deb", "-f", deb});
    EXPECT_EQ(control,
              "Package: kit-sample\nVersion: 1:2.0-1\nArchitecture: amd64\n"
              "Maintainer: Kit Tester <kit@localhost>\nDepends: libc6 (>= 2.17)\nSource: kit-src\n"
              "Pre-Depends: dpkg\nDescription: kit-sample test fixture\n");
    EXPECT_THAT(kit::run_checked({"dpkg-deb", "-I", deb}), HasSubstr("postinst"));

    std::string listing = kit::run_checked({"dpkg", "-c", deb});
    EXPECT_THAT(listing, HasSubstr("-rw------- root/root"));
    EXPECT_THAT(listing, HasSubstr("./usr/share/kit-sample/data.txt"));
    // The trailing "/\n" proves the empty directory is packaged as a directory entry of its own.
    EXPECT_THAT(listing, HasSubstr("./var/lib/kit-sample/\n"));
    EXPECT_THAT(listing, HasSubstr("./usr/lib/x86_64-linux-gnu/libkitfoo.so -> libkitfoo.so.1"));
    // Elf mode defaults to 0755, seen here on the program.
    EXPECT_THAT(listing, HasSubstr("-rwxr-xr-x root/root"));
    EXPECT_THAT(listing, HasSubstr("./usr/bin/kit-sample"));

    // objdump needs a file on disk, so the ELF files are checked in the staging tree instead of
    // being extracted from the .deb.
    fs::path root = deb + ".root";
    std::string lib = kit::run_checked(
        {"objdump", "-p", (root / "usr/lib/x86_64-linux-gnu/libkitfoo.so.1").string()});
    EXPECT_THAT(lib, HasSubstr("SONAME               libkitfoo.so.1"));
    EXPECT_THAT(lib, HasSubstr("KITFOO_1"));
    EXPECT_THAT(lib, HasSubstr("KITFOO_2"));
    EXPECT_THAT(lib, HasSubstr("Version definitions:"));

    std::string program =
        kit::run_checked({"objdump", "-p", (root / "usr/bin/kit-sample").string()});
    EXPECT_THAT(program, HasSubstr("NEEDED               libkitfoo.so.1"));
    EXPECT_THAT(program, HasSubstr("RUNPATH              /opt/kit-sample/lib"));
    // The version-reference section shows the program requires KITFOO_2 because it calls foo_new.
    EXPECT_THAT(program, HasSubstr("required from libkitfoo.so.1:"));
    EXPECT_THAT(program, HasSubstr("KITFOO_2"));
    EXPECT_THAT(program, HasSubstr("NEEDED               libstdc++.so.6"));
}

TEST(KitDeb, LinksAgainstLibraryBuiltEarlierByPath) {
    kit::TempDir tmp;
    kit::Elf lib;
    lib.shared = true;
    lib.soname = "libkitbar.so.3";
    lib.source = "int bar(void) { return 3; }\n";
    // Compiled straight to a host path, with no package path, the way a library from an earlier
    // fixture would be.
    std::string built = kit::compile_elf(lib, tmp / "libkitbar.so.3", tmp / "build");
    kit::DebSpec spec;
    spec.package = "kit-user";
    kit::Elf program;
    program.path = "/usr/bin/kit-user";
    program.source = "int bar(void);\nint main(void) { return bar() == 3 ? 0 : 1; }\n";
    // Linking by host path must still record only the soname: no NEEDED entry may begin with "/".
    program.link = {built};
    spec.elves = {program};
    std::string deb = kit::build_deb(spec, tmp.str());
    std::string dump = kit::run_checked({"objdump", "-p", deb + ".root/usr/bin/kit-user"});
    EXPECT_THAT(dump, HasSubstr("NEEDED               libkitbar.so.3"));
    EXPECT_THAT(dump, Not(HasSubstr("NEEDED               /")));
}

TEST(KitDeb, RawControlAndBrokenFiles) {
    kit::TempDir tmp;
    kit::DebSpec spec;
    // The control has no Package field, contains a byte that is not UTF-8, and has a "..", so
    // build_deb must skip dpkg-deb's check for it.
    spec.raw_control = "Version: 1.0\nArchitecture: amd64\nDescription: caf\xe9 ../x/y\n";
    spec.files = {{"/usr/share/doc/raw/readme", "x"}};
    std::string deb = kit::build_deb(spec, tmp.str());
    // The control data is read back byte for byte.
    EXPECT_EQ(kit::run_checked({"dpkg-deb", "-f", deb}), *spec.raw_control);
    EXPECT_TRUE(kit::run({"dpkg", "-c", deb}).ok());

    // Integer halving, e.g. 1001 bytes keeps 500; the size check repeats the same division.
    std::string cut = kit::write_truncated(deb, tmp / "cut.deb", fs::file_size(deb) / 2);
    EXPECT_EQ(fs::file_size(cut), fs::file_size(deb) / 2);
    EXPECT_FALSE(kit::run({"dpkg", "-c", cut}).ok());
    // The default seed 1 gives the same 4096 bytes every run, so the failure is reproducible.
    std::string noise = kit::write_random(tmp / "noise.deb", 4096);
    EXPECT_EQ(fs::file_size(noise), 4096u);
    EXPECT_FALSE(kit::run({"dpkg", "-c", noise}).ok());
}

TEST(KitTempDir, RemovesRootOwnedAndReadOnlyTrees) {
    std::string path;
    {
        kit::TempDir tmp;
        path = tmp.str();
        // write_file makes a/b; then both directories lose write permission, so an unprepared
        // remove_all would fail without root.
        kit::write_file(tmp / "a/b/file", "x", 0400);
        fs::permissions(tmp / "a/b", static_cast<fs::perms>(0500));
        fs::permissions(tmp / "a", static_cast<fs::perms>(0500));
        // TempDir widened its own directory from mkdtemp's mode to 0755.
        EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0755));
    }
    // The destructor's remove_tree restored owner write on a and a/b before removing everything.
    EXPECT_FALSE(fs::exists(path));
}

TEST(KitHostPackages, InstallsAndPurgesInReverseOrder) {
    if (!kit::is_root()) GTEST_SKIP() << "needs root: installs fixture packages with dpkg";
    kit::TempDir tmp;
    kit::DebSpec base;
    base.package = "kit-host-base";
    base.files = {{"/usr/share/kit-host-base/marker", "base\n"}};
    kit::DebSpec user;
    user.package = "kit-host-user";
    user.fields = {{"Depends", "kit-host-base"}};
    {
        kit::HostPackages host;
        // base goes in first because user depends on it; the destructor purges in reverse, user
        // before base.
        host.install(kit::build_deb(base, tmp.str()));
        host.install(kit::build_deb(user, tmp.str()));
        EXPECT_THAT(kit::run_checked({"dpkg-query", "-W", "-f", "${Status}", "kit-host-user"}),
                    HasSubstr("install ok installed"));
        EXPECT_TRUE(fs::exists("/usr/share/kit-host-base/marker"));
    }
    // Purging the base first would have failed on the dependency and left it installed.
    EXPECT_FALSE(kit::run({"dpkg-query", "-W", "kit-host-base"}).ok());
    EXPECT_FALSE(kit::run({"dpkg-query", "-W", "kit-host-user"}).ok());
    EXPECT_FALSE(fs::exists("/usr/share/kit-host-base/marker"));
}

}  // namespace
