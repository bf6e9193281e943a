// libzvcm without the simulator:
//   BM_ErrorTextLookup  one error-text lookup into a caller's 256-byte buffer,
//                       over codes of every family (with and without a text)
//   BM_SetToWake        the wake-up of a thread blocked on a wrap event, from
//                       the set to the waiter's return, side by side with a
//                       bare std::condition_variable (flag, mutex, notify),
//                       batches of the two interleaved; p50/p99 in microseconds
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "zvcm_errors.h"
#include "zvcm_event.h"

static void BM_ErrorTextLookup(benchmark::State& state)
{
    static const uint32_t kCodes[] = {0,      101013, 200007, 301034, 401007, 404015, 500020,
                                      500124, 610036, 700018, 803029, 999991, 123456, 70001};
    char buf[256];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarnwick::zvcm::lookupErrorText(kCodes[i], buf, sizeof(buf)));
        benchmark::DoNotOptimize(buf);
        i = (i + 1) % (sizeof(kCodes) / sizeof(kCodes[0]));
    }
}
BENCHMARK(BM_ErrorTextLookup);

namespace {

using Clock = std::chrono::steady_clock;

// The peer: a flag under a mutex and a condition variable.
struct BareEvent {
    std::mutex mutex;
    std::condition_variable cond;
    bool fired = false;
    int waiting = 0;

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        cond.wait(lock, [this] { return fired; });
        --waiting;
        fired = false;
    }
    void set()
    {
        std::lock_guard<std::mutex> lock(mutex);
        fired = true;
        cond.notify_all();
    }
    bool blocked()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting == 1 && !fired;  // blocked, the last set consumed
    }
};

// Rounds of set and wake-up with one waiter thread: the waiter blocks, the
// setter (once it sees the waiter blocked) notes the time and sets, the
// waiter notes the time it returned. Latencies in microseconds.
template <typename Wait, typename Set, typename Blocked>
void rounds(int count, Wait wait, Set set, Blocked blocked, std::vector<double>* out)
{
    std::vector<int64_t> woke(static_cast<size_t>(count));
    std::thread waiter([&] {
        for (int i = 0; i < count; ++i) {
            wait();
            woke[static_cast<size_t>(i)] = Clock::now().time_since_epoch().count();
        }
    });
    std::vector<int64_t> started(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        while (!blocked()) std::this_thread::yield();
        started[static_cast<size_t>(i)] = Clock::now().time_since_epoch().count();
        set();
    }
    waiter.join();
    for (int i = 0; i < count; ++i)
        out->push_back(static_cast<double>(woke[static_cast<size_t>(i)] - started[static_cast<size_t>(i)]) / 1000.0);
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

static void BM_SetToWake(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<double> wrap, bare;
    // Batches of the two kinds alternate, so that both see the same load.
    constexpr int kBatch = 100;
    for (auto _ : state) {
        tarnwick::zvcm::WrapEvent event(true);
        BareEvent peer;
        for (int done = 0; done < count; done += kBatch) {
            rounds(
                kBatch, [&] { event.wait(); }, [&] { event.set(); },
                [&] { return event.waiters() == 1 && !event.isSet(); }, &wrap);
            rounds(
                kBatch, [&] { peer.wait(); }, [&] { peer.set(); }, [&] { return peer.blocked(); }, &bare);
        }
    }
    state.counters["wrap_p50_us"] = percentile(wrap, 0.50);
    state.counters["wrap_p99_us"] = percentile(wrap, 0.99);
    state.counters["bare_p50_us"] = percentile(bare, 0.50);
    state.counters["bare_p99_us"] = percentile(bare, 0.99);
}
BENCHMARK(BM_SetToWake)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
