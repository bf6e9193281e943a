// Streams on the simulator (run under zvsim-run; the built-in host's die has
// the runtime node's defaults: an empty output request waits 10 ms, a run's
// output is there at once).
//   Stream/round_trip: 10,000 synchronous runs of a one-item block, each
//     interleaved with a bare pair of requests the benchmark issues on the
//     node itself (a run of a block written once, then its output request).
//     Figures: the median of each, in microseconds. Target: the synchronous
//     run at most twice the bare pair.
//   Stream/idle_8_streams: eight streams with nothing to do for 10 s; their
//     output threads' processor time as a share of one core. Target: < 1 %.
//     Peer (Stream/idle_8_waiters): eight threads that only wait 10 ms at a
//     time, what output threads that kept asking the driver would cost.
//   Stream/remove: 50 streams created and removed while their threads wait in
//     the driver for a run's output (one is counted due and never comes); the
//     longest removal in milliseconds. Target: one driver wait (10 ms), with
//     room for scheduling. Beside it (idle_longest_ms) the removal of streams
//     with nothing due, whose threads sleep outside the driver.
#include <benchmark/benchmark.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "rt_device.h"
#include "zvccrt.h"
#include "zvsim_client.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double CpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// This process's processor time over the next 10 s, in % of one core.
double CoreShareOverTenSeconds()
{
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return (CpuSeconds() - c0) / wall * 100.0;
}

void BM_RoundTrip(benchmark::State& state)
{
    if (zvccrt_init(0) != 0) {
        state.SkipWithError("no device");
        return;
    }
    const auto* base = static_cast<const dev_base*>(zvccrt_get_device_base(0));
    // The bare pair's block: one header with the magic, written once.
    uint32_t card = 0;
    zvccrt_malloc_stream(0, 0, 64, &card);
    uint32_t header[16] = {ZVCC_RUN_BLOCK_MAGIC, 0x7FFF0000u, 0, 0x80000000u, 20000};
    zvccrt_memcpy(0, header, sizeof header, reinterpret_cast<void*>(uint64_t{card}), ZVCCRT_HOST_TO_DEVICE);
    const uint32_t fw = static_cast<uint32_t>(card - base->zones[0].banks[0].base + base->zones[0].entry);

    std::vector<uint8_t> params(64, 7);
    zvccrt_run_item item{};
    item.op_kind = ZVCCRT_OP_NO_SUB_BUFFERS;
    item.param = params.data();
    item.param_size = static_cast<uint32_t>(params.size());
    constexpr int kRuns = 10000;
    std::vector<double> sync_us, bare_us;
    sync_us.reserve(kRuns);
    bare_us.reserve(kRuns);
    bool ok = true;
    for (auto _ : state) {
        for (int i = 0; i < kRuns && ok; ++i) {
            if (i % 1000 == 0) zvsim::ClearTrace();
            uint32_t result = 1;
            const auto t0 = Clock::now();
            ok = zvccrt_sync_run_stream(0, &item, 1, 1000, &result) == 0 && result == 0;
            const auto t1 = Clock::now();
            zvcc_run_stream_s run{};
            run.word[2] = 0x7FFF0000u;
            run.word[4] = fw;
            zvcc_out_desc_s out{};
            out.stream_id = 0x7FFF0000u;
            ok = ok && ioctl(base->fd, ZVCC_RUN_STREAM, &run) == 0 && ioctl(base->fd, ZVCC_GET_OUT_DESC, &out) == 0;
            const auto t2 = Clock::now();
            sync_us.push_back(Micros(t1 - t0));
            bare_us.push_back(Micros(t2 - t1));
        }
    }
    if (!ok) state.SkipWithError("a run failed");
    // What one synchronous run asks of the driver in steady state.
    zvsim::ClearTrace();
    uint32_t result = 0;
    zvccrt_sync_run_stream(0, &item, 1, 1000, &result);
    const std::string trace = zvsim::Trace();
    state.counters["sync_median_us"] = Median(sync_us);
    state.counters["bare_median_us"] = Median(bare_us);
    state.counters["sync_requests"] = static_cast<double>(std::count(trace.begin(), trace.end(), '\n'));
    zvccrt_free_stream(0, card);
    zvccrt_deinit(0);
}
BENCHMARK(BM_RoundTrip)->Name("Stream/round_trip")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleStreams(benchmark::State& state)
{
    if (zvccrt_init(0) != 0) {
        state.SkipWithError("no device");
        return;
    }
    for (int32_t id = 0; id < 8; ++id) {
        zvccrt_stream_param p{id, 1, 0, 0, nullptr, nullptr};
        zvccrt_create_stream(0, &p);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the threads are waiting
    double share = 0;
    for (auto _ : state) share = CoreShareOverTenSeconds();
    state.counters["cpu_percent_of_core"] = share;
    zvccrt_deinit(0);
}
BENCHMARK(BM_IdleStreams)->Name("Stream/idle_8_streams")->Iterations(1)->Unit(benchmark::kSecond);

// The floor under the figure above: eight threads that only wait 10 ms at a
// time on a condition variable, as the driver's output request does.
void BM_IdleFloor(benchmark::State& state)
{
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; ++i) {
        waiters.emplace_back([&] {
            std::unique_lock<std::mutex> lock(mu);
            while (!stop) cv.wait_for(lock, std::chrono::milliseconds(10));
        });
    }
    double share = 0;
    for (auto _ : state) share = CoreShareOverTenSeconds();
    {
        std::lock_guard<std::mutex> lock(mu);
        stop = true;
    }
    cv.notify_all();
    for (auto& w : waiters) w.join();
    state.counters["cpu_percent_of_core"] = share;
}
BENCHMARK(BM_IdleFloor)->Name("Stream/idle_8_waiters")->Iterations(1)->Unit(benchmark::kSecond);

void BM_Remove(benchmark::State& state)
{
    if (zvccrt_init(0) != 0) {
        state.SkipWithError("no device");
        return;
    }
    process_info* proc = &g_dev_list_find(0)->process;
    std::vector<double> ms, idle_ms;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            const bool waiting = i % 2 == 0;
            zvccrt_stream_param p{i, 1, 0, 0, nullptr, nullptr};
            zvccrt_create_stream(0, &p);
            if (waiting) {
                stream_run_started(proc, static_cast<uint32_t>(i));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));  // into its wait
            const auto t0 = Clock::now();
            zvccrt_destroy_stream(0, i);
            (waiting ? ms : idle_ms).push_back(Micros(Clock::now() - t0) / 1000.0);
        }
    }
    state.counters["longest_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["median_ms"] = Median(ms);
    state.counters["idle_longest_ms"] = *std::max_element(idle_ms.begin(), idle_ms.end());
    zvccrt_deinit(0);
}
BENCHMARK(BM_Remove)->Name("Stream/remove")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
