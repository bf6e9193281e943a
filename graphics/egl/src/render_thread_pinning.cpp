// Render-thread pinning (see render_thread_pinning.h).
#include "render_thread_pinning.h"

#include <sched.h>

#include <cstring>

namespace zvgfx {

namespace {
constexpr size_t kHintBytes = 256;
// A cpu_set_t holds 1024 bits in 128 bytes, which the static_assert in OnSwap checks, and the scan
// visits each of them.
constexpr int kMaxCpus = 1024;  // a 128-byte CPU set
}  // namespace

RenderThreadPinning::RenderThreadPinning(gpusvc::GpuServices& services) : services_(services) {}

void RenderThreadPinning::ReadHints()
{
    // Zero-filled so that a hint which writes nothing reads as empty, which clears name_ and turns
    // pinning off.
    char value[kHintBytes] = {};
    void* state = services_.create_app_hint_state(0);
    services_.get_app_hint(state, "IsolateThreadName", gpusvc::kHintString, "", value, sizeof value);
    services_.free_app_hint_state(state);
    // Terminates the text even when the services fill all 256 bytes, so at most 255 characters are
    // kept.
    value[kHintBytes - 1] = '\0';
    if (value[0] == '\0') {
        name_.reset();
        return;
    }
    const size_t n = std::strlen(value);
    name_.reset(new char[n + 1]);
    std::memcpy(name_.get(), value, n + 1);
}

void RenderThreadPinning::OnSwap()
{
    if (done_.load() != 0 || !name_) return;
    const char* current = services_.current_thread_name();
    // This is a prefix match. With the hint "Render", a thread named "RenderThread2" matches but
    // "GLThread" does not. A thread that does not match returns without logging or touching done_.
    if (current == nullptr || std::strncmp(current, name_.get(), std::strlen(name_.get())) != 0) return;

    auto& s = services_;
    cpu_set_t set;
    static_assert(sizeof set == 128, "a set of 1024 CPUs");
    CPU_ZERO(&set);
    const int tid = s.current_thread_id();
    s.print(gpusvc::kLevelError, "", 0, "Current thread is %d.", tid);
    if (sched_getaffinity(tid, sizeof set, &set) != 0) {
        s.print(gpusvc::kLevelError, "", 0,
                "Get current thread cpu affinity failed, App hint SetAffinity will be ignored.");
    } else {
        // The loop overwrites chosen on each set bit, so it ends on the highest CPU. With a set of
        // {0,2,5}, the thread is bound to CPU 5 alone.
        int chosen = -1;
        for (int cpu = 0; cpu < kMaxCpus; ++cpu) {
            if (!CPU_ISSET(cpu, &set)) continue;
            s.print(gpusvc::kLevelError, "", 0, "Current cpuset has cpu %d.", cpu);
            chosen = cpu;
        }
        CPU_ZERO(&set);
        if (chosen >= 0 && chosen < kMaxCpus) CPU_SET(chosen, &set);
        s.print(gpusvc::kLevelError, "", 0, "Bind thread to cpu %d.", chosen);
        if (sched_setaffinity(tid, sizeof set, &set) != 0)
            s.print(gpusvc::kLevelError, "", 0,
                    "Set current thread cpu affinity failed, App hint SetAffinity will be ignored.");
    }
    // Set after success and after either affinity failure, so pinning is tried at most once per
    // instance.
    done_.store(1);
}

}  // namespace zvgfx
