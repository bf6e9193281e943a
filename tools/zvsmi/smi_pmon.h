// The process monitor's reading of the driver's shared-memory window of
// per-process video channel counters, and the codec shares taken from two
// snapshots of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace smi {

// One unit of the window (a process header or a channel).
constexpr size_t kFilterUnitBytes = 628;
constexpr uint32_t kWindowMark = 0x55AA55AA;

// A process block's header.
struct WindowProcess {
    int32_t pid;
    uint32_t level;  // pid-namespace level, 0 on the host
    uint64_t ns;     // pid-namespace id
};

// The counters of one channel unit.
struct ChannelCounters {
    uint32_t channel, die, dev, type;  // type 0 encoder, 1 decoder
    int32_t pid;
    uint32_t decRef, decBusy, encRef, encBusy;
};

// Walks of a sample of `length` valid bytes. Every unit read lies wholly
// inside the length; a sample whose first unit lacks the marks is empty.
std::vector<WindowProcess> GetSharedMemoryProcesses(const uint8_t* sample, int length);
std::vector<ChannelCounters> GetProcessChannels(const uint8_t* sample, int length, int32_t pid, uint32_t level,
                                                uint64_t ns);
std::vector<WindowProcess> GetContainerProcesses(const uint8_t* sample, int length, uint32_t ownLevel, uint64_t ownNs);

// Utilisation in percent by pid, namespace level and namespace id.
using UtilisationMap = std::unordered_map<int32_t, std::unordered_map<uint32_t, std::unordered_map<uint64_t, double>>>;

struct CodecTotals {
    UtilisationMap enc, dec;
    double encTotal = 0, decTotal = 0;
};

// One process's encoder and decoder shares on one die from its channels in
// two snapshots; shares above 0 are recorded in `totals`. Clocks in Hz.
int CalcCodecUtilisation(const std::vector<ChannelCounters>& older, const std::vector<ChannelCounters>& newer,
                         int32_t pid, uint32_t level, uint64_t ns, int32_t deviceNo, int32_t dieNo, uint64_t eclk,
                         uint64_t vclk, uint64_t dclk, CodecTotals& totals);

// The value shown for a process: looked up (a missing one is recorded as 0),
// then, when the die's total reaches 100, lowered by the excess shared out
// over the processes recorded so far, and never below 0.
double CappedShare(UtilisationMap& map, double total, int32_t pid, uint32_t level, uint64_t ns);

}  // namespace smi
