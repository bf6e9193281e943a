// The runtime's devices and card memory on the simulator (run under
// zvsim-run; the built-in host's die has the runtime node's defaults).
//   Device/*: driver requests of an open, of a repeated init and of a
//     steady-state allocate/free pair, counted in the simulator's trace.
//     Target: the open costs RD_VERSION, RD_SOC, one read per table row and
//     GET_CURRENT_PID; the others cost none.
//   Copy/*: 64 MiB host to card and card to host through the runtime node,
//     beside memcpy of the same bytes (the bound); the positioned reads and
//     writes per copy from /proc/self/io. Target: 2 GB/s or more each way,
//     one system call per 0xFFFFF000 bytes. HostBuffer: the same through a
//     host buffer (dma-buf), one TRIGGER_DMA_BUF per copy.
//   Alloc/*: the 100,000-pair script through zvccrt_malloc_ddr_share and
//     zvccrt_free_ddr_share, beside the batch-planning allocator, which only
//     computes (the bound). Target: at most 1.5 times as much per pair.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_script.h"
#include "neur_alloc.h"
#include "zvccrt.h"
#include "zvsim_client.h"

namespace {

constexpr uint32_t kCopyBytes = 64u << 20;
constexpr uint32_t kCard = 0x40000000;  // inside zone 3 of the default die

int TraceLines(const std::string& prefix)
{
    const std::string t = zvsim::Trace();
    int n = 0;
    size_t pos = 0;
    while (pos < t.size()) {
        size_t end = t.find('\n', pos);
        if (end == std::string::npos) end = t.size();
        if (t.compare(pos, prefix.size(), prefix) == 0) ++n;
        pos = end + 1;
    }
    return n;
}

int AllLines()
{
    const std::string t = zvsim::Trace();
    int n = 0;
    for (char c : t) n += c == '\n';
    return n;
}

// Read and write system calls of this process so far.
void IoCalls(long* reads, long* writes)
{
    *reads = *writes = 0;
    FILE* f = std::fopen("/proc/self/io", "r");
    if (f == nullptr) return;
    char key[32];
    long value = 0;
    while (std::fscanf(f, "%31s %ld", key, &value) == 2) {
        if (std::strcmp(key, "syscr:") == 0) *reads = value;
        if (std::strcmp(key, "syscw:") == 0) *writes = value;
    }
    std::fclose(f);
}

void BM_DeviceRequests(benchmark::State& state)
{
    double open = 0, again = 0, steady = 0, table_rows = 0;
    for (auto _ : state) {
        zvsim::ClearTrace();
        if (zvccrt_init(0) != 0) state.SkipWithError("no device");
        open = AllLines();
        table_rows = open - TraceLines("0x80045614") - TraceLines("0x80985621") - TraceLines("0x80205608");
        zvsim::ClearTrace();
        zvccrt_init(0);
        again = AllLines();
        uint32_t a = 0;
        zvccrt_malloc_ddr_share(0, 0, 65536, &a);
        zvccrt_free_ddr_share(0, a);
        zvsim::ClearTrace();
        for (int i = 0; i < 100; ++i) {
            zvccrt_malloc_ddr_share(0, 0, 65536, &a);
            zvccrt_free_ddr_share(0, a);
        }
        steady = AllLines();
        zvccrt_deinit(0);
        zvccrt_deinit(0);
    }
    state.counters["open_requests"] = open;
    state.counters["table_rows"] = table_rows;
    state.counters["reinit_requests"] = again;
    state.counters["steady_pair_requests"] = steady;
}
BENCHMARK(BM_DeviceRequests)->Name("Device/requests")->Iterations(3);

// One 64 MiB copy per iteration; direction 0 host to card, 1 card to host.
void BM_Copy(benchmark::State& state)
{
    const uint32_t type = static_cast<uint32_t>(state.range(0));
    zvccrt_init(0);
    std::vector<uint8_t> host(kCopyBytes, 0x3c);
    void* card = reinterpret_cast<void*>(uint64_t{kCard});
    zvccrt_memcpy(0, host.data(), kCopyBytes, card, ZVCCRT_HOST_TO_DEVICE);  // card pages exist
    long r0, w0, r1, w1, rx, wx;
    IoCalls(&rx, &wx);
    IoCalls(&r0, &w0);  // the calls of one IoCalls: r0 - rx, w0 - wx
    for (auto _ : state) {
        const uint32_t rc = type == 0 ? zvccrt_memcpy(0, host.data(), kCopyBytes, card, ZVCCRT_HOST_TO_DEVICE)
                                      : zvccrt_memcpy(0, card, kCopyBytes, host.data(), ZVCCRT_DEVICE_TO_HOST);
        if (rc != 0) state.SkipWithError("copy failed");
    }
    IoCalls(&r1, &w1);
    const long calls = type == 0 ? (w1 - w0) - (w0 - wx) : (r1 - r0) - (r0 - rx);
    state.counters["syscalls_per_copy"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCopyBytes);
    zvccrt_deinit(0);
}
BENCHMARK(BM_Copy)
    ->Name("Copy/node_64MiB")
    ->ArgName("to_host")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> a(kCopyBytes, 0x3c), b(kCopyBytes, 0);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kCopyBytes);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCopyBytes);
}
BENCHMARK(BM_Memcpy)->Name("Copy/memcpy_64MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HostBufferCopy(benchmark::State& state)
{
    zvccrt_init(0);
    void* host = nullptr;
    if (zvccrt_malloc_host(0, kCopyBytes, &host) != 0) state.SkipWithError("no host buffer");
    std::memset(host, 0x5a, kCopyBytes);
    void* card = reinterpret_cast<void*>(uint64_t{kCard});
    zvsim::ClearTrace();
    for (auto _ : state) {
        if (zvccrt_memcpy(0, host, kCopyBytes, card, ZVCCRT_HOST_TO_DEVICE) != 0) state.SkipWithError("copy failed");
    }
    state.counters["triggers_per_copy"] =
        static_cast<double>(TraceLines("0xc01856a1")) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCopyBytes);
    zvccrt_free_host(0, host);
    zvccrt_deinit(0);
}
BENCHMARK(BM_HostBufferCopy)->Name("Copy/host_buffer_64MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RuntimeAlloc(benchmark::State& state)
{
    zvccrt_init(0);
    const std::vector<AllocStep> script = AllocScript();
    std::vector<uint64_t> live;
    live.reserve(1000);
    for (auto _ : state) {
        ReplayScript(
            script, live,
            [](uint64_t size) {
                uint32_t a = 0;
                zvccrt_malloc_ddr_share(0, 0, static_cast<uint32_t>(size), &a);
                return uint64_t{a};
            },
            [](uint64_t addr) { zvccrt_free_ddr_share(0, static_cast<uint32_t>(addr)); });
        state.PauseTiming();
        for (uint64_t a : live) zvccrt_free_ddr_share(0, static_cast<uint32_t>(a));
        live.clear();
        state.ResumeTiming();
    }
    zvccrt_deinit(0);
}
BENCHMARK(BM_RuntimeAlloc)->Name("Alloc/ddr_share_100k_pairs")->Unit(benchmark::kMillisecond);

void BM_PlanningAlloc(benchmark::State& state)
{
    const std::vector<AllocStep> script = AllocScript();
    std::vector<uint64_t> live;
    live.reserve(1000);
    for (auto _ : state) {
        state.PauseTiming();
        neur_alloc_head head;
        neur_alloc_head_init(&head, 0x1000);
        head.base = 0;
        head.size = 0xF0000000u;
        state.ResumeTiming();
        ReplayScript(
            script, live,
            [&](uint64_t size) { return uint64_t{head.ops.neur_alloc(&head, static_cast<uint32_t>(size))}; },
            [&](uint64_t addr) { head.ops.neur_free(&head, static_cast<uint32_t>(addr)); });
        state.PauseTiming();
        live.clear();
        neur_alloc_head_destroy(&head);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlanningAlloc)->Name("Alloc/batch_planning_100k_pairs")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
