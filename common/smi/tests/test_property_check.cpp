/*
 * Tests the card property table tCardProperty and the lookups built on it. kRows restates the
 * table row by row in the same order, which matters because the lookups take the first row whose
 * name matches. Each row's bbox string is built by repeating a per-die code. The later tests cover
 * mode and bbox lookups, die counts, fan flags, firmware names and command support. They include
 * case-insensitive card text, prefix collisions such as KR38 against KR388, and null or empty
 * input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvtools_log.h"
#include "zvtools_property_check.h"

namespace {

// One mode of a card. The code is a four-character unit repeated times times, once per die.
struct ModeRow {
    const char* mode;
    const char* code;
    int times;
};
// The fields are compared one by one with T_CARD_PROPERTY.
struct Row {
    const char* card;
    std::vector<ModeRow> modes;
    int fan;
    const char* bl0;
    const char* bmcu;
    unsigned dies;
};

// For example, Repeat("R883", 2) gives "R883R883"; a count of zero or less gives an empty string.
std::string Repeat(const char* code, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i) s += code;
    return s;
}

// Row order must match tCardProperty exactly. KR388 comes before KR38, and KR3B before KR3, which
// decides which row a prefix finds first.
const std::vector<Row> kRows = {
    {"KR3B", {{"Trans-Coding", "K883", 1}, {"Decoder-AI", "R883", 1}}, 0, "W6", "KR3B", 1},
    {"KK3B", {{"Trans-Coding", "K883", 1}}, 0, "W6", "KK3B", 1},
    {"KR3N", {{"Trans-Coding", "K883", 1}}, 0, "W6", "KR3N", 1},
    {"KR3K", {{"Trans-Coding", "K883", 2}}, 0, "KR3", "KR3", 2},
    {"KR3T", {{"Encoder-Mode", "T883", 2}}, 0, "KR3", "KR3", 2},
    {"KR388", {{"AI-Only", "R883", 8}, {"Decoder-AI", "R884", 8}}, 0, "KRN", "KR388", 8},
    {"KR38J", {{"AI-Only", "R883", 4}}, 0, "KR38", "KR38", 4},
    {"KR38", {{"Highperf-AI", "R883", 4}, {"Trans-Coding", "K883", 4}}, 0, "KR38", "KR38", 4},
    {"KR35", {{"Decoder-AI", "R883", 4}, {"AI-Only", "R884", 4}}, 0, "KR35", "KR35", 4},
    {"KR34", {{"Decoder-AI", "R883", 4}}, 0, "KR38", "KR38", 4},
    {"KRN", {{"AI-Only", "R883", 2}, {"Decoder-AI", "R884", 2}}, 0, "KRN", "KR388", 2},
    {"KR3R", {{"Highperf-AI", "R883", 2}}, 0, "KR3", "KR3", 2},
    {"KR3J",
     {{"Highperf-AI", "R883", 2},
      {"AI-Enplus", "R884", 2},
      {"Balance", "F883", 2},
      {"Trans-Coding", "K883", 2},
      {"Customization1", "R887", 2}},
     0,
     "KR3",
     "KR3",
     2},
    {"KR3",
     {{"Highperf-AI", "R883", 2},
      {"AI-Enplus", "R884", 2},
      {"Balance", "F883", 2},
      {"Trans-Coding", "K883", 2},
      {"Customization1", "R887", 2}},
     0,
     "KR3",
     "KR3",
     2},
    {"HRKQ3",
     {{"Highperf-AI", "R883", 2}, {"AI-Enplus", "R884", 2}, {"Balance", "F883", 2}, {"Trans-Coding", "K883", 2}},
     0,
     "HRKQ3",
     "KR3",
     2},
    {"KT3Y", {{"Decoder-AI", "R883", 1}}, 1, "KT3", "KT3", 1},
    {"KT3M", {{"Decoder-AI", "R883", 1}}, 1, "KT3", "KT3", 1},
    {"KT3Q", {{"Decoder-AI", "R883", 1}}, 0, "KT3", "KT3", 1},
    {"KT3K", {{"Trans-Coding", "K883", 1}}, 1, "KT3", "KT3", 1},
    {"KT3NZ", {{"Decoder-AI", "R883", 1}}, 0, "KT3", "KT3N", 1},
    {"KT3N", {{"Decoder-AI", "R883", 1}}, 0, "KT3", "KT3N", 1},
    {"KT3", {{"Decoder-AI", "R883", 1}, {"Trans-Coding", "K883", 1}}, 1, "KT3", "KT3", 1},
    {"KP3888", {{"Max-Graphics", "P883", 1}}, 0, "KP3w88", "KP3w88", 1},
    {"KP588", {{"Trans-Coding", "K883", 1}}, 0, "KP3w88", "KP3w88", 1},
    {"HM3888", {{"Max-Graphics", "P883", 1}}, 0, "HM3888", "KP3w88", 1},
};

// Unused mode slots in the table must be zero in every byte.
bool AllZero(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

}  // namespace

TEST(CardPropertyTable, EveryRowMatchesTheModelList)
{
    // Checked first so the index loop below cannot read past either table.
    ASSERT_EQ(static_cast<size_t>(ZVTOOLS_CARD_PROPERTY_ROWS), kRows.size());
    for (size_t i = 0; i < kRows.size(); ++i) {
        const Row& want = kRows[i];
        const T_CARD_PROPERTY& got = tCardProperty[i];
        SCOPED_TRACE(want.card);
        EXPECT_STREQ(got.card_type, want.card);
        EXPECT_EQ(got.fan_support, want.fan);
        EXPECT_STREQ(got.bl0_name, want.bl0);
        EXPECT_STREQ(got.bmcu_name, want.bmcu);
        // Copying the value out keeps EXPECT_EQ's reference parameter from binding to the packed
        // member.
        EXPECT_EQ(static_cast<uint32_t>(got.die_num), want.dies);  // a packed, unaligned field
        // Each table row has 16 mode slots. Slots past the listed modes must be empty.
        for (size_t m = 0; m < 16; ++m) {
            if (m < want.modes.size()) {
                EXPECT_STREQ(got.modes[m].mode, want.modes[m].mode);
                EXPECT_EQ(std::string(got.modes[m].bbox_type), Repeat(want.modes[m].code, want.modes[m].times));
            } else {
                EXPECT_TRUE(AllZero(&got.modes[m], sizeof(got.modes[m]))) << "entry " << m;
            }
        }
    }
}

TEST(CardPropertyChecks, ModeLookups)
{
    struct Case {
        int dies;
        const char* bbox;
        const char* card;
        const char* want;
    } cases[] = {
        {2, "r883r883", "KR3J", "Highperf-AI"},
        {2, "R884", "KR3J", "AI-Enplus"},
        {2, "X999X999", "KR3J", "Unknown"},
        {1, "K883", "KR3B-01", "Trans-Coding"},
        {2, "R883R883", "KR3B", "Highperf-AI"},  // 1-die row passed over, family row answers
        {2, "R883R883", "KR3X", "Highperf-AI"},
        {2, "R883R883", "KR3", "Unknown"},  // row KR3K answers first
        {4, "R883R883R883R883", "KR38-4", "Highperf-AI"},
        {1, "P883", "KP3888", "Max-Graphics"},
    };
    for (const auto& c : cases) {
        const char* got = zvtools_get_bbox_mode_forsmi(c.dies, c.bbox, c.card);
        ASSERT_NE(got, nullptr) << c.card << " " << c.bbox;
        EXPECT_STREQ(got, c.want) << c.card << " " << c.bbox << " dies " << c.dies;
    }
    // Empty or null bbox, zero dies and null card each give nullptr, unlike an unmatched bbox,
    // which gives "Unknown".
    EXPECT_EQ(zvtools_get_bbox_mode_forsmi(1, "", "KR3B"), nullptr);
    EXPECT_EQ(zvtools_get_bbox_mode_forsmi(1, nullptr, "KR3B"), nullptr);
    EXPECT_EQ(zvtools_get_bbox_mode_forsmi(0, "K883", "KR3B"), nullptr);
    EXPECT_EQ(zvtools_get_bbox_mode_forsmi(1, "K883", nullptr), nullptr);
}

TEST(CardPropertyChecks, BboxTypeLookupsAndModeChecks)
{
    struct Case {
        int dies;
        const char* mode;
        const char* card;
        std::string want;
    } cases[] = {
        {8, "AI-Only", "KR388", Repeat("R883", 8)},
        {4, "Decoder-AI", "KR388", Repeat("R884", 8)},  // the 8-die row is long enough for 4 dies
        {4, "AI-Only", "KR35", Repeat("R884", 4)},
        {1, "Tran", "KT3K", "K883"},
        {1, "Nothing", "KT3K", "Unknown"},
        // Several dies: the name is compared over min(4 x dies, its length), so
        // full names longer than 4 characters are found on multi-die cards.
        {2, "Highperf-AI", "KR3J", Repeat("R883", 2)},
        {2, "Customization1", "KR3J", Repeat("R887", 2)},
        {2, "trans-coding", "KR3K", Repeat("K883", 2)},
        {4, "Highperf-AI", "KR38-4", Repeat("R883", 4)},
        {4, "Trans-Coding", "KR38-4", Repeat("K883", 4)},
        {4, "Decoder-AI", "KR34", Repeat("R883", 4)},
        {8, "Decoder-AI", "KR388", Repeat("R884", 8)},
        {4, "Highperf-AI-More", "KR38-4", "Unknown"},  // 16 characters compared, entry has 11
        {4, "AI-Only", "KR38", Repeat("R883", 8)},     // bare "KR38" is row KR388
        {4, "Trans-Coding", "KR38", "Unknown"},
    };
    for (const auto& c : cases) {
        const char* got = zvtools_get_bbox_type_forsmi(c.dies, c.mode, c.card);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), c.want) << c.card << " " << c.mode;
    }
    // An empty mode or zero dies gives nullptr rather than "Unknown".
    EXPECT_EQ(zvtools_get_bbox_type_forsmi(1, "", "KT3K"), nullptr);
    EXPECT_EQ(zvtools_get_bbox_type_forsmi(0, "Tran", "KT3K"), nullptr);

    EXPECT_TRUE(zvtools_check_bboxmode_by_cardtype(1, "KT3K", "Tran"));
    EXPECT_TRUE(zvtools_check_bboxmode_by_cardtype(1, "KT3K", "Trans-Coding"));
    // Only the first 4 characters are compared with 1 die, so "Transformer" is accepted like
    // "Tran".
    EXPECT_TRUE(zvtools_check_bboxmode_by_cardtype(1, "KT3K", "Transformer"));
    EXPECT_FALSE(zvtools_check_bboxmode_by_cardtype(1, "KT3K", "Decoder-AI"));
    EXPECT_FALSE(zvtools_check_bboxmode_by_cardtype(1, "KT3K", ""));
    EXPECT_FALSE(zvtools_check_bboxmode_by_cardtype(0, "KT3K", "Tran"));
}

TEST(CardPropertyChecks, RowLookupsUseTheFirstPrefixMatch)
{
    struct Case {
        const char* card;
        unsigned dies;
        int fan;
    } cases[] = {
        {"KR38", 8, 0},  // a prefix of the longer row name KR388
        {"KR38-4", 4, 0},
        {"KR3", 1, 0},  // first row of the family: KR3B
        {"", 1, 0},     // the empty text matches row 1
        {"kt3k", 1, 1},
        {"KT3Q", 1, 0},
        {"KT3", 1, 1},  // first row of the family: KT3Y
        {"ZZZ", 0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zvtools_get_die_num_by_cardtype(c.card), c.dies) << c.card;
        EXPECT_EQ(zvtools_get_fan_func_support_flag(c.card), c.fan) << c.card;
    }
    EXPECT_EQ(zvtools_get_die_num_by_cardtype(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(zvtools_get_fan_func_support_flag(nullptr), 0);

    // For KR3J, check_dienum accepts 1 and 2 but not 3, while check_die_num accepts only the row's
    // own count of 2.
    EXPECT_TRUE(zvtools_check_dienum_by_cardtype("KR3J", 1));
    EXPECT_TRUE(zvtools_check_dienum_by_cardtype("KR3J", 2));
    EXPECT_FALSE(zvtools_check_dienum_by_cardtype("KR3J", 3));
    EXPECT_FALSE(zvtools_check_dienum_by_cardtype("ZZZ", 1));
    EXPECT_TRUE(zvtools_check_die_num_by_cardtype("KR3J", 2));
    EXPECT_FALSE(zvtools_check_die_num_by_cardtype("KR3J", 1));

    // ERROR is raised only to capture the null-card line, then set back to LOG_OFF so later tests
    // stay silent.
    zvtools::SetLogLevel(zvtools::ERROR);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zvtools_check_die_num_by_cardtype(nullptr, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR:] Input cardtype is null.\n");
    zvtools::SetLogLevel(zvtools::LOG_OFF);
}

TEST(CardPropertyChecks, FirmwareNames)
{
    struct Case {
        const char* card;
        const char* fw;
        int kind;
        bool want;
    } cases[] = {
        {"KR388", "KRN", 0, true},      {"KR388", "KRN", 2, true},     {"KR388", "krn", 0, false},
        {"KR388", "KR388", 1, true},    {"KR388", "KRN", 3, false},    {"KR388", "KRN", 1, false},
        {"HM3888", "KP3w88", 1, true},  {"hm3888", "HM3888", 1, true}, {"HM3888-X", "HM3888", 1, false},
        {"HM3888", "hm3888", 1, false}, {"ZZZ", "KRN", 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zvtools_check_bl0orbmcu_by_cardtype(c.card, c.fw, c.kind), c.want)
            << c.card << " " << c.fw << " kind " << c.kind;
    // A null card or a null firmware name is refused.
    EXPECT_FALSE(zvtools_check_bl0orbmcu_by_cardtype(nullptr, "KRN", 0));
    EXPECT_FALSE(zvtools_check_bl0orbmcu_by_cardtype("KR388", nullptr, 0));
}

TEST(CardPropertyChecks, CommandSupport)
{
    struct Case {
        int kind;
        const char* cmd;
        bool vf;
        bool want;
        // On refusal the reason becomes the set's tag: KXGPU9, KX5 or VF. An allowed command, or
        // an empty one, leaves the reason as it was.
        const char* reason;  // after the call; "keep" when untouched
    } cases[] = {
        {1, "setfanmode", false, false, "KXGPU9"},
        {1, "gettemp", true, true, "keep"},
        {1, "setfreq", true, false, "VF"},
        {1, "ecc", true, false, "KXGPU9"},  // not in the kx9 die set
        {0, "vgpu", false, false, "KX5"},
        {0, "amon", true, true, "keep"},
        {7, "setfanmode", false, true, "keep"},  // any kind but 1 is kx5
        {1, "", false, false, "keep"},
    };
    for (const auto& c : cases) {
        // The reason is reset on each pass, so "keep" shows the call did not write it.
        std::string reason = "keep";
        EXPECT_EQ(zvtools_check_func_surpport(c.kind, c.cmd, reason, c.vf), c.want) << c.cmd;
        EXPECT_EQ(reason, c.reason) << c.cmd;
    }
}
