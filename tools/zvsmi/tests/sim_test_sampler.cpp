// The multi-die sampler against simulated dies: record sizes and offsets by
// chip kind, the PCIe walk that stops at a kx9 die, zero records for failed
// reads, and the pause.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "smi_device_select.h"
#include "smi_options.h"
#include "smi_sampler.h"
#include "zvsim_client.h"
#include "zvtools_device.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"

namespace {

// The comma expression runs SetLogLevel during static initialisation, before any test of this
// file, so the sampler and loader print no log lines; the stored value is never read.
const bool kQuiet = (zvtools::SetLogLevel(zvtools::LOG_OFF), true);

// Channels of every die of `host`, card by card in the device tree's order.
std::vector<zvtools::CSMI*> Channels(const std::string& host)
{
    // The simulator serves the host description given as JSON for every driver request that
    // follows, so it is loaded before the tree is built.
    zvsim::LoadHost(host);
    CSmiDeviceSelect* sel = SmiDeviceSelect();
    // The selection object is a process-wide singleton, so an earlier test's tree, device list and
    // function flag are cleared here; otherwise Init would start from that test's state.
    if (sel->bInited) sel->DeInit();
    sel->m_pDevListDevParam.clear();
    sel->bDevFnParam = false;
    std::vector<std::string> args = {"zvsmi", "dmon"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    // The argument record is zeroed before parsing so fields the parser does not set start at
    // zero.
    std::unique_ptr<T_ARG_INFO> rec(new T_ARG_INFO);
    std::memset(rec.get(), 0, sizeof(T_ARG_INFO));
    EXPECT_EQ(ParseSmiCommand(rec.get(), static_cast<int>(argv.size()), argv.data()), smi::kParseOk);
    EXPECT_EQ(sel->Init(rec.get()), 0);
    // Loading prints its own messages; they are captured and thrown away to keep the test output
    // readable.
    testing::internal::CaptureStdout();
    sel->__LoadDevInfo(rec.get());
    testing::internal::GetCapturedStdout();
    zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
    std::vector<zvtools::CSMI*> out;
    // Cards come in the device tree's order and dies in each card's order; null cards and null
    // dies are skipped rather than added as null channels.
    for (int d = 0; d < tree->GetDeviceNum(); ++d) {
        zvtools::CDevice* card = tree->GetDevicePtr(d);
        for (int k = 0; card != nullptr && k < card->GetDieNum(); ++k)
            if (zvtools::CDie* die = card->GetDiePtr(k)) out.push_back(die->GetSmi());
    }
    return out;
}

// Reads a native-order 32-bit word at a byte offset; memcpy avoids an unaligned read. The caller
// must keep byte + 4 within the buffer.
uint32_t Word(const std::vector<uint8_t>& b, size_t byte)
{
    uint32_t v;
    std::memcpy(&v, b.data() + byte, 4);
    return v;
}

long long ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

TEST(Sampler, CsramRecordsPackedByEachDiesKind)
{
    ASSERT_TRUE(zvsim::Available());
    const auto all = Channels(R"({"cards": [{"chip": "kx9", "dies": [{"csram": [11, 12]}]},
                                           {"chip": "kx5", "dies": [{"csram": [21, 22]}]}]})");
    ASSERT_EQ(all.size(), 2u);
    // A kx9 die, then a kx5 die.
    std::vector<zvtools::CSMI*> dies = all;
    // The tree's order is not fixed by the description's order, so the pair is swapped to put the
    // kx9 die first; the asserts that follow check that the swap worked.
    if (dies[0]->m_nChipType != 1) std::swap(dies[0], dies[1]);
    ASSERT_EQ(dies[0]->m_nChipType, 1u);
    ASSERT_EQ(dies[1]->m_nChipType, 0u);
    std::vector<uint8_t> buffer(2000, 0xEE);
    // The kx9 record takes 256 bytes and the kx5 record 512, as the 512-byte spacing in the next
    // test shows: 256 + 512 = 768.
    EXPECT_EQ(smi::CollectDieSamples(dies, buffer.data(), buffer.size(), smi::kSampleAiUtilization, 0), 768);
    EXPECT_EQ(Word(buffer, 0), 11u);
    EXPECT_EQ(Word(buffer, 4), 12u);
    EXPECT_EQ(Word(buffer, 256), 21u);
    EXPECT_EQ(Word(buffer, 260), 22u);
    // The 0xEE fill at byte 768 shows that the sampler writes exactly the records it reports.
    EXPECT_EQ(buffer[768], 0xEE) << "nothing past the records";
    // A buffer too small for the records is refused, untouched.
    std::vector<uint8_t> small(700, 0xEE);
    // 700 bytes is less than the 768 the two records need, so the call returns -1 and leaves even
    // the first byte untouched.
    EXPECT_EQ(smi::CollectDieSamples(dies, small.data(), small.size(), smi::kSampleAiUtilization, 0), -1);
    EXPECT_EQ(small[0], 0xEE);
}

// The injected fault fails request 0xa119, sub-request 9, on die 0 with errno 5. That die's record
// comes back as zeros, the second die's record at byte 512 still holds 6, and the return of 1024
// counts both 512-byte records.
TEST(Sampler, FailedReadLeavesAZeroRecordAndTheWalkGoesOn)
{
    ASSERT_TRUE(zvsim::Available());
    const auto dies = Channels(R"({"cards": [{"chip": "kx5", "dies": [{"csram": [5]}]},
                                            {"chip": "kx5", "dies": [{"csram": [6]}]}],
                                 "faults": [{"request": "0xa119", "sub": 9, "die_index": 0, "errno": 5}]})");
    ASSERT_EQ(dies.size(), 2u);
    std::vector<uint8_t> buffer(1024, 0xEE);
    EXPECT_EQ(smi::CollectDieSamples(dies, buffer.data(), buffer.size(), smi::kSampleAiUtilization, 0), 1024);
    EXPECT_EQ(Word(buffer, 0), 0u);
    EXPECT_EQ(Word(buffer, 512), 6u);
}

TEST(Sampler, PcieCountersStopAtAKx9DieWithoutPausing)
{
    ASSERT_TRUE(zvsim::Available());
    const auto kx5First = Channels(R"({"cards": [{"chip": "kx5", "dies": [{"pcie_bandwidth": [7, 8]}]},
                                                {"chip": "kx5", "dies": [{"pcie_bandwidth": [9, 10]}]},
                                                {"chip": "kx9"}]})");
    ASSERT_EQ(kx5First.size(), 3u);
    std::vector<uint64_t> counters(6, 0xEEEE);
    auto start = std::chrono::steady_clock::now();
    // The walk ends at the kx9 die: two records and no pause.
    EXPECT_EQ(smi::CollectDieSamples(kx5First, counters.data(), 48, smi::kSamplePcieBandwidth, 300), 32);
    // A finish under 250 ms shows that the requested 300 ms pause was skipped when the walk
    // stopped at the kx9 die.
    EXPECT_LT(ElapsedMs(start), 250);
    EXPECT_EQ(counters[0], 7u);
    EXPECT_EQ(counters[1], 8u);
    EXPECT_EQ(counters[2], 9u);
    EXPECT_EQ(counters[3], 10u);
    EXPECT_EQ(counters[4], 0xEEEEu);

    // Only kx5 dies: the records, then the full pause.
    const std::vector<zvtools::CSMI*> twoKx5(kx5First.begin(), kx5First.begin() + 2);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(smi::CollectDieSamples(twoKx5, counters.data(), 48, smi::kSamplePcieBandwidth, 300), 32);
    // With no kx9 die the walk runs to the end, and the 300 ms pause comes after the records.
    EXPECT_GE(ElapsedMs(start), 300);
}

TEST(Sampler, EmptyListPausesAndUnknownKindsReturnAtOnce)
{
    // The list is empty, so no simulator is needed and this test does not assert its presence.
    const std::vector<zvtools::CSMI*> none;
    uint8_t byte = 0;
    auto start = std::chrono::steady_clock::now();
    // With nothing to read, a recognised kind still returns 0 and then pauses for the full 200 ms.
    EXPECT_EQ(smi::CollectDieSamples(none, &byte, 1, smi::kSampleAiUtilization, 200), 0);
    EXPECT_GE(ElapsedMs(start), 200);
    start = std::chrono::steady_clock::now();
    // The literal kind 1 returns 0 without pausing, and a null zero-length buffer with the PCIe
    // kind returns -1. Together both stay well under one of their 2000 ms pauses.
    EXPECT_EQ(smi::CollectDieSamples(none, &byte, 1, 1, 2000), 0);
    EXPECT_EQ(smi::CollectDieSamples(none, nullptr, 0, smi::kSamplePcieBandwidth, 2000), -1);
    EXPECT_LT(ElapsedMs(start), 1000);
}

}  // namespace
