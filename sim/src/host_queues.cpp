/*
 * Answers polls of three host-wide checkpoint queues (kinds 6, 7 and 9) by packing whole records
 * into the caller's buffer after an 8-byte head. Each poll finds the queue's member under
 * "pcie_checkpoints" in the raw description. It first delivers the member's given "records" in
 * order, going on from where the previous poll stopped. When the member has a nonzero "rate", it
 * then fills the room left with generated records that have come due since the first rated poll.
 * Progress per queue lives in a HostQueues object that is created lazily inside the caller's
 * DieExtra and guarded by its mutex, so each poll continues where the last one left off instead of
 * starting over.
 */
#include "host_queues.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ckpt_rings.h"
#include "zvtools_uapi.h"

namespace zvsim {

namespace {

// kQueues is both the number of queues and the size of kSpecs and of the per-queue state array;
// the order must match kSpecs.
enum Queue { kDma, kMsg, kApp, kQueues };

// kind is the checkpoint kind number the caller passes; record is the byte size of one record in
// the poll payload.
struct QueueSpec {
    unsigned kind;
    const char* key;  // member of "pcie_checkpoints"
    uint32_t record;
};
// Positions must follow the Queue enum, because QueueOf returns the array position and the writers
// compare it with kDma, kMsg and kApp.
const QueueSpec kSpecs[kQueues] = {
    {6, "dma", sizeof(s_profiler_dma_checkpoint)},
    {7, "msg", sizeof(s_profiler_msg_checkpoint)},
    {9, "app", sizeof(s_profiler_app_checkpoint)},
};

// Linear search over the three specs; any other kind gives -1, which HostQueuePoll turns into
// -EINVAL.
int QueueOf(unsigned kind)
{
    for (int q = 0; q < kQueues; ++q)
        if (kSpecs[q].kind == kind) return q;
    return -1;
}

}  // namespace

// One state per queue, indexed by Queue, kept per DieExtra from its first poll on.
struct HostQueues {
    struct QueueState {
        // Index into the description's "records" array; it only moves forward, so each given
        // record is delivered at most once.
        size_t next = 0;  // next given record to deliver
        // Zero means the rate clock has not started; the first poll with a nonzero rate sets it.
        uint64_t rate_start_ns = 0;
        // Recomputed on each rated poll as rate times elapsed seconds, so it counts every record
        // due since the clock started.
        uint64_t due_made = 0;  // generated records due so far
        // Generated records already written; it is also the number n handed to WriteGenerated, so
        // numbering runs on across polls.
        uint64_t delivered_generated = 0;
    };
    QueueState q[kQueues];
};

namespace {

// The process and die a DMA or message record comes from.
template <typename Record>
void FillSource(const Json& r, Record& rec)
{
    rec.pid = static_cast<int32_t>(DescNum(r, "pid", 1));
    rec.dev_id = static_cast<uint32_t>(DescNum(r, "dev_id", 0));
    rec.die_id = static_cast<uint32_t>(DescNum(r, "die_id", 0));
    rec.die_index = static_cast<uint32_t>(DescNum(r, "die_index", 0));
}

void WriteDma(const Json& r, uint8_t* out)
{
    s_profiler_dma_checkpoint d;
    // Zeroing first makes padding and unset fields deterministic in the bytes copied out.
    std::memset(&d, 0, sizeof d);
    FillSource(r, d);
    d.recv_ns = DescNum(r, "recv_ns", 0);
    d.trigger_ns = DescNum(r, "trigger_ns", 0);
    d.tick_start = static_cast<uint32_t>(DescNum(r, "tick_start", 0));
    d.tick_end = static_cast<uint32_t>(DescNum(r, "tick_end", 0));
    d.notify_ns = DescNum(r, "notify_ns", 0);
    d.axi_addr = DescNum(r, "axi_addr", 0);
    d.direction = static_cast<uint32_t>(DescNum(r, "direction", 0));
    d.data_size = static_cast<uint32_t>(DescNum(r, "size", 0));
    std::memcpy(out, &d, sizeof d);
}

void WriteMsg(const Json& r, uint8_t* out)
{
    s_profiler_msg_checkpoint m;
    std::memset(&m, 0, sizeof m);
    FillSource(r, m);
    m.send_ns = DescNum(r, "send_ns", 0);
    m.recv_ns = DescNum(r, "recv_ns", 0);
    m.core_bits = static_cast<uint32_t>(DescNum(r, "core_bits", 0));
    m.cmd = static_cast<uint32_t>(DescNum(r, "cmd", 0));
    std::memcpy(out, &m, sizeof m);
}

void WriteApp(const Json& r, uint8_t* out)
{
    s_profiler_app_checkpoint a;
    std::memset(&a, 0, sizeof a);
    a.pid = DescNum(r, "pid", 1);
    a.tid = static_cast<uint32_t>(DescNum(r, "tid", 0));
    a.ns = DescNum(r, "ns", 0);
    a.level = static_cast<uint32_t>(DescNum(r, "level", 0));
    a.time_ns = DescNum(r, "time_ns", 0);
    a.sn = static_cast<uint32_t>(DescNum(r, "sn", 0));
    a.die_index = static_cast<uint32_t>(DescNum(r, "die_index", 0));
    a.file_node_id = static_cast<uint32_t>(DescNum(r, "file_node_id", 0));
    a.subtype = static_cast<uint32_t>(DescNum(r, "subtype", 0));
    std::string text;
    auto it = r.find("text");
    // A missing or non-string "text" leaves the payload empty.
    if (it != r.end() && it->is_string()) text = it->get<std::string>();
    // Exactly as given, also without a terminating zero when it fills the field.
    std::memcpy(a.payload, text.data(), std::min(text.size(), sizeof a.payload));
    // Defaults to the full text length, even when the payload was cut to the field size; a given
    // "json_str_len" overrides it.
    a.json_str_len = static_cast<uint32_t>(DescNum(r, "json_str_len", text.size()));
    std::memcpy(out, &a, sizeof a);
}

// The generated record number n (from 0) of a queue, made at `now`.
void WriteGenerated(int q, uint64_t n, uint32_t die_index, uint64_t now, uint8_t* out)
{
    // Generated DMA fields follow from n; for example, n = 3 gives tick_start 3000, tick_end 3500,
    // axi_addr 12288 and direction 1.
    if (q == kDma) {
        s_profiler_dma_checkpoint d;
        std::memset(&d, 0, sizeof d);
        d.pid = 1;
        d.die_index = die_index;
        d.recv_ns = now;
        d.trigger_ns = now + 1000;
        d.notify_ns = now + 5000;
        d.tick_start = static_cast<uint32_t>(n * 1000);
        d.tick_end = d.tick_start + 500;
        d.axi_addr = n * 4096;
        d.direction = static_cast<uint32_t>(n % 2);
        d.data_size = 4096;
        std::memcpy(out, &d, sizeof d);
    } else if (q == kMsg) {
        s_profiler_msg_checkpoint m;
        std::memset(&m, 0, sizeof m);
        m.pid = 1;
        m.die_index = die_index;
        m.send_ns = now;
        m.recv_ns = now + 2000;
        m.core_bits = 1;
        m.cmd = 0x40185602u;
        std::memcpy(out, &m, sizeof m);
    } else {
        s_profiler_app_checkpoint a;
        std::memset(&a, 0, sizeof a);
        a.pid = 1;
        a.tid = 1;
        a.level = 1;
        a.ns = now;
        a.time_ns = now;
        a.sn = static_cast<uint32_t>(n + 1);
        a.die_index = die_index;
        // Ten bytes include the terminating zero, while json_str_len counts only the nine
        // characters.
        std::memcpy(a.payload, "generated", 10);
        a.json_str_len = 9;
        std::memcpy(out, &a, sizeof a);
    }
}

}  // namespace

bool IsHostQueueKind(unsigned kind) { return QueueOf(kind) >= 0; }

int HostQueuePoll(const Host& host, DieExtra& extra, unsigned kind, void* buf, uint64_t size)
{
    const int q = QueueOf(kind);
    // An unknown kind, a null buffer or a buffer too small for the head fails before any state is
    // touched.
    if (q < 0 || buf == nullptr || size < ZVTOOLS_CKPT_POLL_HEAD_BYTES) return -EINVAL;
    const QueueSpec& spec = kSpecs[q];
    // An empty object stands in when the description has no member for this queue, so the lookups
    // below need no null checks.
    const Json none = Json::object();
    const Json* desc = &none;
    auto all = host.raw.find("pcie_checkpoints");
    if (all != host.raw.end() && all->is_object()) {
        auto it = all->find(spec.key);
        if (it != all->end() && it->is_object()) desc = &*it;
    }
    // The lock keeps concurrent polls on the same die from delivering the same record twice or
    // racing on the lazy creation.
    std::lock_guard<std::mutex> lock(extra.mu);
    if (!extra.host_queues) extra.host_queues = std::make_shared<HostQueues>();
    HostQueues::QueueState& st = extra.host_queues->q[q];
    // Only whole records count: a 200-byte buffer with 88-byte DMA records gives (200 - 8) / 88 =
    // 2.
    const uint64_t room = (size - ZVTOOLS_CKPT_POLL_HEAD_BYTES) / spec.record;
    uint8_t* out = static_cast<uint8_t*>(buf) + ZVTOOLS_CKPT_POLL_HEAD_BYTES;
    uint64_t n = 0;
    auto records = desc->find("records");
    if (records != desc->end() && records->is_array()) {
        // Stops when the buffer is full or the records run out; records not yet delivered wait for
        // the next poll.
        for (; n < room && st.next < records->size(); ++st.next, ++n) {
            const Json& r = (*records)[st.next];
            uint8_t* at = out + n * spec.record;
            if (q == kDma) WriteDma(r, at);
            if (q == kMsg) WriteMsg(r, at);
            if (q == kApp) WriteApp(r, at);
        }
    }
    // Generated records only use the room that the given records left in this poll.
    const uint64_t rate = DescNum(*desc, "rate", 0);
    if (rate != 0) {
        const uint64_t now = SteadyNs();
        if (st.rate_start_ns == 0) st.rate_start_ns = now;
        // For example, rate 1000 with 2.5 s elapsed gives 2500 due; whatever does not fit stays
        // owed to later polls.
        st.due_made =
            static_cast<uint64_t>(static_cast<double>(rate) * static_cast<double>(now - st.rate_start_ns) / 1e9);
        const uint32_t die = static_cast<uint32_t>(DescNum(*desc, "die_index", 0));
        // Each record of one poll gets now + n as its time, so the records differ by at least a
        // nanosecond.
        for (; n < room && st.delivered_generated < st.due_made; ++n, ++st.delivered_generated)
            WriteGenerated(q, st.delivered_generated, die, now + n, out + n * spec.record);
    }
    // The count is in payload bytes, not records: two DMA records give 176. Head bytes other than
    // the count are left as they were.
    const uint32_t count = static_cast<uint32_t>(n * spec.record);
    std::memcpy(static_cast<uint8_t*>(buf) + ZVTOOLS_CKPT_POLL_COUNT_OFFSET, &count, sizeof count);
    return 0;
}

}  // namespace zvsim
