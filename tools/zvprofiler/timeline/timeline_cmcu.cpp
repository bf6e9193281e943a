// The CMCU timeline collector and its record workers.
#include "timeline_cmcu.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "timeline.h"
#include "timeline_frame.h"
#include "timeline_ring_walk.h"
#include "zvtools_console.h"
#include "zvtools_device.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"

// Per-die-slot chaining state shared by every wrapper on that slot: the real time and the raw
// counter of the last record stamped there, so each new record's time is the previous one plus the
// ticks in between. A host time of zero means the slot has no anchor yet.
uint64_t CProfilerCmcuSectionWrapper::m_last_host_ns[kTimelineDieSlots] = {};
uint32_t CProfilerCmcuSectionWrapper::m_last_cycle_count[kTimelineDieSlots] = {};
// Filled by SetOpcodeMap when a collector starts and read by GetOpcodeStr; codes absent from it
// print as "unknown".
std::map<int, std::string> CMCUTimeLine::opcodeMap;
// Counts every record that passed the sequence check in TakeRecord, summed over all CMCU
// collectors; it is relaxed because it only counts and orders nothing.
std::atomic<uint64_t> CMCUTimeLine::s_nRecordsTaken{0};

namespace {

constexpr uint32_t kRecord = ZVTOOLS_CMCU_RECORD_BYTES;
constexpr uint32_t kRingBytes = ZVTOOLS_CMCU_RING_BYTES;
// The read buffer is mapped with this size in the constructor, so no span handed to ReadSpan may
// exceed it.
constexpr uint32_t kMaxSpan = 0x80000;  // the read buffer: 524,288 bytes
// A reader standing anywhere but at the ring's end reads the tail of a wrap.
constexpr ring_walk::RingShape kRing{kRingBytes, kRecord, kMaxSpan};
// Guarantees that even a span reaching round the whole ring still fits the read buffer.
static_assert(kRingBytes <= kMaxSpan, "every span of the ring fits the read buffer");
constexpr unsigned kCore = ZVTOOLS_CKPT_CMCU_CORE;
// The producer's base pause between table polls; CPollPause grows the pause up to the idle cap
// while passes bring nothing.
constexpr int kPollPauseMs = 1;
// The consumer's base pause while the ring holds less than one whole record.
constexpr int kEmptyRingPauseMs = 5;
// Converts ticks to nanoseconds as ticks * 1e9 / freq; for example 1000 ticks at 500 MHz come to
// 2000 ns.
constexpr uint64_t kNsPerSecond = 1000000000ull;

// Record kinds: the high bit marks the pong side and the low seven bits the event, so each ping
// kind plus 0x80 is its pong twin. TakeRecord tests the same low values as literals.
enum : uint8_t {
    kPingModelStart = 0x70,
    kPingModelEnd = 0x71,
    kPingLayerStart = 0x72,
    kPingLayerEnd = 0x73,
    kPingOpcode = 0x77,
    kPongModelStart = 0xF0,
    kPongModelEnd = 0xF1,
    kPongLayerStart = 0xF2,
    kPongLayerEnd = 0xF3,
    kPongOpcode = 0xF7,
};

// Indexed by a span's tag (0 to 2) to name the span in the sequence-break message.
const char* const kSpanTags[] = {"1(rp<wp)", "2(rp-->end)", "3(0-->wp)"};

bool IsOpcode(uint8_t kind) { return kind == kPingOpcode || kind == kPongOpcode; }

unsigned long long ThreadId() { return zvtools::get_thread_id_of_ull(std::this_thread::get_id()); }

// ---- JSON building --------------------------------------------------------------

using Alloc = rapidjson::MemoryPoolAllocator<>;
// The first chunk of each worker call's memory pool allocator; every JSON value built in that call
// lives in the pool.
constexpr size_t kChunk = 65536;

// The string is copied into the allocator, so the temporary std::string may be destroyed before
// the value is sent.
rapidjson::Value Text(const std::string& s, Alloc& a)
{
    return rapidjson::Value(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), a);
}

// Formats one unsigned number into a 64-byte buffer; longer results are truncated by snprintf.
std::string Format(const char* format, unsigned value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// The four words of the model id, each as eight hex digits, make a 32-character text; 40 bytes
// leave room for the terminator.
std::string ModelId(const s_profiler_cmcu_section& s)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x%08x%08x%08x", s.model.model_id[0], s.model.model_id[1], s.model.model_id[2],
                  s.model.model_id[3]);
    return buf;
}

// Reinterprets the bits; a value above INT64_MAX comes out negative.
int64_t Signed(uint64_t v) { return static_cast<int64_t>(v); }

}  // namespace

// ---- CProfilerCmcuSectionWrapper -------------------------------------------------

CProfilerCmcuSectionWrapper::CProfilerCmcuSectionWrapper(const s_profiler_cmcu_section& section, unsigned diePosition,
                                                         unsigned dieIndex, unsigned coreIndex)
    : m_nDiePosition(diePosition), m_nDieIndex(dieIndex), m_nCoreIndex(coreIndex), m_section(section)
{}

// Stamps the record with two host times in nanoseconds: its real time, from its counter, and its
// checkpoint time, from its counter_after. Both are measured from the slot's previous record, or
// from the sync record when the slot has no anchor. The result becomes the slot's new reference,
// so records of one slot must be stamped in sequence order.
uint64_t CProfilerCmcuSectionWrapper::setRealTimestamp(const core_time_sync_data_s& sync)
{
    // The same modulo as init_timestamp, so a stamp and its reset always reach the same slot.
    const unsigned i = m_nDiePosition % kTimelineDieSlots;
    const core_time_sync_core_s& core = sync.core[kCore];
    const uint64_t freq = core.freq;
    // A zero frequency turns every tick span into 0 instead of dividing by zero.
    auto span = [freq](uint32_t ticks) -> uint64_t {
        return freq == 0 ? 0 : static_cast<uint64_t>(ticks) * kNsPerSecond / freq;
    };
    uint64_t host = m_last_host_ns[i];
    uint32_t cycles = m_last_cycle_count[i];
    // An anchor record's real time is the anchor itself; only later records add their tick
    // distance from the reference.
    const bool anchor = host == 0;
    if (anchor) {
        // packed_time holds seconds above bit 16 and milliseconds in the low 16 bits. Both times
        // are turned into microseconds: for example seconds 10 and 250 ms give 10,250,000 µs.
        const uint64_t recSec = m_section.packed_time >> 16, recMs = m_section.packed_time & 0xFFFF;
        const uint64_t syncSec = core.packed_time >> 16, syncMs = core.packed_time & 0xFFFF;
        uint64_t r = recSec * 1000000u + recMs * 1000u;
        const uint64_t s = syncSec * 1000000u + syncMs * 1000u;
        // A record stamped after the seconds field rolled over shows fewer seconds than the sync;
        // adding 65535 s in microseconds puts it back after the sync.
        if (syncSec > recSec) r += 65535000000ull;  // the seconds field wrapped
        // The core's host time at the sync plus the record-to-sync distance (microseconds times
        // 1000). For example, a record at 10,250,000 µs and a sync at 9,900,000 µs place the
        // anchor 350,000,000 ns after the sync's host time.
        host = sync.unit_host_ns[kCore - 24] + (r - s) * 1000u;
        cycles = core.counter;
    }
    // A zero counter_after gives the checkpoint time the reference time itself. The 32-bit
    // subtraction stays right across a counter wrap, for example 0x00000010 - 0xFFFFFFF0 = 0x20
    // ticks.
    m_nCheckpointTs = m_section.counter_after == 0 ? host : host + span(m_section.counter_after - cycles);
    m_nRealTs = anchor ? host : host + span(m_section.counter - cycles);
    // Storing this record's time and counter makes it the reference for the next record on the
    // slot.
    m_last_host_ns[i] = m_nRealTs;
    m_last_cycle_count[i] = m_section.counter;
    return m_nRealTs;
}

// Clearing the slot makes the next stamped record re-anchor from the sync record; the sync
// argument itself is not read.
void CProfilerCmcuSectionWrapper::init_timestamp(core_time_sync_data_s&, unsigned diePosition)
{
    const unsigned i = diePosition % kTimelineDieSlots;
    m_last_host_ns[i] = 0;
    m_last_cycle_count[i] = 0;
}

// ---- collector ------------------------------------------------------------------------

CMCUTimeLine::CMCUTimeLine(CProfilerRun& run, std::unique_ptr<CCheckpointChannel> channel, unsigned diePosition,
                           unsigned dieIndex, std::shared_ptr<CConditionVariable> signal, unsigned long ringBytes)
    : TimeLine(run, std::move(signal)),
      m_pChannel(std::move(channel)),
      m_readBuf(MapZeroPages(kMaxSpan)),
      m_pWatch(CTableWatch::ForDie(dieIndex)),
      m_nDiePosition(diePosition),
      m_nDieIndex(dieIndex),
      m_ring(ringBytes)
{}

// Starts one CMCU collector for each user die whose CMCU core is in use, one die after another,
// and returns -1 at the first die whose collector fails to start, or on a crash caught by Guarded.
int CMCUTimeLine::Start(CProfilerRun& run)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        PROF_LOG(TRACE, " begin");
        SetOpcodeMap();
        zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
        tree->Init(nullptr);
        const std::vector<T_DIE_INFO> dies = FirmwareData()->UserDieList();
        for (const T_DIE_INFO& rec : dies) {
            // A die whose CMCU core is unused is skipped without an error.
            if (rec.nCoreUsed[kCore] == 0) continue;
            const uint32_t position = rec.nDieIndex;
            // Positions index the static per-slot arrays, so a position at or past the slot count
            // is refused rather than folded onto another die's slot.
            if (position >= static_cast<uint32_t>(kTimelineDieSlots)) {
                PROF_LOG(ERROR, " die position %u beyond %d, not collected", position, kTimelineDieSlots);
                continue;
            }
            zvtools::CDie* die = tree->GetDiePtrByIndex(static_cast<int>(rec.nSysDieIndex));
            if (die == nullptr) {
                PROF_LOG(ERROR, " no die of index 0x%08x, not collected", static_cast<unsigned>(rec.nSysDieIndex));
                continue;
            }
            // The description lambda holds rec by reference; it is only called while LaunchAndWait
            // runs, and rec lives until then.
            const int started = timeline_frame::LaunchAndWait(
                run,
                [run = &run, die, position](std::shared_ptr<CConditionVariable> signal) {
                    CreateInstance(*run, die, static_cast<int>(position), std::move(signal));
                },
                [&] {
                    char what[96];
                    std::snprintf(what, sizeof what, "The CMCU timeline of die 0x%08x",
                                  static_cast<unsigned>(rec.nSysDieIndex));
                    return std::string(what);
                });
            if (started != 0) return -1;
            PROF_LOG(TRACE, " end");
        }
        return 0;
    });
}

// The position is the data model's die index, used for slots and sync lookup; the collector's own
// die index comes from the CDie and is used in records and logs.
void CMCUTimeLine::CreateInstance(CProfilerRun& run, zvtools::CDie* die, int diePosition,
                                  std::shared_ptr<CConditionVariable> signal)
{
    timeline_frame::BuildAndRun([&] {
        auto channel = MakeDieChannel(die);
        return std::make_unique<CMCUTimeLine>(run, std::move(channel), static_cast<unsigned>(diePosition),
                                              static_cast<unsigned>(die->GetDieIndex()), std::move(signal));
    });
}

// Runs the producer, which copies ring spans from the die into m_ring, and the consumer, which
// turns records from m_ring into JSON, as the two bodies of this collector.
void CMCUTimeLine::StartThread()
{
    timeline_frame::RunBodies(
        Run(), *m_pChannel, kCore, [this] { profiler_producer_cmcu(); }, [this] { profiler_consumer_cmcu(); });
}

// Loops until the run stops or a pass fails: a positive PollOnce code means the first pass could
// not announce the start, so m_bStopped ends the consumer too; a negative code goes to
// exit_handler. The watch is left even after an exception, since the catch sits inside.
void CMCUTimeLine::profiler_producer_cmcu()
{
    // The CMCU ring needs the shortest pause: its producer leads the die.
    m_pWatch->Join(kCore, kCmcuIdleCapMs);
    try {
        CPollPause pause(kPollPauseMs, kCmcuIdleCapMs);
        while (IsRunning()) {
            const uint64_t before = m_nPollCount;
            const uint32_t rp = m_nLastRp;
            const int code = PollOnce();
            if (code > 0) {
                PROF_LOG(ERROR, " the start of the cmcu collector of die 0x%08x timed out, it stops", m_nDieIndex);
                m_bStopped = true;
                break;
            }
            if (code < 0) {
                exit_handler(code);
                break;
            }
            // Progress means a pass counted and the read pointer moved; only then does the pause
            // drop back to its base.
            pause.After(m_nPollCount != before && m_nLastRp != rp);
        }
    } catch (const std::exception& e) {
        PROF_LOG(ERROR, " the function crash !  %s", e.what());
    }
    m_pWatch->Leave(kCore);
    PROF_LOG(TRACE, " <<<== profiler_producer [%d] end pid=%d thread_id=%llu", static_cast<int>(m_nDiePosition),
             static_cast<int>(::getpid()), ThreadId());
}

// One pass over the pointer table. Returns 0 to go on (including skipped passes), 1 when the first
// pass could not notify, -1 when the writer is more than kMaxSpan away, and -2 when m_ring took
// fewer bytes than read.
int CMCUTimeLine::PollOnce()
{
    // A failed table read skips only this pass; on the very first pass it is also recorded through
    // note_failed_poll.
    if (!ring_walk::ReadTable(*m_pChannel, m_table, kCore, *m_pWatch)) {
        PROF_LOG(WARN, " [# %10llu] pointer table read failed, pass skipped",
                 static_cast<unsigned long long>(m_nPollCount));
        if (m_nPollCount == 0) note_failed_poll();
        return 0;
    }
    const ring_walk::Entry entry = ring_walk::EntryOf(m_table, kCore);
    const uint32_t w = static_cast<uint32_t>(entry.wp);
    // The first good pass only takes the current write pointer as the read point, so data written
    // before the collector started is never read.
    if (m_nPollCount == 0) {
        m_nLastRp = w;
        m_nPollCount = 1;
        return notify() ? 0 : 1;
    }
    // The CMCU's write pointer is the entry's low word.
    const ring_walk::Walk walk = ring_walk::Plan(kRing, w, m_nLastRp);
    // A write pointer outside the ring is not trusted: the pass is skipped and the read point
    // stays where it was.
    if (walk.step == ring_walk::Walk::kBeyondRing) {
        PROF_LOG(ERROR, " [# %10llu] [FAIL] wp ( 0x%x ) beyond the ring ( 0x%x ), pass skipped",
                 static_cast<unsigned long long>(m_nPollCount), w, kRingBytes);
        return 0;
    }
    const uint32_t thisWp = walk.thisWp;
    // The lap word is compared with the saved one to log how often the writer went round the ring;
    // lost data is only logged here, the pass still reads.
    const ring_walk::LapCheck lap = ring_walk::CheckLap(entry, m_nSavedLap, m_nLastRp);
    if (lap.moved) {
        PROF_LOG(INFO,
                 " [# %10llu] cmcu_buffer_loop_check: rp ( 0x%x ) fw_rp ( 0x%llx ) fw_wp ( 0x%llx) last_rp (0x%x)",
                 static_cast<unsigned long long>(m_nPollCount), m_nSavedLap, static_cast<unsigned long long>(entry.lap),
                 static_cast<unsigned long long>(entry.wp), m_nLastRp);
        if (lap.lost)
            PROF_LOG(WARN, " [# %10llu] [FAIL] cmcu_buffer_loop_check: overwrite %d times. wp=0x%x rp=0x%x. data lost.",
                     static_cast<unsigned long long>(m_nPollCount), static_cast<int>(lap.laps), thisWp, m_nSavedLap);
        m_nSavedLap = lap.now;
    }
    // A distance larger than the read buffer can hold ends the producer with -1.
    if (walk.TooFar()) {
        const bool wrapped = walk.step == ring_walk::Walk::kTooFarBehind;
        PROF_LOG(ERROR,
                 wrapped ? " [# %10llu] [FAIL] last_rp( 0x%x ) - wp( 0x%x ) > max size( 0x%x fw_rp=0x%llx )"
                         : " [# %10llu] [FAIL] wp ( 0x%x ) - last_rp ( 0x%x ) > max size( 0x%x ) fw_rp=0x%llx",
                 static_cast<unsigned long long>(m_nPollCount), std::max(thisWp, m_nLastRp),
                 std::min(thisWp, m_nLastRp), kMaxSpan, static_cast<unsigned long long>(entry.lap));
        return -1;
    }
    // An empty walk yields no spans, so the pass reads nothing but is still counted below.
    if (walk.step == ring_walk::Walk::kEmpty)
        PROF_LOG(TRACE, " [# %10llu] rp==wp no data", static_cast<unsigned long long>(m_nPollCount));
    for (const ring_walk::Span& span : walk) {
        const int r = ReadSpan(span.offset, span.length, span.tag, thisWp, entry.lap, entry.wp);
        if (r != 0) return r;
    }
    ring_walk::CountPass(m_nPollCount, "cmcu", m_nDieIndex, thisWp, m_ring);
    // The read point moves only after every span was stored, so it always marks the end of the
    // data handed to m_ring.
    m_nLastRp = thisWp;
    return 0;
}

// Reads one span into the read buffer, checks that its first record follows the last record of the
// previous span, and appends the whole span to m_ring. Returns -2 when m_ring stores fewer bytes
// than the span holds.
int CMCUTimeLine::ReadSpan(uint32_t offset, uint32_t length, int tag, uint32_t thisWp, uint64_t lap, uint64_t wp)
{
    // Zeroing first means bytes the read does not fill read back as zero, not as a previous span's
    // data.
    std::memset(ReadBuf(), 0, length);
    m_pChannel->Control(ReadBuf(), length, 4, kCore, offset);
    // Only whole records are looked at: the head, and the last whole record.
    s_profiler_cmcu_section head, tail;
    std::memcpy(&head, ReadBuf(), kRecord);
    // The tail is the last whole record: with records of R bytes, a span of 3R+10 bytes puts it at
    // 2R. A span shorter than one record uses offset 0, so tail equals head.
    std::memcpy(&tail, ReadBuf() + (length >= kRecord ? (length / kRecord - 1) * kRecord : 0), kRecord);
    const uint32_t end = offset + length;
    if (zvtools::LogEnabled(zvtools::WARN)) {
        static const char* const kProgress[] = {
            " read data done. 1(rp<wp) wp=0x%x last_rp=0x%x this_wp=0x%x head->sn=0x%x tail->sn=0x%x "
            "check_sn_last_tail=0x%x RRP=0x%llx WWP=0x%llx ",
            " read data done. 2(rp-->end) wp=0x%x last_rp=0x%x this_wp=0x%x head->sn=0x%x tail->sn=0x%x "
            "check_sn_last_tail=0x%x  RRP=0x%llx WWP=0x%llx  ",
            " read data done 3(0-->wp): wp=0x%x last_rp=0x%x this_wp=0x%x head->sn=0x%x tail->sn=0x%x "
            "check_sn_last_tail=0x%x  RRP=0x%llx WWP=0x%llx ",
        };
        std::printf(kProgress[tag], thisWp, offset, end, head.sn, tail.sn, m_nLastTailSn,
                    static_cast<unsigned long long>(lap), static_cast<unsigned long long>(wp));
        std::printf("\n");
    }
    // The check is skipped while the last tail's sn is 0 (no span yet, or a tail numbered 0). A
    // break is only logged; the span is still stored.
    if (m_nLastTailSn != 0 && head.sn != m_nLastTailSn + 1u && zvtools::LogEnabled(zvtools::ERROR)) {
        const char* const space = tag == 0 ? " " : "  ";
        std::printf(
            " [# %10llu] [FAIL] last_tail+1 != curr_head. %s wp=0x%x last_rp=0x%x  this_wp=0x%x head->sn=0x%x "
            "tail->sn=0x%x check_sn_last_tail=0x%x%sRRP=0x%llx WWP=0x%llx%s\n",
            static_cast<unsigned long long>(m_nPollCount), kSpanTags[tag], thisWp, offset, end, head.sn, tail.sn,
            m_nLastTailSn, space, static_cast<unsigned long long>(lap), static_cast<unsigned long long>(wp), space);
    }
    // The next span's head is checked against this tail.
    m_nLastTailSn = tail.sn;
    // The whole span goes to m_ring, trailing partial-record bytes included.
    const unsigned long stored = m_ring.write(ReadBuf(), length);
    if (stored < length) {
        PROF_LOG(ERROR,
                 " [# %10llu] [FAIL] producer: ring_buffer.write size=%lu != ( this_wp( 0x%x ) - last_rp( 0x%x ) )=%u "
                 "fw_rp=0x%llx",
                 static_cast<unsigned long long>(m_nPollCount), stored, end, offset, length,
                 static_cast<unsigned long long>(lap));
        return -2;
    }
    return 0;
}

// Takes the die's sync record from the data model, which SynchroniseDies filled at start, then
// resets the slot so the first record anchors on it. Groups, open flags and the sequence state
// start empty.
void CMCUTimeLine::ConsumerBegin()
{
    FirmwareData()->getCoreTimeSyncByIndex(m_sync, static_cast<int>(m_nDiePosition));
    zvtools::log_dump_brief_pack(zvtools::INFO, "", 0, "cmcu consumer getCoreTimeSyncByIndex: ", &m_sync,
                                 sizeof m_sync);
    CProfilerCmcuSectionWrapper::init_timestamp(m_sync, m_nDiePosition);
    zvtools::log_dump_brief_pack(zvtools::INFO, "", 0, "cmcu consumer getCoreTimeSyncByIndex: ", &m_sync,
                                 sizeof m_sync);
    m_ping.clear();
    m_pong.clear();
    m_duty.clear();
    m_bPingOpen = m_bPongOpen = false;
    m_nTaken = 0;
    m_nPrevSn = 0;
}

// Pulls one whole record at a time from m_ring and hands it to TakeRecord. It stops when the run
// ends, when the producer set m_bStopped, or at a sequence break, which goes to exit_handler(-3).
// Exceptions are swallowed; the groups are cleared on every way out.
void CMCUTimeLine::profiler_consumer_cmcu()
{
    try {
        ConsumerBegin();
        s_profiler_cmcu_section section;
        CPollPause pause(kEmptyRingPauseMs, kWokenConsumerIdleCapMs);
        while (IsRunning() && !m_bStopped.load()) {
            // Fewer than one record available: pause, which can be cut short by the stop token,
            // and try again.
            if (m_ring.read(&section, kRecord) != kRecord) {
                pause.After(false, m_ring, kRecord, Run().StopToken());
                continue;
            }
            pause.Reset();
            if (TakeRecord(section) != 0) {
                exit_handler(-3);
                break;
            }
        }
    } catch (...) {
    }
    m_ping.clear();
    m_pong.clear();
    m_duty.clear();
}

// Groups records into a ping model, a pong model and one duty list shared by both sides. A model
// end turns them into JSON through the workers. Returns -3, with all groups cleared, when a
// record's sn does not follow the previous one.
int CMCUTimeLine::TakeRecord(const s_profiler_cmcu_section& section)
{
    // The first record after ConsumerBegin has nothing to follow, so it is never a break.
    if (m_nTaken != 0 && section.sn != m_nPrevSn + 1u) {
        m_ping.clear();
        m_pong.clear();
        m_duty.clear();
        return -3;
    }
    s_nRecordsTaken.fetch_add(1, std::memory_order_relaxed);
    const uint8_t kind = section.kind;
    const bool pong = (kind & 0x80) != 0;
    const uint8_t low = kind & 0x7F;
    // Records of other kinds are neither stamped nor grouped, but their sn still moves the
    // sequence on.
    const bool known = low == 0x70 || low == 0x71 || low == 0x72 || low == 0x73 || low == 0x77;
    if (known) {
        CmcuGroup& group = pong ? m_pong : m_ping;
        bool& open = pong ? m_bPongOpen : m_bPingOpen;
        // A new model start drops whatever the side had collected, so an unfinished model is never
        // emitted.
        if (low == 0x70) group.clear();
        CProfilerCmcuSectionWrapper w(section, m_nDiePosition, m_nDieIndex, kCore);
        // Stamped in arrival order, which the slot chaining in setRealTimestamp relies on.
        w.setRealTimestamp(m_sync);
        group.push_back(w);
        // The duty list receives ping and pong records alike, interleaved in arrival order.
        m_duty.push_back(w);
        if (low == 0x70) open = true;
        // A model end without an open start sends no model record but still sends and clears the
        // duty records.
        if (low == 0x71) {
            if (open) {
                profiler_worker_cmcu(group);
                group.clear();
            }
            profiler_worker_cmcu_duty(m_duty);
            open = false;
        }
    }
    m_nPrevSn = section.sn;
    m_nTaken += 1;
    return 0;
}

// ---- record workers -----------------------------------------------------------------

void CMCUTimeLine::SetOpcodeMap()
{
    // Cleared before filling, so starting collectors again rebuilds the same table.
    opcodeMap.clear();
    static const std::pair<int, const char*> kOpcodes[] = {
        {0, "configure_csr"},
        {1, "configure_csr_range"},
        {10, "enable/clear_csr"},
        {11, "enable/clear_csr_cache"},
        {12, "csr_rc"},
        {13, "csr_wc"},
        {20, "send_message"},
        {21, "receive_message"},
        {30, "poll"},
        {31, "poll_or"},
        {32, "wait"},
        {40, "set_val"},
        {50, "substitue_input/output_address"},
        {51, "suggest_substitue_address"},
        {60, "jump"},
        {61, "suggest_jump_to_handle_another_picture"},
        {62, "count"},
    };
    for (const auto& op : kOpcodes) opcodeMap.emplace(op.first, op.second);
}

// The name and the code as two digits: 30 gives "poll(30)", 7 gives "unknown(07)".
std::string CMCUTimeLine::GetOpcodeStr(int code)
{
    char buf[128];
    auto it = opcodeMap.find(code);
    std::snprintf(buf, sizeof buf, "%s(%02d)", it == opcodeMap.end() ? "unknown" : it->second.c_str(), code);
    return buf;
}

// 1 is the host; n above 1 is vdsp n-2, so 2 gives "src_vdsp0" and 5 "src_vdsp3". Zero or less is
// logged and gives an empty text.
std::string CMCUTimeLine::GetReqSrc(int number)
{
    if (number <= 0) {
        PROF_LOG(ERROR, " invalid req num:%d", number);
        return std::string();
    }
    if (number == 1) return "src_host";
    char buf[32];
    std::snprintf(buf, sizeof buf, "src_vdsp%d", number - 2);
    return buf;
}

// Looks up the stored sync record on each call; the record is zeroed before the lookup.
uint64_t CMCUTimeLine::CmcuFrequency() const
{
    core_time_sync_data_s sync;
    std::memset(&sync, 0, sizeof sync);
    FirmwareData()->getCoreTimeSyncByIndex(sync, static_cast<int>(m_nDiePosition));
    return sync.core[kCore].freq;
}

// The time charged to the checkpoint between records j and j+1: j's opcode cycles in nanoseconds
// plus the gap from j's real time to j+1's checkpoint time. At 500 MHz, 1000 cycles give 2000 ns;
// with a gap of 500 ns the cost is 2500. The caller must keep j+1 in range.
long CMCUTimeLine::CheckpointCost(const CmcuGroup& group, size_t j, uint64_t freq) const
{
    const CProfilerCmcuSectionWrapper& a = group[j];
    const CProfilerCmcuSectionWrapper& b = group[j + 1];
    const int64_t spent = freq == 0 ? 0 : static_cast<int64_t>(a.m_section.op.cycles * kNsPerSecond / freq);
    return static_cast<long>(spent + Signed(b.getRealTimestampAferCheckpoint()) - Signed(a.getRealTimestamp()));
}

// Sends one model record for a finished group, then one record for each layer pair inside it.
// Returns -1 when the group does not open and close a model of one side, or when the layer pairs
// do not tile the records between the two ends. In that case the model record, and any layer
// records before the fault, have already been sent.
int CMCUTimeLine::profiler_worker_cmcu(CmcuGroup& group)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        const size_t n = group.size();
        if (n == 0) return -1;
        const s_profiler_cmcu_section& first = group[0].m_section;
        const s_profiler_cmcu_section& last = group[n - 1].m_section;
        bool pong;
        if (first.kind == kPingModelStart && last.kind == kPingModelEnd) {
            pong = false;
        } else if (first.kind == kPongModelStart && last.kind == kPongModelEnd) {
            pong = true;
        } else {
            return -1;
        }
        const int coreId = static_cast<int>(zvtools_get_core_id(kCore, 0));
        Alloc alloc(kChunk);
        {
            rapidjson::Value rec(rapidjson::kObjectType);
            rec.AddMember(
                "name",
                Text(Format(pong ? "model-pong(%u)" : "model-ping(%u)", static_cast<unsigned>(last.model.model_name)),
                     alloc),
                alloc);
            rec.AddMember("cat", "__checkpointtimelinedata", alloc);
            // The model begins at the second record's checkpoint time, or the first record's when
            // the group holds only one record.
            rec.AddMember("begin_ts", Signed(group[n > 1 ? 1 : 0].getRealTimestampAferCheckpoint()), alloc);
            rec.AddMember("end_ts", Signed(group[n - 1].getRealTimestamp()), alloc);
            rec.AddMember("die_index", static_cast<int>(group[0].m_nDieIndex), alloc);
            rec.AddMember("core_id", coreId, alloc);
            rec.AddMember("pid", first.pid, alloc);
            rec.AddMember("type", static_cast<unsigned>(last.kind), alloc);
            rec.AddMember("sn", static_cast<int>(first.sn), alloc);
            rapidjson::Value detail(rapidjson::kObjectType);
            detail.AddMember("model_id", Text(ModelId(first), alloc), alloc);
            detail.AddMember("model_name", first.model.model_name, alloc);
            detail.AddMember("layer_count", first.model.layer_count, alloc);
            detail.AddMember("batch_size", static_cast<unsigned>(first.model.batch_size), alloc);
            detail.AddMember("req_int_src", Text(GetReqSrc(first.model.req_src), alloc), alloc);
            detail.AddMember("vdsp_total_msg_index", static_cast<unsigned>(first.model.vdsp_total_msg_index), alloc);
            const size_t len = strnlen(first.model.name_text, sizeof first.model.name_text);
            detail.AddMember("model_name_str",
                             rapidjson::Value(first.model.name_text, static_cast<rapidjson::SizeType>(len), alloc),
                             alloc);
            rec.AddMember("detail", detail, alloc);
            profiler_worker_send_json(rec);
        }
        // With two records or fewer there is no room between the model ends for a layer.
        if (n - 1 <= 1) return 0;
        const uint8_t layerStart = pong ? kPongLayerStart : kPingLayerStart;
        const uint8_t layerEnd = pong ? kPongLayerEnd : kPingLayerEnd;
        // Example with kinds 70,72,77,73,72,73,71 (n=7): r=1 pairs with e=3, then r=4 pairs with
        // e=5, then r=6 reaches the model end and the loop returns 0.
        for (size_t r = 1;;) {
            if (group[r].m_section.kind != layerStart) return -1;
            size_t e = r + 1;
            while (e < n - 1 && group[e].m_section.kind != layerEnd) ++e;
            if (e >= n - 1) return -1;
            rapidjson::Value ops(rapidjson::kArrayType);
            const long overhead = profiler_worker_cmcu_opcode(group, ops, alloc, r, e);
            const s_profiler_cmcu_section& lf = group[r].m_section;
            rapidjson::Value rec(rapidjson::kObjectType);
            rec.AddMember("begin_ts", Signed(group[r + 1].getRealTimestampAferCheckpoint()), alloc);
            // The opcode checkpoints' cost is taken off the layer's end, so the layer shows the
            // time spent outside the checkpoints.
            rec.AddMember("end_ts", Signed(group[e].getRealTimestamp()) - overhead, alloc);
            rec.AddMember("cat", "__checkpointtimelinedata", alloc);
            rec.AddMember(
                "name", Text(Format(pong ? "layer-pong(%u)" : "layer-ping(%u)", lf.layer.real_layer_id), alloc), alloc);
            rec.AddMember("die_index", static_cast<int>(group[r].m_nDieIndex), alloc);
            rec.AddMember("core_id", coreId, alloc);
            rec.AddMember("pid", lf.pid, alloc);
            rec.AddMember("type", static_cast<unsigned>(group[e].m_section.kind), alloc);
            rec.AddMember("sn", static_cast<int>(lf.sn), alloc);
            rapidjson::Value detail(rapidjson::kObjectType);
            detail.AddMember("model_id", Text(ModelId(lf), alloc), alloc);
            detail.AddMember("model_name", lf.layer.model_name, alloc);
            detail.AddMember("real_layer_id", static_cast<unsigned>(lf.layer.real_layer_id), alloc);
            detail.AddMember("opcode", ops, alloc);
            detail.AddMember("pipeline_id", static_cast<unsigned>(lf.layer.pipeline_id), alloc);
            detail.AddMember("group_id", static_cast<unsigned>(lf.layer.group_id), alloc);
            detail.AddMember("group_flag", static_cast<unsigned>(lf.layer.group_flag), alloc);
            detail.AddMember("batch_id", static_cast<unsigned>(lf.layer.batch_id), alloc);
            rec.AddMember("detail", detail, alloc);
            profiler_worker_send_json(rec);
            // A layer end must be followed directly by another layer start or by the model end.
            r = e + 1;
            if (r >= n - 1) return 0;
        }
    });
}

// Adds one entry per opcode found in records start+1 to end-1 to the array, and returns the summed
// checkpoint cost of those records. The j+1 bound keeps CheckpointCost inside the group.
long CMCUTimeLine::profiler_worker_cmcu_opcode(CmcuGroup& group, rapidjson::Value& array, Alloc& allocator,
                                               unsigned long start, unsigned long end)
{
    const uint64_t freq = CmcuFrequency();
    long overhead = 0;
    for (unsigned long j = start + 1; j < end && j + 1 < group.size(); ++j) {
        const s_profiler_cmcu_opcode& op = group[j].m_section.op;
        // The byte count is the firmware's: never past the record's opcode bytes.
        const size_t count = op.count < sizeof op.bytes ? op.count : sizeof op.bytes;
        for (size_t pos = 0; pos < count;) {
            const uint8_t code = op.bytes[pos];
            rapidjson::Value entry(rapidjson::kObjectType);
            rapidjson::Value name = Text(GetOpcodeStr(code), allocator);
            entry.AddMember(name, rapidjson::Value(rapidjson::kStringType), allocator);
            array.PushBack(entry, allocator);
            // Code 30 takes its own byte plus eight more, any other code one byte: bytes 30, eight
            // others, 20 with count 10 give poll(30) then send_message(20).
            pos += code == 30 ? 9 : 1;
        }
        // Each record in the range adds its cost, the last one measured up to the layer end's
        // checkpoint time.
        overhead += CheckpointCost(group, j, freq);
    }
    return overhead;
}

// Sends one duty record for each neighbouring pair of non-opcode records, from the first record's
// real time to the next one's checkpoint time. Opcode records send nothing but add up cost that
// the next layer end takes off its begin. The list is cleared and 0 returned even after a crash
// caught by Guarded.
int CMCUTimeLine::profiler_worker_cmcu_duty(CmcuGroup& list)
{
    Guarded(guard::kCrash, [&] {
        const uint64_t freq = CmcuFrequency();
        const int coreId = static_cast<int>(zvtools_get_core_id(kCore, 0));
        long overhead = 0;
        Alloc alloc(kChunk);
        for (size_t k = 1; k < list.size(); ++k) {
            const CProfilerCmcuSectionWrapper& a = list[k - 1];
            const CProfilerCmcuSectionWrapper& b = list[k];
            const uint8_t kind = a.m_section.kind;
            // Opcode cost keeps adding up across records until a layer end takes it, whichever
            // side the records came from.
            if (IsOpcode(kind)) {
                overhead += CheckpointCost(list, k - 1, freq);
                continue;
            }
            int64_t begin = Signed(a.getRealTimestamp());
            if (kind == kPingLayerEnd || kind == kPongLayerEnd) {
                begin -= overhead;
                overhead = 0;
            }
            const bool pong = (kind & 0x80) != 0;
            // The low kind picks the model or layer name and type, and the high bit the side:
            // 0xF3, for example, gives "duty(layer-pong)".
            const bool layer = (kind & 0x7F) == kPingLayerStart || (kind & 0x7F) == kPingLayerEnd;
            static const char* const kNames[2][2] = {{"duty(model-ping)", "duty(layer-ping)"},
                                                     {"duty(model-pong)", "duty(layer-pong)"}};
            static const unsigned kTypes[2][2] = {{117, 118}, {245, 246}};
            rapidjson::Value rec(rapidjson::kObjectType);
            rec.AddMember("cat", "__checkpointtimelinedata", alloc);
            rec.AddMember("begin_ts", begin, alloc);
            rec.AddMember("end_ts", Signed(b.getRealTimestampAferCheckpoint()), alloc);
            rec.AddMember("die_index", static_cast<int>(a.m_nDieIndex), alloc);
            rec.AddMember("core_id", coreId, alloc);
            rec.AddMember("pid", a.m_section.pid, alloc);
            rec.AddMember("name", rapidjson::StringRef(kNames[pong][layer]), alloc);
            rec.AddMember("type", kTypes[pong][layer], alloc);
            rec.AddMember("sn", static_cast<int>(b.m_section.sn), alloc);
            profiler_worker_send_json(rec);
        }
    });
    // Cleared here so the next model starts with an empty duty list.
    list.clear();
    return 0;
}
