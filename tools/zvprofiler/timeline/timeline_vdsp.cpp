// The VDSP timeline collector: producer, consumer and record worker.
#include "timeline_vdsp.h"

#include <unistd.h>

#include <algorithm>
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
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_singleton.h"

// Process-wide counters that every VDSP producer adds to with relaxed atomics; they are only
// summed and read back through SectionsRead and LossesSeen, so they order no other memory.
std::atomic<uint64_t> VDSPTimeLine::s_nSectionsRead{0};
std::atomic<uint64_t> VDSPTimeLine::s_nLosses{0};

namespace {

constexpr uint32_t kRecord = ZVTOOLS_VDSP_RECORD_BYTES;
constexpr uint32_t kAreaBytes = ZVTOOLS_VDSP_AREA_BYTES;
// Kept as the size of the zero-page read buffer mapped in the constructor, so each span Plan
// returns under this bound fits the buffer.
constexpr uint32_t kMaxSpan = 0x80000;  // the read buffer: 524,288 bytes
// Only a reader standing inside the area reads the tail of a wrap.
constexpr ring_walk::RingShape kArea{kAreaBytes, kRecord, kMaxSpan};
static_assert(kAreaBytes <= kMaxSpan, "every span of the area fits the read buffer");
// ThisWp moves a write pointer at 0 to this offset, the start of the area's last section, so that
// section stays on the card until a later pass.
static_assert(kAreaBytes - kRecord == 0x7ff80, "the area's last section");
constexpr int kPollPauseMs = 1;
constexpr int kEmptyRingPauseMs = 5;
constexpr uint64_t kNsPerSecond = 1000000000ull;
// Message records get a fixed length of 100,000 ns (100 µs) after their own time; opcode records
// take their length from the matching start instead.
constexpr uint64_t kMessageSpanNs = 100000;

using Alloc = rapidjson::MemoryPoolAllocator<>;

unsigned long long ThreadId() { return zvtools::get_thread_id_of_ull(std::this_thread::get_id()); }

// The upper 16 bits count seconds and the lower 16 count milliseconds; the result is in
// microseconds, e.g. 0x00020005 gives 2*1,000,000 + 5*1,000 = 2,005,000.
uint64_t Microseconds(uint32_t packed) { return (packed >> 16) * 1000000ull + (packed & 0xFFFFu) * 1000ull; }

// snprintf truncates a name longer than the 47 characters the buffer holds, and the buffer is
// copied into the returned string.
std::string Name(const char* format, unsigned id)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, format, id);
    return buf;
}

}  // namespace

// The die's position (m_nDieIndex) and its system index (m_nSysDieIndex) are kept apart: the
// position selects the time-sync copy, and the system index goes into logs and records.
VDSPTimeLine::VDSPTimeLine(CProfilerRun& run, std::unique_ptr<CCheckpointChannel> channel, int diePosition,
                           unsigned dieIndex, std::shared_ptr<CConditionVariable> signal, unsigned core,
                           unsigned long ringBytes)
    : TimeLine(run, std::move(signal)),
      m_pChannel(std::move(channel)),
      m_readBuf(MapZeroPages(kMaxSpan)),
      m_pWatch(CTableWatch::ForDie(dieIndex)),
      m_nDieIndex(diePosition),
      m_nSysDieIndex(dieIndex),
      m_ring(ringBytes),
      m_nCore(core)
{}

int VDSPTimeLine::Start(CProfilerRun& run)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        PROF_LOG(TRACE, " begin");
        zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
        tree->Init(nullptr);
        const std::vector<T_DIE_INFO> dies = FirmwareData()->UserDieList();
        for (const T_DIE_INFO& rec : dies) {
            zvtools::CDie* die = nullptr;
            // The die is looked up only when its first used VDSP core is found. A failed lookup
            // breaks out of this die's cores but goes on with the next die record.
            for (unsigned c = ZVTOOLS_CKPT_VDSP_FIRST_CORE; c < ZVTOOLS_CKPT_VDSP_FIRST_CORE + ZVTOOLS_CKPT_VDSP_CORES;
                 ++c) {
                if (rec.nCoreUsed[c] == 0) continue;
                if (die == nullptr) die = tree->GetDiePtrByIndex(static_cast<int>(rec.nSysDieIndex));
                if (die == nullptr) {
                    PROF_LOG(ERROR, " no die of index 0x%08x, not collected", static_cast<unsigned>(rec.nSysDieIndex));
                    break;
                }
                const int position = static_cast<int>(rec.nDieIndex);
                // The creator lambda captures the run pointer, die, position and core by value
                // because it runs on the collector's thread after this iteration ends. The
                // description lambda captures by reference and only builds the text for this wait.
                const int started = timeline_frame::LaunchAndWait(
                    run,
                    [run = &run, die, position, c](std::shared_ptr<CConditionVariable> signal) {
                        CreateInstance(*run, die, position, std::move(signal), static_cast<int>(c));
                    },
                    [&] {
                        char what[96];
                        std::snprintf(what, sizeof what, "The VDSP%u timeline of die 0x%08x",
                                      c - ZVTOOLS_CKPT_VDSP_FIRST_CORE, static_cast<unsigned>(rec.nSysDieIndex));
                        return std::string(what);
                    });
                // The first collector that does not start ends Start at once, so dies and cores
                // after it get no collector.
                if (started != 0) return -1;
            }
            PROF_LOG(TRACE, " end");
        }
        return 0;
    });
}

void VDSPTimeLine::CreateInstance(CProfilerRun& run, zvtools::CDie* die, int diePosition,
                                  std::shared_ptr<CConditionVariable> signal, int core)
{
    timeline_frame::BuildAndRun([&] {
        return std::make_unique<VDSPTimeLine>(run, MakeDieChannel(die), diePosition,
                                              static_cast<unsigned>(die->GetDieIndex()), std::move(signal),
                                              static_cast<unsigned>(core));
    });
}

void VDSPTimeLine::StartThread()
{
    timeline_frame::RunBodies(
        Run(), *m_pChannel, m_nCore, [this] { profiler_producer_vdsp(); }, [this] { profiler_consumer_vdsp(); });
}

void VDSPTimeLine::profiler_producer_vdsp()
{
    // Join and the Leave after the loop frame the producer's membership in the die's watch; the
    // try block inside them makes sure Leave runs even when a pass throws.
    m_pWatch->Join(m_nCore, kProducerIdleCapMs);
    try {
        CPollPause pause(kPollPauseMs, kProducerIdleCapMs);
        while (IsRunning()) {
            const uint64_t before = m_nPollCount;
            const uint32_t rp = m_nLastRp;
            const int code = PollOnce();
            if (code > 0) {
                PROF_LOG(ERROR, " the start of the vdsp collector of die 0x%08x core %u timed out, it stops",
                         m_nSysDieIndex, m_nCore);
                m_bStopped = true;
                break;
            }
            if (code < 0) {
                exit_handler(code);
                m_bStopped = true;
                break;
            }
            // A pass counts as work only when it finished (the pass count moved) and the reader
            // moved. An empty pass finishes but leaves m_nLastRp where it was, so it counts as
            // idle.
            const bool worked = m_nPollCount != before && m_nLastRp != rp;
            // Waiting on the watch needs m_table from a pass that read it, because the wait
            // compares this core's entry there against the lead's later reads.
            if (!worked && pause.Idle() && m_bTableRead && m_pWatch->Follows(m_nCore)) {
                // Idle, and the die is polled by its lead: sleep until the
                // lead sees this core's entry move.
                m_pWatch->WaitForMove(m_nCore, m_table + CTableWatch::kEntryBytes * m_nCore, kFollowerPauseMs,
                                      Run().StopToken());
                continue;
            }
            pause.After(worked);
        }
    } catch (const std::exception& e) {
        PROF_LOG(ERROR, " the function crash !  %s", e.what());
    }
    m_pWatch->Leave(m_nCore);
    PROF_LOG(TRACE, " <<<== profiler_producer [%d] end pid=%d thread_id=%llu", m_nDieIndex,
             static_cast<int>(::getpid()), ThreadId());
}

int VDSPTimeLine::PollOnce()
{
    m_bTableRead = ring_walk::ReadTable(*m_pChannel, m_table, m_nCore, *m_pWatch);
    if (!m_bTableRead) {
        PROF_LOG(WARN, " pointer table read failed, pass skipped");
        // note_failed_poll is reached only before the first successful table read. Later failures
        // just skip the pass and return 0, so the producer keeps polling.
        if (m_nPollCount == 0) note_failed_poll();
        return 0;
    }
    zvtools::log_dump_brief_pack(zvtools::DEBUG, "", 0, "vdsp rpwp: ", m_table, sizeof m_table);
    const ring_walk::Entry entry = ring_walk::EntryOf(m_table, m_nCore);
    // The first poll places the reader at the current write pointer, so records already on the
    // card are never read. It sets the pass count to 1 and returns 1 when notify() fails, which
    // the producer treats as a timed-out start.
    if (m_nPollCount == 0) {
        m_nLastRp = static_cast<uint32_t>(entry.wp);
        m_nPollCount = 1;
        return notify() ? 0 : 1;
    }
    // The VDSP's whole write pointer word is held to the area.
    const ring_walk::Walk walk = ring_walk::Plan(kArea, entry.wp, m_nLastRp);
    if (walk.step == ring_walk::Walk::kBeyondRing) {
        PROF_LOG(ERROR, " [FAIL] wp ( 0x%llx ) beyond the area ( 0x%x ), pass skipped",
                 static_cast<unsigned long long>(entry.wp), kAreaBytes);
        return 0;
    }
    const uint32_t thisWp = walk.thisWp;
    // The lap is checked and saved before the TooFar bound, so it is kept even on a pass that ends
    // the run.
    const ring_walk::LapCheck lap = ring_walk::CheckLap(entry, m_nSavedLap, m_nLastRp);
    if (lap.moved) {
        PROF_LOG(INFO, " vdsp_buffer_loop_check: rp ( 0x%x ) fw_rp ( 0x%llx ) fw_wp ( 0x%llx)", m_nSavedLap,
                 static_cast<unsigned long long>(entry.lap), static_cast<unsigned long long>(entry.wp));
        if (lap.lost) {
            s_nLosses.fetch_add(1, std::memory_order_relaxed);
            PROF_LOG(WARN, " [FAIL] vdsp_buffer_loop_check: overwrite %d times. data lost.",
                     static_cast<int>(lap.laps));
        }
        m_nSavedLap = lap.now;
    }
    if (walk.TooFar()) {
        const bool wrapped = walk.step == ring_walk::Walk::kTooFarBehind;
        PROF_LOG(ERROR,
                 wrapped ? " [FAIL] last_rp( 0x%x ) - wp( 0x%x ) > max size( 0x%x fw_rp=0x%llx )"
                         : " [FAIL] wp ( 0x%x ) - last_rp ( 0x%x ) > max size( 0x%x ) fw_rp=0x%llx",
                 std::max(thisWp, m_nLastRp), std::min(thisWp, m_nLastRp), kMaxSpan,
                 static_cast<unsigned long long>(entry.lap));
        // A negative return makes the producer call exit_handler and stop, and the stop in turn
        // ends the consumer loop.
        return -1;
    }
    if (walk.step == ring_walk::Walk::kEmpty)
        PROF_LOG(TRACE, " [# %10llu] rp==wp no data", static_cast<unsigned long long>(m_nPollCount));
    // Spans are read in ring order. A failed span returns before m_nLastRp and the pass count
    // move, so the next pass would start from the same reader.
    for (const ring_walk::Span& span : walk) {
        const int r = ReadPart(span.offset, span.length, span.tag, thisWp, entry.lap, entry.wp);
        if (r != 0) return r;
    }
    // The progress line reports thisWp, the reader's new place, which is stored only after this
    // line.
    ring_walk::CountPass(m_nPollCount, "vdsp", m_nSysDieIndex, thisWp, m_ring);
    m_nLastRp = thisWp;
    return 0;
}

int VDSPTimeLine::ReadPart(uint32_t offset, uint32_t length, int tag, uint32_t thisWp, uint64_t lap, uint64_t wp)
{
    // Only the span's length is zeroed; bytes past it keep older contents, and head and tail are
    // taken from within this span.
    std::memset(ReadBuf(), 0, length);
    m_pChannel->Control(ReadBuf(), length, 4, m_nCore, offset);
    s_profiler_vdsp_section head, tail;
    std::memcpy(&head, ReadBuf(), kRecord);
    // The tail is the last whole record of the span. A span shorter than one record takes its tail
    // from the buffer's start, the same place as the head.
    std::memcpy(&tail, ReadBuf() + (length >= kRecord ? length - kRecord : 0), kRecord);
    const uint32_t end = offset + length;
    static const char* const kRead[] = {
        " read data done. 1(rp<wp) wp=0x%x last_rp=0x%x this_wp=0x%x head->sn=0x%x tail->sn=0x%x "
        "check_sn_last_tail=0x%x RRP=0x%llx WWP=0x%llx \n",
        " read data done. 2(rp-->end) wp=0x%x last_rp=0x%x this_wp=0x%x head->sn=0x%x tail->sn=0x%x "
        "check_sn_last_tail=0x%x  RRP=0x%llx WWP=0x%llx  \n",
        " read data done 3(0-->wp): wp=0x%x last_rp=0x%x this_wp=0x%x head->sn=0x%x tail->sn=0x%x "
        "check_sn_last_tail=0x%x  RRP=0x%llx WWP=0x%llx \n",
    };
    static const char* const kGap[] = {
        " [FAIL] last_tail+1 != curr_head. 1(rp<wp) wp=0x%x last_rp=0x%x  this_wp=0x%x head->sn=0x%x tail->sn=0x%x "
        "check_sn_last_tail=0x%x RRP=0x%llx WWP=0x%llx \n",
        " [FAIL] last_tail+1 != curr_head. 2(rp-->end) wp=0x%x last_rp=0x%x  this_wp=0x%x head->sn=0x%x tail->sn=0x%x "
        "check_sn_last_tail=0x%x  RRP=0x%llx WWP=0x%llx \n",
        " [FAIL] last_tail+1 != curr_head. 3(0-->wp) wp=0x%x last_rp=0x%x  this_wp=0x%x head->sn=0x%x tail->sn=0x%x "
        "check_sn_last_tail=0x%x  RRP=0x%llx WWP=0x%llx \n",
    };
    const unsigned long long rrp = lap, wwp = wp;
    // Sequence numbers must run on across spans and passes: after a tail of 0x41 the next head
    // must be 0x42. A kept tail of 0 switches the check off, as it is before the first span.
    if (m_nLastTailSn != 0 && head.sn != m_nLastTailSn + 1u) {
        s_nLosses.fetch_add(1, std::memory_order_relaxed);
        if (zvtools::LogEnabled(zvtools::ERROR))
            std::printf(kGap[tag], thisWp, offset, end, head.sn, tail.sn, m_nLastTailSn, rrp, wwp);
    }
    if (zvtools::LogEnabled(zvtools::WARN))
        std::printf(kRead[tag], thisWp, offset, end, head.sn, tail.sn, m_nLastTailSn, rrp, wwp);
    m_nLastTailSn = tail.sn;
    // A short store into the host ring returns -12, and that code ends the run through the
    // producer.
    const unsigned long stored = m_ring.write(ReadBuf(), length);
    if (stored < length) {
        PROF_LOG(
            ERROR,
            " [FAIL] producer: ring_buffer.write size=%lu != ( this_wp( 0x%x ) - last_rp( 0x%x ) )=%u fw_rp=0x%llx",
            stored, end, offset, length, rrp);
        return -12;
    }
    // Only whole records are counted, since length is divided by the record size.
    s_nSectionsRead.fetch_add(length / kRecord, std::memory_order_relaxed);
    return 0;
}

void VDSPTimeLine::ConsumerBegin()
{
    // The time-sync copy is taken once, when the consumer starts; TakeSection uses it for every
    // section after that.
    FirmwareData()->getCoreTimeSyncByIndex(m_sync, m_nDieIndex);
    zvtools::log_dump_brief_pack(zvtools::WARN, "", 0, "vdsp consumer getCoreTimeSyncByIndex: ", &m_sync,
                                 sizeof m_sync);
    zvtools::log_dump_brief_pack(zvtools::WARN, "", 0, "vdsp consumer getCoreTimeSyncByIndex: ", &m_sync,
                                 sizeof m_sync);
    // A zero previous time makes the next section take the time-sync path in TakeSection.
    m_nPrevTs = 0;
    m_nPrevCounter = 0;
}

void VDSPTimeLine::profiler_consumer_vdsp()
{
    try {
        ConsumerBegin();
        s_profiler_vdsp_section section;
        CPollPause pause(kEmptyRingPauseMs, kWokenConsumerIdleCapMs);
        // The loop also stops when the producer has set m_bStopped, so sections still in the host
        // ring are then left untaken.
        while (IsRunning() && !m_bStopped.load()) {
            if (m_ring.read(&section, kRecord) != kRecord) {
                pause.After(false, m_ring, kRecord, Run().StopToken());
                continue;
            }
            pause.Reset();
            // The worker's result, such as -1 for an unmatched opcode end, is not acted on here.
            TakeSection(section);
        }
    } catch (...) {
    }
}

int VDSPTimeLine::TakeSection(const s_profiler_vdsp_section& section)
{
    const core_time_sync_core_s& core = m_sync.core[m_nCore % ZVTOOLS_TIME_SYNC_CORES];
    uint64_t t;
    if (m_nPrevTs == 0) {
        uint64_t r = Microseconds(section.packed_time);
        const uint64_t s = Microseconds(core.packed_time);
        // A core seconds value above the section's means the section's 16-bit seconds wrapped, so
        // 65,535 seconds (65,535,000,000 µs) are added back before the difference is taken.
        if ((core.packed_time >> 16) > (section.packed_time >> 16)) r += 65535000000ull;  // the seconds wrapped
        // The host time is the unit's host base plus the microsecond distance from the sync point,
        // times 1000 for nanoseconds. The base is chosen by the core's offset from the first VDSP
        // core, modulo 5.
        t = m_sync.unit_host_ns[(m_nCore - ZVTOOLS_CKPT_VDSP_FIRST_CORE) % 5] + 1000u * (r - s);
    } else {
        // Unsigned subtraction keeps the tick distance right across a 32-bit counter wrap. For
        // example, 1,000 ticks at a freq of 1,000,000,000 add 1,000 ns; a freq of 0 repeats the
        // previous time.
        const uint32_t ticks = section.counter - m_nPrevCounter;
        t = m_nPrevTs + (core.freq == 0 ? 0 : static_cast<uint64_t>(ticks) * kNsPerSecond / core.freq);
    }
    m_nPrevTs = t;
    m_nPrevCounter = section.counter;
    Wrapper w{m_nDieIndex, m_nSysDieIndex, m_nCore, section, t};
    return profiler_worker_vdsp(w);
}

int VDSPTimeLine::profiler_worker_vdsp(Wrapper& w)
{
    PROF_LOG(TRACE, " begin");
    const s_profiler_vdsp_section& s = w.section;
    // An opcode start (kind 6) only stores its time and section and sends no record; the next kind
    // 7 pairs with it by data_id.
    if (s.kind == 6) {
        m_nOpcodeBeginTs = w.nBeginTs;
        m_opcodeStart = s;
        return 0;
    }
    if (s.kind == 7 && s.data_id != m_opcodeStart.data_id) {
        PROF_LOG(ERROR, " vdsp opcode_end_data_id(%u) not match with opcode_start_data_id(%u)", s.data_id,
                 m_opcodeStart.data_id);
        return -1;
    }
    // Each section gets its own pool allocator with 4,096-byte chunks, and the record's members
    // live in it until the record is sent.
    Alloc alloc(4096);
    rapidjson::Value rec(rapidjson::kObjectType);
    rec.AddMember("cat", "__checkpointtimelinedata", alloc);
    rec.AddMember("die_index", w.nSysDieIndex, alloc);
    rec.AddMember("core_id", zvtools_get_core_id(w.nCoreIndex, 0), alloc);
    rec.AddMember("pid", s.pid, alloc);
    rec.AddMember("type", static_cast<unsigned>(s.kind), alloc);
    rec.AddMember("sn", s.sn, alloc);
    // The table is indexed by kind minus 4. Slot 2 (kind 6) is never used because kind 6 returns
    // above. Kinds outside 4 to 9 send only the common fields, without name, times or detail.
    static const char* const kNames[] = {"host2vdsp(%u)", "vdsp2host(%u)", nullptr,
                                         "opcode(%u)",    "vdsp2cmcu(%u)", "cmcu2vdsp(%u)"};
    if (s.kind >= 4 && s.kind <= 9) {
        const std::string name = Name(kNames[s.kind - 4], s.data_id);
        rec.AddMember("name", rapidjson::Value(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), alloc),
                      alloc);
        // An opcode record runs from its stored start's time to the end's time. Every other named
        // kind runs from its own time for kMessageSpanNs.
        const uint64_t begin = s.kind == 7 ? m_nOpcodeBeginTs : w.nBeginTs;
        const uint64_t end = s.kind == 7 ? w.nBeginTs : w.nBeginTs + kMessageSpanNs;
        rec.AddMember("begin_ts", begin, alloc);
        rec.AddMember("end_ts", end, alloc);
        rapidjson::Value detail(rapidjson::kObjectType);
        detail.AddMember("data_id", s.data_id, alloc);
        detail.AddMember("stream_id", s.stream_id, alloc);
        // word32 is reported as msg_ringbuf_index for kind 4 and as context_id for the other
        // kinds. word36 is reported as op_id for kind 7 and as msg_ringbuf_index otherwise.
        if (s.kind == 4) {
            detail.AddMember("msg_ringbuf_index", s.word32, alloc);
        } else {
            detail.AddMember("context_id", s.word32, alloc);
            if (s.kind == 7) {
                detail.AddMember("op_id", s.word36, alloc);
                // total_msg_index goes above bit 16 and loop_index fills the low bits: a total of
                // 3 and a loop of 2 give 0x30002.
                detail.AddMember("loop_count", static_cast<unsigned>(s.total_msg_index) << 16 | s.loop_index, alloc);
            } else {
                detail.AddMember("msg_ringbuf_index", s.word36, alloc);
                // Only kinds 8 and 9 add the separate loop fields; kind 5 carries no loop detail.
                if (s.kind != 5) {
                    detail.AddMember("loop_index", static_cast<unsigned>(s.loop_index), alloc);
                    detail.AddMember("total_msg_index", static_cast<unsigned>(s.total_msg_index), alloc);
                }
            }
        }
        rec.AddMember("detail", detail, alloc);
    }
    profiler_worker_send_json(rec);
    PROF_LOG(TRACE, " end");
    return 0;
}
