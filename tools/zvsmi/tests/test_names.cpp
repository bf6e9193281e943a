// Name lists: lengths, blank positions and the names at the positions the
// firmware numbers.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "smi_names.h"

namespace {

// One row of the table below: a label printed with every failure, the list under test held by
// reference, its expected length, its blank (empty) positions and the (index, name) pairs checked
// one by one.
struct ListCase {
    const char* what;
    const NameList& list;
    size_t size;
    // Must be in ascending order, because it is compared as a whole vector with the output of
    // BlankPositions.
    std::vector<size_t> blanks;                         // every blank position
    std::vector<std::pair<size_t, const char*>> names;  // spot checks
};

// Walks the list front to back, so the indices come out in ascending order; a list with no empty
// names gives an empty vector, which matches the {} rows.
std::vector<size_t> BlankPositions(const NameList& list)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].empty()) out.push_back(i);
    return out;
}

// Inclusive at both ends: Range(3, 5) gives {3, 4, 5}, and a from greater than to gives an empty
// vector.
std::vector<size_t> Range(size_t from, size_t to)
{
    std::vector<size_t> out;
    for (size_t i = from; i <= to; ++i) out.push_back(i);
    return out;
}

// Concatenates the parts in the order given without sorting or removing repeats, so callers must
// pass them in ascending order; Join({{1}, Range(3, 10)}) gives 1, 3, 4, ..., 10.
std::vector<size_t> Join(std::initializer_list<std::vector<size_t>> parts)
{
    std::vector<size_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(NameLists, LengthsBlanksAndPositions)
{
    // The "kx5" rows read element 0 of each _COMP vector and the "kx9" rows read element 1. A row
    // whose blanks are {} asserts that the list has no empty name at all.
    const ListCase cases[] = {
        {"clocks kx5", PLL_CLOCK_MODULE_COMP[0], 12, {}, {{0, "OCLK"}, {1, "ODSPCLK"}, {11, "CEDARCLK"}}},
        {"clocks kx9",
         PLL_CLOCK_MODULE_COMP[1],
         25,
         {},
         {{9, "GCLK"}, {21, "PIXCLK_DP0"}, {22, "OCLK"}, {23, "PIXCLK_DP1"}, {24, "ODSPCLK"}}},
        {"boost clocks", kx9_define::PLL_CLOCK_MODULE, 25, {}, {{21, "PIXLCK_DP0"}, {23, "PIXLCK_DP1"}, {22, "OCLK"}}},
        {"power kx5", POWER_MODULE_COMP[0], 6, {}, {{3, "Total"}, {5, "Aic_Total"}}},
        {"power kx9", POWER_MODULE_COMP[1], 9, Range(1, 8), {{0, "TOTAL"}}},
        {"power domains", GETPWRVOLT_DOMAIN_MODULE, 6, {}, {{0, "PWR_INPUT"}, {5, "DOMAINPWR_SOC"}}},
        {"current kx9", POWER_CURRENT_MODULE_COMP[1], 10, {}, {{0, "Aux"}, {9, "SC_SOC_DOMAIN"}}},
        {"current thresholds kx9", POWER_CURRENT_THRESHOLD_COMP[1], 2, {}, {{0, "3V3_Threshold"}}},
        {"voltage kx9",
         POWER_VOLTAGE_MODULE_COMP[1],
         30,
         {},
         {{1, "Main"}, {14, "DDR03_VDDQ"}, {29, "SET_VOLT_DDR47_PHY_0V75"}}},
        {"set voltage kx9",
         SET_POWER_VOLTAGE_MODULE_COMP[1],
         30,
         Join({Range(0, 1), Range(8, 13), Range(18, 21), Range(26, 29)}),
         {{2, "MC_VID"}, {25, "VOLT_DDR47_PHY_0V75"}}},
        {"set voltage kx5",
         kx5_define::SET_POWER_VOLTAGE_MODULE,
         16,
         Range(3, 11),
         {{2, "Soc"}, {12, "VDD_0V8_ADC"}, {15, "VDD_3V3_PFX_ADC"}}},
        {"aic pin kx5",
         AIC_PIN_VOLTAGE_MODULE_COMP[0],
         26,
         Join({Range(6, 11), Range(19, 25)}),
         {{12, "M_VDDQ"}, {18, "VCC_1V8"}}},
        {"aic pin kx9", AIC_PIN_VOLTAGE_MODULE_COMP[1], 20, Join({Range(6, 11), Range(16, 19)}), {{15, "DDR47_VDD2H"}}},
        {"pin kx9",
         PIN_VOLTAGE_MODULE_COMP[1],
         20,
         Range(0, 1),
         {{2, "VID"}, {12, "VDDIO/VDDAN_1V8"}, {19, "PCIE_0V75"}}},
        {"pin list kx9", kx9_define::PIN_VOLTAGE_MODULE, 18, {}, {{0, "VID"}, {17, "PCIE_0V75"}}},
        {"vcc", VCC_MODULE, 10, Range(4, 5), {{6, "VOLT_DDR03_PHY_0V75"}}},
        {"vcc step",
         VCC_STEP_MODULE,
         12,
         Join({Range(0, 3), Range(6, 9)}),
         {{4, "STEP_1V8"}, {11, "STEP_DDR47_PHY_0V75"}}},
        {"temperature kx5", TEMPERATURE_MODULE_COMP[0], 18, {}, {{0, "Sysc"}, {15, "Inlet"}, {17, "Pfx"}}},
        {"temperature kx9", TEMPERATURE_MODULE_COMP[1], 25, {}, {{17, "INLET"}, {19, "VID_MC"}, {24, "SOC_SC"}}},
        {"temperature pvt", kx9_define::TEMPERATURE_MODULE, 25, {}, {{0, "GFX3MID_PVT1"}, {24, "TEMP_VR_U42"}}},
        {"pvt kx9", PVT_VOLTAGE_MODULE_COMP[1], 17, {}, {{16, "venc3"}}},
        {"bmcu", BMCU_STATUS_MODULE_COMP[1], 15, {}, {{0, "Type1"}, {14, "Type15"}}},
        {"modules", CONTROL_MODULE, 9, {}, {{3, "Ecc"}, {8, "Autoidle"}}},
        {"pcie kx5", PCIE_FUNCTION_COMP[0], 12, Join({{1}, Range(3, 10)}), {{2, "reboot"}, {11, "ddrbw"}}},
        {"pcie kx9", PCIE_FUNCTION_COMP[1], 12, Range(1, 11), {{0, "bw"}}},
        {"psm kx9", PSM_MODE_COMP[1], 7, {}, {{6, "mod6"}}},
        {"psm sensor", PSM_SENSOR, 20, {}, {{15, "gfxp16"}, {16, "socp1"}, {19, "vidp2"}}},
        {"spi blocks", SPI_BLOCK_NAME, 12, {3}, {{4, "ProductInfo-Bbox"}, {11, "uc_update"}}},
        {"config kx5", USER_CONFIG_COMP[0], 15, {3, 5, 13}, {{7, "ECC"}, {12, "DPM_Util"}, {14, "Bar_Size"}}},
        {"config kx9", USER_CONFIG_COMP[1], 19, {}, {{2, "Auto_Idle"}, {14, "bl0_addr"}, {18, "Major_version"}}},
    };
    for (const ListCase& c : cases) {
        // ASSERT ends the whole test on a wrong length, so the spot-check indices, all below the
        // expected size, are only read from a list of that size; rows after the failing one are
        // then not checked.
        ASSERT_EQ(c.list.size(), c.size) << c.what;
        // A blank that appears, vanishes or moves changes this vector and fails here even when
        // every spot check still passes.
        EXPECT_EQ(BlankPositions(c.list), c.blanks) << c.what;
        // The failure message names the row and the index, as in "clocks kx9 @21".
        for (const auto& n : c.names) EXPECT_EQ(c.list[n.first], n.second) << c.what << " @" << n.first;
    }
}

// The outer index of each value table is the config key and the inner index is the code stored for
// that key.
TEST(NameLists, ConfigValueCodesDependOnTheKey)
{
    struct Case {
        const std::vector<NameList>& values;
        size_t key;
        const char* word;
        size_t code;
    };
    // The same word sits at different codes under different keys: in USER_CONFIG_VALUE_KX9
    // "enable" is code 0 for key 0 but code 1 for key 2, and in USER_CONFIG_SWITCH_KX9 "on" is 1
    // for key 5 but 0 for key 3.
    const Case cases[] = {
        {USER_CONFIG_VALUE_KX9, 0, "enable", 0},       {USER_CONFIG_VALUE_KX9, 2, "enable", 1},
        {USER_CONFIG_SWITCH_KX9, 5, "on", 1},          {USER_CONFIG_SWITCH_KX9, 3, "on", 0},
        {USER_CONFIG_VALUE_KX9, 13, "7xVF_Per_PF", 7}, {USER_CONFIG_VALUE_KX9, 15, "reserved", 3},
        {USER_CONFIG_VALUE_KX5, 3, "x16", 2},          {USER_CONFIG_VALUE_KX5, 9, "enable", 1},
        {USER_CONFIG_VALUE_KX5, 14, "Custmizied1", 4},
    };
    for (const Case& c : cases) {
        // Guards the inner index before it is read. The outer index is not checked here; the keys
        // used (at most 15 for KX9 and 14 for KX5) stay inside the sizes asserted below.
        ASSERT_GT(c.values[c.key].size(), c.code);
        EXPECT_EQ(c.values[c.key][c.code], c.word) << c.key;
    }
    EXPECT_EQ(USER_CONFIG_VALUE_KX9.size(), 19u);
    EXPECT_EQ(USER_CONFIG_VALUE_KX5.size(), 15u);
    // These keys exist in the table but carry no value words.
    for (size_t key : {14u, 16u, 17u, 18u}) EXPECT_TRUE(USER_CONFIG_VALUE_KX9[key].empty()) << key;
}

// Every list, element by element, against the reference text (one line per
// list: "NAME[element]: name,name,...", blanks as empty fields).
TEST(NameLists, EveryListMatchesItsReferenceText)
{
    // Maps each key of the reference text to one list. It is not const because the loop below adds
    // one entry for each element of each grouped vector.
    std::map<std::string, const NameList*> lists = {
        {"GETPWR_DOMAIN_MODULE", &GETPWR_DOMAIN_MODULE},
        {"GETPWRVOLT_DOMAIN_MODULE", &GETPWRVOLT_DOMAIN_MODULE},
        {"SET_POWER_VOLTAGE_GROUP", &SET_POWER_VOLTAGE_GROUP},
        {"PIN_VOLTAGE_MODULE", &PIN_VOLTAGE_MODULE},
        {"VCC_MODULE", &VCC_MODULE},
        {"VCC_STEP_MODULE", &VCC_STEP_MODULE},
        {"TEMPERATURE_THRESHOLD_MODULE", &TEMPERATURE_THRESHOLD_MODULE},
        {"CONTROL_MODULE", &CONTROL_MODULE},
        {"SPI_PROTECT_ACTION", &SPI_PROTECT_ACTION},
        {"PSM_MODE", &PSM_MODE},
        {"PSM_PARAM", &PSM_PARAM},
        {"PSM_DATA_ITEM", &PSM_DATA_ITEM},
        {"PSM_SENSOR", &PSM_SENSOR},
        {"ECC_TYPE", &ECC_TYPE},
        {"SPI_BLOCK_NAME", &SPI_BLOCK_NAME},
        {"EVENT_MODULE", &EVENT_MODULE},
        {"REFRESH_ITEM", &REFRESH_ITEM},
        {"HEARTBEAT_WINDOW", &HEARTBEAT_WINDOW},
        {"VGPU_ITEM", &VGPU_ITEM},
        {"VIDEO_SUBCMD", &VIDEO_SUBCMD},
        {"kx9_define::PLL_CLOCK_MODULE", &kx9_define::PLL_CLOCK_MODULE},
        {"kx9_define::PIN_VOLTAGE_MODULE", &kx9_define::PIN_VOLTAGE_MODULE},
        {"kx9_define::TEMPERATURE_MODULE", &kx9_define::TEMPERATURE_MODULE},
        {"kx5_define::SET_POWER_VOLTAGE_MODULE", &kx5_define::SET_POWER_VOLTAGE_MODULE},
    };
    const std::map<std::string, const std::vector<NameList>*> byIndex = {
        {"PLL_CLOCK_MODULE_COMP", &PLL_CLOCK_MODULE_COMP},
        {"POWER_MODULE_COMP", &POWER_MODULE_COMP},
        {"POWER_CURRENT_MODULE_COMP", &POWER_CURRENT_MODULE_COMP},
        {"POWER_CURRENT_THRESHOLD_COMP", &POWER_CURRENT_THRESHOLD_COMP},
        {"POWER_VOLTAGE_MODULE_COMP", &POWER_VOLTAGE_MODULE_COMP},
        {"SET_POWER_VOLTAGE_MODULE_COMP", &SET_POWER_VOLTAGE_MODULE_COMP},
        {"AIC_PIN_VOLTAGE_MODULE_COMP", &AIC_PIN_VOLTAGE_MODULE_COMP},
        {"PIN_VOLTAGE_MODULE_COMP", &PIN_VOLTAGE_MODULE_COMP},
        {"PVT_VOLTAGE_MODULE_COMP", &PVT_VOLTAGE_MODULE_COMP},
        {"TEMPERATURE_MODULE_COMP", &TEMPERATURE_MODULE_COMP},
        {"TEMPERATURE_THRESHOLD_MODULE_COMP", &TEMPERATURE_THRESHOLD_MODULE_COMP},
        {"BMCU_STATUS_MODULE_COMP", &BMCU_STATUS_MODULE_COMP},
        {"PCIE_FUNCTION_COMP", &PCIE_FUNCTION_COMP},
        {"PSM_MODE_COMP", &PSM_MODE_COMP},
        {"PSM_DATA_MODE", &PSM_DATA_MODE},
        {"USER_CONFIG_COMP", &USER_CONFIG_COMP},
        {"USER_CONFIG_VALUE_KX5", &USER_CONFIG_VALUE_KX5},
        {"USER_CONFIG_VALUE_KX9", &USER_CONFIG_VALUE_KX9},
        {"USER_CONFIG_SWITCH_KX9", &USER_CONFIG_SWITCH_KX9},
    };
    // A vector holding two lists under "POWER_MODULE_COMP" yields the keys "POWER_MODULE_COMP[0]"
    // and "POWER_MODULE_COMP[1]", the form the reference lines use.
    for (const auto& group : byIndex) {
        for (size_t i = 0; i < group.second->size(); ++i)
            lists[group.first + "[" + std::to_string(i) + "]"] = &(*group.second)[i];
    }
    // The path is built from the ZVSMI_SOURCE_DIR macro, so the file is found whatever the working
    // folder is; if it cannot be opened, the test stops here.
    std::ifstream in(std::string(ZVSMI_SOURCE_DIR) + "/tools/zvsmi/tests/golden/chip_name_lists.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    size_t compared = 0;
    while (std::getline(in, line)) {
        // The first ": " splits the key from the names, so a key cannot contain that separator,
        // while the names after it can.
        const size_t colon = line.find(": ");
        // A line without the separator, such as a blank line in the middle of the file, stops the
        // test.
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string key = line.substr(0, colon);
        const auto it = lists.find(key);
        // Every reference line must name a known key; an unknown or misspelled key stops the test.
        ASSERT_NE(it, lists.end()) << key;
        std::string text;
        // Rebuilds the reference form: names joined by commas, with nothing between the commas for
        // a blank, so {"A", "", "B"} becomes "A,,B".
        for (size_t i = 0; i < it->second->size(); ++i) text += (i ? "," : "") + (*it->second)[i];
        EXPECT_EQ(text, line.substr(colon + 2)) << key;
        ++compared;
    }
    // Each line adds one, so the count equals the number of keys only when the file has one line
    // per key.
    EXPECT_EQ(compared, lists.size());  // every list has its reference line
}

}  // namespace
