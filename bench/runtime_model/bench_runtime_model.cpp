// Model memory on the simulator (run under zvsim-run; the built-in host's
// die has the runtime node's defaults).
//   Plan/*: a model node with 2,000 recorded DLC allocations and frees in
//     card DDR (groups, ODMA, weight and ping-pong requests among them) and
//     four per-batch inputs and outputs plans batch size 8. Target: under
//     20 ms; no driver request but the card blocks, and at most six blocks
//     per cluster batch plus one per input/output and batch (the bound).
//   Weight/*: a weight of exactly the weight DMA's boundary (32 MiB, four
//     cores) copied to the card, beside memcpy of the same bytes (the
//     bound). Target: 2 GB/s or more, one block and one positioned write.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rt_model.h"
#include "zvccrt.h"
#include "bench_counts.h"
#include "zvsim_client.h"

namespace {

const char kName[] = "bench/node";
constexpr uint32_t kBatch = 8;
constexpr uint32_t kInouts = 4;
constexpr uint32_t kWeightBytes = 32u << 20;

using benchcount::TraceLines;
using benchcount::WriteCalls;

// 2,000 recorded requests: 1,200 allocations and 800 frees of earlier ones.
void RecordHistory()
{
    std::vector<uint64_t> live;
    uint32_t seed = 12345;
    for (int i = 0; i < 1200; ++i) {
        seed = seed * 1103515245u + 12345u;
        uint32_t sizes[2] = {0x1000u + (seed >> 16) % 0x10000u, 0x800u + (seed >> 8) % 0x8000u};
        const uint32_t kind = (seed >> 24) % 8;
        const uint32_t flags = kind == 1   ? ZVCCRT_DLC_ODMA
                               : kind == 2 ? ZVCCRT_DLC_WEIGHT
                               : kind == 3 ? ZVCCRT_DLC_PINGPONG
                                           : ZVCCRT_DLC_DDR;
        const int32_t group = kind == 4 ? static_cast<int32_t>(i % 16) : -1;
        uint64_t key = 0;
        if (zvccrt_malloc_dlc(0, kName, 2, sizes, group, flags, &key) == 0) live.push_back(key);
        if (i % 3 != 0 && !live.empty()) {
            zvccrt_free_dlc(0, kName, live[live.size() / 2]);
            live.erase(live.begin() + static_cast<long>(live.size() / 2));
        }
    }
}

void BM_Plan(benchmark::State& state)
{
    if (zvccrt_init(0) != 0 || zvccrt_create_model(0, kName) != 0 || zvccrt_create_model_node(0, kName, 0, 0, 1) != 0) {
        state.SkipWithError("no model node");
        return;
    }
    for (uint32_t i = 0; i < kInouts; ++i) {
        uint32_t sizes[] = {0x10000};
        uint64_t key = 0;
        zvccrt_malloc_inout_model(0, kName, 1, sizes, &key);
    }
    double blocks = 0, other = 0;
    for (auto _ : state) {
        state.PauseTiming();
        zvccrt_reset_dlc(0, kName);
        RecordHistory();
        zvsim::ClearTrace();
        state.ResumeTiming();
        if (zvccrt_malloc_batch_model(0, kName, kBatch) != 0) state.SkipWithError("planning failed");
        state.PauseTiming();
        blocks = TraceLines("0xc0245681");
        other = TraceLines("") - blocks - TraceLines("0xc0145682");
        state.ResumeTiming();
    }
    state.counters["card_blocks"] = blocks;
    state.counters["block_bound"] = 6 * kBatch + kInouts * kBatch;
    state.counters["other_requests"] = other;
    zvccrt_destroy_model_node(0, kName);
    zvccrt_destroy_model(0, kName);
    zvccrt_deinit(0);
}
BENCHMARK(BM_Plan)->Name("Plan/2000_requests_batch_8")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WeightCopy(benchmark::State& state)
{
    const uint64_t key = 0x100000000000ull;
    uint32_t sizes[4] = {kWeightBytes / 4, kWeightBytes / 4, kWeightBytes / 4, kWeightBytes / 4};
    if (zvccrt_init(0) != 0 || zvccrt_create_model(0, kName) != 0 ||
        zvccrt_malloc_weight(0, kName, key, 4, sizes) != 0) {
        state.SkipWithError("no weight");
        return;
    }
    std::vector<uint8_t> host(kWeightBytes, 0x3c);
    zvccrt_copy_weight(0, kName, key, host.data(), kWeightBytes, 0);  // card pages exist
    const long before = WriteCalls();
    const long probe = WriteCalls() - before;  // the calls of one WriteCalls
    const long start = WriteCalls();
    for (auto _ : state) {
        if (zvccrt_copy_weight(0, kName, key, host.data(), kWeightBytes, 0) != 0) state.SkipWithError("copy failed");
    }
    const long calls = WriteCalls() - start - probe;
    state.counters["writes_per_copy"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
    // One block: the four cores' pieces follow each other.
    model_key k;
    rt_model_key_parse(kName, &k);
    device_info* d = g_dev_list_find(0);
    auto* m = static_cast<model_info*>(d->ops.find_model(d, &k));
    mem_core_info first{}, last{};
    m->ops._get_mem_core_info(m, key, 0, &first);
    m->ops._get_mem_core_info(m, key, 3, &last);
    state.counters["blocks"] = last.addr == first.addr + 3ull * (kWeightBytes / 4) ? 1 : 4;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWeightBytes);
    zvccrt_destroy_model(0, kName);
    zvccrt_deinit(0);
}
BENCHMARK(BM_WeightCopy)->Name("Weight/copy_32MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> a(kWeightBytes, 0x3c), b(kWeightBytes, 0);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kWeightBytes);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWeightBytes);
}
BENCHMARK(BM_Memcpy)->Name("Weight/memcpy_32MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
