/*
 * Tests the pieces of DebDependCheck: the search term, the edit distance, version rule matching,
 * and a full check against a local apt repository built from generated packages. The repository is
 * refreshed with apt_update before check runs, because check reads whatever index apt_conf points
 * to. The expected unmet map shows how the group keys and reasons are built, and the log is
 * searched for the apt-cache command line.
 */
#include "ComplianceCheck/DebDependCheck.h"

#include <gtest/gtest.h>

#include "DependTestLog.h"
#include "kit/Deb.h"
#include "kit/LocalRepo.h"
#include "shared/AppError.h"

namespace ComplianceCheck {
namespace {

using shared::Value;

TEST(SimilarSearchTerm, TakesOffTheTrailingNumber) {
    // "libfoo1.2.3" loses only "2.3", because "1.2" is followed by '.', which does not end a word.
    const std::pair<const char*, const char*> cases[] = {
        {"libssl1.1", "libssl"},     {"libc6", "libc"},
        {"libgtk-3-0", "libgtk-3"},  {"libglib2.0-0", "libglib2.0"},
        {"libfoo1.2.3", "libfoo1."}, {"libqt5core5a", "libqt5core5a"},
        {"zlib1g", "zlib1g"},        {"12345", ""},
    };
    for (const auto& [name, term] : cases) EXPECT_EQ(similar_search_term(name), term) << name;
}

TEST(Levenshtein, CountsEdits) {
    EXPECT_EQ(levenshtein("libssl1.1", "libssl3"), 3u);
    // "libssl1.1" to "libssl-dev" takes three substitutions and one insertion, which makes 4.
    EXPECT_EQ(levenshtein("libssl1.1", "libssl-dev"), 4u);
    EXPECT_EQ(levenshtein("", "abc"), 3u);
    EXPECT_EQ(levenshtein("same", "same"), 0u);
}

// The glued ">>1.0" is split and accepts 1.1 but not 1.0, ">=rc1" is never met, and a name without
// rules accepts any version.
TEST(CheckDependVersion, RulesAreAlternativesOverAllOfferedVersions) {
    depend_test::TestLog log;
    const Value rules = {
        {"bare", Value::array({Value::array()})},
        {"atleast2", Value::array({Value::array({">=", "2.0"})})},
        {"either", Value::array({Value::array({">=", "1.0"}), Value::array({"<<", "2.0"})})},
        {"glued", Value::array({Value::array({">>1.0"})})},
        {"noversion", Value::array({Value::array({">=rc1"})})},
        {"strict", Value::array({Value::array({"<<", "1.0"})})},
    };
    DebDependCheck check(log.log, "amd64", {}, rules);
    const struct {
        const char* name;
        std::vector<std::string> offered;
        bool met;
    } cases[] = {
        {"bare", {"0.1"}, true},
        {"atleast2", {"1.5", "1.8"}, false},
        {"atleast2", {"1.5", "2.0"}, true},
        {"either", {"3.0"}, true},
        {"glued", {"1.0"}, false},
        {"glued", {"1.1"}, true},
        {"noversion", {"1.0", "rc2"}, false},
        {"strict", {"1.0"}, false},
        {"unlisted", {"1.0"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check.check_depend_version(c.name, c.offered), c.met) << c.name;

    DebDependCheck unknown(log.log, "amd64", {},
                           Value{{"x", Value::array({Value::array({"~", "1.0"})})}});
    // An unknown relation must raise AppError instead of being treated as unmet.
    EXPECT_THROW(unknown.check_depend_version("x", {"1.0"}), shared::AppError);
}

TEST(DebDependCheck, JudgesEachGroupAgainstTheTargetRepository) {
    depend_test::TestLog log;
    const std::string debs = log.dir / "debs";
    std::vector<std::string> target;
    for (const auto& [name, version] :
         std::vector<std::pair<std::string, std::string>>{{"fxdpresent", "1.0"},
                                                          {"fxdold", "1.0"},
                                                          {"fxdold", "1.5"},
                                                          {"libfxdsim3", "1.0"},
                                                          {"libfxdsim-dev", "1.0"},
                                                          {"fxdglued", "1.0"}}) {
        kit::DebSpec spec;
        spec.package = name;
        spec.version = version;
        target.push_back(kit::build_deb(spec, debs));
    }
    // The repository holds six packages, and fxdold is offered in two versions.
    kit::LocalRepo repo(log.dir / "repo", target);
    const auto apt_conf = kit::apt_options(repo.list(), log.dir / "state");
    kit::apt_update(apt_conf);

    // Group 1 passes through fxdpresent. Group 2 fails on both names and gives the joined key.
    // fxdold's 1.0 and 1.5 meet neither rule. The two fxdgone groups collapse into one entry.
    // libfxdsim1 is suggested libfxdsim3, which is closer in name than libfxdsim-dev. fxdglued 1.0
    // fails both of its rules.
    const std::vector<std::vector<std::string>> groups = {
        {"fxdgone", "fxdpresent"},
        {"fxdgone", "fxdlost"},
        {"fxdold"},
        {"fxdgone"},
        {"fxdgone"},
        {"libfxdsim1"},
        {"fxdglued"},
        {"fxdglued"},
    };
    const Value rules = {
        {"fxdgone", Value::array({Value::array(), Value::array(), Value::array(), Value::array()})},
        {"fxdpresent", Value::array({Value::array()})},
        {"fxdlost", Value::array({Value::array()})},
        {"fxdold", Value::array({Value::array({">=", "2.0"}), Value::array({"<<", "0.5"})})},
        {"libfxdsim1", Value::array({Value::array()})},
        {"fxdglued", Value::array({Value::array({">>1.0"}), Value::array({">=rc1"})})},
    };
    DebDependCheck check(log.log, "amd64", groups, rules);
    const Value unmet = check.check(apt_conf, log.dir.str());

    const std::string none = "在目标系统源内缺失(未在目标源中查到类似包)";
    const Value expected = {
        {"fxdgone | fxdlost", ": " + none + " | " + none},
        {"fxdold", ":  在目标系统没有合适版本(>= 2.0) (<< 0.5)"},
        {"fxdgone", ": " + none},
        {"libfxdsim1", ": 在目标系统源内缺失(查询到类似包libfxdsim3可以尝试适配使用)"},
        {"fxdglued", ":  在目标系统没有合适版本(>> 1.0) (>=rc1)"},
    };
    EXPECT_EQ(unmet, expected) << unmet.dump(1);
    // All eight groups are counted, although the unmet map has only five entries.
    EXPECT_EQ(check.ddc_num, 8);
    std::string options;
    for (const auto& option : apt_conf) options += option + " ";
    // The logged search line ends right after "search ", followed by a newline.
    EXPECT_NE(log.text().find("Run: apt-cache " + options + "search \n"), std::string::npos);
}

}  // namespace
}  // namespace ComplianceCheck
