// Shared-memory window walks and codec shares of the process monitor.
#include "smi_pmon.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "smi_sampler.h"
#include "zvtools_log.h"

namespace smi {
namespace {

// memcpy allows any offset without alignment; bytes are read in host order.
uint32_t U32(const uint8_t* p, size_t off)
{
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}

uint64_t U64(const uint8_t* p, size_t off)
{
    uint64_t v;
    std::memcpy(&v, p + off, 8);
    return v;
}

WindowProcess HeaderOf(const uint8_t* unit)
{
    // In a header unit, the pid is at byte 44, the namespace id at 52 and the level at 60.
    return WindowProcess{static_cast<int32_t>(U32(unit, 44)), U32(unit, 60), U64(unit, 52)};
}

ChannelCounters ChannelOf(const uint8_t* unit)
{
    return ChannelCounters{
        U32(unit, 8),   U32(unit, 12),  U32(unit, 16),  U32(unit, 36), static_cast<int32_t>(U32(unit, 44)),
        U32(unit, 132), U32(unit, 136), U32(unit, 256), U32(unit, 260)};
}

// Calls visit(header, first channel unit, channel units) for every block
// whose header lies wholly inside the sample; false for an unusable sample.
template <typename Visit>
bool WalkBlocks(const uint8_t* sample, int length, Visit visit)
{
    if (sample == nullptr || length < 1) return false;
    const size_t n = static_cast<size_t>(length);
    // The sample must hold one full unit, with both marks at offsets 12 and 16; the log reads each
    // mark only when the length covers it.
    if (n < kFilterUnitBytes || U32(sample, 12) != kWindowMark || U32(sample, 16) != kWindowMark) {
        ZV_LOG(zvtools::DEBUG, "[%s:] header skip buffer parse,get devid 0x%x, dieid 0x%x",
               n >= 20 ? U32(sample, 16) : 0u, n >= 16 ? U32(sample, 12) : 0u);
        return false;
    }
    size_t block = 0;
    // The second test keeps n - block at least one unit, so `room` below cannot wrap below 0.
    while (block < n && block + kFilterUnitBytes <= n) {
        const uint8_t* head = sample + block;
        const size_t channelBytes = U32(head, 136);
        const size_t units = (channelBytes + kFilterUnitBytes - 1) / kFilterUnitBytes;
        // Only the channel units that lie wholly inside the sample are handed out.
        const size_t room = (n - block) / kFilterUnitBytes - 1;
        visit(HeaderOf(head), head + kFilterUnitBytes, std::min(units, room));
        // When the block's channels reach or pass the end, no further header can fit, so the walk
        // ends.
        if (units >= room) break;
        block += kFilterUnitBytes * (1 + units);
    }
    return true;
}

double Share(uint32_t busy, uint32_t ref, uint64_t unitClock, uint64_t vclk)
{
    if (unitClock == 0 || vclk == 0) return 0.0;
    const double r = ref == 0 ? 1.0 : static_cast<double>(ref);
    // Busy count per MHz of the unit clock over reference count per MHz of vclk, in percent; a
    // reference of 0 counts as 1. Example: busy 500 at 500 MHz and ref 1000 at a vclk of 1000 MHz
    // give 1 / 1 * 100 = 100.
    return (busy / (unitClock / 1000.0 / 1000.0)) / (r / (vclk / 1000.0 / 1000.0)) * 100.0;
}

double Clamp100(double v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

}  // namespace

std::vector<WindowProcess> GetSharedMemoryProcesses(const uint8_t* sample, int length)
{
    std::vector<WindowProcess> out;
    if (sample == nullptr || length < 1) {
        ZV_LOG(zvtools::ERROR, "[%s:] buffer is NULL\n");
        return out;
    }
    std::unordered_set<int32_t> seen;
    WalkBlocks(sample, length, [&](const WindowProcess& p, const uint8_t*, size_t) {
        // Only the pid is deduplicated: the first block of each pid is kept, even when a later
        // block has another level or namespace.
        if (seen.insert(p.pid).second) out.push_back(p);
    });
    return out;
}

std::vector<ChannelCounters> GetProcessChannels(const uint8_t* sample, int length, int32_t pid, uint32_t level,
                                                uint64_t ns)
{
    std::vector<ChannelCounters> out;
    if (sample == nullptr || length < 1) {
        ZV_LOG(zvtools::ERROR, "[%s:] buffer is NULL");
        return out;
    }
    ZV_LOG(zvtools::DEBUG, "[%s:] Read sharemem buf size: %d, sizeof union zvtools_filter: %zu\n", length,
           kFilterUnitBytes);
    WalkBlocks(sample, length, [&](const WindowProcess& p, const uint8_t* units, size_t count) {
        // Blocks must match the pid, level and namespace id exactly; the channels of every
        // matching block are appended.
        if (p.pid != pid || p.level != level || p.ns != ns) return;
        for (size_t u = 0; u < count; ++u) out.push_back(ChannelOf(units + u * kFilterUnitBytes));
    });
    return out;
}

std::vector<WindowProcess> GetContainerProcesses(const uint8_t* sample, int length, uint32_t ownLevel, uint64_t ownNs)
{
    std::vector<WindowProcess> out;
    if (sample == nullptr || length < 1) {
        ZV_LOG(zvtools::ERROR, "[%s:] buffer is NULL");
        return out;
    }
    // Only a process at level 0 lists containers; with any other level the result is empty.
    if (ownLevel != 0) {
        ZV_LOG(zvtools::ERROR, "[%s:] Zvsmi process is not running in host");
        return out;
    }
    WalkBlocks(sample, length, [&](const WindowProcess& p, const uint8_t*, size_t) {
        // Keeps every block that is not in the host's own namespace; repeated pids are not merged
        // here.
        if (p.level != 0 || p.ns != ownNs) out.push_back(p);
    });
    return out;
}

int CalcCodecUtilisation(const std::vector<ChannelCounters>& older, const std::vector<ChannelCounters>& newer,
                         int32_t pid, uint32_t level, uint64_t ns, int32_t deviceNo, int32_t dieNo, uint64_t eclk,
                         uint64_t vclk, uint64_t dclk, CodecTotals& totals)
{
    double encSum = 0, decSum = 0;
    ZV_LOG(zvtools::DEBUG, "[%s:] cycleOld size is: %lu, cycleNew size is: %lu\n",
           static_cast<unsigned long>(older.size()), static_cast<unsigned long>(newer.size()));
    // Without an older snapshot both shares are 0; the totals still take the += 0 and no entry is
    // recorded.
    if (!older.empty()) {
        for (const ChannelCounters& n : newer) {
            // Only channels of the asked device and die count. Each one is paired with every older
            // channel that has the same device, die and channel number, and both snapshots must
            // show the same type.
            if (static_cast<int32_t>(n.dev) != deviceNo || static_cast<int32_t>(n.die) != dieNo) continue;
            for (const ChannelCounters& o : older) {
                if (o.dev != n.dev || o.die != n.die || o.channel != n.channel) continue;
                if (n.type == 0 && o.type == 0) {
                    encSum += Share(CounterDiff(o.encBusy, n.encBusy), CounterDiff(o.encRef, n.encRef), eclk, vclk);
                } else if (n.type == 1 && o.type == 1) {
                    decSum += Share(CounterDiff(o.decBusy, n.decBusy), CounterDiff(o.decRef, n.decRef), dclk, vclk);
                } else {
                    ZV_LOG(zvtools::DEBUG, "[%s:] Unknown cycleNew data type: %d,cycleOld data type: %d\n",
                           static_cast<int>(n.type), static_cast<int>(o.type));
                }
            }
        }
    }
    // Sums are scaled before clamping to 0..100. Example: encSum 300 gives 75, and decSum 450
    // gives 150, which is clamped to 100.
    const double enc = Clamp100(encSum * 0.25);
    const double dec = Clamp100(decSum / 3.0);
    totals.encTotal += enc;
    totals.decTotal += dec;
    // Only positive shares get a map entry, so an idle process stays out of the maps and out of
    // CappedShare's count.
    if (enc > 0) totals.enc[pid][level][ns] = enc;
    if (dec > 0) totals.dec[pid][level][ns] = dec;
    ZV_LOG(zvtools::DEBUG,
           "[%s:] [debug] pid: %d, cal enc util last is : %lf, dec util last is : %lf, enc util total : %lf, dec util "
           "total : %lf\n",
           pid, enc, dec, totals.encTotal, totals.decTotal);
    return 0;
}

double CappedShare(UtilisationMap& map, double total, int32_t pid, uint32_t level, uint64_t ns)
{
    // operator[] inserts the key, so the map is never empty and the division below never divides
    // by 0.
    double value = map[pid][level][ns];
    if (total >= 100.0) {
        const double n = static_cast<double>(map.size());
        // Example: total 130, three pids in the map and a value of 40 give 40 - 30/3 - 1/3 ≈
        // 29.67.
        value = value - (total - 100.0) / n - 1.0 / n;
    }
    return value < 0 ? 0 : value;
}

}  // namespace smi
