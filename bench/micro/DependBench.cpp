// The dependency and symbol stages' own work: the library match over a large target tree,
// the version header reader, and the readers of nm, objdump/ldd and dpkg -S output measured
// against the bare tool run (their difference is what the stage adds to the tool).
#if __has_include("ComplianceCheck/ElfDependCheck.h") && __has_include("ComplianceCheck/SymCheck.h")

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchLog.h"
#include "ComplianceCheck/ElfDependCheck.h"
#include "ComplianceCheck/SymCheck.h"
#include "shared/ProcessRunner.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> target_tree(int files) {
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(files));
    for (int k = 0; k < files; ++k) {
        std::string n = std::to_string(k);
        switch (k % 4) {
            case 0:
                paths.push_back("/w/depend_file/usr/lib/x86_64-linux-gnu/libthing" + n + ".so.1");
                break;
            case 1:
                paths.push_back("/w/depend_file/usr/lib/x86_64-linux-gnu/libthing" + n + ".so");
                break;
            default:
                paths.push_back("/w/depend_file/usr/share/doc/pkg" + n + "/changelog.Debian.gz");
        }
    }
    paths.push_back("/w/depend_file/usr/lib/x86_64-linux-gnu/libwanted.so.3");
    return paths;
}

void BM_find_so(benchmark::State& state) {
    ComplianceCheck::ElfDependCheck check(bench_log(), "any", {}, "/w");
    check.so_info["libwanted.so.1.1"] = {{"runso", "/usr/lib/x86_64-linux-gnu/libwanted.so.1.1"}};
    std::vector<std::string> paths = target_tree(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(check.find_so("libwanted.so.1.1", paths));
    state.SetItemsProcessed(static_cast<int64_t>(paths.size() * state.iterations()));
}
BENCHMARK(BM_find_so)->Arg(100000)->Unit(benchmark::kMillisecond);

// objdump -p of a library with many version definitions and of a program with many
// reference blocks, as one text.
std::string version_headers_text(int blocks) {
    std::string text = "\nVersion definitions:\n1 0x01 0x0865f4e6 libbig.so.1\n";
    for (int k = 0; k < blocks * 10; ++k) {
        text += std::to_string(k + 2) + " 0x00 0x0a0c8d" + std::to_string(10 + k % 90) + " BIG_" +
                std::to_string(k) + ".0\n";
    }
    text += "\nVersion References:\n";
    for (int b = 0; b < blocks; ++b) {
        text += "  required from libdep" + std::to_string(b) + ".so.1:\n";
        for (int k = 0; k < 10; ++k) {
            text += "    0x0" + std::to_string(1000000 + b * 10 + k) + " 0x00 0" +
                    std::to_string(k) + " DEP" + std::to_string(b) + "_" + std::to_string(k) + "\n";
        }
    }
    return text;
}

void BM_parse_version_headers(benchmark::State& state) {
    std::string text = version_headers_text(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ComplianceCheck::parse_version_headers(text));
    state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
    state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
}
BENCHMARK(BM_parse_version_headers)->Arg(10000)->Unit(benchmark::kMillisecond);

// The largest C++ library of the host: the C++ runtime, whose demangled symbol table is what
// the symbol stage reads for every C++ program's provider.
const std::string kCxxRuntime = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";

void BM_nm_tool_alone(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(shared::run_process({"nm", "-C", "-D", kCxxRuntime}));
}
BENCHMARK(BM_nm_tool_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_get_so_sym(benchmark::State& state) {
    ComplianceCheck::SymCheck check({}, shared::Value::object(), "/tmp", bench_log());
    std::string file = fs::path(bench_log().log_name()).parent_path() / "sym/libstdc++.so.6.json";
    std::size_t count = 0;
    for (auto _ : state) count = check.get_so_sym(kCxxRuntime, file).size();
    state.counters["symbols"] = static_cast<double>(count);
}
BENCHMARK(BM_get_so_sym)->Unit(benchmark::kMillisecond)->UseRealTime();

// A host program that loads several libraries: objdump -p and ldd, bare and through the
// discovery step.
const std::string kProgram = "/usr/bin/apt";

void BM_objdump_ldd_tools_alone(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(shared::run_process({"objdump", "-p", kProgram}));
        benchmark::DoNotOptimize(shared::run_process({"ldd", kProgram}));
    }
}
BENCHMARK(BM_objdump_ldd_tools_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_get_elf_depend_so(benchmark::State& state) {
    for (auto _ : state) {
        ComplianceCheck::ElfDependCheck check(bench_log(), "any", {kProgram}, "/tmp");
        benchmark::DoNotOptimize(check.get_elf_depend_so(kProgram));
    }
}
BENCHMARK(BM_get_elf_depend_so)->Unit(benchmark::kMillisecond)->UseRealTime();

// The owners of every library in the host's library directory: one dpkg -S run, bare and
// through the provider lookup (which also opens the host's package cache).
ComplianceCheck::ElfDependCheck::Pairs host_libraries() {
    ComplianceCheck::ElfDependCheck::Pairs pairs;
    for (const auto& entry : fs::directory_iterator("/usr/lib/x86_64-linux-gnu")) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.find(".so.") != std::string::npos) {
            pairs.emplace_back(name, entry.path().string());
        }
    }
    return pairs;
}

void BM_dpkg_search_tool_alone(benchmark::State& state) {
    std::vector<std::string> argv = {"dpkg", "-S"};
    for (const auto& pair : host_libraries()) argv.push_back(pair.second);
    for (auto _ : state) benchmark::DoNotOptimize(shared::run_process(argv));
    state.counters["paths"] = static_cast<double>(argv.size() - 2);
}
BENCHMARK(BM_dpkg_search_tool_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_get_deb_name(benchmark::State& state) {
    auto pairs = host_libraries();
    for (auto _ : state) {
        ComplianceCheck::ElfDependCheck check(bench_log(), "any", {}, "/tmp");
        for (const auto& [so, path] : pairs) check.so_info[so] = {{"runso", path}};
        benchmark::DoNotOptimize(check.get_deb_name(pairs));
    }
    state.counters["paths"] = static_cast<double>(pairs.size());
}
BENCHMARK(BM_get_deb_name)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif
