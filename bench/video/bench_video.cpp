// The video buffer manager: 10,000 allocate and free pairs beside the same
// number of the stand-in runtime's own allocate and free calls (the runtime
// the manager loads is the stand-in, build/lib/video-rt-full, through this
// program's run path), and one metadata update and query of a buffer object
// through the simulator (run under zvsim-run).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "zuvuri_drm.h"
#include "zuvuri_uapi.h"
#include "zvsim_client.h"

namespace {

constexpr int kPairs = 10000;

void BM_BufmgrAllocFree(benchmark::State& state)
{
    const int fd = open("/dev/null", O_RDWR);
    drm_zuvuri_bufmgr* m = drm_zuvuri_bufmgr_open(fd);
    if (m == nullptr) {
        state.SkipWithError("no buffer manager (runtime missing)");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            drm_zuvuri_bo* bo = drm_zuvuri_bo_gem_alloc(m, "surface", 4096, 16);
            benchmark::DoNotOptimize(bo);
            drm_zuvuri_bo_unreference(bo);
        }
    }
    drm_zuvuri_bufmgr_destroy(m);
    close(fd);
}
BENCHMARK(BM_BufmgrAllocFree)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same pairs straight to the runtime the manager loads.
void BM_RuntimeAllocFree(benchmark::State& state)
{
    void* rt = dlopen("libzvccrt.so", RTLD_LAZY);
    auto alloc = rt ? reinterpret_cast<zvccrt_malloc_video_32bit_t>(dlsym(rt, "zvccrt_malloc_video_32bit")) : nullptr;
    auto release = rt ? reinterpret_cast<zvccrt_free_video_32bit_t>(dlsym(rt, "zvccrt_free_video_32bit")) : nullptr;
    if (alloc == nullptr || release == nullptr) {
        state.SkipWithError("no runtime");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            uint64_t address = 0;
            alloc(0, 4096, 4096, &address);
            benchmark::DoNotOptimize(address);
            release(0, address);
        }
    }
}
BENCHMARK(BM_RuntimeAllocFree)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A buffer object with its metadata view (imported by name; its record in a
// metadata buffer the driver holds): one update and one query per iteration.
void BM_MetadataUpdateQuery(benchmark::State& state)
{
    if (!zvsim::Available()) {
        state.SkipWithError("run under zvsim-run");
        return;
    }
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9", "dies": [{"video_node": {"buffers": [
      {"handle": 5, "size": 11264, "address": "0xCF000000"},
      {"handle": 7, "size": 8192, "address": "0xCF100000", "name": 3, "meta_buffer": 5, "meta_slot": 1}]}}]}]})");
    const int fd = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
    drm_zuvuri_bufmgr* m = fd >= 0 ? drm_zuvuri_bufmgr_open(fd) : nullptr;
    if (m == nullptr) {
        state.SkipWithError("no buffer manager");
        return;
    }
    viv_vidmem_metadata record{};
    record.magic = ZUVURI_IMAGE_VIV_META_DATA_MAGIC;
    zuvuri::DeviceMemory put{0, 0xCF000000 + 176, reinterpret_cast<uintptr_t>(&record), sizeof record};
    drm_zuvuri_dec_readwrite_devicemem(fd, &put);
    drm_zuvuri_bo* bo = drm_zuvuri_bo_gem_create_from_name(m, "bench", 3);
    if (bo == nullptr || drm_zuvuri_bo_query_meta_data(bo) == nullptr) {
        state.SkipWithError("no metadata view");
        return;
    }
    uint32_t n = 0;
    for (auto _ : state) {
        record.data[0] = static_cast<uint8_t>(++n);
        benchmark::DoNotOptimize(drm_zuvuri_bo_update_meta_data(bo, static_cast<int>(n), &record));
        benchmark::DoNotOptimize(drm_zuvuri_bo_query_meta_data(bo));
    }
    drm_zuvuri_bo_unreference(bo);
    drm_zuvuri_bufmgr_destroy(m);
    close(fd);
}
BENCHMARK(BM_MetadataUpdateQuery)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
