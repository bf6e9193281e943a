// The weight DMA passes on generated models of 100, 1,000 and 10,000 layers
// (8 cores, 2 ODMA channels). The generated DLC layers are given what these
// passes work on before the timing starts: a weight fetch by soft set on
// every core (2 KiB each, streamed through each core's window), weights read
// from SRAM on every DLC layer (four SRAM weights) and four locked layers.
//   SramWeights/layers:N      model_schedule_odma_load_weight_in_sram
//   LockedWeights/layers:N    model_schedule_locked_weight
//   FirmwareRing/layers:N     model_schedule_wdma_fw
//   FirmwareLayers/layers:N   model_schedule_insert_wdma_fw_layer (after the ring)
// Linear time: the time per layer (items/s) at 10,000 layers stays within
// 1.5x of that at 1,000, watched on <pass>/paired (both sizes side by side,
// zv_paired_sizes.h). The model's set-up and release are outside the timing.
#include <benchmark/benchmark.h>

#include <memory>

#include "zv_paired_sizes.h"
#include "schedule_passes.h"
#include "schedule_test_model.h"

namespace {

constexpr uint32_t kSramWeights = 4;
constexpr uint32_t kWeightUnits = 0x10;  // 128-byte units per core and layer

uint32_t resolve_with_size(model_node*, uint32_t key_low, uint32_t key_high, uint32_t core, addr_desc* out)
{
    *out = sched_test::Desc(key_low, key_high, 4);
    out->addr = 0x80000000ull + uint64_t{key_low} * 0x1000 + core * 0x100000;
    out->size = 0x1000;
    return 0;
}

struct Model {
    std::unique_ptr<sched_test::TestModel> m;
    explicit Model(uint32_t layers) : m(new sched_test::TestModel())
    {
        sched_test::GenShape g;
        g.layers = layers;
        sched_test::GenerateModel(*m, g);
        model_node* node = m->node();
        node->fns.model_addr_resolve = resolve_with_size;
        mem_attr_group_list_init(&m->info()->ssram_weights);
        const uint32_t sizes[8] = {0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000};
        for (uint32_t w = 0; w < kSramWeights; ++w) {
            const uint32_t words[6] = {0, 0, w, sched_test::kGenWeightKeyHigh, 0, 0};
            model_mem_attr* a = insert_model_mem_attr(m->info()->ssram_weights, -1, 0x900000000000ull + w, 8, sizes,
                                                      MEM_TYPE_WEIGHT_SSRAM, 0, words);
            for (uint32_t c = 0; a != nullptr && c < 8; ++c) {
                a->entries[c].addr = 0x10000 * (w + 1) + c * 0x1000;
            }
        }
        uint32_t locked = 0;
        for (layer_node* l : m->Layers()) {
            if (l->dlc_mask == 0) {
                continue;
            }
            l->hw_flag = 1;
            const bool lock = locked < 4 && l->layer_id >= 10;
            for (uint32_t c = 0; c < node->core_num; ++c) {
                if (layer_node_slot_get(l, LAYER_KIND_DLC, c) == nullptr) {
                    continue;
                }
                const csr_entry regs[] = {
                    {0x400, 0}, {0x404, 0x100000 + l->layer_id * 0x800}, {0x410, kWeightUnits}, {0x430, 16 | 4 << 8}};
                for (const csr_entry& e : regs) {
                    layer_node_csr_set(l, LAYER_KIND_DLC, c, &e, 1);
                }
                if (lock) {
                    static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, c))->addrs[DLC_ADDR_WEIGHT].type = 5;
                }
            }
            if (lock) {
                l->hw_value = 1;
                ++locked;
            }
            model_layer_update(l);
        }
    }
    ~Model()
    {
        if (m) {
            rt_list_destroy(m->info()->ssram_weights);
        }
    }
};

template <uint32_t (*Pass)(model_node*), uint32_t (*Before)(model_node*) = nullptr>
void Run(benchmark::State& state)
{
    sched_test::KeepHeapForModels();
    const auto layers = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<Model>(layers);
        if (Before != nullptr && Before(model->m->node()) != 0) {
            state.SkipWithError("the pass before failed");
            break;
        }
        state.ResumeTiming();
        const uint32_t rc = Pass(model->m->node());
        state.PauseTiming();
        if (rc != 0) {
            state.SkipWithError("the pass failed");
            break;
        }
        model.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The pass at 1,000 and 10,000 layers side by side (zv_paired_sizes.h): CPU
// time per layer, medians of nine rounds.
template <uint32_t (*Pass)(model_node*), uint32_t (*Before)(model_node*) = nullptr>
void Paired(benchmark::State& state)
{
    sched_test::KeepHeapForModels();
    zvbench::PairedSizes(state, 3, 3, [](uint32_t layers) {
        auto model = std::make_unique<Model>(layers);
        if (Before != nullptr && Before(model->m->node()) != 0) {
            return -1.0;
        }
        return zvbench::CpuSecondsOf([&] { return Pass(model->m->node()); });
    });
}

}  // namespace

BENCHMARK(Paired<model_schedule_odma_load_weight_in_sram>)->Name("SramWeights/paired")->Iterations(1);
BENCHMARK(Paired<model_schedule_locked_weight>)->Name("LockedWeights/paired")->Iterations(1);
BENCHMARK(Paired<model_schedule_wdma_fw>)->Name("FirmwareRing/paired")->Iterations(1);
BENCHMARK(Paired<model_schedule_insert_wdma_fw_layer, model_schedule_wdma_fw>)
    ->Name("FirmwareLayers/paired")
    ->Iterations(1);
BENCHMARK(Run<model_schedule_odma_load_weight_in_sram>)
    ->Name("SramWeights")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgName("layers")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Run<model_schedule_locked_weight>)
    ->Name("LockedWeights")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgName("layers")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Run<model_schedule_wdma_fw>)
    ->Name("FirmwareRing")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgName("layers")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Run<model_schedule_insert_wdma_fw_layer, model_schedule_wdma_fw>)
    ->Name("FirmwareLayers")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgName("layers")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
