// Internal model of the logger: the engine with its channels, devices and
// lock-free rings, the configuration parser, the device writer and the
// initialisation state behind the exported C functions.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "zvcm_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Per-thread caches of the logging path are few and small: they use the
// static TLS model, which costs no call per access (the loader keeps room
// for such variables of libraries loaded later with dlopen).
#if defined(__GNUC__)
#define ZVLOG_TLS __attribute__((tls_model("initial-exec")))
#else
#define ZVLOG_TLS
#endif

// Small helpers of the message path are always inlined: a call and its
// register saves cost more than their few moves.
#if defined(__GNUC__)
#define ZVLOG_INLINE inline __attribute__((always_inline))
#else
#define ZVLOG_INLINE inline
#endif

// The functions every message passes through are kept together in the
// library's text: where system calls flush the address translations, each
// further code page a message touches costs a page walk after the write.
#if defined(__GNUC__)
#define ZVLOG_HOT __attribute__((hot))
#else
#define ZVLOG_HOT
#endif

namespace zvlog {

// ---------------------------------------------------------------- short copies and scans
// The pieces of a message (literal runs, texts, the prefix) are mostly
// short. They are copied and scanned in place rather than through the C
// library: a call costs more than the work, and on the synchronous path
// each further page of code a message touches costs an address-translation
// walk after every write to the kernel.

// Copies n bytes (the ranges do not overlap): up to 64 bytes as a few
// unaligned moves that may overlap each other, each inside the n bytes.
inline void CopyText(char* to, const char* from, size_t n)
{
    if (n <= 16) {
        if (n >= 8) {
            uint64_t head, tail;
            memcpy(&head, from, 8);
            memcpy(&tail, from + n - 8, 8);
            memcpy(to, &head, 8);
            memcpy(to + n - 8, &tail, 8);
        } else if (n >= 4) {
            uint32_t head, tail;
            memcpy(&head, from, 4);
            memcpy(&tail, from + n - 4, 4);
            memcpy(to, &head, 4);
            memcpy(to + n - 4, &tail, 4);
        } else if (n > 0) {
            // One to three bytes: first, middle and last cover them all.
            const char first = from[0], middle = from[n / 2], last = from[n - 1];
            to[0] = first;
            to[n / 2] = middle;
            to[n - 1] = last;
        }
        return;
    }
#if defined(__SSE2__)
    // Sixteen-byte moves in registers (copied through a struct, the
    // compiler may assemble them from two eight-byte halves on the stack, a
    // load that waits for both stores to complete).
    if (n <= 32) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), tail);
        return;
    }
    if (n <= 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), d);
        return;
    }
#endif
    if (n <= 64) {
        struct Block {
            char b[16];
        };
        Block a, b, c, d;
        memcpy(&a, from, 16);
        memcpy(&b, from + (n > 32 ? 16 : n - 16), 16);
        memcpy(&c, from + (n > 32 ? n - 32 : 0), 16);
        memcpy(&d, from + n - 16, 16);
        memcpy(to, &a, 16);
        memcpy(to + (n > 32 ? 16 : n - 16), &b, 16);
        memcpy(to + (n > 32 ? n - 32 : 0), &c, 16);
        memcpy(to + n - 16, &d, 16);
        return;
    }
    memcpy(to, from, n);
}

// Block-at-a-time scans read the aligned block around a position, which
// may lie past the end of the text (never past its page): the
// sanitizers would take that for an overflow or a race, so their builds
// use the C library's scans.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZVLOG_LIBRARY_SCANS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZVLOG_LIBRARY_SCANS 1
#endif
#endif
#if !defined(ZVLOG_LIBRARY_SCANS) && !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
#define ZVLOG_LIBRARY_SCANS 1
#endif

// Sixteen bytes at a time where the processor has SSE2 (every x86-64),
// otherwise eight.
#if !defined(ZVLOG_LIBRARY_SCANS) && defined(__SSE2__)
namespace scan {
// Bit i set when byte i of the aligned block at `base` is zero or `c`.
inline unsigned ZeroOrChar(const char* base, char c)
{
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(base));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
// The first byte from p on that is zero or `c` (zero: only the end).
inline const char* Find(const char* p, char c)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const char* base = reinterpret_cast<const char*>(at & ~static_cast<uintptr_t>(15));
    // Bytes of the first block before p do not count.
    unsigned hits = ZeroOrChar(base, c) & (~0u << (at & 15));
    while (hits == 0) {
        base += 16;
        hits = ZeroOrChar(base, c);
    }
    return base + __builtin_ctz(hits);
}
}  // namespace scan
#elif !defined(ZVLOG_LIBRARY_SCANS)
namespace scan {
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
// High bit set in each byte of w that is zero; the lowest one is exact.
inline uint64_t ZeroBytes(uint64_t w) { return (w - kOnes) & ~w & kHighs; }
inline const char* Find(const char* p, char c)
{
    const uint64_t chars = kOnes * static_cast<unsigned char>(c);
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const char* base = reinterpret_cast<const char*>(at & ~static_cast<uintptr_t>(7));
    uint64_t w;
    memcpy(&w, base, 8);
    // Bytes of the first word before p made 0xFF: neither zero nor any
    // searched character, and no borrow into the bytes after them.
    w |= (1ULL << ((at & 7) * 8)) - 1;
    for (;;) {
        const uint64_t hits = ZeroBytes(w) | ZeroBytes(w ^ chars);
        if (hits != 0) {
            return base + (__builtin_ctzll(hits) >> 3);
        }
        base += 8;
        memcpy(&w, base, 8);
    }
}
}  // namespace scan
#endif

// The first '%' or the terminating zero from p on.
inline const char* FindPercentOrEnd(const char* p)
{
#if defined(ZVLOG_LIBRARY_SCANS)
    return strchrnul(p, '%');
#else
    return scan::Find(p, '%');
#endif
}

// strlen.
inline size_t TextLength(const char* p)
{
#if defined(ZVLOG_LIBRARY_SCANS)
    return strlen(p);
#else
    return static_cast<size_t>(scan::Find(p, '\0') - p);
#endif
}

constexpr int kMaxChannels = 12;
constexpr int kMaxDevices = 20;
constexpr int kRingSlots = 1000;
// A ring's indices are positions (see LogRing): the slot number in the low
// kRingSlotBits bits, above them the lap, counted round 2^21 laps.
constexpr int kRingSlotBits = 10;
constexpr int32_t kRingSlotMask = (1 << kRingSlotBits) - 1;
constexpr int32_t kRingPositionMask = 0x7FFFFFFF;
static_assert(kRingSlots <= kRingSlotMask + 1, "a slot number fits below the lap");
constexpr int kSlotTextSize = 5004;
constexpr int kTextLimit = 5000;     // bytes a message may hold while it is composed
constexpr int kPublishLimit = 4998;  // bytes kept when it is published (plus the newline)
constexpr int kNumberLimit = 4970;   // no number is appended beyond this length
constexpr int kFilePatternMax = 48;
constexpr int kPathMax = 198;
constexpr int kCacheLine = 128;
constexpr int kLevelCount = 7;
constexpr int kDiscardedLevel = -1;  // below every device's priority

enum EngineState : int32_t { kEngineIdle = 0, kEngineStarting = 1, kEngineRunning = 2, kEngineStopping = 3 };
enum RunState : int32_t { kRunIdle = 0, kRunRunning = 1, kRunStopRequested = 2, kRunStopped = 3 };
enum SlotState : int32_t { kSlotFree = 0, kSlotWriting = 1, kSlotReady = 2 };
enum OutType : int32_t { kOutNone = 0, kOutScreen = 1, kOutFile = 2, kOutUdp = 3 };

enum HeaderFlag : int {
    kHeaderDateTime = 1,
    kHeaderLevel = 2,
    kHeaderThread = 4,
    kHeaderSource = 8,
    kHeaderFunction = 16,
};

// Level names, tags (7 characters each) and screen colour prefixes.
struct LevelInfo {
    const char* name;
    const char* tag;
    const char* colour;
};
extern const LevelInfo kLevels[kLevelCount];
// "00" to "99": numbers are written two digits at a time.
extern const char kTwoDigits[201];

// ---------------------------------------------------------------- records

// One output of a channel. The block from `enabled` to `udp_port` is what a
// hot update replaces while other threads read it, hence the atomics.
// Members are placed for locality: what every drained message reads comes
// first, the names only used when a file is opened last.
struct LogDevice {
    int32_t id;
    int32_t out_type;
    std::atomic<int64_t> enabled;
    std::atomic<int64_t> priority;
    std::atomic<int64_t> category;
    std::atomic<int64_t> category_extend;
    std::atomic<int64_t> limit;
    std::atomic<int64_t> rollback;
    std::atomic<int64_t> udp_address;  // network byte order, low 32 bits
    std::atomic<int64_t> udp_port;     // network byte order, low 16 bits
    std::atomic<int64_t> file_size;
    std::atomic<int64_t> day_start;
    std::atomic<int64_t> failed_open_time;
    char file[50];
    char path[206];
};

// A channel; its filter and run state sit together at the start, where
// every message reads them.
struct LogChannel {
    int32_t id;
    int32_t sync;  // 1 synchronous, 0 asynchronous
    std::atomic<int32_t> run_state;
    bool no_prefix;
    bool append_cr;
    // Some file of the channel may hold bytes in its stream buffer (changed
    // under the device lock): a drain whose messages all went straight to
    // the kernel has no stream to flush and reads no file entry after it.
    bool files_buffered;
    std::atomic<int64_t> priority;
    std::atomic<int64_t> category;
    std::atomic<int64_t> category_extend;
    std::atomic<int32_t> device_count;
    std::atomic<int64_t> config_mtime;
    std::atomic<int64_t> last_check;
    LogDevice devices[kMaxDevices];
};

struct LogSlot {
    std::atomic<int32_t> state;
    int32_t channel;
    int32_t level;
    int32_t category;
    int64_t seconds;
    int32_t milliseconds;
    int32_t thread_id;
    int32_t length;
    char text[kSlotTextSize];
};

// Four indices, each on its own 128-byte line, then the slots. The indices
// are positions, a slot number and a lap (see kRingSlotBits): a thread held up
// between reading an index and exchanging it would otherwise find the
// same value again once the ring had gone round meanwhile, and its
// exchange would succeed a lap late (a slot reserved twice, or published
// while its message is still being composed).
struct LogRing {
    char pad0[kCacheLine];
    std::atomic<int32_t> commit;
    char pad1[kCacheLine - sizeof(std::atomic<int32_t>)];
    std::atomic<int32_t> reserve;
    char pad2[kCacheLine - sizeof(std::atomic<int32_t>)];
    std::atomic<int32_t> free;
    char pad3[kCacheLine - sizeof(std::atomic<int32_t>)];
    std::atomic<int32_t> read;
    char pad4[kCacheLine - sizeof(std::atomic<int32_t>) + kCacheLine];
    LogSlot slots[kRingSlots];
};

// An open log file. Its descriptor and whether its stream buffer holds
// bytes are kept here, beside the stream, so that a message written and
// flushed on its own reads neither the stream nor the C library's accessors.
struct alignas(kCacheLine) FileEntry {
    FILE* file;
    int fd;         // the stream's descriptor while file is open
    bool buffered;  // bytes may wait in the stream's buffer
};

// The lock of a channel's devices: a word taken with one exchange, the
// kernel asked to wait only while another thread holds it. Every message of
// a synchronous channel takes it; kept inline so that the message path
// touches no further code.
//
// The same word coordinates the threads that drain a synchronous channel:
// one drains at a time, and a thread whose message is published while
// another drains leaves a request in the word and returns; the draining
// thread sees it when it would release the lock and goes round again. So a
// message drained alone costs one exchange to take the lock and one to
// release it, and messages published during a drain share its next flush.
class DeviceLock {
public:
    void lock()
    {
        int32_t expected = 0;
        if (!word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
            LockContended();
        }
    }
    void unlock()
    {
        if ((word_.exchange(0, std::memory_order_release) & kStateMask) == kWaited) {
            WakeOne();
        }
    }
    // Takes the lock to drain; false when another thread drains and has
    // taken this thread's request to go round again instead.
    bool LockToDrain()
    {
        int32_t expected = 0;
        return word_.compare_exchange_strong(expected, kHeld | kDraining, std::memory_order_acquire,
                                             std::memory_order_relaxed) ||
               LockToDrainContended();
    }
    // Takes the lock to drain only when it is free: false, without waiting
    // or leaving a request, when any thread holds it.
    bool TryLockToDrain()
    {
        int32_t expected = 0;
        return word_.load(std::memory_order_relaxed) == 0 &&
               word_.compare_exchange_strong(expected, kHeld | kDraining, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    // Releases a lock taken by LockToDrain; false when a request came in
    // meanwhile: the lock is still held and the caller drains again.
    bool UnlockAfterDrain()
    {
        int32_t expected = kHeld | kDraining;
        return word_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel, std::memory_order_relaxed) ||
               UnlockAfterDrainContended();
    }
    // Clears the word in a forked child, where no thread holds the lock.
    void ResetInChild() { word_.store(0, std::memory_order_relaxed); }

private:
    // Low two bits: 0 free, 1 held, 2 held with threads waiting (the kernel
    // wakes one when it is released).
    static constexpr int32_t kStateMask = 3;
    static constexpr int32_t kHeld = 1;
    static constexpr int32_t kWaited = 2;
    // Held by a thread that drains a synchronous channel.
    static constexpr int32_t kDraining = 4;
    // A drain was asked for while that thread drained (or waited to).
    static constexpr int32_t kRequested = 8;
    // Held for something else, and a thread waits to drain once it is free.
    static constexpr int32_t kDrainWaits = 16;

    void LockContended();
    bool LockToDrainContended();
    bool UnlockAfterDrainContended();
    void WakeOne();
    // Waits until the word has changed from `seen`.
    void Wait(int32_t seen);
    std::atomic<int32_t> word_{0};
};
struct alignas(kCacheLine) SocketEntry {
    int fd;  // -1 when none
};

struct LogEngine;
struct ChannelThread {
    pthread_t handle;
    bool exists;
    LogEngine* engine;
    int channel;
};

// The process-wide engine. Its storage is fixed; nothing is allocated while
// messages are reserved, composed, published and drained. The small state
// every message reads (state, channel count, locks, channel records, file
// and socket tables) comes first and close together; the rings follow.
struct LogEngine {
    LogEngine();
    LogEngine(const LogEngine&) = delete;
    LogEngine& operator=(const LogEngine&) = delete;

    std::atomic<int32_t> state;
    std::atomic<int32_t> channel_count;
    std::atomic<bool> hot_update;
    std::recursive_mutex lock;
    DeviceLock device_locks[kMaxChannels];
    std::mutex screen_lock;
    ChannelThread threads[kMaxChannels];
    LogChannel channels[kMaxChannels];
    FileEntry files[kMaxChannels * kMaxDevices];
    SocketEntry sockets[kMaxChannels * kMaxDevices];
    char config_path[4096];
    LogRing rings[kMaxChannels];
    // Per channel, the slot a synchronous message is composed in when it
    // goes to the devices without the ring (see ReserveDirectLine); used
    // only by the holder of the channel's device lock. After the rings, so
    // that they keep their places (and their large pages, see BackRing).
    LogSlot direct_slots[kMaxChannels];
};

// Writes one of the logger's own messages to standard output.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The engine of the process (static storage, zero from load on).
extern LogEngine g_engine;

// Per channel of the engine, how many of the highest levels pass the level
// check of a message: the levels from kLevelCount - g_levels_passing up.
// Derived from the channel's priority and whether its device 0 is enabled
// (see UpdateLevelGate) whenever either changes, so that the check costs a
// single load; 0, nothing passes, until a configuration enables device 0.
// The entry after the last channel stays 0: modules outside 0 to 11 read
// it, so that the check needs no branch of its own for them. Its assembler
// name is fixed for the exported entry point, which reads it (log_api.cpp).
extern std::atomic<uint8_t> g_levels_passing[kMaxChannels + 1] __asm__("zvlog_levels_passing");
inline LogEngine& Engine() { return g_engine; }

// The index of a line composed in its channel's direct slot.
constexpr int kDirectIndex = -2;

// A reserved slot being composed; empty when slot is null. Its index is
// the ring position it was reserved at; a line with index kDirectIndex
// holds its channel's direct slot and device lock.
struct LogLine {
    LogSlot* slot = nullptr;
    LogEngine* engine = nullptr;
    int index = -1;
};

// ---------------------------------------------------------------- channels and rings

// Appends len bytes to the slot text, never beyond the composing limit.
// Written so that a copy of a constant length that fits, the usual case,
// becomes a few moves once inlined.
ZVLOG_INLINE void AppendBytes(LogSlot& s, const char* text, size_t len)
{
    if (s.length > kTextLimit - 1) {
        return;
    }
    size_t room = static_cast<size_t>(kTextLimit - s.length);
    if (__builtin_expect(len <= room, 1)) {
        CopyText(s.text + s.length, text, len);
        s.length += static_cast<int32_t>(len);
        return;
    }
    memcpy(s.text + s.length, text, room);
    s.length += static_cast<int32_t>(room);
}

// Appends `length` bytes (cut at the composing limit).
ZVLOG_INLINE LogLine& AppendData(LogLine& line, const char* data, size_t length)
{
    if (line.slot != nullptr && length > 0) {
        AppendBytes(*line.slot, data, length);
    }
    return line;
}

LogLine ReserveLine(LogEngine& e, int channel, int level, int category, const char* file, int file_len, int line,
                    const char* function, int function_len, int flags);

// A synchronous channel's message written while nothing else is under way
// on the channel: its device lock free and its ring empty (no message
// reserved, published or being drained). The message is then composed in
// the channel's direct slot while this thread holds the device lock as its
// drainer, and CommitLine writes it to the devices at once, as a drain of
// that one message would: the same line and the same writes, without the
// ring's reservation, publication and slot. Threads that publish on the
// channel meanwhile leave their drain requests, and the lock's release
// drains their messages after this one.
//
// `now` is the message's wall clock, read by the caller (ReadWallClock).
//
// False when that way is closed (an asynchronous channel, the lock taken,
// the ring in use, an engine that is not running): the caller reserves a
// ring slot. Otherwise true, with `line` holding the direct slot, its
// header written (category 0, no source or function), or left empty when
// the channel refuses the message as ReserveLine would.
bool ReserveDirectLine(LogEngine& e, const struct timespec& now, int channel, int level, int flags, LogLine& line);
// A line for a message of category 0 without source or function (the
// exported call's): the direct way of a synchronous channel when it is
// open, otherwise a ring slot as ReserveLine reserves it. Only for a message
// whose composing calls nothing that logs (the direct way holds the
// channel's device lock until the line is committed or discarded).
LogLine ReserveMessageLine(LogEngine& e, int channel, int level, int flags);
LogLine& AppendText(LogLine& line, const char* text);
LogLine& AppendInteger(LogLine& line, int64_t value);
void CommitLine(LogLine& line);
// Publishes a reserved slot as a message that no device takes, so that the
// ring moves on past it (a message that could not be composed).
void DiscardLine(LogLine& line);
int StartEngine(LogEngine& e);
int StopEngine(LogEngine& e);
void DrainChannel(LogEngine& e, int channel);
void ShutdownAtExit();
// Closes every file and socket of the engine (under each channel's device lock).
void CloseAllOutputs(LogEngine& e);
// Clears the configuration of an idle engine (no channel, nothing enabled).
void ClearEngineConfig(LogEngine& e);

// Writes "[YYYYMMDD HH:MM:SS.mmm]" (23 characters) into out; returns the
// number of characters written, 0 when the date does not fit that form.
int FormatDateTime(int64_t seconds, int milliseconds, char* out);
// Local midnight of the day of `seconds`, from its local time. Computed
// without mktime, which re-reads the zone on every call.
int64_t LocalMidnight(int64_t seconds, const struct tm& local);
// The wall clock for a message's time; within a few microseconds of the
// system's CLOCK_REALTIME.
void ReadWallClock(struct timespec& now);
// Process id, cached (renewed in a forked child).
int64_t ProcessId();
// Kernel thread id of the calling thread, cached per thread.
int32_t CurrentThreadId();

// vsnprintf's contract (size counts the terminating zero; the length of the
// whole text, or a negative value on an output error). Plain conversions
// (%d %i %u %x %X %s %c %% with the lengths l, ll and z, no flags, width or
// precision) of a text that fits are formatted directly, which is several
// times cheaper than the C library's formatter; anything else goes to it.
int FormatText(char* buffer, size_t size, const char* format, va_list args);

// ---------------------------------------------------------------- devices

void WriteToDevice(LogEngine& e, int channel, int device, const LogSlot& slot);
// The same with the channel's device lock already held by the caller. With
// `last` (no further message is known to follow in this drain), a message
// for a file whose buffer is empty goes to the kernel straight from its
// slot: the flush that ends the drain would write it alone anyway.
void WriteToDeviceLocked(LogEngine& e, int channel, int device, const LogSlot& slot, bool last = false);
// pname: the process name to use for $PNAME (null: looked up).
std::string BuildFileName(const char* pattern, int channel, int device, const struct tm& local,
                          const char* pname = nullptr);
void RollBackFiles(const std::string& path, int64_t generation, int64_t keep);
int MakeDirectories(const std::string& path);
std::string GetProcessName();
// Flushes, drops the cached pages and closes a log file.
void CloseLogFile(FILE* f);
// Log files are only ever used under their channel's device lock, so the
// stream's own lock is not needed on the writing path.
inline size_t WriteLogFile(const void* data, size_t length, FILE* f)
{
#if defined(__GLIBC__)
    return fwrite_unlocked(data, 1, length, f);
#else
    return fwrite(data, 1, length, f);
#endif
}
// Flushes a log file's buffer (nothing to do when every message went
// straight to the kernel).
inline void FlushLogFile(FileEntry& fe)
{
    if (fe.buffered) {
#if defined(__GLIBC__)
        fflush_unlocked(fe.file);
#else
        fflush(fe.file);
#endif
        fe.buffered = false;
    }
}
// Flushes and closes the entry's file and empties the entry.
void CloseFileEntry(FileEntry& fe);

// ---------------------------------------------------------------- configuration

enum LineType : int { kLineKeyValue = 0, kLineList = 1, kLineEmpty = 2, kLineError = 3, kLineEnd = 4 };

enum KeyId : int {
    kKeyNone = 0,
    kKeyChannel = 1,
    kKeyDevice = 2,
    kKeySync = 3,
    kKeyDisable = 4,
    kKeyHotUpdate = 5,
    kKeyPriority = 6,
    kKeyCategory = 7,
    kKeyCategoryExtend = 8,
    kKeyOutType = 9,
    kKeyFile = 10,
    kKeyPath = 11,
    kKeyLimitSize = 12,
    kKeyRollback = 13,
    kKeyUdp = 14,
    kKeyNoPrefix = 15,
    kKeyAppendCr = 16,
};

// Parsed form of a device and a channel (plain values).
struct DeviceConfig {
    int32_t id;
    int32_t out_type;
    char file[50];
    char path[206];
    int64_t enabled;
    int64_t priority;
    int64_t category;
    int64_t category_extend;
    int64_t limit;
    int64_t rollback;
    int64_t udp_address;
    int64_t udp_port;
};

struct ChannelConfig {
    int32_t id;
    int32_t sync;
    bool no_prefix;
    bool append_cr;
    int32_t device_count;
    DeviceConfig devices[kMaxDevices];
    int64_t priority;
    int64_t category;
    int64_t category_extend;
};

// The result of parsing one text, and the parser's state.
struct LogConfig {
    ChannelConfig channels[kMaxChannels];
    int32_t channel_count;
    bool hot_update;

    const char* start;
    const char* end;
    const char* cursor;
    int line_number;
    // The line last read.
    int line_type;
    int indentation;
    int key_id;
    const char* line_start;
    const char* key_start;
    const char* key_end;
    const char* value_start;
    const char* value_end;
};

// Allocates a cleared configuration.
std::unique_ptr<LogConfig> NewConfig();
int NextConfigLine(LogConfig& p);
int ParseConfigText(LogConfig& p, const char* text, size_t length);
int InstallConfigText(LogEngine& e, const char* text, size_t length, const char* name);
int LoadConfigFile(LogEngine& e, const char* path);
// Reads a configuration file: a regular file (a FIFO, a device or a folder
// at the name is refused without waiting on it) of at most kMaxConfigFile
// bytes, through the bounded reader libzvlog shares with libzvcm.
zvcmfile::ReadStatus ReadConfigFile(const char* path, std::string* text, struct stat* info);
// Opens a file the logger writes only when it is a regular file, without
// waiting on a FIFO or device at the name (nullptr otherwise).
FILE* OpenRegularFile(const char* path, int flags, const char* mode);
int ParseAndStart(LogEngine& e, const char* text, size_t length);
int CheckHotUpdate(LogEngine& e, int channel);
void ParseUdpAddress(const char* start, const char* end, int64_t* address, int64_t* port);
// The built-in configuration text.
const std::string& DefaultConfigText();
// Largest configuration file the logger reads.
constexpr size_t kMaxConfigFile = 1 << 20;

// ---------------------------------------------------------------- initialisation

int InitLogger(const char* path);
int LogText(int module, int level, const char* text);
int LogMessageV(int module, int level, const char* function, const char* file, int line, const char* format,
                va_list args);
bool IsLevelEnabled(int module, int level);
// Sets the channel's entry of g_levels_passing from its priority and its
// device 0; called after every change of either.
void UpdateLevelGate(const LogEngine& e, int channel);
// The check behind IsLevelEnabled, inlined where every message passes it:
// a level from 0 to 6 at or above the channel's priority, on a channel whose
// device 0 is enabled. One load (g_levels_passing), no lock: with p levels
// passing, the level passes when level - (7 - p) lies in [0, p), a single
// unsigned compare (a negative level wraps far above).
inline bool LevelPasses(int module, int level)
{
    const unsigned m = static_cast<unsigned>(module);
    const unsigned entry = m < static_cast<unsigned>(kMaxChannels) ? m : static_cast<unsigned>(kMaxChannels);
    const unsigned passing = g_levels_passing[entry].load(std::memory_order_relaxed);
    return static_cast<unsigned>(level) + passing - static_cast<unsigned>(kLevelCount) < passing;
}

}  // namespace zvlog
