// The profiler's carrier of the common library: the command-name sets, the
// card-type table and the device-information layouts in which it differs
// from zvsmi's.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "zvtools_common.h"
#include "zvtools_device_info.h"
#include "zvtools_flavour.h"
#include "zvtools_log.h"
#include "zvtools_property_check.h"

// The file builds only with the profiler's carrier.
static_assert(zvtools::kIsProfiler, "these tests run against the profiler's carrier");

namespace {

// Concatenates code the given number of times; Repeat("R883", 4) is "R883R883R883R883", and zero
// or fewer times gives an empty string.
std::string Repeat(const char* code, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i) s += code;
    return s;
}

}  // namespace

TEST(ProfilerNameSets, Kx9SetLacksVgpuOnly)
{
    // The 47 command names the profiler accepts for kx9; "vgpu" is not among them.
    const std::set<std::string> kx9 = {
        "setfreq",       "setpwrcurth",  "setpinvolt",  "setpwrvolt",     "settempth",
        "getfreq",       "getpwr",       "getpwrcur",   "getpwrcurth",    "getpwrvolt",
        "gettemp",       "gettempth",    "getmem",      "getversion",     "getboardinfo",
        "getpvtvolt",    "refresh",      "getbmcustat", "getbmcuversion", "getringbufutili",
        "getpinvolt",    "read",         "write",       "pcieread",       "pciewrite",
        "spiread",       "spiwrite",     "batchread",   "batchwrite",     "getconfig",
        "pcie",          "getalarminfo", "setpsmmod",   "psmdisable",     "getpsm",
        "dmon",          "pmon",         "test",        "write_test",     "toptest",
        "fct",           "pmcu_update",  "periread",    "periwrite",      "emon",
        "setwinsriovon", "setconfig"};
    // A repeated name in the literal would shrink the set below 47, so this guards the list
    // itself.
    ASSERT_EQ(kx9.size(), 47u);
    EXPECT_EQ(KX9FuncSupport, kx9);
    // The other three sets are the same in both tools.
    EXPECT_EQ(KX5FuncSupport.size(), 65u);
    EXPECT_EQ(KX5FuncSupport.count("amon"), 1u);
    EXPECT_EQ(KX9VFFuncSupport.size(), 12u);
    EXPECT_EQ(KX5VFFuncSupport.size(), 12u);
}

TEST(ProfilerNameSets, CommandCheckRefusesVgpuOnKx9)
{
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    // kind selects the chip family, 1 for kx9 and 0 for kx5; reason must name the family on
    // refusal and keep its preset otherwise.
    struct Case {
        int kind;
        const char* cmd;
        bool vf;
        bool want;
        const char* reason;
    } cases[] = {
        {1, "vgpu", false, false, "KXGPU9"},
        {1, "emon", false, true, "kept"},
        {1, "getmem", true, true, "kept"},
        {0, "vgpu", false, false, "KX5"},
    };
    for (const auto& c : cases) {
        // Preset so that an accepted command, which leaves reason alone, reads "kept".
        std::string reason = "kept";
        EXPECT_EQ(zvtools_check_func_surpport(c.kind, c.cmd, reason, c.vf), c.want) << c.cmd;
        EXPECT_EQ(reason, c.reason) << c.cmd;
    }
}

TEST(ProfilerCardTable, TwentyFourRowsWithoutKr38j)
{
    const std::vector<std::string> names = {"KR3B", "KK3B", "KR3N",  "KR3K", "KR3T", "KR388",  "KR38",  "KR35",
                                            "KR34", "KRN",  "KR3R",  "KR3J", "KR3",  "HRKQ3",  "KT3Y",  "KT3M",
                                            "KT3Q", "KT3K", "KT3NZ", "KT3N", "KT3",  "KP3888", "KP588", "HM3888"};
    ASSERT_EQ(ZVTOOLS_CARD_PROPERTY_ROWS, 24);
    // Rows are compared in order, so the table's ordering is part of what is tested.
    for (size_t i = 0; i < names.size(); ++i) EXPECT_STREQ(tCardProperty[i].card_type, names[i].c_str()) << i;

    // Row "KR35" keeps only its Decoder-AI mode.
    const T_CARD_PROPERTY& kr35 = tCardProperty[7];
    EXPECT_STREQ(kr35.modes[0].mode, "Decoder-AI");
    EXPECT_EQ(std::string(kr35.modes[0].bbox_type), Repeat("R883", 4));
    // The second mode slot is empty in both its mode and bbox_type.
    EXPECT_EQ(kr35.modes[1].mode[0], '\0');
    EXPECT_EQ(kr35.modes[1].bbox_type[0], '\0');
}

TEST(ProfilerCardTable, LookupsFollowTheShorterTable)
{
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    const std::string r883x4 = Repeat("R883", 4);
    // "KR38J" falls to the family row "KR38", whose modes differ from the
    // row zvsmi has for it.
    EXPECT_STREQ(zvtools_get_bbox_mode_forsmi(4, r883x4.c_str(), "KR38J"), "Highperf-AI");
    // "KR38" has no AI-Only mode, so the lookup answers "Unknown".
    EXPECT_STREQ(zvtools_get_bbox_type_forsmi(4, "AI-Only", "KR38J"), "Unknown");
    EXPECT_STREQ(zvtools_get_bbox_type_forsmi(4, "Trans-Coding", "KR38J"), Repeat("K883", 4).c_str());
    // The die count for "KR38J" comes from the "KR38" row.
    EXPECT_EQ(zvtools_get_die_num_by_cardtype("KR38J"), 4u);
    // "KR35" has no AI-Only mode here.
    EXPECT_STREQ(zvtools_get_bbox_type_forsmi(4, "AI-Only", "KR35"), "Unknown");
    EXPECT_STREQ(zvtools_get_bbox_mode_forsmi(4, Repeat("R884", 4).c_str(), "KR35"), "Unknown");
    EXPECT_STREQ(zvtools_get_bbox_type_forsmi(4, "Decoder-AI", "KR35"), r883x4.c_str());
    EXPECT_FALSE(zvtools_check_bboxmode_by_cardtype(4, "KR35", "AI-Only"));
    EXPECT_TRUE(zvtools_check_bboxmode_by_cardtype(4, "KR35", "Decoder-AI"));

    // The HM3888 BMCU rule belongs to zvsmi alone.
    struct Bmcu {
        const char* card;
        const char* fw;
        int kind;
        bool want;
    } bmcu[] = {
        {"HM3888", "KP3w88", 1, true},
        {"HM3888", "HM3888", 1, false},
        {"HM3888", "HM3888", 0, true},
        {"KR388", "KR388", 1, true},
    };
    for (const auto& c : bmcu)
        EXPECT_EQ(zvtools_check_bl0orbmcu_by_cardtype(c.card, c.fw, c.kind), c.want) << c.card << " " << c.fw;
    // KT3Q is not flagged for fan functions.
    EXPECT_EQ(zvtools_get_fan_func_support_flag("KT3Q"), 0);
}

TEST(ProfilerRecords, EarlierLayoutOfDeviceAndDieInformation)
{
    // The profiler's device and die structures have the earlier, smaller sizes.
    EXPECT_EQ(sizeof(zvtools_v2_device_info_s), 39628u);
    // mb_spi_buf ends exactly at 39628, so it is the last member and no padding follows it.
    EXPECT_EQ(offsetof(zvtools_v2_device_info_s, mb_spi_buf) + sizeof(zvtools_v2_device_info_s::mb_spi_buf), 39628u);
    EXPECT_EQ(sizeof(zvtools_v2_die_info_s), 5860u);
    // The driver's strides are the same for every carrier.
    EXPECT_EQ(sizeof(zvtools_v2_device_info_u), 51200u);
    EXPECT_EQ(sizeof(zvtools_v2_die_info_u), 8192u);

    // Each field's offset must match the earlier layout; a moved field changes where the driver's
    // bytes land.
    struct Field {
        const char* name;
        size_t offset, want;
    } fields[] = {
        {"die_id_in_card", offsetof(zvtools_v2_die_info_s, die_id_in_card), 5644},
        {"pcie_rc_swap_nls", offsetof(zvtools_v2_die_info_s, pcie_rc_swap_nls), 5776},
        {"pcie_rc_swap_nlw", offsetof(zvtools_v2_die_info_s, pcie_rc_swap_nlw), 5780},
        {"card_index", offsetof(zvtools_v2_die_info_s, card_index), 5784},
        {"board_type", offsetof(zvtools_v2_die_info_s, board_type), 5788},
        {"flash_card_type", offsetof(zvtools_v2_die_info_s, flash_card_type), 5792},
        {"pcie_slot", offsetof(zvtools_v2_die_info_s, pcie_slot), 5824},
        {"inventory_done", offsetof(zvtools_v2_die_info_s, inventory_done), 5856},
        {"device board_type", offsetof(zvtools_v2_device_info_s, board_type), 38604},
    };
    for (const auto& f : fields) EXPECT_EQ(f.offset, f.want) << f.name;
}
