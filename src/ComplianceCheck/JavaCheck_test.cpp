/*
 * Tests JavaCheck::get_diff by replacing its checker command with a shell script written per case,
 * then checking the returned pass flag and tree, the log text and the arguments the script
 * received. Cases cover no output file, empty and empty-JSON files, real findings, a non-zero
 * exit, a killed checker, a missing program and a findings file that is not JSON.
 */
#include "ComplianceCheck/JavaCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/TempDir.h"
#include "shared/AppError.h"

namespace ComplianceCheck {
namespace {

// The single-node trees get_diff returns for a pass and for a tool failure.
const Value kPassed = Value::array({{{"title", "检查通过"}}});
const Value kToolFailed = Value::array({{{"title", "工具运行失败，请检查失败原因重试"}}});

class JavaCheckGetDiff : public ::testing::Test {
  protected:
    void TearDown() override { shared::RootLogger::instance().reset_for_tests(); }

    // A stand-in checker: a script for /bin/sh, the interpreter-and-script form of the setting.
    // It receives --java_version N --deb_path P --output_json F as $1 to $6.
    JavaCheck checker(const std::string& script) {
        // The script first records every argument, one per line, in the args file, then runs the
        // case's body.
        kit::write_file(dir / "checker.sh",
                        "printf '%s\\n' \"$@\" > \"" + (dir / "args") + "\"\n" + script);
        JavaCheck check("/pkgs/app.deb", 11, dir.str(), log);
        check.java_check_script = {"/bin/sh", dir / "checker.sh"};
        return check;
    }

    kit::TempDir dir;
    shared::Log log{dir / "log", shared::LogLevel::debug, stdout};
};

TEST_F(JavaCheckGetDiff, ReadsTheCheckersVerdict) {
    struct Case {
        std::string script;
        bool passed;
        Value tree;
        std::string log_line;
    };
    const std::vector<Case> cases = {
        {"exit 0\n", true, kPassed, "命令成功执行，没有文件"},
        {": > \"$6\"\n", true, kPassed, "命令成功执行，没有文件"},
        {"printf '[]' > \"$6\"\n", true, kPassed, "命令成功执行，没有文件"},
        {"printf '{}' > \"$6\"\n", true, kPassed, "命令成功执行，没有文件"},
        {"printf '[{\"title\": \"t\", \"info\": \"i\", \"children\": []}]' > \"$6\"\n", false,
         Value::array({{{"title", "t"}, {"info", "i"}, {"children", Value::array()}}}),
         "命令成功执行，有文件"},
        {"printf '[]' > \"$6\"; echo boom on stdout; echo not this >&2; exit 1\n", false,
         kToolFailed, "java 兼容性检查工具运行失败: boom on stdout"},
        {"kill -9 $$\n", false, kToolFailed, "java 兼容性检查工具运行失败: "},
    };
    for (const auto& c : cases) {
        // Removing the output directory keeps one case's output.json from being read by the next,
        // such as by the "exit 0" case.
        std::filesystem::remove_all(dir / "depend_java");
        auto check = checker(c.script);
        const auto [passed, tree] = check.get_diff();
        EXPECT_EQ(passed, c.passed) << c.script;
        EXPECT_EQ(tree, c.tree) << c.script;
        const auto text = kit::read_file(log.log_name());
        EXPECT_NE(text.find(c.log_line), std::string::npos) << c.script;
        // Text the checker writes to standard error never reaches the log; only its standard
        // output is logged on failure.
        EXPECT_EQ(text.find("not this"), std::string::npos);
    }
    // Every case passes the same arguments, so the last case's record stands for all.
    EXPECT_EQ(kit::read_file(dir / "args"),
              "--java_version\n11\n--deb_path\n/pkgs/app.deb\n--output_json\n" +
                  (dir / "depend_java/output.json") + "\n");
    EXPECT_NE(kit::read_file(log.log_name()).find("[WARNING][JavaCheck.cpp"), std::string::npos);
    EXPECT_NE(kit::read_file(log.log_name()).find("[JavaCheck:get_diff]:11\n"), std::string::npos);
}

TEST_F(JavaCheckGetDiff, MissingCheckerIsAToolFailure) {
    JavaCheck check("/pkgs/app.deb", 11, dir.str(), log);
    check.java_check_script = {dir / "no-such-checker"};
    // The program does not exist, so no process runs and the tool-failure pair comes back.
    EXPECT_EQ(check.get_diff(), std::make_pair(false, kToolFailed));
}

TEST_F(JavaCheckGetDiff, FindingsThatAreNotJsonEndTheRun) {
    auto check = checker("printf '[{\"title\": ' > \"$6\"\n");
    EXPECT_THROW(check.get_diff(), shared::AppError);
}

}  // namespace
}  // namespace ComplianceCheck
