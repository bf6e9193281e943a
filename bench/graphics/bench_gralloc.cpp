// The gralloc module over the stand-in services (DMA copies by memcpy):
//  - a write lock and unlock of a 1920x1080 RGBA GPU buffer whose CPU access
//    goes through its shadow: one copy into the shadow, one back; its peer is
//    two plain copies of the same plane in the same run, so any extra copy or
//    mapping shows as a ratio above 1;
//  - the allocation of such a buffer with its metadata buffer (the release
//    is not timed).
#include "gralloc_module.h"

#include <gpu_services/fake_gpu_services.h>

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using zvgfx::GrallocBufferHandle;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kPlaneBytes = size_t{kWidth} * kHeight * 4;

struct Module {
    gpusvc::FakeGpuServices fake;
    zvgfx::GrallocKit kit;
    zvgfx::GrallocModule module{fake, kit};
    gralloc1_buffer_descriptor_t desc = 0;

    Module()
    {
        module.OpenServices();
        hw_device_t* dev = nullptr;
        module.OpenGraphicsHAL("gralloc", &dev);
        module.CreateDescriptor(&desc);
        module.WithDescriptor(desc, [](zvgfx::BufferDescriptor& d) {
            d.width = kWidth;
            d.height = kHeight;
            d.format = 0x1;
            d.consumerUsage = 0x100;
            d.producerUsage = 0x200;
        });
    }
    GrallocBufferHandle* allocate()
    {
        buffer_handle_t h = nullptr;
        if (module.Gralloc1Allocate(desc, &h) != 0) return nullptr;
        return const_cast<GrallocBufferHandle*>(zvgfx::gralloc_handle_cast(h));
    }
};

void BM_ShadowedWriteLockUnlock(benchmark::State& state)
{
    Module m;
    GrallocBufferHandle* h = m.allocate();
    if (h == nullptr) {
        state.SkipWithError("allocation failed");
        return;
    }
    zvgfx::SetGPUInit(m.module.FindRecord(h->bufferID), 1);  // so the lock reads back
    const auto handle = reinterpret_cast<buffer_handle_t>(h);
    const gralloc1_rect_t whole{0, 0, 0, 0};
    // The first lock makes the shadow and faults both planes in; the peer's
    // planes are written once before its loop too.
    for (int i = 0; i < 200; ++i) {
        void* data = nullptr;
        m.module.Gralloc1Lock(handle, 0x60, 0x6, &whole, &data, -1);
        m.module.Gralloc1Unlock(handle, nullptr);
    }
    for (auto _ : state) {
        void* data = nullptr;
        if (m.module.Gralloc1Lock(handle, 0x60, 0x6, &whole, &data, -1) != 0 ||
            m.module.Gralloc1Unlock(handle, nullptr) != 0) {
            state.SkipWithError("lock failed");
            return;
        }
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kPlaneBytes));
    m.module.Release(handle);
}
BENCHMARK(BM_ShadowedWriteLockUnlock)->Unit(benchmark::kMicrosecond);

// Memory of the kind the buffers live in (a shared mapping of a memfd).
struct Plane {
    Plane()
    {
        fd = memfd_create("plane", MFD_CLOEXEC);
        if (fd >= 0 && ftruncate(fd, kPlaneBytes) == 0)
            addr = static_cast<char*>(mmap(nullptr, kPlaneBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (addr == MAP_FAILED) addr = nullptr;
        if (addr != nullptr) std::memset(addr, 1, kPlaneBytes);
    }
    ~Plane()
    {
        if (addr != nullptr) munmap(addr, kPlaneBytes);
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    char* addr = nullptr;
};

void BM_TwoPlainCopies(benchmark::State& state)
{
    Plane card, shadow;
    if (card.addr == nullptr || shadow.addr == nullptr) {
        state.SkipWithError("no memory");
        return;
    }
    for (auto _ : state) {
        std::memcpy(shadow.addr, card.addr, kPlaneBytes);
        benchmark::ClobberMemory();
        std::memcpy(card.addr, shadow.addr, kPlaneBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kPlaneBytes));
}
BENCHMARK(BM_TwoPlainCopies)->Unit(benchmark::kMicrosecond);

void BM_AllocateWithMetadata(benchmark::State& state)
{
    Module m;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        GrallocBufferHandle* h = m.allocate();
        const auto end = std::chrono::steady_clock::now();
        if (h == nullptr) {
            state.SkipWithError("allocation failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        m.module.Release(reinterpret_cast<buffer_handle_t>(h));
    }
}
BENCHMARK(BM_AllocateWithMetadata)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
