// What the C interface adds on top of the runtime entry each call wraps,
// with the trace off: the calls against the stand-in runtime (its recording
// off, so every entry answers at once), side by side with the same entries
// called directly. Runs under the simulator (runtime nodes in /dev for the
// device the calls use); the stand-in is loaded from build/lib/zvcm-rt-full
// before the library looks the runtime up by name.
//   BM_ApiMallocFree / BM_EntryMallocFree   zvcmMalloc + zvcmFree of 64 bytes
//   BM_ApiMemcpy16 / BM_EntryMemcpy16       a 16-byte copy host to card
// Counter traces_built: the trace lines the calls built (0 while off).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "zv_scratch.h"
#include "zvccrt.h"
#include "zvcm.h"
#include "zvcm_api_frame.h"

namespace {

struct Entries {
    zvccrt_malloc_ddr_share_t malloc = nullptr;
    zvccrt_free_ddr_share_t free = nullptr;
    zvccrt_memcpy_t memcpy = nullptr;
};

// The logger writes warnings and worse to a file in a scratch folder
// (removed when the program ends); the trace channel is off.
bool startLogger()
{
    try {
        static const zvtest::ScratchDir dir("bench-zvcm-api-");
        std::ofstream cfg(dir / "kslog.cfg");
        for (int n = 0; n < 12; ++n)
            cfg << "- channel: " << n << "\n  sync: s\n  priority: warn\n  - device: 0\n    disable: false\n"
                << "    out_type: file\n    path: " << dir.path() << "/out\n    file: c" << n << "\n";
        cfg.close();
        setenv("ZVCM_LOG_CFG", dir.path().c_str(), 1);
        return true;
    } catch (const zvtest::ScratchError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

// The stand-in runtime, loaded by path so that the library's lookup by name
// finds it; its entries; the library started on device 0.
const Entries* setup()
{
    static const Entries* entries = []() -> const Entries* {
        char exe[PATH_MAX] = {0};
        if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return nullptr;
        std::string dir(exe);
        dir = dir.substr(0, dir.rfind('/'));
        void* lib = dlopen((dir + "/../lib/zvcm-rt-full/libzvccrt.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (lib == nullptr) return nullptr;
        reinterpret_cast<void (*)(int)>(dlsym(lib, "zvcm_test_set_recording"))(0);
        auto* e = new Entries;
        e->malloc = reinterpret_cast<zvccrt_malloc_ddr_share_t>(dlsym(lib, "zvccrt_malloc_ddr_share"));
        e->free = reinterpret_cast<zvccrt_free_ddr_share_t>(dlsym(lib, "zvccrt_free_ddr_share"));
        e->memcpy = reinterpret_cast<zvccrt_memcpy_t>(dlsym(lib, "zvccrt_memcpy"));
        setenv("ZVCM_ENABLE_LEGACY_OPMODE", "1", 1);
        if (!startLogger() || zvcmInitialize(nullptr) != 0 || zvcmSetDevice(0) != 0) return nullptr;
        return e;
    }();
    return entries;
}

// Reports the trace lines built while the benchmark ran.
class TraceCount {
public:
    explicit TraceCount(benchmark::State& state) : state_(state), before_(tarnwick::zvcm::apiTraceLinesBuilt()) {}
    ~TraceCount()
    {
        state_.counters["traces_built"] = static_cast<double>(tarnwick::zvcm::apiTraceLinesBuilt() - before_);
    }

private:
    benchmark::State& state_;
    const uint64_t before_;
};

}  // namespace

static void BM_ApiMallocFree(benchmark::State& state)
{
    if (setup() == nullptr) return state.SkipWithError("no stand-in runtime or device");
    TraceCount count(state);
    for (auto _ : state) {
        uint64_t h = 0;
        if (zvcmMalloc(64, &h) != 0 || zvcmFree(h) != 0) return state.SkipWithError("refused");
    }
}
BENCHMARK(BM_ApiMallocFree);

static void BM_EntryMallocFree(benchmark::State& state)
{
    const Entries* e = setup();
    if (e == nullptr) return state.SkipWithError("no stand-in runtime or device");
    for (auto _ : state) {
        uint32_t a = 0;
        if (e->malloc(0, 0, 64, &a) != 0 || e->free(0, a) != 0) return state.SkipWithError("refused");
    }
}
BENCHMARK(BM_EntryMallocFree);

static void BM_ApiMemcpy16(benchmark::State& state)
{
    if (setup() == nullptr) return state.SkipWithError("no stand-in runtime or device");
    TraceCount count(state);
    unsigned char host[16] = {1};
    const uint64_t src = reinterpret_cast<uintptr_t>(host);
    for (auto _ : state)
        if (zvcmMemcpy(src, 0x1000, sizeof host, zvcmMK_HOST_TO_DEVICE) != 0) return state.SkipWithError("refused");
}
BENCHMARK(BM_ApiMemcpy16);

static void BM_EntryMemcpy16(benchmark::State& state)
{
    const Entries* e = setup();
    if (e == nullptr) return state.SkipWithError("no stand-in runtime or device");
    unsigned char host[16] = {1};
    for (auto _ : state)
        if (e->memcpy(0, host, sizeof host, reinterpret_cast<void*>(uintptr_t{0x1000}), ZVCCRT_HOST_TO_DEVICE) != 0)
            return state.SkipWithError("refused");
}
BENCHMARK(BM_EntryMemcpy16);

BENCHMARK_MAIN();
