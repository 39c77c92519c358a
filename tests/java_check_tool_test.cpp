// The Java migration checker appcheck_java_check, run as the compliance check runs it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "java/JavaFixture.h"
#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/TempDir.h"
#include "kit/Tool.h"
#include "shared/JsonFile.h"
#include "shared/Value.h"

namespace {

namespace fs = std::filesystem;
using shared::Value;

// The checker is expected in the same directory as the front end binary.
std::string checker_path() {
    return (fs::path(APPCHECK_MAIN).parent_path() / "appcheck_java_check").string();
}

// The spec starts from JarSpec's defaults, and `more` adjusts it after sources and release are
// set; an empty function leaves it as it is.
javafix::JarSpec jar_spec(javafix::Sources sources, int release,
                          const std::function<void(javafix::JarSpec&)>& more = {}) {
    javafix::JarSpec spec;
    spec.sources = std::move(sources);
    spec.release = release;
    if (more) more(spec);
    return spec;
}

// One Java package with every kind of finding, built once for the suite.
struct JavaPackage {
    kit::TempDir dir;
    std::string deb;

    // Every jar is built through the same `work` directory, which build_jar wipes on each call, so
    // only the finished jars under jars/ outlive the next build; the two build_class calls use
    // their own work directories for the same reason.
    JavaPackage() {
        const std::string work = dir / "work";
        const auto jar = [&](const std::string& name, const javafix::JarSpec& spec) {
            return javafix::build_jar(spec, dir / ("jars/" + name), work);
        };
        // cls yields one source declaring an empty public class in package a; `[0]` takes that
        // pair when several are combined into one jar.
        const auto cls = [](const std::string& name) {
            return javafix::Sources{
                {"a/" + name + ".java", "package a; public class " + name + " {}"}};
        };
        kit::DebSpec spec;
        spec.package = "javaapp";
        spec.architecture = "all";
        // The built file is read into memory and staged with mode 0644, so the package does not
        // depend on the host file later.
        auto add = [&](const std::string& package_path, const std::string& file) {
            spec.files.push_back({package_path, kit::read_file(file), 0644});
        };
        // Both classes target 17, and at Java 11 the test expects them reported as two class
        // files.
        add("/usr/share/java/new17.jar",
            jar("new17.jar", jar_spec({cls("New1")[0], cls("New2")[0]}, 17)));
        // Loaded by Java 17 only from versions/17: fine for 11 and for 17.
        add("/usr/share/java/mr.jar",
            jar("mr.jar", jar_spec(cls("M"), 11, [](auto& j) {
                    j.versioned = {{"a/M.java", "package a; public class M {}"}};
                })));
        // A Java 17 class where Java 9 and later look first, once the manifest says multi-release.
        const auto p17 = javafix::build_class("a/P.java", "package a; public class P {}", 17,
                                              dir / "p17", work + "p");
        // The base P targets 11 while extras put the 17 class at versions/9 and versions/12; at
        // Java 11 the test expects one flagged class, with the versions/9 entry as its example.
        add("/usr/share/java/mr9.jar", jar("mr9.jar", jar_spec(cls("P"), 11, [&](auto& j) {
                                               j.extra = {{"META-INF/versions/9/a/P.class", p17},
                                                          {"META-INF/versions/12/a/P.class", p17}};
                                               j.manifest = "Multi-Release: true\n";
                                           })));
        // Same versions/9 entry as mr9.jar but no Multi-Release manifest line, and at Java 11 the
        // test expects no finding for this jar.
        add("/usr/share/java/plain.jar", jar("plain.jar", jar_spec(cls("Q"), 11, [&](auto& j) {
                                                 j.extra = {{"META-INF/versions/9/a/Q.class", p17}};
                                             })));
        // Release 0 is needed here because --add-exports cannot be combined with --release; the
        // use of X500Name is what the JDK internals group reports.
        add("/usr/share/java/internal.jar",
            jar("internal.jar",
                jar_spec({{"b/I.java",
                           "package b; public class I { public Object n() throws Exception {"
                           " return new sun.security.x509.X500Name(\"CN=x\"); } }"}},
                         0, [](auto& j) {
                             j.javac_options = {"--add-exports",
                                                "java.base/sun.security.x509=ALL-UNNAMED"};
                         })));
        // One shared library serves twice: inside native.jar at lib/amd64 and loose in the
        // package, giving the two native library entries.
        kit::Elf native;
        native.path = "/usr/lib/libnat.so";
        native.source = "int nat(void){return 1;}";
        native.shared = true;
        const auto so = kit::compile_elf(native, dir / "libnat.so", dir / "build");
        add("/usr/share/java/native.jar", jar("native.jar", jar_spec(cls("N"), 11, [&](auto& j) {
                                                  j.extra = {{"lib/amd64/libnat.so", so}};
                                              })));
        add("/usr/lib/javaapp/libpkg.so", so);
        // 2048 random bytes, which the checker reports as an unreadable archive.
        add("/usr/share/java/broken.jar", kit::write_random(dir / "broken.jar", 2048));
        // A class file outside any jar, which the checker counts in its own loose class file
        // entry.
        add("/usr/share/javaapp/classes/a/Loose.class",
            javafix::build_class("a/Loose.java", "package a; public class Loose {}", 17,
                                 dir / "loose", work + "l"));
        deb = kit::build_deb(spec, dir / "debs");
    }

    // Built on the first call and kept until the process ends, so every test in the suite shares
    // one package build.
    static const JavaPackage& get() {
        static const auto package = std::make_unique<JavaPackage>();
        return *package;
    }
};

class JavaCheckTool : public ::testing::Test {
  protected:
    // Runs the checker through env(1), with TMPDIR pointing into the test's directory so that
    // the scratch directory's removal can be seen, and optionally another PATH.
    kit::ToolResult check(const std::vector<std::string>& args, const std::string& path_env = "") {
        // env(1) sets TMPDIR and PATH for the checker alone, leaving the test process's
        // environment unchanged.
        std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + tmp.str()};
        if (!path_env.empty()) argv.push_back("PATH=" + path_env);
        argv.push_back(checker_path());
        argv.insert(argv.end(), args.begin(), args.end());
        return kit::run(argv);
    }
    Value findings(int version, const std::string& path_env = "") {
        const auto result = check({"--java_version", std::to_string(version), "--deb_path",
                                   JavaPackage::get().deb, "--output_json", out},
                                  path_env);
        EXPECT_EQ(result.status, 0) << result.err;
        // The checker's scratch directory goes into TMPDIR, so a non-empty tmp means it was left
        // behind.
        EXPECT_TRUE(fs::is_empty(tmp.path())) << "scratch directory left behind";
        return shared::read_json_file(out);
    }

    kit::TempDir tmp;
    kit::TempDir outdir;
    // The output file lives in its own directory so that writing it does not make tmp non-empty.
    std::string out = outdir / "output.json";
};

Value titles(const Value& nodes) {
    Value list = Value::array();
    for (const auto& node : nodes) list.push_back(node["title"]);
    return list;
}

// Returns a pointer into `nodes`, or nullptr when no node has that title.
const Value* child_titled(const Value& nodes, const std::string& title) {
    for (const auto& node : nodes)
        if (node["title"] == title) return &node;
    return nullptr;
}

// At Java 11 four groups are expected in this order: newer class files, JDK internals, native
// libraries, unreadable archives.
TEST_F(JavaCheckTool, ReportsClassesForNewerJavaJdkInternalsAndNativeLibraries) {
    const auto nodes = findings(11);
    ASSERT_EQ(nodes.size(), 4u) << nodes.dump(1);
    EXPECT_EQ(nodes[0]["title"], "需要高于Java 11的class文件");
    EXPECT_EQ(titles(nodes[0]["children"]),
              (Value{"包内独立的class文件：1个class文件需要更高的Java版本",
                     "/usr/share/java/internal.jar：1个class文件需要更高的Java版本",
                     "/usr/share/java/mr9.jar：1个class文件需要更高的Java版本",
                     "/usr/share/java/new17.jar：2个class文件需要更高的Java版本"}));
    // Index 2 is mr9.jar: only the versions/9 entry is counted, not the one at versions/12.
    EXPECT_EQ(nodes[0]["children"][2]["info"],
              "需要Java 17：1个，例如 META-INF/versions/9/a/P.class");
    EXPECT_EQ(nodes[0]["children"][3]["info"], "需要Java 17：2个，例如 a/New1.class、a/New2.class");

    // The title ends with the installed JDK's version, so only its start is compared.
    EXPECT_TRUE(nodes[1]["title"].get<std::string>().starts_with(
        "使用了JDK内部API或已移除的API（jdeps，JDK "));
    const auto* internal = child_titled(nodes[1]["children"], "/usr/share/java/internal.jar");
    ASSERT_NE(internal, nullptr) << nodes[1].dump(1);
    EXPECT_NE((*internal)["info"].get<std::string>().find(
                  "b.I -> sun.security.x509.X500Name JDK internal API"),
              std::string::npos);
    // internal.jar is the only jar with a jdeps finding.
    EXPECT_EQ(nodes[1]["children"].size(), 1u);

    // The native library group is compared whole, titles and architecture info included.
    EXPECT_EQ(nodes[2],
              (Value{{"title", "包含与处理器架构绑定的本地库"},
                     {"children",
                      {{{"title", "/usr/lib/javaapp/libpkg.so"}, {"info", "架构：x86-64"}},
                       {{"title", "/usr/share/java/native.jar!/lib/amd64/libnat.so"},
                        {"info", "架构：x86-64"}}}}}));
    EXPECT_EQ(nodes[3]["title"], "无法读取的Java归档文件");
    EXPECT_EQ(titles(nodes[3]["children"]), (Value{"/usr/share/java/broken.jar"}));
}

// At Java 17 no class needs a newer release, so the class version group disappears and the
// internals group carries the suggested replacement in its info.
TEST_F(JavaCheckTool, NewerTargetLeavesOnlyWhatTiesThePackageDown) {
    const auto nodes = findings(17);
    ASSERT_EQ(nodes.size(), 3u) << nodes.dump(1);
    EXPECT_TRUE(nodes[0]["title"].get<std::string>().starts_with("使用了JDK内部API"));
    EXPECT_EQ(nodes[0]["info"],
              "建议替换：sun.security.x509.X500Name → Use javax.security.auth.x500.X500Principal "
              "@since 1.4");
    EXPECT_EQ(nodes[1]["title"], "包含与处理器架构绑定的本地库");
}

TEST_F(JavaCheckTool, SaysSoWhenNoJdkIsInstalled) {
    // A PATH with the unpacking tools and no jdeps.
    const auto bin = tmp.path().parent_path() / (tmp.path().filename().string() + "-bin");
    fs::create_directories(bin);
    // Only tools present on the host are linked, and jdeps is left out on purpose.
    for (const auto* tool : {"dpkg-deb", "tar", "unzip", "xz", "zstd", "gzip"})
        if (fs::exists(std::string("/usr/bin/") + tool))
            fs::create_symlink(std::string("/usr/bin/") + tool, bin / tool);
    const auto nodes = findings(17, bin.string());
    // Removed before the assertions so that a failing check does not leave it behind.
    fs::remove_all(bin);
    // Without jdeps the internals group becomes a note, and at 17 there is no class version group.
    EXPECT_EQ(titles(nodes), (Value{"未安装JDK，未检查JDK内部API的使用",
                                    "包含与处理器架构绑定的本地库", "无法读取的Java归档文件"}));
}

TEST_F(JavaCheckTool, CleanPackageGivesAnEmptyList) {
    kit::DebSpec spec;
    spec.package = "cleanjava";
    spec.architecture = "all";
    const auto jar =
        javafix::build_jar(jar_spec({{"c/C.java", "package c; public class C {}"}}, 11),
                           outdir / "c.jar", outdir / "work");
    spec.files.push_back({"/usr/share/java/c.jar", kit::read_file(jar), 0644});
    const auto deb = kit::build_deb(spec, outdir / "debs");
    const auto result = check({"--java_version", "17", "--deb_path", deb, "--output_json", out});
    EXPECT_EQ(result.status, 0) << result.err;
    // A package with nothing to report still yields a JSON file, holding an empty array.
    EXPECT_EQ(shared::read_json_file(out), Value::array());
}

TEST_F(JavaCheckTool, RefusesBadArgumentsAndUnreadablePackages) {
    const auto deb = JavaPackage::get().deb;
    // Each case must fail with status 2 and the usage text: no arguments, missing --output_json, a
    // flag without value, non-numeric and negative versions, a misspelt flag, and a repeated
    // --java_version without --deb_path.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--java_version", "11", "--deb_path", deb},
        {"--java_version", "11", "--deb_path", deb, "--output_json"},
        {"--java_version", "eleven", "--deb_path", deb, "--output_json", out},
        {"--java_version", "-1", "--deb_path", deb, "--output_json", out},
        {"--java_version", "11", "--deb_path", deb, "--output", out},
        {"--java_version", "11", "--java_version", "11", "--output_json", out},
    };
    for (const auto& args : bad) {
        const auto result = check(args);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
        EXPECT_NE(result.err.find("--java_version N --deb_path P --output_json F"),
                  std::string::npos);
    }
    // A file that is not a package must give status 1, name the file in the error, write no output
    // and still remove its scratch directory.
    kit::write_random(outdir / "random.deb", 4096);
    const auto result =
        check({"--java_version", "11", "--deb_path", outdir / "random.deb", "--output_json", out});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("无法解包 " + (outdir / "random.deb")), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
