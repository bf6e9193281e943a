// Producer links, virtual layers, addresses and SSRAM inputs on generated
// models (8 cores, 2 ODMA channels, alternating DLC and ODSP groups with
// branches and model inputs).
//   Pass/<pass>/layers:N: one pass over a model of N layers; the model is
//     generated and the passes before this one are run outside the timing.
//     Every size is measured the same way: one untimed round first (so that
//     the rounds find the heap they need: new layers would otherwise pay for
//     faulting in fresh pages), then 5 repetitions of one round each,
//     reported as their median (Pass/<pass>/layers:N/iterations:1/
//     repeats:5_median).
//     Each pass must be linear in N: the time per layer at 10,000 layers at
//     most 1.5 times that at 1,000 (counter `layers` gives N), watched on the
//     next entry.
//   Pass/<pass>/paired: both sizes side by side (zv_paired_sizes.h).
//   Resolve/plain/layers:N: the producer search done the plain way, every
//     reader walking back over the earlier layers (the peer of
//     Pass/dependence_engines: what the key index saves).
#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "schedule_passes.h"
#include "zv_paired_sizes.h"
#include "schedule_test_model.h"

namespace {

using PassFn = uint32_t (*)(model_node*);

uint32_t dependence_odma(model_node* m) { return model_schedule_dependence(m, 1); }
uint32_t dependence_engines(model_node* m) { return model_schedule_dependence(m, 0); }

// The passes in the order the scheduler runs them, with the names of their
// entries (Pass/<name>).
struct PassRow {
    const char* name;
    PassFn run;
};
const PassRow kPasses[] = {
    {"odsp_duplicate_layer_remove", model_schedule_odsp_duplicate_layer_remove},
    {"dependence_odma", dependence_odma},
    {"virtual_layer_insertion", model_schedule_virtual_layer_insertion},
    {"dependence_engines", dependence_engines},
    {"group_addr", model_schedule_group_addr},
    {"input_ouput_addr", model_schedule_input_ouput_addr},
    {"input_in_sram", model_schedule_input_in_sram},
};

std::unique_ptr<sched_test::TestModel> Model(uint32_t layers)
{
    static const bool kept = (sched_test::KeepHeapForModels(), true);
    (void)kept;
    sched_test::Shape shape;
    shape.model_batch = 2;
    auto m = std::make_unique<sched_test::TestModel>(shape);
    sched_test::GenShape g;
    g.layers = layers;
    sched_test::GenerateModel(*m, g);
    // Both batches in one cluster: the batch merging walks every ODSP layer.
    (*m)->cluster_batch = 2;
    if (m->info()->pingpong_index == 0) {
        m->info()->pingpong_index = 4;
    }
    if (m->info()->inout_index == 0) {
        m->info()->inout_index = 4;
    }
    return m;
}

void Pass(benchmark::State& state, size_t pass)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    static std::set<std::pair<size_t, uint32_t>> warmed;
    if (warmed.insert({pass, n}).second) {  // one round untimed: from here on the heap holds what a round takes
        std::unique_ptr<sched_test::TestModel> m = Model(n);
        for (size_t i = 0; i <= pass; ++i) {
            kPasses[i].run(*m);
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<sched_test::TestModel> m = Model(n);
        for (size_t i = 0; i < pass; ++i) {
            if (kPasses[i].run(*m) != 0) {
                state.SkipWithError("an earlier pass failed");
            }
        }
        state.ResumeTiming();
        if (kPasses[pass].run(*m) != 0) {
            state.SkipWithError("the pass failed");
        }
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.counters["layers"] = n;
    state.SetItemsProcessed(state.iterations() * n);
}

// The pass at 1,000 and 10,000 layers side by side (zv_paired_sizes.h): CPU
// time per layer, medians of nine rounds, each on a fresh model with the
// passes before it run untimed.
void PassPaired(benchmark::State& state, size_t pass)
{
    zvbench::PairedSizes(state, 3, 3, [pass](uint32_t layers) {
        std::unique_ptr<sched_test::TestModel> m = Model(layers);
        for (size_t i = 0; i < pass; ++i) {
            if (kPasses[i].run(*m) != 0) {
                return -1.0;
            }
        }
        return zvbench::CpuSecondsOf([&] { return kPasses[pass].run(*m); });
    });
}

// ------------------------------------------------------- the plain walk
bool Holds(layer_node* p, const addr_desc& d)
{
    auto same = [&d](const addr_desc& e) {
        return e.type < 6 && e.key_low == d.key_low && e.key_high == d.key_high;
    };
    if (auto* o = static_cast<odma_slot*>(layer_node_first_slot(p, LAYER_KIND_ODMA))) {
        for (uint32_t i = 0; i < ODMA_SLOT_ADDRS; ++i) {
            if (same(o->addrs[i])) {
                return true;
            }
        }
    }
    if (auto* s = static_cast<dlc_slot*>(layer_node_first_slot(p, LAYER_KIND_DLC))) {
        for (uint32_t i = 0; i < DLC_SLOT_ADDRS; ++i) {
            if (same(s->addrs[i])) {
                return true;
            }
        }
    }
    return false;
}

// Every DLC reader walks back over all earlier layers, as a search without
// an index does when the key is far or nowhere (the walk stops at the first
// layer holding the key).
void Plain(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    std::unique_ptr<sched_test::TestModel> m = Model(n);
    const std::vector<layer_node*> ls = m->Layers();
    for (auto _ : state) {
        size_t visited = 0;
        for (size_t p = 1; p < ls.size(); ++p) {
            auto* s = static_cast<dlc_slot*>(layer_node_first_slot(ls[p], LAYER_KIND_DLC));
            for (uint32_t i = 0; s != nullptr && i < 39; ++i) {
                if (s->addrs[i].type >= 6 || s->addrs[i].type == 3 || s->addrs[i].type == 4) {
                    continue;
                }
                for (size_t q = p; q-- > 0;) {
                    ++visited;
                    if (Holds(ls[q], s->addrs[i])) {
                        break;
                    }
                }
            }
        }
        benchmark::DoNotOptimize(visited);
    }
    state.counters["layers"] = n;
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("layers")
        ->Unit(benchmark::kMillisecond)
        ->Arg(100)
        ->Arg(1000)
        ->Arg(10000)
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

}  // namespace

// Each pass alone at each size, then each at both sizes side by side.
const bool kPassesRegistered = [] {
    for (size_t i = 0; i < std::size(kPasses); ++i) {
        benchmark::RegisterBenchmark((std::string("Pass/") + kPasses[i].name).c_str(), Pass, i)->Apply(Sizes);
    }
    for (size_t i = 0; i < std::size(kPasses); ++i) {
        benchmark::RegisterBenchmark((std::string("Pass/") + kPasses[i].name + "/paired").c_str(), PassPaired, i)
            ->Iterations(1);
    }
    return true;
}();

BENCHMARK(Plain)->Name("Resolve/plain")->ArgName("layers")->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(2000);

BENCHMARK_MAIN();
