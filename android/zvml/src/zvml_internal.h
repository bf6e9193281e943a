// Process-wide state of the management library and the helpers every entry
// point uses: the card table and its handles, the status check, the firewall
// and the library's own messages.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "zvml.h"
#include "zvml_rules.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"
#include "zvtools_thread_mutex.h"

namespace zvml {

struct zvmlDiePtr_struct {
    zvtools::CDie* die;
    zvtools::CSMI* smi;
    zvtools::CDie* check;  // the die again: a valid entry has check == die
    zvtools::CDevice* device;
};

constexpr int kDieEntries = 4;

struct zvmlCardPtr_struct {
    zvtools::CDevice* device;
    zvtools::CSMI* master;
    zvtools::CDevice* check;  // the device again: a valid record has check == device
    int32_t dieCount;
    zvmlDiePtr_struct dies[kDieEntries];
};

// Everything the library keeps between calls.
struct State {
    std::vector<zvmlCardPtr_struct> cardVector;
    std::atomic<bool> initStatus{false};
    std::atomic<int> initCount{0};
    zvtools::CThreadMutex initStatusMutex;
    // Queries hold it shared while they use the table; the shutdown that
    // releases the table holds it exclusively, so it waits for them.
    std::shared_mutex tableLock;

    // Error-event listener.
    zvtools::CThreadMutex callBackMutex;
    std::shared_ptr<zvtools::Condition> invokeCallBackCond;
    std::atomic<bool> isStop{false};
    std::atomic<bool> regCallBack{false};
    std::atomic<zvmlErrorCallBack_t> callback{nullptr};
    std::atomic<void*> userData{nullptr};
    pthread_t thread{};
    bool threadRunning = false;

    // Sampling state of utilisation and card state, under one mutex.
    std::mutex samplingMutex;
};

State& S();

// The library's own diagnostics: printed on standard output, followed by one
// more newline, when the log threshold is at most `level`.
void Msg(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "param <name> is  NULL." at threshold 4 and 70007.
int NullParam(const char* name);

// Handle checks (null when invalid).
zvtools::CDevice* CheckCardHandle(zvmlCardHandle_t handle);
zvmlCardPtr_struct* CardRecord(zvmlCardHandle_t handle);
zvtools::CDie* CheckDieHandle(zvmlDieHandle_t handle);
zvtools::CSMI* SmiByDieHandle(zvmlDieHandle_t handle);
zvmlDieHandle_t DieHandleOf(const zvmlDiePtr_struct& entry);
zvmlCardHandle_t CardHandleOf(const zvmlCardPtr_struct& record);

// The firewall of every query: holds the table shared, checks the status
// (70001), runs the body and turns any exception into 70003.
template <typename Fn>
int Query(Fn&& body) noexcept
{
    try {
        std::shared_lock<std::shared_mutex> table(S().tableLock);
        if (!S().initStatus.load(std::memory_order_acquire)) return ZVML_ERROR_UNINITIALIZED;
        return body();
    } catch (...) {
        return ZVML_ERROR_API_CRASH;
    }
}

// The firewall of the calls that do not look at the status.
template <typename Fn>
int Guard(Fn&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return ZVML_ERROR_API_CRASH;
    }
}

// The card-state query's own firewall inside the common one: a text
// exception of the common library prints "Get Die Status failed for [<text>]"
// (threshold at most 4) and gives 70003.
int CardStateGuard(const std::function<int()>& body);

// Prints the 30 heartbeat counters, one "<core> = <value>" line each
// (threshold at most 1); a debugging aid the library itself does not call.
void printHeartBeat(core_heartbeat_s heartBeat);

// Listener lifecycle (zvml_event.cpp): stop and join at the last shutdown.
void StopListener();
// Sampling maps (zvml_card_state.cpp, zvml_util.cpp): emptied at init/shutdown.
void ClearCardStateMaps();
void ReleaseCsramMap();

// The twelve-clock record read from a die's channel (0 or the code).
int ReadPllClocks(zvtools::CSMI* smi, zvmlPllClock_struct* clock);

}  // namespace zvml
