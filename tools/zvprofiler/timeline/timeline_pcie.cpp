// The PCIe timeline collector: polling of the three host queues, the message
// and application records, the DMA records and the DMA bandwidth windows.
#include "timeline_pcie.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "profiler_guard.h"
#include "profiler_log.h"
#include "timeline.h"
#include "timeline_cmcu.h"
#include "timeline_frame.h"
#include "zvtools_device.h"
#include "zvtools_hardware.h"
#include "zvtools_pcie_api.h"
#include "zvtools_singleton.h"

// The three die sets are static, so every instance and both sides of a source read the same ones.
// DevInit rebuilds them, and a source whose set is empty neither polls nor consumes.
std::set<uint32_t> PCIETimeLine::dma_dieset;
std::set<uint32_t> PCIETimeLine::msg_dieset;
std::set<uint32_t> PCIETimeLine::app_dieset;
// The sequence number put on each emitted DMA record. It goes back to 0 when a DMA producer starts
// and when profiler_work_pcie_dma is given a null record.
std::atomic<uint32_t> PCIETimeLine::s_nDmaSn{0};
// The per-source counters are static, so they add up across instances. The shown code only ever
// adds to them.
std::atomic<uint64_t> PCIETimeLine::s_nTaken[PCIETimeLine::kSources];
std::atomic<uint64_t> PCIETimeLine::s_nPolled[PCIETimeLine::kSources];
std::atomic<uint64_t> PCIETimeLine::s_nDropped[PCIETimeLine::kSources];

namespace {

constexpr unsigned kCore = ZVTOOLS_CKPT_PCIE_CORE;
constexpr unsigned kSmcuEntry = kTimelineSmcu;  // the DMA tick frequency's entry
// The producer's pause after a poll that moved records. CPollPause doubles it while polls find
// nothing, up to kPcieIdleCapMs, so 1, 2, 4 … 128 ms.
constexpr int kPollPauseMs = 1;
// The consumer's pause starts here and doubles up to kWokenConsumerIdleCapMs. A store into its
// ring ends the pause early.
constexpr int kEmptyRingPauseMs = 5;
constexpr int kBandwidthPauseMs = 1;
constexpr uint64_t kNsPerSecond = 1000000000ull;
// A bandwidth window reaches from its first section's end time to 1,000,000 ns later.
constexpr uint64_t kWindowNs = 1000000;  // one bandwidth window
// App records carry a single time, so each one is shown with this fixed span: a time_ns of
// 5,000,000 gives an end_ts of 6,000,000.
constexpr uint64_t kAppSpanNs = 1000000;
// The time-sync slots are fetched again when the count of handled DMA records is 0, 5,000, 10,000
// and so on.
constexpr uint64_t kSlotRefresh = 5000;  // DMA records between two time-sync fetches
// The number of 32-bit payload words copied into an app record's data_array (256 bytes).
constexpr size_t kAppWords = 64;

using Alloc = rapidjson::MemoryPoolAllocator<>;

// Per source: the checkpoint kind, the record size, the bytes its poll buffer
// has beyond the common base, its die set.
struct SourceSpec {
    unsigned kind;
    uint32_t record;
    unsigned extraBytes;
    std::set<uint32_t>* dies;
    const char* name;
};
// Indexed by Source, so the order of the rows must match kDma, kMsg, kApp. The kind goes to
// Control as the checkpoint request, and extraBytes is added to the poll size in the constructor.
const SourceSpec kSpecs[PCIETimeLine::kSources] = {
    {6, sizeof(s_profiler_dma_checkpoint), 128, &PCIETimeLine::dma_dieset, "dma"},
    {7, sizeof(s_profiler_msg_checkpoint), 136, &PCIETimeLine::msg_dieset, "msg"},
    {9, sizeof(s_profiler_app_checkpoint), 488, &PCIETimeLine::app_dieset, "app"},
};

// This rapidjson constructor copies the characters into the allocator. The value stays valid after
// `s`, often a temporary such as MsgCmdString's result, is gone.
rapidjson::Value Text(const std::string& s, Alloc& a)
{
    return rapidjson::Value(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), a);
}

}  // namespace

// Each source gets its own ring of ringBytes and its own poll buffer. The app buffer, for example,
// is pollBytes + 488 bytes, mapped as zero pages.
PCIETimeLine::PCIETimeLine(CProfilerRun& run, std::unique_ptr<CCheckpointChannel> channel,
                           std::shared_ptr<CConditionVariable> signal, unsigned long ringBytes, unsigned long pollBytes)
    : TimeLine(run, std::move(signal)), m_pChannel(std::move(channel))
{
    for (int s = 0; s < kSources; ++s) {
        m_rings[s] = std::make_unique<ring_buffer_s>(ringBytes);
        m_nPollBytes[s] = pollBytes + kSpecs[s].extraBytes;
        m_polls[s] = MapZeroPages(m_nPollBytes[s]);
    }
}

PCIETimeLine::~PCIETimeLine() = default;

// Both conditions are needed: the run must still go on, and the starter must not have given this
// instance up. Only the DMA producer sets m_bStopped, and that ends all six threads and the
// bandwidth thread.
bool PCIETimeLine::Running() const { return IsRunning() && !m_bStopped.load(); }

// ---- start -----------------------------------------------------------------------------

void PCIETimeLine::DevInit()
{
    // Cleared first, so a second Start does not keep dies from an earlier die list. A die joins a
    // set when its core slot 29 (dma), 30 (msg) or 31 (app) is in use.
    dma_dieset.clear();
    msg_dieset.clear();
    app_dieset.clear();
    for (const T_DIE_INFO& rec : FirmwareData()->UserDieList()) {
        // The die record is packed: its index is copied out, never bound by reference.
        const auto die = rec.nSysDieIndex;
        if (rec.nCoreUsed[29] != 0) dma_dieset.insert(die);
        if (rec.nCoreUsed[30] != 0) msg_dieset.insert(die);
        if (rec.nCoreUsed[31] != 0) app_dieset.insert(die);
    }
}

// Without a host node no collector is built and -1 is returned at once. Otherwise the result
// depends on LaunchAndWait, and any non-zero result becomes -1.
int PCIETimeLine::Start(CProfilerRun& run)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        PROF_LOG(TRACE, " begin");
        DevInit();
        zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
        tree->Init(nullptr);
        zvtools::CHost* host = tree->GetHost();
        if (host == nullptr) {
            PROF_LOG(ERROR, " no host node, the pcie collector is not started");
            std::printf("The PCIe timeline did not start: the device tree has no host node\n");
            return -1;
        }
        const int started = timeline_frame::LaunchAndWait(
            run,
            [run = &run, host](std::shared_ptr<CConditionVariable> signal) {
                CreateInstance(*run, host, std::move(signal));
            },
            [] { return std::string("The PCIe timeline"); });
        if (started != 0) return -1;
        PROF_LOG(TRACE, " end");
        return 0;
    });
}

void PCIETimeLine::CreateInstance(CProfilerRun& run, zvtools::CHost* host, std::shared_ptr<CConditionVariable> signal)
{
    PROF_LOG(TRACE, " begin");
    // The signal moves into the collector, which will answer the starter through notify. The
    // collector's channel is the host's SMI.
    timeline_frame::BuildAndRun(
        [&] { return std::make_unique<PCIETimeLine>(run, MakeSmiChannel(host->GetSmi()), std::move(signal)); });
    PROF_LOG(TRACE, " end");
}

void PCIETimeLine::StartThread()
{
    // The three producers are handed over ahead of the three consumers, in DMA, msg, app order.
    // The DMA consumer starts the bandwidth thread itself.
    timeline_frame::RunBodies(
        Run(), *m_pChannel, kCore, [this] { profiler_producer_pcie_dma(); }, [this] { profiler_producer_pcie_msg(); },
        [this] { profiler_producer_pcie_app(); }, [this] { profiler_consumer_pcie_dma(); },
        [this] { profiler_consumer_pcie_msg(); }, [this] { profiler_consumer_pcie_app(); });
}

// ---- producers -------------------------------------------------------------------------

unsigned long PCIETimeLine::PollOnce(Source source)
{
    // The poll buffer holds a head of ZVTOOLS_CKPT_POLL_HEAD_BYTES, with the byte count at
    // ZVTOOLS_CKPT_POLL_COUNT_OFFSET, and the records follow the head.
    const SourceSpec& spec = kSpecs[source];
    uint8_t* buf = static_cast<uint8_t*>(m_polls[source].get());
    const unsigned long length = m_nPollBytes[source];
    // Only the head is cleared: the driver writes the count and the records,
    // and nothing past the count is read.
    std::memset(buf, 0, ZVTOOLS_CKPT_POLL_HEAD_BYTES);
    // A failed request counts as a poll that found nothing. The producer's pause then grows as it
    // would when idle.
    if (!m_pChannel->Control(buf, static_cast<unsigned>(length), spec.kind, kCore, 0)) return 0;
    uint32_t count = 0;
    std::memcpy(&count, buf + ZVTOOLS_CKPT_POLL_COUNT_OFFSET, sizeof count);
    if (count == 0) return 0;
    // The count is in bytes. A count larger than the space after the head is not trusted: the
    // whole poll is dropped and counted as one drop.
    if (count > length - ZVTOOLS_CKPT_POLL_HEAD_BYTES) {
        s_nDropped[source].fetch_add(1, std::memory_order_relaxed);
        PROF_LOG(ERROR, " [FAIL] pcie %s poll: count %u beyond the buffer ( %lu ), poll skipped", spec.name, count,
                 length - ZVTOOLS_CKPT_POLL_HEAD_BYTES);
        return 0;
    }
    // With 40-byte records, a count of 130 gives 120 whole bytes. The last 10 bytes are dropped
    // and counted as one drop.
    const unsigned long whole = count / spec.record * spec.record;
    if (whole != count) {
        s_nDropped[source].fetch_add(1, std::memory_order_relaxed);
        PROF_LOG(ERROR, " [FAIL] pcie %s poll: %lu bytes of a partial record dropped", spec.name, count - whole);
    }
    // Only whole records enter the ring: what it cannot take now is dropped.
    ring_buffer_s& ring = *m_rings[source];
    // Room is rounded down to whole records, so the ring only ever holds record boundaries and a
    // consumer's whole-record read stays aligned. This producer is the ring's only writer and the
    // reader only frees space, so the room can only grow before the write below.
    const unsigned long room = (ring.capacity() - ring.size()) / spec.record * spec.record;
    const unsigned long taken = whole < room ? whole : room;
    if (taken < whole) {
        s_nDropped[source].fetch_add((whole - taken) / spec.record, std::memory_order_relaxed);
        PROF_LOG(ERROR, " [FAIL] pcie %s producer: ring full, %lu records dropped", spec.name,
                 (whole - taken) / spec.record);
    }
    if (taken == 0) return 0;
    const unsigned long stored = ring.write(buf + ZVTOOLS_CKPT_POLL_HEAD_BYTES, taken);
    // Counted from what the ring actually stored. The returned byte count tells Produce whether
    // the poll did work.
    s_nPolled[source].fetch_add(stored / spec.record, std::memory_order_relaxed);
    return stored;
}

void PCIETimeLine::Produce(Source source)
{
    try {
        const bool dma = source == kDma;
        // Only the DMA producer resets the sequence number and answers the starter. Its answer
        // covers all three sources.
        if (dma) s_nDmaSn = 0;
        if (kSpecs[source].dies->empty()) {
            // Nothing to collect; the DMA producer still answers the starter.
            if (dma) notify();
            return;
        }
        bool first = true;
        CPollPause pause(kPollPauseMs, kPcieIdleCapMs);
        while (Running()) {
            const bool worked = PollOnce(source) != 0;
            // The starter is told after the first poll, even one that found nothing. A false
            // answer means the starter gave up: m_bStopped then ends every thread of this
            // instance.
            if (dma && first && !notify()) {
                PROF_LOG(ERROR, " the start of the pcie collector timed out, it stops");
                m_bStopped = true;
                break;
            }
            first = false;
            pause.After(worked);
        }
        // A run that ended before the first poll does not keep the starter waiting.
        if (dma && first) notify();
    } catch (...) {
    }
}

void PCIETimeLine::profiler_producer_pcie_dma() { Produce(kDma); }
void PCIETimeLine::profiler_producer_pcie_msg() { Produce(kMsg); }
void PCIETimeLine::profiler_producer_pcie_app() { Produce(kApp); }

// ---- consumers -------------------------------------------------------------------------

template <typename Record, typename Take>
void PCIETimeLine::Consume(Source source, Take take)
{
    try {
        const std::set<uint32_t>& dies = *kSpecs[source].dies;
        // With no die of this source, the consumer ends at once, and so does its producer.
        if (dies.empty()) return;
        Record rec;
        CPollPause pause(kEmptyRingPauseMs, kWokenConsumerIdleCapMs);
        while (Running()) {
            // Zeroed each time, so a record never keeps fields from the previous one.
            std::memset(&rec, 0, sizeof rec);
            // The ring gives a whole record or nothing. On nothing, the pause ends at the
            // producer's next store, after the grown pause, or at the end of the run.
            if (m_rings[source]->read(&rec, sizeof rec) != sizeof rec) {
                pause.After(false, *m_rings[source], sizeof rec, Run().StopToken());
                continue;
            }
            pause.Reset();
            // Counted before the die filter, so records of dies outside the set are taken and then
            // discarded.
            s_nTaken[source].fetch_add(1, std::memory_order_relaxed);
            if (dies.count(rec.die_index) == 0) continue;
            take(rec);
        }
    } catch (...) {
    }
}

void PCIETimeLine::profiler_consumer_pcie_msg()
{
    // The msg sequence belongs to this consumer thread. The worker spends a number on every record
    // that passes the die filter, including the ones it then rejects.
    unsigned int sn = 0;
    Consume<s_profiler_msg_checkpoint>(kMsg,
                                       [this, &sn](s_profiler_msg_checkpoint& rec) { profiler_worker_msg(rec, sn); });
}

void PCIETimeLine::profiler_consumer_pcie_app()
{
    Consume<s_profiler_app_checkpoint>(kApp, [this](s_profiler_app_checkpoint& rec) { profiler_worker_app(rec); });
}

void PCIETimeLine::profiler_consumer_pcie_dma()
{
    if (dma_dieset.empty()) return;
    // One slot per die position, found through GetDieNindex. Each fetch zeroes the slots first, so
    // a die the firmware does not fill has frequency 0.
    std::vector<core_time_sync_data_s> slots(kTimelineDieSlots);
    auto fetch = [&slots] {
        std::memset(slots.data(), 0, slots.size() * sizeof slots[0]);
        FirmwareData()->getPcieTimeSync(slots.data(), static_cast<int>(slots.size() * sizeof slots[0]));
    };
    fetch();
    std::thread bandwidth;
    try {
        // If the thread cannot start, DMA records are still emitted but no bandwidth windows are
        // made, and the join below is skipped.
        bandwidth = std::thread([this] { thread_dma_bandwidth(); });
    } catch (...) {
        PROF_LOG(ERROR, " the dma bandwidth thread did not start");
    }
    uint64_t count = 0;
    // The record's die is checked by the worker (its sequence number is not spent).
    try {
        s_profiler_dma_checkpoint rec;
        CPollPause pause(kEmptyRingPauseMs, kWokenConsumerIdleCapMs);
        while (Running()) {
            std::memset(&rec, 0, sizeof rec);
            if (m_rings[kDma]->read(&rec, sizeof rec) != sizeof rec) {
                pause.After(false, *m_rings[kDma], sizeof rec, Run().StopToken());
                continue;
            }
            pause.Reset();
            s_nTaken[kDma].fetch_add(1, std::memory_order_relaxed);
            // Records missing either driver time are dropped before the count, so they neither get
            // a sequence number nor bring the next slot refresh closer.
            if (rec.recv_ns == 0 || rec.notify_ns == 0) continue;
            if (count % kSlotRefresh == 0) fetch();
            profiler_work_pcie_dma(&rec, slots.data());
            count += 1;
        }
    } catch (...) {
    }
    // The bandwidth thread ends with the run, before the collector goes.
    if (bandwidth.joinable()) bandwidth.join();
}

// ---- workers ---------------------------------------------------------------------------

unsigned PCIETimeLine::MsgCoreIndex(uint32_t bits)
{
    // The first listed bit that is set decides the core. For example, 0x301 gives 28 because bit 0
    // is checked first, 0x300 gives 24, and no listed bit gives 0.
    static const struct {
        uint32_t bit;
        unsigned core;
    } kOrder[] = {{1u << 0, 28}, {1u << 8, 24}, {1u << 9, 25}, {1u << 10, 26}, {1u << 11, 27}};
    for (const auto& o : kOrder)
        if ((bits & o.bit) != 0) return o.core;
    return 0;
}

std::string PCIETimeLine::MsgCmdString(uint32_t cmd)
{
    static const struct {
        uint32_t code;
        const char* text;
    } kCommands[] = {
        {0x40185602, "CMD_RUN_MODEL"},          {0x40185603, "CMD_RUN_STREAM"},
        {0x40185604, "CMD_LOAD_MODEL"},         {0x40185605, "CMD_DESTROY_MODEL"},
        {0x40185606, "CMD_LOAD_VDSP_OPERATOR"}, {0x40185607, "CMD_LOAD_ODSP_OPERATOR"},
    };
    for (const auto& c : kCommands)
        if (c.code == cmd) return c.text;
    // Sixteen bytes hold any 32-bit value in decimal. An unknown code 5 becomes "5".
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", cmd);
    return buf;
}

int PCIETimeLine::profiler_worker_msg(s_profiler_msg_checkpoint rec, unsigned int& sn)
{
    try {
        // Taken before the time check, so a rejected record still uses up a number.
        const unsigned mine = sn++;
        if (rec.send_ns == 0 || rec.recv_ns == 0) return -1;
        // Every value is built in this allocator, so the record must be handed off before the
        // function returns and the allocator is destroyed.
        Alloc alloc(4096);
        rapidjson::Value out(rapidjson::kObjectType);
        out.AddMember("name", "pcie_msg", alloc);
        out.AddMember("cat", "__checkpointtimelinedata", alloc);
        out.AddMember("begin_ts", rec.send_ns, alloc);
        out.AddMember("end_ts", rec.recv_ns, alloc);
        out.AddMember("die_index", rec.die_index, alloc);
        out.AddMember("dev_id", rec.dev_id, alloc);
        out.AddMember("die_id", rec.die_id, alloc);
        out.AddMember("type", 17, alloc);
        out.AddMember("sn", mine, alloc);
        out.AddMember("pid", rec.pid, alloc);
        out.AddMember("core_id", static_cast<int>(zvtools_get_core_id(MsgCoreIndex(rec.core_bits), 0)), alloc);
        rapidjson::Value detail(rapidjson::kObjectType);
        detail.AddMember("time1_of_host_send_msg", rec.send_ns, alloc);
        detail.AddMember("time2_of_fw_recv_msg", rec.recv_ns, alloc);
        detail.AddMember("msg_cmd", rec.cmd, alloc);
        detail.AddMember("msg_cmd_string", Text(MsgCmdString(rec.cmd), alloc), alloc);
        out.AddMember("detail", detail, alloc);
        profiler_worker_send_json(out);
        return 0;
    } catch (...) {
        return -1;
    }
}

int PCIETimeLine::profiler_worker_app(s_profiler_app_checkpoint& rec)
{
    Alloc alloc(4096);
    rapidjson::Value out(rapidjson::kObjectType);
    out.AddMember("name", "pcie_app", alloc);
    out.AddMember("cat", "__checkpointtimelinedata", alloc);
    out.AddMember("begin_ts", rec.time_ns, alloc);
    // The fixed span of kAppSpanNs; no end time is read from the record.
    out.AddMember("end_ts", rec.time_ns + kAppSpanNs, alloc);
    out.AddMember("die_index", rec.die_index, alloc);
    out.AddMember("type", 22, alloc);
    out.AddMember("subtype", rec.subtype, alloc);
    out.AddMember("sn", rec.sn, alloc);
    out.AddMember("pid", rec.pid, alloc);
    out.AddMember("ns", rec.ns, alloc);
    out.AddMember("tid", rec.tid, alloc);
    out.AddMember("level", rec.level, alloc);
    out.AddMember("file_node_id", rec.file_node_id, alloc);
    rapidjson::Value detail(rapidjson::kObjectType);
    detail.AddMember("json_str_len", rec.json_str_len, alloc);
    // The JSON text runs to the first zero byte, or over the whole payload if it has none.
    const size_t len = strnlen(reinterpret_cast<const char*>(rec.payload), sizeof rec.payload);
    detail.AddMember(
        "json_str",
        rapidjson::Value(reinterpret_cast<const char*>(rec.payload), static_cast<rapidjson::SizeType>(len), alloc),
        alloc);
    rapidjson::Value words(rapidjson::kArrayType);
    // Copied word by word with memcpy, which reads the payload bytes without assuming they are
    // aligned for uint32_t.
    for (size_t i = 0; i < kAppWords; ++i) {
        uint32_t w;
        std::memcpy(&w, rec.payload + 4 * i, sizeof w);
        words.PushBack(w, alloc);
    }
    detail.AddMember("data_array", words, alloc);
    out.AddMember("detail", detail, alloc);
    profiler_worker_send_json(out);
    return 0;
}

uint64_t PCIETimeLine::DmaFinishTime(const s_profiler_dma_checkpoint& rec, uint32_t freq)
{
    // The unsigned difference already wraps. For example, start 4,294,967,290 and end 4 give 10,
    // then 9 after the subtraction below.
    uint32_t ticks = rec.tick_end - rec.tick_start;
    if (rec.tick_end < rec.tick_start) ticks -= 1;  // a wrap counts 2^32 - 1 ticks
    // With no known tick rate there is no card duration, so the finish time equals the trigger
    // time.
    if (freq == 0) return rec.trigger_ns;
    // At 1,000,000 ticks per second, 250 ticks add 250 × 10^9 / 10^6 = 250,000 ns. Below 2^32
    // ticks, the product fits in 64 bits.
    return rec.trigger_ns + static_cast<uint64_t>(ticks) * kNsPerSecond / freq;
}

int PCIETimeLine::profiler_work_pcie_dma(s_profiler_dma_checkpoint* rec, core_time_sync_data_s* slots)
{
    // A null record only resets the sequence.
    if (rec == nullptr) {
        s_nDmaSn = 0;
        return 0;
    }
    // Filtered before the sequence number is taken, so records of other dies leave no gap.
    if (dma_dieset.count(rec->die_index) == 0) return 0;
    const int pos = FirmwareData()->GetDieNindex(rec->die_index);
    // If the die position is unknown or outside the slots, or no slots were given, the frequency
    // is 0.
    const uint32_t freq =
        slots != nullptr && pos >= 0 && pos < kTimelineDieSlots ? slots[pos].core[kSmcuEntry].freq : 0;
    Alloc alloc(4096);
    rapidjson::Value out(rapidjson::kObjectType);
    out.AddMember("name", "pcie_dma", alloc);
    out.AddMember("cat", "__checkpointtimelinedata", alloc);
    out.AddMember("begin_ts", rec->recv_ns, alloc);
    out.AddMember("end_ts", rec->notify_ns, alloc);
    out.AddMember("die_index", rec->die_index, alloc);
    out.AddMember("dev_id", rec->dev_id, alloc);
    out.AddMember("die_id", rec->die_id, alloc);
    out.AddMember("sn", s_nDmaSn.fetch_add(1), alloc);
    // Direction 0 is host to card (type 18); any other direction value gives type 19.
    out.AddMember("type", rec->direction == 0 ? 18 : 19, alloc);
    out.AddMember("pid", rec->pid, alloc);
    rapidjson::Value detail(rapidjson::kObjectType);
    detail.AddMember("time1_of_driver_recv_dma_req", rec->recv_ns, alloc);
    detail.AddMember("time2_of_host_trigger_dma", rec->trigger_ns, alloc);
    detail.AddMember("time3_of_dma_run", rec->trigger_ns, alloc);
    detail.AddMember("time4_of_dma_finish", DmaFinishTime(*rec, freq), alloc);
    detail.AddMember("time5_of_driver_notify_host_dma_done", rec->notify_ns, alloc);
    detail.AddMember("dma_axi_addr", rec->axi_addr, alloc);
    detail.AddMember("dma_data_size", rec->data_size, alloc);
    out.AddMember("detail", detail, alloc);
    profiler_worker_send_json(out);
    // The section is queued after the record is sent, and the bandwidth thread is woken when it
    // may be in its long wait.
    std::lock_guard<std::recursive_mutex> lock(m_sectionMutex);
    m_sections.push_back({rec->recv_ns, rec->notify_ns, static_cast<uint32_t>(rec->pid), rec->die_index, rec->dev_id,
                          rec->die_id, rec->direction, rec->data_size});
    m_sectionCond.notify_one();
    return 0;
}

void PCIETimeLine::thread_dma_bandwidth()
{
    try {
        CPollPause pause(kBandwidthPauseMs, kConsumerIdleCapMs);
        // With no section waiting the thread sleeps until the DMA consumer
        // adds one or the run ends.
        CRunEndWake wake([this] {
            // The wake takes the section lock before notifying, so a run end cannot slip in
            // between the thread's predicate check and its wait.
            std::lock_guard<std::recursive_mutex> lock(m_sectionMutex);
            m_sectionCond.notify_all();
        });
        bool pending = false;
        while (Running()) {
            // Sections were left after the last window: wait only the 1 ms base pause, then cut
            // the next window.
            if (pending) {
                pause.After(true);
            } else {
                std::unique_lock<std::recursive_mutex> lock(m_sectionMutex);
                // With nothing queued, the thread sleeps until a section arrives or the run ends.
                // The cap is a safety bound on the sleep.
                m_sectionCond.wait_for(lock, std::chrono::milliseconds(ProfilerWaitMs(kWokenConsumerIdleCapMs)),
                                       [this] { return !m_sections.empty() || !Running(); });
            }
            // Sampled before the window is cut. Any section present now, including those this
            // window consumes, makes the next turn the short pause.
            pending = PendingSections() != 0;
            profiler_work_pcie_dma_bandwidth();
        }
    } catch (...) {
    }
}

size_t PCIETimeLine::PendingSections()
{
    std::lock_guard<std::recursive_mutex> lock(m_sectionMutex);
    return m_sections.size();
}

int PCIETimeLine::profiler_work_pcie_dma_bandwidth()
{
    std::lock_guard<std::recursive_mutex> lock(m_sectionMutex);
    if (m_sections.empty()) return 0;
    // Totals per direction (0 host to card), process and die.
    std::map<int32_t, std::map<int32_t, uint64_t>> totals[2];
    // The window starts at the front section's end time. Because the front section always falls
    // inside it, each call removes at least one section.
    const uint64_t m = m_sections.front().nEndTs;
    const uint64_t o = m + kWindowNs;
    size_t used = 0;
    for (const section_dma_bd_s& s : m_sections) {
        // Sections are in arrival order, so the scan stops at the first one that ends after the
        // window. A later section that ends earlier waits for a later window. A section ending
        // exactly at `o` is included.
        if (s.nEndTs > o) break;
        totals[s.nDirection == 0 ? 0 : 1][static_cast<int32_t>(s.nPid)][static_cast<int32_t>(s.nDieIndex)] +=
            s.nDataSize;
        ++used;
    }
    m_sections.erase(m_sections.begin(), m_sections.begin() + static_cast<long>(used));
    static const char* const kNames[2] = {"pcie_dma_h2d_bandwidth", "pcie_dma_d2h_bandwidth"};
    for (int dir = 0; dir < 2; ++dir) {
        for (const auto& process : totals[dir]) {
            for (const auto& die : process.second) {
                Alloc alloc(1024);
                rapidjson::Value out(rapidjson::kObjectType);
                out.AddMember("name", rapidjson::StringRef(kNames[dir]), alloc);
                out.AddMember("cat", "__checkpointtimelinedata", alloc);
                out.AddMember("begin_ts", m, alloc);
                out.AddMember("end_ts", o, alloc);
                out.AddMember("die_index", die.first, alloc);
                out.AddMember("pid", process.first, alloc);
                out.AddMember("type", 20 + dir, alloc);
                // The direction index, 0 for host to card and 1 for card to host, is reused as the
                // record's sn.
                out.AddMember("sn", dir, alloc);
                rapidjson::Value detail(rapidjson::kObjectType);
                // Bytes per second over the 1 ms window: 4,096 bytes in it give 4,096 × 10^9 /
                // 10^6 = 4,096,000.
                detail.AddMember("bandwidth", static_cast<uint64_t>(die.second * kNsPerSecond / (o - m)), alloc);
                out.AddMember("detail", detail, alloc);
                profiler_worker_send_json(out);
            }
        }
    }
    return 0;
}
