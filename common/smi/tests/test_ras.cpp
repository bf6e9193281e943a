/*
 * Tests the parser that turns raw RAS error records into text. Word and Raw build each record by
 * hand, and Parse runs ParseErrInfo on one record. Each record is checked for its return code (the
 * component number, or 9 when the component is invalid) and for its time, severity, named fields
 * and full description line. Later tests cover the lookup tables, the log output for a bad
 * component, and the batch parser's entry count, its counters that add up across calls, and its
 * limit on the driver's record count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "zvtools_log.h"
#include "zvtools_ras.h"

using namespace zvtools;

namespace {

// Packs the word at offset 4 of a raw record.
uint32_t Word(unsigned component, unsigned subcomp, unsigned cause, unsigned severity)
{
    // Bit layout: component in bits 28-31, subcomp in 20-27, cause in 12-19, severity in 8-11, and
    // the low byte stays zero. For example, Word(2, 21, 40, 2) = 0x20000000 | 0x01500000 | 0x28000
    // | 0x200 = 0x21528200. The component is not masked, so only values 0-15 keep their place.
    return (component << 28) | ((subcomp & 0xFF) << 20) | ((cause & 0xFF) << 12) | ((severity & 0xF) << 8);
}

// The record is zeroed first so that payload words not given read as zero. The given words are
// copied in order from index 0.
tarnwick_ras_err_info Raw(uint32_t time, uint32_t word, std::initializer_list<uint32_t> payload = {})
{
    tarnwick_ras_err_info r;
    memset(&r, 0, sizeof r);
    r.time = time;
    r.word = word;
    unsigned i = 0;
    for (uint32_t v : payload) r.payload[i++] = v;
    return r;
}

// The output is zeroed before parsing so that the tests can tell fields the parser wrote from
// fields it left alone. The return code is handed back only when the caller asks for it.
zvtools_ras_err_info_parse Parse(const tarnwick_ras_err_info& raw, int* result = nullptr)
{
    zvtools_ras_err_info_parse out;
    memset(&out, 0, sizeof out);
    int r = ParseErrInfo(&raw, &out);
    if (result != nullptr) *result = r;
    return out;
}

// Byte-by-byte scan, used to show that a parse left its whole output untouched.
bool AllZero(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// 2020-09-13 12:26:40 UTC
constexpr uint32_t kT0 = 1600000000;
// The text kT0 should turn into: UTC shifted forward eight hours, as the time test below pins
// down.
const char* const kT0Text = "2020-09-13 20:26:40";

class RasTest : public testing::Test {
protected:
    // Logging is switched off so that parser messages do not mix with test output. Tests that
    // check a log turn it back on themselves.
    void SetUp() override { SetLogLevel(LOG_OFF); }
};

}  // namespace

TEST_F(RasTest, TimeTextIsChinaStandardTime)
{
    // Each expected text is the UTC time plus eight hours. 0 gives 08:00:00. 1600027200 is kT0 +
    // 27200 s (7 h 33 min 20 s), so 20:26:40 + 7:33:20 = 04:00:00 the next day. 0xFFFFFFFF must
    // stay a large unsigned count and not turn negative.
    struct Case {
        uint32_t seconds;
        const char* text;
    } cases[] = {
        {1600000000, "2020-09-13 20:26:40"},
        {1600027200, "2020-09-14 04:00:00"},  // the date moves on
        {0, "1970-01-01 08:00:00"},
        {0xFFFFFFFFu, "2106-02-07 14:28:15"},  // no wrap of the unsigned seconds
    };
    for (const auto& c : cases) {
        zvtools_ras_err_info_parse out;
        memset(&out, 0, sizeof out);
        ParseErrInfoTimestamp(c.seconds, &out);
        EXPECT_STREQ(out.time, c.text) << c.seconds;
    }
}

// One case for each component that has text. In these cases the severity nibble maps 2 and 3 to
// "fatal" and 0 and 5 to "non-fatal". Core records print payload words 0 and 1 as PC and PS. DDR
// prints six payload words. PCIe prints subcomp, the severity nibble and cause as ep_or_rc,
// err_type and err_idx. Cause 11 on a video record becomes a reset event, with the core taken from
// payload word 0 and the status from payload word 1.
TEST_F(RasTest, DescriptionLinesPerComponent)
{
    struct Case {
        const char* name;
        tarnwick_ras_err_info raw;
        int component;
        const char* severity;
        const char* text;
    } cases[] = {
        {"core", Raw(kT0, Word(0, 1, 28, 2), {0x1234, 0x60020}), 0, "fatal",
         "[CST 2020-09-13 20:26:40] fatal error, CMCU core exception: LOAD_PROHIBITED_CAUSE, PC 0x1234, PS 0x60020\n"},
        {"core unknown cause, sub above the name table", Raw(kT0, Word(0, 29, 19, 0), {0, 0}), 0, "non-fatal",
         "[CST 2020-09-13 20:26:40] non-fatal error, Unknown core core exception: INVALID CAUSE, PC 0x0, PS 0x0\n"},
        {"ai", Raw(kT0, Word(1, 9, 13, 3)), 1, "fatal",
         "[CST 2020-09-13 20:26:40] fatal error, ai ODMA1 err: PARIRY_RD\n"},
        {"ai unknown", Raw(kT0, Word(1, 10, 20, 0)), 1, "non-fatal",
         "[CST 2020-09-13 20:26:40] non-fatal error, ai Unknown core err: Unknown err\n"},
        {"video fatal with handle", Raw(kT0, Word(2, 21, 40, 2), {2}), 2, "fatal",
         "[CST 2020-09-13 20:26:40] fatal error, video VEMCU0 err: VCENC_EXCEPTION_INSATANCE_CHECK_MISMATCH, "
         "handle: RESET_VEMCU_SUB_SYS\n"},
        {"video nibble 3: fatal field, non-fatal line", Raw(kT0, Word(2, 18, 62, 3), {1}), 2, "fatal",
         "[CST 2020-09-13 20:26:40] non-fatal error, video VDMCU0 err: VCDEC_EXCEPTION_SMCU_START_DEC_TIMEOUT\n"},
        {"video reason gap", Raw(kT0, Word(2, 25, 50, 0)), 2, "non-fatal",
         "[CST 2020-09-13 20:26:40] non-fatal error, video Unknown core err: Unknown err\n"},
        {"video reset event", Raw(kT0, Word(2, 0, 11, 2), {21, 2}), 2, "fatal",
         "[CST 2020-09-13 20:26:40] reset event, core: VEMCU0, status: RESET_END\n"},
        {"video reset unknown status", Raw(kT0, Word(2, 0, 11, 0), {30, 9}), 2, "non-fatal",
         "[CST 2020-09-13 20:26:40] reset event, core: Unknown core, status: Unknown status\n"},
        {"ddr", Raw(kT0, Word(5, 0, 1, 2), {1, 2, 3, 4, 5, 0x80}), 5, "fatal",
         "[CST 2020-09-13 20:26:40] fatal error, DDR ECC 2bit err: \t\t\t\taddr_l 0x1, addr_h 0x2, axi_id 0x3, "
         "\t\t\t\taxi_data_l 0x4, axi_data_h 0x5, err_bit 0x80\n"},
        {"ddr unknown", Raw(kT0, Word(5, 0, 7, 0)), 5, "non-fatal",
         "[CST 2020-09-13 20:26:40] non-fatal error, DDR unkonwn cause: \t\t\t\taddr_l 0x0, addr_h 0x0, axi_id 0x0, "
         "\t\t\t\taxi_data_l 0x0, axi_data_h 0x0, err_bit 0x0\n"},
        {"pcie", Raw(kT0, Word(6, 1, 200, 5)), 6, "non-fatal",
         "[CST 2020-09-13 20:26:40] non-fatal error, PCIe err: ep_or_rc 1, err_type 5, err_idx 200\n"},
        {"dma", Raw(kT0, Word(7, 0, 0, 2), {7, 9}), 7, "fatal",
         "[CST 2020-09-13 20:26:40] fatal error, DMA err: cor_cnt 7, uncor_cnt 9\n"},
    };
    // Every record here has a description, so the return code equals the component number, and
    // each line starts with the same time text.
    for (const auto& c : cases) {
        int result = -1;
        zvtools_ras_err_info_parse out = Parse(c.raw, &result);
        EXPECT_EQ(result, c.component) << c.name;
        EXPECT_STREQ(out.text, c.text) << c.name;
        EXPECT_STREQ(out.severity, c.severity) << c.name;
        EXPECT_STREQ(out.time, kT0Text) << c.name;
    }
}

TEST_F(RasTest, FieldsOfCoreAndVideoRecords)
{
    // Core record: subcomp 28 names a core and cause 7 names a cause. PC and PS are stored as hex
    // strings from payload words 0 and 1. The reserved area must stay zero.
    zvtools_ras_err_info_parse core = Parse(Raw(kT0, Word(0, 28, 7, 0), {0xdead, 0xbeef}));
    EXPECT_STREQ(core.component, "core exception");
    EXPECT_STREQ(core.subcomp, "VDSP3");
    EXPECT_STREQ(core.cause, "PC_VAULE_ERROR_CAUSE");
    EXPECT_STREQ(core.pc, "0xdead");
    EXPECT_STREQ(core.ps, "0xbeef");
    EXPECT_TRUE(AllZero(core.reserved, sizeof core.reserved));

    // For a reset event, the subcomp field comes from payload word 0 (24 here), not from the
    // word's subcomp bits, which are 0.
    zvtools_ras_err_info_parse reset = Parse(Raw(kT0, Word(2, 0, 11, 0), {24, 3}));
    EXPECT_STREQ(reset.component, "video");
    EXPECT_STREQ(reset.subcomp, "VEMCU3");
    EXPECT_STREQ(reset.cause, "");  // reset events carry no cause

    // PCIe records fill no subcomp or cause text; their numbers only appear in the description
    // line.
    zvtools_ras_err_info_parse pcie = Parse(Raw(kT0, Word(6, 3, 4, 2)));
    EXPECT_STREQ(pcie.component, "PCIe");
    EXPECT_STREQ(pcie.subcomp, "");
    EXPECT_STREQ(pcie.cause, "");
}

TEST_F(RasTest, ComponentsWithoutTextAndInvalidOnes)
{
    // Components 4 and 8 return their own number but get no text. Components 3, 9 and 15 return 9,
    // the invalid code. Either way the output stays all zero.
    struct Case {
        unsigned component;
        int result;
    } cases[] = {{4, 4}, {8, 8}, {3, 9}, {9, 9}, {15, 9}};
    for (const auto& c : cases) {
        int result = -1;
        zvtools_ras_err_info_parse out = Parse(Raw(kT0, Word(c.component, 1, 1, 2), {1, 2}), &result);
        EXPECT_EQ(result, c.result) << c.component;
        EXPECT_TRUE(AllZero(&out, sizeof out)) << c.component;
    }
}

TEST_F(RasTest, InvalidComponentIsLoggedAtError)
{
    SetLogLevel(ERROR);
    testing::internal::CaptureStdout();
    Parse(Raw(kT0, Word(9, 0, 0, 0)));
    std::string out = testing::internal::GetCapturedStdout();
    // The log goes to stdout with a "[ERROR:] " prefix, and the exact match shows no newline is
    // added.
    EXPECT_EQ(out, "[ERROR:] Invalid component 9");
}

// The expected strings are the tables' exact spellings, compared byte for byte. The cases sit at
// the first and last named code and at the first code past each table. Video reasons have two
// named ranges, 12-47 and 61-70, and every code outside them reads "Unknown err".
TEST_F(RasTest, TableDefaultsAndSpellings)
{
    struct Case {
        const char* (*fn)(unsigned char);
        unsigned char code;
        const char* text;
    } cases[] = {
        {TransCoreCauseToStr, 0, "ILLEGAL_INSTRUCTION_CAUSE"},
        {TransCoreCauseToStr, 19, "INVALID CAUSE"},
        {TransCoreCauseToStr, 39, "COPROCESSOR_7_DISABLED"},
        {TransCoreCauseToStr, 40, "INVALID CAUSE"},
        {TransAISubCompToStr, 7, "OAK7"},
        {TransAISubCompToStr, 8, "ODMA0"},
        {TransAISubCompToStr, 10, "Unknown core"},
        {TransAiCauseToStr, 5, "CTRANS_FIFI_UNDERFLOW"},
        {TransAiCauseToStr, 19, "SEP_SCALE_ECC_SBE"},
        {TransAiCauseToStr, 20, "Unknown err"},
        {TransVideoSubCompToStr, 17, "Unknown core"},
        {TransVideoSubCompToStr, 24, "VEMCU3"},
        {TransVideoSubCompToStr, 25, "Unknown core"},
        {TransVideoHandleStr, 3, "RESET_VDMCU_SUB_SYS"},
        {TransVideoHandleStr, 4, "Unknown process"},
        {TransVideoHandleStatusStr, 3, "RESET_FAILE"},
        {TransVideoHandleStatusStr, 4, "Unknown status"},
        {TransVideoErrReasonToStr, 11, "Unknown err"},
        {TransVideoErrReasonToStr, 12, "VCENC_EXCEPTION_NULL_ARGUMENT"},
        {TransVideoErrReasonToStr, 47, "VCENC_EXCEPTION_NOT_RECV_IRQ"},
        {TransVideoErrReasonToStr, 48, "Unknown err"},
        {TransVideoErrReasonToStr, 60, "Unknown err"},
        {TransVideoErrReasonToStr, 61, "VCDEC_EXCEPTION_RESERVED"},
        {TransVideoErrReasonToStr, 70, "VCDEC_EXCEPTION_DECODER_RINGBUFF_EMPTY"},
        {TransVideoErrReasonToStr, 71, "Unknown err"},
        {TransDDRReasonToStr, 0, "ECC 1bit err"},
        {TransDDRReasonToStr, 2, "unkonwn cause"},
    };
    // The code is cast to int in the message so that a failure prints a number and not a
    // character.
    for (const auto& c : cases) EXPECT_STREQ(c.fn(c.code), c.text) << int(c.code);
    // ras_core_name is read directly by index; the indices used include 17 and 20.
    EXPECT_STREQ(ras_core_name[0], "SMCU");
    EXPECT_STREQ(ras_core_name[17], "ODSP7");
    EXPECT_STREQ(ras_core_name[20], "VDMCU2");
}

// Three records, one each for a video reset, component 4 (no text) and an invalid component. The
// count includes all three, but only the first entry is filled.
TEST_F(RasTest, BatchFillsEntriesInOrderAndCounts)
{
    auto in = std::make_unique<zvtools_err_info_t>();
    auto out = std::make_unique<zvtools_err_info_parse_t>();
    memset(in.get(), 0, sizeof *in);
    memset(out.get(), 0, sizeof *out);
    in->err_count = 3;
    in->records[0] = Raw(kT0, Word(2, 21, 11, 0), {21, 1});
    in->records[1] = Raw(kT0, Word(4, 1, 1, 1));
    in->records[2] = Raw(kT0, Word(9, 1, 1, 1));
    // The call returns 0 even though one record has an invalid component.
    ASSERT_EQ(ParseErrInfoBatch(in.get(), out.get()), 0);
    EXPECT_EQ(out->count, 3);
    EXPECT_STREQ(out->records[0].text, "[CST 2020-09-13 20:26:40] reset event, core: VEMCU0, status: RESET_START\n");
    EXPECT_TRUE(AllZero(&out->records[1], sizeof out->records[1]));
    EXPECT_TRUE(AllZero(&out->records[2], sizeof out->records[2]));
    // These bytes are read at offset 61609 plus the result code (0-9), so video (2) is 61611,
    // component 4 is 61613 and the invalid code 9 is 61618. The sum checks that all the other
    // codes stayed at zero.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.get());
    EXPECT_EQ(bytes[61611], 1);  // video
    EXPECT_EQ(bytes[61613], 1);  // component 4
    EXPECT_EQ(bytes[61618], 1);  // invalid
    EXPECT_EQ(bytes[61609] + bytes[61610] + bytes[61612] + bytes[61614] + bytes[61615] + bytes[61616] + bytes[61617],
              0);

    // Counters accumulate over reads; the caller clears only the entries.
    ASSERT_EQ(ParseErrInfoBatch(in.get(), out.get()), 0);
    EXPECT_EQ(bytes[61611], 2);
}

TEST_F(RasTest, EmptyBatchTouchesNoEntry)
{
    auto in = std::make_unique<zvtools_err_info_t>();
    auto out = std::make_unique<zvtools_err_info_parse_t>();
    memset(in.get(), 0, sizeof *in);
    memset(out.get(), 0x5A, sizeof *out);
    // err_count 0 leaves the 0x5A fill in place in the first entry and in the counters. So the
    // call neither clears nor resets anything when there is nothing to parse.
    ASSERT_EQ(ParseErrInfoBatch(in.get(), out.get()), 0);
    EXPECT_EQ(out->count, 0);
    EXPECT_EQ(out->records[0].text[0], 0x5A);
    EXPECT_EQ(out->counters[0], 0x5A);
}

TEST_F(RasTest, DriverCountAboveTheOutputIsBounded)
{
    auto in = std::make_unique<zvtools_err_info_t>();
    auto out = std::make_unique<zvtools_err_info_parse_t>();
    memset(in.get(), 0, sizeof *in);
    memset(out.get(), 0, sizeof *out);
    in->err_count = 255;  // larger than both the raw and the parsed tables
    // Each raw record is a DMA record whose payload word 0 is its index. That makes every parsed
    // entry traceable to the raw record it came from.
    for (unsigned i = 0; i < kRasRawRecords; ++i) in->records[i] = Raw(kT0 + i, Word(7, 0, 0, 0), {i, 0});
    SetLogLevel(ERROR);
    testing::internal::CaptureStdout();
    ASSERT_EQ(ParseErrInfoBatch(in.get(), out.get()), 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("err_count 255 larger than 100"), std::string::npos) << log;
    // The count is capped at 100, and every kept record adds to component 7's counter.
    EXPECT_EQ(out->count, 100);
    EXPECT_EQ(out->counters[7], 100);
    // Entry 99, the last one kept, comes from raw record 99, whose payload word 0 reads out as
    // cor_cnt 99.
    EXPECT_NE(std::string(out->records[99].text).find("cor_cnt 99,"), std::string::npos);
}
