/*
 * Tests the control-file and changelog readers against files written into temporary directories.
 * They cover name lists and triples from a sample source control file, the preference for
 * control-in and control.in over control, and the errors for missing or malformed input. Triples
 * are compared as triples_notation strings, so these tests also fix the log notation.
 */
#include "ABICheck/parse_debian_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ABICheck/FileOps.h"
#include "kit/TempDir.h"
#include "shared/AppError.h"

namespace ABICheck {
namespace {

// One source paragraph and three binary ones. The last binary paragraph has no Depends, and
// libfoo-dev's Depends holds a substitution variable and an architecture restriction.
const char* const kSourceControl =
    "Source: foo\n"
    "Build-Depends: debhelper-compat (= 13), libssl-dev (>= 3.0) | libressl-dev, zlib1g-dev\n"
    "\n"
    "Package: libfoo1\n"
    "Depends: libc6 (>= 2.34)\n"
    "\n"
    "Package: libfoo-dev\n"
    "Depends: libfoo1 (= ${binary:Version}), libbar-dev [amd64] | libbaz-dev\n"
    "\n"
    "Package: foo-tools\n";

// Forwards to triples_notation so that expected values can be written as single strings.
std::string triples(const std::vector<DepTriple>& entries) { return triples_notation(entries); }

TEST(ControlFileInfo, ReadsFieldsInTheirReducedForms) {
    kit::TempDir dir("appcheck-control");
    const std::string control = dir / "control";
    fileops::write_file(control, kSourceControl);

    EXPECT_EQ(control_names(control, "Source"), std::vector<std::string>{"foo"});
    EXPECT_EQ(control_names(control, "Package"),
              (std::vector<std::string>{"libfoo1", "libfoo-dev", "foo-tools"}));
    // "(= 13)" becomes version 13 with relation "="; libressl-dev is dropped because it is the
    // second alternative of its group.
    EXPECT_EQ(
        triples(get_control_file_info(control, "Build-Depends")),
        "[('debhelper-compat', '13', '='), ('libssl-dev', '3.0', '>='), ('zlib1g-dev', '', '')]");
    // A field of two paragraphs gives the groups of both, the earlier paragraph's first.
    EXPECT_EQ(
        triples(get_control_file_info(control, "Depends")),
        "[('libc6', '2.34', '>='), ('libfoo1', '${binary:Version}', '='), ('libbar-dev', '', '')]");
    // No paragraph has a Version field, so the result is an empty list, not an error.
    EXPECT_TRUE(control_names(control, "Version").empty());

    const std::string binary = dir / "binary";
    // A binary-style paragraph: "foo (1.2-3)" is parsed as a name with a version, and
    // control_names keeps only "foo". The epoch-bearing Version value survives whole as a name.
    fileops::write_file(binary, "Package: libfoo1\nSource: foo (1.2-3)\nVersion: 1:1.2-3+b1\n");
    EXPECT_EQ(control_names(binary, "Source"), std::vector<std::string>{"foo"});
    EXPECT_EQ(control_names(binary, "Version"), std::vector<std::string>{"1:1.2-3+b1"});
}

TEST(ControlFileInfo, PrefersTheTemplatesOfTheControlFile) {
    kit::TempDir dir("appcheck-control");
    const std::string control = dir / "control";
    // Each write below adds a higher-priority candidate: plain, then .in, then -in.
    fileops::write_file(control, "Source: plain\n");
    fileops::write_file(control + ".in", "Source: dot-in\n");
    EXPECT_EQ(control_names(control, "Source"), std::vector<std::string>{"dot-in"});
    fileops::write_file(control + "-in", "Source: dash-in\n");
    EXPECT_EQ(control_names(control, "Source"), std::vector<std::string>{"dash-in"});
    // A directory in the template's place is passed over.
    std::filesystem::remove(control + "-in");
    // A directory named control-in fails is_non_directory_entry, so control.in is chosen again.
    fileops::make_dirs(control + "-in");
    EXPECT_EQ(control_names(control, "Source"), std::vector<std::string>{"dot-in"});
}

TEST(ControlFileInfo, MissingFileEndsTheRun) {
    // No file exists at the path, so apt's reader raises the AppError.
    EXPECT_THROW(get_control_file_info("/nonexistent/debian/control", "Source"), shared::AppError);
}

TEST(Changelog, VersionOfTheNewestEntry) {
    kit::TempDir dir("appcheck-changelog");
    const std::string changelog = dir / "changelog";
    // The versions cover an epoch, a tilde, plus signs and a date-only form; each must come back
    // unchanged.
    const char* const versions[] = {"1.0-1", "2:3.4.5~rc1+dfsg-0.1", "20240101",
                                    "1:1.0+git20240101.abc-2~bpo12+1"};
    for (const char* version : versions) {
        SCOPED_TRACE(version);
        // The older second entry is present so that the test shows only the newest entry's version
        // is returned.
        fileops::write_file(changelog, std::string("foo (") + version +
                                           ") unstable; urgency=medium\n\n  * New.\n\n"
                                           " -- A B <a@b.c>  Mon, 01 Jan 2024 00:00:00 +0000\n\n"
                                           "foo (0.1-1) unstable; urgency=low\n\n  * Old.\n\n"
                                           " -- A B <a@b.c>  Sun, 31 Dec 2023 00:00:00 +0000\n");
        EXPECT_EQ(parse_changelog(changelog).version, version);
    }
}

TEST(Changelog, MissingOrUnreadableChangelog) {
    kit::TempDir dir("appcheck-changelog");
    try {
        // Nothing has been written yet, so the existence check throws its fixed message before
        // dpkg-parsechangelog is run.
        parse_changelog(dir / "changelog");
        ADD_FAILURE() << "no error";
    } catch (const shared::AppError& error) {
        EXPECT_STREQ(error.what(), "缺少debian/changelog文件");
    }
    fileops::write_file(dir / "changelog", "this is not a changelog\n");
    // A file that exists but is not a changelog reaches dpkg-parsechangelog, and its failure or
    // empty output becomes the AppError.
    EXPECT_THROW(parse_changelog(dir / "changelog"), shared::AppError);
}

}  // namespace
}  // namespace ABICheck
