// The profiler's monitor and video requests against the preloaded simulator:
// the monitor read-back of a category-2 descriptor (echo of what was
// programmed, counts advancing per read and die, scripted wraps) and the
// shared-memory statistics area in versions 0, 1 and 2.
#include <gtest/gtest.h>

#include "sim_support.h"

using namespace simtest;

namespace {

// Die 0 scripts its monitor counts, and die 1 uses the defaults. Some mc values sit at the edge of
// a wrap: 0xFFFFFFF0 plus 32 becomes 0x10, and 0xFFF0FFF0 plus 0x00200020 (2097184) wraps each
// 16-bit half to give 0x00100010.
const char kHost[] = R"({
  "cards": [{"chip": "kx5", "card_type": "KR3B", "dies": [
    {"perf_monitor": {"start": 7, "step": 3, "mc_start": [4294967280, 1, 2, 4293984240, 0],
                      "mc_step": [32, 0, 1, 2097184, 65537]}},
    {}]}]
})";

// Category `category` on the descriptor, naming the die.
void SetCategory(const Ctl& ctl, int category, uint32_t die_index)
{
    // 20-byte category record: the category at offset 0, the die index at offset 16.
    std::vector<uint8_t> cat(20, 0);
    Put32(cat, 0, static_cast<uint32_t>(category));
    Put32(cat, 16, die_index);
    ASSERT_EQ(ctl.Io(0xa111, cat.data()), 0);
}

// One monitor register write (0xa151) of a 32-bit value.
int Write(const Ctl& ctl, uint32_t die_index, uint64_t addr, uint32_t value)
{
    // Address-value record: an 8-byte address, a 4-byte length and an 8-byte pointer to the value,
    // 20 bytes in all.
    std::vector<uint8_t> av(20, 0);
    Put64(av, 0, addr);
    Put32(av, 8, 4);
    Put64(av, 12, reinterpret_cast<uintptr_t>(&value));
    Exchange x;
    FillRecord(x, die_index, 0, 0);
    // The fetch record carries the address-value record's size at offset 40 and its pointer at
    // offset 44.
    Put32(x.record, 40, 20);
    Put64(x.record, 44, reinterpret_cast<uintptr_t>(av.data()));
    return ctl.Io(0xa151, x.record.data());
}

std::vector<uint8_t> Read(const Ctl& ctl)
{
    // A 64 KiB buffer filled with 0xEE; the result is cut to the bytes read, and a failed read
    // yields an empty vector.
    std::vector<uint8_t> buf(65536, 0xEE);
    const ssize_t n = ::read(ctl.fd(), buf.data(), buf.size());
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

class SimMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "run with libzvsim.so preloaded";
        zvsim::LoadHost(kHost);
        zvsim::ClearTrace();
    }
};

}  // namespace

TEST_F(SimMonitor, ReadBackEchoesWhatWasProgrammedAndCountsPerRead)
{
    Ctl ctl;
    SetCategory(ctl, 2, 0);
    ASSERT_EQ(Write(ctl, 0, 0x10002d0, 3), 0);  // ODMA engine 1: control
    ASSERT_EQ(Write(ctl, 0, 0x10002d4, 0x0b0a0908), 0);
    ASSERT_EQ(Write(ctl, 0, 0x10002d8, 100000000), 0);
    ASSERT_EQ(Write(ctl, 0, 0x70005c + 7 * 0x100000, 0x0c0b0a09), 0);  // DLC core 7 selects
    ASSERT_EQ(Write(ctl, 0, 0x48006c, 0x37001), 0);                    // controller 1's control word
    const std::vector<uint8_t> a = Read(ctl);
    // One sample is 376 bytes, whatever the buffer size.
    ASSERT_EQ(a.size(), 376u);
    // ODMA engine 1's block starts at byte 28: the control word, then the two programmed words at
    // +4 and +8.
    EXPECT_EQ(a[28], 3);
    EXPECT_EQ(Get32(a, 28 + 4), 0x0b0a0908u);
    EXPECT_EQ(Get32(a, 28 + 8), 100000000u);
    // DLC core k's block starts at 56 + 28k, with its selects at +4.
    EXPECT_EQ(Get32(a, 56 + 7 * 28 + 4), 0x0c0b0a09u);
    // Controller blocks start at 280 and are 24 bytes apart, with the control word at +20.
    EXPECT_EQ(Get32(a, 280 + 24 + 20), 0x37001u);
    EXPECT_EQ(Get32(a, 280 + 20), 0u) << "controller 0 was not programmed";
    // Four counts at 12 to 24 begin at the script's start value, 7.
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(Get32(a, 12 + 4 * k), 7u);
    EXPECT_EQ(Get32(a, 280), 0xFFFFFFF0u);
    EXPECT_EQ(Get32(a, 280 + 12), 0xFFF0FFF0u);
    // The second read: counts step on; words 3 and 4 wrap by 16-bit halves.
    const std::vector<uint8_t> b = Read(ctl);
    ASSERT_EQ(b.size(), 376u);
    // Each read adds step 3, so 7 becomes 10.
    EXPECT_EQ(Get32(b, 12), 10u);
    EXPECT_EQ(Get32(b, 56 + 12), 10u);
    EXPECT_EQ(Get32(b, 280), 0x10u);
    EXPECT_EQ(Get32(b, 280 + 4), 1u);
    // mc word 1 has step 0 and stays 1; word 2 goes from 2 to 3.
    EXPECT_EQ(Get32(b, 280 + 8), 3u);
    EXPECT_EQ(Get32(b, 280 + 12), 0x00100010u);
    // Word 4 starts at 0 and steps by 0x00010001, one in each 16-bit half.
    EXPECT_EQ(Get32(b, 280 + 16), 0x00010001u);
    // Another die counts its own reads with the default steps; a short buffer
    // gets what fits.
    Ctl other;
    SetCategory(other, 2, 1);
    std::vector<uint8_t> c(100, 0);
    // A 100-byte buffer gets exactly 100 bytes of the sample.
    EXPECT_EQ(::read(other.fd(), c.data(), c.size()), 100);
    EXPECT_EQ(Get32(c, 12), 0u);
    // Die 1 counts its own reads from 0 with a default step of 100.
    EXPECT_EQ(Get32(Read(other), 12), 100u);
    EXPECT_NE(zvsim::Trace().find("read len=65536 category=2 index=0x00000001"), std::string::npos);
}

namespace {

// One read of the shared-memory area (request 0xc048a163, category 6).
std::vector<uint8_t> Area(uint32_t size, int category = 6, int* result = nullptr)
{
    // A fresh descriptor per call; the area is served only to category 6, as the last test shows.
    Ctl ctl;
    std::vector<uint8_t> cat(20, 0);
    Put32(cat, 0, static_cast<uint32_t>(category));
    EXPECT_EQ(ctl.Io(0xa111, cat.data()), 0);
    std::vector<uint8_t> buf(size, 0xEE);
    // 72-byte request record: the buffer size at offset 36 and the buffer pointer at offset 40.
    std::vector<uint8_t> req(72, 0);
    Put32(req, 36, size);
    Put64(req, 40, reinterpret_cast<uintptr_t>(buf.data()));
    // The result goes out only through `result`; the buffer is returned whether or not the call
    // succeeded.
    const int r = ctl.Io(0xc048a163, req.data());
    if (result != nullptr) *result = r;
    return buf;
}

}  // namespace

TEST_F(SimMonitor, SharedMemoryAreasOfTheThreeVersions)
{
    // Template whose version is filled by snprintf: one header record and one channel record.
    const char* host = R"({"cards": [{"chip": "kx5"}], "sharedmem": {"version": %d, "records": [
      {"header": true, "vpid": 7, "ns": 4026532999, "level": 2},
      {"chn": 5, "dev": 1, "die": 2, "core": -1, "module": 1, "width": 1920, "RcMode": 3, "words": {"212": 9}}]}})";
    struct Case {
        int version;
        size_t size;
        uint32_t mark;
        size_t width, rc;
    } cases[] = {{0, 452, 0, 256, 388}, {1, 452, 0x55AA55AB, 256, 388}, {2, 628, 0x55AA55AA, 336, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        char text[1024];
        std::snprintf(text, sizeof text, host, c.version);
        zvsim::LoadHost(text);
        const std::vector<uint8_t> a = Area(4096);
        // The first word is the byte count of both records together, 2 × size.
        ASSERT_EQ(Get32(a, 0), 2 * c.size);
        const size_t h = 4, r = 4 + c.size;
        // The version-0 header's fields are not checked.
        if (c.version != 0) {
            EXPECT_EQ(Get32(a, h + 12), c.mark);
            EXPECT_EQ(Get32(a, h + 16), c.mark);
            EXPECT_EQ(Get32(a, h + 44), 7u);
            EXPECT_EQ(Get64(a, h + 52), 4026532999u);
            EXPECT_EQ(Get32(a, h + 60), 2u);
        }
        EXPECT_EQ(Get32(a, r + 8), 5u);
        EXPECT_EQ(Get32(a, r + 12), 2u);
        EXPECT_EQ(Get32(a, r + 16), 1u);
        EXPECT_EQ(Get32(a, r + 24), 1u) << "in use by default";
        // core -1 is stored as 0xFFFFFFFF.
        EXPECT_EQ(Get32(a, r + 28), 0xFFFFFFFFu);
        EXPECT_EQ(Get32(a, r + 36), 1u);
        EXPECT_EQ(Get32(a, r + c.width), 1920u);
        EXPECT_EQ(Get32(a, r + c.rc), 3u);
        // A "words" entry places its value at that byte offset of the record.
        EXPECT_EQ(Get32(a, r + 212), 9u);
        // The byte right after the two records keeps its fill.
        EXPECT_EQ(a[4 + 2 * c.size], 0xEE) << "nothing past the area";
    }
}

TEST_F(SimMonitor, SharedMemoryGivesWhatFitsAndNeedsItsCategory)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5"}], "sharedmem": {"generate": 1000}})");
    const std::vector<uint8_t> a = Area(10000);
    // The first word reports 9996: the 10000-byte buffer less the 4-byte count word.
    EXPECT_EQ(Get32(a, 0), 9996u);
    EXPECT_EQ(Get32(a, 4 + 452 + 8), 7919u);
    EXPECT_EQ(Get32(a, 4 + 452 + 36), 1u);
    int r = 0;
    Area(10000, 2, &r);
    // The same read through a category-2 descriptor returns -EACCES.
    EXPECT_EQ(r, -EACCES);
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5"}], "sharedmem": {"count": 99, "records": []}})");
    // A "count" in the host sets the first word directly, here 99 with no records.
    EXPECT_EQ(Get32(Area(64), 0), 99u);
}
