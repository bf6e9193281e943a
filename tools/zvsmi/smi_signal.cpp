#include "smi_signal.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    action.sa_flags = 0;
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

bool PauseUnlessStopped(unsigned int seconds) { return SleepUnlessStopped(static_cast<int>(seconds) * 1000); }

}  // namespace smi
