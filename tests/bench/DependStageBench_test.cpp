// Benchmark of the dependency stage, run by bench/depend_stage.sh (disabled in the test suite):
// 50 programs and 30 libraries from 10 host providers, with a matching target repository.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <regex>

#include "ComplianceCheck/Check.h"
#include "ComplianceEnv.h"
#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/HostPackages.h"
#include "kit/LocalRepo.h"
#include "kit/Tool.h"
#include "shared/Log.h"

namespace {

// Ten providers with three libraries each give libraries 0 to 29; provider p owns p*3 to p*3+2.
constexpr int kProviders = 10;
constexpr int kLibsPerProvider = 3;
constexpr int kPrograms = 50;

// E.g. library 4 gives "libfxb4.so.1", used as the file name and as the soname.
std::string lib_name(int lib) { return "libfxb" + std::to_string(lib) + ".so.1"; }

// The one exported symbol, fxbN, returns N; the version script keeps every other symbol local.
kit::Elf bench_library(int lib) {
    kit::Elf elf;
    elf.path = "/usr/lib/x86_64-linux-gnu/" + lib_name(lib);
    elf.source = "int fxb" + std::to_string(lib) + "(void){return " + std::to_string(lib) + ";}\n";
    elf.shared = true;
    elf.soname = lib_name(lib);
    elf.version_script = "FXB_1.0 { global: fxb" + std::to_string(lib) + "; local: *; };\n";
    return elf;
}

// E.g. provider 2 is package fxb-prov2 with libraries 6, 7 and 8.
kit::DebSpec provider(int p) {
    kit::DebSpec spec;
    spec.package = "fxb-prov" + std::to_string(p);
    for (int j = 0; j < kLibsPerProvider; ++j)
        spec.elves.push_back(bench_library(p * kLibsPerProvider + j));
    return spec;
}

TEST(DependBench, DISABLED_DependencyStage) {
    if (!kit::is_root()) GTEST_SKIP() << "needs root: installs fixture packages with dpkg";
    compliance_test::ComplianceEnv env;
    kit::HostPackages host;
    std::vector<std::string> target;
    for (int p = 0; p < kProviders; ++p) {
        // Each provider is built twice from the same spec: one copy is installed on the host, the
        // other feeds the target repository.
        host.install(kit::build_deb(provider(p), env.dir / "debs"));
        target.push_back(kit::build_deb(provider(p), env.dir / "target"));
    }
    // The target repository also gets a libc6 package carrying the host's version and its
    // libc.so.6.
    kit::DebSpec libc6;
    libc6.package = "libc6";
    libc6.version = kit::run_checked({"dpkg-query", "-W", "-f=${Version}", "libc6"});
    libc6.files = {{"/lib/x86_64-linux-gnu/libc.so.6",
                    kit::read_file("/lib/x86_64-linux-gnu/libc.so.6"), 0755}};
    target.push_back(kit::build_deb(libc6, env.dir / "target"));

    const int libraries = kProviders * kLibsPerProvider;
    kit::DebSpec app;
    app.package = "fxb-app";
    std::string depends;
    for (int p = 0; p < kProviders; ++p)
        depends += (p ? ", fxb-prov" : "fxb-prov") + std::to_string(p);
    app.fields = {{"Depends", depends}};
    for (int k = 0; k < kPrograms; ++k) {
        kit::Elf elf;
        elf.path = "/usr/bin/fxb-prog" + std::to_string(k);
        std::string decls, calls = "0";
        // Each program links three libraries at offsets 0, 7 and 13 modulo 30; e.g. program 25
        // uses 25, 2 and 8, and main returns 0+fxb25()+fxb2()+fxb8().
        for (int lib : {k % libraries, (k + 7) % libraries, (k + 13) % libraries}) {
            decls += "int fxb" + std::to_string(lib) + "(void);";
            calls += "+fxb" + std::to_string(lib) + "()";
            elf.link.push_back("/usr/lib/x86_64-linux-gnu/" + lib_name(lib));
        }
        elf.source = decls + "\nint main(void){return " + calls + ";}\n";
        app.elves.push_back(elf);
    }
    const std::string app_deb = kit::build_deb(app, env.dir / "debs");
    host.install(app_deb);
    kit::LocalRepo repo(env.dir / "repo", target);
    kit::write_conf_list(env.conf_root(), "norvix-b.list", repo.source_line());

    ComplianceCheck::Check check("debug", app_deb, "uos-1060", "norvix-b", "any", "unused");
    // These run before the clock starts, so only depend_is_exist is timed.
    check.get_deb_info();
    check.file_check();
    const auto start = std::chrono::steady_clock::now();
    check.depend_is_exist();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    std::map<std::string, int> runs;
    // Counts each logged "Run" or "Run:" command by its first word plus one dash option or a
    // listed subcommand; e.g. "Run: apt-cache madison x" counts as "apt-cache madison".
    const std::regex run_line(R"(Run:? (\S+(?: -[A-Za-z]+| madison| download| update| search)?))");
    const std::string log = kit::read_file(check.log->log_name());
    for (auto it = std::sregex_iterator(log.begin(), log.end(), run_line);
         it != std::sregex_iterator(); ++it) {
        ++runs[(*it)[1]];
    }
    std::cout << "dependency stage: " << took.count() << " s for " << kPrograms << " programs, "
              << libraries << " libraries, " << kProviders << " providers\n";
    for (const auto& [tool, count] : runs) std::cout << "  " << count << " x " << tool << "\n";
    EXPECT_EQ(check.test_res["so"], 0);
    // Expects eleven entries, one more than the providers.
    EXPECT_EQ(check.dep_info.size(), static_cast<std::size_t>(kProviders + 1));
    shared::RootLogger::instance().reset_for_tests();
}

}  // namespace
