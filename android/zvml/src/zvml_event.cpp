// Error events: one listener thread waits in the driver for device events on
// its own control-node descriptor and calls the registered callback per event.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "zvml_internal.h"
#include "zvtools_pcie_api.h"

namespace zvml {
namespace {

constexpr int kTimedOut = -ETIMEDOUT;

// Clears the caller's buffer and waits in the driver for events.
int WaitForEventData(int fd, event_data_s* events)
{
    std::memset(events, 0, ZVTOOLS_EVENT_BUFFER_BYTES);
    int r = zvtools_poll_device_event(fd, events);
    if (r < 0) Msg(zvtools::ERROR, "zvtools_poll_device_event failed. ret= %d", r);
    return r;
}

void Deliver(State& s, event_data_s* events)
{
    const uint32_t count = std::min(events->count, ZVTOOLS_EVENT_MAX);
    for (uint32_t i = 0; i < count && s.regCallBack.load(); ++i) {
        zvmlErrorCallBack_t callback = s.callback.load();
        if (callback == nullptr) continue;
        const zvtools_event_entry_s& e = events->entries[i];
        if (callback(e.data[0], e.data[0] & 0xff, e.data[1], e.data[2], s.userData.load()) != 0)
            Msg(zvtools::ERROR, "notify_status failed");
    }
}

void Listen(State& s, int fd)
{
    std::shared_ptr<zvtools::Condition> cond = s.invokeCallBackCond;  // kept alive while the thread runs
    while (!s.isStop.load()) {
        std::lock_guard<zvtools::CThreadMutex> lock(s.callBackMutex);
        while (!s.regCallBack.load()) cond->Wait();
        if (s.isStop.load()) break;
        auto* events = static_cast<event_data_s*>(s.userData.load());
        if (events == nullptr) continue;
        if (WaitForEventData(fd, events) == kTimedOut && zvtools::LogEnabled(zvtools::TRACE))
            Msg(zvtools::TRACE, "wait_for_debugger_status timeout .");
        if (s.callback.load() == nullptr) {
            Msg(zvtools::TRACE, "no need notify app with call back function is null.");
            continue;
        }
        Deliver(s, events);
    }
}

void* ThreadWaitDataFunc(void*)
{
    State& s = S();
    try {
        int fd = zvtools_open();
        if (fd < 0) {
            Msg(zvtools::ERROR, "Zvml lib is open failed.");
            return nullptr;
        }
        SMI_IOCTL_TRANS_CATEGORY_s category{};  // the event category, everything else 0
        category.category = zvtools::kCategoryEvent;
        if (zvtools_ioctl(fd, zvtools::req::kSetAppCategory, &category) < 0) {
            Msg(zvtools::ERROR, "zvtools_ioctl ZVTOOLS_GENERAL_IOCTL_SET_APP_CATEGORY error.");
            zvtools_close(fd);
            return nullptr;
        }
        try {
            Listen(s, fd);
        } catch (...) {
            zvtools_close(fd);
            throw;
        }
        zvtools_close(fd);
    } catch (...) {
        Msg(zvtools::ERROR, "zvml lib listening thread launch failed.");
    }
    return nullptr;
}

}  // namespace

void StopListener()
{
    State& s = S();
    // The status is already cleared: no registration starts a listener after
    // this point (registrations check it again under the listener's mutex).
    s.isStop = true;
    s.regCallBack = false;  // ends the delivery of the current batch
    {
        // Taken once the listener is back in its condition wait (at most one
        // driver wait from now), or after it ended by itself.
        std::lock_guard<zvtools::CThreadMutex> lock(s.callBackMutex);
        if (!s.threadRunning) return;
        s.callback = nullptr;
        s.userData = nullptr;
        s.regCallBack = true;
        s.invokeCallBackCond->Signal();
    }
    pthread_join(s.thread, nullptr);
    std::lock_guard<zvtools::CThreadMutex> lock(s.callBackMutex);
    s.threadRunning = false;
}

}  // namespace zvml

using namespace zvml;

extern "C" {

int zvmlRegisterErrorCallBack(zvmlErrorCallBack_t errCallback, void* userData)
{
    // The table is read alone, then released: the listener holds its mutex
    // while callbacks run queries, so the two are never held in the other order.
    int r = Query([&] {
        if (errCallback == nullptr) return NullParam("errCallback");
        if (userData == nullptr) return NullParam("userData");
        if (S().cardVector.empty()) return ZVML_ERROR_NOT_FIND_CARD;
        return ZVML_SUCCESS;
    });
    if (r != ZVML_SUCCESS) return r;
    return Guard([&] {
        State& s = S();
        if (s.regCallBack.load()) return ZVML_ERROR_CALLBACK_ALREADY_INITIALIZED;
        std::lock_guard<zvtools::CThreadMutex> lock(s.callBackMutex);
        if (!s.initStatus.load()) return ZVML_ERROR_UNINITIALIZED;  // a shutdown is under way
        if (s.regCallBack.load()) return ZVML_ERROR_CALLBACK_ALREADY_INITIALIZED;
        if (!s.threadRunning) {
            if (pthread_create(&s.thread, nullptr, ThreadWaitDataFunc, nullptr) != 0) {
                Msg(zvtools::DEBUG, "thread creation failed");
                return ZVML_ERROR_MEMORY_INSUFFICIENT;
            }
            s.threadRunning = true;
        }
        s.callback = errCallback;
        s.userData = userData;
        s.regCallBack = true;
        s.invokeCallBackCond->Signal();
        return ZVML_SUCCESS;
    });
}

int zvmlUnRegisterErrorCallBack(void)
{
    return Guard([] {
        // Only the flags: a callback may unregister itself, also while a
        // shutdown waits for the listener.
        State& s = S();
        if (!s.initStatus.load(std::memory_order_acquire)) return ZVML_ERROR_UNINITIALIZED;
        bool expected = true;
        if (!s.regCallBack.compare_exchange_strong(expected, false)) return ZVML_ERROR_CALLBACK_UNINITIALIZED;
        return ZVML_SUCCESS;
    });
}

}  // extern "C"
