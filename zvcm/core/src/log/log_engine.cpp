// Channels and their lock-free rings: reserving, composing, publishing and
// draining messages; starting and stopping the engine.
#include "log_engine.h"

#include <dlfcn.h>
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace zvlog {

// Static storage: zero from load on, so the rings cost no work until used.
LogEngine g_engine;
std::atomic<uint8_t> g_levels_passing[kMaxChannels + 1];

const LevelInfo kLevels[kLevelCount] = {
    {"TRACE", "[TRACE]", "\x1b[0m"},  {"DEBUG", "[DEBUG]", "\x1b[0m"},  {"INFO", "[INFO ]", "\x1b[34m\x1b[1m"},
    {"WARN", "[WARN ]", "\x1b[33m"},  {"ERROR", "[ERROR]", "\x1b[31m"}, {"ALARM", "[ALARM]", "\x1b[32m"},
    {"FATAL", "[FATAL]", "\x1b[35m"},
};

namespace {

// Passes (10 ms each) a stopping drain thread waits for writers that are
// still composing a reserved message.
constexpr int kStopGracePasses = 10;
constexpr int kDrainPeriodMs = 10;
// Cache lines of the next slot fetched ahead: the slot's fields and the
// first part of its text, where a typical message goes.
constexpr int kPrefetchLines = 4;
constexpr int kPrefetchDistance = 2;

// The process id and the per-thread caches of thread ids are renewed in a
// forked child: asking the kernel costs a system call per message.
std::atomic<int64_t> g_pid{0};
std::atomic<uint32_t> g_fork_generation{1};

void AfterForkInChild()
{
    g_pid.store(0, std::memory_order_relaxed);
    g_fork_generation.fetch_add(1, std::memory_order_relaxed);
    // A drain or device write under way in the parent has no thread here
    // to finish it and release its channel's lock.
    for (auto& lock : g_engine.device_locks) {
        lock.ResetInChild();
    }
}

// The wall clock of every message, read through the kernel's vDSO entry
// itself where the process has one: the C library's wrapper adds a call
// and, on the synchronous path, two more pages touched after every write
// (its code and the loader's record of the entry). Elsewhere, and when the
// entry cannot be found (for example under a tool that hides the vDSO), the
// C library's clock_gettime.
using ClockReader = int (*)(clockid_t, struct timespec*);

ClockReader FindWallClock()
{
    void* vdso = dlopen("linux-vdso.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (vdso != nullptr) {
        void* entry = dlsym(vdso, "__vdso_clock_gettime");
        if (entry != nullptr) {
            return reinterpret_cast<ClockReader>(entry);
        }
    }
    return clock_gettime;
}

// Null until the library's initialisation has run.
const ClockReader g_wall_clock = FindWallClock();

// The exit and fork handlers are registered when the library is loaded,
// after the engine above exists.
struct LoadRegistration {
    LoadRegistration()
    {
        std::atexit(ShutdownAtExit);
        pthread_atfork(nullptr, nullptr, AfterForkInChild);
    }
} g_load_registration;

}  // namespace

const char kTwoDigits[201] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

namespace {

// Fetches a cache line that is about to be written, in the exclusive state
// where the processor can ask for it.
inline void PrefetchForWrite(const void* p)
{
#if defined(__x86_64__)
    __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1, 3);
#endif
}

// The slot number after i, and the one `distance` (at most a ring) after
// it: a compare instead of a division.
inline int32_t RingAfter(int32_t i, int32_t distance = 1)
{
    const int32_t next = i + distance;
    return next >= kRingSlots ? next - kRingSlots : next;
}

// The slot of ring position p.
inline int32_t SlotOf(int32_t p) { return p & kRingSlotMask; }

// The ring position after p: the next slot, or the first of the next lap
// (after the last lap, the first of all).
inline int32_t PositionAfter(int32_t p)
{
    const uint32_t lap_end = static_cast<uint32_t>(p | kRingSlotMask);
    return SlotOf(p) == kRingSlots - 1 ? static_cast<int32_t>((lap_end + 1) & kRingPositionMask) : p + 1;
}

inline void Put2(char* out, int v)
{
    out[0] = kTwoDigits[2 * v];
    out[1] = kTwoDigits[2 * v + 1];
}

void SleepMs(int ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

inline void AppendCString(LogSlot& s, const char* text)
{
    if (s.length > kTextLimit - 1) {
        return;
    }
    AppendBytes(s, text, strnlen(text, static_cast<size_t>(kTextLimit - s.length)));
}

// Decimal digits of v into the end of buf; returns the first character.
char* FormatDecimal(int64_t v, char* end)
{
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char* p = end;
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) {
        *--p = '-';
    }
    return p;
}

inline void AppendDecimal(LogSlot& s, int64_t v)
{
    char buf[24];
    char* end = buf + sizeof(buf);
    char* p = FormatDecimal(v, end);
    AppendBytes(s, p, static_cast<size_t>(end - p));
}

// value lies in [low, low + width] (no overflow for any width).
inline bool InWindow(int64_t value, int64_t low, int64_t width)
{
    if (value < low || width < 0) {
        return false;
    }
    return static_cast<uint64_t>(value) - static_cast<uint64_t>(low) <= static_cast<uint64_t>(width);
}

// The last three components of a source path (the whole path when it has
// fewer than three separators).
void AppendSourcePath(LogSlot& s, const char* file, int len)
{
    if (file == nullptr || len < 1) {
        AppendBytes(s, "nofile", 6);
        return;
    }
    int separators = 0;
    int start = 0;
    for (int i = len - 1; i >= 0; --i) {
        if (file[i] == '/' || file[i] == '\\') {
            if (++separators == 3) {
                start = i + 1;
                break;
            }
        }
    }
    AppendBytes(s, file + start, static_cast<size_t>(len - start));
}

// Header parts no caller of the library asks for (every one passes date
// and level): kept out of the message path's code.
__attribute__((noinline, cold)) void AppendThreadId(LogSlot& s)
{
    AppendBytes(s, " [", 2);
    AppendDecimal(s, s.thread_id);
    AppendBytes(s, "]", 1);
}

__attribute__((noinline, cold)) void AppendSourceAndFunction(LogSlot& s, const char* file, int file_len, int line,
                                                             const char* function, int function_len, int flags)
{
    if (flags & kHeaderSource) {
        AppendBytes(s, " ", 1);
        AppendSourcePath(s, file, file_len);
        AppendBytes(s, ":<", 2);
        if (s.length <= kNumberLimit) {
            AppendDecimal(s, line);
        }
        AppendBytes(s, "> ", 2);
    }
    if (flags & kHeaderFunction) {
        if (function == nullptr || function_len < 1) {
            AppendBytes(s, "null", 4);
        } else {
            AppendBytes(s, function, static_cast<size_t>(function_len));
        }
        AppendBytes(s, " ", 1);
    }
}

// The system's wall clock.
void ReadSystemClock(struct timespec& now)
{
    const ClockReader wall_clock = g_wall_clock;
    if (wall_clock == nullptr || wall_clock(CLOCK_REALTIME, &now) != 0) {
        clock_gettime(CLOCK_REALTIME, &now);
    }
}

#if defined(__x86_64__)
// The wall clock between readings of the system's, from the processor's
// time-stamp counter. The system's reading waits for every instruction
// before it to complete (a pipeline drain of about as much time as the rest
// of an asynchronous message); the counter alone does not. Each thread
// reads the system clock at least once per millisecond of counter ticks
// and adds the ticks since, converted at a rate measured once per process
// over at least 20 ms: the time is off by far less than the millisecond a
// line shows. Until the rate is known, and whenever the counter runs
// backwards or a millisecond has passed, the system clock is read.
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kCalibrationNs = 20 * 1000 * 1000;
constexpr int64_t kRefreshNs = 1000 * 1000;
// A reading of the system clock counts only when the counter moved less
// than this around it (no preemption in between).
constexpr uint64_t kPairTicks = 1 << 14;

struct CounterRate {
    std::atomic<uint64_t> first_ticks{0};  // 0 until the first reading is kept
    std::atomic<int64_t> first_ns{0};
    std::atomic<uint64_t> ns_per_tick{0};  // 32.32 fixed point; 0 until measured
};
CounterRate g_counter_rate;

struct ThreadClock {
    uint64_t ticks;        // counter at the last system reading
    int64_t ns;            // that reading
    uint64_t ns_per_tick;  // the rate as this thread last saw it
    uint64_t span;         // ticks within which the reading is extended
};

// Reads the system clock with the counter around it: the counter at its
// middle, and whether the pair is tight enough to count.
bool ReadClockPair(struct timespec& now, uint64_t& ticks, int64_t& ns)
{
    const uint64_t before = __builtin_ia32_rdtsc();
    ReadSystemClock(now);
    const uint64_t after = __builtin_ia32_rdtsc();
    ticks = before + (after - before) / 2;
    ns = static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
    return after >= before && after - before < kPairTicks && ns > 0 && ticks > 1;
}

// Measures the rate from the process's first kept reading and this one.
uint64_t MeasureRate(uint64_t ticks, int64_t ns)
{
    uint64_t first_ticks = g_counter_rate.first_ticks.load(std::memory_order_acquire);
    if (first_ticks == 0) {
        // One thread keeps its reading: it claims the record (1), writes the
        // time, then the counter.
        uint64_t expected = 0;
        if (g_counter_rate.first_ticks.compare_exchange_strong(expected, 1, std::memory_order_relaxed)) {
            g_counter_rate.first_ns.store(ns, std::memory_order_relaxed);
            g_counter_rate.first_ticks.store(ticks, std::memory_order_release);
        }
        return 0;
    }
    if (first_ticks == 1) {
        return 0;
    }
    const int64_t first_ns = g_counter_rate.first_ns.load(std::memory_order_relaxed);
    const int64_t elapsed = ns - first_ns;
    if (ticks <= first_ticks || elapsed < kCalibrationNs || elapsed > 3600 * kNsPerSecond) {
        return 0;
    }
    const double rate = static_cast<double>(elapsed) / static_cast<double>(ticks - first_ticks);
    // Counters from 1 MHz to 100 GHz; anything else is not believed.
    if (!(rate > 0.01 && rate < 1000.0)) {
        return 0;
    }
    const uint64_t fixed = static_cast<uint64_t>(rate * 4294967296.0);
    uint64_t expected = 0;
    g_counter_rate.ns_per_tick.compare_exchange_strong(expected, fixed, std::memory_order_relaxed);
    return g_counter_rate.ns_per_tick.load(std::memory_order_relaxed);
}

__attribute__((noinline)) void RefreshThreadClock(ThreadClock& t, struct timespec& now)
{
    uint64_t ticks;
    int64_t ns;
    if (!ReadClockPair(now, ticks, ns)) {
        t.ns_per_tick = 0;
        return;
    }
    uint64_t rate = g_counter_rate.ns_per_tick.load(std::memory_order_relaxed);
    if (rate == 0) {
        rate = MeasureRate(ticks, ns);
    }
    t.ticks = ticks;
    t.ns = ns;
    t.ns_per_tick = rate;
    t.span = rate == 0 ? 0 : (static_cast<uint64_t>(kRefreshNs) << 32) / rate;
}
#endif

}  // namespace

ZVLOG_HOT void ReadWallClock(struct timespec& now)
{
#if defined(__x86_64__)
    static thread_local ZVLOG_TLS ThreadClock clock = {0, 0, 0, 0};
    const uint64_t since = __builtin_ia32_rdtsc() - clock.ticks;
    // Unsigned: a counter that ran backwards gives a large value.
    if (__builtin_expect(clock.ns_per_tick != 0 && since < clock.span, 1)) {
        const int64_t ns = clock.ns + static_cast<int64_t>((since * clock.ns_per_tick) >> 32);
        now.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
        now.tv_nsec = static_cast<long>(ns % kNsPerSecond);
        return;
    }
    RefreshThreadClock(clock, now);
#else
    ReadSystemClock(now);
#endif
}

namespace {

// `now` is the wall clock read for this message.
ZVLOG_INLINE void WriteHeader(LogEngine& e, LogSlot& s, const struct timespec& now, int channel, int level,
                              int category, const char* file, int file_len, int line, const char* function,
                              int function_len, int flags)
{
    s.channel = channel;
    s.level = level;
    s.category = category;
    s.length = 0;
    s.text[0] = '\0';
    s.seconds = now.tv_sec;
    s.milliseconds = static_cast<int32_t>(now.tv_nsec / 1000 / 1000);
    s.thread_id = 0;
    if (flags == 0) {
        return;
    }
    const LogChannel& c = e.channels[channel];
    if (!c.no_prefix) {
        // The text is empty here, so date and tag fit: they are written in
        // place.
        if (flags & kHeaderDateTime) {
            s.length = FormatDateTime(s.seconds, s.milliseconds, s.text);
        }
        if ((flags & kHeaderLevel) && level >= 0 && level < kLevelCount) {
            memcpy(s.text + s.length, kLevels[level].tag, 7);
            s.length += 7;
        }
        if (flags & kHeaderThread) {
            s.thread_id = CurrentThreadId();
            AppendThreadId(s);
        }
    }
    if (flags & (kHeaderSource | kHeaderFunction)) {
        AppendSourceAndFunction(s, file, file_len, line, function, function_len, flags);
    }
}

// Writes one message to every device of the channel whose filter takes it;
// the caller holds the channel's device lock. `last`: see
// WriteToDeviceLocked.
ZVLOG_HOT ZVLOG_INLINE void WriteToDevicesLocked(LogEngine& e, LogChannel& c, const LogSlot& s, bool last)
{
    int count = c.device_count.load(std::memory_order_acquire);
    for (int d = 0; d < count; ++d) {
        LogDevice& dv = c.devices[d];
        if (dv.enabled.load(std::memory_order_relaxed) == 0 || dv.priority.load(std::memory_order_relaxed) > s.level) {
            continue;
        }
        int64_t cat = dv.category.load(std::memory_order_relaxed);
        if (cat >= 1 && !InWindow(s.category, cat, dv.category_extend.load(std::memory_order_relaxed))) {
            continue;
        }
        WriteToDeviceLocked(e, c.id, d, s, last);
    }
}

// Flushes the files of a channel after messages were written to them, where
// some went through a stream buffer; the caller holds the device lock.
ZVLOG_HOT ZVLOG_INLINE void FlushFilesLocked(LogEngine& e, LogChannel& c, int channel)
{
    if (!c.files_buffered) {
        return;
    }
    int count = c.device_count.load(std::memory_order_acquire);
    for (int d = 0; d < count; ++d) {
        FileEntry& fe = e.files[channel * kMaxDevices + d];
        if (c.devices[d].out_type == kOutFile && fe.file != nullptr) {
            FlushLogFile(fe);
        }
    }
    c.files_buffered = false;
}

// The text of a message as it is published: cut to the publishing limit,
// the channel's newline, the terminating zero.
ZVLOG_HOT ZVLOG_INLINE void FinishText(const LogChannel& c, LogSlot& s)
{
    if (s.length > kPublishLimit) {
        s.length = kPublishLimit;
    }
    if (c.append_cr) {
        s.text[s.length++] = '\n';
    }
    s.text[s.length] = '\0';
}

// Drains every published message of a channel and flushes its files; the
// caller holds the channel's device lock, which every drainer holds, so the
// read and free indices are moved by plain stores. The number drained.
ZVLOG_HOT int DrainLocked(LogEngine& e, int channel)
{
    LogChannel& c = e.channels[channel];
    LogRing& r = e.rings[channel];
    int drained = 0;
    for (int32_t rd = r.read.load(std::memory_order_relaxed); rd != r.commit.load();
         rd = r.read.load(std::memory_order_relaxed)) {
        int32_t next = PositionAfter(rd);
        r.read.store(next, std::memory_order_release);
        LogSlot& s = r.slots[SlotOf(rd)];
        // Marked free before its devices are written: no writer reuses the
        // slot before the free index moves past it, and so nothing of the
        // slot is touched again after a device's system call.
        s.state.store(kSlotFree, std::memory_order_relaxed);
        WriteToDevicesLocked(e, c, s, next == r.commit.load(std::memory_order_relaxed));
        // Slots are freed in ring order, so the free index follows the read
        // index; a writer waiting for room sees it move.
        r.free.store(next, std::memory_order_release);
        ++drained;
    }
    if (drained > 0) {
        FlushFilesLocked(e, c, channel);
    }
    return drained;
}

// A synchronous channel is drained by the threads that publish on it, one
// at a time: a thread that asks while another drains leaves its request and
// returns, and the draining thread goes round again until no request came
// in during its last round (see DeviceLock). So messages published while a
// drainer writes share its next flush instead of each waiting to write alone.
ZVLOG_HOT int DrainShared(LogEngine& e, int channel)
{
    DeviceLock& lock = e.device_locks[channel];
    if (!lock.LockToDrain()) {
        return 0;
    }
    int drained = 0;
    do {
        drained += DrainLocked(e, channel);
    } while (!lock.UnlockAfterDrain());
    return drained;
}

// Releases a device lock taken to drain, draining again as long as other
// threads left requests meanwhile; the number drained.
ZVLOG_HOT int UnlockAfterDraining(LogEngine& e, int channel)
{
    DeviceLock& lock = e.device_locks[channel];
    int drained = 0;
    while (!lock.UnlockAfterDrain()) {
        drained += DrainLocked(e, channel);
    }
    return drained;
}

// One pass over the published messages of a channel; the number drained.
ZVLOG_HOT int DrainPass(LogEngine& e, int channel)
{
    int drained;
    if (e.channels[channel].sync == 1) {
        drained = DrainShared(e, channel);
    } else {
        std::lock_guard<DeviceLock> guard(e.device_locks[channel]);
        drained = DrainLocked(e, channel);
    }
    // Without hot updates the check has nothing to do; it is not called.
    if (e.hot_update.load(std::memory_order_relaxed)) {
        CheckHotUpdate(e, channel);
    }
    return drained;
}

// Backs a ring with memory before messages need it. Writers of an
// asynchronous channel expect a call of a few dozen nanoseconds; the first
// touch of each of its slots' pages would otherwise cost them a page fault
// (and under a hypervisor that maps guest pages lazily, a fault the guest
// does not even see, of several microseconds), and every slot (5 KB apart)
// a miss in the address translation cache. The ring asks for large pages
// where the system grants them on request and has its pages filled in:
// the range is widened to whole large pages (inside the engine), since a
// ring does not start on a large-page boundary and a large page is only
// granted whole; filling pages in changes no byte. Then the drain thread
// touches each page of its own ring once, with an atomic no-op. This runs
// before the channel reports that it runs, so no writer is at work yet.
// Where the system refuses the hints, the pages come on that touch.
void BackRing(LogEngine& e, LogRing& r)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t begin = (reinterpret_cast<uintptr_t>(&r) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(&r) + sizeof(LogRing)) & ~(page - 1);
    if (end <= begin) {
        return;
    }
#if defined(MADV_HUGEPAGE) || defined(MADV_POPULATE_WRITE)
    constexpr uintptr_t kLargePage = uintptr_t{1} << 21;
    const uintptr_t engine_begin = (reinterpret_cast<uintptr_t>(&e) + page - 1) & ~(page - 1);
    const uintptr_t engine_end = (reinterpret_cast<uintptr_t>(&e) + sizeof(LogEngine)) & ~(page - 1);
    uintptr_t wide_begin = begin & ~(kLargePage - 1);
    uintptr_t wide_end = (end + kLargePage - 1) & ~(kLargePage - 1);
    wide_begin = wide_begin < engine_begin ? engine_begin : wide_begin;
    wide_end = wide_end > engine_end ? engine_end : wide_end;
    void* start = reinterpret_cast<void*>(wide_begin);
#endif
#if defined(MADV_HUGEPAGE)
    madvise(start, wide_end - wide_begin, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    madvise(start, wide_end - wide_begin, MADV_POPULATE_WRITE);
#endif
    for (uintptr_t p = begin; p < end; p += page) {
        __atomic_fetch_or(reinterpret_cast<unsigned char*>(p), 0, __ATOMIC_RELAXED);
    }
}

void* DrainThreadBody(void* arg)
{
    ChannelThread* t = static_cast<ChannelThread*>(arg);
    BackRing(*t->engine, t->engine->rings[t->channel]);
    DrainChannel(*t->engine, t->channel);
    return nullptr;
}

int StartChannels(LogEngine& e, int count)
{
    for (int ch = 0; ch < count; ++ch) {
        LogChannel& c = e.channels[ch];
        if (c.sync == 1) {
            c.run_state.store(kRunRunning);
        } else if (c.sync == 0) {
            ChannelThread& t = e.threads[ch];
            t.engine = &e;
            t.channel = ch;
            if (pthread_create(&t.handle, nullptr, DrainThreadBody, &t) != 0) {
                Say("start async log thread has error.\n");
                return -1;
            }
            t.exists = true;
            for (int i = 0; i < 100 && c.run_state.load() == kRunIdle; ++i) {
                SleepMs(10);
            }
            int32_t rs = c.run_state.load();
            if (rs == kRunIdle) {
                Say("start async log thread timeout.\n");
                return -2;
            }
            if (rs != kRunRunning) {
                Say("start async log thread has inner error.\n");
                return -3;
            }
        } else {
            Say("unknown channel type");
            return -10;
        }
    }
    return 0;
}

// Asks a channel's drain thread to finish and waits for it. A thread that
// has not reported yet is told as well, so that it ends after its first pass.
void StopChannelThread(LogEngine& e, int ch)
{
    ChannelThread& t = e.threads[ch];
    if (!t.exists) {
        return;
    }
    LogChannel& c = e.channels[ch];
    int32_t rs = c.run_state.load();
    while ((rs == kRunIdle || rs == kRunRunning) && !c.run_state.compare_exchange_weak(rs, kRunStopRequested)) {
    }
    pthread_join(t.handle, nullptr);
    t.exists = false;
}

}  // namespace

void DeviceLock::Wait(int32_t seen) { syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0); }

void DeviceLock::WakeOne() { syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

void DeviceLock::LockContended()
{
    // Marked as waited for before sleeping, so that the holder's release
    // wakes a sleeper; whoever takes it after sleeping keeps the mark (a
    // spare wake-up at worst).
    for (;;) {
        int32_t w = word_.load(std::memory_order_relaxed);
        if ((w & kStateMask) == 0) {
            if (word_.compare_exchange_weak(w, kWaited, std::memory_order_acquire, std::memory_order_relaxed)) {
                return;
            }
            continue;
        }
        const int32_t marked = (w & ~kStateMask) | kWaited;
        if (w != marked &&
            !word_.compare_exchange_weak(w, marked, std::memory_order_relaxed, std::memory_order_relaxed)) {
            continue;
        }
        Wait(marked);
    }
}

bool DeviceLock::LockToDrainContended()
{
    bool slept = false;
    for (;;) {
        int32_t w = word_.load(std::memory_order_relaxed);
        if ((w & kStateMask) == 0) {
            // Free. After sleeping the lock is taken as waited for, since
            // other threads may still sleep on it.
            const int32_t taken = (slept ? kWaited : kHeld) | kDraining;
            if (word_.compare_exchange_weak(w, taken, std::memory_order_acquire, std::memory_order_relaxed)) {
                return true;
            }
            continue;
        }
        // Another thread drains, or (for a thread that has not waited yet)
        // waits to drain once the lock is free: it drains this thread's
        // message too. The request is written even when one is there
        // already: whoever drains next takes the lock or the request with
        // an exchange that orders this thread's published message before
        // its drain. A thread woken from its wait leaves the lock marked
        // as waited for, as others may still sleep on it.
        if ((w & kDraining) || ((w & kDrainWaits) && !slept)) {
            int32_t requested = w | kRequested;
            if (slept) {
                requested = (requested & ~kStateMask) | kWaited;
            }
            if (word_.compare_exchange_weak(w, requested, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                return false;
            }
            continue;
        }
        // Held for something else than draining: wait for it like a lock,
        // marked as the thread that drains for the others meanwhile.
        const int32_t marked = (w & ~kStateMask) | kWaited | kDrainWaits;
        if (w != marked &&
            !word_.compare_exchange_weak(w, marked, std::memory_order_relaxed, std::memory_order_relaxed)) {
            continue;
        }
        Wait(marked);
        slept = true;
    }
}

bool DeviceLock::UnlockAfterDrainContended()
{
    for (;;) {
        int32_t w = word_.load(std::memory_order_relaxed);
        if (w & kRequested) {
            // Taken: keep the lock and drain again.
            if (word_.compare_exchange_weak(w, w & ~kRequested, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                return false;
            }
            continue;
        }
        if (word_.compare_exchange_weak(w, 0, std::memory_order_release, std::memory_order_relaxed)) {
            if ((w & kStateMask) == kWaited) {
                WakeOne();
            }
            return true;
        }
    }
}

LogEngine::LogEngine()
{
    for (auto& s : sockets) {
        s.fd = -1;
    }
}

int64_t LocalMidnight(int64_t seconds, const struct tm& local)
{
    return seconds - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}

void Say(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    fflush(stdout);
}

ZVLOG_HOT uint32_t ForkGeneration() { return g_fork_generation.load(std::memory_order_relaxed); }

ZVLOG_HOT int64_t ProcessId()
{
    int64_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<int64_t>(getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

ZVLOG_HOT int32_t CurrentThreadId()
{
    struct Cache {
        int32_t tid;
        uint32_t generation;
    };
    static thread_local ZVLOG_TLS Cache cache = {0, 0};
    uint32_t generation = ForkGeneration();
    if (cache.tid == 0 || cache.generation != generation) {
        cache = {static_cast<int32_t>(syscall(SYS_gettid)), generation};
    }
    return cache.tid;
}

ZVLOG_HOT int FormatDateTime(int64_t seconds, int milliseconds, char* out)
{
    struct DayCache {
        int64_t midnight;
        int year, month, day;
        bool valid;
        int64_t last_second;  // the second whose text is in `text`
        char text[20];        // "[YYYYMMDD HH:MM:SS."
    };
    static thread_local ZVLOG_TLS DayCache cache = {0, 0, 0, 0, false, -1, {0}};
    if (milliseconds < 0) {
        milliseconds = 0;
    } else if (milliseconds > 999) {
        milliseconds = 999;
    }
    if (!cache.valid || seconds != cache.last_second) {
        if (!cache.valid || seconds < cache.midnight || seconds - cache.midnight >= 86400) {
            time_t t = static_cast<time_t>(seconds);
            struct tm local;
            if (localtime_r(&t, &local) == nullptr) {
                return 0;
            }
            cache.midnight = LocalMidnight(seconds, local);
            cache.year = local.tm_year + 1900;
            cache.month = local.tm_mon + 1;
            cache.day = local.tm_mday;
            cache.valid = true;
        }
        cache.last_second = -1;
        if (cache.year < 0 || cache.year > 9999) {
            return 0;
        }
        int64_t in_day = seconds - cache.midnight;
        int hour = static_cast<int>(in_day / 3600);
        int minute = static_cast<int>(in_day % 3600 / 60);
        int second = static_cast<int>(in_day % 60);
        if (hour > 99) {
            return 0;
        }
        char* t = cache.text;
        t[0] = '[';
        Put2(t + 1, cache.year / 100);
        Put2(t + 3, cache.year % 100);
        Put2(t + 5, cache.month);
        Put2(t + 7, cache.day);
        t[9] = ' ';
        Put2(t + 10, hour);
        t[12] = ':';
        Put2(t + 13, minute);
        t[15] = ':';
        Put2(t + 16, second);
        t[18] = '.';
        cache.last_second = seconds;
    }
    memcpy(out, cache.text, 19);
    out[19] = static_cast<char>('0' + milliseconds / 100);
    Put2(out + 20, milliseconds % 100);
    out[22] = ']';
    out[23] = '\0';
    return 23;
}

namespace {

// Whether a running channel takes a message of this level and category
// (its priority and category window).
ZVLOG_INLINE bool ChannelTakes(const LogChannel& c, int level, int category)
{
    if (c.run_state.load() != kRunRunning || level < c.priority.load(std::memory_order_relaxed)) {
        return false;
    }
    const int64_t cat = c.category.load(std::memory_order_relaxed);
    return cat < 1 || InWindow(category, cat, c.category_extend.load(std::memory_order_relaxed));
}

// ReserveLine, with the message's wall clock already read when `read` is
// not null.
ZVLOG_HOT ZVLOG_INLINE LogLine ReserveLineWith(LogEngine& e, const struct timespec* read, int channel, int level,
                                               int category, const char* file, int file_len, int line,
                                               const char* function, int function_len, int flags)
{
    LogLine result;
    if (channel < 0 || channel >= e.channel_count.load() || e.state.load() != kEngineRunning) {
        return result;
    }
    LogChannel& c = e.channels[channel];
    if (!ChannelTakes(c, level, category)) {
        return result;
    }
    // The clock is read before the slot is reserved: a reading of the
    // system clock waits for the instructions before it to complete, and
    // here, unlike after the reservation and the first touches of the slot,
    // little is pending. A writer that had to wait for room reads it again.
    // The reading given is used in place: copied whole, its two fields just
    // stored one by one would be a wide load waiting for both stores.
    struct timespec own;
    const struct timespec* now = read;
    if (now == nullptr) {
        ReadWallClock(own);
        now = &own;
    }
    LogRing& r = e.rings[channel];
    for (;;) {
        for (int attempt = 0; attempt < kRingSlots; ++attempt) {
            if (c.run_state.load() != kRunRunning) {
                return result;
            }
            int32_t idx = r.reserve.load();
            int32_t next = PositionAfter(idx);
            if (SlotOf(next) == SlotOf(r.free.load())) {
                break;  // full
            }
            if (r.reserve.compare_exchange_strong(idx, next)) {
                const int32_t slot = SlotOf(idx);
                LogSlot& s = r.slots[slot];
                // Nobody waits for "writing": a committer only looks for
                // "ready", and the slot was freed before the reserve moved.
                s.state.store(kSlotWriting, std::memory_order_relaxed);
                // Messages go to the following slots, 5 KB apart, whose
                // lines were last touched a full ring ago: start fetching
                // the lines of a slot ahead now, so that they are here when
                // needed. On an asynchronous channel that is the slot after
                // next (the drain thread touched the lines last); on a
                // synchronous one the next: its lines then arrive while this
                // message is written to the kernel, and after the write
                // only the address translation is looked up again.
                const int distance = c.sync == 0 ? kPrefetchDistance : 1;
                const char* ahead = reinterpret_cast<const char*>(&r.slots[RingAfter(slot, distance)]);
                for (int line = 0; line < kPrefetchLines; ++line) {
                    PrefetchForWrite(ahead + line * 64);
                }
                WriteHeader(e, s, *now, channel, level, category, file, file_len, line, function, function_len, flags);
                result.slot = &s;
                result.engine = &e;
                result.index = idx;
                return result;
            }
        }
        if (c.run_state.load() != kRunRunning) {
            return result;
        }
        SleepMs(10);
        ReadWallClock(own);
        now = &own;
    }
}

}  // namespace

ZVLOG_HOT LogLine ReserveLine(LogEngine& e, int channel, int level, int category, const char* file, int file_len,
                              int line, const char* function, int function_len, int flags)
{
    return ReserveLineWith(e, nullptr, channel, level, category, file, file_len, line, function, function_len, flags);
}

ZVLOG_HOT bool ReserveDirectLine(LogEngine& e, const struct timespec& now, int channel, int level, int flags,
                                 LogLine& line)
{
    if (channel < 0 || channel >= e.channel_count.load() || e.channels[channel].sync != 1) {
        return false;
    }
    LogRing& r = e.rings[channel];
    // Cheap looks first: a ring in use or a lock taken leaves the message to
    // the ring without touching the lock's word.
    const int32_t commit = r.commit.load(std::memory_order_relaxed);
    if (r.reserve.load(std::memory_order_relaxed) != commit || r.read.load(std::memory_order_relaxed) != commit ||
        !e.device_locks[channel].TryLockToDrain()) {
        return false;
    }
    // Read again under the lock: nobody reserved, and no drainer is between
    // taking a message and freeing its slot (it would hold the lock).
    const int32_t reserved = r.reserve.load();
    if (reserved != r.commit.load() || reserved != r.read.load() || e.state.load() != kEngineRunning) {
        UnlockAfterDraining(e, channel);
        return false;
    }
    line = LogLine();
    // The message's category is 0.
    if (!ChannelTakes(e.channels[channel], level, 0)) {
        UnlockAfterDraining(e, channel);
        return true;
    }
    LogSlot& s = e.direct_slots[channel];
    s.state.store(kSlotWriting, std::memory_order_relaxed);
    WriteHeader(e, s, now, channel, level, 0, nullptr, 0, 0, nullptr, 0, flags);
    line.slot = &s;
    line.engine = &e;
    line.index = kDirectIndex;
    return true;
}

ZVLOG_HOT LogLine ReserveMessageLine(LogEngine& e, int channel, int level, int flags)
{
    // Every way ends in this one line, which the caller's own becomes: a
    // line copied whole from a temporary right after its fields were stored
    // one by one is a wide load waiting for narrow stores to complete.
    LogLine line;
    if (static_cast<unsigned>(channel) < static_cast<unsigned>(kMaxChannels) && e.channels[channel].sync == 1) {
        // The clock is read once, for whichever way the message takes, and
        // before the direct way's lock exchange: read after it, the counter
        // would wait for the exchange to complete.
        struct timespec now;
        ReadWallClock(now);
        if (!ReserveDirectLine(e, now, channel, level, flags, line)) {
            line = ReserveLineWith(e, &now, channel, level, 0, nullptr, 0, 0, nullptr, 0, flags);
        }
    } else {
        line = ReserveLineWith(e, nullptr, channel, level, 0, nullptr, 0, 0, nullptr, 0, flags);
    }
    return line;
}

LogLine& AppendText(LogLine& line, const char* text)
{
    if (line.slot == nullptr) {
        return line;
    }
    if (text == nullptr) {
        AppendBytes(*line.slot, "null", 4);
        return line;
    }
    if (text[0] != '\0') {
        AppendCString(*line.slot, text);
    }
    return line;
}

LogLine& AppendInteger(LogLine& line, int64_t value)
{
    if (line.slot == nullptr || line.slot->length > kNumberLimit) {
        return line;
    }
    AppendDecimal(*line.slot, value);
    return line;
}

namespace {

// Writes out a line held in its channel's direct slot (nothing when
// `write` is false) and releases the channel's device lock.
ZVLOG_HOT void CommitDirectLine(LogLine& line, bool write)
{
    LogSlot& s = *line.slot;
    LogEngine& e = *line.engine;
    line = LogLine();
    const int channel = s.channel;
    LogChannel& c = e.channels[channel];
    s.state.store(kSlotFree, std::memory_order_relaxed);
    // As a published message (the lock holds off a stop's clean-up; a stop
    // requested meanwhile would drain a published message all the same).
    const int32_t rs = c.run_state.load();
    if (write && (rs == kRunRunning || rs == kRunStopRequested)) {
        FinishText(c, s);
        WriteToDevicesLocked(e, c, s, true);
        FlushFilesLocked(e, c, channel);
    }
    UnlockAfterDraining(e, channel);
    // As after any drain pass of a running channel.
    if (rs == kRunRunning && e.hot_update.load(std::memory_order_relaxed)) {
        CheckHotUpdate(e, channel);
    }
}

}  // namespace

void DiscardLine(LogLine& line)
{
    if (line.slot == nullptr) {
        return;
    }
    if (line.index == kDirectIndex) {
        CommitDirectLine(line, false);
        return;
    }
    line.slot->level = kDiscardedLevel;
    line.slot->length = 0;
    CommitLine(line);
}

ZVLOG_HOT void CommitLine(LogLine& line)
{
    if (line.index == kDirectIndex && line.slot != nullptr) {
        CommitDirectLine(line, true);
        return;
    }
    LogSlot* s = line.slot;
    LogEngine* e = line.engine;
    int index = line.index;
    line = LogLine();
    if (s == nullptr || e == nullptr || index < 0 || SlotOf(index) >= kRingSlots) {
        return;
    }
    int channel = s->channel;
    if (channel < 0 || channel >= e->channel_count.load()) {
        return;
    }
    LogChannel& c = e->channels[channel];
    // A message finished while a stop is being carried out is still
    // published: later messages that are already ready wait behind it, and
    // the drain thread writes out everything published before it ends.
    int32_t rs = c.run_state.load();
    if (rs != kRunRunning && rs != kRunStopRequested) {
        return;
    }
    FinishText(c, *s);
    LogRing& r = e->rings[channel];
    int32_t expected = index;
    if (!r.commit.compare_exchange_strong(expected, PositionAfter(index))) {
        // An earlier message is still being composed: mark this one ready;
        // whoever publishes the earlier one publishes this one with it.
        // (When this is the oldest unpublished message it was published by
        // the exchange above and needs no mark.)
        s->state.store(kSlotReady);
    }
    for (;;) {
        rs = c.run_state.load();
        if (rs != kRunRunning && rs != kRunStopRequested) {
            break;
        }
        int32_t cm = r.commit.load();
        if (cm == r.reserve.load() || r.slots[SlotOf(cm)].state.load() != kSlotReady) {
            break;
        }
        r.commit.compare_exchange_strong(cm, PositionAfter(cm));
    }
    if (c.sync == 1 && c.run_state.load() == kRunRunning) {
        DrainPass(*e, channel);
    }
}

void DrainChannel(LogEngine& e, int channel)
{
    LogChannel& c = e.channels[channel];
    if (c.sync == 1) {
        DrainPass(e, channel);
        return;
    }
    LogRing& r = e.rings[channel];
    int grace_passes = 0;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // wake on time
    for (;;) {
        // A pass starts every 10 ms: the pause is 10 ms less the time the
        // pass took, so writing a full ring does not stretch the period.
        struct timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        next.tv_nsec += kDrainPeriodMs * 1000000L;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec += 1;
        }
        DrainPass(e, channel);
        int32_t idle = kRunIdle;
        c.run_state.compare_exchange_strong(idle, kRunRunning);  // first pass: report that the thread runs
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        if (c.run_state.load() == kRunRunning) {
            continue;
        }
        // A stop was requested: write out what was published. Messages whose
        // writers are still composing them get a few passes to be published,
        // so that a slow writer does not hold back ready messages behind it.
        if (r.commit.load() != r.free.load()) {
            continue;
        }
        if (r.reserve.load() != r.commit.load() && ++grace_passes < kStopGracePasses) {
            continue;
        }
        c.run_state.store(kRunStopped);
        return;
    }
}

int StartEngine(LogEngine& e)
{
    int32_t state = e.state.load();
    int32_t count = e.channel_count.load();
    if (state != kEngineIdle) {
        Say("start error. state:<%u> not uninit:<%u>.\n", static_cast<unsigned>(state), 0u);
        return -1;
    }
    if (count < 1 || count > kMaxChannels) {
        Say("start error. channel size:<%d> invalid.\n", count);
        return -2;
    }
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    state = e.state.load();
    count = e.channel_count.load();
    if (state != kEngineIdle) {
        Say("start error. state:<%u> not uninit:<%u>.\n", static_cast<unsigned>(state), 0u);
        return -3;
    }
    if (count < 1 || count > kMaxChannels) {
        Say("start error. channel size:<%d> invalid.\n", count);
        return -4;
    }
    e.state.store(kEngineStarting);
    if (StartChannels(e, count) != 0) {
        for (int ch = 0; ch < count; ++ch) {
            LogChannel& c = e.channels[ch];
            if (c.sync == 0) {
                StopChannelThread(e, ch);
            } else if (c.sync != 1) {
                Say("unknown channel type");
                c.run_state.store(kRunIdle);
                break;
            }
            c.run_state.store(kRunIdle);
        }
        e.state.store(kEngineIdle);
        return -5;
    }
    e.state.store(kEngineRunning);
    return 0;
}

int StopEngine(LogEngine& e)
{
    int32_t count = e.channel_count.load();
    if (count < 1 || count > kMaxChannels) {
        Say("try stop error. channel size:<%d> invalid.\n", count);
        return -1;
    }
    int32_t state = e.state.load();
    if (state != kEngineRunning) {
        Say("try stop logger error. state:<%u> not running:<%u>.\n", static_cast<unsigned>(state), 2u);
        return -2;
    }
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    state = e.state.load();
    if (state != kEngineRunning) {
        Say("try stop logger error. state:<%u> not running:<%u>.\n", static_cast<unsigned>(state), 2u);
        return -3;
    }
    e.state.store(kEngineStopping);
    for (int ch = 0; ch < count; ++ch) {
        LogChannel& c = e.channels[ch];
        if (c.sync == 0) {
            StopChannelThread(e, ch);
        } else if (c.sync == 1) {
            // Write out what was published before the stop.
            c.run_state.store(kRunStopRequested);
            std::lock_guard<DeviceLock> devices(e.device_locks[ch]);
            DrainLocked(e, ch);
        } else {
            Say("unknown channel type");
            c.run_state.store(kRunIdle);
            break;
        }
        c.run_state.store(kRunIdle);
    }
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        std::lock_guard<DeviceLock> devices(e.device_locks[ch]);
        LogRing& r = e.rings[ch];
        // Every slot taken since the last drain is marked free again, those
        // of messages abandoned unpublished too: after the next start, a
        // ready mark left behind could be taken for that of the slot's new
        // message in the moment between its reservation and its writer's
        // first mark, and the message published before it is composed.
        int32_t reserve = r.reserve.load();
        for (int32_t p = r.free.load(); p != reserve; p = PositionAfter(p)) {
            r.slots[SlotOf(p)].state.store(kSlotFree);
        }
        r.commit.store(0);
        r.reserve.store(0);
        r.free.store(0);
        r.read.store(0);
    }
    CloseAllOutputs(e);
    e.state.store(kEngineIdle);
    return 0;
}

void CloseAllOutputs(LogEngine& e)
{
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        std::lock_guard<DeviceLock> guard(e.device_locks[ch]);
        for (int d = 0; d < kMaxDevices; ++d) {
            CloseFileEntry(e.files[ch * kMaxDevices + d]);
            SocketEntry& s = e.sockets[ch * kMaxDevices + d];
            if (s.fd >= 0) {
                close(s.fd);
                s.fd = -1;
            }
        }
    }
}

void ClearEngineConfig(LogEngine& e)
{
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    e.hot_update.store(false);
    e.state.store(kEngineIdle);
    e.channel_count.store(0);
    e.config_path[0] = '\0';
    for (auto& c : e.channels) {
        c.id = 0;
        c.sync = 0;
        c.run_state.store(kRunIdle);
        c.config_mtime.store(0);
        c.last_check.store(0);
        c.no_prefix = false;
        c.append_cr = false;
        c.device_count.store(0);
        c.priority.store(0);
        c.category.store(0);
        c.category_extend.store(0);
        for (auto& d : c.devices) {
            d.id = 0;
            d.out_type = kOutNone;
            d.file[0] = '\0';
            d.path[0] = '\0';
            d.enabled.store(0);
            d.priority.store(0);
            d.category.store(0);
            d.category_extend.store(0);
            d.limit.store(0);
            d.rollback.store(0);
            d.udp_address.store(0);
            d.udp_port.store(0);
            d.file_size.store(0);
            d.day_start.store(0);
            d.failed_open_time.store(0);
        }
    }
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        UpdateLevelGate(e, ch);
    }
}

void ShutdownAtExit()
{
    LogEngine& e = Engine();
    // Bounded: a start or stop in progress on another thread gets 5 seconds.
    for (int attempt = 0; attempt < 250 && e.state.load() != kEngineIdle; ++attempt) {
        if (StopEngine(e) != 0) {
            SleepMs(20);
        }
    }
    CloseAllOutputs(e);
}

}  // namespace zvlog
