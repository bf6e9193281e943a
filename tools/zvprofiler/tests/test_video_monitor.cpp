// The video statistics area (block rule, parse and sort of versions 0, 1 and
// 2, namespaces, partial records, the refusal), the tables over kx9 dies and
// the record dump, the library's load entries (their bound and the version's
// offsets), and the control words and wrap rules of the hardware-monitor and
// bandwidth tasks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "firmware_data.h"
#include "print_profile.h"
#include "profiler.h"
#include "task_bandwidth.h"
#include "task_hardware.h"
#include "task_util.h"
#include "zv_test_case.h"

namespace {

// Fixed-width stores and loads through memcpy, in host byte order, at any byte offset of a record.
void Put32(std::vector<char>& a, size_t at, uint32_t v) { std::memcpy(a.data() + at, &v, 4); }
void Put64(std::vector<char>& a, size_t at, uint64_t v) { std::memcpy(a.data() + at, &v, 8); }
uint32_t Get32(const char* p, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, p + at, 4);
    return v;
}
uint64_t Get64(const char* p, size_t at)
{
    uint64_t v = 0;
    std::memcpy(&v, p + at, 8);
    return v;
}

// An area of `records` records of `size` bytes (plus `spare` bytes of room).
struct Area {
    // The records at size bytes each, then spare bytes that a parse can fill when it rewrites
    // records into a larger layout.
    std::vector<char> bytes;
    size_t size, records;
    Area(size_t n, size_t recordSize, size_t spare = 0) : bytes(n * recordSize + spare, 0), size(recordSize), records(n)
    {}
    size_t At(size_t i) const { return i * size; }
    // A header record: the mark at both 12 and 16, vpid at 44, the 64-bit namespace at 52 and the
    // level at 60. The parse hands these values to the data records after it.
    void Header(size_t i, uint32_t mark, uint32_t level, uint32_t vpid, uint64_t ns)
    {
        Put32(bytes, At(i) + 12, mark);
        Put32(bytes, At(i) + 16, mark);
        Put32(bytes, At(i) + 44, vpid);
        Put64(bytes, At(i) + 52, ns);
        Put32(bytes, At(i) + 60, level);
    }
    // A field by its version 2 offset, placed for the area's record layout.
    void Field(size_t i, int v2Offset, uint32_t v)
    {
        // Records of any size other than kVideoRecordV2 take the version 1 layout, which version 0
        // records share. A v2 offset with no version 1 place maps to -1 and fails the assertion.
        const int at = size == kVideoRecordV2 ? v2Offset : VideoV1Offset(v2Offset);
        ASSERT_GE(at, 0);
        Put32(bytes, At(i) + static_cast<size_t>(at), v);
    }
    int Parse(int* version, size_t capacity = 0)
    {
        // The data length is the records' bytes only. Unless a capacity is given, the room is the
        // whole vector, spare included.
        return ParseVideoArea(bytes.data(), static_cast<int>(records * size), capacity != 0 ? capacity : bytes.size(),
                              version);
    }
};

}  // namespace

TEST(VideoArea, VersionOneBlocksSitAtTheirVersionTwoOffsets)
{
    // Version 1 lacks three blocks of the version 2 layout: 132 to 171, 256 to 295 and 428 to 459.
    // Later offsets shift down by the gaps before them, so 212 gives 172, 460 gives 460 - 112 =
    // 348, and from 564 on there is no place.
    const std::pair<int, int> cases[] = {{8, 8},     {131, 131}, {132, -1},  {171, -1},  {172, 132}, {212, 172},
                                         {255, 215}, {256, -1},  {296, 216}, {336, 256}, {420, 340}, {424, 344},
                                         {427, 347}, {428, -1},  {460, 348}, {500, 388}, {563, 451}, {564, -1}};
    for (const auto& c : cases) EXPECT_EQ(VideoV1Offset(c.first), c.second) << c.first;
}

TEST(VideoArea, VersionZeroRecordsSortByChannelAndPartialRecordsCount)
{
    Area a(3, kVideoRecordV0, kVideoRecordV0);
    // No header mark makes this version 0. Records keep their size and sort by channel as signed
    // values, so -1 comes first and each width moves with its record.
    const int32_t channels[3] = {5, -1, 3};
    for (size_t i = 0; i < 3; ++i) {
        a.Field(i, kVfChnId, static_cast<uint32_t>(channels[i]));
        a.Field(i, kVfWidth, 100 + static_cast<uint32_t>(i));
    }
    int version = -1;
    ASSERT_EQ(ParseVideoArea(a.bytes.data(), 3 * kVideoRecordV0, a.bytes.size(), &version), 3);
    EXPECT_EQ(version, 0);
    const int32_t want[3] = {-1, 3, 5};
    const uint32_t widths[3] = {101, 102, 100};
    for (int i = 0; i < 3; ++i) {
        const char* r = a.bytes.data() + i * kVideoRecordV0;
        EXPECT_EQ(VideoField32(r, 0, kVfChnId), want[i]);
        EXPECT_EQ(static_cast<uint32_t>(VideoField32(r, 0, kVfWidth)), widths[i]);
    }
    // 904 bytes hold two records, 905 three (the last padded with zeros).
    Area b(3, kVideoRecordV0);
    // These counts make a version 0 record 452 bytes. Null data or a zero length give no records.
    EXPECT_EQ(ParseVideoArea(b.bytes.data(), 904, b.bytes.size(), nullptr), 2);
    EXPECT_EQ(ParseVideoArea(b.bytes.data(), 905, b.bytes.size(), nullptr), 3);
    EXPECT_EQ(ParseVideoArea(nullptr, 905, 1000, nullptr), 0);
    EXPECT_EQ(ParseVideoArea(b.bytes.data(), 0, b.bytes.size(), nullptr), 0);
}

TEST(VideoArea, HeadersGiveTheFollowingRecordsTheirNamespace)
{
    // Version 2: header (level 1, ns X), channel 4, header (level 2, ns Y), channel 2.
    Area a(4, kVideoRecordV2, 2 * kVideoRecordWrap);
    // Parse counts only the two data records and widens each to kVideoRecordWrap, inside the spare
    // room. Each takes the level, vpid and namespace of the nearest header before it, and the
    // channel sort puts channel 2, under the second header, first.
    a.Header(0, kVideoMarkV2, 1, 70, 0x1122334455ull);
    a.Field(1, kVfChnId, 4);
    a.Field(1, kVfFrameRate, 30);
    a.Header(2, kVideoMarkV2, 2, 90, 0x99ull);
    a.Field(3, kVfChnId, 2);
    int version = -1;
    ASSERT_EQ(a.Parse(&version), 2);
    EXPECT_EQ(version, 2);
    const char* r0 = a.bytes.data();
    const char* r1 = r0 + kVideoRecordWrap;
    EXPECT_EQ(VideoField32(r0, 2, kVfChnId), 2);
    EXPECT_EQ(Get32(r0, kWrapLevel), 2u);
    EXPECT_EQ(Get32(r0, kWrapVpid), 90u);
    EXPECT_EQ(Get64(r0, kWrapNs), 0x99ull);
    EXPECT_EQ(VideoField32(r1, 2, kVfChnId), 4);
    EXPECT_EQ(VideoField32(r1, 2, kVfFrameRate), 30);
    EXPECT_EQ(Get32(r1, kWrapLevel), 1u);
    EXPECT_EQ(Get64(r1, kWrapNs), 0x1122334455ull);
}

TEST(VideoArea, VersionOneContentMovesIntoTheVersionTwoLayoutWithZeroGaps)
{
    Area a(2, kVideoRecordV0, kVideoRecordWrap);
    a.Header(0, kVideoMarkV1, 3, 4, 5);
    // The pattern 1 + b % 251 is never zero, so a zero in the result can only come from a gap in
    // the version 2 layout.
    for (size_t b = 0; b < kVideoRecordV0; ++b) a.bytes[kVideoRecordV0 + b] = static_cast<char>(1 + b % 251);
    int version = -1;
    ASSERT_EQ(a.Parse(&version), 1);
    EXPECT_EQ(version, 1);
    std::vector<char> v1(kVideoRecordV0);
    for (size_t b = 0; b < kVideoRecordV0; ++b) v1[b] = static_cast<char>(1 + b % 251);
    // Every version 2 byte must hold the version 1 byte at its mapped offset, or zero where
    // VideoV1Offset gives -1.
    for (int off = 0; off < kVideoRecordV2; ++off) {
        const int from = VideoV1Offset(off);
        const char want = from < 0 ? 0 : v1[static_cast<size_t>(from)];
        ASSERT_EQ(a.bytes[static_cast<size_t>(off)], want) << off;
    }
    // The header's level and namespace land in the wrap fields of the record after it.
    EXPECT_EQ(Get32(a.bytes.data(), kWrapLevel), 3u);
    EXPECT_EQ(Get64(a.bytes.data(), kWrapNs), 5u);
}

TEST(VideoArea, SortedRecordsThatDoNotFitAreRefused)
{
    // Two version 1 records become two 644-byte records: 1,288 bytes.
    Area a(3, kVideoRecordV0);
    // Record 0 is a version 1 header, which leaves two data records. With 1287 bytes of room the
    // parse returns -1 and prints the widened size and the count.
    a.Header(0, kVideoMarkV1, 0, 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.Parse(nullptr, 1287), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "data size exceed max length(usize=644, count=2, maxLen=67108864)\n");
    Area b(3, kVideoRecordV0, 1288 - 3 * kVideoRecordV0);
    b.Header(0, kVideoMarkV1, 0, 0, 0);
    // Exactly 1288 bytes of room accepts both records.
    EXPECT_EQ(ParseVideoArea(b.bytes.data(), 3 * kVideoRecordV0, 1288, nullptr), 2);
}

TEST(VideoMonitorTask, SortsWholeRecordsOfItsBufferOnly)
{
    CHardwareTask task(0, 1);
    std::vector<char> buf(kMonitorBufferBytes, 0);
    // The words at offset 8 are 9, 8 and 7; the sort orders whole records by them, so 904 bytes
    // give two records and swap the first two.
    for (int i = 0; i < 3; ++i) Put32(buf, static_cast<size_t>(i) * kVideoRecordV0 + 8, static_cast<uint32_t>(9 - i));
    EXPECT_EQ(task.sortEncodeBusiStatisBuf(buf.data(), 904), 2);
    EXPECT_EQ(Get32(buf.data(), 8), 8u);
    EXPECT_EQ(Get32(buf.data(), kVideoRecordV0 + 8), 9u);
    EXPECT_EQ(task.sortEncodeBusiStatisBuf(buf.data(), 905), 3);
    // A partial record past the buffer's last whole one is left out.
    EXPECT_EQ(task.sortEncodeBusiStatisBuf(buf.data(), kMonitorBufferBytes - 4), kMonitorBufferBytes / kVideoRecordV0);
    // Null data sorts nothing and returns 0.
    EXPECT_EQ(task.sortEncodeBusiStatisBuf(nullptr, 10), 0);
}

TEST(VideoConsole, PrintLineKeepsTheLineBelowItsSize)
{
    // A 10-byte line holds nine characters. Each call appends and returns the new length, so
    // "56789" brings 4 up to 9, and "x" then adds nothing.
    char line[10] = {};
    EXPECT_EQ(print_line(line, sizeof line, "%s", "abcd"), 4);
    EXPECT_EQ(print_line(line, sizeof line, "%d", 56789), 9);
    EXPECT_EQ(print_line(line, sizeof line, "%s", "x"), 9);
    EXPECT_STREQ(line, "abcd56789");
}

namespace {

class VideoModel : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own CFirmwareData; TearDown resets the detail level that DetailDumps
        // sets on the shared app.
        m_data = std::make_unique<CFirmwareData>();
        ASSERT_EQ(m_data->Init(*ProfilerApp()), 0);
    }
    void TearDown() override { ProfilerApp()->m_nDetail = 0; }
    // Registers a die whose system die index is devNo << 8 | dieId, and marks it chosen for its
    // dev id.
    void AddDie(uint32_t chip, uint32_t devId, uint32_t devNo, uint32_t dieId)
    {
        T_DIE_INFO d;
        std::memset(&d, 0, sizeof d);
        d.nChipType = chip;
        d.nDevId = devId;
        d.nDevNo = devNo;
        d.nDieId = dieId;
        d.nSysDieIndex = (devNo << 8) | dieId;
        ASSERT_EQ(m_data->AppendDie(d), 0);
        ASSERT_EQ(m_data->setUserDieInfo(static_cast<int>(devId), static_cast<int>(dieId), true), 0);
    }
    std::unique_ptr<CFirmwareData> m_data;
};

}  // namespace

TEST_F(VideoModel, Kx9RowsNumberOnAcrossDiesAndShowTheDevice)
{
    // Two dies of chip type 1 with dev id 7 and device number 3; the records name device 3, and
    // the rows print it as 7:3.
    AddDie(1, 7, 3, 0);
    AddDie(1, 7, 3, 1);
    Area a(4, kVideoRecordV0);
    // The record with channel flag 0 (the fourth) is left out. The other three are numbered 1 to 3
    // across both dies and shown as channel:core.
    const uint32_t rows[4][4] = {
        {1, 0, 0, 11}, {2, 1, 1, 22}, {4, 1, 2, 44}, {5, 0, 0xFFFFFFFF, 55}};  // chn, die, core, width
    for (size_t i = 0; i < 4; ++i) {
        a.Field(i, kVfChnId, rows[i][0]);
        a.Field(i, kVfDevId, 3);
        a.Field(i, kVfDieId, rows[i][1]);
        a.Field(i, kVfCoreId, rows[i][2]);
        a.Field(i, kVfChnFlag, i == 3 ? 0 : 1);
        a.Field(i, kVfWidth, rows[i][3]);
    }
    int version = 0;
    ASSERT_EQ(a.Parse(&version), 4);
    const std::string text = VideoScreenText(a.bytes.data(), 4, 0, version, m_data.get());
    const std::string title = std::string(45, '-') + "BASIC PARAM" + std::string(45, '-') + "\n";
    const std::string caption =
        "    #       DDCC    Width    Height    EncType    Profile    Level    FrameRate(fps)    Bitrate(kbps)\n";
    const auto row = [](const char* head, int width) {
        char line[256];
        std::snprintf(line, sizeof line, "%s%9d%10d%11d%11d%9d%18d%17d\n", head, width, 0, 0, 0, 0, 0, 0);
        return std::string(line);
    };
    // The BASIC PARAM block ends the text, and three newlines follow the rows.
    EXPECT_EQ(text.substr(text.find(title)), title + caption + row("[  1]  7:3:  1:0", 11) +
                                                 row("[  2]  7:3:  2:1", 22) + row("[  3]  7:3:  4:2", 44) + "\n\n\n");
}

TEST_F(VideoModel, DetailDumpsEveryRecordUnfiltered)
{
    // With m_nDetail at 1, every record is dumped after the share mem line. Dev 9 matches no die,
    // core 0xFFFFFFFF prints as '-', and channel 1 still sorts before channel 3.
    AddDie(0, 0, 0, 0);
    Area a(2, kVideoRecordV0);
    a.Field(0, kVfChnId, 3);
    a.Field(0, kVfDevId, 9);
    a.Field(0, kVfCoreId, 0xFFFFFFFF);
    a.Field(1, kVfChnId, 1);
    a.Field(1, kVfModuleType, 1);
    ASSERT_EQ(a.Parse(nullptr), 2);
    ProfilerApp()->m_nDetail = 1;
    const std::string text = VideoScreenText(a.bytes.data(), 2, 2, 0, m_data.get());
    EXPECT_NE(text.find("share mem data: [channel=2]\n[  1]  0:0:  1:0"), std::string::npos) << text;
    EXPECT_NE(text.find("[  2]  9:0:  3:-"), std::string::npos) << text;
}

TEST_F(VideoModel, LoadEntriesStopAtTheCallersLengthAndReadTheAreasVersion)
{
    AddDie(0, 0, 0, 0);
    AddDie(0, 0, 0, 1);
    // Both sorted layouts are tried; version 0 records use version 1 offsets within
    // VideoSortedSize bytes.
    for (int version : {0, 2}) {
        const size_t size = static_cast<size_t>(VideoSortedSize(version));
        std::vector<char> recs(4 * size, 0);
        const auto field = [&](size_t i, int v2, uint32_t v) {
            const int at = version == 0 ? VideoV1Offset(v2) : v2;
            Put32(recs, i * size + static_cast<size_t>(at), v);
        };
        // Die 0 core 1: 60 fps, 3840 x 2160, load words 50 and 5: 10 %; die 1
        // core 3: load word 5000: above 100 %, shown as 100; a decoder and a
        // channel not in use count nothing.
        const uint32_t rows[4][6] = {{0, 1, 0, 1, 50, 5},
                                     {1, 3, 0, 1, 5000, 5},
                                     {0, 1, 1, 1, 50, 5},
                                     {0, 1, 0, 0, 50, 5}};  // die, core, module, flag, load words
        for (size_t i = 0; i < 4; ++i) {
            field(i, kVfDieId, rows[i][0]);
            field(i, kVfCoreId, rows[i][1]);
            field(i, kVfModuleType, rows[i][2]);
            field(i, kVfChnFlag, rows[i][3]);
            field(i, kVfLoad1, rows[i][4]);
            field(i, kVfLoad2, rows[i][5]);
            field(i, kVfFrameRate, 60);
            field(i, kVfWidth, 3840);
            field(i, kVfHeight, 2160);
        }
        // Eight 16-byte entries cover two dies by four cores, each as the words 0, die, core and
        // load percent. The 0x5A byte past the length shows nothing is written beyond it.
        std::vector<char> out(8 * 16 + 4, 0x5A);
        ASSERT_EQ(VideoLoadEntries(*m_data, recs.data(), 4, 5, out.data(), 8 * 16, version), 0);
        // Entries with no counted record keep load 0; only die 0 core 1 (10 %) and die 1 core 3
        // (capped at 100) carry a load.
        const uint32_t want[8][4] = {{0, 0, 0, 0}, {0, 0, 1, 10}, {0, 0, 2, 0}, {0, 0, 3, 0},
                                     {0, 1, 0, 0}, {0, 1, 1, 0},  {0, 1, 2, 0}, {0, 1, 3, 100}};
        for (size_t e = 0; e < 8; ++e)
            for (size_t w = 0; w < 4; ++w)
                EXPECT_EQ(Get32(out.data(), e * 16 + w * 4), want[e][w]) << version << e << w;
        EXPECT_EQ(out[8 * 16], 0x5A);
        // Forty bytes: two whole entries, the rest of the length cleared, nothing past it.
        std::vector<char> small(48, 0x5A);
        ASSERT_EQ(VideoLoadEntries(*m_data, recs.data(), 4, 5, small.data(), 40, version), 0);
        // Entry 1 is die 0 core 1 with its 10 %.
        EXPECT_EQ(Get32(small.data(), 16 + 12), 10u);
        for (size_t b = 32; b < 40; ++b) EXPECT_EQ(small[b], 0) << b;
        for (size_t b = 40; b < 48; ++b) EXPECT_EQ(small[b], 0x5A) << b;
        // Another command writes nothing.
        std::vector<char> other(16, 0x5A);
        ASSERT_EQ(VideoLoadEntries(*m_data, recs.data(), 4, 0, other.data(), 16, version), 0);
        EXPECT_EQ(other[0], 0x5A);
    }
}

namespace {

struct ControlCase : zvtest::NamedCase<ControlCase> {
    int remainder, mc;
    uint32_t word;
};

class McControl : public testing::TestWithParam<ControlCase> {};

}  // namespace

TEST_P(McControl, WordOfTheRound) { EXPECT_EQ(McControlWord(GetParam().remainder, GetParam().mc), GetParam().word); }

// Each word here has bit 0 set. Rounds 0 to 9 set bit 16 and rounds 10 to 19 set bit 15, and the
// bits from 17 up change with mc: round 0 gives 0x10001 for mc 0 and 0x30001 for mc 1.
INSTANTIATE_TEST_SUITE_P(
    Rounds, McControl,
    testing::Values(ControlCase{{"round0mc0"}, 0, 0, 0x10001}, ControlCase{{"round0mc1"}, 0, 1, 0x30001},
                    ControlCase{{"round1mc0"}, 1, 0, 0x37001}, ControlCase{{"round9mc4"}, 9, 4, 0x77001},
                    ControlCase{{"round10mc0"}, 10, 0, 0x8001}, ControlCase{{"round11mc3"}, 11, 3, 0x8F001},
                    ControlCase{{"round19mc2"}, 19, 2, 0x2F001}),
    zvtest::CaseName());

TEST(McControl, TwentyRoundsVisitEveryPortInEachSideAndLatencyPair)
{
    // For each mc, the 20 rounds must give 20 distinct triples of bits 17 to 19, bit 12 and bit
    // 15, each word with bit 0 set and exactly one of bits 15 and 16.
    for (int mc = 0; mc < 4; ++mc) {
        std::set<std::tuple<uint32_t, uint32_t, uint32_t>> seen;
        for (int r = 0; r < 20; ++r) {
            const uint32_t w = McControlWord(r, mc);
            EXPECT_EQ(w & 1u, 1u);
            EXPECT_EQ(((w >> 15) & 1u) ^ ((w >> 16) & 1u), 1u);  // one latency pair
            seen.insert({(w >> 17) & 7u, (w >> 12) & 1u, (w >> 15) & 1u});
        }
        EXPECT_EQ(seen.size(), 20u) << mc;
    }
}

TEST(MonitorWrap, CountersWrapAsTheLetterStates)
{
    // The current count comes first and the previous second. 0x10 after 0xFFFFFFF0 gives 0x10 +
    // 0xFFFFFFFF - 0xFFFFFFF0 = 0x1F, and the 16-bit form does the same against 0xFFFF. With no
    // wrap, 0x30 after 0x10 is the plain difference 0x20.
    EXPECT_EQ(CounterIncrement(0x10, 0xFFFFFFF0u), 0x1Fu);
    EXPECT_EQ(HalfIncrement(0x10, 0xFFF0), 0x1Fu);
    EXPECT_EQ(HalfIncrement(0x30, 0x10), 0x20u);
}

TEST(BandWidthTask, ControlWordsAndEntries)
{
    // The three words fit bit 0 set, the first argument from bit 17 and the second at bit 14: (4,
    // 1) gives 0x80000 | 0x4000 | 1 = 0x84001.
    EXPECT_EQ(BandWidthControlWord(4, 1), 0x84001u);
    EXPECT_EQ(BandWidthControlWord(0, 0), 1u);
    EXPECT_EQ(BandWidthControlWord(2, 0), 0x40001u);
    EXPECT_EQ(BandWidthEntry(4, 1, 3), 39);
    EXPECT_EQ(BandWidthEntry(0, 0, 0), 0);
    CBandWidthTask task(0, 0);
    // The task's setter returns the same word as BandWidthControlWord for the same pair.
    EXPECT_EQ(task.SetEnableClrModebyParam(4, 1), 0x84001);
}
