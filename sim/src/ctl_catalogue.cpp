// PCIe-path services of the firmware command catalogue and the runtime
// bookkeeping (the shared-memory window of the video firmware is in
// video_sharedmem.cpp).
//
// Host description fields read here (all optional):
//   host  "runtime": {"current_process": {"pid", "vpid", "level", "ns"},
//                     "extra_counts": n}      counts reported n above what was filled
//   die   "runtime": {"die_id", "ai_version", "version",
//                     "ddr_total", "zones": [[total, free] x 5],
//                     "processes": [{"pid", "vpid", "level", "ns", "zones": [5 values]}]}
//   die   "heartbeat_history": {"die_index": x, "cores": {"<core>": [s0, s1, s20]}}
//   die   "pcie_bandwidth": [up, down], "ecc1"/"ecc2": [[w0, w1, w2], ...],
//         "ecc_count": n, "bars": [address, ...], "tool_words": {"17": v, ...},
//         "ringbuf": [u32 words]
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "ctl_pcie.h"

namespace zvsim {
namespace {

// The zones of the runtime records in zone order (stream, model, VDSP
// operators, shared, ODSP operators).
constexpr zvtools_runtime_zone_s zvtools_runtime_zone_usage_s::*kUsageZones[ZVTOOLS_ZONE_COUNT] = {
    &zvtools_runtime_zone_usage_s::runtime_zone_stream, &zvtools_runtime_zone_usage_s::runtime_zone_model,
    &zvtools_runtime_zone_usage_s::runtime_zone_vdsp_operator, &zvtools_runtime_zone_usage_s::runtime_zone_share,
    &zvtools_runtime_zone_usage_s::runtime_zone_odsp_operator};
// Per-process zones use the same order, so entry k of a process's "zones" list and pair k of the
// die's list name the same zone.
constexpr uint64_t zvtools_runtime_process_info_s::*kProcessZones[ZVTOOLS_ZONE_COUNT] = {
    &zvtools_runtime_process_info_s::zone_stream, &zvtools_runtime_process_info_s::zone_model,
    &zvtools_runtime_process_info_s::zone_vdsp_operator, &zvtools_runtime_process_info_s::zone_share,
    &zvtools_runtime_process_info_s::zone_odsp_operator};

// Only unsigned JSON numbers count; a missing key, any other type or a non-object parent gives
// def.
uint64_t U64(const Json& j, const char* key, uint64_t def = 0)
{
    if (!j.is_object()) return def;
    auto it = j.find(key);
    return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : def;
}

// Null when j is not an object or lacks key; otherwise the result points into j.
const Json* Member(const Json& j, const char* key)
{
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// Reply data placed after a copy of the request header (flag 3, data_len =
// bytes), or from byte 0 when raw; never past read_buf.
void Reply(PcieCall& c, const std::vector<uint8_t>& data, bool after_header)
{
    if (c.rec.read_buf.buf == 0) return;
    uint8_t* out = static_cast<uint8_t*>(Ptr(c.rec.read_buf.buf));
    size_t room = c.rec.read_buf.buf_size;
    size_t at = 0;
    if (after_header) {
        // A buffer too small for the header gets nothing at all, not even the data.
        if (room < sizeof(s_SIM_CMD_REQ)) return;
        // Echoes the caller's header when there is one, otherwise a zeroed header; only flag and
        // data_len are changed.
        s_SIM_CMD_REQ h = c.head != nullptr ? *c.head : s_SIM_CMD_REQ{};
        h.flag = zvtools::kReplyAnswered;
        at = sizeof h;
        size_t n = std::min(data.size(), room - at);
        // data_len is the copied size clamped to 16 bits, so 70000 copied bytes report 65535.
        h.data_len = static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF));
        std::memcpy(out, &h, sizeof h);
    }
    // Data beyond the remaining room is cut off without notice.
    std::memcpy(out + at, data.data(), std::min(data.size(), room - at));
}

// Both helpers write little-endian and drop bytes that would fall past the vector's end, so Put64
// at size minus 3 writes only the low three bytes.
void Put64(std::vector<uint8_t>& v, size_t at, uint64_t x)
{
    for (size_t b = 0; b < 8 && at + b < v.size(); ++b) v[at + b] = static_cast<uint8_t>(x >> (8 * b));
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (size_t b = 0; b < 4 && at + b < v.size(); ++b) v[at + b] = static_cast<uint8_t>(x >> (8 * b));
}

// The reply length the caller asked for in its 241 header (the header's
// 16-bit data_len cannot carry the ECC list's length; the read buffer can).
size_t AskedLen(const PcieCall& c)
{
    // The reply length is everything in the read buffer after the header, or 0 when the buffer is
    // no larger than the header.
    return c.rec.read_buf.buf_size > sizeof(s_SIM_CMD_REQ) ? c.rec.read_buf.buf_size - sizeof(s_SIM_CMD_REQ) : 0;
}

// ---- tool command 241 ----

int Accept(PcieCall& c)
{
    // Acknowledges with 16 zero bytes from offset 0, without a header.
    Reply(c, std::vector<uint8_t>(16, 0), false);
    return 0;
}

int Ecc(PcieCall& c)
{
    // The 1-bit flag reads "ecc1"; any other flag routed here reads "ecc2".
    const char* key = c.rec.flag == fw::kToolEcc1Bit ? "ecc1" : "ecc2";
    // Layout: a u32 count at offset 0, then 24-byte entries of three u64 words from offset 16.
    std::vector<uint8_t> d(AskedLen(c), 0);
    uint32_t n = 0;
    if (const Json* list = Member(c.die.raw, key); list && list->is_array()) {
        for (const Json& e : *list) {
            size_t at = 16 + static_cast<size_t>(n) * 24;
            // Entries that do not fit are dropped and not counted. With 100 bytes asked, entries
            // start at 16, 40 and 64 (ending at 88); the next would end at 112, so n is 3.
            if (at + 24 > d.size()) break;
            // Missing or non-numeric words stay 0; a non-array entry still takes a zeroed slot and
            // is counted.
            for (size_t w = 0; w < 3 && e.is_array() && w < e.size(); ++w)
                Put64(d, at + w * 8, e[w].is_number_unsigned() ? e[w].get<uint64_t>() : 0);
            ++n;
        }
    }
    // ecc_count, when given, replaces the count no matter how many entries were filled.
    Put32(d, 0, static_cast<uint32_t>(U64(c.die.raw, "ecc_count", n)));
    Reply(c, d, true);
    return 0;
}

int Performance(PcieCall& c)
{
    std::vector<uint8_t> d(AskedLen(c));
    // A fixed byte pattern, i*7+1 truncated to 8 bits: byte 40 holds 281 mod 256 = 25.
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7 + 1);
    Reply(c, d, true);
    return 0;
}

int ToolWord(PcieCall& c)
{
    std::vector<uint8_t> d(8, 0);
    // Keyed by the flag in decimal; an absent table or key answers zero in eight raw bytes.
    if (const Json* w = Member(c.die.raw, "tool_words")) Put64(d, 0, U64(*w, std::to_string(c.rec.flag).c_str(), 0));
    Reply(c, d, false);
    return 0;
}

int BarStatus(PcieCall& c)
{
    // Kx9 chips get seven 208-byte records and others six 80-byte ones. Each bar address goes in
    // the fifth 64-bit word (offset 32) of its record, and surplus addresses are ignored.
    const bool kx9 = c.device.chip == Chip::kKx9;
    const size_t record = kx9 ? 208 : 80;
    const size_t count = kx9 ? 7 : 6;
    std::vector<uint8_t> d(record * count, 0);
    if (const Json* bars = Member(c.die.raw, "bars"); bars && bars->is_array()) {
        for (size_t i = 0; i < count && i < bars->size(); ++i)
            Put64(d, i * record + 4 * 8, (*bars)[i].is_number_unsigned() ? (*bars)[i].get<uint64_t>() : 0);
    }
    Reply(c, d, false);
    return 0;
}

// ---- runtime bookkeeping ----

// Fills the caller's arrays for one die or for all; writes into write_buf.
int RuntimeInfo(PcieCall& c)
{
    // The caller's struct in write_buf carries its output array pointers and capacities. It is
    // read first, the arrays are filled through those pointers, and the struct with its counts is
    // then written back over the same buffer.
    if (c.rec.write_buf.buf == 0 || c.rec.write_buf.buf_size < sizeof(zvtools_runtime_info_s)) return -EINVAL;
    zvtools_runtime_info_s info;
    std::memcpy(&info, Ptr(c.rec.write_buf.buf), sizeof info);
    const Host& host = c.call.rt.host();
    int32_t heads = 0, zones = 0, procs = 0;
    for (const DeviceSpec& dev : host.devices) {
        for (const DieSpec& die : dev.dies) {
            // ZVTOOLS_ALL_DIES selects every die; a die without a "runtime" member contributes
            // nothing.
            if (c.rec.die_index != ZVTOOLS_ALL_DIES && die.die_index != c.rec.die_index) continue;
            const Json* rt = Member(die.raw, "runtime");
            if (rt == nullptr) continue;
            // Packs ai_id into the top 8 bits over the low 24 bits of die_index, so ai_id 2 with
            // die 5 gives 0x02000005. Zone and process records use this value; head records use
            // the plain die_index.
            const uint32_t index = (die.ai_id << 24) | (die.die_index & 0xFFFFFFu);
            const Json* plist = Member(*rt, "processes");
            // process_count reports every listed process, even those that a full process array
            // later leaves out.
            const uint32_t nproc = plist && plist->is_array() ? static_cast<uint32_t>(plist->size()) : 0;
            // The counters run across all dies, so each capacity bounds the total over the whole
            // request, not the count per die.
            if (heads < info.info_head_max_num && info.info_head != nullptr) {
                zvtools_runtime_info_head_s h{};
                h.die_index = die.die_index;
                h.die_id = static_cast<uint32_t>(U64(*rt, "die_id", die.ai_id));
                h.ai_version = static_cast<uint32_t>(U64(*rt, "ai_version", 0x01010000));
                h.zone_count = 5;
                h.process_count = nproc;
                if (const Json* v = Member(*rt, "version"); v && v->is_string())
                    SetText(h.version_str, v->get<std::string>());
                std::memcpy(info.info_head + heads, &h, sizeof h);
                ++heads;
            }
            if (zones < info.zone_usage_max_num && info.zone_usage != nullptr) {
                zvtools_runtime_zone_usage_s z{};
                z.die_index = index;
                z.ddr_total_size = U64(*rt, "ddr_total", 0);
                if (const Json* zl = Member(*rt, "zones"); zl && zl->is_array()) {
                    // Takes up to ZVTOOLS_ZONE_COUNT pairs of [total, free]; missing pairs or
                    // values stay 0.
                    for (size_t k = 0; k < ZVTOOLS_ZONE_COUNT && k < zl->size(); ++k) {
                        const Json& pair = (*zl)[k];
                        uint64_t figures[2] = {0, 0};  // total, free
                        for (size_t m = 0; m < 2 && pair.is_array() && m < pair.size(); ++m)
                            figures[m] = pair[m].is_number_unsigned() ? pair[m].get<uint64_t>() : 0;
                        (z.*kUsageZones[k]).total = figures[0];
                        (z.*kUsageZones[k]).free = figures[1];
                    }
                }
                std::memcpy(info.zone_usage + zones, &z, sizeof z);
                ++zones;
            }
            // Stops once the process array is full; the rest of this die's processes and those of
            // later dies are not written.
            for (uint32_t i = 0; i < nproc && procs < info.process_info_max_num && info.process_info != nullptr; ++i) {
                const Json& pj = (*plist)[i];
                zvtools_runtime_process_info_s p{};
                p.die_index = index;
                p.pid = static_cast<uint32_t>(U64(pj, "pid"));
                p.vpid = static_cast<uint32_t>(U64(pj, "vpid", p.pid));
                p.level = static_cast<uint32_t>(U64(pj, "level"));
                p.ns = U64(pj, "ns");
                if (const Json* zl = Member(pj, "zones"); zl && zl->is_array()) {
                    for (size_t k = 0; k < ZVTOOLS_ZONE_COUNT && k < zl->size(); ++k)
                        p.*kProcessZones[k] = (*zl)[k].is_number_unsigned() ? (*zl)[k].get<uint64_t>() : 0;
                }
                std::memcpy(info.process_info + procs, &p, sizeof p);
                ++procs;
            }
        }
    }
    const Json* hrt = Member(host.raw, "runtime");
    // extra_counts is added to all three reported counts, so they can exceed what was actually
    // written.
    const int32_t extra = hrt ? static_cast<int32_t>(U64(*hrt, "extra_counts", 0)) : 0;
    info.info_head_num = heads + extra;
    info.zone_usage_num = zones + extra;
    info.process_info_num = procs + extra;
    zvtools_current_process_info_s cur{};
    cur.die_index = c.rec.die_index;
    // Without a "current_process" member, the simulator's own pid stands for both pid and vpid.
    cur.pid = cur.vpid = static_cast<uint32_t>(getpid());
    if (const Json* cp = hrt ? Member(*hrt, "current_process") : nullptr) {
        cur.pid = static_cast<uint32_t>(U64(*cp, "pid", cur.pid));
        cur.vpid = static_cast<uint32_t>(U64(*cp, "vpid", cur.vpid));
        cur.level = static_cast<uint32_t>(U64(*cp, "level", 0));
        cur.ns = U64(*cp, "ns", 0);
    }
    std::memcpy(&info.current_process_info, &cur, sizeof cur);
    // Applies only when the member exists; the three capacities then all take its value, or 0 if
    // it is not an unsigned number.
    if (hrt != nullptr && Member(*hrt, "reported_capacity") != nullptr) {
        // A driver that writes its own capacities back over the caller's.
        const int32_t cap = static_cast<int32_t>(U64(*hrt, "reported_capacity", 0));
        info.info_head_max_num = info.zone_usage_max_num = info.process_info_max_num = cap;
    }
    std::memcpy(Ptr(c.rec.write_buf.buf), &info, sizeof info);
    c.call.Field("heads=" + std::to_string(heads) + " zones=" + std::to_string(zones) +
                 " processes=" + std::to_string(procs));
    return 0;
}

int CurrentProcess(PcieCall& c)
{
    // Uses the same defaults as the current-process part of RuntimeInfo, written alone into
    // write_buf.
    if (c.rec.write_buf.buf == 0 || c.rec.write_buf.buf_size < sizeof(zvtools_current_process_info_s)) return -EINVAL;
    zvtools_current_process_info_s cur{};
    cur.die_index = c.rec.die_index;
    cur.pid = cur.vpid = static_cast<uint32_t>(getpid());
    const Json* hrt = Member(c.call.rt.host().raw, "runtime");
    if (const Json* cp = hrt ? Member(*hrt, "current_process") : nullptr) {
        cur.pid = static_cast<uint32_t>(U64(*cp, "pid", cur.pid));
        cur.vpid = static_cast<uint32_t>(U64(*cp, "vpid", cur.vpid));
        cur.level = static_cast<uint32_t>(U64(*cp, "level", 0));
        cur.ns = U64(*cp, "ns", 0);
    }
    std::memcpy(Ptr(c.rec.write_buf.buf), &cur, sizeof cur);
    return 0;
}

// Every core advances by default: counter of core k in sample s is
// (100 - s) * 100 + k + 1. "cores" overrides samples 0, 1 and 20 of a core.
int HeartbeatCounts(PcieCall& c)
{
    if (c.rec.write_buf.buf == 0 || c.rec.write_buf.buf_size < sizeof(zvtools_heartbeat_count_s)) return -EINVAL;
    std::vector<zvtools_heartbeat_count_s> h(1);
    zvtools_heartbeat_count_s& hb = h[0];
    for (uint32_t s = 0; s < ZVTOOLS_HEARTBEAT_SAMPLES; ++s)
        for (uint32_t k = 0; k < ZVTOOLS_HEARTBEAT_CORES; ++k) hb.count[s][k] = (100 - s) * 100 + k + 1;
    hb.die_index = c.rec.die_index;
    if (const Json* hh = Member(c.die.raw, "heartbeat_history")) {
        // A die_index given in the history replaces the requested one.
        hb.die_index = static_cast<uint32_t>(U64(*hh, "die_index", c.rec.die_index));
        if (const Json* cores = Member(*hh, "cores"); cores && cores->is_object()) {
            for (auto it = cores->begin(); it != cores->end(); ++it) {
                int core = std::atoi(it.key().c_str());
                // Core keys are parsed with atoi; cores out of range and entries that are not
                // three-element arrays are skipped.
                if (core < 0 || core >= ZVTOOLS_HEARTBEAT_CORES || !it->is_array() || it->size() != 3) continue;
                const int samples[3] = {0, 1, 20};
                for (size_t i = 0; i < 3; ++i)
                    hb.count[samples[i]][core] = (*it)[i].is_number_unsigned() ? (*it)[i].get<uint32_t>() : 0;
            }
        }
    }
    std::memcpy(Ptr(c.rec.write_buf.buf), &hb, sizeof hb);
    return 0;
}

int RingBuffer(PcieCall& c)
{
    // Returns 800 u32 words (3200 bytes) raw; extra words are ignored and missing ones stay 0.
    std::vector<uint8_t> d(3200, 0);
    if (const Json* w = Member(c.die.raw, "ringbuf"); w && w->is_array()) {
        for (size_t i = 0; i < w->size() && i < 800; ++i)
            Put32(d, i * 4, (*w)[i].is_number_unsigned() ? (*w)[i].get<uint32_t>() : 0);
    }
    Reply(c, d, false);
    return 0;
}

// Maps each tool or runtime flag to its handler; several flags share Accept or ToolWord.
const PcieRow kCatalogueSubRows[] = {
    {fw::kToolPcieReset, "pcie reset", Accept},
    {fw::kToolPcieReboot, "pcie reboot", Accept},
    {fw::kToolPcieExec, "pcie exec", Accept},
    {fw::kToolEcc1Bit, "ecc 1-bit list", Ecc},
    {fw::kToolEcc2Bit, "ecc 2-bit list", Ecc},
    {fw::kToolPerformance, "performance counters", Performance},
    {fw::kToolPcieBoot, "pcie boot", Accept},
    {fw::kToolBarReset, "bar reset", ToolWord},
    {fw::kToolBarStatus, "bar status", BarStatus},
    {fw::kToolRebootDdrbw, "reboot ddr bandwidth", ToolWord},
    {fw::kToolBandwidthTest, "bandwidth test", ToolWord},
    {fw::kPcieRuntimeInfo, "runtime info", RuntimeInfo},
    {fw::kPcieCurrentProcess, "current process", CurrentProcess},
    {fw::kPcieHeartbeatCounts, "heartbeat history", HeartbeatCounts},
    {fw::kPcieRingBuffer, "ring buffer", RingBuffer},
};
// Registers the rows through a namespace-scope object, whose constructor runs during static
// initialization.
const PcieSubRegistrar kRegisterCatalogueSubs(kCatalogueSubRows);

}  // namespace

}  // namespace zvsim
