// The whole scheduling driver on generated models (no card): N layers on 8
// cores and 2 ODMA channels in alternating DLC and ODSP groups of 40 and 20
// layers, with branches and model inputs, the export and output records
// placed as translation leaves them (the generator gives the node ping-pong
// memory, so the layers are grouped). Each round builds a fresh model (not
// timed) and schedules it. Every size is measured the same way: one untimed
// round first (the heap is kept between rounds, so no round pays for
// faulting in pages an earlier one had), then 7 repetitions of one round
// each, reported as their median. The counters region_in_use_per_layer and
// region_per_layer are what the scheduled model's region hands out and holds.
//   Opcode/layers:N/iterations:1/repeats:7_median for N = 100, 1,000,
//   10,000. Targets: 1,000 layers in under 0.5 s, 10,000 in under 5 s, and
//   a cost per layer at 10,000 at most 1.5 times that at 1,000.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <set>

#include "model_schedule.h"
#include "zv_paired_sizes.h"
#include "schedule_test_model.h"

namespace {

void PlaceOutputs(sched_test::TestModel& m)
{
    for (layer_node* l : m.Layers()) {
        for (uint32_t c = 0; c < l->core_count; ++c) {
            if (auto* s = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, c))) {
                s->addrs[DLC_ADDR_EXPORT].addr2 = 0x90000000ull + l->layer_id * 0x1000ull;
            }
            void* r = nullptr;
            if (layer_odsp_record_first(l, c, &r) == 0 && r != nullptr) {
                uint32_t h[6];
                std::memcpy(h, r, sizeof h);
                auto* d = reinterpret_cast<addr_desc*>(static_cast<uint8_t*>(r) + h[2]) + h[3];
                if (h[5] != 0) d->addr2 = 0x98000000ull + l->layer_id * 0x1000ull;
            }
        }
    }
}

// The generated model of `layers` layers, its outputs placed.
std::unique_ptr<sched_test::TestModel> Generated(uint32_t layers)
{
    auto m = std::make_unique<sched_test::TestModel>();
    sched_test::GenShape shape;
    shape.layers = layers;
    // Groups of 40 DLC and 20 ODSP layers: 10,000 layers stay within the
    // 254 dlc and odsp groups a model may have.
    shape.dlc_group = 40;
    shape.odsp_group = 20;
    sched_test::GenerateModel(*m, shape);
    PlaceOutputs(*m);
    return m;
}

void Opcode(benchmark::State& state)
{
    const auto layers = static_cast<uint32_t>(state.range(0));
    // One untimed round per size, before its first repetition: the rounds
    // then reuse the heap's pages instead of paying their first touch.
    static const bool kept = (sched_test::KeepHeapForModels(), true);
    (void)kept;
    static std::set<uint32_t> warmed;
    if (warmed.insert(layers).second && model_schedule_opcode(Generated(layers)->node()) != 0) {
        state.SkipWithError("model_schedule_opcode failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto m = Generated(layers);
        state.ResumeTiming();
        const uint32_t rc = model_schedule_opcode(m->node());
        state.PauseTiming();
        if (rc != 0) {
            state.SkipWithError("model_schedule_opcode failed");
            break;
        }
        state.counters["layers_after"] = static_cast<double>(m->LayerCount());
        // The scheduled model's region: bytes handed out and bytes of its
        // chunks, per layer of the model as generated.
        state.counters["region_in_use_per_layer"] =
            static_cast<double>(rt_region_in_use((*m)->region)) / static_cast<double>(layers);
        state.counters["region_per_layer"] =
            static_cast<double>(rt_region_reserved((*m)->region)) / static_cast<double>(layers);
        m.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * layers);
}

// The driver at 1,000 and 10,000 layers side by side (zv_paired_sizes.h): CPU
// time per layer, medians of nine rounds.
void OpcodePaired(benchmark::State& state)
{
    sched_test::KeepHeapForModels();
    zvbench::PairedSizes(state, 3, 3, [](uint32_t layers) {
        auto m = Generated(layers);
        return zvbench::CpuSecondsOf([&] { return model_schedule_opcode(m->node()); });
    });
}
BENCHMARK(OpcodePaired)->Name("Opcode/paired")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(Opcode)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgName("layers")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
