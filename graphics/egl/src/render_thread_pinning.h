// Pinning of a named render thread: a process names its render thread in the
// app hint "IsolateThreadName"; the first time a thread whose name begins
// with it swaps buffers, that thread is bound to the highest CPU of its
// affinity set. Once per process.
#pragma once

#include <gpu_services/gpu_services.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace zvgfx {

class RenderThreadPinning {
public:
    explicit RenderThreadPinning(gpusvc::GpuServices& services);

    // Reads the app hint (at most 255 characters); an empty value disables pinning.
    void ReadHints();
    // The step at the entry of every swap.
    void OnSwap();

    bool done() const { return done_.load() != 0; }
    const char* threadName() const { return name_.get(); }

private:
    gpusvc::GpuServices& services_;
    std::unique_ptr<char[]> name_;  // heap copy of a non-empty hint
    std::atomic<uint8_t> done_{0};
};

}  // namespace zvgfx
