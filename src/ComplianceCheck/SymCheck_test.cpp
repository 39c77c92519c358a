/*
 * Checks the free helpers of the symbol comparison with tables of cases, then runs the whole
 * SymCheck against real libraries compiled into a temporary directory. Builds compiles host and
 * target copies of three small libraries, plus three programs linked against the host copies, and
 * caches them so each kind is compiled once per test binary. SymCheckLibraries hands SymCheck a
 * library table shaped like the dependency stage's output, and each test inspects the counters,
 * findings, symbol files or log text that it leaves. Every parameterised test runs in a "plain"
 * and a "versioned" instance, so no expectation may depend on the version suffixes nm prints.
 */
#include "ComplianceCheck/SymCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/TempDir.h"
#include "shared/JsonFile.h"

namespace ComplianceCheck {
namespace {

// One input symbol and the parts split_cxx_fun must return; an empty list means the text does not
// split.
struct SplitCase {
    std::string symbol;
    std::vector<std::string> parts;
};

TEST(SplitCxxFun, SplitsNameParametersAndTail) {
    // The name is what precedes the "(" whose group closes at the last ")". So a leading
    // "(anonymous namespace)" leaves the name empty, and "operator()" gives its "()" to the
    // parameter list.
    const std::vector<SplitCase> cases = {
        {"foo(int)", {"foo", "(int)", ""}},
        {"(anonymous namespace)::g(int)", {"", "(anonymous namespace)::g(int)", ""}},
        {"Foo::operator()(int) const", {"Foo::operator", "()(int)", "const"}},
        {"ns::f(long) const volatile ", {"ns::f", "(long)", "const volatile"}},
        {"a(b(c))", {"a", "(b(c))", ""}},
        {"foo", {}},
        {"foo(", {}},
        {"foo)", {}},
        // No "(" closes a ")": the name is all but the last character.
        {")x(", {")x", "", "x("}},
        // Without its version suffix a versioned import splits like any other.
        {strip_symbol_version("ns::f(int)@LIBX_1.0"), {"ns::f", "(int)", ""}},
    };
    // Streaming the input labels each failing case.
    for (const auto& c : cases) EXPECT_EQ(split_cxx_fun(c.symbol), c.parts) << c.symbol;
}

// Only an "@" or "@@" version after a non-empty name is removed; a bare "@@VER", a trailing "@"
// with nothing after it, and an "@" inside a parameter list all stay.
TEST(StripSymbolVersion, TakesOffOnlyAVersionSuffix) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"memcpy@@GLIBC_2.14", "memcpy"},
        {"memcpy@GLIBC_2.2.5", "memcpy"},
        {"std::__throw_length_error(char const*)@GLIBCXX_3.4",
         "std::__throw_length_error(char const*)"},
        {"std::__throw_length_error(char const*)@@GLIBCXX_3.4",
         "std::__throw_length_error(char const*)"},
        {"ns::f(long)@@LIBX-1.0", "ns::f(long)"},
        {"plain", "plain"},
        {"CXXABI_1.3", "CXXABI_1.3"},
        {"@@VER", "@@VER"},
        {"@VER", "@VER"},
        {"name@", "name@"},
        {"f(a@b c)", "f(a@b c)"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(strip_symbol_version(text), name) << text;
}

// The pattern is name, "(", anything, ")", then tail with nothing in between, and it must reach
// the candidate's end. A suffix such as "[abi:cxx11]" or " const" therefore defeats a match with
// an empty tail.
TEST(MatchesSimilar, NameAnyParametersAndTailAtTheEnd) {
    struct Case {
        std::string candidate, name, tail;
        bool match;
    };
    const std::vector<Case> cases = {
        {"ns::f(long)", "ns::f", "", true},
        {"ns::f()", "ns::f", "", true},
        {"outer::ns::f(long)", "ns::f", "", true},  // the match may start anywhere
        {"ns::g(long)", "ns::f", "", false},
        {"ns::f(long) const", "ns::f", "", false},
        // The pattern has no blank before the tail, so demangled const methods never match.
        {"ns::f(long) const", "ns::f", "const", false},
        {"ns::f(long)const", "ns::f", "const", true},
        {"ns::f(", "ns::f", "", false},
        {"ns::f)", "ns::f", "", false},
        {"x(int)", "", "", true},
        {"f(int)[abi:cxx11]", "f", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches_similar(c.candidate, c.name, c.tail), c.match)
            << c.candidate << " ~ " << c.name;
}

// Host and target builds of three small libraries, and programs using them, compiled once
// per kind (with and without a version script) for all tests of the suite.
struct Builds {
    // Lives as long as the cached Builds and holds host/, target/, build/ and the programs.
    kit::TempDir dir;
    std::string host_x, target_x, host_y, target_y, host_z, target_z, c_prog, cxx_prog1, cxx_prog2;

    explicit Builds(bool versioned) {
        // In the versioned kind every library exports all its symbols under LIBX_1.0, so nm prints
        // them with "@@LIBX_1.0" or "@LIBX_1.0".
        const std::string script = versioned ? "LIBX_1.0 { global: *; };" : "";
        std::filesystem::create_directories(dir / "host");
        std::filesystem::create_directories(dir / "target");
        // The soname is what follows the first "/", so "host/libx.so.1" and "target/libx.so.1"
        // both become "libx.so.1" installed at /usr/lib/libx.so.1.
        auto lib = [&](const std::string& source, const std::string& out, bool cxx = false) {
            const auto soname = out.substr(out.find('/') + 1);
            kit::Elf elf;
            elf.path = "/usr/lib/" + soname;
            elf.source = source;
            elf.cxx = cxx;
            elf.shared = true;
            elf.soname = soname;
            elf.version_script = script;
            return kit::compile_elf(elf, dir / out, dir / "build");
        };
        // The host copy defines b, which the target copy lacks, so b must become an api finding; a
        // stays found in the target.
        host_x = lib("int a(void){return 1;} int b(void){return 2;} int dup(void){return 3;}",
                     "host/libx.so.1");
        target_x = lib("int a(void){return 1;}", "target/libx.so.1");
        // dup is defined by the target liby but not the target libx, which is what the
        // library-order lookups exercise; c is lost like b.
        host_y = lib("int dup(void){return 4;} int c(void){return 5;}", "host/liby.so.1");
        target_y = lib("int dup(void){return 4;}", "target/liby.so.1");
        // The target libz replaces f(int) with f(long) under the same name and empty tail, which
        // makes f(int) an abi change with "ns::f(long)" as the similar symbol. f(char) exists in
        // both copies, and g(int) is target-only.
        host_z = lib("namespace ns { int f(int x){return x;} int f(char x){return x;} }",
                     "host/libz.so.1", true);
        target_z =
            lib("namespace ns { int f(long x){return x;} int f(char x){return x;} int g(int "
                "x){return x;} }",
                "target/libz.so.1", true);
        auto program = [&](const std::string& source, const std::string& out,
                           std::vector<std::string> link, bool cxx) {
            kit::Elf elf;
            elf.path = "/usr/bin/" + out;
            elf.source = source;
            elf.cxx = cxx;
            elf.link = std::move(link);
            return kit::compile_elf(elf, dir / out, dir / "build");
        };
        // Imports a, b, dup and c from the host libx and liby, in that link order.
        c_prog = program(
            "int a(void); int b(void); int dup(void); int c(void);"
            "int main(void){return a()+b()+dup()+c();}",
            "cprog", {host_x, host_y}, false);
        // Both C++ programs import ns::f(int), so both land in the one libz finding; only cxxprog1
        // also imports ns::f(char), which the target still defines.
        cxx_prog1 = program(
            "namespace ns { int f(int); int f(char); } int main(){return ns::f(1)+ns::f('c');}",
            "cxxprog1", {host_z}, true);
        cxx_prog2 = program("namespace ns { int f(int); } int main(){return ns::f(2);}", "cxxprog2",
                            {host_z}, true);
    }

    // One Builds per kind, made on first request and shared by every test and instance afterwards.
    static const Builds& get(bool versioned) {
        static std::map<bool, std::unique_ptr<Builds>> builds;
        auto& slot = builds[versioned];
        if (!slot) slot = std::make_unique<Builds>(versioned);
        return *slot;
    }
};

class SymCheckLibraries : public ::testing::TestWithParam<bool> {
  protected:
    // Resets the process-wide root logger so one test's logging setup does not carry into the
    // next.
    void TearDown() override { shared::RootLogger::instance().reset_for_tests(); }

    // Each soname maps to its host copy (runso), the programs needing it (elf), its providing
    // package (deb) and its target copy (checkso). The libstdc++ entry has no checkso, and its
    // presence is what lets C++ programs get abi findings rather than api ones.
    Value so_info() const {
        return {
            {"libx.so.1",
             {{"runso", host_x}, {"elf", {c_prog}}, {"deb", "libx1"}, {"checkso", target_x}}},
            {"liby.so.1",
             {{"runso", host_y}, {"elf", {c_prog}}, {"deb", "liby1:amd64"}, {"checkso", target_y}}},
            {"libz.so.1",
             {{"runso", host_z},
              {"elf", {cxx_prog1, cxx_prog2}},
              {"deb", "libz1"},
              {"checkso", target_z}}},
            {"libstdc++.so.6",
             {{"runso", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"},
              {"elf", {cxx_prog1, cxx_prog2}},
              {"deb", "libstdc++6"}}},
        };
    }

    // The cached build for this instance's parameter; the references below only shorten the tests.
    const Builds& b = Builds::get(GetParam());
    const std::string &host_x = b.host_x, &target_x = b.target_x, &host_y = b.host_y,
                      &target_y = b.target_y, &host_z = b.host_z, &target_z = b.target_z,
                      &c_prog = b.c_prog, &cxx_prog1 = b.cxx_prog1, &cxx_prog2 = b.cxx_prog2;
    kit::TempDir dir;
    // Logs at debug level to a file inside this test's own directory, which the log-text checks
    // read back.
    shared::Log log{dir / "log", shared::LogLevel::debug, stdout};
};

TEST_P(SymCheckLibraries, FindsMissingAndChangedSymbols) {
    SymCheck check({c_prog, cxx_prog1, cxx_prog2}, so_info(), dir.str(), log);
    const auto [counters, findings] = check.get_sym_diff();

    // abi is 2 while there is one abi finding, whose elf list names both programs that import
    // ns::f(int). a and dup are not reported because some target copy defines them.
    EXPECT_EQ(counters, (Value{{"api", 2}, {"abi", 2}}));
    const Value expected = {
        {"libx1", {{"libx.so.1", {{"b", {{"type", "api 缺失"}, {"elf", {c_prog}}}}}}}},
        {"liby1:amd64", {{"liby.so.1", {{"c", {{"type", "api 缺失"}, {"elf", {c_prog}}}}}}}},
        {"libz1",
         {{"libz.so.1",
           {{"ns::f(int)",
             {{"type", "abi 变化"}, {"elf", {cxx_prog1, cxx_prog2}}, {"sym", {"ns::f(long)"}}}}}}}},
    };
    EXPECT_EQ(findings, expected);

    // Symbol files hold the names without versions, whatever nm printed.
    const auto target_symbols =
        shared::read_json_file(dir / "depend_sym/checkso_symbol/libx1/libx.so.1.json");
    EXPECT_NE(std::find(target_symbols.begin(), target_symbols.end(), Value("a")),
              target_symbols.end());
    EXPECT_TRUE(
        std::filesystem::exists(dir / "depend_sym/runso_symbol/liby1:amd64/liby.so.1.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "depend_sym/runso_symbol/libstdc++6"));
}

TEST_P(SymCheckLibraries, SearchesTheProgramsLibrariesInOrder) {
    SymCheck check({c_prog}, so_info(), dir.str(), log);
    check.get_sym_diff();
    const SymCheck::DepPair x{"libx1", "libx.so.1"}, y{"liby1:amd64", "liby.so.1"};
    // Each case is a symbol, the program's (provider, library) list in lookup order, and the
    // expected answer. The dup cases show that a target copy defining the symbol anywhere in the
    // list clears it.
    const std::vector<
        std::tuple<std::string, std::vector<SymCheck::DepPair>, std::optional<SymCheck::DepPair>>>
        cases = {
            {"a", {x, y}, std::nullopt},    // the target copy defines it
            {"b", {x, y}, x},               // only the host copy does
            {"dup", {x, y}, std::nullopt},  // y's target copy defines it, after x's warning
            {"dup", {y, x}, std::nullopt},  // found at once, no later library consulted
            {"c", {x, y}, y},
            {"printf", {x, y}, std::nullopt},  // no host copy defines it (libc6)
            {"b", {}, std::nullopt},
        };
    for (const auto& [symbol, deps, result] : cases)
        EXPECT_EQ(check.search_sym(symbol, deps), result) << symbol;
    // The log records the lookup order: libx is tried and fails before liby's target copy is
    // found.
    const auto text = kit::read_file(log.log_name());
    EXPECT_NE(text.find("No find sym \"dup\" in libx.so.1"), std::string::npos);
    EXPECT_NE(text.find("Find sym \"dup\" in liby.so.1"), std::string::npos);
}

TEST_P(SymCheckLibraries, LeavesOutExcludedProvidersAndOwnLibraries) {
    SymCheck check({c_prog, cxx_prog1}, so_info(), dir.str(), log);
    // libx is excluded by soname and liby and libz by package, so nothing is left to compare.
    // cxx_prog1, whose libraries are all excluded, gets the logged message naming the excluded
    // packages.
    check.un_check_deb = {"app", "libc6", "liby1", "libz1"};
    check.un_check_so = {"libx.so.1"};
    const auto [counters, findings] = check.get_sym_diff();
    EXPECT_EQ(counters, (Value{{"api", 0}, {"abi", 0}}));
    EXPECT_EQ(findings, Value::object());
    const auto text = kit::read_file(log.log_name());
    EXPECT_NE(text.find("未查到 " + cxx_prog1 +
                        " 依赖库，可能依赖库全在：检测应用包 + libc6 + "
                        "目标源不存在/不符合版本要求的依赖包内:['app', "
                        "'libc6', 'liby1', 'libz1']"),
              std::string::npos);
}

TEST_P(SymCheckLibraries, ProgramsWithoutTheCxxLibraryGetOnlyApiFindings) {
    // Without the libstdc++ entry, the lost ns::f(int) is reported as an api loss, with no similar
    // symbol and no abi count.
    auto info = so_info();
    info.erase("libstdc++.so.6");
    SymCheck check({cxx_prog1}, info, dir.str(), log);
    const auto [counters, findings] = check.get_sym_diff();
    EXPECT_EQ(counters, (Value{{"api", 1}, {"abi", 0}}));
    EXPECT_EQ(findings["libz1"]["libz.so.1"]["ns::f(int)"],
              (Value{{"type", "api 缺失"}, {"elf", {cxx_prog1}}}));
}

// Names the two instances "plain" and "versioned" after the build kind.
INSTANTIATE_TEST_SUITE_P(Versions, SymCheckLibraries, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "versioned" : "plain"; });

}  // namespace
}  // namespace ComplianceCheck
