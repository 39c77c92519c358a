/*
 * Tests the command-line parser: the exact error messages for bad values and unknown arguments,
 * how values and flags are stored, the order and visibility of help entries, and the whole-number
 * reader.
 */
#include "frontend/Options.h"

#include <gtest/gtest.h>

namespace frontend {
namespace {

TEST(ParseArgs, ErrorsAreReportedWithTheOptionAndReason) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Each case stops at its first problem. Messages list choices in table order and name every
    // spelling of the option joined by "/".
    const std::vector<Case> cases = {
        {{"-os-runable", "debian12"},
         "argument -os-runable: invalid choice: 'debian12' (choose from 'uos-1060', 'uos-1050', 'uos-1042', "
         "'uos-1040', 'norvix-a', 'norvix-b', 'norvix-b-u1', 'norvix-b-u1-w')"},
        {{"-os-to-check", "uos-1050"},
         "argument -os-to-check: invalid choice: 'uos-1050' (choose from 'norvix-a', 'norvix-b', 'norvix-b-u1', "
         "'norvix-b-u1-w', 'norvix-b-u1-h')"},
        {{"-p"}, "argument -p/--package: expected one argument"},
        {{"-p", "-S"}, "argument -p/--package: expected one argument"},
        {{"--java-jdk", "9.5"}, "argument --java-jdk: invalid int value: '9.5'"},
        {{"-l", "warning"}, "argument -l/--level: invalid choice: 'warning' (choose from 'debug', 'info')"},
        {{"-arch-to-check", "i386"}, "argument -arch-to-check: invalid choice: 'i386' (choose from 'amd64', 'arm64')"},
        {{"-x", "extra"}, "unrecognized arguments: -x extra"},
        {{"-os"}, "unrecognized arguments: -os"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_args(c.args).error, c.error) << c.args.front();
    }
}

TEST(ParseArgs, ValuesFlagsAndWholeOptionNames) {
    // "--package=/y.deb" comes last and overwrites the earlier -p value; " 11 " shows that blanks
    // around a whole number are accepted.
    auto out = parse_args({"-p", "/x/a.deb", "-os-runable", "uos-1060", "-os-to-check", "norvix-b", "-S",
                           "--java-jdk", " 11 ", "-l", "debug", "-arch-to-check", "arm64", "--package=/y.deb"});
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.options.package, "/y.deb");
    EXPECT_EQ(out.options.os_runable, "uos-1060");
    EXPECT_EQ(out.options.java_jdk, 11);
    EXPECT_TRUE(out.options.S);
    EXPECT_EQ(out.options.arch_to_check, "arm64");
    EXPECT_FALSE(out.options.abi_check);
    // --help after other flags still gives only the help request.
    EXPECT_TRUE(parse_args({"-abi-check", "-os-list", "--help"}).show_help);
}

TEST(ParseArgs, HelpListsOptionsInOrderAndHidesTheHiddenOnes) {
    const std::string help = help_text();
    // Each item is searched from where the previous one was found, so the test checks order as
    // well as presence. "  -S\n" shows that -S has neither a metavar nor help text.
    const std::vector<std::string> order = {"-h, --help", "-p PACKAGE, --package PACKAGE", "-os-runable {",
                                            "-os-to-check {", "--java-jdk JAVA_JDK", "  -S\n", "-abi-check",
                                            "-old-version OLD_VERSION", "-new-version NEW_VERSION",
                                            "-ulmex-path ULMEX_PATH", "-os-check", "-os-list",
                                            "-old-os-version OLD_OS_VERSION", "-new-os-version NEW_OS_VERSION"};
    std::size_t at = 0;
    for (const auto& item : order) {
        auto found = help.find(item, at);
        ASSERT_NE(found, std::string::npos) << item;
        at = found;
    }
    EXPECT_NE(help.find("Check if a package can run on a specific OS version"), std::string::npos);
    // -l/--level and -arch-to-check have no help text and so never appear.
    EXPECT_EQ(help.find("--level"), std::string::npos);
    EXPECT_EQ(help.find("-arch-to-check"), std::string::npos);
}

TEST(ParseWholeNumber, AcceptsOnlyDecimalWholeNumbers) {
    EXPECT_EQ(parse_whole_number("12"), 12);
    EXPECT_EQ(parse_whole_number(" 12 \n"), 12);
    EXPECT_EQ(parse_whole_number("-3"), -3);
    EXPECT_EQ(parse_whole_number("+7"), 7);
    // Twenty nines overflow long long and are rejected.
    for (const char* bad : {"", " ", "abc", "9.5", "1e3", "0x10", "12a", "+", "99999999999999999999"}) {
        EXPECT_EQ(parse_whole_number(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace frontend
