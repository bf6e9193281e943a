// Layer model and DSP packing without a card.
//
// DspPack/four_tensor: one thread packs ODSP commands of two inputs and two
// outputs onto a layer (keys resolved through a table, as in the packer
// tests). Counters per command: heap allocations, the record's list node
// included (malloc/calloc/realloc calls, counted by linker wraps over the
// runtime's static objects), and copies of the command's bytes (memcpy calls
// of exactly the command's size). Between batches the records are freed
// outside the timed part; the heap keeps what it has been given (no
// trimming), as the first touch of fresh memory costs tens of microseconds a
// page on the virtual machines this runs on: a batch's records would
// otherwise go back to the system and be faulted in again by the next one.
//
// Layer/deep_copy_full: a deep copy of a layer with two ODMA and eight DLC
// slots, each with 64 registers and 64 ops (and the DLC slots' two TIEQ
// maps), timed alone; the copy is freed outside the timed part. Beside it the
// allocator's floor: as many small blocks as one copy allocates.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp_test_model.h"
#include "zv_alloc_count.h"

namespace {
using zvbench::g_allocs;
long g_layer_allocs = 0;
long g_copies = 0;
size_t g_copy_size = 0;
}  // namespace

extern "C" {
void* __real_memcpy(void* d, const void* s, size_t n);
void* __wrap_memcpy(void* d, const void* s, size_t n)
{
    if (n == g_copy_size) {
        ++g_copies;
    }
    return __real_memcpy(d, s, n);
}
}

namespace {

void DropRecords(dsp_test::Model& model, uint32_t core)
{
    auto* list = static_cast<rt_list*>(layer_node_get_map(model.layer(), LAYER_KIND_ODSP, core, 1));
    while (list != nullptr && list->first != nullptr) {
        rt_list_remove_node(list, list->first);
    }
}

void DspPackFourTensor(benchmark::State& state)
{
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    dsp_test::Model model;
    model.record_resolves = false;
    for (uint64_t k = 1; k <= 4; ++k) {
        model.Add(k, dsp_test::Memory{3, 0x10000 * k, 0x40, 0x1000, 1});
    }
    dsp_test::Command c;
    c.kind = 19;
    c.core = 1;
    c.inputs = {{1, 0, 2, 4, {1, 8, 16, 16}}, {2, 0, 2, 4, {1, 8, 16, 16}}};
    c.outputs = {{3, 0x12, 2, 4, {1, 8, 16, 16}}, {4, 0, 2, 4, {1, 8, 16, 16}}};
    const std::vector<uint8_t> bytes = c.Bytes();
    g_copy_size = bytes.size();
    long allocs = 0;
    long copies = 0;
    long packed = 0;
    uint32_t rc = 0;
    // The first command of a core also creates that core's record list; the
    // figures are those of the commands after it.
    size_t first_step = 0;
    rc |= dsp_command_pack(model.layer(), bytes.data(), bytes.size(), &first_step);
    DropRecords(model, 1);
    constexpr int kBatch = 1024;
    for (auto _ : state) {
        const long a0 = g_allocs;
        const long c0 = g_copies;
        for (int i = 0; i < kBatch; ++i) {
            size_t step = 0;
            rc |= dsp_command_pack(model.layer(), bytes.data(), bytes.size(), &step);
        }
        allocs += g_allocs - a0;
        copies += g_copies - c0;
        packed += kBatch;
        state.PauseTiming();
        DropRecords(model, 1);
        state.ResumeTiming();
    }
    if (rc != 0) {
        state.SkipWithError("packing failed");
    }
    state.SetItemsProcessed(packed);
    state.counters["commands_per_second"] =
        benchmark::Counter(static_cast<double>(packed), benchmark::Counter::kIsRate);
    state.counters["allocs_per_command"] = static_cast<double>(allocs) / static_cast<double>(packed);
    state.counters["copies_per_command"] = static_cast<double>(copies) / static_cast<double>(packed);
}
BENCHMARK(DspPackFourTensor)->Name("DspPack/four_tensor")->Unit(benchmark::kMicrosecond);

void FillSlot(layer_node* l, uint32_t kind, uint32_t index)
{
    for (uint32_t r = 0; r < 64; ++r) {
        const csr_entry e{r * 4, r};
        layer_node_csr_set(l, kind, index, &e, 1);
        const layer_op op{r, 0, uint64_t{10} << 56 | r};
        layer_node_op_append(l, kind, index, &op);
        if (kind == LAYER_KIND_DLC && r < 8) {
            layer_node_csr_set(l, kind, index, &e, 2);
            layer_node_csr_set(l, kind, index, &e, 3);
        }
    }
}

void DeepCopyFullLayer(benchmark::State& state)
{
    dsp_test::Model model(8);
    layer_node* l = model.layer();
    for (uint32_t e = 0; e < 2; ++e) {
        FillSlot(l, LAYER_KIND_ODMA, e);
    }
    for (uint32_t c = 0; c < 8; ++c) {
        FillSlot(l, LAYER_KIND_DLC, c);
    }
    const long a0 = g_allocs;
    layer_node_free(layer_node_deep_copy(l));
    g_layer_allocs = g_allocs - a0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        layer_node* copy = layer_node_deep_copy(l);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(copy);
        layer_node_free(copy);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["allocs_per_copy"] = static_cast<double>(g_layer_allocs);
}

// The allocator's floor beside it: as many 40-byte blocks as one deep copy
// allocates, each filled with 16 bytes, freed outside the timed part.
void AllocationFloor(benchmark::State& state)
{
    std::vector<void*> blocks(static_cast<size_t>(g_layer_allocs > 0 ? g_layer_allocs : 1));
    const uint8_t op[16] = {};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (void*& b : blocks) {
            b = std::malloc(40);
            std::memcpy(b, op, sizeof op);
        }
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(blocks.data());
        for (void* b : blocks) {
            std::free(b);
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["blocks"] = static_cast<double>(blocks.size());
}
BENCHMARK(DeepCopyFullLayer)->Name("Layer/deep_copy_full")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(AllocationFloor)->Name("Layer/allocation_floor")->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
