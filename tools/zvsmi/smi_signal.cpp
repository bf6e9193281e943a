#include "smi_signal.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace smi {

namespace {
std::atomic<bool> g_bStop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
constexpr int kSliceMs = 20;
}  // namespace

void SmiSignalHandler(int signo)
{
    if (signo == SIGINT || signo == SIGTERM || signo == SIGQUIT) g_bStop.store(true);
}

void InstallSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = SmiSignalHandler;
    sigemptyset(&action.sa_mask);
    // A write blocked on a full pipe (zvsmi ... | less) goes on after the
    // signal instead of failing with the rest of its pass lost; every wait
    // of the tool polls the stop flag in short slices, none needs the signal
    // to cut it short.
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGQUIT}) sigaction(signo, &action, nullptr);
}

bool StopRequested() { return g_bStop.load(); }
void RequestStop() { g_bStop.store(true); }
void ClearStopRequest() { g_bStop.store(false); }

bool SleepUnlessStopped(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!StopRequested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kSliceMs)));
    }
    return false;
}

namespace {
constexpr size_t kSliceBytes = size_t{4} << 20;
}  // namespace

bool ClearUnlessStopped(void* target, size_t bytes)
{
    auto* p = static_cast<unsigned char*>(target);
    for (size_t done = 0; done < bytes; done += kSliceBytes) {
        if (StopRequested()) return false;
        std::memset(p + done, 0, std::min(kSliceBytes, bytes - done));
    }
    return true;
}

bool CopyUnlessStopped(void* target, const void* source, size_t bytes)
{
    auto* to = static_cast<unsigned char*>(target);
    const auto* from = static_cast<const unsigned char*>(source);
    for (size_t done = 0; done < bytes; done += kSliceBytes) {
        if (StopRequested()) return false;
        std::memcpy(to + done, from + done, std::min(kSliceBytes, bytes - done));
    }
    return true;
}

bool PauseUnlessStopped(unsigned int seconds) { return SleepUnlessStopped(static_cast<int>(seconds) * 1000); }

}  // namespace smi
