// What every timeline collector is built from: the byte ring between a
// collector's producer (which drains a firmware ring on the card) and its
// consumer (which turns the records into JSON records), the start signal a
// starter waits on, and the collector base TimeLine with the run it belongs
// to, the fatal end of that run and the hand-off of every record into the
// profile buffers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "firmware_data.h"
#include "profiler_log.h"
#include "profiler_run.h"

namespace zvtools {
class CDie;
class CSMI;
}  // namespace zvtools

// A fixed-size byte ring with one writer and one reader. The writer never
// waits for the reader; a reader takes a whole request or nothing.
struct ring_buffer_s {
    explicit ring_buffer_s(unsigned long capacity);
    ~ring_buffer_s();
    ring_buffer_s(const ring_buffer_s&) = delete;
    ring_buffer_s& operator=(const ring_buffer_s&) = delete;

    unsigned long size() const;
    unsigned long capacity() const { return m_nCapacity; }
    // Stores what fits of `length` bytes; the number stored.
    unsigned long write(const void* src, unsigned long length);
    // Takes exactly `length` bytes, or nothing (0).
    unsigned long read(void* dst, unsigned long length);
    // The reader's pause while the ring holds fewer than `length` bytes: it
    // ends after `ms`, at the writer's next store, or when the run `stop`
    // watches ends.
    void WaitForData(unsigned long length, int ms, const CStopToken& stop);
    // Ends the pause of every ring's reader (the run has ended).
    static void WakeAllReaders();

private:
    // Serialises the callers of one side (there is one of each; the lock
    // only keeps a second one out). Never contended in use: one exchange to
    // take it, one release store to give it back.
    class SideLock {
    public:
        void lock();
        void unlock() { m_bHeld.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> m_bHeld{false};
    };

    // Each side publishes how many bytes it has moved in total (one release
    // store, no read-modify-write) and keeps its own position and its last
    // view of the other side's total on its own cache line: a side reads the
    // other's line only when its last view shows too little data or room.
    alignas(64) std::atomic<uint64_t> m_nTaken{0};  // bytes read so far, by the reader
    uint64_t m_nReadPos = 0;
    uint64_t m_nStoredSeen = 0;  // the reader's last view of m_nStored
    SideLock m_readLock;
    alignas(64) std::atomic<uint64_t> m_nStored{0};  // bytes written so far, by the writer
    uint64_t m_nWritePos = 0;
    uint64_t m_nTakenSeen = 0;  // the writer's last view of m_nTaken
    SideLock m_writeLock;
    alignas(64) uint64_t m_nCapacity;
    ZeroPages m_pStorage;  // mapped on demand: only what is written becomes resident
    // The reader's pause: the writer takes the lock only while a reader waits.
    std::atomic<bool> m_bReaderWaiting{false};
    std::mutex m_waitMutex;
    std::condition_variable m_waitCond;
};

// The start signal between a starter and a collector. It remembers a notify
// that comes before the wait, so a collector that is quicker than its
// starter does not make the start time out.
class CConditionVariable {
public:
    void notify();
    // 0 when notified (before or during the wait), -1 after `seconds` of wall
    // time; a starter that timed out has given the collector up.
    int wait(int seconds);
    bool abandoned();
    // A collector whose first poll could not read its source says so, so
    // that a starter that gives up can name the reason.
    void NoteFailedPoll();
    bool FailedPoll();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bSignalled = false;
    bool m_bAbandoned = false;
    bool m_bFailedPoll = false;
};

// What a starter prints when its collector did not answer within `seconds`
// and the run (`stop`) still goes on: "<what> did not start: <reason>". The
// start then fails, and the run ends saying why.
void PrintStartFailure(const CStopToken& stop, const std::string& what, CConditionVariable& signal, int seconds);

class TimeLine {
public:
    // A collector of `run`. The signal is shared: a starter that timed out
    // may release its part while the collector still holds it.
    TimeLine(CProfilerRun& run, std::shared_ptr<CConditionVariable> signal) : m_run(run), m_pSignal(std::move(signal))
    {}
    virtual ~TimeLine() = default;
    TimeLine(const TimeLine&) = delete;
    TimeLine& operator=(const TimeLine&) = delete;

    // Tells the starter that the first poll is done; false when the starter
    // has given up waiting: the collector then stops.
    bool notify();
    // The first poll could not read the collector's source (see
    // CConditionVariable::NoteFailedPoll).
    void note_failed_poll();
    // Prints the exit line and ends the run with `code` (the program's exit
    // status; a library caller's loop returns it). The caller returns at once.
    void exit_handler(int code);
    static std::string rapidjson2string(const rapidjson::Value& value);
    // Stores the record in the profile buffers.
    static void AppendToCJson(const rapidjson::Value& value);
    // Hands one finished record off (profile buffers, the calling program's
    // queue); the message queue's result.
    int profiler_worker_send_json(const rapidjson::Value& value);

protected:
    CProfilerRun& Run() const { return m_run; }
    bool IsRunning() const { return m_run.IsRunning(); }

private:
    CProfilerRun& m_run;
    std::shared_ptr<CConditionVariable> m_pSignal;
};

// The ring pointer table of one die, shared by the die's CMCU and VDSP
// producers. Every table a producer reads is published here. The producer
// that polls most often (the shortest idle pause; the first to join of equal
// ones) leads; an idle follower does not poll the card itself but sleeps
// until a published table shows its own entry moved (or a long safety pause
// ends, the lead leaves, or the run ends), so an idle die is polled by one
// thread, not by one per unit.
class CTableWatch {
public:
    static constexpr size_t kEntryBytes = 16;
    // The watch of a die (made on first use; it goes with its last holder).
    static std::shared_ptr<CTableWatch> ForDie(unsigned dieIndex);
    // Ends every follower's sleep (the run has ended).
    static void WakeAll();

    // A producer of `core` with the given idle pause joins and leaves.
    void Join(unsigned core, int idleCapMs);
    void Leave(unsigned core);
    // Whether another member polls this die more often than `core` does.
    bool Follows(unsigned core);
    // A table read from the card.
    void Publish(const uint8_t* table, size_t length);
    // The idle follower's sleep: until a published table's entry of `core`
    // differs from `seen`, the lead leaves, the run (`stop`) ends or `ms`
    // passed.
    void WaitForMove(unsigned core, const uint8_t* seen, int ms, const CStopToken& stop);

private:
    struct Member {
        unsigned core;
        int capMs;
        uint64_t order;
    };
    bool LeadIsOther(unsigned core) const;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Member> m_members;
    uint64_t m_nJoins = 0;
    uint64_t m_nLeaves = 0;
    std::vector<uint8_t> m_table;  // the last table published (empty before the first)
};

// The checkpoint requests of a collector: a die's command channel, the host's,
// or a fake.
class CCheckpointChannel {
public:
    virtual ~CCheckpointChannel() = default;
    virtual bool Control(void* buf, unsigned len, unsigned kind, unsigned core, unsigned long long addr) = 0;
};
// The die's own command channel; a channel given directly (the host's).
std::unique_ptr<CCheckpointChannel> MakeDieChannel(zvtools::CDie* die);
std::unique_ptr<CCheckpointChannel> MakeSmiChannel(zvtools::CSMI* smi);

// One collector's run: switches the core's checkpoints on, runs each body on
// its own thread (started in order) until all have ended, switches them off.
// A thread that cannot start ends `run`.
void RunCollector(CProfilerRun& run, CCheckpointChannel& channel, unsigned core,
                  const std::vector<std::function<void()>>& bodies);

// The pause between two passes of a collector thread: its given pause after a
// pass that found work, doubling up to `idleCapMs` while passes find none, so
// that an idle collector wakes a few dozen times a second, not a thousand.
class CPollPause {
public:
    CPollPause(int baseMs, int idleCapMs) : m_nBase(baseMs), m_nCap(idleCapMs), m_nMs(baseMs) {}
    // Sleeps after a pass; `worked`: the pass found something.
    void After(bool worked);
    // The same pause for a consumer: it also ends when `ring` gains
    // `length` bytes or the run (`stop`) ends.
    void After(bool worked, ring_buffer_s& ring, unsigned long length, const CStopToken& stop);
    // A pass found work and goes on without a pause.
    void Reset() { m_nMs = m_nBase; }
    // The pause has grown to its idle cap: the passes have found nothing for a while.
    bool Idle() const { return m_nMs >= m_nCap; }

private:
    int m_nBase, m_nCap, m_nMs;
};
// Idle caps: a producer wakes in time for its card ring not to overflow
// from idle (the CMCU ring of 2,383 records and a VDSP area of 6,553
// sections at 100,000 records/s: 24 ms and 65 ms; the driver's PCIe queues
// hold what one poll buffer takes, 100 MiB, over a second of records at that
// rate); consumers and the bandwidth windows only wait for their producers.
constexpr int kCmcuIdleCapMs = 16;
constexpr int kProducerIdleCapMs = 48;
constexpr int kPcieIdleCapMs = 128;
constexpr int kConsumerIdleCapMs = 128;
// Sleepers whose pause ends when there is something for them (a consumer at
// its producer's next store, the bandwidth windows at the next DMA record)
// and at the end of the run wait longer while idle.
constexpr int kWokenConsumerIdleCapMs = 2048;

// Ends sleeps when the run ends: a sleeper registers what ends its sleep for
// as long as it may sleep.
class CRunEndWake {
public:
    explicit CRunEndWake(std::function<void()> wake);
    ~CRunEndWake();
    CRunEndWake(const CRunEndWake&) = delete;
    CRunEndWake& operator=(const CRunEndWake&) = delete;
    static void WakeAll();

private:
    std::function<void()> m_wake;
};
// An idle producer that follows its die's lead (CTableWatch) looks at the
// card itself at least this often.
constexpr int kFollowerPauseMs = 512;
