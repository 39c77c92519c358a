// The dependency stage of a compliance run on fixture packages installed on the host and a
// fixture target repository, driven stage by stage as the front end does.

#include <gtest/gtest.h>

#include <optional>

#include "ComplianceCheck/Check.h"
#include "ComplianceEnv.h"
#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/HostPackages.h"
#include "kit/LocalRepo.h"
#include "kit/Tool.h"
#include "shared/JsonFile.h"
#include "shared/Log.h"

namespace {

using ComplianceCheck::Check;
using shared::Value;

using kit::kLibDir;

// Builds a shared library through kit::shared_library with an optional version script. It then
// adds the libraries it links against.
kit::Elf library(const std::string& name, const std::string& source,
                 const std::string& version_script = "", std::vector<std::string> link = {}) {
    kit::Elf elf = kit::shared_library(name, source, version_script);
    elf.link = std::move(link);
    return elf;
}

// A plain executable at `path`, built from `source` and linked against the listed libraries.
kit::Elf program(const std::string& path, const std::string& source,
                 std::vector<std::string> link) {
    kit::Elf elf;
    elf.path = path;
    elf.source = source;
    elf.link = std::move(link);
    return elf;
}

// A package spec with the given ELF files. A Depends field is added only when `depends` is
// non-empty.
kit::DebSpec package(const std::string& name, const std::string& version,
                     std::vector<kit::Elf> elves = {}, const std::string& depends = "") {
    kit::DebSpec spec;
    spec.package = name;
    spec.version = version;
    spec.elves = std::move(elves);
    if (!depends.empty()) spec.fields = {{"Depends", depends}};
    return spec;
}

// The script puts fxgood in FXGOOD_1.0 and fxgood2 in FXGOOD_2.0. A program calling fxgood2
// therefore needs version FXGOOD_2.0 of libfxgood.
const std::string kGoodSource = "int fxgood(void){return 1;}\nint fxgood2(void){return 2;}\n";
const std::string kGoodScript =
    "FXGOOD_1.0 { global: fxgood; local: *; };\nFXGOOD_2.0 { global: fxgood2; } FXGOOD_1.0;\n";
// own2 is defined but hidden by "local: *", since only own0 (OWN_1.0) and own1 (OWN_1.1) are
// listed.
const std::string kOwnSource =
    "int own0(void){return 0;}\nint own1(void){return 1;}\nint own2(void){return 2;}\n";
const std::string kOwnScript =
    "OWN_1.0 { global: own0; local: *; };\nOWN_1.1 { global: own1; } OWN_1.0;\n";

class DependStage : public ::testing::Test {
  protected:
    void SetUp() override {
        // fxp-good1 with the two-version libfxgood is installed on the host before every test.
        if (!kit::is_root()) GTEST_SKIP() << "needs root: installs fixture packages with dpkg";
        host.install(build(
            package("fxp-good1", "1.0", {library("libfxgood.so.1", kGoodSource, kGoodScript)})));
    }
    // Resets the shared root logger so that the next test's Check starts with a fresh log.
    void TearDown() override { shared::RootLogger::instance().reset_for_tests(); }

    std::string build(const kit::DebSpec& spec) { return kit::build_deb(spec, env.dir / "debs"); }

    /// The target's C library: the host's own file, so that every program finds its versions.
    std::string target_libc6() {
        // The libc6 version comes from the host's dpkg, and the file is the host's own libc, so
        // the target's version checks match the host's programs.
        kit::DebSpec spec =
            package("libc6", kit::run_checked({"dpkg-query", "-W", "-f=${Version}", "libc6"}));
        spec.files = {{"/lib/x86_64-linux-gnu/libc.so.6",
                       kit::read_file("/lib/x86_64-linux-gnu/libc.so.6"), 0755}};
        return kit::build_deb(spec, env.dir / "target");
    }

    /// Runs the stages up to the dependency stage against a repository of `target` packages.
    Check& run(const std::string& app_deb, const std::vector<std::string>& target) {
        // Writes the target source list, builds a Check with target "norvix-b", and runs
        // get_deb_info, file_check and depend_is_exist in the order the front end does. The Check
        // is kept so that tests can read its fields.
        repo.emplace(env.dir / "repo", target);
        kit::write_conf_list(env.conf_root(), "norvix-b.list", repo->source_line());
        check.emplace("debug", app_deb, "uos-1060", "norvix-b", "any", "unused");
        check->get_deb_info();
        check->file_check();
        check->depend_is_exist();
        return *check;
    }

    std::string run_dir() const { return check->path; }

    compliance_test::ComplianceEnv env;
    kit::HostPackages host;
    std::optional<kit::LocalRepo> repo;
    std::optional<Check> check;
};

TEST_F(DependStage, EverythingSatisfied) {
    const std::string app = build(package(
        "fxp-okapp", "1.0",
        {program("/usr/bin/fxp-okapp", "int fxgood(void);\nint main(void){return fxgood();}\n",
                 {kLibDir + "libfxgood.so.1"})},
        "fxp-good1 (>= 1.0)"));
    host.install(app);
    kit::DebSpec good_target =
        package("fxp-good1", "1.0", {library("libfxgood.so.1", kGoodSource, kGoodScript)});
    // The target has the same fxp-good1 build and the host's libc6, so every dependency and symbol
    // version is satisfied.
    Check& c = run(app, {kit::build_deb(good_target, env.dir / "target"), target_libc6()});

    EXPECT_EQ(c.overview["control_depend"], "通过");
    EXPECT_EQ(c.overview["ldd_depend"], "通过");
    EXPECT_EQ(c.overview["ver_depend"], "通过");
    EXPECT_EQ(c.test_res, (Value{{"api", 0}, {"abi", 0}, {"so", 0}, {"deb", 0}}));
    EXPECT_TRUE(c.err_dep.empty());
    EXPECT_TRUE(c.depend_error.empty());
    EXPECT_TRUE(c.run_error.empty());
    EXPECT_EQ(c.so_vers_missing, Value::object());
    // One Depends entry gives 1. The two external libraries are libfxgood.so.1 and libc.so.6,
    // giving 2.
    EXPECT_EQ(c.install_num, "<p>安装依赖包数量：1个</p>");
    EXPECT_EQ(c.C_cum, "<p>调用外部so库数量：2个</p>");

    const Value so_list = shared::read_json_file(run_dir() + "/info/so_list.json");
    const Value deb_list = shared::read_json_file(run_dir() + "/info/deb_list.json");
    EXPECT_EQ(so_list, c.so_info);
    EXPECT_EQ(deb_list, c.dep_info);
    // The program's C library is traced to libc6 on this merged-/usr host.
    EXPECT_EQ(so_list["libc.so.6"]["deb"], "libc6");
    EXPECT_EQ(so_list["libc.so.6"]["checkso"],
              run_dir() + "/depend_file/lib/x86_64-linux-gnu/libc.so.6");
    EXPECT_EQ(so_list["libfxgood.so.1"]["checkso"],
              run_dir() + "/depend_file" + kLibDir + "libfxgood.so.1");
    EXPECT_EQ(
        deb_list["fxp-good1"],
        (Value{{"so", {"libfxgood.so.1"}}, {"runso_version", "1.0"}, {"checkos_version", "1.0"}}));
}

TEST_F(DependStage, ReportsEveryKindOfFinding) {
    // libfxneed on the host was built against the package's own libfxown; the target's copy
    // needs OWN_1.2, which the package's libfxown lacks.
    const std::string old_own = kit::compile_elf(library("libfxown.so.1", kOwnSource, kOwnScript),
                                                 env.dir / "old/libfxown.so.1", env.dir / "build");
    const std::string new_own = kit::compile_elf(
        library("libfxown.so.1", kOwnSource, kOwnScript + "OWN_1.2 { global: own2; } OWN_1.1;\n"),
        env.dir / "new/libfxown.so.1", env.dir / "build");
    // Host packages, each set against the target below. fxp-gone1 is absent there, though
    // fxp-gone2 has the same library. The target's fxp-split1 moves its library into
    // fxp-splitcore. fxp-old is 2.0 on the host but 1.0 in the target. libfxsim1 has only
    // libfxsim3 as a near match.
    for (const auto& spec :
         {package("fxp-gone1", "1.0", {library("libfxgone.so.1", "int fxgone(void){return 1;}\n")}),
          package("fxp-split1", "1.0",
                  {library("libfxsplit.so.1", "int fxsplit(void){return 1;}\n")}),
          package("fxp-need1", "1.0",
                  {library("libfxneed.so.1", "int own0(void);\nint fxneed(void){return own0();}\n",
                           "", {old_own})}),
          package("fxp-old", "2.0"), package("libfxsim1", "1.0")}) {
        host.install(build(spec));
    }
    const std::string main_source =
        "int fxgood2(void);int fxgone(void);int fxsplit(void);int fxneed(void);int own1(void);\n"
        "int main(void){return fxgood2()+fxgone()+fxsplit()+fxneed()+own1();}\n";
    // The app bundles libfxown, requires fxp-old (>= 2.0), and calls into each library, so every
    // kind of finding has a source.
    const std::string app =
        build(package("fxp-app", "1.0",
                      {library("libfxown.so.1", kOwnSource, kOwnScript),
                       program("/usr/bin/fxp-app", main_source,
                               {kLibDir + "libfxgood.so.1", kLibDir + "libfxgone.so.1",
                                kLibDir + "libfxsplit.so.1", kLibDir + "libfxneed.so.1",
                                kLibDir + "libfxown.so.1"})},
                      "fxp-good1, fxp-old (>= 2.0), libfxsim1"));
    host.install(app);

    auto target = [&](const kit::DebSpec& spec) {
        return kit::build_deb(spec, env.dir / "target");
    };
    const std::vector<std::string> target_debs = {
        target_libc6(),
        // FXGOOD_2.0 exists only in the host's build.
        target(package("fxp-good1", "1.0",
                       {library("libfxgood.so.1", kGoodSource,
                                "FXGOOD_1.0 { global: fxgood; fxgood2; local: *; };\n")})),
        target(package("fxp-gone2", "1.0",
                       {library("libfxgone.so.1", "int fxgone(void){return 1;}\n")})),
        target(package("fxp-split1", "1.0", {}, "fxp-splitcore")),
        target(package("fxp-splitcore", "1.0",
                       {library("libfxsplit.so.1", "int fxsplit(void){return 1;}\n")})),
        target(package(
            "fxp-need1", "1.0",
            {library("libfxneed.so.1", "int own2(void);\nint fxneed(void){return own2();}\n", "",
                     {new_own})})),
        target(package("fxp-old", "1.0")),
        target(package("libfxsim3", "1.0")),
    };
    Check& c = run(app, target_debs);

    // Control-level failures: fxp-old exists only below the required version, and libfxsim1 is
    // missing with libfxsim3 named as a candidate.
    EXPECT_EQ(
        c.depend_error,
        (Value{{{"title", "fxp-old:  在目标系统没有合适版本(>= 2.0)"},
                {"info", "<br>安装包内没有程序所需依赖库"}},
               {{"title", "libfxsim1: 在目标系统源内缺失(查询到类似包libfxsim3可以尝试适配使用)"},
                {"info", "<br>安装包内没有程序所需依赖库"}}}));
    // The runtime failure names the missing provider fxp-gone1, the alternative fxp-gone2, and the
    // program that loads libfxgone.so.1.
    EXPECT_EQ(
        c.run_error,
        (Value{{{"title",
                 "fxp-gone1运行环境中动态库实际运行由该包提供，现在目标系统中未找到此包，可查询fxp-"
                 "gone2 "
                 "等包中包含的同名动态库来尝试运行对应运行依赖库libfxgone.so.1"},
                {"info", "<br>以下程序依赖该软件包内动态库libfxgone.so.1: /usr/bin/fxp-app"}}}));
    EXPECT_EQ(c.overview["control_depend"], "未通过");
    EXPECT_EQ(c.overview["ldd_depend"], "警告");
    EXPECT_EQ(c.overview["ver_depend"], "警告");
    // The bundled libfxown lacks OWN_1.2, which the target's libfxneed requires.
    EXPECT_EQ(c.run_risk["fix"], Value::array({"该应用打包自包含库方式不规范（自包含库libfxown.so."
                                               "1 缺少引用版本['OWN_1.2']）,可能会影响运行"}));
    EXPECT_EQ(c.test_res["so"], 0);
    // Three failing packages: fxp-old, libfxsim1 and fxp-gone1, matching err_dep in order.
    EXPECT_EQ(c.test_res["deb"], 3);
    EXPECT_EQ(c.err_dep, (std::vector<std::string>{"fxp-old", "libfxsim1", "fxp-gone1"}));
    // Keyed by library, then missing version, then the programs that need it.
    EXPECT_EQ(c.so_vers_missing,
              (Value{{"libfxgood.so.1", {{"FXGOOD_2.0", {"/usr/bin/fxp-app"}}}}}));

    const Value so_list = shared::read_json_file(run_dir() + "/info/so_list.json");
    // The provider's target version lacks libfxsplit; its dependency fxp-splitcore has it.
    EXPECT_EQ(so_list["libfxsplit.so.1"]["checkso"],
              run_dir() + "/depend_file" + kLibDir + "libfxsplit.so.1");
    // A provider missing from the target: its library is not searched for.
    EXPECT_FALSE(so_list["libfxgone.so.1"].contains("checkso"));
    // The app's bundled libfxown is not listed as an external library.
    EXPECT_FALSE(so_list.contains("libfxown.so.1"));
    EXPECT_EQ(so_list["libc.so.6"]["deb"], "libc6");

    // The log must also record the missing symbol version, the library found through fxp-split1's
    // dependency, and the failed download of fxp-gone1.
    const std::string log = kit::read_file(c.log->log_name());
    EXPECT_NE(
        log.find("No Find elf：/usr/bin/fxp-app dependent version FXGOOD_2.0 in so:libfxgood.so.1"),
        std::string::npos);
    EXPECT_NE(log.find("在fxp-split1依赖包中找到动态库libfxsplit.so.1"), std::string::npos);
    EXPECT_NE(log.find("下载安装包失败: 目标源没有deb fxp-gone1"), std::string::npos);
}

}  // namespace
