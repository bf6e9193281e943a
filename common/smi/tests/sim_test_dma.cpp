/*
 * Exercises the DMA buffer calls against a simulated driver loaded from a JSON host description.
 * It checks byte round trips, per-die memory, page-rounded mapping for unaligned reads, argument
 * refusals and driver error propagation. It also covers direct transfers, forwarding through a
 * CSMI channel and concurrent use. Each test starts from the fixture's host and an empty trace.
 * Results are checked by reading bytes back through the same API and by searching the simulator's
 * trace text for the requests that reached the driver.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"

using namespace zvtools;

namespace {

// The card has two empty die entries, so die indices 0 and 1 are both valid; the round-trip test
// writes die 1 and reads die 0.
const char* const kHost = R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "SN1",
                                "pci_bus": "0000:01:00.0", "dies": [{}, {}]}]})";

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    // Byte i is seed + 7*i + i/256 truncated to 8 bits; the i>>8 term makes later 256-byte
    // stretches differ, e.g. with seed 3 byte 0 is 3 and byte 256 is (3+1792+1)&0xFF = 4.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Resuming the search at p + 1 rather than p + what.size() also counts overlapping
    // occurrences.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::string Log(std::function<void()> fn)
{
    // Everything fn prints to stdout is captured and returned, so a test can compare the complete
    // logged text.
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

class DmaTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Logging is off by default, so a stdout capture only sees messages that the test itself
        // enables.
        SetLogLevel(LOG_OFF);
        zvsim::LoadHost(kHost);
        // Clearing the trace after loading the host means trace searches see only the requests
        // made by the test body.
        zvsim::ClearTrace();
    }
};

}  // namespace

TEST_F(DmaTest, RoundTripReturnsTheWrittenBytes)
{
    const uint64_t base = 0x100000;
    std::vector<uint8_t> data = Pattern(64 * 1024, 3);
    ASSERT_EQ(zvtools_pcie_dma_write_buf(base, data.data(), static_cast<int>(data.size()), 1), 0);
    std::vector<uint8_t> back(data.size(), 0);
    ASSERT_EQ(zvtools_pcie_dma_read_buf(base, back.data(), static_cast<int>(back.size()), 1), 0);
    EXPECT_EQ(back, data);

    // Another die has its own memory.
    std::vector<uint8_t> other(4096, 0xEE);
    // Die 0 was never written at base, so the read must overwrite the 0xEE fill with zeros; this
    // shows die 1's write stayed in die 1's memory.
    ASSERT_EQ(zvtools_pcie_dma_read_buf(base, other.data(), 4096, 0), 0);
    EXPECT_EQ(other, std::vector<uint8_t>(4096, 0));
}

TEST_F(DmaTest, UnalignedReadMapsWholePagesFromTheBoundary)
{
    const uint64_t boundary = 0x200000;
    std::vector<uint8_t> data = Pattern(16384, 9);
    ASSERT_EQ(zvtools_pcie_dma_write_buf(boundary, data.data(), static_cast<int>(data.size()), 0), 0);
    const size_t page = static_cast<size_t>(getpagesize());
    struct Case {
        size_t offset;
        size_t size;
    } cases[] = {{3840, 300}, {3840, 100}, {1, 4095}, {0, 1}};
    for (const auto& c : cases) {
        zvsim::ClearTrace();
        std::vector<uint8_t> out(c.size, 0);
        ASSERT_EQ(zvtools_pcie_dma_read_buf(boundary + c.offset, out.data(), static_cast<int>(c.size), 0), 0);
        EXPECT_EQ(0, memcmp(out.data(), data.data() + c.offset, c.size)) << c.offset << "+" << c.size;
        // The mapped length is the end offset rounded up to whole pages from the boundary; with
        // 4096-byte pages {3840,300} ends at 4140 → 8192, {3840,100} ends at 3940 → 4096, and both
        // {1,4095} and {0,1} give 4096.
        size_t length = (c.offset + c.size + page - 1) / page * page;
        std::string trace = zvsim::Trace();
        // Both the 0xa11f and the 0xa120 requests must carry the page-rounded length, and the
        // transfer must start at the page-aligned 0x200000, not at the unaligned address the
        // caller passed.
        EXPECT_NE(trace.find("0xa11f index=0x00000000 len=" + std::to_string(length)), std::string::npos) << trace;
        EXPECT_NE(trace.find("0xa120 index=0x00000000 dir=1 addr=0x200000 len=" + std::to_string(length)),
                  std::string::npos)
            << trace;
    }
}

TEST_F(DmaTest, WriteRefusesUnalignedAddressOrSize)
{
    // ERROR level enables exactly the refusal messages; each capture must equal its single
    // expected line, with no trailing newline.
    SetLogLevel(ERROR);
    std::vector<uint8_t> data(4096, 1);
    struct Case {
        uint64_t addr;
        int size;
        const char* log;
    } cases[] = {
        {0x100010, 4096, "[ERROR:] dma_write_buf address must be align with 4K Byte"},
        {0x100000, 100, "[ERROR:] dma_write_buf size must be align with 4K Byte"},
        {0x100010, 100, "[ERROR:] dma_write_buf size must be align with 4K Byte"},
    };
    for (const auto& c : cases) {
        std::string log = Log([&] { EXPECT_EQ(zvtools_pcie_dma_write_buf(c.addr, data.data(), c.size, 0), -1); });
        EXPECT_EQ(log, c.log);
    }
    // A null buffer or a zero size is refused as well, and the empty trace shows that no refused
    // call produced any driver request.
    EXPECT_EQ(zvtools_pcie_dma_write_buf(0, nullptr, 4096, 0), -1);
    EXPECT_EQ(zvtools_pcie_dma_read_buf(0, data.data(), 0, 0), -1);
    EXPECT_EQ(zvsim::Trace(), "");
}

TEST_F(DmaTest, DriverRefusalsAreReported)
{
    struct Case {
        const char* request;
        int result;
        const char* not_sent;
    } cases[] = {
        {"0xa11f", -12, "0xa120"},  // allocation refused: no transfer
        {"0xa120", -5, nullptr},
    };
    for (const auto& c : cases) {
        // The fault makes the named request fail with the positive errno, and both calls must
        // return its negation, e.g. errno 12 → -12.
        zvsim::LoadHost(std::string(R"({"faults": [{"request": ")") + c.request + R"(", "errno": )" +
                        std::to_string(-c.result) + R"(}], "cards": [{"chip": "kx5",
                        "card_type": "KR38", "sn": "SN1", "pci_bus": "0000:01:00.0", "dies": [{}]}]})");
        zvsim::ClearTrace();
        std::vector<uint8_t> buf(4096, 0);
        EXPECT_EQ(zvtools_pcie_dma_read_buf(0x1000, buf.data(), 4096, 0), c.result) << c.request;
        EXPECT_EQ(zvtools_pcie_dma_write_buf(0x1000, buf.data(), 4096, 0), c.result) << c.request;
        // With allocation (0xa11f) refused, no 0xa120 transfer may follow; a failing 0xa120 has
        // nothing after it to check.
        if (c.not_sent) {
            EXPECT_EQ(zvsim::Trace().find(c.not_sent), std::string::npos);
        }
    }
}

TEST_F(DmaTest, DirectTransfersKeepNeighbouringCardBytes)
{
    const uint64_t base = 0x300000;
    std::vector<uint8_t> background = Pattern(8192, 1);
    ASSERT_EQ(zvtools_pcie_dma_write_buf(base, background.data(), 8192, 0), 0);
    std::vector<uint8_t> data = Pattern(100, 77);
    // The direct write goes to the unaligned base + 0x10 with 100 bytes, so only bytes 0x10 to
    // 0x73 of the 8192-byte background may change.
    ASSERT_EQ(zvtools_pcie_dma_trans_write_buf(base + 0x10, data.data(), 100, 0), 0);

    std::vector<uint8_t> want = background;
    memcpy(want.data() + 0x10, data.data(), 100);
    std::vector<uint8_t> back(8192, 0);
    ASSERT_EQ(zvtools_pcie_dma_read_buf(base, back.data(), 8192, 0), 0);
    EXPECT_EQ(back, want);

    // A direct read of 100 bytes delivers exactly them, whatever the driver moved.
    std::vector<uint8_t> guard(4096 + 64, 0xCC);
    ASSERT_EQ(zvtools_pcie_dma_trans_read_buf(base + 0x10, guard.data(), 100, 0), 0);
    EXPECT_EQ(0, memcmp(guard.data(), data.data(), 100));
    for (size_t i = 100; i < guard.size(); ++i) ASSERT_EQ(guard[i], 0xCC) << i;
    std::string trace = zvsim::Trace();
    // The direct read's 0xa132 request carries the unaligned address 0x300010 itself, with no
    // rounding down to a page.
    EXPECT_NE(trace.find("0xa132 index=0x00000000 dir=1 addr=0x300010"), std::string::npos) << trace;
}

TEST_F(DmaTest, ChannelForwardsWithItsDieIndex)
{
    CSMI smi;
    // The channel is bound to die index 1; four trace entries carrying index 1 across its write
    // and read show both transfers used it rather than die 0.
    smi.SetDev(s_device{0, 1}, 1);
    std::vector<uint8_t> data = Pattern(4096, 5);
    ASSERT_EQ(smi.DdrMemWrite(0x5000, data.data(), 4096), 0);
    std::vector<uint8_t> back(4096, 0);
    ASSERT_EQ(smi.DdrMemRead(0x5000, back.data(), 4096), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(Count(zvsim::Trace(), "index=0x00000001"), 4u);
}

TEST_F(DmaTest, ConcurrentRoundTripsKeepTheirOwnBytes)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 8;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // Threads use regions 0x10000000 apart with sizes 8192, 16384, 24576 and 32768, so no
            // two regions overlap; any mismatch therefore comes from interference between
            // concurrent calls.
            const uint64_t base = 0x10000000ULL * static_cast<uint64_t>(t + 1);
            for (int r = 0; r < kRounds; ++r) {
                // The seed changes with each thread and round, so stale bytes left by an earlier
                // round cannot pass the comparison.
                std::vector<uint8_t> data = Pattern(8192 * (t + 1), static_cast<uint8_t>(t * 16 + r));
                std::vector<uint8_t> back(data.size(), 0);
                if (zvtools_pcie_dma_write_buf(base, data.data(), static_cast<int>(data.size()), 0) != 0 ||
                    zvtools_pcie_dma_read_buf(base, back.data(), static_cast<int>(back.size()), 0) != 0 || back != data)
                    ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}
