// libzvcm: one error-text lookup into a caller's 256-byte buffer, over codes
// of every family (with and without a text).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "zvcm_errors.h"

static void BM_ErrorTextLookup(benchmark::State& state) {
    static const uint32_t kCodes[] = {0,      101013, 200007, 301034, 401007, 404015, 500020,
                                      500124, 610036, 700018, 803029, 999991, 123456, 70001};
    char buf[256];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarnwick::zvcm::lookupErrorText(kCodes[i], buf, sizeof(buf)));
        benchmark::DoNotOptimize(buf);
        i = (i + 1) % (sizeof(kCodes) / sizeof(kCodes[0]));
    }
}
BENCHMARK(BM_ErrorTextLookup);

BENCHMARK_MAIN();
