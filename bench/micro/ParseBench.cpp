// The symbol lookup over a million target symbols and the readers of large tool outputs
// (nm -C -D, objdump -p, ldd, dpkg -S, dpkg -c, file --print0), each on text generated here so
// that only the tool's own work is measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchLog.h"
#include "ComplianceCheck/DebInfo.h"
#include "ComplianceCheck/ElfDependCheck.h"
#include "ComplianceCheck/SymCheck.h"

namespace {

// Formats the value as exactly 16 zero-padded lower-case hex digits, the width nm and ldd print
// for 64-bit addresses; the buffer holds 16 digits plus the terminating null, so 0x1000 gives
// "0000000000001000".
std::string hex16(unsigned long value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016lx", value);
    return text;
}

/// A demangled C++ name of the kind nm -C prints, distinct for every `k`.
std::string cxx_symbol(int k) {
    // The class name carries all of k, so every k gives a different name, while k % 97 spreads
    // them over 97 namespaces; k = 100 gives "ns3::Widget100::draw(...) const".
    return "ns" + std::to_string(k % 97) + "::Widget" + std::to_string(k) + "::draw(std::vector<int, std::allocator<int> > const&, unsigned long) const";
}

// 1,000,000 symbols split over 40 libraries gives 25,000 per library by integer division;
// constants that do not divide evenly would silently drop the remainder.
constexpr int kTargetSymbols = 1000000;
constexpr int kLibraries = 40;
constexpr int kLookups = 10000;

// 40 libraries with 25,000 symbols each in their target copies; the host copies define the
// same plus one in 100 that the target lost. A program imports 10,000 symbols spread over all
// libraries, one in ten of them lost on the target (a warning line each, as in a real run).
struct SymbolWorld {
    // A fresh check that receives all forty libraries' symbols in the constructor body below.
    ComplianceCheck::SymCheck check{{}, shared::Value::object(), "/tmp", bench_log()};
    std::vector<ComplianceCheck::SymCheck::DepPair> deps;
    std::vector<std::string> imports;

    SymbolWorld() {
        const int per_library = kTargetSymbols / kLibraries;
        for (int lib = 0; lib < kLibraries; ++lib) {
            std::vector<std::string> target;
            std::vector<std::string> host;
            target.reserve(per_library);
            // Library lib owns the half-open range [lib * 25000, (lib + 1) * 25000), so each
            // symbol lands in exactly one library; lib 2 covers 50,000 to 74,999.
            for (int k = lib * per_library; k < (lib + 1) * per_library; ++k) {
                target.push_back(cxx_symbol(k));
                host.push_back(target.back());
                // Every k that is a multiple of 100 adds "lost_k" to the host copy only, which is
                // 250 per library and 10,000 in all.
                if (k % 100 == 0) host.push_back("lost_" + std::to_string(k));
            }
            const std::string name = "libbench" + std::to_string(lib) + ".so.1";
            // The target list is moved because it is not used again; the host list is passed as it
            // stands.
            check.add_library_symbols(name, host, std::move(target));
            // Pairs each library's file name with a "benchN" name; this one list is handed to
            // every search_sym call.
            deps.emplace_back("bench" + std::to_string(lib), name);
        }
        for (int i = 0; i < kLookups; ++i) {
            // Stepping by 7919 scatters the lookups over all libraries; 9999 * 7919 is about 79
            // million, which still fits an int. Every tenth lookup rounds k down to a multiple of
            // 100, which is exactly a name only the host has: i = 10 gives k = 79190 and the
            // import "lost_79100".
            const int k = (i * 7919) % kTargetSymbols;
            imports.push_back(i % 10 == 0 ? "lost_" + std::to_string(k - k % 100) : cxx_symbol(k));
        }
    }
};

void BM_search_sym(benchmark::State& state) {
    // Being static, the world is built once, on the first run, before the timed loop starts, and
    // later runs reuse it.
    static SymbolWorld world;
    std::size_t missing = 0;
    for (auto _ : state) {
        // Reset on each pass so the counter shows one pass: the number of the 10,000 imports for
        // which search_sym returned true. One thousand of them are lost_ names.
        missing = 0;
        for (const std::string& sym : world.imports) missing += world.check.search_sym(sym, world.deps) ? 1 : 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(world.imports.size() * state.iterations()));
    state.counters["target_symbols"] = kTargetSymbols;
    state.counters["missing"] = static_cast<double>(missing);
}
BENCHMARK(BM_search_sym)->Unit(benchmark::kMillisecond);

void BM_add_library_symbols(benchmark::State& state) {
    std::vector<std::string> symbols;
    // Built once, outside the timed loop, and copied again for each iteration below.
    for (int k = 0; k < kTargetSymbols; ++k) symbols.push_back(cxx_symbol(k));
    for (auto _ : state) {
        // The stage hands over the lists nm's reader made; copying them is not its cost.
        state.PauseTiming();
        std::vector<std::string> host = symbols;
        std::vector<std::string> target = symbols;
        auto check = std::make_unique<ComplianceCheck::SymCheck>(std::vector<std::string>{}, shared::Value::object(),
                                                                 "/tmp", bench_log());
        state.ResumeTiming();
        check->add_library_symbols("libbench.so.1", std::move(host), std::move(target));
        // Destroying the check frees a million strings, so it is also kept out of the timing.
        state.PauseTiming();
        check.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(symbols.size() * state.iterations()));
}
BENCHMARK(BM_add_library_symbols)->Unit(benchmark::kMillisecond);

// Every third line (k % 3 == 0) takes nm's undefined form, a blank address and "U". The others are
// defined "T" lines at address 0x1000 + 16k, so k = 1 gives "0000000000001010 T
// ns1::Widget1::draw(...)@@BENCH_1.0".
std::string nm_output(int lines) {
    std::string text;
    for (int k = 0; k < lines; ++k) {
        if (k % 3 == 0)
            text += "                 U " + cxx_symbol(k) + "@GLIBCXX_3.4\n";
        else
            text += hex16(0x1000 + 16ul * k) + " T " + cxx_symbol(k) + "@@BENCH_1.0\n";
    }
    return text;
}

void BM_parse_nm_symbols(benchmark::State& state) {
    const std::string text = nm_output(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The text is parsed once with each flag value, so the bytes are counted twice below.
        benchmark::DoNotOptimize(ComplianceCheck::parse_nm_symbols(text, true));
        benchmark::DoNotOptimize(ComplianceCheck::parse_nm_symbols(text, false));
    }
    state.SetBytesProcessed(static_cast<int64_t>(2 * text.size() * state.iterations()));
}
BENCHMARK(BM_parse_nm_symbols)->Arg(1000000)->Unit(benchmark::kMillisecond);

/// Times `read` over `text`, reported in bytes per second.
template <typename Read>
void time_reader(benchmark::State& state, const std::string& text, Read read) {
    // DoNotOptimize keeps the result alive, so the reader call cannot be removed as unused.
    for (auto _ : state) benchmark::DoNotOptimize(read(text));
    state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}

// A header, then `needed` NEEDED lines, then SONAME and INIT entries that are not NEEDED lines.
std::string objdump_output(int needed) {
    std::string text = "\n/usr/bin/big:     file format elf64-x86-64\n\nDynamic Section:\n";
    for (int k = 0; k < needed; ++k) text += "  NEEDED               libdep" + std::to_string(k) + ".so.1\n";
    text += "  SONAME               libbig.so.1\n  INIT                 0x0000000000001000\n";
    return text;
}

void BM_needed_libraries(benchmark::State& state) {
    time_reader(state, objdump_output(static_cast<int>(state.range(0))), ComplianceCheck::needed_libraries);
}
BENCHMARK(BM_needed_libraries)->Arg(100000)->Unit(benchmark::kMillisecond);

// Starts with the vdso line, which has no "=>", then one "name => path (address)" line per library
// at 0x7f0000000000 + 4096k, and ends with the loader line, which gives a path but no arrow.
std::string ldd_output(int libraries) {
    std::string text = "\tlinux-vdso.so.1 (0x00007ffc1a5f2000)\n";
    for (int k = 0; k < libraries; ++k) {
        text += "\tlibdep" + std::to_string(k) + ".so.1 => /usr/lib/x86_64-linux-gnu/libdep" + std::to_string(k) +
                ".so.1 (0x" + hex16(0x7f0000000000ul + 4096ul * k) + ")\n";
    }
    text += "\t/lib64/ld-linux-x86-64.so.2 (0x00007f7e2a9b1000)\n";
    return text;
}

void BM_ldd_library_paths(benchmark::State& state) {
    time_reader(state, ldd_output(static_cast<int>(state.range(0))), ComplianceCheck::ldd_library_paths);
}
BENCHMARK(BM_ldd_library_paths)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_split_dpkg_search_line(benchmark::State& state) {
    std::vector<std::string> lines;
    // Lines of the form "libdepK:amd64: path" are prepared outside the timing, and each one is
    // split per iteration.
    for (int k = 0; k < state.range(0); ++k) {
        lines.push_back("libdep" + std::to_string(k) + ":amd64: /usr/lib/x86_64-linux-gnu/libdep" + std::to_string(k) +
                        ".so.1");
    }
    for (auto _ : state) {
        for (const std::string& line : lines) benchmark::DoNotOptimize(ComplianceCheck::split_dpkg_search_line(line));
    }
    state.SetItemsProcessed(static_cast<int64_t>(lines.size() * state.iterations()));
}
BENCHMARK(BM_split_dpkg_search_line)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_deb_member_paths(benchmark::State& state) {
    std::string listing;
    for (int k = 0; k < state.range(0); ++k) {
        listing += "-rw-r--r-- root/root      1234 2026-01-01 00:00 ./usr/share/bench/dir" + std::to_string(k % 50) +
                   "/file" + std::to_string(k) + ".txt\n";
        // After every 50th file a directory entry is added, so 100,000 files bring 2,000 directory
        // lines.
        if (k % 50 == 0) listing += "drwxr-xr-x root/root         0 2026-01-01 00:00 ./usr/share/bench/dir" +
                                    std::to_string(k / 50) + "/\n";
    }
    time_reader(state, listing, ComplianceCheck::deb_member_paths);
}
BENCHMARK(BM_deb_member_paths)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_split_file_output(benchmark::State& state) {
    std::string out;
    for (int k = 0; k < state.range(0); ++k) {
        // Each record is a path, a NUL, then ": ASCII text\n", the layout that file --print0
        // gives, where the name ends at the NUL.
        out += "/tmp/DEBINFO_abcdefgh/deb/./usr/share/bench/file" + std::to_string(k) + ".txt";
        out += '\0';
        out += ": ASCII text\n";
    }
    time_reader(state, out, ComplianceCheck::split_file_output);
}
BENCHMARK(BM_split_file_output)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
