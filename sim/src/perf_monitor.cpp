// Monitor samples read from a control-node descriptor of category 2 (the
// performance monitors of the die the category request named): two 28-byte
// ODMA blocks, eight 28-byte DLC blocks and four 24-byte memory-controller
// blocks. ODMA and DLC blocks echo the control byte, data selects and timer
// last written to their registers (request 0xa151 lands in the die's card
// memory); memory-controller blocks carry the control word in force. The
// counts advance with every read of the die:
//
//   die "perf_monitor": {"start": s, "step": t,            ODMA and DLC counts
//                        "mc_start": [w0..w4], "mc_step": [w0..w4]}
//
// The n-th read (from 1) shows s + t x (n - 1) in every ODMA and DLC count
// (32-bit wrap; defaults 0 and 100) and, per memory-controller word i,
// mc_start[i] + mc_step[i] x (n - 1): words 0-2 as 32-bit counts, words 3
// and 4 as two 16-bit halves that wrap on their own (defaults: start 0,
// steps 10, 20, 1000, 0x00030001 and 0x00050004).
#include <cstring>
#include <vector>

#include "ctl_pcie.h"
#include "die_extra.h"

namespace zvsim {
namespace {

constexpr size_t kSampleBytes = 376;
constexpr size_t kBlockBytes = 28;
constexpr size_t kMcBlockBytes = 24;
constexpr uint64_t kOdmaBase[2] = {0xF002D0, 0x10002D0};
constexpr uint64_t kDlcBase = 0x700058, kMcBase = 0x380058, kUnitStride = 0x100000, kMcControl = 0x14;
constexpr int kMonitorReads = -51;  // read count, kept with the die's stored values
constexpr uint64_t kDefaultMcStep[5] = {10, 20, 1000, 0x00030001, 0x00050004};

uint64_t Num(const Json& obj, const char* key, uint64_t def)
{
    auto it = obj.find(key);
    return it != obj.end() && it->is_number_unsigned() ? it->get<uint64_t>() : def;
}

void Put(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint32_t Halves(uint64_t start, uint64_t step, uint32_t n)
{
    const uint32_t lo = static_cast<uint32_t>((start & 0xFFFF) + (step & 0xFFFF) * n) & 0xFFFFu;
    const uint32_t hi = static_cast<uint32_t>(((start >> 16) & 0xFFFF) + ((step >> 16) & 0xFFFF) * n) & 0xFFFFu;
    return lo | (hi << 16);
}

}  // namespace

ssize_t PerfMonitorSamples(const FdState& fds, void* buf, size_t n)
{
    if (fds.category.load() != zvtools::kCategoryPerfMonitor || buf == nullptr) return 0;
    std::shared_ptr<HostRuntime> rt = Sim::Get().Current();
    if (!rt) return 0;
    const uint32_t die_index = fds.category_die.load();
    const DieSpec* die = rt->host().FindDie(die_index);
    if (die == nullptr) return 0;
    uint32_t reads = 0;
    {
        DieState& st = rt->State(*die);
        std::lock_guard<std::mutex> lock(st.mu);
        std::vector<uint64_t>& count = st.stored[kMonitorReads];
        if (count.empty()) count.push_back(0);
        reads = static_cast<uint32_t>(count[0]++);
    }
    const Json none = Json::object();
    const auto it = die->raw.find("perf_monitor");
    const Json& pm = it != die->raw.end() && it->is_object() ? *it : none;
    const uint32_t counts = static_cast<uint32_t>(Num(pm, "start", 0) + Num(pm, "step", 100) * reads);
    const std::vector<uint64_t> mcStart = JsonWords(pm, "mc_start");
    std::vector<uint64_t> mcStep = JsonWords(pm, "mc_step");
    if (pm.find("mc_step") == pm.end()) mcStep.assign(std::begin(kDefaultMcStep), std::end(kDefaultMcStep));
    CardMemory& mem = ExtraOf(*rt, die_index)->memory;
    uint8_t sample[kSampleBytes] = {};
    const auto block = [&](uint8_t* at, uint64_t base) {
        mem.Read(base, at, 1);          // control
        mem.Read(base + 4, at + 4, 4);  // data selects
        mem.Read(base + 8, at + 8, 4);  // timer
        for (size_t k = 0; k < 4; ++k) Put(at + 12 + 4 * k, counts);
    };
    for (size_t e = 0; e < 2; ++e) block(sample + e * kBlockBytes, kOdmaBase[e]);
    for (size_t c = 0; c < 8; ++c) block(sample + 56 + c * kBlockBytes, kDlcBase + c * kUnitStride);
    for (size_t m = 0; m < 4; ++m) {
        uint8_t* at = sample + 280 + m * kMcBlockBytes;
        for (size_t w = 0; w < 5; ++w) {
            const uint64_t s = w < mcStart.size() ? mcStart[w] : 0, t = w < mcStep.size() ? mcStep[w] : 0;
            Put(at + 4 * w, w < 3 ? static_cast<uint32_t>(s + t * reads) : Halves(s, t, reads));
        }
        mem.Read(kMcBase + m * kUnitStride + kMcControl, at + 20, 4);
    }
    const size_t m = std::min(n, kSampleBytes);
    std::memcpy(buf, sample, m);
    return static_cast<ssize_t>(m);
}

}  // namespace zvsim
