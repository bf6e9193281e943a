// Scheduling's last steps on the simulator (run under zvsim-run; the built-in
// host's die has the runtime node's defaults).
//   Image/layers:N: a model node of N layers with work on all eight DLC cores
//     (four registers and two ops each) and a firmware layer per core: its
//     model info image and firmware image generated, written to the card and
//     loaded. Targets: the 10,000-layer image in under 200 ms, and a cost per
//     layer at 10,000 at most 1.25 times that at 1,000; a load costs two
//     positioned writes (image and firmware) and one load request.
//   Image/paired: the cost per layer at 1,000 and at 10,000 layers measured
//     side by side (us_per_layer_1000, us_per_layer_10000; the thread's
//     processor time, as for the scheduling passes' paired figures), the
//     figures the cost-per-layer target compares.
//   Run/one: one run of the loaded model: one run request and one output
//     request.
//   BatchCopy/1000_layers_batch_8: the 1,000 layers of such a node copied
//     for seven further batches, every address record moved. Target: under
//     50 ms. Counter allocs_per_copy: heap allocations per layer copy
//     (malloc/calloc/realloc calls of the runtime's static objects, counted
//     by linker wraps).
// Image and BatchCopy time every round on its own and run the same number of
// rounds at every size: first_ms is the first round (the first image of its
// size in the process, or the first copy: pages the process touches for the
// first time), median_ms the median of the rounds after it. The rows compare
// medians with medians; the first rounds have rows of their own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "model_image.h"
#include "rt_model.h"
#include "zvccrt.h"
#include "bench_counts.h"
#include "zv_alloc_count.h"
#include "zv_paired_sizes.h"
#include "zvsim_client.h"

namespace {

using benchcount::TraceLines;
using benchcount::WriteCalls;
using zvbench::g_allocs;

// A model node of the built-in die with batch memory planned for `batch`.
struct Node {
    std::string name;
    model_node_info* record = nullptr;
    model_node* object = nullptr;
    uint64_t key = 0;

    Node(const std::string& n, uint32_t batch) : name(n)
    {
        zvccrt_create_model(0, name.c_str());
        zvccrt_create_model_node(0, name.c_str(), 0, 0, 0);
        uint32_t sizes[8] = {0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000};
        zvccrt_malloc_dlc(0, name.c_str(), 8, sizes, -1, ZVCCRT_DLC_SSRAM, &key);
        zvccrt_malloc_batch_model(0, name.c_str(), batch);
        device_info* d = g_dev_list_find(0);
        model_key k;
        rt_model_key_parse(name.c_str(), &k);
        // Without a card (the benchmark not run under the simulator) there is
        // no device and no node: ok() says so.
        record = d != nullptr ? static_cast<model_node_info*>(d->ops.find_model_node(d, &k)) : nullptr;
        object = record != nullptr ? static_cast<model_node*>(record->object) : nullptr;
        if (object != nullptr) {
            object->wdbuf_partition_data_wg = 4;  // as the layer split leaves it
        }
    }
    ~Node()
    {
        zvccrt_destroy_model_node(0, name.c_str());
        zvccrt_destroy_model(0, name.c_str());
    }
    bool ok() const { return object != nullptr; }

    // `count` layers, each with four registers and two ops on every DLC core;
    // the first two source-0 slices of each core hold the node's DLC memory.
    void Layers(uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            model_layer_create(object, i & 0xFFFF);
            layer_node* l = static_cast<layer_node*>(object->layers->last->item);
            for (uint32_t c = 0; c < 8; ++c) {
                const csr_entry regs[] = {{0, 1}, {4312, 2}, {4128, 0}, {4132, 0}};
                for (const csr_entry& e : regs) layer_node_csr_set(l, LAYER_KIND_DLC, c, &e, 1);
                for (uint32_t k = 0; k < 2; ++k) {
                    const layer_op op{4 + k, 0, uint64_t{k} << 56 | i};
                    layer_node_op_insert(l, LAYER_KIND_DLC, c, &op);
                }
                auto* s = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, c));
                object->fns.model_addr_resolve(object, static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32), c,
                                               &s->addrs[0]);
                s->addrs[1] = s->addrs[0];
                s->addrs[1].offset = 0x100;
            }
            model_layer_update(l);
            model_layer_end(object);
        }
    }
    void Firmware()
    {
        for (uint32_t c = 0; c < 8; ++c) {
            wdma_fw_core* core = wdma_fw_core_get(object, c, 0, 0x10000, 0);
            wdma_fw_layer* f = wdma_fw_layer_new(core, c);
            for (uint32_t r : {1024u, 1028u, 1040u}) {
                const csr_entry e{r, 0};
                wdma_fw_layer_csr_set(f, &e);
            }
            for (uint32_t k = 0; k < 8; ++k) {
                const wdma_fw_op op{3, k};
                wdma_fw_layer_append(f, &op);
            }
        }
    }
    // Gives the image blocks back for the next round.
    void FreeImages()
    {
        record->ops.free_model_bin(record, object->model_bin.addr);
        if (object->wdma_fw.addr != 0) record->ops.free_model_bin(record, object->wdma_fw.addr);
        object->model_bin.addr = object->wdma_fw.addr = 0;
        record->ops.set_state(record, 0);
    }
};

// The times of a benchmark's rounds in milliseconds, by the clock and by the
// thread's processor time (steadier on a loaded machine): the first apart,
// the median of the others.
class Rounds {
public:
    void Start()
    {
        start_ = std::chrono::steady_clock::now();
        cpu_start_ = CpuMs();
    }
    void Stop()
    {
        wall_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count());
        cpu_.push_back(CpuMs() - cpu_start_);
    }
    void Report(benchmark::State& state) const
    {
        if (wall_.empty()) {
            return;
        }
        state.counters["first_ms"] = wall_.front();
        state.counters["median_ms"] = MedianAfterFirst(wall_);
        state.counters["first_cpu_ms"] = cpu_.front();
        state.counters["median_cpu_ms"] = MedianAfterFirst(cpu_);
        state.counters["rounds"] = static_cast<double>(wall_.size());
    }

private:
    static double CpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    static double MedianAfterFirst(const std::vector<double>& v)
    {
        std::vector<double> rest(v.begin() + 1, v.end());
        if (rest.empty()) {
            return v.front();
        }
        std::sort(rest.begin(), rest.end());
        const size_t n = rest.size();
        return n % 2 != 0 ? rest[n / 2] : (rest[n / 2 - 1] + rest[n / 2]) / 2;
    }
    std::chrono::steady_clock::time_point start_;
    double cpu_start_ = 0;
    std::vector<double> wall_, cpu_;
};

// Rounds per benchmark: the first and the ones the median is taken of.
constexpr int kImageRounds = 1 + 11;
constexpr int kCopyRounds = 1 + 7;

struct Device {
    Device() { ok = zvccrt_init(0) == 0; }
    ~Device() { zvccrt_deinit(0); }
    bool ok = false;
};

void BM_Image(benchmark::State& state)
{
    const auto layers = static_cast<uint32_t>(state.range(0));
    Device dev;
    Node node("bench/image" + std::to_string(layers), 1);
    if (!dev.ok || !node.ok()) {
        state.SkipWithError("no model node on the simulator");
        return;
    }
    node.Layers(layers);
    node.Firmware();
    long writes = 0;
    int loads = 0;
    Rounds rounds;
    zvsim::ClearTrace();
    for (auto _ : state) {
        const long before = WriteCalls();
        rounds.Start();
        if (zvccrt_model_gen_model_info(node.object) != 0 || model_load(0, node.name.c_str()) != 0) {
            state.SkipWithError("generation or load failed");
            break;
        }
        rounds.Stop();
        state.PauseTiming();
        writes += WriteCalls() - before;
        node.FreeImages();
        state.ResumeTiming();
    }
    rounds.Report(state);
    loads = TraceLines("0x40205604 ");
    const double n = static_cast<double>(state.iterations());
    state.counters["image_bytes"] = node.object->model_bin.size;
    state.counters["writes_per_load"] = n > 0 ? writes / n : 0;
    state.counters["load_requests_per_load"] = n > 0 ? loads / n : 0;
}
BENCHMARK(BM_Image)
    ->Name("Image")
    ->ArgName("layers")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kImageRounds)
    ->UseRealTime();

// The cost per layer at both sizes, measured side by side (zv_paired_sizes.h:
// blocks of rounds at 1,000 and at 10,000 layers taking turns, so that a
// change of the machine's speed reaches both sizes alike): eight blocks of
// three counted rounds, each round's image generated, written and loaded.
void BM_ImagePaired(benchmark::State& state)
{
    Device dev;
    Node small("bench/paired1000", 1), large("bench/paired10000", 1);
    if (!dev.ok || !small.ok() || !large.ok()) {
        state.SkipWithError("no model node on the simulator");
        return;
    }
    small.Layers(1000);
    large.Layers(10000);
    small.Firmware();
    large.Firmware();
    zvbench::PairedSizes(state, 8, 3, [&](uint32_t layers) {
        Node& node = layers == 1000 ? small : large;
        // The thread's processor time, as every paired figure is taken.
        const double s = zvbench::CpuSecondsOf([&] {
            return zvccrt_model_gen_model_info(node.object) != 0 || model_load(0, node.name.c_str()) != 0 ? 1 : 0;
        });
        node.FreeImages();
        return s;
    });
}
BENCHMARK(BM_ImagePaired)->Name("Image/paired")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Run(benchmark::State& state)
{
    Device dev;
    Node node("bench/run", 1);
    if (!dev.ok || !node.ok()) {
        state.SkipWithError("no model node on the simulator");
        return;
    }
    node.Layers(4);
    if (zvccrt_model_schedule(0, node.name.c_str()) != 0) {
        state.SkipWithError("scheduling failed");
        return;
    }
    for (auto _ : state) {
        int32_t result = 0;
        if (zvccrt_run_model(0, node.name.c_str(), 1000, &result) != 0) {
            state.SkipWithError("run failed");
            break;
        }
    }
    // The requests of 100 runs, counted apart from the timed ones (the trace
    // of a million runs would not be kept whole).
    zvsim::ClearTrace();
    constexpr int kCounted = 100;
    for (int i = 0; i < kCounted; ++i) {
        int32_t result = 0;
        zvccrt_run_model(0, node.name.c_str(), 1000, &result);
    }
    state.counters["run_requests_per_run"] = TraceLines("0x40205602 ") / double{kCounted};
    state.counters["out_requests_per_run"] = TraceLines("0xc0205611 ") / double{kCounted};
}
BENCHMARK(BM_Run)->Name("Run/one")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BatchCopy(benchmark::State& state)
{
    Device dev;
    Node node("bench/copy", 8);
    if (!dev.ok || !node.ok()) {
        state.SkipWithError("no model node on the simulator");
        return;
    }
    auto fresh = [&]() {
        while (node.object->layers->first != nullptr) {
            rt_list_remove_node(node.object->layers, node.object->layers->first);
        }
        node.Layers(1000);
    };
    long allocs = 0;
    long copies = 0;
    Rounds rounds;
    for (auto _ : state) {
        state.PauseTiming();
        fresh();
        const long before = g_allocs;
        const long layers = node.object->layers->count;
        state.ResumeTiming();
        rounds.Start();
        if (model_layer_batch_copy(node.object) != 0) {
            state.SkipWithError("batch copy failed");
            break;
        }
        rounds.Stop();
        state.PauseTiming();
        allocs += g_allocs - before;
        copies += node.object->layers->count - layers;
        state.ResumeTiming();
    }
    rounds.Report(state);
    state.counters["layers_after"] = node.object->layers->count;
    state.counters["allocs_per_copy"] = copies > 0 ? static_cast<double>(allocs) / copies : 0;
}
BENCHMARK(BM_BatchCopy)
    ->Name("BatchCopy/1000_layers_batch_8")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kCopyRounds)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
