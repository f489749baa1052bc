/*
 * Times the building of a 64-character string by single-character appends with Google Benchmark.
 */
#include <benchmark/benchmark.h>

#include <string>

static void BM_StringAppend(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < 64; ++i)
            s += 'x';
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_StringAppend);
