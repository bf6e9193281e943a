// The ring between a collector's producer and consumer, the start signal and
// the collector base TimeLine.
#include "timeline_lib.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "profiler_guard.h"
#include "profiler_log.h"
#include "zvtools_hardware.h"
#include "zvtools_smi.h"
#include "zvtools_thread_mutex.h"

// ---- ring_buffer_s ------------------------------------------------------------

namespace {

// Every ring alive, so that the end of a run can wake their readers.
struct RingList {
    std::mutex mutex;
    std::set<ring_buffer_s*> rings;
};

RingList& RingRegistry()
{
    static auto* list = new RingList;  // outlives every collector thread
    return *list;
}

}  // namespace

ring_buffer_s::ring_buffer_s(unsigned long capacity)
    : m_nCapacity(capacity), m_pStorage(MapZeroPages(capacity == 0 ? 1 : capacity))
{
    // The ring is written front to back: huge pages take a busy collector's
    // first pass through it with one fault per 2 MiB instead of per 4 KiB
    // (an idle ring stays untouched either way).
    ::madvise(m_pStorage.get(), capacity == 0 ? 1 : capacity, MADV_HUGEPAGE);
    std::lock_guard<std::mutex> lock(RingRegistry().mutex);
    RingRegistry().rings.insert(this);
}

ring_buffer_s::~ring_buffer_s()
{
    std::lock_guard<std::mutex> lock(RingRegistry().mutex);
    RingRegistry().rings.erase(this);
}

void ring_buffer_s::SideLock::lock()
{
    while (m_bHeld.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}

// The totals only grow. A side reads the other's total with acquire ordering
// before it touches the storage, and publishes its own with release ordering
// after: the reader sees every byte copied before the writer's total
// included it, and the writer reuses bytes only after the reader's total
// has shown them taken. Reading the taken total first keeps the difference
// from going negative while both move.
unsigned long ring_buffer_s::size() const
{
    const uint64_t taken = m_nTaken.load(std::memory_order_acquire);
    return m_nStored.load(std::memory_order_acquire) - taken;
}

unsigned long ring_buffer_s::write(const void* src, unsigned long length)
{
    if (length == 0) return 0;
    std::lock_guard<SideLock> lock(m_writeLock);
    const uint64_t stored = m_nStored.load(std::memory_order_relaxed);
    uint64_t free = m_nCapacity - (stored - m_nTakenSeen);
    if (free < length) {
        m_nTakenSeen = m_nTaken.load(std::memory_order_acquire);
        free = m_nCapacity - (stored - m_nTakenSeen);
    }
    if (free == 0) return 0;
    if (free < length) length = free;
    uint8_t* base = static_cast<uint8_t*>(m_pStorage.get());
    const uint64_t toEnd = m_nCapacity - m_nWritePos;
    if (toEnd < length) {
        std::memcpy(base + m_nWritePos, src, toEnd);
        std::memcpy(base, static_cast<const uint8_t*>(src) + toEnd, length - toEnd);
        m_nWritePos = length - toEnd;
    } else {
        std::memcpy(base + m_nWritePos, src, length);
        m_nWritePos += length;
        if (m_nWritePos == m_nCapacity) m_nWritePos = 0;
    }
    // Sequentially consistent, as the reader's flag below: either the reader
    // sees this total before it sleeps, or the writer sees it waiting.
    m_nStored.store(stored + length, std::memory_order_seq_cst);
    if (m_bReaderWaiting.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> wait(m_waitMutex);
        m_waitCond.notify_one();
    }
    return length;
}

unsigned long ring_buffer_s::read(void* dst, unsigned long length)
{
    if (length == 0) return 0;
    std::lock_guard<SideLock> lock(m_readLock);
    const uint64_t taken = m_nTaken.load(std::memory_order_relaxed);
    if (m_nStoredSeen - taken < length) {
        m_nStoredSeen = m_nStored.load(std::memory_order_acquire);
        if (m_nStoredSeen - taken < length) return 0;
    }
    const uint8_t* base = static_cast<const uint8_t*>(m_pStorage.get());
    const uint64_t toEnd = m_nCapacity - m_nReadPos;
    if (toEnd < length) {
        std::memcpy(dst, base + m_nReadPos, toEnd);
        std::memcpy(static_cast<uint8_t*>(dst) + toEnd, base, length - toEnd);
        m_nReadPos = length - toEnd;
    } else {
        std::memcpy(dst, base + m_nReadPos, length);
        m_nReadPos += length;
        if (m_nReadPos == m_nCapacity) m_nReadPos = 0;
    }
    m_nTaken.store(taken + length, std::memory_order_release);
    return length;
}

void ring_buffer_s::WaitForData(unsigned long length, int ms, const CStopToken& stop)
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_bReaderWaiting.store(true, std::memory_order_seq_cst);
    m_waitCond.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return m_nStored.load(std::memory_order_seq_cst) - m_nTaken.load(std::memory_order_relaxed) >= length ||
               !stop.IsRunning();
    });
    m_bReaderWaiting.store(false, std::memory_order_relaxed);
}

void ring_buffer_s::WakeAllReaders()
{
    std::lock_guard<std::mutex> lock(RingRegistry().mutex);
    for (ring_buffer_s* r : RingRegistry().rings) {
        std::lock_guard<std::mutex> wait(r->m_waitMutex);
        r->m_waitCond.notify_all();
    }
}

// ---- CRunEndWake ------------------------------------------------------------------

namespace {

struct WakeRegistry {
    std::mutex mutex;
    std::set<CRunEndWake*> wakes;
};
WakeRegistry& Wakes()
{
    static auto* r = new WakeRegistry;  // outlives every collector thread
    return *r;
}

}  // namespace

CRunEndWake::CRunEndWake(std::function<void()> wake) : m_wake(std::move(wake))
{
    std::lock_guard<std::mutex> lock(Wakes().mutex);
    Wakes().wakes.insert(this);
}

CRunEndWake::~CRunEndWake()
{
    std::lock_guard<std::mutex> lock(Wakes().mutex);
    Wakes().wakes.erase(this);
}

void CRunEndWake::WakeAll()
{
    std::lock_guard<std::mutex> lock(Wakes().mutex);
    for (CRunEndWake* w : Wakes().wakes) w->m_wake();
}

// ---- CTableWatch -------------------------------------------------------------------

namespace {

struct WatchRegistry {
    std::mutex mutex;
    std::map<unsigned, std::weak_ptr<CTableWatch>> watches;
};
WatchRegistry& Watches()
{
    static auto* r = new WatchRegistry;  // outlives every collector thread
    return *r;
}

}  // namespace

std::shared_ptr<CTableWatch> CTableWatch::ForDie(unsigned dieIndex)
{
    WatchRegistry& r = Watches();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::shared_ptr<CTableWatch> w = r.watches[dieIndex].lock();
    if (w == nullptr) {
        w = std::make_shared<CTableWatch>();
        r.watches[dieIndex] = w;
    }
    return w;
}

void CTableWatch::WakeAll()
{
    WatchRegistry& r = Watches();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& entry : r.watches) {
        std::shared_ptr<CTableWatch> w = entry.second.lock();
        if (w == nullptr) continue;
        std::lock_guard<std::mutex> wait(w->m_mutex);
        w->m_cond.notify_all();
    }
}

void CTableWatch::Join(unsigned core, int idleCapMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_members.push_back({core, idleCapMs, m_nJoins++});
}

void CTableWatch::Leave(unsigned core)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        if (it->core != core) continue;
        m_members.erase(it);
        break;
    }
    // Followers of a lead that left poll again themselves.
    m_nLeaves += 1;
    m_cond.notify_all();
}

bool CTableWatch::LeadIsOther(unsigned core) const
{
    const Member* lead = nullptr;
    for (const Member& m : m_members)
        if (lead == nullptr || m.capMs < lead->capMs || (m.capMs == lead->capMs && m.order < lead->order)) lead = &m;
    return lead != nullptr && lead->core != core;
}

bool CTableWatch::Follows(unsigned core)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return LeadIsOther(core);
}

void CTableWatch::Publish(const uint8_t* table, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Followers wake only when an entry moved.
    const bool moved = m_table.size() != length || std::memcmp(m_table.data(), table, length) != 0;
    m_table.assign(table, table + length);
    if (moved) m_cond.notify_all();
}

void CTableWatch::WaitForMove(unsigned core, const uint8_t* seen, int ms, const CStopToken& stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t leaves = m_nLeaves;
    const size_t at = static_cast<size_t>(core) * kEntryBytes;
    m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        if (!stop.IsRunning() || m_nLeaves != leaves || !LeadIsOther(core)) return true;
        return m_table.size() >= at + kEntryBytes && std::memcmp(m_table.data() + at, seen, kEntryBytes) != 0;
    });
}

// ---- CConditionVariable ---------------------------------------------------------

void CConditionVariable::notify()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled = true;
    m_cond.notify_one();
}

int CConditionVariable::wait(int seconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(seconds);
    if (m_cond.wait_until(lock, deadline, [this] { return m_bSignalled; })) return 0;
    m_bAbandoned = true;
    return -1;
}

bool CConditionVariable::abandoned()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bAbandoned;
}

void CConditionVariable::NoteFailedPoll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFailedPoll = true;
}

bool CConditionVariable::FailedPoll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bFailedPoll;
}

void PrintStartFailure(const CStopToken& stop, const std::string& what, CConditionVariable& signal, int seconds)
{
    // A run stopped while its collectors start has not failed.
    if (!stop.IsRunning()) return;
    if (signal.FailedPoll())
        std::printf("%s did not start: its checkpoint data could not be read\n", what.c_str());
    else
        std::printf("%s did not start: no answer within %d s\n", what.c_str(), seconds);
    std::fflush(stdout);
}

// ---- TimeLine ---------------------------------------------------------------------

namespace {

// Serialises the hand-off of every collector's records.
zvtools::CThreadMutex timeline_mutex_send_json;

}  // namespace

bool TimeLine::notify()
{
    if (m_pSignal == nullptr) return true;
    m_pSignal->notify();
    return !m_pSignal->abandoned();
}

void TimeLine::note_failed_poll()
{
    if (m_pSignal != nullptr) m_pSignal->NoteFailedPoll();
}

void TimeLine::exit_handler(int code)
{
    std::printf("\npid %d exit. cause code: %d .\n", static_cast<int>(::getpid()), code);
    std::fflush(stdout);
    m_run.EndRun(code);
}

std::string TimeLine::rapidjson2string(const rapidjson::Value& value)
{
    try {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value.Accept(writer);
        return std::string(buffer.GetString(), buffer.GetSize());
    } catch (...) {
        return std::string();
    }
}

void TimeLine::AppendToCJson(const rapidjson::Value& value)
{
    Guarded(guard::kCrash, [&] {
        PROF_LOG(TRACE, "  begin");
        // The record goes into the buffers as it is: the text round trip of
        // the record through a parser would store the same value.
        FirmwareData()->AppendRecord(value);
        PROF_LOG(TRACE, "  end");
    });
}

int TimeLine::profiler_worker_send_json(const rapidjson::Value& value)
{
    std::lock_guard<zvtools::CThreadMutex> lock(timeline_mutex_send_json);
    // The record's text serves only the line below and the calling program's
    // queue: when neither takes it, it is not built (same records, same result).
    if (!zvtools::LogEnabled(zvtools::WARN) && (gStartClient || !gSendMessage)) {
        AppendToCJson(value);
        return m_run.IsRunning() ? 0 : -1;
    }
    std::string text = rapidjson2string(value);
    PROF_LOG(WARN, " (json)  %s", text.c_str());
    AppendToCJson(value);
    return m_run.SendToMesgQueue(text);
}

// ---- CPollPause ----------------------------------------------------------------------------

void CPollPause::After(bool worked)
{
    m_nMs = worked ? m_nBase : std::min(m_nMs * 2, m_nCap);
    ProfilerPause(m_nMs);
}

void CPollPause::After(bool worked, ring_buffer_s& ring, unsigned long length, const CStopToken& stop)
{
    m_nMs = worked ? m_nBase : std::min(m_nMs * 2, m_nCap);
    ring.WaitForData(length, ProfilerWaitMs(m_nMs), stop);
}

// ---- channels and the collector run --------------------------------------------------

namespace {

class SmiChannel : public CCheckpointChannel {
public:
    explicit SmiChannel(zvtools::CSMI* smi) : m_pSmi(smi) {}
    bool Control(void* buf, unsigned len, unsigned kind, unsigned core, unsigned long long addr) override
    {
        return m_pSmi != nullptr && m_pSmi->ControlProflerCheckpoint(buf, len, kind, core, addr);
    }

private:
    zvtools::CSMI* m_pSmi;
};

}  // namespace

std::unique_ptr<CCheckpointChannel> MakeSmiChannel(zvtools::CSMI* smi) { return std::make_unique<SmiChannel>(smi); }

std::unique_ptr<CCheckpointChannel> MakeDieChannel(zvtools::CDie* die) { return MakeSmiChannel(die->GetSmi()); }

void RunCollector(CProfilerRun& run, CCheckpointChannel& channel, unsigned core,
                  const std::vector<std::function<void()>>& bodies)
{
    channel.Control(nullptr, 0, 1, core, 0);
    std::vector<std::thread> threads;
    threads.reserve(bodies.size());
    try {
        for (const std::function<void()>& body : bodies) threads.emplace_back(body);
    } catch (...) {
        // A thread that could not start: the run ends, and the started ones
        // with it, before the checkpoints go off.
        run.EndRun(-1);
    }
    for (std::thread& t : threads) t.join();
    channel.Control(nullptr, 0, 0, core, 0);
}
