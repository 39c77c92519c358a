// Opening the host's package cache, which the stages do once per provider lookup and per
// installed-version question. With Dir::Cache::pkgcache "" (as Debian's docker images set it)
// every open builds the cache from the list files in memory.
#include <benchmark/benchmark.h>

#include "shared/AptPkg.h"

namespace {

void BM_host_cache_open(benchmark::State& state) {
    for (auto _ : state) {
        shared::aptpkg::HostCache cache;
        benchmark::DoNotOptimize(cache.installed_version("dpkg"));
    }
}
BENCHMARK(BM_host_cache_open)->Unit(benchmark::kMillisecond);

}  // namespace
