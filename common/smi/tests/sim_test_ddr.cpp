/*
 * Tests the DDR bandwidth, GPU, virtual-function performance, PCIe monitor, video, diagnostic and
 * DDR-test calls of CSMI against the simulated driver. Each test starts from the fixture's
 * one-card kx5 host. A test picks the kx5 or kx9 path by setting m_smi.m_nChipType, and can swap
 * in a host with other counters, or with a fault that fails one request with an errno, through
 * zvsim::LoadHost. Results are checked through return codes, output arguments and the simulator's
 * request trace.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"
#include "sim_die_test.h"

using namespace zvtools;

namespace {

// The text of `die` goes into the card's "dies" array unchanged, and `faults` goes into the
// top-level "faults" array. The defaults give one die with the simulator's own values and no
// faults.
std::string Host(const std::string& die = "{}", const std::string& faults = "")
{
    return R"({"faults": [)" + faults + R"(], "cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S",
              "pci_bus": "0000:01:00.0", "dies": [)" +
           die + "]}]}";
}

class DdrTest : public SimDieTest {
protected:
    DdrTest() : SimDieTest(Host()) {}
};

// Expected rate for a byte delta over an interval in ms: times 16000, divided by ms, then shifted
// right by 20. For example, 65536 bytes in 100 ms gives 10485760 >> 20 = 10. The product is formed
// in 128 bits, so no 64-bit delta can overflow it.
uint64_t Rate(uint64_t delta, uint64_t ms)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(delta) * 16000 / ms) >> 20);
}

}  // namespace

// Chip type 1 sums 16 controllers. Upstream is 100+i for i = 0..15, which gives 1600 + 120 = 1720;
// downstream is 200+i, which gives 3320.
TEST_F(DdrTest, TotalsPerChipKind)
{
    struct Case {
        uint32_t chip;
        uint64_t up, down;
    } cases[] = {
        {1, 1720, 3320},  // kx9: 16 controllers of 100+i and 200+i MB/s
        {0, 500, 1000},   // kx5: controllers 0-3, ports 0-4, 10 and 20 MB/s per controller step
    };
    for (const auto& c : cases) {
        m_smi.m_nChipType = c.chip;
        std::vector<uint64_t> totals;
        ASSERT_EQ(m_smi.GetDDRBandwidth(0, totals), 0) << c.chip;
        ASSERT_EQ(totals.size(), 2u);
        EXPECT_EQ(totals[0], c.up) << c.chip;
        EXPECT_EQ(totals[1], c.down) << c.chip;
    }
    // A chip type that is neither 0 nor 1 still returns 0, but the output vector is left exactly
    // as the caller passed it.
    m_smi.m_nChipType = 7;
    std::vector<uint64_t> untouched = {9, 9, 9};
    EXPECT_EQ(m_smi.GetDDRBandwidth(0, untouched), 0);
    EXPECT_EQ(untouched, (std::vector<uint64_t>{9, 9, 9}));
}

TEST_F(DdrTest, Kx5RatesAndCounterWrap)
{
    m_smi.m_nChipType = 0;
    auto grid = std::make_unique<tarnwick_ddr_bandwidth_data_s>();
    // The last argument is an interval in microseconds: 100000 is the 100 ms that Rate is given
    // below.
    ASSERT_EQ(m_smi.GetDDRBandwidth(0, *grid, 100000), 0);
    EXPECT_EQ(grid->rate[0][0].upstream, 10u);  // 65,536 bytes in 100 ms
    EXPECT_EQ(grid->rate[3][4].downstream, 80u);
    EXPECT_EQ(grid->rate[4][0].upstream, 0u);  // only controllers 0-3
    EXPECT_EQ(grid->rate[0][5].upstream, 0u);  // and ports 0-4

    // The upstream counter falls from 100 to 50, so it is taken to have wrapped once at 2^32,
    // giving a delta of 2^32 - 50 and Rate 655359. Downstream stays at 5, so its delta and rate
    // are 0.
    zvsim::LoadHost(Host(R"({"kx5_first": [100, 5], "kx5_second": [50, 5]})"));
    ASSERT_EQ(m_smi.GetDDRBandwidth(0, *grid, 100000), 0);
    EXPECT_EQ(grid->rate[0][0].upstream, Rate((1ULL << 32) - 50, 100));  // wrapped once
    EXPECT_EQ(grid->rate[0][0].downstream, 0u);

    // An interval below 1 ms gives zero rates rather than a division by zero.
    ASSERT_EQ(m_smi.GetDDRBandwidth(0, *grid, 999), 0);
    EXPECT_EQ(grid->rate[0][0].upstream, 0u);
    m_smi.m_nChipType = 1;
    // On kx9 this form returns 0 without filling the grid.
    EXPECT_EQ(m_smi.GetDDRBandwidth(0, *grid, 100000), 0);  // nothing done on kx9
}

// The host is reloaded on each pass, so each chip kind meets the 0xa119 fault from a fresh host.
// The failure returns -6 and clears the vector rather than leaving the old values.
TEST_F(DdrTest, FailedFetchEmptiesTheTotals)
{
    for (uint32_t chip : {0u, 1u}) {
        zvsim::LoadHost(Host("{}", R"({"request": "0xa119", "errno": 5})"));
        m_smi.m_nChipType = chip;
        std::vector<uint64_t> totals = {1, 2};
        EXPECT_EQ(m_smi.GetDDRBandwidth(0, totals), -6) << chip;
        EXPECT_TRUE(totals.empty()) << chip;
    }
}

TEST_F(DdrTest, GpuFigures)
{
    unsigned util = 7;
    ASSERT_EQ(m_smi.GetGfxUtilization(util), 0);
    EXPECT_EQ(util, 42u);
    auto mem = std::make_unique<memory_usage_info_s>();
    // `other` starts at -5 to show that GetGfxMemory does not write it.
    float heap = -1, other = -5;
    ASSERT_EQ(m_smi.GetGfxMemory(mem.get(), heap, other), 0);
    EXPECT_FLOAT_EQ(heap, 25.0f);
    EXPECT_FLOAT_EQ(other, -5.0f);
    EXPECT_EQ(m_smi.GetGfxMemory(nullptr, heap, other), -1);

    // With a memory total of 0, the heap figure comes out as 0. Utilization fails with -1 and
    // leaves `util` unchanged.
    zvsim::LoadHost(Host(R"({"gfx_pf_index": 3, "gfx_memory_total": 0})"));
    util = 7;
    EXPECT_EQ(m_smi.GetGfxUtilization(util), -1);
    EXPECT_EQ(util, 7u);
    ASSERT_EQ(m_smi.GetGfxMemory(mem.get(), heap, other), 0);
    EXPECT_FLOAT_EQ(heap, 0.0f);
}

TEST_F(DdrTest, VfFigureBufferSizes)
{
    // The buffer is large enough for the biggest accepted size, so each refusal comes from the
    // size argument and not from the buffer.
    std::vector<uint8_t> buf(1047552 + 16);
    struct Case {
        uint32_t type, mask;
        unsigned size;
        int result;
    } cases[] = {
        {0, 0x0F, 523, -1}, {0, 0x0F, 524, 0}, {1, 0x01, 1047551, -1}, {1, 0x01, 1047552, 0}, {2, 0x01, 1024, -1},
    };
    for (const auto& c : cases) {
        zvtools_vf_perf_req_s req = {0, c.type, c.mask};
        EXPECT_EQ(m_smi.VfPerfRead(&req, buf.data(), static_cast<int>(c.size)), c.result)
            << c.type << " " << c.mask << " " << c.size;
    }
    EXPECT_EQ(m_smi.VfPerfRead(nullptr, buf.data(), 1024), -1);
    // The shared-memory form asks for all eight VFs.
    EXPECT_EQ(m_smi.GetShareMemory(1, buf.data(), 1024, nullptr), -1);
    EXPECT_EQ(m_smi.GetShareMemory(3, buf.data(), 1024, nullptr), -1);
}

TEST_F(DdrTest, MonitorVideoAndDiagnosticCommands)
{
    zvtools_pcie_bw_monitor_s bw;
    ASSERT_EQ(m_smi.GetPcieBwMonitor(&bw), 0);
    EXPECT_EQ(bw.timestamp_ns, 123456789u);
    EXPECT_EQ(bw.link[2].down_count, 6000u);
    EXPECT_EQ(m_smi.GetPcieBwMonitor(nullptr), -1);

    auto video = std::make_unique<zvtools_video_cmd_s>();
    // The command is zeroed, so only sub_cmd and the fields written by the call are nonzero.
    memset(video.get(), 0, sizeof *video);
    video->sub_cmd = 5;
    ASSERT_EQ(m_smi.GetVideoBalance(video.get()), 0);
    EXPECT_EQ(video->die_index, 0u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(video.get())[20], 1);

    EXPECT_EQ(m_smi.RunDiagCommand1(), 0);
    EXPECT_EQ(m_smi.RunDiagCommand2(), 0);
    std::string trace = zvsim::Trace();
    // The two diagnostic commands show up in the trace as sub-commands 33 and 34, with addresses
    // 0x5 and 0x2.
    EXPECT_NE(trace.find("sub=33 addr=0x5"), std::string::npos) << trace;
    EXPECT_NE(trace.find("sub=34 addr=0x2"), std::string::npos) << trace;

    // A fault on 0xa119 also fails the PCIe monitor and video calls with -6, so they go through
    // the same request as the DDR bandwidth fetch.
    zvsim::LoadHost(Host("{}", R"({"request": "0xa119", "errno": 5})"));
    EXPECT_EQ(m_smi.GetPcieBwMonitor(&bw), -6);
    EXPECT_EQ(m_smi.GetVideoBalance(video.get()), -6);
}

TEST_F(DdrTest, DdrTestAllocMapsWholePagesAndCopiesTheCallersBytes)
{
    std::vector<uint8_t> data(5000, 0x3C);
    int fd = -1;
    ASSERT_EQ(m_smi.DdrTestAlloc(fd, data.data(), data.size()), 0);
    ASSERT_GE(fd, 0);
    size_t page = static_cast<size_t>(getpagesize());
    // The size sent with 0xa215 is rounded up to whole pages. With 4096-byte pages, 5000 becomes
    // 8192.
    size_t rounded = (5000 + page - 1) / page * page;
    EXPECT_NE(zvsim::Trace().find("0xa215 index=0x00000000 kind=1 size=" + std::to_string(rounded)), std::string::npos)
        << zvsim::Trace();
    auto* mem = static_cast<uint8_t*>(mmap(nullptr, rounded, PROT_READ, MAP_SHARED, fd, 0));
    ASSERT_NE(mem, MAP_FAILED);
    EXPECT_EQ(memcmp(mem, data.data(), data.size()), 0);
    // Bytes past the caller's 5000 up to the page end must read zero.
    for (size_t i = data.size(); i < rounded; ++i) ASSERT_EQ(mem[i], 0) << i;
    munmap(mem, rounded);
    EXPECT_EQ(m_smi.DdrTestStart(fd, 1, 2, 4096), 0);
    EXPECT_EQ(m_smi.DdrTestNCCL(fd, 1, 4096), 0);
    EXPECT_EQ(m_smi.DdrTestD2D(fd, 4096), 0);
    // The descriptor from DdrTestAlloc serves the start, NCCL and D2D calls, and is freed last.
    EXPECT_EQ(m_smi.DdrTestFree(fd), 0);
}

TEST_F(DdrTest, RefusedDdrTestIsAFailure)
{
    // An EPERM refusal of 0xa215 makes allocation, D2D and the DMA call each return -1.
    zvsim::LoadHost(Host("{}", R"({"request": "0xa215", "errno": 1})"));
    int fd = -1;
    EXPECT_EQ(m_smi.DdrTestAlloc(fd, nullptr, 4096), -1);
    EXPECT_EQ(m_smi.DdrTestD2D(3, 4096), -1);
    SMI_IOCTL_TRANS_DATA_s rec;
    memset(&rec, 0, sizeof rec);
    EXPECT_EQ(zvtools_ddr_test_dma(&rec), -1);
}
