/*
 * Tests the report reader on small checker reports written to a temporary directory. The cases
 * cover the tree shape and the counts per severity, a missing file, the build-up of process-wide
 * state across parses, the effect of removing ampersands before parsing, and the errors raised for
 * malformed reports. The fixture resets the shared XmlState before and after each test, and the
 * table-driven tests reset it again for each case because they parse several reports in one test.
 */
#include "ABICheck/XmlParse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ABICheck/Check.h"
#include "ABICheck/FileOps.h"
#include "kit/TempDir.h"
#include "shared/AppError.h"
#include "shared/Notation.h"

namespace ABICheck {
namespace {

class XmlParseTest : public ::testing::Test {
  protected:
    // Resetting here keeps groups and counters left by earlier tests in the process out of this
    // test's results.
    void SetUp() override {
        reset_xml_state_for_tests();
        // The log is at error level, so the reader's runs add no noise to the test output.
        log_ = std::make_unique<shared::Log>(dir_ / "log", shared::LogLevel::error, stderr);
    }
    void TearDown() override {
        // Both the root logger and the reader state are reset, so the next test starts from
        // initial values.
        shared::RootLogger::instance().reset_for_tests();
        reset_xml_state_for_tests();
    }

    /// Writes a checker report whose first `report` element holds `body`.
    std::string write_report(const std::string& body, const std::string& name = "compat_reports") {
        // The body goes only into the first report element; the second report has empty symbol
        // lists and is never read by parse.
        const std::string path = dir_ / name;
        fileops::write_file(
            path,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<reports>\n<report kind=\"binary\">" +
                body +
                "</report>\n<report kind=\"source\"><added_symbols/>"
                "<removed_symbols/></report>\n</reports>\n");
        return path;
    }

    kit::TempDir dir_{"appcheck-xmlparse"};
    std::unique_ptr<shared::Log> log_;
};

// Empty lists satisfy the required added_symbols and removed_symbols elements without producing a
// symbol group.
const char* const kNoSymbols = "<added_symbols></added_symbols><removed_symbols></removed_symbols>";

// Each type carries a second problem with id "second", so the tests can check that only the first
// problem is shown and counted.
std::string type_problem(const std::string& type, const std::string& id) {
    return "<type name=\"" + type + "\"><problem id=\"" + id + "\"><change>c-" + type +
           "</change><effect>e-" + type +
           "</effect></problem><problem "
           "id=\"second\"><change>x</change><effect>y</effect></problem></type>";
}

struct TreeCase {
    const char* name;
    std::string body;
    std::string tree;
    long high, medium, low, other;
};

// In the second case, each header under added_symbols becomes its own "added_symbols" entry, and
// traverse counts the header and its two names, 3 per header, so other is 6. In the third case,
// empty.h has no types and is dropped. In the last case, the Safe section has no group and is not
// counted.
TEST_F(XmlParseTest, BuildsTheTreeAndCountsBySeverity) {
    const TreeCase cases[] = {
        {"no changes", kNoSymbols, "[{'title': '符号表无变化'}]", 0, 0, 0, 0},
        {"two headers of added symbols",
         "<added_symbols><header name=\"a.h\"><library "
         "name=\"\"><name>f1</name><name>f2</name></library></header>"
         "<header "
         "name=\"b.h\"><name>g1</name><name>g2</name></header></added_symbols><removed_symbols/>",
         "[{'title': '符号表变化', 'children': [{'title': 'added_symbols', 'children': [{'title': "
         "'a.h'}, "
         "{'title': 'f1'}, {'title': 'f2'}]}, {'title': 'added_symbols', 'children': [{'title': "
         "'b.h'}, "
         "{'title': 'g1'}, {'title': 'g2'}]}]}]",
         0, 0, 0, 6},
        {"one High type section with two headers; only the first problem counts",
         std::string(kNoSymbols) + "<problems_with_types severity=\"High\"><header name=\"a.h\">" +
             type_problem("A", "T1") + "</header><header name=\"b.h\">" + type_problem("B", "T2") +
             "</header><header name=\"empty.h\"></header></problems_with_types>",
         "[{'title': '高危险等级变化', 'children': [{'title': '', 'children': [{'title': 'a.h', "
         "'children': "
         "[{'title': 'A', 'word': 'T1', 'info': [{'change': 'c-A', 'effect': 'e-A'}]}]}, {'title': "
         "'b.h', "
         "'children': [{'title': 'B', 'word': 'T2', 'info': [{'change': 'c-B', 'effect': "
         "'e-B'}]}]}]}]}]",
         2, 0, 0, 0},
        {"Medium types, then High symbols of two libraries: High comes first",
         std::string(kNoSymbols) +
             "<problems_with_types severity=\"Medium\"><header name=\"m.h\">" +
             type_problem("M", "TM") + "</header></problems_with_types>" +
             "<problems_with_symbols severity=\"High\"><header name=\"s.h\"><library "
             "name=\"l1\"><symbol name=\"s1\">"
             "<problem "
             "id=\"P1\"><change>c1</change><effect>e1</effect></problem></symbol></library>"
             "<library name=\"l2\"><symbol name=\"s2\"><problem "
             "id=\"P2\"><change>c2</change><effect>e2</effect>"
             "</problem></symbol></library></header></problems_with_symbols>",
         "[{'title': '高危险等级变化', 'children': [{'title': 'problems_with_symbols', 'children': "
         "[{'title': "
         "'s.h-l1-l2', 'children': [{'title': 's1', 'word': 'P1', 'info': [{'change': 'c1', "
         "'effect': 'e1'}]}, "
         "{'title': 's2', 'word': 'P2', 'info': [{'change': 'c2', 'effect': 'e2'}]}]}]}]}, "
         "{'title': "
         "'中危险等级变化', 'children': [{'title': '', 'children': [{'title': 'm.h', 'children': "
         "[{'title': 'M', "
         "'word': 'TM', 'info': [{'change': 'c-M', 'effect': 'e-M'}]}]}]}]}]",
         2, 1, 0, 0},
        {"Low constants with attribute references; Safe counted nowhere",
         std::string(kNoSymbols) +
             "<problems_with_constants severity=\"Low\"><header name=\"c.h\"><constant "
             "name=\"MAX\">"
             "<problem id=\"Changed_Constant\"><change target=\"MAX\" old_value=\"1\" "
             "new_value=\"2\">"
             "@target from @old_value to @new_value, @target_x, "
             "@missing</change><effect>lt;intgt;</effect>"
             "</problem></constant></header></problems_with_constants>"
             "<problems_with_types severity=\"Safe\"><header name=\"s.h\">" +
             type_problem("S", "TS") + "</header></problems_with_types>",
         "[{'title': '低危险等级变化', 'children': [{'title': 'problems_with_constants', "
         "'children': [{'title': "
         "'c.h', 'children': [{'title': 'MAX', 'word': 'Changed_Constant', 'info': [{'change': "
         "'MAX from 1 to 2, MAX_x, @missing', 'effect': 'lt;intgt;'}]}]}]}]}]",
         0, 0, 1, 0},
    };
    // Each case resets the shared state so that trees and counts do not carry over from the
    // previous case.
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_xml_state_for_tests();
        Xmlparse reader(write_report(c.body), *log_);
        // The tree is compared through its text notation, so key order and quoting in the expected
        // strings must match exactly.
        EXPECT_EQ(shared::to_notation(reader.parse()), c.tree);
        EXPECT_EQ(reader.high_num, c.high);
        EXPECT_EQ(reader.mid_num, c.medium);
        EXPECT_EQ(reader.low_num, c.low);
        EXPECT_EQ(reader.else_num, c.other);
    }
}

TEST_F(XmlParseTest, NoFileGivesAnEmptyTree) {
    Xmlparse reader(dir_ / "missing", *log_);
    EXPECT_EQ(reader.parse(), Value::array());
    EXPECT_EQ(reader.high_num + reader.mid_num + reader.low_num + reader.else_num, 0);
}

TEST_F(XmlParseTest, StateBelongsToTheProcess) {
    const std::string body = std::string(kNoSymbols) +
                             "<problems_with_types severity=\"High\"><header name=\"a.h\">" +
                             type_problem("A", "T1") + "</header></problems_with_types>";
    // The state is not reset between the parses. The first parse pushes the High group once; the
    // second adds a second entry to that group and pushes it again, and the High counter reaches
    // 2.
    Xmlparse first(write_report(body), *log_);
    first.parse();
    Xmlparse second(write_report(body, "again"), *log_);
    const Value tree = second.parse();
    EXPECT_EQ(second.high_num, 2);
    EXPECT_EQ(tree.size(), 2u);  // the high group, appended once per parse
}

TEST_F(XmlParseTest, EscapesReachTheTreeAsLettersOnceAmpersandsAreRemoved) {
    const std::string path =
        write_report(std::string(kNoSymbols) +
                     "<problems_with_types severity=\"Low\"><header name=\"v.h\"><type "
                     "name=\"vector&lt;int&gt;\">"
                     "<problem id=\"T\"><change>a &amp; b</change><effect>e</effect></problem>"
                     "</type></header></problems_with_types>");
    // After stripping, "&lt;" reads as the plain letters "lt;", so the names reach the tree with
    // the letters and no markup.
    Check::strip_ampersands(path);
    Xmlparse reader(path, *log_);
    // The path runs from the Low group to its section, then to header v.h, then to its only entry.
    const Value entry = reader.parse()[0]["children"][0]["children"][0]["children"][0];
    EXPECT_EQ(entry["title"], "vectorlt;intgt;");
    EXPECT_EQ(entry["info"][0]["change"], "a amp; b");
}

TEST_F(XmlParseTest, UnreadableReportsEndTheRun) {
    const struct {
        const char* name;
        std::string text;
        std::string message_part;
    } cases[] = {
        {"not well-formed", "<reports><report><added_symbols>",
         "abi-compliance-checker报告无法读取："},
        {"no report element", "<reports><other/></reports>", "<reports> 缺少 <report>"},
        {"no removed_symbols", "<reports><report><added_symbols/></report></reports>",
         "<report> 缺少 <removed_symbols>"},
        {"section without severity",
         std::string("<reports><report>") + kNoSymbols +
             "<problems_with_types/></report></reports>",
         "<problems_with_types> 缺少属性 severity"},
        {"type without problem",
         std::string("<reports><report>") + kNoSymbols +
             "<problems_with_types severity=\"High\"><header name=\"h\"><type name=\"T\"/></header>"
             "</problems_with_types></report></reports>",
         "<type> 缺少 <problem>"},
    };
    // For the first case, only the fixed prefix is matched, since the rest of the message comes
    // from pugixml's description and offset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_xml_state_for_tests();
        // Every case overwrites the same file, so each parse sees only that case's text.
        const std::string path = dir_ / "bad";
        fileops::write_file(path, c.text);
        Xmlparse reader(path, *log_);
        try {
            reader.parse();
            ADD_FAILURE() << "no error";
        } catch (const shared::AppError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace ABICheck
