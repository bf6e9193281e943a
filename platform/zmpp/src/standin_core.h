// The state both codec-library stand-ins keep: the record of calls, scripted
// results, named settings, the initialisation record and the live channels.
// Each library compiles its own copy (hidden symbols), so the decoder and
// the encoder never share state.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zmpp_standin.h"

namespace zmpp_standin {

// Calls beyond this many are counted but not kept.
constexpr size_t kMaxCalls = 1 << 16;

template <typename Channel>
struct State {
    std::mutex mu;
    std::vector<zmppStandinCall> calls;
    std::map<std::string, std::deque<int32_t>> scripts;
    std::map<std::string, int64_t> values;
    std::set<Channel*> channels;
    zmppInitParam init{};
    bool hasInit = false;
    bool nullHandle = false;
    std::atomic<bool> instant{false};
    // Calls are kept from the program's first use of the control functions
    // on: only such a program can read them. One that never uses them (a
    // player over the installed libraries) keeps no record, where it would
    // otherwise keep nearly a kilobyte for each call, channel after channel,
    // up to kMaxCalls.
    std::atomic<bool> keepCalls{false};

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Channels never destroyed go with the library.
    ~State()
    {
        for (Channel* c : channels) delete c;
    }

    // A control function was called: calls are kept from now on.
    void used() { keepCalls.store(true, std::memory_order_relaxed); }

    int64_t value(const char* name, int64_t fallback)
    {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }

    void reset()
    {
        std::lock_guard<std::mutex> lock(mu);
        calls.clear();
        scripts.clear();
        values.clear();
        for (Channel* c : channels) delete c;
        channels.clear();
        hasInit = false;
        nullHandle = false;
        instant.store(false);
    }

    // The channel behind a handle, or null when the handle names none (caller holds mu).
    Channel* find(zmppHandle h)
    {
        auto* c = reinterpret_cast<Channel*>(static_cast<uintptr_t>(h));
        return channels.count(c) != 0 ? c : nullptr;
    }

    std::atomic<int> busy{0};  // calls inside their delay now

    // The time a frame or stream call takes ("delayUs"), spent before the
    // call takes the state's lock.
    void delay()
    {
        int64_t us = 0;
        {
            std::lock_guard<std::mutex> lock(mu);
            us = value("delayUs", 0);
        }
        if (us <= 0) return;
        busy.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        busy.fetch_sub(1);
    }
};

// One recorded call: built when the call starts, filled with its arguments,
// stored with its result when it ends. Holds the state's lock throughout.
template <typename Channel>
class Call {
public:
    Call(State<Channel>& s, const char* function, zmppHandle handle) : s_(s), lock_(s.mu)
    {
        std::memset(&c_, 0, sizeof c_);
        std::strncpy(c_.function, function, sizeof c_.function - 1);
        c_.handle = handle;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    Call& value(int64_t v)
    {
        if (c_.valueCount < 3) c_.values[c_.valueCount++] = v;
        return *this;
    }
    // An input record, byte for byte (a null one is recorded with size 0).
    Call& record(const void* p, size_t n)
    {
        if (c_.recordCount < ZMPP_STANDIN_MAX_RECORDS) {
            const size_t kept = p == nullptr ? 0 : std::min<size_t>(n, ZMPP_STANDIN_RECORD_BYTES);
            if (kept != 0) std::memcpy(c_.records[c_.recordCount], p, kept);
            c_.recordSize[c_.recordCount++] = static_cast<uint32_t>(kept);
        }
        return *this;
    }
    Call& device(int fd)
    {
        struct stat st {};
        c_.deviceRdev = fd >= 0 && fstat(fd, &st) == 0 ? st.st_rdev : 0;
        return *this;
    }
    void setHandle(zmppHandle h) { c_.handle = h; }

    // The next scripted result of this function, if any.
    bool scripted(int32_t* result)
    {
        auto it = s_.scripts.find(c_.function);
        if (it == s_.scripts.end() || it->second.empty()) return false;
        *result = it->second.front();
        it->second.pop_front();
        return true;
    }

    // The next scripted result, else `fallback`.
    int32_t scriptedOr(int32_t fallback)
    {
        int32_t s = 0;
        return scripted(&s) ? s : fallback;
    }

    int32_t done(int32_t result)
    {
        c_.result = result;
        if (s_.keepCalls.load(std::memory_order_relaxed) && s_.calls.size() < kMaxCalls) s_.calls.push_back(c_);
        return result;
    }

    State<Channel>& state() { return s_; }

private:
    State<Channel>& s_;
    std::lock_guard<std::mutex> lock_;
    zmppStandinCall c_;
};

// The library's initialisation: the record kept (for its log callback) once
// accepted.
template <typename Channel>
int32_t initLibrary(State<Channel>& s, const char* function, const zmppInitParam* init)
{
    Call<Channel> call(s, function, 0);
    call.record(init, sizeof *init);
    const int32_t r = call.scriptedOr(init == nullptr ? -1 : 0);
    if (r == 0 && init != nullptr) {
        s.init = *init;
        s.hasInit = true;
    }
    return call.done(r);
}

// A channel creation: its parameter record and the node of its descriptor
// recorded; a new channel (set up by `setup`) whose address is the handle,
// or a null handle when asked for.
template <typename Channel, typename Param, typename Setup>
int32_t createChannel(State<Channel>& s, const char* function, zmppHandle* handle, const Param* param, Setup setup)
{
    Call<Channel> call(s, function, 0);
    call.record(param, sizeof *param);
    if (param != nullptr) call.device(static_cast<int>(param->device));
    const int32_t r = call.scriptedOr(handle == nullptr || param == nullptr ? -1 : 0);
    if (r != 0) return call.done(r);
    if (s.nullHandle) {
        *handle = 0;
        return call.done(0);
    }
    auto* c = new Channel;
    c->param = *param;
    setup(*c);
    s.channels.insert(c);
    *handle = reinterpret_cast<uintptr_t>(c);
    call.setHandle(*handle);
    return call.done(0);
}

// The control functions of one library (declared in zmpp_standin.h).
#define ZMPP_STANDIN_DEFINE(P, STATE)                                                     \
    void zmpp##P##StandinReset(void)                                                      \
    {                                                                                     \
        STATE.used();                                                                     \
        STATE.reset();                                                                    \
    }                                                                                     \
    void zmpp##P##StandinScript(const char* function, const int32_t* results, uint32_t n) \
    {                                                                                     \
        STATE.used();                                                                     \
        std::lock_guard<std::mutex> lock(STATE.mu);                                       \
        auto& q = STATE.scripts[function];                                                \
        q.insert(q.end(), results, results + n);                                          \
    }                                                                                     \
    void zmpp##P##StandinNullHandle(int on)                                               \
    {                                                                                     \
        STATE.used();                                                                     \
        std::lock_guard<std::mutex> lock(STATE.mu);                                       \
        STATE.nullHandle = on != 0;                                                       \
    }                                                                                     \
    void zmpp##P##StandinInstant(int on)                                                  \
    {                                                                                     \
        STATE.used();                                                                     \
        STATE.instant.store(on != 0);                                                     \
    }                                                                                     \
    void zmpp##P##StandinSet(const char* name, int64_t value)                             \
    {                                                                                     \
        STATE.used();                                                                     \
        std::lock_guard<std::mutex> lock(STATE.mu);                                       \
        STATE.values[name] = value;                                                       \
    }                                                                                     \
    uint32_t zmpp##P##StandinCallCount(void)                                              \
    {                                                                                     \
        STATE.used();                                                                     \
        std::lock_guard<std::mutex> lock(STATE.mu);                                       \
        return static_cast<uint32_t>(STATE.calls.size());                                 \
    }                                                                                     \
    int zmpp##P##StandinGetCall(uint32_t index, zmppStandinCall* call)                    \
    {                                                                                     \
        STATE.used();                                                                     \
        std::lock_guard<std::mutex> lock(STATE.mu);                                       \
        if (call == nullptr || index >= STATE.calls.size()) return -1;                    \
        *call = STATE.calls[index];                                                       \
        return 0;                                                                         \
    }                                                                                     \
    int zmpp##P##StandinInitRecord(zmppInitParam* init)                                   \
    {                                                                                     \
        STATE.used();                                                                     \
        std::lock_guard<std::mutex> lock(STATE.mu);                                       \
        if (init == nullptr || !STATE.hasInit) return -1;                                 \
        *init = STATE.init;                                                               \
        return 0;                                                                         \
    }                                                                                     \
    int zmpp##P##StandinLog(int level, const char* tag, const char* message)              \
    {                                                                                     \
        STATE.used();                                                                     \
        zmppInitParam init;                                                               \
        {                                                                                 \
            std::lock_guard<std::mutex> lock(STATE.mu);                                   \
            if (!STATE.hasInit || STATE.init.logCallback == nullptr) return -1;           \
            init = STATE.init;                                                            \
        }                                                                                 \
        init.logCallback(nullptr, level, tag, __FILE__, __func__, __LINE__, message);     \
        return 0;                                                                         \
    }                                                                                     \
    uint32_t zmpp##P##StandinBusy(void)                                                   \
    {                                                                                     \
        STATE.used();                                                                     \
        return static_cast<uint32_t>(STATE.busy.load());                                  \
    }                                                                                     \
    uint32_t zmpp##P##StandinOpenChannels(void)                                           \
    {                                                                                     \
        STATE.used();                                                                     \
        std::lock_guard<std::mutex> lock(STATE.mu);                                       \
        return static_cast<uint32_t>(STATE.channels.size());                              \
    }

}  // namespace zmpp_standin
