/*
 * Drives the C query API for the SMI device tree against the simulator, checking return codes, the
 * requests each call sends as the simulator trace records them, and the log lines each call
 * writes. Each test starts from a torn-down tree, the two-card host from Host and an empty trace,
 * so every request seen was made by that test. Before zvsmiInit the lookups and die transfers fail
 * without sending anything, while the version and board-box reads still reach the driver. Faults
 * loaded into the host make a chosen request fail, so the error codes can be compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_smi_api.h"

using namespace zvtools;

namespace {

// Card 0 is a kx9 with one die that carries a version text, firmware words and a board-box value;
// card 1 is a kx5 with two empty dies. The faults text is spliced into the faults array as given,
// so callers pass comma-separated JSON objects.
std::string Host(const std::string& faults = "")
{
    return R"({"faults": [)" + faults + R"(], "cards": [
        {"chip": "kx9", "card_type": "KP3888", "sn": "SN9", "pci_bus": "0000:01:00.0",
         "bbox_info": 1311768464878980591,
         "dies": [{"versions": {"ver": "V2.3.4-release"},
                   "firmware": {"8": [1,2,3,4,5,6,7,8,9,10,11,12]}}]},
        {"chip": "kx5", "card_type": "KR38", "sn": "SN5", "pci_bus": "0000:02:00.0", "dies": [{}, {}]}]})";
}

// A data record with `n` data bytes.
struct Record {
    // Lays out an 8-byte header, then n data bytes, then eight more zero bytes; the address and
    // length go into the first and second 4-byte words in host byte order. For Record(0x100, 64)
    // the buffer is 80 bytes and data starts at offset 8.
    explicit Record(uint32_t address, uint32_t n) : bytes(8 + n + 8, 0)
    {
        memcpy(bytes.data(), &address, 4);
        memcpy(bytes.data() + 4, &n, 4);
    }
    zvsmi_data_record_s* get() { return reinterpret_cast<zvsmi_data_record_s*>(bytes.data()); }
    uint8_t* data() { return bytes.data() + 8; }
    std::vector<uint8_t> bytes;
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Searching again from one past each hit also counts overlapping matches.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The log lines the tests expect show up in the captured stdout, so this collects what a call
// logged.
std::string CaptureLog(const std::function<void()>& fn)
{
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

const int kKx5Die1 = 0x0101;  // card 1, die 1

class SmiApiTest : public testing::Test {
protected:
    // Any tree left by a previous test is torn down before the host is loaded, and the trace is
    // cleared last so it holds only this test's requests.
    void SetUp() override
    {
        SetLogLevel(LOG_OFF);
        zvsmiDeInit();
        zvsim::LoadHost(Host());
        zvsim::ClearTrace();
    }
    void TearDown() override { zvsmiDeInit(); }
};

}  // namespace

TEST_F(SmiApiTest, BeforeInitEveryDieIsUnknown)
{
    Record rec(0, 16);
    EXPECT_EQ(zvsmiDevNum(), 0);
    EXPECT_EQ(zvsmiGetDieNumByDevID(0), 0);
    EXPECT_EQ(zvsmiFindDevIndex(0), -2);
    EXPECT_EQ(zvsmiFindDieIndex(0, 0), -1);
    EXPECT_EQ(zvsmiGetCardCategoryByDevID(0), 0);
    EXPECT_EQ(zvsmiGetPllClocks(0, rec.get()), -2);
    EXPECT_EQ(zvpcieRingCntRead(0, rec.get()), -2);
    EXPECT_EQ(zvsmiSpiRead(0, rec.get(), 1), -2);
    uint32_t v = 0;
    EXPECT_EQ(zvsmiRegRead(0, &v, 4, 0), -2);
    EXPECT_EQ(zvsmiRegWrite(0, &v, 4, 0), -2);
    EXPECT_EQ(zvtools_profiler_timeline_app_checkpoint(0, &v, 4, 0), -2);
    // None of the calls above sent a request.
    EXPECT_EQ(zvsim::Trace(), "");
    // The version fetch needs no tree.
    std::vector<char> block(4096, 'x');
    EXPECT_EQ(zvsmiGetFwVersion(0, block.data(), 4096), 0);
    EXPECT_STREQ(block.data(), "V2.3.4-release");
    // The fetch names die index 0 and sub-command 5.
    EXPECT_NE(zvsim::Trace().find("0xa119 index=0x00000000 sub=5"), std::string::npos) << zvsim::Trace();
}

TEST_F(SmiApiTest, InitBuildsOnceAndDeInitTearsDown)
{
    EXPECT_EQ(zvsmiInit(), 1);
    // The number of 0xa202 requests from the first build; the second init must add none.
    size_t builds = Count(zvsim::Trace(), "0xa202");
    EXPECT_EQ(zvsmiInit(), 1);
    EXPECT_EQ(Count(zvsim::Trace(), "0xa202"), builds);
    EXPECT_EQ(zvsmiDevNum(), 2);
    // Card 1 is the kx5 with two dies.
    EXPECT_EQ(zvsmiGetDieNumByDevID(1), 2);
    EXPECT_EQ(zvsmiFindDevIndex(kKx5Die1), 0);
    EXPECT_EQ(zvsmiFindDieIndex(1, 1), kKx5Die1);
    // DeInit returns 1 when it tore down a tree and 0 when there was none.
    EXPECT_EQ(zvsmiDeInit(), 1);
    EXPECT_EQ(zvsmiDeInit(), 0);
    EXPECT_EQ(zvsmiDevNum(), 0);
}

TEST_F(SmiApiTest, ParameterErrorsInTheirOrder)
{
    ASSERT_EQ(zvsmiInit(), 1);
    SetLogLevel(ERROR);
    // Address 6 is not a multiple of 4; ragged has 6 data bytes, which breaks the length rule.
    Record odd(6, 4);
    Record ragged(0, 6);
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        const char* log;
    } cases[] = {
        {"null record wins over an unknown die", [] { return zvsmiSpiRead(0x7777, nullptr, 1); }, -3,
         "[ERROR:] parameter error: null.\n"},
        {"pll null record", [] { return zvsmiGetPllClocks(0, nullptr); }, -3, "[ERROR:] parameter error: null.\n"},
        {"bandwidth null record", [] { return zvpcieBandWithRead(0, nullptr); }, -3,
         "[ERROR:] parameter error: null.\n"},
        {"spi address checked before the die", [&] { return zvsmiSpiWrite(0x7777, odd.get(), 1); }, -2,
         "[ERROR:] parameter error: address must be multiple of 4.\n"},
        {"spi length", [&] { return zvsmiSpiRead(0, ragged.get(), 1); }, -2,
         "[ERROR:] parameter error: length must be multiple of 4.\n"},
        {"unknown die in decimal", [&] { return zvpcieRingCntRead(0x7777, odd.get()); }, -2,
         "[ERROR:] parameter error: die_index =30583.\n"},
        {"bandwidth prints the die in hex", [&] { return zvpcieBandWithRead(0x7777, odd.get()); }, -2,
         "[ERROR:] parameter error: die_index=0x7777 \n"},
        {"unknown device", [] { return zvsmiGetCardCategoryByDevID(9); }, 0, "[ERROR:] Unknown device id : 9.\n"},
        {"find unknown die", [] { return zvsmiFindDevIndex(0x7777); }, -2,
         "[ERROR:] parameter error: die_index =30583.\n"},
    };
    // The unknown die 0x7777 appears as 30583 in the decimal messages. The first cases fix the
    // check order: a null record gives -3 before the die is looked up, and SPI alignment is
    // checked before the die.
    for (const auto& c : cases) {
        int result = 0;
        std::string log = CaptureLog([&] { result = c.call(); });
        EXPECT_EQ(result, c.result) << c.name;
        // Our line comes last (the tree may log its own lookup first).
        std::string want = c.log;
        // Only the tail of the captured log is compared, since earlier lines may come from the
        // tree; a log shorter than the expected text fails.
        EXPECT_TRUE(log.size() >= want.size() && log.compare(log.size() - want.size(), want.size(), want) == 0)
            << c.name << ": " << log;
    }
    // The EEPROM-ROM calls take any address.
    EXPECT_EQ(zvsmiERomRead(kKx5Die1, odd.get(), 2), 0);
}

TEST_F(SmiApiTest, VersionAndBoardBoxWithoutTree)
{
    std::vector<char> small(4095, 'x');
    // 4095 bytes is one short of the 4096 the fetch needs, so it returns -5 and leaves the buffer
    // untouched.
    EXPECT_EQ(zvsmiGetFwVersion(0, small.data(), 4095), -5);
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(zvsmiGetFwVersion(0, nullptr, 4096), -5);

    char text[80];
    memset(text, 'x', sizeof text);
    // The release text needs at least 64 bytes; 63 and a null buffer both give -5.
    EXPECT_EQ(zvsmiGetReleaseVersion(text, 63), -5);
    EXPECT_EQ(zvsmiGetReleaseVersion(nullptr, 64), -5);
    ASSERT_EQ(zvsmiGetReleaseVersion(text, sizeof text), 0);
    EXPECT_STREQ(text, "V2.3.4-release");
    EXPECT_EQ(text[79], 0);  // the rest is cleared

    int32_t box = 0;
    ASSERT_EQ(zvsmiGetBboxInfo(0, &box), 0);
    EXPECT_EQ(box, 0x00ABCDEF);  // the low word of the driver's 0x1234567800ABCDEF
    ASSERT_EQ(zvsmiGetBboxInfo(1, &box), 0);
    EXPECT_EQ(box, 0) << "the second card answers its own word";
    EXPECT_EQ(zvsmiGetBboxInfo(0, nullptr), -5);

    // An errno on request 0xa119 fails the release, board-box and firmware reads alike with -6.
    zvsim::LoadHost(Host(R"({"request": "0xa119", "errno": 5})"));
    EXPECT_EQ(zvsmiGetReleaseVersion(text, sizeof text), -6);
    EXPECT_EQ(zvsmiGetBboxInfo(0, &box), -6);
    std::vector<char> block(4096);
    EXPECT_EQ(zvsmiGetFwVersion(0, block.data(), 4096), -6);
}

TEST_F(SmiApiTest, RegisterWriteIsLittleEndianAndReadsBack)
{
    ASSERT_EQ(zvsmiInit(), 1);
    zvsim::ClearTrace();
    uint32_t value = 0x12345678;
    // The trace records the write to die 0x101 with cmd 130, flag 1 and four data bytes.
    ASSERT_EQ(zvsmiRegWrite(0x2000, &value, 4, kKx5Die1), 0);
    std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("0xa116 index=0x00000101 cmd=130 unit=0x00000000 flag=1 len=4 addr=0x2000 data=12345678"),
              std::string::npos)
        << trace;
    uint32_t back = 0;
    ASSERT_EQ(zvsmiRegRead(0x2000, &back, 4, kKx5Die1), 0);
    EXPECT_EQ(back, 0x12345678u);
    uint8_t two[4] = {0, 0, 0xEE, 0xEE};
    // A 2-byte read copies only the register's first two bytes, 0x78 then 0x56 from the 0x12345678
    // written above, and leaves bytes 2 and 3 as they were.
    ASSERT_EQ(zvsmiRegRead(0x2000, two, 2, kKx5Die1), 0);
    EXPECT_EQ(two[0], 0x78);
    EXPECT_EQ(two[1], 0x56);
    EXPECT_EQ(two[2], 0xEE);
    EXPECT_EQ(zvsmiRegRead(0x2000, two, 8, kKx5Die1), -2);  // more than one register

    // A reply flag of 132 on cmd 130 and on cmd 2 makes both the write and the read return -6.
    zvsim::LoadHost(Host(R"({"request": "0xa116", "cmd": 130, "reply_flag": 132},
                             {"request": "0xa116", "cmd": 2, "reply_flag": 132})"));
    EXPECT_EQ(zvsmiRegWrite(0x2000, &value, 4, kKx5Die1), -6);
    EXPECT_EQ(zvsmiRegRead(0x2000, &back, 4, kKx5Die1), -6);
}

TEST_F(SmiApiTest, DieTransfers)
{
    ASSERT_EQ(zvsmiInit(), 1);
    // Writes bytes 1 to 64 at SPI address 0x100 on die 0x101, then reads them into a fresh record
    // to compare.
    Record spi(0x100, 64);
    for (int i = 0; i < 64; ++i) spi.data()[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(zvsmiSpiWrite(kKx5Die1, spi.get(), 1), 0);
    Record spi_back(0x100, 64);
    ASSERT_EQ(zvsmiSpiRead(kKx5Die1, spi_back.get(), 1), 0);
    EXPECT_EQ(0, memcmp(spi_back.data(), spi.data(), 64));

    Record pll(0, 96);
    ASSERT_EQ(zvsmiGetPllClocks(0, pll.get()), 0);
    uint64_t first;
    memcpy(&first, pll.data(), 8);
    EXPECT_EQ(first, 1u);

    // Bandwidth comes back as two 64-bit values, 1000 then 2000.
    Record bw(0, 16);
    ASSERT_EQ(zvpcieBandWithRead(0, bw.get()), 0);
    uint64_t up, down;
    memcpy(&up, bw.data(), 8);
    memcpy(&down, bw.data() + 8, 8);
    EXPECT_EQ(up, 1000u);
    EXPECT_EQ(down, 2000u);

    Record ring(0, 32);
    ASSERT_EQ(zvpcieRingCntRead(0, ring.get()), 0);
    EXPECT_EQ(ring.data()[28], 8);
    Record util(0, 256);
    EXPECT_EQ(zvpcieAIUtilizationRead(0, util.get()), 0);
    // The whole record is 8 + 1048560 + 8 = 1048576 bytes, and the call returns -6 at that size.
    Record huge(0, 1048576 - 16);
    EXPECT_EQ(zvpcieBandWithRead(0, huge.get()), -6);

    // Card 0 (kx9) is category 1, card 1 (kx5) category 0.
    EXPECT_EQ(zvsmiGetCardCategoryByDevID(0), 1);
    EXPECT_EQ(zvsmiGetCardCategoryByDevID(1), 0);

    // The cmd 33 fault fails the SPI read and the sub 8 errno fails the ring-count read, both with
    // -6.
    zvsim::LoadHost(Host(R"({"request": "0xa116", "cmd": 33, "reply_flag": 132},
                             {"request": "0xa119", "sub": 8, "errno": 5})"));
    EXPECT_EQ(zvsmiSpiRead(kKx5Die1, spi_back.get(), 1), -6);
    EXPECT_EQ(zvpcieRingCntRead(0, ring.get()), -6);
}

TEST_F(SmiApiTest, AppCheckpointStaysInsideItsWindow)
{
    ASSERT_EQ(zvsmiInit(), 1);
    zvsim::ClearTrace();
    std::vector<uint8_t> cp(344, 0x42);
    // 344 bytes at 0x1000 go out as a single request.
    EXPECT_EQ(zvtools_profiler_timeline_app_checkpoint(0x1000, cp.data(), 344, 0), 0);
    EXPECT_EQ(Count(zvsim::Trace(), "0xa152 index=0x00000000 type=8 addr=0x1000 len=344"), 1u) << zvsim::Trace();

    // end is the first address past the checkpoint window.
    const uint64_t end = kAppCheckpointBase + kAppCheckpointBytes;
    struct Case {
        uint64_t address;
        int size;
    } cases[] = {{end - 4, 8}, {end, 4}, {0x813C80000ULL, 4}, {0x1000, 0}, {0x1000, -1}};
    zvsim::ClearTrace();
    // Each case is refused with -2: a write crossing end, one starting at end, the address
    // 0x813C80000, and sizes 0 and -1.
    for (const auto& c : cases)
        EXPECT_EQ(zvtools_profiler_timeline_app_checkpoint(c.address, cp.data(), c.size, 0), -2) << c.address;
    EXPECT_EQ(zvtools_profiler_timeline_app_checkpoint(0, nullptr, 4, 0), -2);
    // None of the refused calls, the null buffer included, sent a request.
    EXPECT_EQ(Count(zvsim::Trace(), "0xa152"), 0u);
    // The last four bytes before end lie inside the window and are accepted.
    EXPECT_EQ(zvtools_profiler_timeline_app_checkpoint(end - 4, cp.data(), 4, 0), 0);

    zvsim::LoadHost(Host(R"({"request": "0xa152", "errno": 5})"));
    EXPECT_EQ(zvtools_profiler_timeline_app_checkpoint(0x1000, cp.data(), 4, 0), -6);
}

TEST_F(SmiApiTest, VideoSeqLeavesOthersTreeAndThreshold)
{
    // WARN lets the test see that the call restores the caller's log level.
    SetLogLevel(WARN);
    std::vector<char> entries(36 * 8, 0);
    EXPECT_EQ(zvsmiGetVideoSeq(entries.data(), 0), 0);
    EXPECT_EQ(zvsmiDevNum(), 0);  // built and torn down
    EXPECT_EQ(LogSink()->GetLogLevel(), WARN);

    // Three entries: one for card 0's die and two for card 1's dies; a count of 2 caps the answer
    // at 2.
    int all = zvsmiGetVideoSeq(entries.data(), 8);
    EXPECT_EQ(all, 3);  // one video node per die
    EXPECT_EQ(zvsmiGetVideoSeq(entries.data(), 2), 2);

    ASSERT_EQ(zvsmiInit(), 1);
    // With a tree already built the same count comes back, and that tree is left in place.
    EXPECT_EQ(zvsmiGetVideoSeq(entries.data(), 8), all);
    EXPECT_EQ(zvsmiDevNum(), 2);  // the earlier tree stays
    EXPECT_EQ(zvsmiFindDevIndex(kKx5Die1), 0);
    EXPECT_EQ(LogSink()->GetLogLevel(), WARN);
}
