/*
 * Simulates firmware that fills checkpoint record rings in card memory for five cores and
 * publishes each ring's lap counter and write offset in a pointer table. CheckpointSwitched queues
 * a core when it is switched on and unbinds that core's reading threads when it is switched off.
 * CheckpointTableRead, under the die's mutex, binds the calling thread to the latest queued core
 * and copies out the table. It then lets Advance append that core's scripted, fixed-count and
 * rate-driven records through an Appender and rewrite the core's table entry. Ring state lives in
 * DieExtra::rings, created on first use by either call.
 */
#include "ckpt_rings.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include "zvtools_uapi.h"

namespace zvsim {

namespace {

constexpr unsigned kFirstCore = ZVTOOLS_CKPT_VDSP_FIRST_CORE;  // 24
constexpr unsigned kCores = 5;                                 // 24 to 28

// Where a core's ring lies in card memory and how it is cut.
struct RingSpec {
    uint64_t addr;
    uint32_t bytes;
    uint32_t record;
};

// VDSP rings lie a fixed step apart, so the core at kFirstCore + 2 starts two steps past the VDSP
// base; the CMCU core has its own address, area size and record size.
RingSpec SpecOf(unsigned core)
{
    if (core == ZVTOOLS_CKPT_CMCU_CORE)
        return {ZVTOOLS_CKPT_CMCU_RING_ADDR, ZVTOOLS_CMCU_RING_BYTES, ZVTOOLS_CMCU_RECORD_BYTES};
    return {ZVTOOLS_CKPT_VDSP_RING_ADDR + (core - kFirstCore) * ZVTOOLS_CKPT_VDSP_RING_STEP, ZVTOOLS_VDSP_AREA_BYTES,
            ZVTOOLS_VDSP_RECORD_BYTES};
}

// The description of a core's ring, or null.
const Json* DescOf(const DieSpec& die, unsigned core)
{
    // The CMCU ring is described by the object under cmcu_ring; anything that is not an object
    // counts as no description.
    if (core == ZVTOOLS_CKPT_CMCU_CORE) {
        auto it = die.raw.find("cmcu_ring");
        return it != die.raw.end() && it->is_object() ? &*it : nullptr;
    }
    // VDSP rings come from the array vdsp_rings, indexed from the first checkpoint core; a short
    // array or a non-object element leaves that core undescribed.
    auto it = die.raw.find("vdsp_rings");
    const size_t k = core - kFirstCore;
    if (it == die.raw.end() || !it->is_array() || k >= it->size() || !(*it)[k].is_object()) return nullptr;
    return &(*it)[k];
}

// Each entry that is not a number becomes 0, and a missing key or a non-array value gives an empty
// list.
std::vector<uint64_t> RingWords(const Json& obj, const char* key)
{
    std::vector<uint64_t> out;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array()) return out;
    for (const Json& v : *it) out.push_back(v.is_number() ? v.get<uint64_t>() : 0);
    return out;
}

// The kernel thread id keys the readers map, so each reading thread keeps its own core.
long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace

// Per-core state; lap and wp mirror what the table entry publishes, and reads counts the table
// reads Advance handled, which script steps match against after_read.
struct RingState {
    bool started = false;
    uint64_t reads = 0;    // pointer-table reads counted for this core
    uint64_t lap = 0;      // the core's entry: lap counter
    uint64_t wp = 0;       // the core's entry: write offset
    uint32_t next_sn = 1;  // sequence number of the next record not given one
    uint32_t counter = 0;  // tick counter of the last record
    // Records the generator has made so far; it picks the next kind in the cycle and the round
    // number.
    uint64_t generated = 0;
    uint64_t rate_start_ns = 0;  // first counted read of a rate generator
    uint64_t rate_made = 0;      // records the rate generator has made (or skipped)
};

// Per-die state of the five rings, indexed by core number minus the first checkpoint core.
struct CheckpointRings {
    RingState ring[kCores];
    std::map<long, unsigned> readers;  // thread -> core whose table reads it makes
    std::vector<unsigned> waiting;     // switched on, no reader yet; the latest last
};

// Monotonic nanoseconds, so the rate generator's elapsed time never runs backwards.
uint64_t SteadyNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

namespace {

using Record = std::vector<uint8_t>;

// Raw bytes of a record struct; the callers zero the struct first, so its padding is zero as well.
template <typename T>
Record Bytes(const T& r)
{
    Record out(sizeof r);
    std::memcpy(out.data(), &r, sizeof r);
    return out;
}

// The head both section kinds share: kind, sequence number and tick counter
// (both following on from the ring's last record unless given), process and
// packed time.
template <typename Section>
Section ScriptedHead(const Json& r, RingState& st)
{
    // Zeroing first leaves every field the kind does not fill at 0.
    Section s;
    std::memset(&s, 0, sizeof s);
    s.kind = static_cast<uint8_t>(DescNum(r, "kind", 0));
    s.sn = static_cast<uint32_t>(DescNum(r, "sn", st.next_sn));
    st.next_sn = s.sn + 1;
    // Without a given counter, the tick counter steps 1000 past the last record, e.g. 3000 then
    // 4000.
    s.counter = static_cast<uint32_t>(DescNum(r, "counter", st.counter + 1000u));
    st.counter = s.counter;
    s.pid = static_cast<decltype(s.pid)>(DescNum(r, "pid", 1));
    s.packed_time = static_cast<uint32_t>(DescNum(r, "packed_time", 0));
    return s;
}

// ---- CMCU records ---------------------------------------------------------------

Record CmcuRecord(const Json& r, RingState& st)
{
    s_profiler_cmcu_section s = ScriptedHead<s_profiler_cmcu_section>(r, st);
    s.counter_after = static_cast<uint32_t>(DescNum(r, "counter_after", 0));
    // The top bit of kind is ignored when choosing which part of the record to fill, so 0xF0 is
    // filled like 0x70.
    const uint8_t low = s.kind & 0x7F;
    if (low == 0x70 || low == 0x71 || low == 0x72 || low == 0x73) {
        s.model.model_name = static_cast<int32_t>(DescNum(r, "model_name", 0));
        const std::vector<uint64_t> id = RingWords(r, "model_id");
        for (size_t i = 0; i < 4 && i < id.size(); ++i) s.model.model_id[i] = static_cast<uint32_t>(id[i]);
    }
    // Model start and end (0x70, 0x71 in the generator's order) carry model details; the layer
    // kinds carry layer ids and 0x77 the opcode list.
    if (low == 0x70 || low == 0x71) {
        s.model.layer_count = static_cast<int32_t>(DescNum(r, "layer_count", 0));
        s.model.batch_size = static_cast<uint16_t>(DescNum(r, "batch_size", 0));
        s.model.req_src = static_cast<uint16_t>(DescNum(r, "req_src", 0));
        s.model.vdsp_total_msg_index = static_cast<uint16_t>(DescNum(r, "vdsp_msg_index", 0));
        auto it = r.find("name");
        if (it != r.end() && it->is_string()) {
            const std::string t = it->get<std::string>();
            // Exactly as given, also without room for the terminating zero.
            std::memcpy(s.model.name_text, t.data(), std::min(t.size(), sizeof s.model.name_text));
        }
    } else if (low == 0x72 || low == 0x73) {
        s.layer.real_layer_id = static_cast<uint16_t>(DescNum(r, "real_layer_id", 0));
        s.layer.pipeline_id = static_cast<uint16_t>(DescNum(r, "pipeline_id", 0));
        s.layer.group_id = static_cast<uint8_t>(DescNum(r, "group_id", 0));
        s.layer.group_flag = static_cast<uint8_t>(DescNum(r, "group_flag", 0));
        s.layer.batch_id = static_cast<uint8_t>(DescNum(r, "batch_id", 0));
    } else if (low == 0x77) {
        const std::vector<uint64_t> ops = RingWords(r, "opcodes");
        // At most as many opcodes as the byte array holds are copied; count defaults to that
        // copied number but may be given as any value.
        const size_t n = std::min(ops.size(), sizeof s.op.bytes);
        for (size_t i = 0; i < n; ++i) s.op.bytes[i] = static_cast<uint8_t>(ops[i]);
        s.op.count = static_cast<uint8_t>(DescNum(r, "count", n));
        s.op.cycles = static_cast<uint16_t>(DescNum(r, "cycles", 0));
    }
    return Bytes(s);
}

// Model start, layer start, opcode record, layer end, model end, over and over.
Record CmcuGenerated(RingState& st)
{
    static const uint8_t kKinds[5] = {0x70, 0x72, 0x77, 0x73, 0x71};
    s_profiler_cmcu_section s;
    std::memset(&s, 0, sizeof s);
    s.kind = kKinds[st.generated % 5];
    s.sn = st.next_sn++;
    st.counter += 1000;
    s.counter = st.counter;
    s.pid = 1;
    if (s.kind == 0x77) {
        s.op.count = 2;
        s.op.bytes[0] = 20;
        s.op.bytes[1] = 21;
        s.op.cycles = 10;
    } else if (s.kind == 0x70 || s.kind == 0x71) {
        // Both model records of one cycle share model_name, the cycle number: generated 7 gives 1.
        s.model.model_name = static_cast<int32_t>(st.generated / 5);
        s.model.req_src = 1;
        // Ten bytes copy the nine letters and the terminating zero.
        std::memcpy(s.model.name_text, "generated", 10);
    }
    st.generated += 1;
    return Bytes(s);
}

// ---- VDSP sections ---------------------------------------------------------------

Record VdspRecord(const Json& r, RingState& st)
{
    s_profiler_vdsp_section s = ScriptedHead<s_profiler_vdsp_section>(r, st);
    s.data_id = static_cast<uint32_t>(DescNum(r, "data_id", 0));
    s.stream_id = static_cast<uint32_t>(DescNum(r, "stream_id", 0));
    const uint32_t msg = static_cast<uint32_t>(DescNum(r, "msg_ringbuf_index", 0));
    // Kind 4 puts the message index in word32 and 0 in word36; kind 7 puts op_id in word36; every
    // other kind has context_id in word32 and the message index in word36.
    s.word32 = s.kind == 4 ? msg : static_cast<uint32_t>(DescNum(r, "context_id", 0));
    s.word36 = s.kind == 7 ? static_cast<uint32_t>(DescNum(r, "op_id", 0)) : (s.kind == 4 ? 0 : msg);
    if (s.kind == 7) {
        // Kind 7 splits loop_count into halves: 0x00030005 gives loop_index 5 and total_msg_index
        // 3.
        const uint32_t loops = static_cast<uint32_t>(DescNum(r, "loop_count", 0));
        s.loop_index = static_cast<uint16_t>(loops);
        s.total_msg_index = static_cast<uint16_t>(loops >> 16);
    } else {
        s.loop_index = static_cast<uint16_t>(DescNum(r, "loop_index", 0));
        s.total_msg_index = static_cast<uint16_t>(DescNum(r, "total_msg_index", 0));
    }
    return Bytes(s);
}

// Host to VDSP, operator start and end, VDSP to host, VDSP to CMCU, CMCU to
// VDSP, over and over; each round's data id is the round's number.
Record VdspGenerated(RingState& st)
{
    static const uint8_t kKinds[6] = {4, 6, 7, 5, 8, 9};
    s_profiler_vdsp_section s;
    std::memset(&s, 0, sizeof s);
    s.kind = kKinds[st.generated % 6];
    s.sn = st.next_sn++;
    st.counter += 1000;
    s.counter = st.counter;
    s.pid = 1;
    // Records 6 to 11 form round 1, all with data_id 1.
    s.data_id = static_cast<uint32_t>(st.generated / 6);
    st.generated += 1;
    return Bytes(s);
}

bool IsCmcu(unsigned core) { return core == ZVTOOLS_CKPT_CMCU_CORE; }

// Records written at the write offset, which moves on (to 0 at the ring's
// end, the lap counter counting up); card memory takes them in one write per
// contiguous run.
class Appender {
public:
    // Holds references to the spec and the state, so it must not outlive them; destruction writes
    // any pending run.
    Appender(DieExtra& extra, const RingSpec& spec, RingState& st) : extra_(extra), spec_(spec), st_(st) {}
    ~Appender() { Flush(); }
    void operator()(const Record& r)
    {
        // A new run begins at the current write offset.
        if (run_.empty()) start_ = st_.wp;
        run_.insert(run_.end(), r.begin(), r.end());
        st_.wp += spec_.record;
        // Wraps once the next record would not fit: with room for exactly 10 records, the record
        // at offset 9 records is written, then wp becomes 0 and lap rises; a tail shorter than a
        // record stays unused. The run is flushed first because the next record is not contiguous
        // with it.
        if (st_.wp + spec_.record > spec_.bytes) {
            Flush();
            st_.wp = 0;
            st_.lap += 1;
        }
    }
    void Flush()
    {
        if (!run_.empty()) extra_.memory.Write(spec_.addr + start_, run_.data(), run_.size());
        run_.clear();
    }

private:
    DieExtra& extra_;
    const RingSpec& spec_;
    RingState& st_;
    std::vector<uint8_t> run_;
    uint64_t start_ = 0;
};

void WriteEntry(DieExtra& extra, unsigned core, const RingState& st)
{
    // Each entry is 16 bytes, lap then write offset, at the table base plus 16 times the core
    // number.
    const uint64_t entry[2] = {st.lap, st.wp};
    extra.memory.Write(ZVTOOLS_CKPT_TABLE_ADDR + 16u * core, entry, sizeof entry);
}

// What the firmware adds after a table read counted for `core`.
void Advance(DieExtra& extra, unsigned core, const Json& desc, RingState& st)
{
    const RingSpec spec = SpecOf(core);
    Record (*make)(const Json&, RingState&) = IsCmcu(core) ? CmcuRecord : VdspRecord;
    Record (*generated)(RingState&) = IsCmcu(core) ? CmcuGenerated : VdspGenerated;
    // A ring with room for 10 records takes at most 9 records per read from the fixed source, and
    // at most 9 from the rate source.
    const uint64_t fits = spec.bytes / spec.record - 1;  // more would overtake the reader at once
    // Counted before the script is searched, so after_read 1 matches the first counted read.
    st.reads += 1;
    Appender append(extra, spec, st);
    auto script = desc.find("script");
    if (script != desc.end() && script->is_array()) {
        for (const Json& step : *script) {
            // Every step whose after_read equals this count runs, in order; a step's lap replaces
            // the lap counter after its records are appended.
            if (!step.is_object() || DescNum(step, "after_read", 0) != st.reads) continue;
            auto records = step.find("records");
            if (records != step.end() && records->is_array())
                for (const Json& r : *records) append(make(r, st));
            if (step.contains("lap")) st.lap = DescNum(step, "lap", 0);
        }
    }
    const uint64_t n = std::min<uint64_t>(DescNum(desc, "generate", 0), fits);
    for (uint64_t i = 0; i < n; ++i) append(generated(st));
    const uint64_t rate = DescNum(desc, "rate", 0);
    if (rate != 0) {
        const uint64_t now = SteadyNs();
        // Time starts at the first counted read, which therefore makes no rate records itself.
        if (st.rate_start_ns == 0) st.rate_start_ns = now;
        // Records due since the start: rate 100 with 2.5 s elapsed gives 250; with 200 already
        // made, 50 are owed.
        const uint64_t due =
            static_cast<uint64_t>(static_cast<double>(rate) * static_cast<double>(now - st.rate_start_ns) / 1e9);
        uint64_t owed = due > st.rate_made ? due - st.rate_made : 0;
        st.rate_made = std::max(due, st.rate_made);
        if (owed > fits) {
            // The reader fell a whole area behind: the overwritten records leave a
            // gap in the sequence numbers.
            const uint64_t lost = owed - fits;
            // Calling the generator without appending still advances the sequence numbers and the
            // kind cycle, so the reader sees the gap.
            for (uint64_t i = 0; i < lost; ++i) (void)generated(st);
            owed = fits;
        }
        for (uint64_t i = 0; i < owed; ++i) append(generated(st));
    }
    // Flushed before the entry is written, so card memory already holds every record the new write
    // offset points past.
    append.Flush();
    WriteEntry(extra, core, st);
}

}  // namespace

void CheckpointSwitched(DieExtra& extra, unsigned core, bool on)
{
    // Any core outside the five checkpoint cores is ignored.
    if (core < kFirstCore || core >= kFirstCore + kCores) return;
    std::lock_guard<std::mutex> lock(extra.mu);
    if (!extra.rings) extra.rings = std::make_shared<CheckpointRings>();
    CheckpointRings& rings = *extra.rings;
    // Removing the core first keeps it at most once in waiting and moves it to the back when it is
    // switched on again.
    rings.waiting.erase(std::remove(rings.waiting.begin(), rings.waiting.end(), core), rings.waiting.end());
    for (auto it = rings.readers.begin(); it != rings.readers.end();) {
        // Switching off unbinds every thread that reads this core.
        if (it->second == core && !on) {
            it = rings.readers.erase(it);
        } else {
            ++it;
        }
    }
    bool reading = false;
    for (const auto& r : rings.readers) reading = reading || r.second == core;
    // A core some thread is already bound to is not queued again.
    if (on && !reading) rings.waiting.push_back(core);
}

int CheckpointTableRead(const DieSpec& die, DieExtra& extra, void* out, uint32_t size)
{
    std::lock_guard<std::mutex> lock(extra.mu);
    if (!extra.rings) extra.rings = std::make_shared<CheckpointRings>();
    CheckpointRings& rings = *extra.rings;
    const Json* desc[kCores];
    for (unsigned k = 0; k < kCores; ++k) {
        desc[k] = DescOf(die, kFirstCore + k);
        RingState& st = rings.ring[k];
        // Each described ring starts once, on the first table read after it is described.
        if (desc[k] == nullptr || st.started) continue;
        st.started = true;
        // start_wp is taken modulo the ring size, and the entry is written before the table is
        // copied, so the first read already sees it.
        st.wp = DescNum(*desc[k], "start_wp", 0) % SpecOf(kFirstCore + k).bytes;
        st.lap = DescNum(*desc[k], "lap", 0);
        WriteEntry(extra, kFirstCore + k, st);
    }
    // The table is copied before Advance runs, so records added by this read show up only in the
    // next read's entries.
    extra.memory.Read(ZVTOOLS_CKPT_TABLE_ADDR, out, size);

    // Which cores this read counts for.
    bool counts[kCores] = {};
    const long tid = ThreadId();
    auto reader = rings.readers.find(tid);
    // A thread with no core yet takes the most recently switched-on waiting core.
    if (reader == rings.readers.end() && !rings.waiting.empty()) {
        reader = rings.readers.emplace(tid, rings.waiting.back()).first;
        rings.waiting.pop_back();
    }
    if (reader != rings.readers.end()) {
        counts[reader->second - kFirstCore] = true;
    } else {
        // A thread bound to no core advances every core that no thread is bound to; with no
        // readers at all, every described core advances.
        for (unsigned k = 0; k < kCores; ++k) counts[k] = true;
        for (const auto& r : rings.readers) counts[r.second - kFirstCore] = false;
    }
    for (unsigned k = 0; k < kCores; ++k)
        if (counts[k] && desc[k] != nullptr) Advance(extra, kFirstCore + k, *desc[k], rings.ring[k]);
    // The caller's bound core, or -1 for a thread bound to none.
    return reader != rings.readers.end() ? static_cast<int>(reader->second) : -1;
}

}  // namespace zvsim
