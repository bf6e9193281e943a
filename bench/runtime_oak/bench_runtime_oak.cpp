// Instruction translation on a model node with a fake device record and
// address table (four DLC cores; no card, so the figures are the
// translator's own).
//   Translate/100k_records: 1,000 layers of 100 records each (per core one
//     weight load, two buffer loads, one quantization load, five each of
//     convolutions, activations and additions, six export modes), split,
//     translated and closed. Target: 1,000,000 records per second or more;
//     Translate/memcpy_100k_records copies the same bytes (the bound).
//   Scale/layers:N: the same layers, N of them in one model node: the cost
//     per record of 10,000 layers at most 1.25 times that of 1,000.
// The first touch of fresh memory costs tens of microseconds per page on the
// virtual machines this runs on, more than the translation itself, so the
// heap keeps what it has been given (no trimming) and one untimed model of
// the same size runs first: the figures are the translation's, into memory
// the process already has, as the memcpy peer's are.
//   Cold/100k_records: the same 1,000 layers as a fresh process builds them
//     (first-touch faults included), for reference.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <vector>

#include "rt_device.h"
#include "rt_error.h"
#include "oak_fake_node.h"
#include "tarnwick_oak.h"

namespace {

constexpr uint64_t kWeight = 0x100000000001ull, kSram = 0x900000000001ull, kData = 0xA00000000001ull;
constexpr uint32_t kRecordsPerLayer = 100;

uint32_t Resolve(model_node*, uint32_t low, uint32_t high, uint32_t core, addr_desc* out)
{
    addr_desc_default(out);
    out->key_low = low;
    out->key_high = high;
    const uint64_t key = (uint64_t{high} << 32) | low;
    out->type = key == kWeight ? 4 : key == kSram ? 3 : key == kData ? 2 : 7;
    out->addr = 0x40000000ull + (key & 0xF) * 0x1000000 + core * 0x10000;
    out->size = 0x10000;
    return out->type == 7 ? uint32_t{RT_ERR_INVALID_KEY} : 0u;
}

void Put(std::vector<uint8_t>& r, size_t off, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        r[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
std::vector<uint8_t> Rec(size_t size, uint8_t op, uint32_t core)
{
    std::vector<uint8_t> r(size, 0);
    r[0] = op;
    r[5] = static_cast<uint8_t>(core << 2);
    return r;
}

struct Batch {
    std::vector<uint8_t> bytes;
    uint32_t count;
};

// One layer's batches (100 records).
std::vector<Batch> LayerBatches()
{
    std::vector<Batch> out;
    auto add = [&](const std::vector<uint8_t>& r, uint32_t n) {
        Batch b{{}, n};
        for (uint32_t i = 0; i < n; ++i) {
            b.bytes.insert(b.bytes.end(), r.begin(), r.end());
        }
        out.push_back(b);
    };
    for (uint32_t c = 0; c < 4; ++c) {
        auto wdma = Rec(56, 0x82, c);
        Put(wdma, 6, 200, 6);
        Put(wdma, 12, kWeight, 6);
        Put(wdma, 24, kSram, 6);
        add(wdma, 1);
        auto buf = Rec(56, 0x83, c);
        Put(buf, 0, 0x83 | 2u << 8 | c << 20, 4);
        buf[5] = static_cast<uint8_t>(c << 2);
        Put(buf, 6, 0x400, 6);
        Put(buf, 12, kData, 6);
        Put(buf, 46, 0x100, 4);
        auto buf1 = buf;
        buf1[3] |= 0x10;  // slot 1
        Batch b{buf, 2};
        b.bytes.insert(b.bytes.end(), buf1.begin(), buf1.end());
        out.push_back(b);
        auto quant = Rec(56, 0x84, c);
        Put(quant, 0, 0x84 | c << 20, 4);
        quant[5] = static_cast<uint8_t>(c << 2);
        Put(quant, 6, 100, 6);
        Put(quant, 12, kWeight, 6);
        Put(quant, 24, 5, 6);
        add(quant, 1);
        auto conv = Rec(47, 5, c);
        Put(conv, 24, 0x00100010, 4);
        Put(conv, 28, 0x00200010, 4);
        Put(conv, 32, 1u | 1u << 4 | 1u << 8 | 1u << 12 | 1u << 16 | 1u << 21 | 3u << 26 | 1u << 31, 4);
        Put(conv, 36, 1 | 1u << 4 | 1u << 10, 4);
        add(conv, 5);
        auto relu = Rec(47, 32, c);
        Put(relu, 24, 0x00100010, 4);
        Put(relu, 28, 16, 2);
        add(relu, 5);
        auto eltwise = Rec(36, 57, c);
        Put(eltwise, 28, 0x00100010, 4);
        Put(eltwise, 32, 16, 2);
        add(eltwise, 5);
        auto mode = Rec(36, 41, c);
        add(mode, 6);
    }
    return out;
}

struct Node : oakfake::Node {
    Node() : oakfake::Node(Resolve, 2) {}
};

// `layers` layers of the batches into a fresh model node; false on a failure.
bool TranslateLayers(Node& n, const std::vector<Batch>& batches, uint32_t layers)
{
    zvccrt_layer_desc desc{};
    desc.wdbuf_partition_data_wg = 4;
    const uint64_t keys[4] = {kData, kData, kData, kData};
    const uint64_t offsets[4] = {};
    for (uint32_t i = 0; i < layers; ++i) {
        desc.pipeline = i & 0xFFFF;
        if (oak_layer_begin(&n.model, &desc) != 0) {
            return false;
        }
        for (const Batch& b : batches) {
            if (oak_translate(&n.model, b.bytes.data(), b.count) != 0) {
                return false;
            }
        }
        if (oak_layer_end(&n.model, keys, offsets, 4) != 0) {
            return false;
        }
    }
    return true;
}

void Run(benchmark::State& state, uint32_t layers, bool warm = true)
{
    const std::vector<Batch> batches = LayerBatches();
    if (warm) {
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        auto node = std::make_unique<Node>();
        TranslateLayers(*node, batches, layers);
    }
    uint32_t records = 0;
    for (const Batch& b : batches) {
        records += b.count;
    }
    if (records != kRecordsPerLayer) {
        state.SkipWithError("the layer does not hold 100 records");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto node = std::make_unique<Node>();
        state.ResumeTiming();
        if (!TranslateLayers(*node, batches, layers)) {
            state.SkipWithError("translation failed");
            return;
        }
        state.PauseTiming();
        node.reset();
        state.ResumeTiming();
    }
    const double total = double(layers) * kRecordsPerLayer;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * total));
    state.counters["ns_per_record"] =
        benchmark::Counter(total * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Translate(benchmark::State& state) { Run(state, 1000); }
BENCHMARK(BM_Translate)->Name("Translate/100k_records")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cold(benchmark::State& state) { Run(state, 1000, false); }
BENCHMARK(BM_Cold)->Name("Cold/100k_records")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<Batch> batches = LayerBatches();
    size_t bytes = 0;
    for (const Batch& b : batches) {
        bytes += b.bytes.size();
    }
    std::vector<uint8_t> in(bytes * 1000, 0x5A), out(bytes * 1000);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 100000);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Memcpy)->Name("Translate/memcpy_100k_records")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scale(benchmark::State& state) { Run(state, static_cast<uint32_t>(state.range(0))); }
BENCHMARK(BM_Scale)
    ->Name("Scale")
    ->ArgName("layers")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
