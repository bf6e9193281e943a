// The CSR transfer and ODMA passes on generated models of 100, 1,000 and
// 10,000 layers (8 cores, 2 ODMA channels, alternating DLC and ODSP groups,
// branches and model inputs; sched_test::GenerateModel). Every iteration
// schedules a freshly generated model; generating and releasing it are not
// timed. The counter "per_layer" is the CPU time of one pass over one layer:
// a pass is linear when it stays flat from 1,000 to 10,000 layers.
//
// Beside the passes, "walk" is the floor: one walk over the layer list that
// reads one register of every active DLC slot. A model of 10,000 layers takes
// some hundred megabytes, so even this walk slows down per layer as the model
// outgrows the caches; the passes are compared with it at each size.
// Each pass also runs as "<pass>/paired": both sizes side by side, the figure
// the pass is watched for (zv_paired_sizes.h).
// The counter "heap_per_layer" is the memory a generated model holds per layer
// (its layer records with their slots, lists, maps and address records): what
// it takes from the C library's heap and the bytes handed out of its node's
// region; "region_per_layer" is what the region holds from the system (its
// chunks).
// The heap and the model regions keep what they are given back (no trimming)
// and are grown once by a model of the largest size before the runs, so that
// no run pays for the first touch of fresh pages, which costs tens of
// microseconds a page on the virtual machines this runs on.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>

#include "rt_region.h"
#include "schedule_ctrans.h"
#include "schedule_odma.h"
#include "schedule_passes.h"
#include "zv_paired_sizes.h"
#include "schedule_test_model.h"

namespace {

using Pass = uint32_t (*)(model_node*);

uint32_t walk(model_node* m)
{
    uint32_t sum = 0;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        auto* l = static_cast<layer_node*>(n->item);
        for (uint32_t c = 0; c < l->core_count; ++c) {
            uint32_t v = 0;
            layer_node_csr_field_get(l, LAYER_KIND_DLC, 1, c, &v, 0x10DC, 0xFFFFFFFFu, 0);
            sum += v;
        }
    }
    benchmark::DoNotOptimize(sum);
    return 0;
}

std::unique_ptr<sched_test::TestModel> generated(int64_t layers)
{
    auto m = std::make_unique<sched_test::TestModel>();
    sched_test::GenShape shape;
    shape.layers = static_cast<uint32_t>(layers);
    sched_test::GenerateModel(*m, shape);
    (*m)->idma = 2;  // the zero fill's busier mode
    return m;
}

size_t heap_in_use() { return mallinfo2().uordblks; }

void run(benchmark::State& state, Pass pass)
{
    const int64_t layers = state.range(0);
    size_t heap = 0;
    size_t region = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const size_t before = heap_in_use();
        auto m = generated(layers);
        if (heap == 0) {
            heap = heap_in_use() - before + rt_region_in_use((*m)->region);
            region = rt_region_reserved((*m)->region);
        }
        state.ResumeTiming();
        const uint32_t rc = pass(m->node());
        state.PauseTiming();
        if (rc != 0) {
            state.SkipWithError("pass failed");
        }
        m.reset();
        state.ResumeTiming();
    }
    state.counters["heap_per_layer"] = static_cast<double>(heap) / static_cast<double>(layers);
    state.counters["region_per_layer"] = static_cast<double>(region) / static_cast<double>(layers);
    state.counters["per_layer"] = benchmark::Counter(
        static_cast<double>(layers), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The pass at 1,000 and 10,000 layers side by side (zv_paired_sizes.h): CPU
// time per layer, medians of nine rounds.
void paired(benchmark::State& state, Pass pass)
{
    zvbench::PairedSizes(state, 3, 3, [pass](uint32_t layers) {
        auto m = generated(layers);
        return zvbench::CpuSecondsOf([&] { return pass(m->node()); });
    });
}

#define SCHEDULE_BENCH(name, pass)                                                   \
    void name(benchmark::State& state) { run(state, pass); }                         \
    BENCHMARK(name)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond); \
    void name##_paired(benchmark::State& state) { paired(state, pass); }             \
    BENCHMARK(name##_paired)->Name(#name "/paired")->Iterations(1)->Unit(benchmark::kMillisecond)

SCHEDULE_BENCH(walk, walk);
SCHEDULE_BENCH(cdma_prefetch, model_schedule_cdma_prefetch);
SCHEDULE_BENCH(cdma_csr_load, model_schedule_cdma_csr_load);
SCHEDULE_BENCH(cdma_pingpong, model_schedule_cdma_pingpong);
SCHEDULE_BENCH(partition, model_schedule_partition);
SCHEDULE_BENCH(odma_src_mask, model_schedule_odma_src_mask);
SCHEDULE_BENCH(odma_cfg_rewrite, model_schedule_odma_cfg_rewrite);
SCHEDULE_BENCH(odma_pingpong, model_schedule_odma_pingpong);
SCHEDULE_BENCH(odma_reset, model_schedule_odma_reset);
SCHEDULE_BENCH(odma_csr_zero_fill, model_schedule_odma_csr_zero_fill);

}  // namespace

int main(int argc, char** argv)
{
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    rt_region_keep_limit(size_t{1} << 30);
    {
        auto warm = generated(10000);
        model_schedule_cdma_prefetch(warm->node());
        model_schedule_odma_csr_zero_fill(warm->node());
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
