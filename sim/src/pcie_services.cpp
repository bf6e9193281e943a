// PCIe path sub-commands of the driver services: PCIe bandwidth (1), ring
// counters (8), board-box word (14), DDR bandwidth (24, 29), topology text
// (25), GPU figures (26), RAS records (28), VF figures (30, 31), PCIe
// bandwidth monitor (32), video command (33) and diagnostic command (34).
//
// Description fields read (all optional): die "pcie_bandwidth" [up, down],
// "ring_counters" [words], "ring_step" [words], "ras" and "ras_history" (lists of 8-word records:
// time, packed word, six payload words), "ras_force_count", "ddr_rates"
// [[up, down] per controller], "kx5_first" / "kx5_second" [up, down],
// "gfx_utilization", "gfx_pf_index", "gfx_memory_total", "gfx_memory_used",
// "vf_gfx", "vf_video";
// card "bbox_info"; host "topology" (text).
#include <algorithm>
#include <vector>

#include "ctl_pcie.h"

namespace zvsim {
namespace {

void PutU32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    if (off + 4 <= b.size()) std::memcpy(b.data() + off, &v, 4);
}
void PutU64(std::vector<uint8_t>& b, size_t off, uint64_t v)
{
    if (off + 8 <= b.size()) std::memcpy(b.data() + off, &v, 8);
}

uint64_t ServiceU64(const Json& obj, const char* key, uint64_t fallback)
{
    auto it = obj.find(key);
    return it != obj.end() && it->is_number_unsigned() ? it->get<uint64_t>() : fallback;
}

// Copies data into write_buf (the records that travel in and out there).
void DeliverWrite(PcieCall& c, const std::vector<uint8_t>& data)
{
    if (c.rec.write_buf.buf == 0) return;
    std::memcpy(Ptr(c.rec.write_buf.buf), data.data(), std::min<size_t>(data.size(), c.rec.write_buf.buf_size));
}

// 1: upstream and downstream counters after a 16-byte header. With the die's
// "pcie_bandwidth_step" [up, down] every read advances the counters by one step.
int PcieBandwidth(PcieCall& c)
{
    constexpr int kBandwidthReads = -1;  // read count, kept with the die's stored values
    std::vector<uint64_t> v = JsonWords(c.die.raw, "pcie_bandwidth");
    const std::vector<uint64_t> step = JsonWords(c.die.raw, "pcie_bandwidth_step");
    v = {v.size() > 0 ? v[0] : 1000, v.size() > 1 ? v[1] : 2000};
    if (!step.empty()) {
        std::lock_guard<std::mutex> lock(c.state.mu);
        std::vector<uint64_t>& count = c.state.stored[kBandwidthReads];
        if (count.empty()) count.push_back(0);
        const uint64_t reads = ++count[0];
        for (size_t i = 0; i < 2 && i < step.size(); ++i) v[i] += step[i] * reads;
    }
    std::vector<uint8_t> out(32, 0);
    if (c.head != nullptr) std::memcpy(out.data(), c.head, sizeof *c.head), out[6] = zvtools::kReplyAnswered;
    PutU64(out, 16, v[0]);
    PutU64(out, 24, v[1]);
    Deliver(c, out);
    return 0;
}

// 8: ring counters (words from the description, else 1, 2, 3, ...). With the
// die's "ring_step" words every read advances each counter by its step
// (32-bit wrap), as the CSRAM counters of sub-command 9 do.
int RingCounters(PcieCall& c)
{
    constexpr int kRingReads = -8;  // read count, kept with the die's stored values
    std::vector<uint64_t> v = JsonWords(c.die.raw, "ring_counters");
    if (v.empty())
        for (uint64_t i = 1; i <= 8; ++i) v.push_back(i);
    const size_t count = c.rec.read_buf.buf_size / 4;
    Deliver(c, WordBytes(SteppedWords(c, v, "ring_step", kRingReads, count), count));
    return 0;
}

// 14: the board-box word of the card, answered in addr.
int BboxInfo(PcieCall& c)
{
    // The card is the one the request names by its device id.
    const DeviceSpec* device = &c.device;
    for (const DeviceSpec& d : c.call.rt.host().devices)
        if (d.dev_id == c.rec.device_id) device = &d;
    c.call.Field("device=" + std::to_string(c.rec.device_id));
    c.rec.addr = ServiceU64(device->raw, "bbox_info", 0);
    return 0;
}

// 24: kx9 DDR bandwidth record (8,456 bytes) in write_buf.
int DdrBandwidth(PcieCall& c)
{
    std::vector<uint8_t> out(8456, 0);
    auto it = c.die.raw.find("ddr_rates");
    for (uint32_t mc = 0; mc < 16; ++mc) {
        uint64_t up = 100 + mc, down = 200 + mc;
        if (it != c.die.raw.end() && it->is_array() && mc < it->size() && (*it)[mc].is_array() &&
            (*it)[mc].size() == 2) {
            up = (*it)[mc][0].get<uint64_t>();
            down = (*it)[mc][1].get<uint64_t>();
        }
        PutU64(out, mc * 16, up);
        PutU64(out, mc * 16 + 8, down);
    }
    PutU64(out, 256, 100000);
    DeliverWrite(c, out);
    return 0;
}

// 29: kx5 DDR counters (8,200 bytes) in write_buf: the interval is the addr
// word; the second snapshot is 65,536 × (controller + 1) above the first
// (downstream twice that), unless the die gives "kx5_first" / "kx5_second".
int DdrCountersKx5(PcieCall& c)
{
    std::vector<uint8_t> out(8200, 0);
    const std::vector<uint64_t> f = JsonWords(c.die.raw, "kx5_first");  // [up, down] for every port
    const std::vector<uint64_t> s = JsonWords(c.die.raw, "kx5_second");
    PutU64(out, 0, c.rec.addr);
    for (uint32_t mc = 0; mc < 16; ++mc) {
        for (uint32_t port = 0; port < 16; ++port) {
            size_t first = 8 + mc * 256 + port * 16;
            size_t second = 4104 + mc * 256 + port * 16;
            uint64_t delta = 65536ull * (mc + 1);
            PutU64(out, first, f.size() > 0 ? f[0] : 1000);
            PutU64(out, first + 8, f.size() > 1 ? f[1] : 2000);
            PutU64(out, second, s.size() > 0 ? s[0] : 1000 + delta);
            PutU64(out, second + 8, s.size() > 1 ? s[1] : 2000 + 2 * delta);
        }
    }
    DeliverWrite(c, out);
    return 0;
}

// 25: card-to-CPU topology text, one entry per card.
int Topology(PcieCall& c)
{
    std::string text;
    auto it = c.call.rt.host().raw.find("topology");
    if (it != c.call.rt.host().raw.end() && it->is_string()) {
        text = it->get<std::string>();
    } else {
        for (const DeviceSpec& d : c.call.rt.host().devices)
            text += "pci_name:[" + d.pci_bus + "]*numa_node:[0]*node_cpus:[0-7];";
    }
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    if (out.size() > c.rec.read_buf.buf_size) return -ENOSPC;
    Deliver(c, out);
    return 0;
}

// 26: GPU utilisation (addr 2) or memory (addr 3) for the PFs of the list.
int GfxFigures(PcieCall& c)
{
    if (c.rec.write_buf.buf == 0 || c.rec.write_buf.buf_size < 528) return -EINVAL;
    uint32_t count = 0;
    std::memcpy(&count, Ptr(c.rec.write_buf.buf), 4);
    count = std::min<uint32_t>(count, 128);
    std::vector<uint32_t> pfs(count);
    if (count) std::memcpy(pfs.data(), static_cast<uint8_t*>(Ptr(c.rec.write_buf.buf)) + 4, count * 4);
    if (c.rec.addr == 2) {
        std::vector<uint8_t> out(1028, 0);
        PutU32(out, 0, count);
        uint32_t util = static_cast<uint32_t>(ServiceU64(c.die.raw, "gfx_utilization", 42));
        auto forced = c.die.raw.find("gfx_pf_index");  // answer for another PF than asked
        for (uint32_t i = 0; i < count; ++i) {
            PutU32(out, 4 + i * 8, forced != c.die.raw.end() ? forced->get<uint32_t>() : pfs[i]);
            PutU32(out, 8 + i * 8, util);
        }
        Deliver(c, out);
        return 0;
    }
    if (c.rec.addr == 3) {
        std::vector<uint8_t> out(26116, 0);
        PutU32(out, 0, count);
        for (uint32_t i = 0; i < count; ++i) {
            size_t e = 4 + i * 204;
            PutU32(out, e, pfs[i]);
            PutU64(out, e + 4, ServiceU64(c.die.raw, "gfx_memory_total", 1ull << 30));
            PutU64(out, e + 108, ServiceU64(c.die.raw, "gfx_memory_used", 1ull << 28));
        }
        Deliver(c, out);
        return 0;
    }
    return -EINVAL;
}

// 28: RAS records from position pos, at most max_count of them.
int RasRecords(PcieCall& c)
{
    constexpr size_t kHead = offsetof(zvtools_err_info_t, records), kRec = sizeof(tarnwick_ras_err_info),
                     kMax = kRasRawRecords;
    if (c.rec.read_buf.buf == 0 || c.rec.read_buf.buf_size < kHead + kMax * kRec) return -EINVAL;
    auto* buf = static_cast<uint8_t*>(Ptr(c.rec.read_buf.buf));
    uint32_t pos = 0;
    std::memcpy(&pos, buf, 4);
    uint8_t max_count = buf[4];
    uint8_t type = buf[5];
    auto it = c.die.raw.find(type == 1 ? "ras_history" : "ras");
    size_t total = it != c.die.raw.end() && it->is_array() ? it->size() : 0;
    // A description may force the driver's count (to model a misbehaving one).
    uint64_t forced = ServiceU64(c.die.raw, "ras_force_count", 256);
    size_t n = pos < total ? std::min<size_t>(total - pos, max_count) : 0;
    n = std::min(n, kMax);
    for (size_t i = 0; i < n; ++i) {
        const Json& r = (*it)[pos + i];
        for (size_t w = 0; w < 8 && w < r.size(); ++w) {
            uint32_t v = r[w].get<uint32_t>();
            std::memcpy(buf + kHead + i * kRec + w * 4, &v, 4);
        }
    }
    buf[6] = static_cast<uint8_t>(forced < 256 ? forced : n);
    c.call.Field("pos=" + std::to_string(pos));
    c.call.Field("count=" + std::to_string(buf[6]));
    return 0;
}

// 30 / 31: VF figures: the 12-byte request echoed as header, then a byte
// pattern per selected VF.
// With the die's "vf_gfx" list, a graphics request (information type 0) is
// answered with the presence mask and one 128-byte record per listed
// function: {"fn", "util" (1/100 %), "ded_used", "shared_used",
// "ded_total", "shared_total"}.
bool VfGraphics(PcieCall& c, const uint8_t (&req)[12])
{
    auto list = c.die.raw.find("vf_gfx");
    uint32_t type = 0;
    std::memcpy(&type, req + 4, 4);
    if (list == c.die.raw.end() || !list->is_array() || type != 0) return false;
    std::vector<uint8_t> out(12 + 8 * 128, 0);
    std::memcpy(out.data(), req, 8);
    uint32_t mask = 0;
    for (const Json& f : *list) {
        const uint64_t fn = ServiceU64(f, "fn", 0);
        if (fn > 7) continue;
        mask |= 1u << fn;
        const size_t r = 12 + 128 * fn;
        PutU32(out, r + 8, static_cast<uint32_t>(ServiceU64(f, "util", 0)));
        PutU64(out, r + 16, ServiceU64(f, "ded_used", 0));
        PutU64(out, r + 24, ServiceU64(f, "shared_used", 0));
        PutU64(out, r + 32, ServiceU64(f, "ded_total", 0));
        PutU64(out, r + 40, ServiceU64(f, "shared_total", 0));
    }
    PutU32(out, 8, mask);
    Deliver(c, out);
    return true;
}

// With the die's "vf_video" list, a video request (information type 1) is
// answered with the presence mask and, from byte 12, 628-byte units: per
// listed function a VF header unit (0x55AA55AA at bytes 12 and 16, function
// number at 76, length of the channel units that follow at 136), then one
// unit per channel: channel id at 8, die id at 12, device id at 16, type at
// 36 (0 encoder, 1 decoder), process id at 44, decoder reference and busy
// counts at 132/136, encoder reference and busy counts at 256/260. Functions:
// {"fn", "channels": [{"id", "type", "pid", "ref_step", "busy_step"}]}; each
// read advances a channel's reference and busy counts (of its own kind) by one
// step more (32-bit wrap), so that two reads show busy cycles.
bool VfVideo(PcieCall& c, const uint8_t (&req)[12])
{
    constexpr size_t kUnit = 628;
    constexpr uint32_t kVfMark = 0x55AA55AA;
    constexpr int kVideoReads = -31;  // read count, kept with the die's stored values
    auto list = c.die.raw.find("vf_video");
    uint32_t type = 0;
    std::memcpy(&type, req + 4, 4);
    if (list == c.die.raw.end() || !list->is_array() || type != 1) return false;
    uint64_t reads = 0;
    {
        std::lock_guard<std::mutex> lock(c.state.mu);
        std::vector<uint64_t>& count = c.state.stored[kVideoReads];
        if (count.empty()) count.push_back(0);
        reads = ++count[0];
    }
    std::vector<uint8_t> out(12, 0);
    std::memcpy(out.data(), req, 8);
    uint32_t mask = 0;
    for (const Json& f : *list) {
        const uint64_t fn = ServiceU64(f, "fn", 0);
        if (fn > 7) continue;
        mask |= 1u << fn;
        auto channels = f.find("channels");
        const size_t n = channels != f.end() && channels->is_array() ? channels->size() : 0;
        const size_t head = out.size();
        out.resize(head + kUnit * (n + 1), 0);
        PutU32(out, head + 12, kVfMark);
        PutU32(out, head + 16, kVfMark);
        PutU32(out, head + 76, static_cast<uint32_t>(fn));
        PutU32(out, head + 136, static_cast<uint32_t>(kUnit * n));
        for (size_t k = 0; k < n; ++k) {
            const Json& ch = (*channels)[k];
            const size_t u = head + kUnit * (k + 1);
            const uint32_t kind = static_cast<uint32_t>(ServiceU64(ch, "type", 0));
            const uint32_t ref = static_cast<uint32_t>(ServiceU64(ch, "ref_step", 0) * reads);
            const uint32_t busy = static_cast<uint32_t>(ServiceU64(ch, "busy_step", 0) * reads);
            PutU32(out, u + 8, static_cast<uint32_t>(ServiceU64(ch, "id", k)));
            PutU32(out, u + 12, c.die.die_id);
            PutU32(out, u + 16, c.device.dev_id);
            PutU32(out, u + 36, kind);
            PutU32(out, u + 44, static_cast<uint32_t>(ServiceU64(ch, "pid", 0)));
            PutU32(out, u + (kind == 1 ? 132 : 256), ref);
            PutU32(out, u + (kind == 1 ? 136 : 260), busy);
        }
    }
    PutU32(out, 8, mask);
    Deliver(c, out);
    return true;
}

int VfFigures(PcieCall& c)
{
    if (c.rec.write_buf.buf == 0 || c.rec.write_buf.buf_size < 12 || c.rec.read_buf.buf == 0) return -EINVAL;
    uint8_t req[12];
    std::memcpy(req, Ptr(c.rec.write_buf.buf), 12);
    if (VfGraphics(c, req) || VfVideo(c, req)) return 0;
    auto* out = static_cast<uint8_t*>(Ptr(c.rec.read_buf.buf));
    size_t n = std::min<size_t>(c.rec.read_buf.buf_size, 12);
    std::memcpy(out, req, n);
    if (c.rec.read_buf.buf_size > 12) std::memset(out + 12, 0x5A, std::min<size_t>(c.rec.read_buf.buf_size - 12, 4096));
    return 0;
}

// 32: PCIe bandwidth monitor record (88 bytes).
int PcieBwMonitor(PcieCall& c)
{
    std::vector<uint8_t> out(sizeof(zvtools_pcie_bw_monitor_s), 0);
    PutU64(out, 8, 123456789);
    for (size_t l = 0; l < 3; ++l) {
        PutU64(out, 16 + l * 24 + 4, 1000 * (l + 1));
        PutU64(out, 16 + l * 24 + 16, 2000 * (l + 1));
    }
    Deliver(c, out);
    return 0;
}

// 33: video command: the record comes back with byte 20 set to 1 (answered).
int VideoCommand(PcieCall& c)
{
    constexpr size_t kSize = sizeof(zvtools_video_cmd_s);
    if (c.rec.write_buf.buf == 0 || c.rec.read_buf.buf == 0 || c.rec.write_buf.buf_size < kSize ||
        c.rec.read_buf.buf_size < kSize)
        return -EINVAL;
    std::vector<uint8_t> rec(kSize);
    std::memcpy(rec.data(), Ptr(c.rec.write_buf.buf), kSize);
    rec[20] = 1;
    std::memcpy(Ptr(c.rec.read_buf.buf), rec.data(), kSize);
    return 0;
}

// 34: diagnostic command: nothing but the status.
int DiagCommand(PcieCall& c)
{
    c.call.Field("subcmd=" + std::to_string(c.rec.addr));
    return 0;
}

const PcieRow kServiceSubRows[] = {
    {fw::kToolBandwidth, "PCIe bandwidth", PcieBandwidth},
    {fw::kPcieRingCounters, "ring counters", RingCounters},
    {fw::kPcieBboxInfo, "board-box information", BboxInfo},
    {fw::kPcieDdrBandwidth, "DDR bandwidth", DdrBandwidth},
    {fw::kPcieTopology, "card-to-CPU topology", Topology},
    {fw::kPcieGfxFigures, "GPU figures", GfxFigures},
    {fw::kPcieRasRecords, "RAS error records", RasRecords},
    {fw::kPcieDdrCountersKx5, "kx5 DDR counters", DdrCountersKx5},
    {fw::kPcieVfGfxFigures, "VF graphics figures", VfFigures},
    {fw::kPcieVfVideoFigures, "VF video figures", VfFigures},
    {fw::kPcieBwMonitor, "PCIe bandwidth monitor", PcieBwMonitor},
    {fw::kPcieVideoCommand, "video command", VideoCommand},
    {fw::kPcieDiagCommand, "diagnostic command", DiagCommand},
};
const PcieSubRegistrar kRegisterServiceSubs(kServiceSubRows);

}  // namespace
}  // namespace zvsim
