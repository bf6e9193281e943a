// The process monitor's shared-memory window: block walks (marks, repeated
// and container processes, units cut off by the valid length), codec shares
// from two snapshots and the capping of a die's shares.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "smi_pmon.h"

namespace {

using smi::ChannelCounters;
using smi::kFilterUnitBytes;

// The values that Window writes into one channel unit.
struct Channel {
    uint32_t id, die, dev, type;
    uint32_t ref, busy;  // decoder or encoder counters by type
};

// One process header unit together with its channel units.
struct Block {
    int32_t pid;
    uint32_t level;
    uint64_t ns;
    std::vector<Channel> channels;
    // Any other value makes the header claim a channel length that differs from the units actually
    // written.
    uint32_t channelBytes = ~0u;  // default: exactly the channels
};

// Writes in host byte order at a byte offset; the caller has already grown the buffer past that
// offset.
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }
void Put64(std::vector<uint8_t>& b, size_t off, uint64_t v) { std::memcpy(b.data() + off, &v, 8); }

// Each block becomes a zero-filled header unit followed by one unit per channel, every unit
// kFilterUnitBytes long. The header holds pid at 44, ns at 52, level at 60 and the channel byte
// length at 136. A channel holds id at 8, die 12, dev 16, type 36, pid 44, and counters at 132/136
// for type 1 or 256/260 otherwise, so a unit must be at least 264 bytes.
std::vector<uint8_t> Window(const std::vector<Block>& blocks, bool marks = true)
{
    std::vector<uint8_t> w;
    for (const Block& b : blocks) {
        const size_t head = w.size();
        w.resize(w.size() + kFilterUnitBytes, 0);
        Put32(w, head + 44, static_cast<uint32_t>(b.pid));
        Put64(w, head + 52, b.ns);
        Put32(w, head + 60, b.level);
        Put32(w, head + 136,
              b.channelBytes != ~0u ? b.channelBytes : static_cast<uint32_t>(b.channels.size() * kFilterUnitBytes));
        for (const Channel& c : b.channels) {
            const size_t u = w.size();
            w.resize(w.size() + kFilterUnitBytes, 0);
            Put32(w, u + 8, c.id);
            Put32(w, u + 12, c.die);
            Put32(w, u + 16, c.dev);
            Put32(w, u + 36, c.type);
            Put32(w, u + 44, static_cast<uint32_t>(b.pid));
            Put32(w, u + (c.type == 1 ? 132 : 256), c.ref);
            Put32(w, u + (c.type == 1 ? 136 : 260), c.busy);
        }
    }
    // The two marks go only at bytes 12 and 16 of the first unit; with marks false, the window is
    // one the walkers must reject.
    if (marks && !w.empty()) {
        Put32(w, 12, smi::kWindowMark);
        Put32(w, 16, smi::kWindowMark);
    }
    return w;
}

int Len(const std::vector<uint8_t>& w) { return static_cast<int>(w.size()); }

TEST(WindowWalk, ProcessesOncePerPidInOrderOfFirstAppearance)
{
    // pid 7 appears in the first and third blocks; it is listed once, at its first position, ahead
    // of 9.
    const auto w = Window({{7, 0, 100, {{1, 0, 0, 0, 0, 0}}}, {9, 1, 200, {}}, {7, 0, 100, {{2, 0, 0, 1, 0, 0}}}});
    const auto procs = smi::GetSharedMemoryProcesses(w.data(), Len(w));
    ASSERT_EQ(procs.size(), 2u);
    EXPECT_EQ(procs[0].pid, 7);
    EXPECT_EQ(procs[1].pid, 9);
    EXPECT_EQ(procs[1].level, 1u);
    EXPECT_EQ(procs[1].ns, 200u);
    // Channels of every block of the process, in window order.
    const auto ch = smi::GetProcessChannels(w.data(), Len(w), 7, 0, 100);
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_EQ(ch[0].channel, 1u);
    EXPECT_EQ(ch[1].channel, 2u);
    EXPECT_TRUE(smi::GetProcessChannels(w.data(), Len(w), 7, 0, 101).empty()) << "another namespace";
}

TEST(WindowWalk, UnusableSamplesAreEmpty)
{
    const auto good = Window({{7, 0, 100, {{1, 0, 0, 0, 0, 0}}}});
    const auto unmarked = Window({{7, 0, 100, {}}}, false);
    struct Case {
        const char* name;
        const uint8_t* data;
        int length;
    } cases[] = {
        {"null sample", nullptr, 628},
        {"no valid bytes", good.data(), 0},
        {"less than a unit", good.data(), 100},
        {"without the marks", unmarked.data(), Len(unmarked)},
    };
    // A null pointer, a length of zero or less than one unit, or missing marks each give an empty
    // result from all three walkers.
    for (const Case& c : cases) {
        EXPECT_TRUE(smi::GetSharedMemoryProcesses(c.data, c.length).empty()) << c.name;
        EXPECT_TRUE(smi::GetProcessChannels(c.data, c.length, 7, 0, 100).empty()) << c.name;
        EXPECT_TRUE(smi::GetContainerProcesses(c.data, c.length, 0, 0).empty()) << c.name;
    }
}

TEST(WindowWalk, UnitsPastTheValidLengthAreNotRead)
{
    // The header claims three channels; only one lies inside the valid bytes.
    Block b{7, 0, 100, {{1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}}, 3 * kFilterUnitBytes};
    const auto w = Window({b});
    // The header plus one channel is two units; the extra 10 bytes leave the second channel only
    // partly inside the valid length, so it is skipped.
    const int length = static_cast<int>(2 * kFilterUnitBytes + 10);
    const auto ch = smi::GetProcessChannels(w.data(), length, 7, 0, 100);
    ASSERT_EQ(ch.size(), 1u);
    EXPECT_EQ(ch[0].channel, 1u);
    // A huge channel length ends the walk instead of stepping past the sample.
    Block huge{8, 0, 100, {}, 0xFFFFFFF0u};
    const auto w2 = Window({huge, {9, 0, 100, {}}});
    // Only pid 8 is reported; the block of pid 9 behind the oversized length is never reached.
    EXPECT_EQ(smi::GetSharedMemoryProcesses(w2.data(), Len(w2)).size(), 1u);
}

TEST(WindowWalk, ContainerProcessesOutsideTheOwnNamespace)
{
    const auto w = Window({{1, 0, 500, {}}, {2, 1, 600, {}}, {3, 0, 700, {}}, {2, 1, 600, {}}});
    // The tool is at level 0 with ns 500. Every block with a different ns is listed, so pid 1 is
    // left out.
    const auto c = smi::GetContainerProcesses(w.data(), Len(w), 0, 500);
    ASSERT_EQ(c.size(), 3u);  // repeated blocks are listed again
    EXPECT_EQ(c[0].pid, 2);
    EXPECT_EQ(c[1].pid, 3);
    EXPECT_EQ(c[2].pid, 2);
    // With level 1, nothing is listed.
    EXPECT_TRUE(smi::GetContainerProcesses(w.data(), Len(w), 1, 500).empty()) << "tool inside a container";
}

// Filled by position: id, die, dev, type 0, the value 7 that the share test passes and looks up,
// then two zero decoder counters, then the encoder ref and busy counters.
ChannelCounters Enc(uint32_t id, uint32_t ref, uint32_t busy, uint32_t dev = 0, uint32_t die = 0)
{
    return ChannelCounters{id, die, dev, 0, 7, 0, 0, ref, busy};
}
// Type 1, with the counters in the decoder slots and the encoder slots zero.
ChannelCounters Dec(uint32_t id, uint32_t ref, uint32_t busy)
{
    return ChannelCounters{id, 0, 0, 1, 7, ref, busy, 0, 0};
}

constexpr uint64_t kMHz = 1000000;

TEST(CodecShares, FromTwoSnapshots)
{
    struct Case {
        const char* name;
        std::vector<ChannelCounters> older, newer;
        double enc, dec;
    } cases[] = {
        // (busy / 500 MHz) / (ref / 1000 MHz) x 100 = 80 per channel, x 0.25
        {"one encoder channel", {Enc(1, 0, 0)}, {Enc(1, 100, 40)}, 20.0, 0.0},
        // decoders: 80 % each, summed and divided by 3
        {"two decoder channels", {Dec(1, 0, 0), Dec(2, 0, 0)}, {Dec(1, 100, 40), Dec(2, 100, 40)}, 0.0, 160.0 / 3},
        {"counters that did not move", {Enc(1, 5, 5)}, {Enc(1, 5, 5)}, 0.0, 0.0},
        {"wrapped counters", {Enc(1, 0xFFFFFFF0u, 0xFFFFFFFFu)}, {Enc(1, 0x55u, 0x28u)}, 20.0, 0.0},  // 100 and 40
        {"other die ignored", {Enc(1, 0, 0, 0, 1)}, {Enc(1, 100, 40, 0, 1)}, 0.0, 0.0},
        {"no older sample", {}, {Enc(1, 100, 40)}, 0.0, 0.0},
        {"mixed types add nothing", {Dec(1, 0, 0)}, {Enc(1, 100, 40)}, 0.0, 0.0},
        {"clamped to 100",
         {Enc(1, 0, 0), Enc(2, 0, 0), Enc(3, 0, 0)},
         {Enc(1, 10, 100), Enc(2, 10, 100), Enc(3, 10, 100)},
         100.0,
         0.0},
    };
    // In the wrapped row, the deltas are 0xFFFFFFFF − 0xFFFFFFF0 + 0x55 = 15 + 85 = 100 and 0 + 40
    // = 40. In the clamped row, each channel gives (100 / 500 MHz) / (10 / 1000 MHz) x 100 x 0.25
    // = 500, so the 1500 total is cut to 100.
    for (const Case& c : cases) {
        smi::CodecTotals totals;
        EXPECT_EQ(
            smi::CalcCodecUtilisation(c.older, c.newer, 7, 0, 1, 0, 0, 500 * kMHz, 1000 * kMHz, 500 * kMHz, totals), 0);
        EXPECT_NEAR(totals.encTotal, c.enc, 1e-9) << c.name;
        EXPECT_NEAR(totals.decTotal, c.dec, 1e-9) << c.name;
        EXPECT_EQ(totals.enc.count(7) != 0, c.enc > 0) << c.name << ": only shares above 0 are recorded";
    }
}

TEST(CodecShares, CappingSharesOutTheExcess)
{
    smi::CodecTotals t;
    // Shares are indexed by the process value first, then two further indices; their total of 110
    // exceeds 100 by 10.
    t.enc[1][0][0] = 60;
    t.enc[2][0][0] = 50;
    t.encTotal = 110;
    // n = 2 processes recorded: 60 - 10 / 2 - 1 / 2
    EXPECT_NEAR(smi::CappedShare(t.enc, t.encTotal, 1, 0, 0), 54.5, 1e-9);
    // A process without a share is recorded with 0 and raises n to 3.
    EXPECT_EQ(smi::CappedShare(t.enc, t.encTotal, 3, 0, 0), 0.0);
    EXPECT_NEAR(smi::CappedShare(t.enc, t.encTotal, 2, 0, 0), 50 - 10.0 / 3 - 1.0 / 3, 1e-9);
    // Below 100 nothing is taken off.
    smi::UtilisationMap m;
    m[4][0][0] = 30;
    EXPECT_EQ(smi::CappedShare(m, 99.0, 4, 0, 0), 30.0);
}

}  // namespace
