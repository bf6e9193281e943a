// The error table against its golden copy, truncation and normalisation.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "zv_test_case.h"
#include "zvcm_errors.h"

using tarnwick::zvcm::errorTextCount;
using tarnwick::zvcm::lookupErrorText;
using tarnwick::zvcm::normalizeErrorCode;

namespace {

// Reads the golden file as lines of the form "code<TAB>text": the code is parsed with std::stoul
// from the part before the first tab, and the text is everything after it. If a code appears
// twice, the later row replaces the earlier one.
std::map<uint32_t, std::string> golden()
{
    std::map<uint32_t, std::string> rows;
    std::ifstream in(ZVCM_ERROR_GOLDEN);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        rows[static_cast<uint32_t>(std::stoul(line.substr(0, tab)))] = line.substr(tab + 1);
    }
    return rows;
}

// Fills the buffer with '#' so that any text the lookup copies stands out from the fill. The
// result is cut at the first NUL. For a miss the tests expect "", so the lookup must still write a
// terminator into the buffer.
std::string text(uint32_t code, size_t size, bool* found = nullptr)
{
    std::string buf(size, '#');
    const bool ok = lookupErrorText(code, &buf[0], size);
    if (found != nullptr) *found = ok;
    return std::string(buf.c_str());
}

}  // namespace

TEST(ErrorTable, EveryCodeOfTheSpaceMatchesTheGoldenTable)
{
    const auto rows = golden();
    // The golden file and the table must both hold 273 texts; the loop below then checks that
    // these are the same 273 codes.
    ASSERT_EQ(273u, rows.size());
    EXPECT_EQ(273u, errorTextCount());
    // Every code of every family range and beyond: exactly the golden rows have a text.
    size_t withText = 0;
    // Scans every code from 0 to 1,000,000 with a 256-byte buffer, so a code that has a text
    // outside the golden rows fails here too.
    for (uint32_t code = 0; code <= 1000000; ++code) {
        bool found = false;
        const std::string t = text(code, 256, &found);
        const auto it = rows.find(code);
        if (it == rows.end()) {
            EXPECT_FALSE(found) << code;
            EXPECT_EQ("", t) << code;
            continue;
        }
        ++withText;
        EXPECT_TRUE(found) << code;
        EXPECT_EQ(it->second, t) << code;
    }
    EXPECT_EQ(273u, withText);
    // 0xFFFFFFFF, the largest uint32_t, lies beyond the scanned range and must miss as well.
    EXPECT_FALSE(lookupErrorText(0xFFFFFFFFu, &std::string(8, 'x')[0], 8));
}

// One truncation case: the code, the size passed to the lookup, the expected return value and the
// expected copied text.
struct TruncCase : zvtest::NamedCase<TruncCase> {
    uint32_t code;
    size_t size;
    bool found;
    const char* text;
};

class ErrorTextTruncation : public testing::TestWithParam<TruncCase> {};

TEST_P(ErrorTextTruncation, CopiesAtMostSizeMinusOneCharacters)
{
    const TruncCase& c = GetParam();
    // Four spare '#' bytes after the size handed over let a write at buf[size] be detected.
    std::string buf(c.size + 4, '#');
    EXPECT_EQ(c.found, lookupErrorText(c.code, &buf[0], c.size));
    EXPECT_STREQ(c.text, buf.c_str());
    EXPECT_EQ('#', buf[c.size]) << "wrote past the buffer";
}

// Code 101013's text "ZVCM_ERR: Bad device" has 20 characters. Size 21 holds it plus its
// terminator, size 20 keeps 19 characters, size 8 keeps 7 and size 1 only the terminator. A
// truncated copy still returns true.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorTextTruncation,
                         testing::Values(TruncCase{{"eight_bytes"}, 101013, 8, true, "ZVCM_ER"},
                                         TruncCase{{"one_byte"}, 101013, 1, true, ""},
                                         TruncCase{{"exact_length_plus_one"}, 101013, 21, true, "ZVCM_ERR: Bad device"},
                                         TruncCase{{"exact_length"}, 101013, 20, true, "ZVCM_ERR: Bad devic"},
                                         TruncCase{{"unknown_code"}, 123456, 64, false, ""},
                                         TruncCase{{"not_implemented"}, 999991, 64, true, "ZVCE_ERR: Not implemented"},
                                         TruncCase{
                                             {"no_blank_after_colon"}, 401007, 64, true, "ZVME_ERR:frame not exit"},
                                         TruncCase{{"management_code_has_no_row"}, 70001, 64, false, ""}),
                         zvtest::CaseName());

struct NormCase : zvtest::NamedCase<NormCase> {
    uint32_t code;
    uint32_t normalized;
};

class ErrorNormalization : public testing::TestWithParam<NormCase> {};

TEST_P(ErrorNormalization, FirmwareWordsBecomeFirmwareCodes)
{
    EXPECT_EQ(GetParam().normalized, normalizeErrorCode(GetParam().code));
}

// Read from the cases: a nonzero low byte b gives 800000 + b, so 0x0305 gives 800005. Otherwise a
// nonzero second byte b gives 803000 + b, so 0x0500 gives 803005. Words with both low bytes zero,
// such as 0x10000, and codes from 100000 up stay as they are. 70001 is 0x11171, whose low byte
// 0x71 = 113 gives 800113.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorNormalization,
    testing::Values(NormCase{{"low_byte_wins"}, 0x0305, 800005}, NormCase{{"second_byte"}, 0x0500, 803005},
                    NormCase{{"mcu_timeout"}, 0x0A00, 803010}, NormCase{{"third_byte_only"}, 0x10000, 65536},
                    NormCase{{"runtime_code"}, 500020, 500020}, NormCase{{"zero"}, 0, 0},
                    NormCase{{"largest_raw_word"}, 99999, 800000 + (99999 & 0xFF)},
                    NormCase{{"first_table_code"}, 100000, 100000}, NormCase{{"management_code"}, 70001, 800113},
                    NormCase{{"high_byte_255"}, 0xFF00, 803255}),
    zvtest::CaseName());
