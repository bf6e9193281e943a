// The process monitor's walks of the driver's shared-memory window: process
// headers, channel counts and channel units taken from the card, and the
// codec shares of two snapshots.
//
// Input: two bytes giving the older snapshot's length, the older snapshot,
// then the newer one.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "smi_pmon.h"
#include "zv_fuzz.h"

namespace {

void Put32(std::string& s, size_t off, uint32_t v) { std::memcpy(&s[off], &v, 4); }
void Put64(std::string& s, size_t off, uint64_t v) { std::memcpy(&s[off], &v, 8); }

// A window of `processes` blocks, each with `channels` channel units.
std::string Window(int processes, int channels, uint32_t busy)
{
    const size_t unit = smi::kFilterUnitBytes;
    std::string s(unit * static_cast<size_t>(processes * (1 + channels)), '\0');
    size_t at = 0;
    for (int p = 0; p < processes; ++p) {
        Put32(s, at + 12, smi::kWindowMark);
        Put32(s, at + 16, smi::kWindowMark);
        Put32(s, at + 44, static_cast<uint32_t>(1000 + p));
        Put64(s, at + 52, 0xF0000000u + static_cast<uint64_t>(p % 2));
        Put32(s, at + 60, static_cast<uint32_t>(p % 2));
        Put32(s, at + 136, static_cast<uint32_t>(unit * static_cast<size_t>(channels)));
        at += unit;
        for (int c = 0; c < channels; ++c, at += unit) {
            Put32(s, at + 8, static_cast<uint32_t>(c));
            Put32(s, at + 36, static_cast<uint32_t>(c % 2));
            Put32(s, at + 44, static_cast<uint32_t>(1000 + p));
            Put32(s, at + 132, 1000000);
            Put32(s, at + 136, busy);
            Put32(s, at + 256, 1000000);
            Put32(s, at + 260, busy / 2);
        }
    }
    return s;
}

std::string Pair(const std::string& older, const std::string& newer)
{
    std::string s(2, '\0');
    s[0] = static_cast<char>(older.size() & 0xFF);
    s[1] = static_cast<char>(older.size() >> 8);
    return s + older + newer;
}

}  // namespace

// Seeds: windows like the simulated driver's (three processes on a die, in
// the host and in a container), with growing busy counts.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    seeds.Add("one-process", Pair(Window(1, 1, 1000), Window(1, 1, 5000)));
    seeds.Add("three-processes", Pair(Window(3, 2, 100), Window(3, 2, 900000)));
    seeds.Add("short-newer", Pair(Window(2, 1, 100), Window(1, 0, 0)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    size_t olderLen = data[0] | (static_cast<size_t>(data[1]) << 8);
    data += 2;
    size -= 2;
    if (olderLen > size) olderLen = size;
    // Heap copies of exactly the valid bytes: a read past them is reported.
    std::unique_ptr<uint8_t[]> older(new uint8_t[olderLen + 1]);
    std::unique_ptr<uint8_t[]> newer(new uint8_t[size - olderLen + 1]);
    std::memcpy(older.get(), data, olderLen);
    std::memcpy(newer.get(), data + olderLen, size - olderLen);
    const int olderN = static_cast<int>(olderLen);
    const int newerN = static_cast<int>(size - olderLen);

    smi::CodecTotals totals;
    for (const smi::WindowProcess& p : smi::GetSharedMemoryProcesses(newer.get(), newerN)) {
        const auto before = smi::GetProcessChannels(older.get(), olderN, p.pid, p.level, p.ns);
        const auto after = smi::GetProcessChannels(newer.get(), newerN, p.pid, p.level, p.ns);
        smi::CalcCodecUtilisation(before, after, p.pid, p.level, p.ns, 0, 0, 800000000, 600000000, 700000000, totals);
        const double share = smi::CappedShare(totals.enc, totals.encTotal, p.pid, p.level, p.ns);
        if (!(share >= 0)) __builtin_trap();
    }
    smi::GetContainerProcesses(newer.get(), newerN, 1, 0xF0000001u);
    return 0;
}
