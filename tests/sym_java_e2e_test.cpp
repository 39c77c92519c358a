// Compliance runs of the built front end that end in the symbol check or the Java migration
// check: fixture packages installed on the host, a fixture target repository, the report's
// records and the run log checked.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "java/JavaFixture.h"
#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/HostPackages.h"
#include "kit/LocalRepo.h"
#include "kit/TempDir.h"
#include "kit/Tool.h"
#include "shared/Notation.h"
#include "shared/Value.h"

namespace {

namespace fs = std::filesystem;
using shared::Value;

using kit::kLibDir;

// Collects the ComplianceCheck records of a run's diff_res.js into a map keyed by record name; if
// a name appears twice, the later value wins.
std::map<std::string, std::string> records_of(const std::string& run_dir) {
    std::map<std::string, std::string> records;
    for (auto& [name, value] :
         kit::read_report_records(run_dir + "/report/layui/diff_res.js", "ComplianceCheck"))
        records[name] = value;
    return records;
}

// Picks the log file whose full path compares greatest as a string. A missing log directory makes
// directory_iterator throw, and an empty one leaves newest empty, so read_file gets an empty path.
std::string newest_log(const std::string& cwd) {
    std::string newest;
    for (const auto& entry : fs::directory_iterator(cwd + "/ComplianceCheckResult/log"))
        newest = std::max(newest, entry.path().string());
    return kit::read_file(newest);
}

// With versioned set, the version script puts every exported symbol under the LIBFIX_1.0 node, so
// the same sources give both plain and versioned symbol tables.
kit::Elf library(const std::string& soname, const std::string& source, bool cxx, bool versioned) {
    kit::Elf elf = kit::shared_library(soname, source);
    elf.cxx = cxx;
    if (versioned) elf.version_script = "LIBFIX_1.0 { global: *; };";
    return elf;
}

// Describes an executable at an install path; link names the built libraries it is linked against,
// and an empty list links only the default runtime.
kit::Elf program(const std::string& path, const std::string& source, bool cxx,
                 std::vector<std::string> link) {
    kit::Elf elf;
    elf.path = path;
    elf.source = source;
    elf.cxx = cxx;
    elf.link = std::move(link);
    return elf;
}

// A C provider and a C++ provider whose host builds define more than their target builds,
// and an application with two C++ programs and one C program using them.
class SymbolRun : public ::testing::TestWithParam<bool> {
  protected:
    // Each parameter gets its own names through the tag, for example versioned gives libsymcv1
    // with libsymcv.so.1, so the two runs never share package or soname.
    void SetUp() override {
        if (!kit::is_root()) GTEST_SKIP() << "needs root: installs fixture packages with dpkg";
        const bool versioned = GetParam();
        const std::string tag = versioned ? "v" : "p";
        c_pkg = "libsymc" + tag + "1";
        cxx_pkg = "libsymx" + tag + "1";
        app = "symapp" + tag;
        c_so = "libsymc" + tag + ".so.1";
        cxx_so = "libsymx" + tag + ".so.1";

        // The host C build defines sc_b but the target build does not, which gives the missing-API
        // finding. The C++ builds differ only in the parameter type, so ns::f(int) has no exact
        // match in the target while ns::f(long) keeps the same plain name, which gives the
        // ABI-change finding.
        const std::string c_host = "int sc_a(void){return 1;} int sc_b(void){return 2;}";
        const std::string c_target = "int sc_a(void){return 1;}";
        const std::string x_host = "namespace ns { int f(int x){return x;} }";
        const std::string x_target = "namespace ns { int f(long x){return (int)x;} }";
        // Host and target builds share package name and version 1.0 and differ only in content;
        // out keeps their .deb files apart under dir.
        auto provider = [&](const std::string& name, const std::string& version,
                            const kit::Elf& elf, const std::string& out) {
            kit::DebSpec spec;
            spec.package = name;
            spec.version = version;
            spec.elves = {elf};
            return kit::build_deb(spec, dir / out);
        };
        const auto c_host_deb =
            provider(c_pkg, "1.0", library(c_so, c_host, false, versioned), "host");
        const auto x_host_deb =
            provider(cxx_pkg, "1.0", library(cxx_so, x_host, true, versioned), "host");
        const auto c_target_deb =
            provider(c_pkg, "1.0", library(c_so, c_target, false, versioned), "target");
        const auto x_target_deb =
            provider(cxx_pkg, "1.0", library(cxx_so, x_target, true, versioned), "target");

        // Programs link against the host builds, so they import sc_b and ns::f(int), the symbols
        // the target builds lack.
        const auto host_lib = [&](const std::string& deb, const std::string& so) {
            return deb + ".root" + kLibDir + so;  // the staging tree the kit keeps beside the .deb
        };
        kit::DebSpec spec;
        spec.package = app;
        // The Depends field ties the application to both providers, which is how the check reaches
        // their libraries.
        spec.fields = {{"Depends", c_pkg + ", " + cxx_pkg}};
        spec.elves = {
            program("/usr/bin/" + app + "-c",
                    "int sc_a(void); int sc_b(void); int main(void){return sc_a()+sc_b();}", false,
                    {host_lib(c_host_deb, c_so)}),
            program("/usr/bin/" + app + "-x1",
                    "namespace ns { int f(int); } int main(){return ns::f(1);}", true,
                    {host_lib(x_host_deb, cxx_so)}),
            program("/usr/bin/" + app + "-x2",
                    "namespace ns { int f(int); } int main(){return ns::f(2);}", true,
                    {host_lib(x_host_deb, cxx_so)}),
        };
        app_deb = kit::build_deb(spec, dir / "app");

        // Providers are installed before the application that depends on them.
        host.install(c_host_deb);
        host.install(x_host_deb);
        host.install(app_deb);
        // The repository serves the target builds and the same application package, but not the
        // host builds.
        repo = std::make_unique<kit::LocalRepo>(
            dir / "repo", std::vector<std::string>{c_target_deb, x_target_deb, app_deb});
        // The run reads this list through APPCHECK_CONF_ROOT; it names the norvix-b target, served
        // by the local repository for amd64.
        kit::write_conf_list(dir / "conf/symdiff", "norvix-b.list", repo->source_line(), "amd64");
    }

    kit::TempDir dir;
    kit::HostPackages host;
    // Created in SetUp because its path lies inside dir, which exists only once the fixture is
    // built.
    std::unique_ptr<kit::LocalRepo> repo;
    std::string c_pkg, cxx_pkg, app, c_so, cxx_so, app_deb;
};

TEST_P(SymbolRun, ReportsMissingAndChangedSymbols) {
    const auto cwd = dir / "work";
    fs::create_directories(cwd);
    const auto result = kit::run_appcheck(
        {"-p", app_deb, "-os-to-check", "norvix-b", "-arch-to-check", "amd64", "-S"}, "", cwd,
        {{"APPCHECK_CONF_ROOT", dir / "conf/symdiff"}});
    // The run must exit with status 0 even though it reports findings; failures print the front
    // end's output and errors.
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[90%]开始进行依赖库符号检测"), std::string::npos);
    EXPECT_NE(result.out.find("[95%]依赖库符号检测完成"), std::string::npos);

    auto records = records_of(cwd + "/ComplianceCheckResult/" + app + "/1.0");
    // ns::f(int) is imported by two programs: one record, counted twice. The fixture target lacks the
    // C and C++ runtime providers (libc6, libstdc++6, libgcc-s1), which the dependency stage counts.
    EXPECT_EQ(records["test_res"], "{'api': 1, 'abi': 2, 'so': 0, 'deb': 3}");
    // Expected subtree: package, then soname, then one finding listing the single C program that
    // uses sc_b.
    const Value c_node = {{"title", c_pkg},
                          {"children",
                           {{{"title", c_so},
                             {"children",
                              {{{"title", "sc_b api 缺失"},
                                {"info", "使用该符号的程序有：/usr/bin/" + app + "-c"}}}}}}}};
    // Both C++ programs are listed, separated by a space, then after <br> the target's symbol with
    // the same plain name, ns::f(long).
    const Value x_node = {
        {"title", cxx_pkg},
        {"children",
         {{{"title", cxx_so},
           {"children",
            {{{"title", "ns::f(int) abi 变化"},
              {"info", "使用该符号的程序有：/usr/bin/" + app + "-x1 /usr/bin/" + app +
                           "-x2<br>目标源依赖库存在同名符号：ns::f(long)"}}}}}}}};
    // A substring match, so other nodes in the tree, such as the runtime dependency findings, do
    // not affect the check.
    EXPECT_NE(records["run_data_tree"].find(shared::to_notation(c_node)), std::string::npos)
        << records["run_data_tree"];
    EXPECT_NE(records["run_data_tree"].find(shared::to_notation(x_node)), std::string::npos)
        << records["run_data_tree"];
    // The symbol stage also leaves one JSON file per checked library under depend_sym.
    EXPECT_TRUE(fs::exists(cwd + "/ComplianceCheckResult/" + app +
                           "/1.0/depend_sym/checkso_symbol/" + c_pkg + "/" + c_so + ".json"));
}

// Runs the whole case once with unversioned and once with versioned libraries, naming them plain
// and versioned.
INSTANTIATE_TEST_SUITE_P(Versions, SymbolRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "versioned" : "plain"; });

TEST(SymbolRunLibcOnly, NoFindingsAndTheDebugLine) {
    if (!kit::is_root()) GTEST_SKIP() << "needs root: installs fixture packages with dpkg";
    kit::TempDir dir;
    kit::DebSpec spec;
    spec.package = "symlibconly";
    // No link list, so the program needs only the C library and the symbol stage has no provider
    // of its own to check.
    spec.elves = {program("/usr/bin/symlibconly",
                          "#include <stdio.h>\nint main(void){puts(\"x\");return 0;}", false, {})};
    const auto deb = kit::build_deb(spec, dir / "app");
    kit::HostPackages host;
    host.install(deb);
    // The repository holds only the application, so the single deb counted is the C library
    // missing from the target.
    kit::LocalRepo repo(dir / "repo", {deb});
    kit::write_conf_list(dir / "conf/symdiff", "norvix-b.list", repo.source_line(), "amd64");
    const auto cwd = dir / "work";
    fs::create_directories(cwd);
    const auto result = kit::run_appcheck(
        {"-p", deb, "-os-to-check", "norvix-b", "-arch-to-check", "amd64", "-S", "-l", "debug"}, "",
        cwd, {{"APPCHECK_CONF_ROOT", dir / "conf/symdiff"}});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(records_of(cwd + "/ComplianceCheckResult/symlibconly/1.0")["test_res"],
              "{'api': 0, 'abi': 0, 'so': 0, 'deb': 1}");  // libc6 is not in the fixture target
    // The run is at debug level, and its newest log must carry the line saying no dependency
    // library was found outside the checked package and libc6.
    EXPECT_NE(newest_log(cwd).find(
                  "未查到 /usr/bin/symlibconly 依赖库，可能依赖库全在：检测应用包 + libc6 + "
                  "目标源不存在/不符合版本要求的依赖包内:['symlibconly', 'libc6'"),
              std::string::npos);
}

// A Java package (a jar compiled for Java 17) checked for arm64, so that it is recognised as one.
class JavaRun : public ::testing::Test {
  protected:
    // The package is never installed on the host; it is only served from the arm64 repository, and
    // its jar is built from one class at release 17.
    void SetUp() override {
        if (!kit::is_root())
            GTEST_SKIP() << "needs root: the dependency stage updates the target index with sudo";
        javafix::JarSpec jar;
        jar.sources = {{"j/App.java",
                        "package j; public class App { public static void main(String[] a) {} }"}};
        jar.release = 17;
        kit::DebSpec spec;
        spec.package = "javafixapp";
        spec.files.push_back({"/usr/share/java/javafixapp.jar",
                              kit::read_file(javafix::build_jar(jar, dir / "app.jar", dir / "jw")),
                              0644});
        deb = kit::build_deb(spec, dir / "app");
        repo = std::make_unique<kit::LocalRepo>(dir / "repo", std::vector<std::string>{deb});
        kit::write_conf_list(dir / "conf/symdiff", "norvix-b.list", repo->source_line(), "arm64");
        fs::create_directories(cwd);
    }

    // Runs the front end through env so APPCHECK_CONF_ROOT is set, appends extra after the fixed
    // arguments and feeds input on standard input; front_end can point at a copied installation.
    kit::RunResult check(std::vector<std::string> extra, const std::string& input,
                         const std::string& front_end = APPCHECK_MAIN) {
        std::vector<std::string> argv = {"env",      "APPCHECK_CONF_ROOT=" + (dir / "conf/symdiff"),
                                         front_end,  "-p",
                                         deb,        "-os-to-check",
                                         "norvix-b", "-arch-to-check",
                                         "arm64"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto result = kit::run(argv, cwd, input);
        return {result.status, result.out, result.err};
    }
    std::map<std::string, std::string> records() {
        return records_of(cwd + "/ComplianceCheckResult/javafixapp/1.0");
    }

    kit::TempDir dir;
    // Initialised from dir, which must stay declared above it so it is built first.
    std::string cwd = dir / "work";
    std::string deb;
    std::unique_ptr<kit::LocalRepo> repo;
};

// A release-17 jar against target JDK 11 fails bin_depend, and the report's Java tree must equal
// the checker's output.json re-written in the report's notation.
TEST_F(JavaRun, OlderTargetFailsWithTheCheckersFindings) {
    const auto result = check({"--java-jdk", "11", "-S"}, "");
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    auto r = records();
    EXPECT_NE(r["overview"].find("'bin_depend': '未通过'"), std::string::npos) << r["overview"];
    const auto findings =
        kit::read_file(cwd + "/ComplianceCheckResult/javafixapp/1.0/depend_java/output.json");
    EXPECT_EQ(r["java_data_tree"], shared::to_notation(Value::parse(findings)));
    EXPECT_NE(r["java_data_tree"].find("'需要高于Java 11的class文件'"), std::string::npos);
}

// With the target JDK equal to the jar's release, the Java tree holds only the pass node.
TEST_F(JavaRun, SameTargetPasses) {
    const auto result = check({"--java-jdk", "17", "-S"}, "");
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    auto r = records();
    EXPECT_NE(r["overview"].find("'bin_depend': '通过'"), std::string::npos) << r["overview"];
    EXPECT_EQ(r["java_data_tree"], "[{'title': '检查通过'}]");
}

// The copy keeps the front end beside its ComplianceCheck directory, and java_check.conf there
// names /usr/bin/false, so the checker exits with failure.
TEST_F(JavaRun, FailingCheckerGivesTheToolFailureNode) {
    // A copy of the installation whose Java checker setting names a program that fails.
    const auto program_dir = dir / "root/norvix-compliance-checker/appcheck";
    fs::create_directories(program_dir);
    fs::copy(fs::path(APPCHECK_MAIN).parent_path() / "ComplianceCheck",
             program_dir + "/ComplianceCheck", fs::copy_options::recursive);
    fs::copy_file(APPCHECK_MAIN, program_dir + "/appcheck_main");
    kit::write_file(program_dir + "/java_check.conf", "/usr/bin/false\n");
    // The copy is run instead of APPCHECK_MAIN, so the failing checker setting is the one used.
    const auto result = check({"--java-jdk", "11", "-S"}, "", program_dir + "/appcheck_main");
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    auto r = records();
    EXPECT_NE(r["overview"].find("'bin_depend': '未通过'"), std::string::npos);
    // A failing checker still gives exit status 0 and a failed bin_depend, with the single
    // tool-failure node as the whole tree.
    EXPECT_EQ(r["java_data_tree"], "[{'title': '工具运行失败，请检查失败原因重试'}]");
}

// Without --java-jdk the front end prompts; the first input line is pw and the second is the
// answer. Both 12 and 12 padded with spaces must be taken as version 12.
TEST_F(JavaRun, PromptTakesOnlyWholeNumbers) {
    for (const std::string answer : {"12", " 12 "}) {
        const auto result = check({}, "pw\n" + answer + "\n");
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("输入目标jdk版本：(直接输入9-17数字)"), std::string::npos);
        EXPECT_NE(records()["java_data_tree"].find("'需要高于Java 12的class文件'"),
                  std::string::npos)
            << answer;
    }
    for (const std::string answer : {"abc", "9.5", ""}) {
        // Clears the earlier result so a report left by a previous answer cannot pass the check
        // below.
        fs::remove_all(cwd + "/ComplianceCheckResult/javafixapp");
        const auto result = check({}, "pw\n" + answer + "\n");
        // A rejected answer still exits with status 0, prints the input error and writes no
        // report.
        EXPECT_EQ(result.status, 0) << answer;
        EXPECT_NE(result.out.find("输入错误\n"), std::string::npos) << answer;
        EXPECT_FALSE(fs::exists(cwd + "/ComplianceCheckResult/javafixapp/1.0/report")) << answer;
    }
}

}  // namespace
