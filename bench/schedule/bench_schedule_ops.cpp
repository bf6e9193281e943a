// The op builders and the benchmarks' model generator.
//   Insert/<builder>: one op put by a builder into a DLC slot whose list holds
//     64 ops, 64 layers per round (the list is brought back to 64 ops between
//     rounds, outside the timing). Target: under 1 us per insert. The rows:
//     jump_propo (the op goes behind all 64), dlc_poll_7c (into the middle),
//     dlc_poll_7c_once (the duplicate walk first), and the bare
//     layer_node_op_insert beside them (the peer).
//   Generate/layers:N: building (and releasing) a generated model of N
//     layers with the heap kept (the set-up cost of the pass benchmarks;
//     linear in N once the first round has faulted the pages in).
#include <benchmark/benchmark.h>

#include <vector>

#include "schedule_ops.h"
#include "schedule_test_model.h"

namespace {

constexpr uint32_t kCore = 2;
constexpr uint32_t kListOps = 64;
constexpr uint32_t kLayers = 64;

using Builder = uint32_t (*)(layer_node*, uint32_t);

uint32_t jump_propo(layer_node* l, uint32_t core) { return schedule_jump_propo(l, LAYER_KIND_DLC, core); }
uint32_t bare_insert(layer_node* l, uint32_t core)
{
    const layer_op op{38, 0, 0x1E00000100000000ull};
    return layer_node_op_insert(l, LAYER_KIND_DLC, core, &op);
}

// 64 layers whose DLC slot holds 64 ops with keys 0 .. 47 (none equal to
// what the builders add, so that "once" builders always add).
struct Lists {
    sched_test::TestModel model;
    std::vector<layer_node*> layers;
    Lists()
    {
        for (uint32_t n = 0; n < kLayers; ++n) {
            sched_test::LayerBuilder b = model.AddLayer().Dlc(kCore);
            for (uint32_t k = 0; k < kListOps; ++k) {
                b.Op(LAYER_KIND_DLC, kCore, k * 48 / kListOps, 0x0A00000000000000ull | k);
            }
            layers.push_back(b);
        }
    }
    // Drops the op the last round added (the only op with its key beyond
    // the list's own words).
    void Reset(uint32_t key)
    {
        for (layer_node* l : layers) {
            auto* list = static_cast<rt_list*>(layer_node_get_map(l, LAYER_KIND_DLC, kCore, 0));
            for (rt_list_node* n = list->first; n != nullptr; n = n->next) {
                const auto* op = static_cast<const layer_op*>(n->item);
                if (op->key == key && (op->word >> 56) != 0x0A) {
                    rt_list_remove_node(list, n);
                    break;
                }
            }
        }
    }
};

void Insert(benchmark::State& state, Builder build, uint32_t key)
{
    Lists lists;
    for (auto _ : state) {
        for (layer_node* l : lists.layers) {
            benchmark::DoNotOptimize(build(l, kCore));
        }
        state.PauseTiming();
        lists.Reset(key);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLayers);
    state.counters["inserts_per_round"] = kLayers;
}

void Generate(benchmark::State& state)
{
    sched_test::KeepHeapForModels();
    sched_test::GenShape g;
    g.layers = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        sched_test::TestModel m;
        sched_test::GenerateModel(m, g);
        benchmark::DoNotOptimize(m.LayerCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK_CAPTURE(Insert, jump_propo, jump_propo, 48)->Name("Insert/jump_propo");
BENCHMARK_CAPTURE(Insert, dlc_poll_7c, schedule_dlc_poll_7c, 38)->Name("Insert/dlc_poll_7c");
BENCHMARK_CAPTURE(Insert, dlc_poll_7c_once, schedule_dlc_poll_7c_once, 38)->Name("Insert/dlc_poll_7c_once");
BENCHMARK_CAPTURE(Insert, bare, bare_insert, 38)->Name("Insert/layer_node_op_insert");
BENCHMARK(Generate)->Arg(100)->Arg(1000)->Arg(10000)->ArgName("layers")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
