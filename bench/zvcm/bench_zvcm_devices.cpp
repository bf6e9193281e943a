// libzvcm under the card simulator (two cards of four dies: eight runtime
// nodes in /dev): the current-device lookup that every operation of the
// library makes, with eight devices set and 64 threads bound to contexts of
// their own, spread over the devices.
//   BM_CurrentDeviceLookup        one bound thread asks, the others wait
//   BM_CurrentDeviceLookupAll     the 64 bound threads ask at once (CPU time)
//   BM_RebindAndLookup            each lookup follows a change of binding
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "zvcm_config.h"
#include "zvcm_device.h"
#include "zvsim_client.h"

using namespace tarnwick::zvcm;

namespace {

constexpr uint32_t kDevices = 8;
constexpr int kBoundThreads = 64;

// Eight devices set, and 64 threads each bound to a context of its own that
// wait until the process ends.
class Setup {
public:
    Setup()
    {
        zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "dies": [{}, {}, {}, {}]},
                                      {"chip": "kx5", "dies": [{}, {}, {}, {}]}]})");
        DeviceMgr& mgr = DeviceMgr::instance();
        if (!zvcmUtilsInitialize(nullptr) || mgr.discoveredCount() != kDevices) {
            ok_ = false;
            return;
        }
        for (uint32_t d = 0; d < kDevices; ++d) ok_ = ok_ && mgr.setDevice(d);
        std::unique_lock<std::mutex> lock(mutex_);
        for (int t = 0; t < kBoundThreads; ++t) {
            std::thread([this, t] {
                const bool bound = DeviceMgr::instance().createContext(static_cast<uint32_t>(t) % kDevices) != nullptr;
                std::unique_lock<std::mutex> l(mutex_);
                ok_ = ok_ && bound;
                ++ready_;
                cond_.notify_all();
                cond_.wait(l, [] { return false; });  // bound until the process ends
            }).detach();
        }
        cond_.wait(lock, [this] { return ready_ == kBoundThreads; });
    }
    bool ok() const { return ok_; }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    int ready_ = 0;
    bool ok_ = true;
};

bool ready()
{
    static Setup* setup = new Setup;  // its threads outlive every benchmark
    return setup->ok();
}

// Binds the calling benchmark thread to a context of its own on `device`
// for the length of one benchmark run.
class OwnContext {
public:
    explicit OwnContext(uint32_t device) : handle_(DeviceMgr::instance().createContext(device)) {}
    ~OwnContext() { DeviceMgr::instance().destroyContext(handle_); }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;

private:
    ContextHandle handle_;
};

}  // namespace

static void BM_CurrentDeviceLookup(benchmark::State& state)
{
    if (!ready()) return state.SkipWithError("no eight devices");
    OwnContext own(kDevices - 1);  // the highest device: the last one a scan reaches
    DeviceMgr& mgr = DeviceMgr::instance();
    for (auto _ : state) benchmark::DoNotOptimize(mgr.getCurrentDevice());
}
BENCHMARK(BM_CurrentDeviceLookup);

static void BM_CurrentDeviceLookupAll(benchmark::State& state)
{
    if (!ready()) return state.SkipWithError("no eight devices");
    OwnContext own(static_cast<uint32_t>(state.thread_index()) % kDevices);
    DeviceMgr& mgr = DeviceMgr::instance();
    for (auto _ : state) benchmark::DoNotOptimize(mgr.getCurrentDevice());
}
BENCHMARK(BM_CurrentDeviceLookupAll)->Threads(kBoundThreads);

static void BM_RebindAndLookup(benchmark::State& state)
{
    if (!ready()) return state.SkipWithError("no eight devices");
    DeviceMgr& mgr = DeviceMgr::instance();
    const ContextHandle a = mgr.createContext(kDevices - 1);
    const ContextHandle b = mgr.createContext(kDevices - 2);
    bool flip = false;
    for (auto _ : state) {
        mgr.setCurrentContext((flip = !flip) ? a : b);
        benchmark::DoNotOptimize(mgr.getCurrentDevice());
    }
    mgr.destroyContext(a);
    mgr.destroyContext(b);
}
BENCHMARK(BM_RebindAndLookup);

BENCHMARK_MAIN();
