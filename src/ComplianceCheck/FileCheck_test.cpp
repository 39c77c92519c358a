/*
 * Tests the placement check with a table of desktop, service and link lists, each with its
 * expected verdict and its full ordered result array, and tests get_md5 on a real file and a
 * missing one. Most paths are package paths absent from the host; one file written into a
 * temporary directory supplies content that differs.
 */
#include "ComplianceCheck/FileCheck.h"

#include <gtest/gtest.h>

#include "kit/Deb.h"
#include "kit/TempDir.h"

namespace ComplianceCheck {
namespace {

// Package paths that do not exist on the host all have the empty digest, so they count as
// equal in content; a file made here has a real digest and differs from them.
const std::string start_menu_advice = "文件未放置在规范位置(/usr/share/applications)路径下，该程序无法被操作系统开始菜单识别";
// Together with start_menu_advice, these are the texts a failing file can get; which desktop
// advice applies depends on "/autostart/" in the path.
const std::string autostart_advice = "文件未放置在规范位置(/etc/xdg/autostart/)路径下，该文件无法被操作系统识别";
const std::string systemd_advice =
    "文件未放置在规范位置(/usr/lib/systemd/或/etc/systemd/system/)路径下，该服务无法被操作系统systemd识别";

// Results are compared as dumped text, so an expected entry must dump exactly like the one the
// checker builds.
Value entry(const std::string& file, const char* result, const std::string& recommend) {
    return Value{{"file", file}, {"result", result}, {"recommend", recommend}};
}

// Fixture whose log is written at info level with a copy on standard output.
class FileCheckTest : public ::testing::Test {
protected:
    // Each test gets its own temporary directory, which also holds the run log.
    kit::TempDir dir{"appcheck-filecheck"};
    shared::Log log{dir / "log", shared::LogLevel::info, stdout};
};

TEST_F(FileCheckTest, JudgesPlacementAndAcceptsSameNameSameContent) {
    // Outside every standard directory yet named foo.desktop, so it meets a placed foo.desktop by
    // name but not by content.
    const std::string real = dir / "opt/foo.desktop";
    kit::write_file(real, "[Desktop Entry]\n");
    using List = std::vector<std::string>;
    // Each case lists the expected results in the order the checker appends them: placed desktop,
    // misplaced desktop, placed service, misplaced service.
    const struct {
        const char* name;
        List desktop, service, link;
        const char* verdict;
        Value results;
    } cases[] = {
        {"nothing to check", {}, {}, {}, "通过", Value::array()},
        {"misplaced desktop file with a placed link of the package",
         {"/opt/app/foo.desktop", "/usr/share/applications/foo.desktop"},
         {},
         {"/usr/share/applications/foo.desktop"},
         "通过",
         {entry("/usr/share/applications/foo.desktop", "通过", ""),
          entry("/opt/app/foo.desktop", "通过", "/usr/share/applications/foo.desktop是该文件的链接文件")}},
        {"same name and content, not a link; only the first placed match counts for desktop files",
         {"/opt/app/foo.desktop", "/usr/share/applications/foo.desktop", "/etc/xdg/autostart/foo.desktop"},
         {},
         {},
         "通过",
         {entry("/usr/share/applications/foo.desktop", "通过", ""), entry("/etc/xdg/autostart/foo.desktop", "通过", ""),
          entry("/opt/app/foo.desktop", "通过", "与/usr/share/applications/foo.desktop同名且内容相同")}},
        {"autostart and start-menu advice; subdirectories of standard places count",
         {"/opt/app/autostart/a.desktop", "/usr/share/applications/sub/b.desktop", "/opt/app/c.desktop"},
         {},
         {},
         "未通过",
         {entry("/usr/share/applications/sub/b.desktop", "通过", ""),
          entry("/opt/app/autostart/a.desktop", "未通过", autostart_advice),
          entry("/opt/app/c.desktop", "未通过", start_menu_advice)}},
        {"same base name, different content", {real, "/usr/share/applications/foo.desktop"}, {}, {}, "未通过",
         {entry("/usr/share/applications/foo.desktop", "通过", ""), entry(real, "未通过", start_menu_advice)}},
        {"every placed service match is reported; service and desktop files never match",
         {"/usr/share/applications/foo.desktop"},
         {"/opt/app/foo.service", "/lib/systemd/system/foo.service", "/usr/lib/systemd/system/foo.service",
          "/opt/app/bar.service", "/opt/app/foo.desktop.service"},
         {"/usr/lib/systemd/system/foo.service"},
         "未通过",
         {entry("/usr/share/applications/foo.desktop", "通过", ""), entry("/lib/systemd/system/foo.service", "通过", ""),
          entry("/usr/lib/systemd/system/foo.service", "通过", ""),
          entry("/opt/app/foo.service", "通过", "与/lib/systemd/system/foo.service同名且内容相同"),
          entry("/opt/app/foo.service", "通过", "/usr/lib/systemd/system/foo.service是该文件的链接文件"),
          entry("/opt/app/bar.service", "未通过", systemd_advice),
          entry("/opt/app/foo.desktop.service", "未通过", systemd_advice)}},
        {"/etc/systemd/system is a standard place", {}, {"/etc/systemd/system/x.service"}, {}, "通过",
         {entry("/etc/systemd/system/x.service", "通过", "")}},
    };
    // A fresh checker per case, all sharing one log; the verdict and the whole array are checked,
    // with the case name in any failure message.
    for (const auto& c : cases) {
        FileCheck check(dir.str(), log);
        const auto [verdict, results] = check.check_desktop_service(c.desktop, c.service, c.link);
        EXPECT_EQ(verdict, c.verdict) << c.name;
        EXPECT_EQ(results.dump(), c.results.dump()) << c.name;
    }
}

// The digest of a file holding "abc" is compared with a fixed value, and a missing path must give
// an empty string.
TEST(GetMd5, FirstWordOfMd5sumOrEmpty) {
    kit::TempDir dir{"appcheck-md5"};
    kit::write_file(dir / "a file", "abc");
    EXPECT_EQ(get_md5(dir / "a file"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(get_md5(dir / "missing"), "");
}

}  // namespace
}  // namespace ComplianceCheck
