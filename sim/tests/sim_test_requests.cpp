// Control-node requests against the preloaded simulator: firmware map,
// faults, unknown requests and the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "sim_support.h"
#include "zv_scratch.h"

using namespace simtest;

namespace {

// Host loaded before each test: a kx9 card whose single die answers firmware commands 7, 8 and 17
// with fixed values, and a kx5 card with two dies that each answer command 7. The tests below read
// these exact values back. Command 8's 5000000000 needs more than 32 bits, and the wide test
// relies on that. As the cases show, die index 0x101 reaches the second card's second die.
const char kHost[] = R"({
  "cards": [
    {"chip": "kx9", "card_type": "KP3888", "sn": "SN9",
     "dies": [{"firmware": {"7": [10, 20, 30, 40], "8": [5000000000, 7],
                            "17": [11, 12, 21, 22, 31, 32]}}]},
    {"chip": "kx5", "card_type": "KR3B", "sn": "SN5",
     "dies": [{"firmware": {"7": [1, 2]}}, {"firmware": {"7": [3, 4]}}]}
  ]
})";

// Every test starts from kHost and an empty trace, so each expected trace string holds only that
// test's own lines; tests that call LoadHost replace this host for their own run.
class SimRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test before any request is sent when the simulator library is not preloaded.
        ASSERT_TRUE(zvsim::Available()) << "run with libzvsim.so preloaded";
        zvsim::LoadHost(kHost);
        zvsim::ClearTrace();
    }
};

// One firmware request and the words expected back. The high byte of die_index picks the card and
// the low byte the die (0x100 is the second card's first die). len is the reply length in bytes.
struct UnitCase {
    const char* name;
    uint32_t die_index;
    uint8_t cmd;
    uint32_t unit;
    uint16_t len;
    std::vector<uint64_t> expect;  // reply values in order
};

TEST_F(SimRequests, FirmwareValuesFollowUnitBits)
{
    // Worked example: unit 0b0101 with len 8 picks indices 0 and 2 of [10, 20, 30, 40], giving
    // {10, 30}. Unit 0 with len 12 takes the first three words in order. For command 17 each set
    // bit yields two words, so 0b101 with len 16 gives {11, 12, 31, 32}.
    const UnitCase cases[] = {
        {"unit 0 takes values in order", 0x000, 7, 0, 12, {10, 20, 30}},
        {"bits pick by index", 0x000, 7, 0b0101, 8, {10, 30}},
        {"bit past the values reads 0", 0x000, 7, 0b100001, 8, {10, 0}},
        {"reply has the requested length", 0x000, 7, 0b1000, 12, {40, 0, 0}},
        {"all bits set", 0x000, 7, 0xF, 16, {10, 20, 30, 40}},
        {"second card, second die", 0x101, 7, 0b11, 8, {3, 4}},
        {"die without the command answers zeros", 0x100, 6, 0, 8, {0, 0}},
        // Pin voltages answer an M/S pair per unit bit.
        {"pairs for every bit", 0x000, 17, 0x7, 24, {11, 12, 21, 22, 31, 32}},
        {"pairs of the chosen bits", 0x000, 17, 0b101, 16, {11, 12, 31, 32}},
        {"pair of one bit", 0x000, 17, 0b100, 8, {31, 32}},
        {"pair past the values reads 0", 0x000, 17, 0b1001, 16, {11, 12, 0, 0}},
        {"short reply cuts inside a pair", 0x000, 17, 0b110, 12, {21, 22, 31}},
        {"pairs with unit 0 in order", 0x000, 17, 0, 12, {11, 12, 21}},
    };
    // The case name labels any failure, because all cases share one test.
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange x = Firmware(c.die_index, c.cmd, c.unit, c.len);
        // A result of 0 only means the request call went through; the reply header's flag 3,
        // echoed unit and echoed length are checked separately.
        ASSERT_EQ(x.result, 0);
        EXPECT_EQ(x.reply_flag(), 3);
        EXPECT_EQ(x.reply_unit(), c.unit);
        ASSERT_EQ(x.reply_len(), c.len);
        // Only the listed words are checked, so words inside len but beyond expect are not
        // compared.
        for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(x.word(i), c.expect[i]) << i;
    }
}

TEST_F(SimRequests, WideCommandsCarry64BitValues)
{
    // Command 8 holds a value above 2^32, so word64 reads 8-byte slots: unit 0b11 with len 16
    // returns both 64-bit values whole.
    Exchange x = Firmware(0, 8, 0b11, 16);
    ASSERT_EQ(x.result, 0);
    EXPECT_EQ(x.word64(0), 5000000000ull);
    EXPECT_EQ(x.word64(1), 7u);
}

TEST_F(SimRequests, ReplyNeverExceedsTheReadBuffer)
{
    // 16 reply bytes asked, read_buf.size leaves room for 8 after the header:
    // 8 delivered, nothing written past the announced size.
    Exchange x;
    // Message takes command, unit, flag, data length and address in that order, as the trace
    // test's line for Message(7, 0, 1, 8, 0) shows.
    x.request = Message(7, 0, 1, 16, 0);
    // The 0xEE fill marks bytes the simulator never touched, so the loop below can spot anything
    // written past the allowed size.
    x.reply.assign(64, 0xEE);
    FillRecord(x, 0, 1, 0);
    // Record offset 28 holds the read buffer size: 16 header bytes plus 8 gives 24, so reply bytes
    // from 24 onward must keep the fill.
    Put32(x.record, 28, 16 + 8);
    ASSERT_EQ(Ctl().Io(0xa116, x.record.data()), 0);
    EXPECT_EQ(x.reply_len(), 8);
    EXPECT_EQ(x.word(0), 10u);
    EXPECT_EQ(x.word(1), 20u);
    for (size_t i = 24; i < x.reply.size(); ++i) ASSERT_EQ(x.reply[i], 0xEE) << i;
    // A buffer too small for the reply header is refused.
    Exchange tiny = Firmware(0, 7, 0, 4, {}, 1, 0, 15);
    EXPECT_EQ(tiny.result, -EINVAL);
}

TEST_F(SimRequests, SetterValuesComeBackFromTheGetterUntilReset)
{
    struct Pair {
        uint8_t setter, getter;
    };
    // Each pair is a setter command and the command that reads its values back.
    for (Pair p : {Pair{24, 152}, Pair{27, 26}, Pair{49, 48}, Pair{166, 38}}) {
        SCOPED_TRACE(static_cast<int>(p.setter));
        // The setter's reply has flag 3 and length 0, so it carries no data.
        Exchange set = Firmware(0, p.setter, 0, 8, {111, 222});
        ASSERT_EQ(set.result, 0);
        EXPECT_EQ(set.reply_flag(), 3);
        EXPECT_EQ(set.reply_len(), 0);
        Exchange get = Firmware(0, p.getter, 0, 8);
        EXPECT_EQ(get.word(0), 111u);
        EXPECT_EQ(get.word(1), 222u);
    }
    // A setter with unit bits replaces only those values.
    ASSERT_EQ(Firmware(0, 136, 0b10, 4, {99}).result, 0);
    // Slot 0 still reads 5000000000 from kHost, while slot 1 shows the 99 written by command 136
    // with unit 0b10. So 136 writes command 8's values, and the unit bit chooses which slot it
    // replaces.
    Exchange f = Firmware(0, 8, 0b11, 16);
    EXPECT_EQ(f.word64(0), 5000000000ull);
    EXPECT_EQ(f.word64(1), 99u);

    // Reset drops setter values. Getter 152, which has no host values, reads 0 again, and command
    // 8's slot 1 returns to kHost's 7.
    zvsim::Reset();
    EXPECT_EQ(Firmware(0, 152, 0, 4).word(0), 0u);
    EXPECT_EQ(Firmware(0, 8, 0b10, 8).word64(0), 7u);
}

TEST_F(SimRequests, PinVoltageSetterReplacesThePairsOfItsBits)
{
    // Unit 0b10 selects the second pair of command 17, so {21, 22} becomes {77, 88} and the other
    // pairs keep their host values.
    ASSERT_EQ(Firmware(0, 145, 0b10, 8, {77, 88}).result, 0);
    Exchange get = Firmware(0, 17, 0x7, 24);
    const uint64_t expect[] = {11, 12, 77, 88, 31, 32};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(get.word(i), expect[i]) << i;
}

TEST_F(SimRequests, MemoryLikeCommandsKeepWhatWasWritten)
{
    // Flash: a write straddling the 1,000-byte block boundary reads back from
    // the blocks on either side; unwritten flash past the image reads 0xFF.
    ASSERT_EQ(Firmware(0x100, 161, 1, 8, {0x11223344, 0x55667788}, 1, 996).result, 0);
    // An 8-byte read from 992 covers bytes 992 to 999, so word 1 is the first written word at 996.
    Exchange lo = Firmware(0x100, 33, 1, 8, {}, 1, 992);
    EXPECT_EQ(lo.word(1), 0x11223344u);
    // The second written word landed at 1000, in the next block.
    Exchange hi = Firmware(0x100, 33, 1, 4, {}, 1, 1000);
    EXPECT_EQ(hi.word(0), 0x55667788u);
    // Offset 1 << 20 lies past the image, and unwritten flash reads as all ones.
    EXPECT_EQ(Firmware(0x100, 33, 1, 4, {}, 1, 1u << 20).word(0), 0xFFFFFFFFu);
    // Registers: words written at an address are read back there, others read 0.
    ASSERT_EQ(Firmware(0x100, 130, 0, 8, {7, 9}, 1, 0x4000).result, 0);
    // Twelve bytes from 0x3FFC cover 0x3FFC, 0x4000 and 0x4004. The first was never written and
    // reads 0; the next two hold 7 and 9.
    Exchange r = Firmware(0x100, 2, 0, 12, {}, 1, 0x3FFC);
    EXPECT_EQ(r.word(0), 0u);
    EXPECT_EQ(r.word(1), 7u);
    EXPECT_EQ(r.word(2), 9u);
    // Echo commands answer with their payload.
    Exchange v = Firmware(0x100, 41, 0, 48, {1, 2, 3});
    // The reply length follows the requested 48 bytes even though only three payload words were
    // sent.
    EXPECT_EQ(v.reply_len(), 48);
    EXPECT_EQ(v.word(2), 3u);
    // Other dies are untouched, and a reset forgets it all.
    EXPECT_EQ(Firmware(0x101, 2, 0, 4, {}, 1, 0x4000).word(0), 0u);
    zvsim::Reset();
    // After the reset the register written at 0x4000 reads 0 again.
    EXPECT_EQ(Firmware(0x100, 2, 0, 4, {}, 1, 0x4000).word(0), 0u);
    EXPECT_EQ(Firmware(0x100, 33, 1, 4, {}, 1, 996).word(0), 0xFFFFFFFFu) << "back to the image";
}

// A die's flash is its whole 4 KiB image on both cards' layouts: burned
// bytes, then unburned ones, however the image is held; the first write
// keeps the whole image, also in the state file that later processes read.
TEST_F(SimRequests, FlashIsTheWholeImageBeforeAndAfterAWrite)
{
    // The state file lives in a scratch directory, and ZVSIM_STATE points the simulator at it for
    // this test only.
    zvtest::ScratchDir dir("zvsim-flash-state-");
    const std::string state = dir / "state";
    const char* path = state.c_str();
    ::setenv("ZVSIM_STATE", path, 1);
    struct Case {
        const char* name;
        uint32_t die_index;
        uint32_t burned;  // a word inside the burned part
    } cases[] = {{"tagged (kx9)", 0x000, 0x65766e49 /* "Inve" at 0 */}, {"fixed (kx5)", 0x100, 0x00003256 /* "V2" */}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pass 1 repeats pass 0 after a write has been made, which checks that the first write did
        // not shrink or lose the image.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "before" : "after a write");
            EXPECT_EQ(Firmware(c.die_index, 33, 1, 4, {}, 1, 0).word(0), c.burned);
            // Offsets 1000, 2044 and 4092 lie in the unburned part, and 4096 is just past the 4
            // KiB image; all of them read as all ones.
            for (uint64_t at : {1000u, 2044u, 4092u, 4096u})
                EXPECT_EQ(Firmware(c.die_index, 33, 1, 4, {}, 1, at).word(0), 0xFFFFFFFFu) << at;
            ASSERT_EQ(Firmware(c.die_index, 161, 1, 4, {0x01020304}, 1, 3000).result, 0);
            EXPECT_EQ(Firmware(c.die_index, 33, 1, 4, {}, 1, 3000).word(0), 0x01020304u);
            // Writing all ones back at 3000 returns that word to its unburned value before the
            // next pass.
            ASSERT_EQ(Firmware(c.die_index, 161, 1, 4, {0xFFFFFFFF}, 1, 3000).result, 0);
        }
    }
    std::FILE* f = std::fopen(path, "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    // Reads the whole state file in chunks until fread returns 0.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    ::unsetenv("ZVSIM_STATE");
    ::unlink(path);
    // The keys "0" and "256" are die indices 0x000 and 0x100 written in decimal; each must hold a
    // "flash:1" entry.
    for (const char* die : {"\"0\"", "\"256\""}) {
        const size_t at = text.find(std::string(die) + ":{\"flash:1\":\"");
        ASSERT_NE(at, std::string::npos) << die << " in " << text.substr(0, 200);
        // The search skips past the die key and `:{` to find the `:"` that opens the flash value;
        // adding 2 lands on its first character.
        const size_t begin = text.find(":\"", at + std::strlen(die) + 2) + 2;
        const size_t end = text.find('"', begin);
        // Two characters per byte over 4096 bytes means the whole image was stored, not just the
        // bytes written.
        EXPECT_EQ(end - begin, 2u * 4096u) << die;
    }
    // Clears the flash written here so later tests start from the image.
    zvsim::Reset();
}

TEST_F(SimRequests, ReadAndWriteOnTheControlNodeAreTraced)
{
    Ctl ctl;
    // Category record: the category at offset 0, here 2.
    std::vector<uint8_t> cat(20, 0);
    Put32(cat, 0, 2);
    // The category belongs to this descriptor only; `other` below keeps category 0 and reads
    // nothing.
    ASSERT_EQ(ctl.Io(0xa111, cat.data()), 0);
    char buf[400];
    // A monitor descriptor reads one 376-byte sample; other categories read nothing.
    EXPECT_EQ(::read(ctl.fd(), buf, sizeof buf), 376);
    // Writes are accepted in full, and only their length is traced.
    EXPECT_EQ(::write(ctl.fd(), buf, 12), 12);
    Ctl other;
    EXPECT_EQ(::read(other.fd(), buf, sizeof buf), 0);
    // A read's trace line shows the caller's buffer size (400), not the 376 bytes returned.
    EXPECT_EQ(zvsim::Trace(),
              "0xa111 category=2 mode=0 index=0x00000000\n"
              "read len=400 category=2 index=0x00000000\n"
              "write len=12\n"
              "read len=400 category=0 index=0x00000000\n");
}

// A number is the node's only while the node's descriptor holds it: once
// closed, the program's own file at that number is left alone, and the
// node's descriptors at the numbers beside it still answer.
TEST_F(SimRequests, ANumberIsTheNodesOnlyWhileItsDescriptorIsOpen)
{
    // The three nodes are opened in turn, so the middle one's number sits between the other two.
    Ctl before;
    auto middle = std::make_unique<Ctl>();
    Ctl after;
    const int freed = middle->fd();
    ASSERT_GE(freed, 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    middle.reset();
    // After middle is closed, its number is reused for the pipe's write end.
    ASSERT_EQ(::dup2(ends[1], freed), freed);
    // This write must reach the pipe, not the simulator; the read of "own" proves it, and the
    // trace below has no line for it.
    EXPECT_EQ(::write(freed, "own", 3), 3);
    char got[4] = {};
    EXPECT_EQ(::read(ends[0], got, sizeof got), 3);
    EXPECT_STREQ(got, "own");
    char buf[12] = {};
    // The neighbouring node descriptors still answer as nodes.
    for (const Ctl* node : {&before, &after}) {
        EXPECT_EQ(::write(node->fd(), buf, sizeof buf), 12);
    }
    ::close(freed);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(zvsim::Trace(), "write len=12\nwrite len=12\n");
}

TEST_F(SimRequests, DeviceServicesOfTheControlNode)
{
    // Driver capability values, SR-IOV count on the first card, dev_id 9 on the second card, and
    // two queued events, the second of which has no words.
    zvsim::LoadHost(R"({"driver": {"capability_type": 2, "capability_bits": 5, "event_wait_ms": 20},
      "cards": [{"chip": "kx9", "sriov_num": 3}, {"chip": "kx9", "dev_id": 9}],
      "events": [{"code": 1, "words": [7, 8, 9, 10]}, {"code": 30}]})");
    zvsim::ClearTrace();
    Ctl ctl;
    uint8_t cap[16];
    std::memset(cap, 0xAA, sizeof cap);
    // Request 0xa11d writes only bytes 8 and 9 (type and bits); the 0xAA around them shows nothing
    // else changes.
    ASSERT_EQ(ctl.Io(0xa11d, cap), 0);
    EXPECT_EQ(cap[7], 0xAA) << "the caller's bytes stay";
    EXPECT_EQ(cap[8], 2);
    EXPECT_EQ(cap[9], 5);
    EXPECT_EQ(cap[10], 0xAA);

    // Word 0 is the device id going in, and word 1 receives the number. Dev 0 reaches the first
    // card, which sets no dev_id, and gets 3. Dev 9 is the second card with no sriov_num and gets
    // 0. Dev 5 matches no card and gets -ENODEV (errno 19 in the trace).
    uint32_t sriov[2] = {0, 99};
    ASSERT_EQ(ctl.Io(0xa12f, sriov), 0);
    EXPECT_EQ(sriov[1], 3u);
    sriov[0] = 9;
    ASSERT_EQ(ctl.Io(0xa12f, sriov), 0);
    EXPECT_EQ(sriov[1], 0u);
    sriov[0] = 5;
    EXPECT_EQ(ctl.Io(0xa12f, sriov), -ENODEV);

    uint8_t raw[32] = {};
    // 0xa114 and 0xa115 succeed and leave bare trace lines.
    EXPECT_EQ(ctl.Io(0xa114, raw), 0);
    EXPECT_EQ(ctl.Io(0xa115, raw), 0);

    // Queued events arrive once, the first entry at offset 4 with its code at
    // entry offset 16; afterwards a poll times out.
    std::vector<uint8_t> ev(2u << 20, 0);
    // Layout: the count at offset 0, then 20-byte entries from offset 4, each with four words and
    // the code at +16. Entry 1 starts at 4 + 20 = 24, so its code is at 40.
    ASSERT_EQ(ctl.Io(0xa12e, ev.data()), 0);
    ASSERT_EQ(Get32(ev, 0), 2u);
    EXPECT_EQ(Get32(ev, 4), 7u);
    EXPECT_EQ(Get32(ev, 4 + 12), 10u);
    EXPECT_EQ(Get32(ev, 4 + 16), 1u);
    EXPECT_EQ(Get32(ev, 24 + 16), 30u);
    // 0xa12e already took both events, so 0xa130 finds none and returns -ETIMEDOUT (errno 110 in
    // the trace).
    EXPECT_EQ(ctl.Io(0xa130, ev.data()), -ETIMEDOUT);
    zvsim::Reset();
    EXPECT_EQ(ctl.Io(0xa130, ev.data()), 0) << "a reset queues them again";
    EXPECT_EQ(zvsim::Trace(),
              "0xa11d type=2 bits=5\n"
              "0xa12f dev=0 number=3\n"
              "0xa12f dev=9 number=0\n"
              "0xa12f dev=5 errno=19\n"
              "0xa114\n"
              "0xa115\n"
              "0xa12e count=2\n"
              "0xa130 count=0 errno=110\n"
              "0xa130 count=2\n");
}

TEST_F(SimRequests, UnknownFirmwareCommandIsRefusedWithFlag0x84)
{
    // Command 250 is not in the host's firmware. The call still returns 0, and the refusal shows
    // only in the reply flag, with no data.
    Exchange x = Firmware(0, 250, 0, 4);
    ASSERT_EQ(x.result, 0);
    EXPECT_EQ(x.reply_flag(), 0x84);
    EXPECT_EQ(x.reply_len(), 0);
}

TEST_F(SimRequests, MalformedFetchRecordsAreRefused)
{
    Ctl ctl;
    ASSERT_GE(ctl.fd(), 0);
    // A null record pointer is rejected with -EFAULT.
    EXPECT_EQ(ctl.Io(0xa116, nullptr), -EFAULT);
    Exchange x;
    x.request.assign(15, 0);  // shorter than a header
    x.reply.assign(64, 0);
    FillRecord(x, 0, 1, 0);
    EXPECT_EQ(ctl.Io(0xa116, x.record.data()), -EINVAL);
    // A die the host does not have.
    EXPECT_EQ(Firmware(0x0203, 7, 0, 4).result, -ENODEV);
}

TEST_F(SimRequests, HeaderOnlyRequestReadsNoPayloadPastTheMessage)
{
    // data_len 8 but a 16-byte message: the trace shows no payload words.
    Exchange x;
    x.request = Message(7, 0, 1, 8, 0);
    x.request.resize(16);
    x.reply.assign(24, 0);
    FillRecord(x, 0, 1, 0);
    Ctl ctl;
    ASSERT_EQ(ctl.Io(0xa116, x.record.data()), 0);
    // The header-only request still gets kHost's first command-7 value.
    EXPECT_EQ(x.word(0), 10u);
    // `data=` is empty because the message ends at the 16-byte header, even though len says 8.
    EXPECT_EQ(zvsim::Trace(), "0xa116 index=0x00000000 cmd=7 unit=0x00000000 flag=1 len=8 addr=0x0 data=\n");
}

TEST_F(SimRequests, TraceLinesHaveTheDocumentedForm)
{
    // Unit 3 with a two-word payload at address 0x2000; the trace prints each payload word as
    // eight hex digits.
    ASSERT_EQ(Firmware(0, 136, 3, 8, {0x14dc9380, 1}, 1, 0x2000).result, 0);
    // A PCIe request traces as 0xa119 with its sub-command.
    ASSERT_EQ(Pcie(0, 5, 4096).result, 0);
    uint32_t count[4] = {};
    ASSERT_EQ(Ctl().Io(0xa112, count), 0);
    // 0xa112 reports 2 for kHost's two cards; the fault test's host with one card reports 1.
    EXPECT_EQ(count[0], 2u);
    // Category record: category at 0, mode at 4 and die index at 16, matching the traced line.
    std::vector<uint8_t> cat(20, 0);
    Put32(cat, 0, 3);
    Put32(cat, 4, 2);
    Put32(cat, 16, 0x101);
    ASSERT_EQ(Ctl().Io(0xa111, cat.data()), 0);
    EXPECT_EQ(zvsim::Trace(),
              "0xa116 index=0x00000000 cmd=136 unit=0x00000003 flag=1 len=8 addr=0x2000 "
              "data=14dc9380 00000001\n"
              "0xa119 index=0x00000000 sub=5 addr=0x0\n"
              "0xa112 count=2\n"
              "0xa111 category=3 mode=2 index=0x00000101\n");
    zvsim::ClearTrace();
    EXPECT_EQ(zvsim::Trace(), "");
}

TEST_F(SimRequests, UnknownRequestsAnswerEnottyWithATraceLine)
{
    Ctl ctl;
    uint8_t buf[64] = {};
    // An unrecognised request code returns -ENOTTY and is traced with errno 25.
    EXPECT_EQ(ctl.Io(0xa1fe, buf), -ENOTTY);
    // An unknown PCIe sub-command is refused the same way, and its trace line keeps the usual
    // index, sub and address fields.
    EXPECT_EQ(Pcie(0, 99, 16).result, -ENOTTY);
    EXPECT_EQ(zvsim::Trace(),
              "0xa1fe unknown errno=25\n"
              "0xa119 index=0x00000000 sub=99 addr=0x0 unknown errno=25\n");
}

TEST_F(SimRequests, FaultsActOnTheirSelectorsOnly)
{
    // Each fault entry selects a request code and, optionally, a cmd or sub. Its effect is an
    // errno, a replacement reply flag or an errcode. A count limits how often it fires.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9", "dies": [{"firmware": {"7": [1], "6": [2]}}]}],
    "faults": [
      {"request": "0xa112", "errno": 1, "count": 1},
      {"request": "0xa116", "cmd": 7, "reply_flag": 132},
      {"request": "0xa116", "cmd": 21, "errno": 5},
      {"request": "0xa119", "sub": 5, "errcode": -22}
    ]})");
    uint32_t count[4] = {};
    // errno 1 comes back as -EPERM on the first call only.
    EXPECT_EQ(Ctl().Io(0xa112, count), -EPERM);
    EXPECT_EQ(Ctl().Io(0xa112, count), 0) << "count 1: fires once";
    EXPECT_EQ(count[0], 1u);

    // The command-7 fault replaces the reply flag with 132 and leaves the reply length at 0.
    Exchange t = Firmware(0, 7, 1, 4);
    ASSERT_EQ(t.result, 0);
    EXPECT_EQ(t.reply_flag(), 132);
    EXPECT_EQ(t.reply_len(), 0);
    Exchange v = Firmware(0, 6, 1, 4);
    EXPECT_EQ(v.reply_flag(), 3) << "other commands still answered";
    EXPECT_EQ(v.word(0), 2u);
    // errno 5 on command 21 makes the call itself fail with -EIO.
    EXPECT_EQ(Firmware(0, 21, 1, 4).result, -EIO);

    // The errcode fault leaves the call result at 0; the -22 appears only in the reply's errcode
    // field.
    Exchange p = Pcie(0, 5, 4096);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(static_cast<int32_t>(p.errcode()), -22);
    EXPECT_EQ(p.reply[0], 0xEE) << "no data with an errcode";

    std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("0xa112 errno=1\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("cmd=7 unit=0x00000001 flag=1 len=4 addr=0x0 data=00000000 reply_flag=132\n"),
              std::string::npos)
        << trace;

    zvsim::Reset();  // counts start again
    // Reset restarts the fault counts, so the count-1 fault fires again.
    EXPECT_EQ(Ctl().Io(0xa112, count), -EPERM);
}

TEST_F(SimRequests, MalformedReplyFaults)
{
    struct Case {
        const char* reply;
        uint16_t data_len;  // what the reply header claims
        uint8_t cmd;        // reply header's command
        uint32_t unit;      // reply header's unit
        size_t data_bytes;  // reply bytes written after the header
    };
    // "short" claims 4 bytes and writes 4, "long" claims 16 but writes 8, and "bad_header"
    // complements the header's cmd and unit (cmd ~7 is 0xF8 as a byte).
    const Case cases[] = {
        {"short", 4, 7, 0b11, 4},
        {"long", 16, 7, 0b11, 8},
        {"bad_header", 8, static_cast<uint8_t>(~7), ~0b11u, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Each case reloads the host with a single command-7 fault whose reply field names the
        // malformation.
        zvsim::LoadHost(std::string(R"({"cards": [{"chip": "kx9", "dies": [{"firmware": {"7": [5, 6]}}]}],
        "faults": [{"request": "0xa116", "cmd": 7, "reply": ")") +
                        c.reply + R"("}]})");
        Exchange x;
        x.request = Message(7, 0b11, 1, 8, 0);
        x.reply.assign(64, 0xEE);
        FillRecord(x, 0, 1, 0);
        // A read buffer of 24 bytes: the 16-byte header plus 8 data bytes.
        Put32(x.record, 28, 16 + 8);
        ASSERT_EQ(Ctl().Io(0xa116, x.record.data()), 0);
        EXPECT_EQ(x.reply_flag(), 3);
        EXPECT_EQ(x.reply_len(), c.data_len);
        // Byte 7 of the reply header holds the command.
        EXPECT_EQ(x.reply[7], c.cmd);
        EXPECT_EQ(x.reply_unit(), c.unit);
        EXPECT_EQ(x.word(0), 5u);
        // Bytes 20 to 23 hold the second value, 6, only when 8 data bytes were written; otherwise
        // they keep the fill.
        EXPECT_EQ(Get32(x.reply, 20), c.data_bytes >= 8 ? 6u : 0xEEEEEEEEu);
        // Even when the header claims 16 bytes, nothing is written past byte 24.
        for (size_t i = 24; i < x.reply.size(); ++i) ASSERT_EQ(x.reply[i], 0xEE) << i;
        EXPECT_NE(zvsim::Trace().find(std::string(" reply=") + c.reply + "\n"), std::string::npos);
    }
}

TEST_F(SimRequests, FaultSelectedByDieIndex)
{
    // Both dies are empty, and the fault picks die index 1 alone.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "dies": [{}, {}]}],
    "faults": [{"request": "0xa116", "die_index": 1, "reply_flag": 133}]})");
    // Die 0 is outside the fault's selector and answers with the normal flag 3.
    EXPECT_EQ(Firmware(0, 7, 1, 4).reply_flag(), 3);
    EXPECT_EQ(Firmware(1, 7, 1, 4).reply_flag(), 133);
}

TEST_F(SimRequests, PcieSubCommands)
{
    // Firmware version block from byte 0 with 64-byte slots.
    zvsim::LoadHost(R"({"driver": {"version": "3.6.2"}, "cards": [{"chip": "kx9",
    "dies": [{"versions": {"ver": "V9.1.2", "smcu_ver": "S1"}, "heartbeat": [5, 6]}]},
    {"chip": "kx5"}]})");
    // Sub-command 5 fills 64-byte slots: slot 0 ver, slot 1 smcu_ver, slot 9 the driver version.
    Exchange v = Pcie(0, 5, 4096);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(Text(v.reply, 0, 64), "V9.1.2");
    EXPECT_EQ(Text(v.reply, 64, 64), "S1");
    EXPECT_EQ(Text(v.reply, 9 * 64, 64), "3.6.2") << "driver_ver slot";
    // 768 bytes is 12 slots, so the read takes the first 768 bytes of the block.
    Exchange shortv = Pcie(0, 5, 768);
    EXPECT_EQ(shortv.result, 0) << "a 768-byte read gets the first 768 bytes";

    // Video multi-core word: set through addr, read back through addr.
    ASSERT_EQ(Pcie(0, 11, 0, 0x0000000200000003ull).result, 0);
    // Sub-command 12 returns the word stored by sub-command 11 in the record's 64-bit field at
    // offset 16.
    Exchange g = Pcie(0, 12, 0);
    EXPECT_EQ(Get64(g.record, 16), 0x0000000200000003ull);

    // Heartbeat as a tool command 241 with a header, words raw from byte 0.
    Exchange hb;
    // Tool command 241 with flag 15 and 68 data bytes; the reply buffer leaves room for a 16-byte
    // header on top.
    hb.request = Message(241, 0, 15, 68, 0);
    hb.reply.assign(68 + 16, 0xEE);
    FillRecord(hb, 0, 15, 0);
    ASSERT_EQ(Ctl().Io(0xa119, hb.record.data()), 0);
    // The heartbeat words come back raw from byte 0: the two host values first, then zeros.
    EXPECT_EQ(Get32(hb.reply, 0), 5u);
    EXPECT_EQ(Get32(hb.reply, 4), 6u);
    EXPECT_EQ(Get32(hb.reply, 8), 0u);
    // Without fixed words every core counts up between reads (kx5: 30 words).
    Exchange a = Pcie(0x100, 15, 120), b = Pcie(0x100, 15, 120);
    // 120 bytes is 30 words, so index 29 is the last kx5 core, and it counts up between the two
    // reads.
    EXPECT_LT(Get32(a.reply, 29 * 4), Get32(b.reply, 29 * 4));
    // A PCIe sub-command 15 read shows in the trace as command 241 with length 68.
    EXPECT_NE(zvsim::Trace().find("0xa119 index=0x00000000 sub=15 addr=0x0 cmd=241 len=68\n"), std::string::npos);
}

}  // namespace
