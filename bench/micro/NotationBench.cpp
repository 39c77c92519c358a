// The record writers on a tree of 100,000 nodes, shaped like a run's findings: providers,
// libraries, symbols with their info texts.
#include <benchmark/benchmark.h>

#include "shared/JsonFile.h"
#include "shared/Notation.h"
#include "shared/Value.h"

namespace {

// Builds a tree of exactly `nodes` values, since every increment of `made` is checked against it.
// Each full provider counts 1 + 10 libraries + 10 × 98 symbols = 991 nodes, so 100,000 gives 100
// full providers (99,100) and a last one holding 9 full libraries and a tenth with 7 symbols.
shared::Value findings_tree(int nodes) {
    shared::Value tree = shared::Value::array();
    int made = 0;
    for (int p = 0; made < nodes; ++p) {
        shared::Value provider = {{"title", "libprovider" + std::to_string(p)},
                                  {"children", shared::Value::array()}};
        ++made;
        for (int l = 0; l < 10 && made < nodes; ++l) {
            shared::Value library = {
                {"title", "libp" + std::to_string(p) + "_" + std::to_string(l) + ".so.1"},
                {"children", shared::Value::array()}};
            ++made;
            // Symbol titles and info texts carry non-ASCII text, a tab, double quotes and an
            // apostrophe, so the writers meet characters that need escaping.
            for (int s = 0; s < 98 && made < nodes; ++s, ++made) {
                std::string n = std::to_string(s);
                library["children"].push_back(
                    {{"title", "ns::f" + n + "(std::__cxx11::basic_string<char> const&) api 缺失"},
                     {"info", "使用该符号的程序有：/usr/bin/prog" + n + " /usr/bin/it's\t\"q\""},
                     {"count", s},
                     {"ok", s % 2 == 0}});
            }
            provider["children"].push_back(std::move(library));
        }
        tree.push_back(std::move(provider));
    }
    return tree;
}

// The tree is built once, outside the timed loop. The size of the last text, times the iteration
// count, gives the byte rate, since every pass writes the same tree.
void BM_to_notation(benchmark::State& state) {
    shared::Value tree = findings_tree(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = shared::to_notation(tree);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_to_notation)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_to_json_text(benchmark::State& state) {
    shared::Value tree = findings_tree(static_cast<int>(state.range(0)));
    // The second argument sets the ascii flag passed to to_json_text; the two registrations time
    // the same tree with it set and cleared.
    bool ascii = state.range(1) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = shared::to_json_text(tree, ascii);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_to_json_text)->Args({100000, 1})->Args({100000, 0})->Unit(benchmark::kMillisecond);

}  // namespace
