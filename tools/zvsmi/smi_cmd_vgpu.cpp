// vgpu: the live monitor of the virtual functions of kx9 dies: graphics
// utilisation and memory per VF, the die's video load shared out to its VFs,
// and per-VF video utilisation from the VFs' channel counters.
#include <bitset>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_output.h"
#include "smi_pmon.h"
#include "smi_sampler.h"
#include "smi_signal.h"
#include "smi_tasks.h"
#include "smi_tree.h"
#include "smi_vgpu.h"
#include "zvtools_console.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_property_check.h"
#include "zvtools_services.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace smi {

// Draws two successive values of the multiplicative congruential step state = state * 16807 mod
// (2^31 - 1). It combines them into one fraction and halves it, so the result lies in [0, 0.5). A
// seed that reduces to 0 is moved to 1, because that step never leaves the state 0. For example,
// seed 0 gives r1 = 16807.
double VgpuJitter(uint32_t seed)
{
    constexpr uint64_t kModulus = 2147483647u;  // 2^31 - 1
    uint64_t state = seed % kModulus;
    if (state == 0) state = 1;
    state = state * 16807u % kModulus;
    const double r1 = static_cast<double>(state);
    state = state * 16807u % kModulus;
    const double r2 = static_cast<double>(state);
    const double range = 2147483646.0;
    return ((r1 - 1) + (r2 - 1) * range) / (range * range) * 0.5;
}

// Spreads a die value over VF `vf` by subtracting the jitter and adding vf/25. For example, 30
// with jitter 0.2 gives 29.80 for VF 0 and 29.88 for VF 2. A zero die value stays zero for every
// VF, and a negative result is clamped to 0.
double VgpuVfShare(double dieValue, double jitter, unsigned vf)
{
    if (dieValue == 0) return 0;
    const double v = dieValue - jitter + vf / 25.0;
    return v < 0 ? 0 : v;
}

}  // namespace smi

namespace {

enum View { kGfx = 0, kGfxMem = 1, kDieVideo = 2, kVfVideo = 3, kViews = 4 };
const char* const kViewWords[kViews] = {"gfx", "gfx_mem", "debug_video", "video"};

constexpr size_t kGfxBytes = 1048576;
constexpr size_t kGfxRecord = 128;
constexpr size_t kSampleBytes = smi::kVfVideoSampleBytes;
constexpr unsigned kMaxVfs = 7;  // functions 1 to 7 of a PF
constexpr unsigned kVfNumField = 1u << 13;
constexpr unsigned kVgpuClockCount = 25;
enum VgpuClock { kVgpuVclk = 0, kVgpuDclk = 4, kVgpuEclk = 7 };

// Reads an unaligned native-order word out of a raw buffer through memcpy, so no cast of the
// buffer pointer is needed; the caller must keep off + 4 inside the buffer.
uint32_t VgpuU32(const uint8_t* p, size_t off)
{
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
uint64_t VgpuU64(const uint8_t* p, size_t off)
{
    uint64_t v;
    std::memcpy(&v, p + off, 8);
    return v;
}

// Two fixed decimals, as every percentage column is printed: 45.6 becomes "45.60".
std::string Fixed2(double v)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision(2) << v;
    return s.str();
}

// A unit starts a VF group only when its words at offsets 12 and 16 are equal and hold one of the
// two marker values; VfChannels stops at the first unit that fails this.
bool VfHeader(const uint8_t* unit)
{
    const uint32_t a = VgpuU32(unit, 12), b = VgpuU32(unit, 16);
    return a == b && (a == 0x55AA55AAu || a == 0x55AA55ABu);
}

// Channel units of function `fn` in a video sample, by process id; bounded
// by the sample.
std::map<int32_t, std::vector<smi::ChannelCounters>> VfChannels(const uint8_t* sample, unsigned fn)
{
    std::map<int32_t, std::vector<smi::ChannelCounters>> out;
    constexpr size_t kUnit = smi::kFilterUnitBytes;
    // The sample has a 12-byte head, then fixed-size units. Each group is one header unit followed
    // by its channel units. The header's byte length at offset 136 gives the number of channel
    // units, and its function number sits at offset 76.
    const size_t units = (kSampleBytes - 12) / kUnit;
    size_t k = 0;
    while (k < units) {
        const uint8_t* head = sample + 12 + k * kUnit;
        const uint32_t length = VgpuU32(head, 136);
        if (!VfHeader(head) || length == 0) break;
        if (VgpuU32(head, 76) != fn) {
            // Another function's group is stepped over by its length in whole units plus the
            // header unit.
            k += length / kUnit + 1;
            continue;
        }
        // Rounds the length up to whole units, with at least one, and never reads past the last
        // unit of the sample. Channels are keyed by the process id at unit offset 44, so one
        // process may own several channels.
        const size_t count = std::max<size_t>(1, (length + kUnit - 1) / kUnit);
        for (size_t u = 1; u <= count && k + u < units; ++u) {
            const uint8_t* c = head + u * kUnit;
            out[static_cast<int32_t>(VgpuU32(c, 44))].push_back(smi::ChannelCounters{
                VgpuU32(c, 8), VgpuU32(c, 12), VgpuU32(c, 16), VgpuU32(c, 36), static_cast<int32_t>(VgpuU32(c, 44)),
                VgpuU32(c, 132), VgpuU32(c, 136), VgpuU32(c, 256), VgpuU32(c, 260)});
        }
        k += count + 1;
    }
    return out;
}

// The busy count in MHz of the engine clock, relative to the reference count in MHz of the video
// clock, as a percentage. For example, busy 500000 at 1000 MHz gives 500, and ref 1000000 at 1000
// MHz gives 1000, so the result is 50%. A reference of 0 counts as 1.
double UtilRate(uint32_t busy, uint32_t ref, uint64_t clock, uint64_t vclk)
{
    if (clock == 0 || vclk == 0) return 0;  // a clock that could not be read gives no value
    const double r = ref == 0 ? 1.0 : ref;
    return (busy / (clock / 1e6)) / (r / (vclk / 1e6)) * 100.0;
}

struct VfTotals {
    double enc = 0, dec = 0;
};

// Encoder and decoder totals of function `fn` between two samples.
VfTotals CalcVfCodecUtilisation(const uint8_t* older, const uint8_t* newer, unsigned fn, uint64_t eclk, uint64_t vclk,
                                uint64_t dclk)
{
    VfTotals t;
    const auto before = VfChannels(older, fn);
    const auto after = VfChannels(newer, fn);
    // Only processes present in both samples count. Each older channel is paired with newer
    // channels of the same dev, die and channel. Type 1 is scored as a decoder on dclk and type 0
    // as an encoder on eclk. The last matching pair sets the value, and every channel adds to the
    // function's totals.
    for (const auto& proc : before) {
        auto cur = after.find(proc.first);
        if (cur == after.end()) continue;
        for (const smi::ChannelCounters& o : proc.second) {
            double enc = 0, dec = 0;
            for (const smi::ChannelCounters& c : cur->second) {
                if (c.dev != o.dev || c.die != o.die || c.channel != o.channel) continue;
                if (o.type == 1 && c.type == 1)
                    dec = UtilRate(smi::CounterDiff(o.decBusy, c.decBusy), smi::CounterDiff(o.decRef, c.decRef), dclk,
                                   vclk);
                else if (o.type == 0 && c.type == 0)
                    enc = UtilRate(smi::CounterDiff(o.encBusy, c.encBusy), smi::CounterDiff(o.encRef, c.encRef), eclk,
                                   vclk);
            }
            t.enc += enc;
            t.dec += dec;
        }
    }
    return t;
}

// Working state of one vgpu run, shared by ExecCmd and every refresh; the per-die vectors are
// indexed like `channels`.
struct VgpuState {
    CTask* task = nullptr;
    // The selected dies, in the order rows are produced; null entries are skipped everywhere.
    std::vector<zvtools::CSMI*> channels;
    // One kGfxBytes buffer, cleared and refilled for each graphics read.
    std::vector<uint8_t> gfx;
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // Freed with std::free because ExecCmd allocates them with calloc.
    std::unique_ptr<uint8_t, Free> previous, current;  // channel count x 64 MiB, video view only
    // Each die's older and newer sample, in one of the two areas; they trade
    // places after a refresh, so no sample is copied.
    std::vector<uint8_t*> olderSample, newerSample;
    // True until a die's first video refresh, which then uses the sample taken in ExecCmd as its
    // older sample without swapping.
    std::vector<bool> firstPass;
    // Points into TaskState, so each die's previous utilisation snapshot survives from one refresh
    // to the next.
    std::vector<zvtools_kx9_csramInfo_s>* snapshots = nullptr;
    std::bitset<kViews> views;
    bool refused = false;  // a channel was reported as not supporting the command
};

// Whether the channel's die answers vgpu; `reason` names it when not.
bool Supported(zvtools::CSMI* smi, std::string& reason)
{
    return zvtools_check_func_surpport(static_cast<int>(smi->m_nChipType), "vgpu", reason, smi->GetVfFlag());
}

void ReportUnsupported(const std::string& reason)
{
    std::cout << "[Function Error] " << reason << " not support this function." << std::endl;
}

// Prints the card index only when it differs from the last one printed in this refresh, so the
// rows of one card show it once. The PF and VF numbers fill the next two columns.
std::string Lead(int aic, int& remembered, unsigned pfn, unsigned vf)
{
    std::ostringstream s;
    s << std::right;
    if (aic != remembered) {
        s << std::setw(3) << aic;
        remembered = aic;
    } else {
        s << std::setw(3) << " ";
    }
    s << std::setw(8) << pfn << std::setw(8) << vf;
    return s.str();
}

void GraphicsRows(VgpuState& st, zvtools::CSMI* smi, unsigned vfs, int aic, int& remembered, bool withUtil,
                  std::vector<std::string>& rows)
{
    CSmiDataFormat& fmt = *st.task->pDataFormat;
    // Cleared first, so a read that fills less leaves zeros rather than the previous refresh's
    // data.
    std::fill(st.gfx.begin(), st.gfx.end(), 0);
    zvtools_vf_perf_req_s req{0, 0, 0xFF};
    smi->VfPerfRead(&req, st.gfx.data(), static_cast<int>(kGfxBytes));
    // Bit n of the word at byte 8 marks VF function n as present. Its 128-byte record starts at 12
    // + 128 * n, so n = 3 starts at byte 396. Function n is shown as VF n - 1.
    const uint32_t mask = VgpuU32(st.gfx.data(), 8);
    if (withUtil) ZV_LOG(zvtools::DEBUG, "[%s:] bitmap: 0x%x.\n", mask);
    const unsigned pfn = smi->m_zcSysCfg[1];
    for (unsigned n = 1; n <= vfs; ++n) {
        if ((mask >> n & 1u) == 0) continue;
        const uint8_t* r = st.gfx.data() + 12 + kGfxRecord * n;
        const uint64_t dedUsed = VgpuU64(r, 16), shrUsed = VgpuU64(r, 24), dedTotal = VgpuU64(r, 32),
                       shrTotal = VgpuU64(r, 40);
        std::ostringstream s;
        s << std::right << Lead(aic, remembered, pfn, n - 1);
        // Utilisation is stored in hundredths: 4567 prints as 45.67.
        if (withUtil) s << std::setw(10) << Fixed2(VgpuU32(r, 8) / 100.0);
        // The usage percentages are given the total and the free amount (total minus used).
        s << std::setw(20) << fmt.FormatByteSize(dedUsed) + "/" + fmt.FormatByteSize(dedTotal) << std::setw(21)
          << fmt.FormatUsagePercent(dedTotal, dedTotal - dedUsed) << std::setw(18)
          << fmt.FormatByteSize(shrUsed) + "/" + fmt.FormatByteSize(shrTotal) << std::setw(18)
          << fmt.FormatUsagePercent(shrTotal, shrTotal - shrUsed);
        rows.push_back(s.str());
    }
}

void DieVideoRows(VgpuState& st, size_t i, zvtools::CSMI* smi, unsigned vfs, int aic, int& remembered, uint8_t mode,
                  std::vector<std::string>& rows)
{
    const std::vector<unsigned long long> clocks = smi->GetFrequecy(0xFFFFFFFFu, kVgpuClockCount);
    // A clock missing from the reply reads as 0; here each value is cut to its low 32 bits.
    auto clock = [&](size_t n) -> uint64_t {
        return n < clocks.size() ? static_cast<uint32_t>(clocks[n]) : 0;
    };
    zvtools_kx9_csramInfo_s fresh{};
    smi->GetAIUtilize(fresh);
    double ai = 0, dec[2] = {0, 0}, enc[4] = {0, 0, 0, 0};
    // The computation gets a copy of the fresh reading together with the stored snapshot. The
    // unchanged fresh reading then replaces the snapshot, to serve as the baseline for the next
    // refresh.
    zvtools_kx9_csramInfo_s current = fresh;
    smi::ComputeKx9Utilization((*st.snapshots)[i], current, clock(kVgpuVclk), clock(kVgpuDclk), clock(kVgpuEclk), ai,
                               dec, enc, mode);
    (*st.snapshots)[i] = fresh;
    const unsigned pfn = smi->m_zcSysCfg[1];
    if (pfn > 3) return;  // four encoder MCUs, one per PF
    // The PF's encoder load, taken as a percentage and split evenly over its VFs: 0.6 over 4 VFs
    // gives 15. PFs 0 and 1 take decoder slot 0, while PFs 2 and 3 take slot 1.
    const double e = enc[pfn] * 100.0 / vfs;
    const double d = (pfn <= 1 ? dec[0] : dec[1]) * 100.0 / vfs;
    // One seed per refresh, taken from the current second. Every VF and both columns therefore get
    // the same jitter, and the rows differ only by v/25. With e = 15 and jitter 0.3, VF 0 shows
    // 14.70 and VF 1 shows 14.74.
    const uint32_t seed = static_cast<uint32_t>(std::time(nullptr) % 2147483647);
    for (unsigned v = 0; v < vfs; ++v) {
        std::ostringstream s;
        s << std::right << Lead(aic, remembered, pfn, v) << std::setw(10)
          << Fixed2(smi::VgpuVfShare(e, smi::VgpuJitter(seed), v)) << std::setw(10)
          << Fixed2(smi::VgpuVfShare(d, smi::VgpuJitter(seed), v));
        rows.push_back(s.str());
    }
}

void VfVideoRows(VgpuState& st, size_t i, zvtools::CSMI* smi, unsigned vfs, int aic, int& remembered,
                 std::vector<std::string>& rows)
{
    const std::vector<unsigned long long> clocks = smi->GetFrequecy(0xFFFFFFFFu, kVgpuClockCount);
    auto clock = [&](size_t n) -> uint64_t {
        return n < clocks.size() ? clocks[n] : 0;
    };
    // After the first pass the two pointers trade places. The sample read last time becomes the
    // older one, and its area is refilled as the newer one.
    if (st.firstPass[i])
        st.firstPass[i] = false;
    else
        std::swap(st.olderSample[i], st.newerSample[i]);
    const uint8_t* previous = st.olderSample[i];
    uint8_t* current = st.newerSample[i];
    // When ClearUnlessStopped returns false, the die adds no rows in this refresh.
    if (!smi::ClearUnlessStopped(current, kSampleBytes)) return;
    zvtools_vf_perf_req_s req{0, 1, 0xFF};
    // A failed read is only logged, and rows are still built from what `current` holds.
    if (smi->VfPerfRead(&req, current, static_cast<int>(kSampleBytes)) < 0)
        ZV_LOG(zvtools::DEBUG, "[%s:] Get no video data from share memory");
    // A VF is shown only when both samples mark it present. When the older sample's first unit is
    // not a group header, its totals stay 0.00.
    const uint32_t both = VgpuU32(previous, 8) & VgpuU32(current, 8);
    const bool parsed = VfHeader(previous + 12);
    const unsigned pfn = smi->m_zcSysCfg[1];
    for (unsigned n = 1; n <= vfs; ++n) {
        if ((both >> n & 1u) == 0) continue;
        VfTotals t;
        if (parsed)
            t = CalcVfCodecUtilisation(previous, current, n, clock(kVgpuEclk), clock(kVgpuVclk), clock(kVgpuDclk));
        std::ostringstream s;
        s << std::right << Lead(aic, remembered, pfn, n - 1) << std::setw(10) << Fixed2(t.enc) << std::setw(10)
          << Fixed2(t.dec);
        rows.push_back(s.str());
    }
}

std::vector<std::string> RefreshVgpu(VgpuState& st)
{
    std::vector<std::string> rows;
    // Reset at each refresh, so the first row of every card shows its index.
    int remembered = -1;
    for (size_t i = 0; i < st.channels.size(); ++i) {
        zvtools::CSMI* smi = st.channels[i];
        if (smi == nullptr) continue;
        std::string reason;
        // A refusal is printed on every refresh and makes the run end with -1, while the other
        // dies still produce rows.
        if (!Supported(smi, reason)) {
            ReportUnsupported(reason);
            st.refused = true;
            continue;
        }
        ZV_LOG(zvtools::DEBUG, "[%s:] enter\n");
        const std::vector<unsigned> config = smi->GetUserConfig(4, kVfNumField);
        // A missing or zero VF count skips the die with a message. A count above 7 is cut to 7.
        unsigned vfs = config.empty() ? 0 : config[0];
        if (vfs == 0) {
            std::cout << "PF" << static_cast<unsigned>(smi->m_zcSysCfg[1]) << " is not enable vf." << std::endl;
            continue;
        }
        if (vfs > kMaxVfs) vfs = kMaxVfs;  // a PF has functions 1 to 7
        zvtools::CDevice* card = Tree()->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
        // Falls back to the device id when the tree does not know the card.
        const int aic = card != nullptr ? card->GetCardIndex() : static_cast<int>(smi->GetDevId());
        const uint8_t mode = smi->m_zcSysCfg[10];
        // The selected views are produced in a fixed order (gfx, gfx_mem, die video, VF video), so
        // one die may add several blocks of rows.
        if (st.views.test(kGfx)) {
            ZV_LOG(zvtools::DEBUG, "[%s:] Enter gfx util get.\n");
            GraphicsRows(st, smi, vfs, aic, remembered, true, rows);
        }
        if (st.views.test(kGfxMem)) GraphicsRows(st, smi, vfs, aic, remembered, false, rows);
        if (st.views.test(kDieVideo)) DieVideoRows(st, i, smi, vfs, aic, remembered, mode, rows);
        if (st.views.test(kVfVideo)) VfVideoRows(st, i, smi, vfs, aic, remembered, rows);
    }
    ZV_LOG(zvtools::DEBUG, "[%s:] leave\n");
    return rows;
}

std::vector<std::string> Header(const std::bitset<kViews>& views)
{
    std::ostringstream s;
    s << std::right << std::setw(3) << "Aic" << std::setw(8) << "Pf_Fn" << std::setw(8) << "Vf_Fn";
    auto memory = [&s] {
        s << std::setw(20) << "Dedicated_Gpu_Mem" << std::setw(21) << "Dedicated_Usage(%)" << std::setw(18)
          << "Shared_Gpu_Mem" << std::setw(18) << "Shared_Usage(%)";
    };
    // The dash line takes the width of the last selected group. 106 is the sum of the gfx row's
    // widths: 3+8+8+10+20+21+18+18.
    size_t dashes = 0;
    if (views.test(kGfx)) {
        s << std::setw(10) << "Gfx(%)";
        memory();
        dashes = 106;
    }
    if (views.test(kGfxMem)) {
        memory();
        dashes = 97;
    }
    if (views.test(kDieVideo) || views.test(kVfVideo)) {
        s << std::setw(10) << "Enc(%)" << std::setw(10) << "Dec(%)";
        dashes = 53;
    }
    // Three header lines: the title, the column names, and the dash line.
    return {"Vgpu Monitor of AIC", s.str(), std::string(dashes, '-')};
}

// Snapshots and selected views kept for the life of the task.
struct VgpuTaskState {
    std::bitset<kViews> views;
    std::vector<zvtools_kx9_csramInfo_s> snapshots;
};

// A function-local static, so the views and snapshots outlive one ExecCmd and carry into later
// runs of the task.
VgpuTaskState& TaskState()
{
    static VgpuTaskState state;
    return state;
}

}  // namespace

int CVGpuMonitor::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (args.empty()) throw zvtools::CTextException("Input parameter of 'vgpu' should not be empty.");
        VgpuTaskState& kept = TaskState();
        // Each argument is compared, ignoring case, with every view word. Words that match nothing
        // are ignored, as long as one word selects a view. Views from earlier runs are never
        // cleared.
        for (const std::string& a : args)
            for (int v = 0; v < kViews; ++v)
                if (zvtools::icasecompare(a, kViewWords[v])) kept.views.set(v);
        if (kept.views.none()) throw zvtools::CTextException("Input parameter error.");

        VgpuState st;
        st.task = this;
        st.channels = vecSmiList;
        st.views = kept.views;
        // resize keeps the snapshots of dies already known and adds zeroed ones for new dies.
        kept.snapshots.resize(st.channels.size(), zvtools_kx9_csramInfo_s{});
        st.snapshots = &kept.snapshots;
        st.firstPass.assign(st.channels.size(), true);
        st.gfx.assign(kGfxBytes, 0);
        // When no selected die answers, the refusals are the whole result.
        bool anySupported = false;
        // Checks support before any allocation. When no die answers, each refusal is printed once
        // and the run ends with -1 before the dashboard starts.
        for (zvtools::CSMI* smi : st.channels) {
            std::string reason;
            if (smi != nullptr && Supported(smi, reason)) anySupported = true;
        }
        if (!anySupported) {
            for (zvtools::CSMI* smi : st.channels) {
                std::string reason;
                if (smi != nullptr && !Supported(smi, reason)) ReportUnsupported(reason);
            }
            return -1;
        }
        if (st.views.test(kVfVideo)) {
            // The sample areas serve the VF video view only.
            const size_t bytes = st.channels.size() * kSampleBytes;
            // calloc: zero areas whose pages are written only when used.
            st.previous.reset(static_cast<uint8_t*>(std::calloc(1, bytes == 0 ? 1 : bytes)));
            // An empty channel list still gets a one-byte area, so a null pointer means only a
            // failed allocation.
            st.current.reset(static_cast<uint8_t*>(std::calloc(1, bytes == 0 ? 1 : bytes)));
            if (!st.previous || !st.current) {
                std::cout << "malloc share memory buffer failed!\n";
                return -1;
            }
            for (size_t i = 0; i < st.channels.size(); ++i) {
                st.olderSample.push_back(st.previous.get() + i * kSampleBytes);
                st.newerSample.push_back(st.current.get() + i * kSampleBytes);
            }
            // Takes the first sample of every die into the `previous` area. This gives the first
            // refresh an older sample to compare against.
            if (smi::CollectDieSamples(st.channels, st.previous.get(), bytes, smi::kSampleVfVideo, 100) < 0) {
                if (smi::StopRequested()) return 0;  // stopped while sampling: not a failure
                std::cout << "malloc share memory buffer failed!\n";
                return -1;
            }
        }
        // The dashboard calls this producer for each refresh; st outlives it because
        // RunMonitorDashboard returns before ExecCmd does.
        std::function<std::vector<std::string>(int)> producer = [&st](int) {
            return RefreshVgpu(st);
        };
        smi::RunMonitorDashboard(Header(st.views), producer);
        // Any die refused during a refresh turns the result into -1 even though rows were shown.
        return st.refused ? -1 : 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << "\n";
        return -1;
    } catch (...) {
        return -1;
    }
}
