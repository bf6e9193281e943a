/*
 * Checks the register-level calls against the simulated driver. These cover bulk register blocks
 * split into chunks, single and windowed register access, the SPI/EEPROM and other fetch-family
 * calls, PLL clocks, PcieReadData, and the link-ECC scan that polls DDR controller registers and
 * appends to a text file. RegsTest builds on kHost, whose die carries twelve firmware words under
 * "8" for the PLL test. LinkEccTest gives each test a fresh working folder, so the scan's output
 * file and any link planted beside it start anew. Its helpers write the registers the scan reads
 * before the scan runs. Most checks compare the simulator trace or the captured stdout.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"
#include "sim_die_test.h"
#include "sim_trace_lines.h"
#include "zv_scratch.h"

using namespace zvtools;

namespace {

const char* const kHost = R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "SN1",
    "pci_bus": "0000:01:00.0", "dies": [{"firmware": {"8": [1,2,3,4,5,6,7,8,9,10,11,12]}}]}]})";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Only output printed while fn runs is returned; log text from earlier calls is not included.
std::string CaptureLog(const std::function<void()>& fn)
{
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

class RegsTest : public SimDieTest {
protected:
    RegsTest() : SimDieTest(kHost) {}
};

// Runs the test body in a fresh working folder (the link-ECC scan writes there).
class LinkEccTest : public RegsTest {
protected:
    void SetUp() override
    {
        RegsTest::SetUp();
        // One scratch folder per test. Resetting the pointer in TearDown ends it before the next
        // test.
        m_dir = std::make_unique<zvtest::ScratchWorkDir>("zvecc-");
    }
    void TearDown() override { m_dir.reset(); }
    // D(n) + offset.
    static uint64_t Ddr(unsigned n, uint32_t off) { return static_cast<uint32_t>(((n + 18u) << 22) + 0x10000u) + off; }
    // Four controllers (2, 3, 6, 7), one rank each, counters captured at once.
    void FourControllersOneRank()
    {
        // 4 in 0x208174 together with, per controller, bit 24 at offset 0x000 and 1 at 0xC84 is
        // what the scan reads as four controllers with one rank. The timeout test withholds the
        // 0xC84 value to stall it.
        ASSERT_EQ(m_smi.writeRegister(0x208174, 4), 0);
        for (unsigned n : {2u, 3u, 6u, 7u}) {
            // Worked example: Ddr(2, 0x994) = ((20 << 22) + 0x10000) + 0x994 = 0x5000000 + 0x10000
            // + 0x994 = 0x5010994. The sum is cut to 32 bits before the offset is added.
            ASSERT_EQ(m_smi.writeRegister(Ddr(n, 0x000), 1u << 24), 0);
            ASSERT_EQ(m_smi.writeRegister(Ddr(n, 0xC84), 1), 0);
        }
    }
    std::unique_ptr<zvtest::ScratchWorkDir> m_dir;
};

}  // namespace

TEST_F(RegsTest, RegisterBlocksGoOutIn4MiBChunks)
{
    // The pattern depends on both i and i >> 12, so a misplaced chunk or page would not compare
    // equal.
    const int len = 10 * 1024 * 1024;
    std::vector<uint8_t> data(len);
    for (int i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
    ASSERT_EQ(zvtools_pcie_write_reg_buf(0x40000000, data.data(), len, 0), 0);
    std::vector<std::string> lines = TraceLines("0xa122");
    // 10 MiB splits into 4194304 + 4194304 + 2097152 bytes at 0x40000000, 0x40400000 and
    // 0x40800000. The read-back uses the same three-chunk split (0xa121).
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 57), "0xa122 index=0x00000000 addr=0x40000000 len=4194304 data=");
    EXPECT_EQ(lines[1].substr(0, 57), "0xa122 index=0x00000000 addr=0x40400000 len=4194304 data=");
    EXPECT_EQ(lines[2].substr(0, 57), "0xa122 index=0x00000000 addr=0x40800000 len=2097152 data=");

    std::vector<uint8_t> back(len, 0);
    ASSERT_EQ(zvtools_pcie_read_reg_buf(0x40000000, back.data(), len, 0), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(TraceLines("0xa121").size(), 3u);

    // The host-address forms move the same bytes.
    std::vector<uint8_t> part(4096, 0);
    // The host-address form takes the destination as a number. 4096 bytes at 0x40400000 are the
    // start of the second chunk, which is offset 4 MiB into data.
    ASSERT_EQ(zvtools_pcie_read_reg_buf2(0x40400000, reinterpret_cast<uint64_t>(part.data()), 4096, 0), 0);
    EXPECT_EQ(0, memcmp(part.data(), data.data() + 4 * 1024 * 1024, 4096));
    EXPECT_EQ(TraceLines("0xa133").size(), 1u);
}

TEST_F(RegsTest, RegisterBlockArgumentChecks)
{
    // At ERROR level the two refusals print their messages and return -1. Zero length succeeds
    // silently. The trace shows that no case sent a request.
    SetLogLevel(ERROR);
    uint32_t word = 0;
    struct Case {
        void* buf;
        int len;
        int result;
        const char* log;
    } cases[] = {
        {&word, 6, -1, "[ERROR:] write_buf must be align with 4Byte"},
        {nullptr, 4, -1, "[ERROR:] buf addr error, is NULL"},
        {&word, 0, 0, ""},
    };
    for (const auto& c : cases) {
        std::string log = CaptureLog([&] { EXPECT_EQ(zvtools_pcie_read_reg_buf(0, c.buf, c.len, 0), c.result); });
        EXPECT_EQ(log, c.log);
    }
    EXPECT_EQ(zvsim::Trace(), "");
}

TEST_F(RegsTest, RegisterWordsAndWindows)
{
    ASSERT_EQ(m_smi.writeRegister(0x1000, 0x12345678), 0);
    EXPECT_EQ(m_smi.ReadRegister(0x1000), 0x12345678u);
    // Exactly one write command (cmd=130) must appear. The read-back uses a different command and
    // is not counted.
    std::vector<std::string> writes = TraceLines("0xa116 index=0x00000000 cmd=130");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find("len=4 addr=0x1000 data=12345678"), std::string::npos) << writes[0];

    zvsim::ClearTrace();
    // The traced addresses fit a window base of (n + 18) << 22 kept to 32 bits. Window 2 gives
    // 0x5000000 + 0x10 = 0x5000010. Window 1006 gives 1024 << 22 = 2^32, which wraps to 0, so that
    // write lands at 0x20.
    m_smi.ReadRegisterByOffset(2, 0x10);
    m_smi.WriteRegisterByOffset(1006, 0x20, 7);  // the window address wraps in 32 bits
    std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("cmd=2 unit=0x00000000 flag=1 len=4 addr=0x5000010"), std::string::npos) << trace;
    EXPECT_NE(trace.find("cmd=130 unit=0x00000000 flag=1 len=4 addr=0x20 "), std::string::npos) << trace;

    // The word written as 0x12345678 comes back byte by byte with 0x78 first and 0x12 at index 3.
    std::vector<uint8_t> bytes = m_smi.RegRead(0x1000, 8);
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(bytes[0], 0x78);
    EXPECT_EQ(bytes[3], 0x12);
}

TEST_F(RegsTest, RefusedRegisterCommands)
{
    zvsim::LoadHost(R"({"faults": [{"request": "0xa116", "cmd": 2, "reply_flag": 132},
                                   {"request": "0xa116", "cmd": 130, "reply_flag": 132}],
                       "cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0",
                                  "dies": [{}]}]})");
    // reply_flag 132 on both the read (cmd 2) and the write (cmd 130) commands. Reads give 0 or an
    // empty vector, and writes give -4228.
    EXPECT_EQ(m_smi.ReadRegister(0x1000), 0u);
    EXPECT_TRUE(m_smi.RegRead(0x1000, 4).empty());
    EXPECT_EQ(m_smi.writeRegister(0x1000, 1), -4228);
    EXPECT_EQ(m_smi.RegWrite(0x1000, 4, &m_smi), -4228);
}

TEST_F(RegsTest, SpiReadAndWriteOfTheLargestLength)
{
    const unsigned len = 1048556;  // the largest multiple of 4 below 1 MiB - 16
    std::vector<char> data(len);
    for (unsigned i = 0; i < len; ++i) data[i] = static_cast<char>(i * 31 + (i >> 10));
    ASSERT_EQ(m_smi.SpiRegWrite(0, data.data(), len, 1), 0);
    std::vector<char> back(len, 0);
    ASSERT_EQ(m_smi.SpiRegRead(0, back.data(), len, 1), 0);
    EXPECT_EQ(back, data);
    // Reads beyond the written image come back as unburned flash.
    std::vector<char> tail(8, 0);
    ASSERT_EQ(m_smi.ERomRegRead(len, tail.data(), 8, 2), 0);
    EXPECT_EQ(tail, std::vector<char>(8, static_cast<char>(0xFF)));
}

TEST_F(RegsTest, SmiFetchFamilyChecksAndResults)
{
    SetLogLevel(ERROR);
    std::vector<char> buf(16, 0);
    struct Case {
        int (CSMI::*fn)(uint64_t, char*, unsigned, unsigned);
        char* buf;
        unsigned len;
        const char* log;
    } cases[] = {
        {&CSMI::SpiRegRead, nullptr, 4, "[ERROR:] the param is error\n"},
        {&CSMI::SpiRegWrite, buf.data(), 0, "[ERROR:] the param is error\n"},
        {&CSMI::SpiRegRead, buf.data(), 1048560, "[ERROR:] the len too larger = 1048560\n"},
        {&CSMI::SpiRegWrite, buf.data(), 1048560, "[ERROR:] the len too larger\n"},
        {&CSMI::GetPllClocks, buf.data(), 1048560, "[ERROR:] the len too larger\n"},
        {&CSMI::PeriRegAccess, buf.data(), 1048560, "[ERROR:] the len too larger = 1048560\n"},
    };
    for (const auto& c : cases) {
        // Each case must return -1, print exactly its message (some include the length) and, as
        // checked after the loop, send no request.
        std::string log = CaptureLog([&] { EXPECT_EQ((m_smi.*c.fn)(0, c.buf, c.len, 0), -1); });
        EXPECT_EQ(log, c.log);
    }
    EXPECT_EQ(zvsim::Trace(), "");

    // The firmware's "written" status counts as success; a refusal does not.
    zvsim::LoadHost(R"({"faults": [{"request": "0xa116", "cmd": 161, "errcode": 4099, "count": 1},
                                   {"request": "0xa116", "cmd": 161, "reply_flag": 132, "count": 1},
                                   {"request": "0xa116", "cmd": 33, "reply_flag": 132, "count": 1}],
                       "cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0",
                                  "dies": [{}]}]})");
    // Each fault fires once, in order. errcode 4099 on the first SPI write still counts as
    // success, and reply_flag 132 on the second gives -4228. The refused read (cmd 33) also gives
    // -4228, leaves the caller's 0x11 bytes untouched and is kept as the last result.
    EXPECT_EQ(m_smi.SpiRegWrite(0, buf.data(), 16, 1), 0);
    EXPECT_EQ(m_smi.SpiRegWrite(0, buf.data(), 16, 1), -4228);
    std::vector<char> out(16, 0x11);
    EXPECT_EQ(m_smi.SpiRegRead(0, out.data(), 16, 1), -4228);
    EXPECT_EQ(out, std::vector<char>(16, 0x11));
    EXPECT_EQ(m_smi.GetLastResult(), -4228);

    // The lowest status the firmware can answer is shown as its magnitude.
    zvsim::LoadHost(R"({"faults": [{"request": "0xa116", "cmd": 161, "errcode": -2147483648, "count": 1}],
                       "cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0",
                                  "dies": [{}]}]})");
    SetLogLevel(DEBUG);
    // errcode INT32_MIN comes back unchanged as the return value, and the DEBUG log prints it both
    // signed and as 0x80000000.
    std::string log = CaptureLog([&] { EXPECT_EQ(m_smi.SpiRegWrite(0, buf.data(), 16, 1), INT32_MIN); });
    SetLogLevel(6);
    EXPECT_NE(log.find("nRet=-2147483648 (0x80000000)"), std::string::npos) << log;
}

TEST_F(RegsTest, PllClocksCopyNinetySixBytesAtMost)
{
    std::vector<char> buf(128, 0x5A);
    // The die's firmware words 1..12 arrive as twelve 8-byte values, 96 bytes in all. The
    // remaining 32 bytes of the 128-byte request are zeroed rather than left at 0x5A.
    ASSERT_EQ(m_smi.GetPllClocks(0, buf.data(), 128, 0xFFFFFFFF), 0);
    for (int i = 0; i < 12; ++i) {
        uint64_t v;
        memcpy(&v, buf.data() + 8 * i, 8);
        EXPECT_EQ(v, static_cast<uint64_t>(i + 1));
    }
    for (int i = 96; i < 128; ++i) ASSERT_EQ(buf[i], 0) << i;

    std::vector<char> small(48 + 8, 0x5A);
    // With len 48, only 48 bytes are written, and the eight guard bytes after them keep 0x5A.
    ASSERT_EQ(m_smi.GetPllClocks(0, small.data(), 48, 0xFFFFFFFF), 0);
    for (int i = 48; i < 56; ++i) ASSERT_EQ(small[i], 0x5A) << i;  // nothing past len
}

TEST_F(RegsTest, PcieReadDataSucceedsOrFails)
{
    std::vector<char> buf(32 + 16, 0);
    // PcieReadData answers 1 for success and 0 for failure rather than a status code. Sub-command
    // 8 puts the first firmware word, 1, at the start of the buffer.
    EXPECT_EQ(m_smi.PcieReadData(0, buf.data(), 32, 8), 1);
    uint32_t first;
    memcpy(&first, buf.data(), 4);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(m_smi.PcieReadData(0, nullptr, 32, 8), 0);
    // A length of 1048576 is refused like the null buffer.
    EXPECT_EQ(m_smi.PcieReadData(0, buf.data(), 1048576, 8), 0);
    EXPECT_EQ(m_smi.PcieReadData(0, buf.data(), 32, 99), 0);  // unknown sub-command
}

TEST_F(LinkEccTest, ScanFillsRecordAndAppendsFile)
{
    FourControllersOneRank();
    // Controller 2 (slot 0): low counter 200 in every sample, MR data 0x81.
    ASSERT_EQ(m_smi.writeRegister(Ddr(2, 0x994), 0x00C80000), 0);
    ASSERT_EQ(m_smi.writeRegister(Ddr(2, 0x094), 0x81), 0);
    tarnwick_ecc_error_count_s rec;
    memset(&rec, 0, sizeof rec);
    ASSERT_EQ(m_smi.CheckLinkErrorCount(&rec), 0);
    EXPECT_EQ(rec.ranks, 1u);
    EXPECT_EQ(rec.row, 1u);
    EXPECT_EQ(rec.controllers, 4u);
    EXPECT_EQ(rec.samples, 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rec.lo[0][0][i], 200u);
    EXPECT_EQ(rec.lo[0][1][0], 0u);
    // lo_flag is set because a low count was seen, and hi_flag stays 0 because no high count was
    // written. Only controller 2 (slot 0) shows link errors.
    EXPECT_EQ(rec.lo_flag, 1u);
    EXPECT_EQ(rec.hi_flag, 0u);
    EXPECT_EQ(rec.mr43[0][0][0], 1u);
    EXPECT_EQ(rec.link[0][0][0], 1u);
    EXPECT_EQ(rec.link[0][1][0], 0u);
    EXPECT_EQ(m_smi.ReadRegister(Ddr(2, 0x984)) & 0x4u, 0x4u);  // 1-bit state cleared
    // Worked numbers: the register Ddr(2, 0x994) lies at window offset 0x10994 = 67988, and
    // 0x00C80000 = 13107200. The file gets one such line per sample (four), then MR43 to MR45,
    // each 0x81 = 129 from Ddr(2, 0x094).
    std::string counter = "Register offset: 67988 ,value: 13107200\n";
    EXPECT_EQ(ReadFile("save_ecc_link_error_msg.txt"),
              counter + counter + counter + counter +
                  "MR43 register value: 129\nMR44 register value: 129\nMR45 register value: 129\n");
}

TEST_F(LinkEccTest, SaveFileIsNotFollowedThroughALink)
{
    FourControllersOneRank();
    ASSERT_EQ(m_smi.writeRegister(Ddr(2, 0x994), 0x01000000), 0);  // high counter 1
    // victim.txt exists and is empty, and the save file's name is a symbolic link to it. The scan
    // must still succeed while victim.txt stays empty.
    ASSERT_EQ(close(open("victim.txt", O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_EQ(symlink("victim.txt", "save_ecc_link_error_msg.txt"), 0);
    tarnwick_ecc_error_count_s rec;
    memset(&rec, 0, sizeof rec);
    ASSERT_EQ(m_smi.CheckLinkErrorCount(&rec), 0);
    EXPECT_EQ(rec.hi[0][0][0], 1u);  // the scan still ran
    EXPECT_EQ(ReadFile("victim.txt"), "");
}

TEST_F(LinkEccTest, UnsupportedConfigurationTouchesNoController)
{
    // 0xC is a layout the scan does not handle. It makes only that one register read (the single
    // 0xa116 line) and reports zero controllers, while row and samples are set and the caller's
    // ranks of 7 is left as it was.
    ASSERT_EQ(m_smi.writeRegister(0x208174, 0xC), 0);
    zvsim::ClearTrace();
    tarnwick_ecc_error_count_s rec;
    memset(&rec, 0, sizeof rec);
    rec.ranks = 7;
    ASSERT_EQ(m_smi.CheckLinkErrorCount(&rec), 0);
    EXPECT_EQ(rec.row, 1u);
    EXPECT_EQ(rec.controllers, 0u);
    EXPECT_EQ(rec.samples, 4u);
    EXPECT_EQ(rec.ranks, 7u);
    EXPECT_EQ(TraceLines("0xa116").size(), 1u);
}

TEST_F(LinkEccTest, PollsEndWithATimeOut)
{
    struct Case {
        const char* name;
        uint64_t addr;  // register that never reaches its wanted value
        uint32_t value;
    } cases[] = {
        {"capture never done", Ddr(2, 0xC84), 0},
        {"mode register always busy", Ddr(2, 0x090), 1},
    };
    for (const auto& c : cases) {
        // Reloading the host for each case clears the register the previous case left stuck.
        zvsim::LoadHost(kHost);
        FourControllersOneRank();
        ASSERT_EQ(m_smi.writeRegister(c.addr, c.value), 0);
        tarnwick_ecc_error_count_s rec;
        memset(&rec, 0, sizeof rec);
        auto t0 = std::chrono::steady_clock::now();
        // The poll must give up with -ETIMEDOUT, and well inside five seconds.
        EXPECT_EQ(m_smi.CheckLinkErrorCount(&rec), -ETIMEDOUT) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.name;
    }
    int status = 0;
    // Ddr(2, 0x090) is still 1 from the last case, so a direct read of mode register 43 on
    // controller 2 times out as well: the result is 0 and the status -ETIMEDOUT.
    EXPECT_EQ(m_smi.ReadMrRangForEcc(2, 43, 0, &status), 0u);
    EXPECT_EQ(status, -ETIMEDOUT);
}
