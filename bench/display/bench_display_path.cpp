// The whole display path in one process: the composer module (loaded from the
// HAL folder as the composer service loads it) presents frames to a display
// server of the synchronous mode with an interval. Beside it, its peer: a
// bare request and reply over a Unix socket pair. Also the vsync deadlines
// at 60 Hz and the synchronous mode's repeat interval.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <cutils/properties.h>

#include "ScreenRelay.h"
#include "composer_harness.h"
#include "gpu_fd_sync.h"

namespace {

using zvgfx_test::ComposerHarness;

int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Processor time of every thread of the process, in ns.
int64_t ProcessCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Reports the processor time of all threads per iteration beside the wall
// time: on a loaded machine the wall time is mostly waiting to be scheduled,
// the processor time is the work done.
class ProcessCpu {
public:
    explicit ProcessCpu(benchmark::State& state) : m_state(state), m_start(ProcessCpuNs()) {}
    ~ProcessCpu()
    {
        if (m_state.iterations() > 0) {
            m_state.counters["process_cpu_us"] =
                static_cast<double>(ProcessCpuNs() - m_start) / 1000.0 / static_cast<double>(m_state.iterations());
        }
    }
    ProcessCpu(const ProcessCpu&) = delete;
    ProcessCpu& operator=(const ProcessCpu&) = delete;

private:
    benchmark::State& m_state;
    int64_t m_start;
};

double P99(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(0.99 * v.size())) - 1)];
}

bool WaitSignalled(int fence)
{
    pollfd p{fence, POLLIN, 0};
    return poll(&p, 1, 3000) == 1;
}

// The frame and its peer are each measured in kRounds rounds and compared
// by their medians: one slow round on a loaded machine moves neither.
constexpr int kRounds = 5;

// ---- peer: request and reply of 40 bytes over a socket pair ------------------

void BM_BareUnixRoundTrip(benchmark::State& state)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    std::thread peer([fd = sv[1]] {
        char body[40];
        while (recv(fd, body, sizeof body, MSG_WAITALL) == static_cast<ssize_t>(sizeof body)) {
            send(fd, body, 16, MSG_NOSIGNAL);
        }
    });
    char body[40] = {};
    {
        ProcessCpu cpu(state);
        for (auto _ : state) {
            send(sv[0], body, sizeof body, MSG_NOSIGNAL);
            recv(sv[0], body, 16, MSG_WAITALL);
        }
    }
    shutdown(sv[0], SHUT_RDWR);
    peer.join();
    close(sv[0]);
    close(sv[1]);
}
BENCHMARK(BM_BareUnixRoundTrip)->UseRealTime()->Repetitions(kRounds)->ReportAggregatesOnly(true);

// ---- one frame through the whole path ------------------------------------------

// Composer and display server in this process, on names of this process's
// own network namespace where it may have one.
struct Path {
    ComposerHarness hwc;
    std::unique_ptr<zvgfx::ScreenRelay> relay;
    int timeline = -1;
    bool ok = false;

    Path(int interval, zvgfx::ScreenRelay::Callback callback, int targets = 2)
    {
        zvgfx_test::OwnNetworkNamespace();
        property_set("ro.hardware.fps", "60");
        if (hwc.Open() != 0) return;
        hwc.RegisterProcs();
        if (!hwc.AllocateTargets(targets, 1280, 720)) return;
        relay = std::make_unique<zvgfx::ScreenRelay>(zvgfx::ScreenRelay::Sync);
        if (!relay->Init(std::move(callback), interval)) return;
        relay->Run();
        timeline = GPUFDSyncOpen("bench");
        ok = timeline >= 0;
    }
    ~Path()
    {
        if (relay) relay->Stop();
        relay.reset();
        hwc.Close();
        if (timeline >= 0) GPUFDSyncClose(timeline);
    }
    // One frame: an acquire fence the GPU signals, prepare and set; the
    // target's release fence (or -1).
    int Frame(int target)
    {
        int acquire = GPUFDSWSyncFenceCreateI(timeline, "gpu", "bench");
        GPUFDSWSyncTimelineIncI(timeline, nullptr, "bench");
        return hwc.Present(target, acquire);
    }
};

// Composer present with an acquire fence, the present message and its reply
// with a release fence, and that release fence signalled by the server's
// timeline once the next frame took the buffer's place. As a composer runs:
// three framebuffers in turn, each reused once its last release fence
// signalled; the cost per frame in that steady state.
void BM_FrameThroughPath(benchmark::State& state)
{
    constexpr int kTargets = 3;
    Path path(
        1000, [](android::GraphicBuffer*) { return 0; }, kTargets);
    if (!path.ok) {
        state.SkipWithError("display path not set up");
        return;
    }
    // Until the composer has taken the server's connection.
    int i = 0;
    std::vector<int> releases(kTargets, -1);
    while (i < 2000 && releases[(i + kTargets - 1) % kTargets] < 0) {
        releases[i % kTargets] = path.Frame(i % kTargets);
        ++i;
        if (releases[(i + kTargets - 1) % kTargets] < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int64_t failures = 0;
    {
        ProcessCpu cpu(state);
        for (auto _ : state) {
            int& release = releases[i % kTargets];
            if (release >= 0) {
                if (!WaitSignalled(release)) ++failures;
                close(release);
            }
            release = path.Frame(i % kTargets);
            if (release < 0) ++failures;
            ++i;
        }
    }
    for (int fd : releases) {
        if (fd >= 0) close(fd);
    }
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_FrameThroughPath)->UseRealTime()->Repetitions(kRounds)->ReportAggregatesOnly(true);

// The same frames without fences on either side (asynchronous server whose
// callback takes nothing): what the transport and both ends cost alone.
void BM_FrameWithoutFences(benchmark::State& state)
{
    zvgfx_test::OwnNetworkNamespace();
    ComposerHarness hwc;
    if (hwc.Open() != 0) return;
    hwc.RegisterProcs();
    if (!hwc.AllocateTargets(2, 1280, 720)) return;
    zvgfx::ScreenRelay relay(zvgfx::ScreenRelay::Async);
    relay.Init(nullptr, 0);
    relay.Run();
    int i = 0;
    for (int k = 0; k < 2000; ++k) {
        hwc.Present(i++ % 2);
        if (relay.WaitForFirstCallback(0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        ProcessCpu cpu(state);
        for (auto _ : state) hwc.Present(i++ % 2);
    }
    relay.Stop();
}
BENCHMARK(BM_FrameWithoutFences)->UseRealTime()->Repetitions(kRounds)->ReportAggregatesOnly(true);

// ---- vsync at 60 Hz --------------------------------------------------------------

// Deadline error of each vsync event: when the framework's callback ran
// against the deadline it was given, over range(0) seconds.
void BM_VsyncDeadlineError(benchmark::State& state)
{
    zvgfx_test::OwnNetworkNamespace();
    property_set("ro.hardware.fps", "60");
    for (auto _ : state) {
        ComposerHarness hwc;
        if (hwc.Open() != 0) {
            state.SkipWithError("composer not opened");
            return;
        }
        hwc.RegisterProcs();
        hwc.dev->eventControl(hwc.dev, 0, HWC_EVENT_VSYNC, 1);
        const size_t count = static_cast<size_t>(state.range(0)) * 60;
        hwc.WaitVsyncs(count, static_cast<int>(state.range(0)) * 2000);
        hwc.dev->eventControl(hwc.dev, 0, HWC_EVENT_VSYNC, 0);
        const std::vector<int64_t> stamps = hwc.Vsyncs();
        const std::vector<int64_t> arrivals = hwc.VsyncArrivals();
        std::vector<double> errorsUs;
        for (size_t i = 0; i < stamps.size() && i < arrivals.size(); ++i) {
            errorsUs.push_back(static_cast<double>(std::llabs(arrivals[i] - stamps[i])) / 1000.0);
        }
        state.counters["events"] = static_cast<double>(errorsUs.size());
        state.counters["p99_error_us"] = P99(errorsUs);
        std::sort(errorsUs.begin(), errorsUs.end());
        if (!errorsUs.empty()) state.counters["median_error_us"] = errorsUs[errorsUs.size() / 2];
    }
}
BENCHMARK(BM_VsyncDeadlineError)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Its peer: a bare thread sleeping to absolute deadlines at 60 Hz
// (clock_nanosleep), measured the same way: what this machine's timers give.
void BM_BareSleepDeadlineError(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> errorsUs;
        std::thread sleeper([&] {
            const int64_t period = 1000000000 / 60;
            int64_t next = NowNs() + period;
            for (int64_t i = 0; i < state.range(0) * 60; ++i, next += period) {
                timespec ts{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
                }
                errorsUs.push_back(static_cast<double>(NowNs() - next) / 1000.0);
            }
        });
        sleeper.join();
        state.counters["events"] = static_cast<double>(errorsUs.size());
        state.counters["p99_error_us"] = P99(errorsUs);
        std::sort(errorsUs.begin(), errorsUs.end());
        if (!errorsUs.empty()) state.counters["median_error_us"] = errorsUs[errorsUs.size() / 2];
    }
}
BENCHMARK(BM_BareSleepDeadlineError)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the synchronous mode's repeat interval ----------------------------------------

// With one frame and no new one, the callback comes again after every
// interval: the error of each gap against the interval, over range(0) gaps.
void BM_SyncRepeatInterval(benchmark::State& state)
{
    constexpr int kIntervalMs = 30;
    const size_t gaps = static_cast<size_t>(state.range(0));
    std::mutex mu;
    std::vector<int64_t> calls;
    for (auto _ : state) {
        Path path(kIntervalMs, [&](android::GraphicBuffer*) {
            std::lock_guard<std::mutex> lock(mu);
            calls.push_back(NowNs());
            return 0;
        });
        if (!path.ok) {
            state.SkipWithError("display path not set up");
            return;
        }
        int release = -1;
        for (int i = 0; i < 2000 && release < 0; ++i) {
            release = path.Frame(0);
            if (release < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 10000; ++i) {
            {
                std::lock_guard<std::mutex> lock(mu);
                if (calls.size() > gaps + 1) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (release >= 0) close(release);
    }
    std::vector<double> errorsUs;
    {
        std::lock_guard<std::mutex> lock(mu);
        // The first gap may follow the frame's own call; the repeats after it.
        for (size_t i = 2; i < calls.size(); ++i) {
            errorsUs.push_back(std::fabs(static_cast<double>(calls[i] - calls[i - 1]) / 1e6 - kIntervalMs) * 1000.0);
        }
    }
    state.counters["gaps"] = static_cast<double>(errorsUs.size());
    state.counters["p99_error_us"] = P99(errorsUs);
}
BENCHMARK(BM_SyncRepeatInterval)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Its peer: a bare thread waiting 30 ms on a condition variable each time,
// measured the same way.
void BM_BareWaitInterval(benchmark::State& state)
{
    constexpr int kIntervalMs = 30;
    std::vector<double> errorsUs;
    for (auto _ : state) {
        std::mutex mu;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lock(mu);
        int64_t last = NowNs();
        for (int64_t i = 0; i < state.range(0); ++i) {
            cv.wait_for(lock, std::chrono::milliseconds(kIntervalMs));
            const int64_t now = NowNs();
            errorsUs.push_back(std::fabs(static_cast<double>(now - last) / 1e6 - kIntervalMs) * 1000.0);
            last = now;
        }
    }
    state.counters["gaps"] = static_cast<double>(errorsUs.size());
    state.counters["p99_error_us"] = P99(errorsUs);
}
BENCHMARK(BM_BareWaitInterval)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
