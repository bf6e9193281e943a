// Board output layouts: family choice and the text of each layout.
#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "smi_layout.h"
#include "zvtools_log.h"

namespace {

// Runs SetLogLevel(LOG_OFF) during static initialisation, through the comma expression, so logging
// is off before any test runs. The bool itself is never read.
const bool kQuiet = (zvtools::SetLogLevel(zvtools::LOG_OFF), true);

using Members = std::vector<std::pair<std::string, std::string>>;

// A device entry {"cardType", "board_type", "data": {...}}.
rapidjson::Document Entry(const Members& data, const std::string& card = "KR3B", const std::string& board = "0")
{
    // Members are added in the order given. The layouts read many members by position, so that
    // order decides which value lands under which label. All strings are copied with the
    // document's allocator, so the document does not depend on the caller's vector.
    rapidjson::Document doc;
    doc.SetObject();
    auto& a = doc.GetAllocator();
    doc.AddMember("cardType", rapidjson::Value(card.c_str(), a), a);
    doc.AddMember("board_type", rapidjson::Value(board.c_str(), a), a);
    rapidjson::Value d(rapidjson::kObjectType);
    for (const auto& m : data)
        d.AddMember(rapidjson::Value(m.first.c_str(), a), rapidjson::Value(m.second.c_str(), a), a);
    doc.AddMember("data", d, a);
    return doc;
}

// n members named <prefix>0.. with values "<i>.0 C".
Members Numbered(const std::string& prefix, int n)
{
    // For example, Numbered("T", 3) gives T0 "0.0 C", T1 "1.0 C", T2 "2.0 C".
    Members m;
    for (int i = 0; i < n; ++i) m.push_back({prefix + std::to_string(i), std::to_string(i) + ".0 C"});
    return m;
}

// The flush ensures everything the layout wrote reaches the captured text. Resetting to std::right
// afterwards stops a left alignment left by a layout from affecting the next capture.
std::string Capture(LayoutFunc layout, const rapidjson::Value& entry)
{
    testing::internal::CaptureStdout();
    layout(entry);
    std::cout << std::flush;
    std::string out = testing::internal::GetCapturedStdout();
    std::cout << std::right;
    return out;
}

// Field helpers in the notation of the layouts.
std::string Lf(const std::string& t, size_t w) { return t.size() >= w ? t : t + std::string(w - t.size(), ' '); }
// The text is padded on the left to width w. A longer text is kept whole, not cut, which the
// long-label expectations rely on.
std::string Rf(const std::string& t, size_t w) { return t.size() >= w ? t : std::string(w - t.size(), ' ') + t; }
// For example, Item("Ddr", "1.25 A", 8, 7, 8) is "Ddr:    " + " 1.25 A" + eight spaces.
std::string Item(const std::string& name, const std::string& value, size_t a, size_t b, size_t s)
{
    return Lf(name + ":", a) + Rf(value, b) + std::string(s, ' ');
}

// For board 1, any card starting with KP588 (in either case) is kKP588 and any other card is
// kKP3888. For board 0, the prefixes are tried in an order where "KR388" reaches kMultiModule
// before the KR38 rule could claim it. "KR3" and "" fall through to kCommon, and any other board
// type gives kNone.
TEST(BoardFamily, ChosenByBoardTypeAndModelPrefixInOrder)
{
    struct Case {
        int board;
        const char* card;
        BoardFamily family;
    };
    const Case cases[] = {
        {1, "KP588", BoardFamily::kKP588},      {1, "kp588x", BoardFamily::kKP588},
        {1, "KP3888", BoardFamily::kKP3888},    {1, "KR34", BoardFamily::kKP3888},
        {0, "KR3B", BoardFamily::kSingleDie},   {0, "kt3nz", BoardFamily::kSingleDie},
        {0, "KR3N", BoardFamily::kSingleDie},   {0, "KR388", BoardFamily::kMultiModule},
        {0, "KRN2", BoardFamily::kMultiModule}, {0, "kr34x", BoardFamily::kKR34},
        {0, "KR38", BoardFamily::kKR34},        {0, "KR38J", BoardFamily::kKR34},
        {0, "KR35", BoardFamily::kKR35},        {0, "KR3", BoardFamily::kCommon},
        {0, "", BoardFamily::kCommon},          {2, "KR34", BoardFamily::kNone},
        {-1, "KP588", BoardFamily::kNone},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseBoardFamily(c.board, c.card), c.family) << c.board << " " << c.card;
}

// SelectLayout picks the layout for a command and family. One function can serve several families,
// such as the KR34 temperature layout for kKR35. kNone gives nullptr.
TEST(BoardFamily, LayoutPerCommandFollowsTheFamily)
{
    struct Case {
        LayoutCmd cmd;
        BoardFamily family;
        LayoutFunc layout;
    };
    const Case cases[] = {
        {LayoutCmd::kGetTemp, BoardFamily::kKP588, LayoutBt1GetTemp},
        {LayoutCmd::kGetTemp, BoardFamily::kSingleDie, LayoutCommonGetTemp},
        {LayoutCmd::kGetTemp, BoardFamily::kKR35, LayoutKr34GetTemp},
        {LayoutCmd::kGetPwrCur, BoardFamily::kSingleDie, LayoutSingleGetPwrCur},
        {LayoutCmd::kGetPwrVolt, BoardFamily::kKP588, LayoutKp588GetPwrVolt},
        {LayoutCmd::kGetPwrVolt, BoardFamily::kKP3888, LayoutKp3888GetPwrVolt},
        {LayoutCmd::kGetPwrVolt, BoardFamily::kKR35, LayoutKr35GetPwrVolt},
        {LayoutCmd::kGetPwrCurTh, BoardFamily::kKP3888, LayoutCommonGetPwrCurTh},
        {LayoutCmd::kGetPwrCurTh, BoardFamily::kKR34, LayoutBoardGetPwrCurTh},
        {LayoutCmd::kGetPwr, BoardFamily::kKR34, LayoutCommonGetPwr},
        {LayoutCmd::kGetPwr, BoardFamily::kMultiModule, LayoutMultiGetPwr},
        {LayoutCmd::kGetAicPinVolt, BoardFamily::kSingleDie, LayoutSingleGetAicPinVolt},
        {LayoutCmd::kGetAicPinVolt, BoardFamily::kKR35, LayoutBoardGetAicPinVolt},
        {LayoutCmd::kGetAicPinVolt, BoardFamily::kKP588, LayoutCommonGetAicPinVolt},
        {LayoutCmd::kGetTemp, BoardFamily::kNone, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(SelectLayout(c.cmd, c.family), c.layout);
}

// board_type is parsed as an integer, so " 1" counts as 1 and the entry gets the KP3888 current
// layout. Board type 2 has no family and prints nothing. A non-number such as "x" throws
// std::invalid_argument.
TEST(BoardLayout, BoardTypeIsReadAsAnInteger)
{
    auto kx9 = Entry({{"Main", "1.25 A"}, {"Aux", "0.50 A"}}, "KP3888", " 1");
    // The lambda adapts PrintBoardLayout to the LayoutFunc signature that Capture takes.
    EXPECT_EQ(Capture([](const LayoutEntry& e) { return PrintBoardLayout(LayoutCmd::kGetPwrCur, e); }, kx9),
              "Main Power(12V): " + Rf("1.25 A", 6) + "    " + "Aux Power(3.3V): " + Rf("0.50 A", 6) + "\n\n");
    auto other = Entry({{"Vid", "1"}}, "KR34", "2");
    EXPECT_EQ(Capture([](const LayoutEntry& e) { return PrintBoardLayout(LayoutCmd::kGetPwrCur, e); }, other), "");
    auto bad = Entry({{"Vid", "1"}}, "KR34", "x");
    EXPECT_THROW(PrintBoardLayout(LayoutCmd::kGetPwrCur, bad), std::invalid_argument);
}

// The common current layout shows at most three items. With three items it ends with a blank line,
// while two items end after a single newline. KRN2 and KRN3 are never printed.
TEST(BoardLayout, CommonItemLoopsStopAtTheirLimit)
{
    const Members five = {
        {"Ddr", "1.25 A"}, {"Vid", "2.00 A"}, {"Dlc_Soc", "0.50 A"}, {"KRN2", "1 A"}, {"KRN3", "2 A"}};
    EXPECT_EQ(
        Capture(LayoutCommonGetPwrCur, Entry(five)),
        Item("Ddr", "1.25 A", 8, 7, 8) + Item("Vid", "2.00 A", 8, 7, 8) + Item("Dlc_Soc", "0.50 A", 8, 7, 8) + "\n\n");
    EXPECT_EQ(Capture(LayoutCommonGetPwrCur, Entry({five[0], five[1]})),
              Item("Ddr", "1.25 A", 8, 7, 8) + Item("Vid", "2.00 A", 8, 7, 8) + "\n");
    // gettemp: at most 15 items.
    std::string temp;
    const Members sixteen = Numbered("T", 16);
    // The 16th temperature (T15) is dropped. A newline follows every third item, and one more ends
    // the block.
    for (int i = 0; i < 15; ++i) {
        temp += Item(sixteen[i].first, sixteen[i].second, 8, 8, 4);
        if ((i + 1) % 3 == 0) temp += "\n";
    }
    EXPECT_EQ(Capture(LayoutCommonGetTemp, Entry(sixteen)), temp + "\n");
}

// Missing members leave their fields blank rather than being skipped. In the AIC pin layout,
// M_Dlc, M_Soc, S_Vid and S_Dlc print as empty 7-wide fields.
TEST(BoardLayout, FixedLinesReadMembersByName)
{
    // A label longer than its field is written whole.
    EXPECT_EQ(Capture(LayoutCommonGetPwrCurTh, Entry({{"Gf_Main_Threshold", "150 mA"}})),
              "Gf_Main_Threshold: " + Rf("150 mA", 8) + "    \n");
    // LayoutCommonGetPwr reads the member named Total.
    EXPECT_EQ(Capture(LayoutCommonGetPwr, Entry({{"Total", "75.3 W"}})), "Total:  75.3 W      \n");
    EXPECT_EQ(Capture(LayoutCommonGetAicPinVolt, Entry({{"M_Vid", "800"}, {"S_Soc", "750"}})),
              Lf("M_Vid: ", 8) + Lf("800", 7) + "   " + Lf("M_Dlc: ", 8) + Lf("", 7) + "   " + Lf("M_Soc: ", 8) +
                  Lf("", 7) + "\n" + Lf("S_Vid: ", 8) + Lf("", 7) + "   " + Lf("S_Dlc: ", 8) + Lf("", 7) + "   " +
                  Lf("S_Soc: ", 8) + Lf("750", 7) + "\n");
    EXPECT_EQ(Capture(LayoutBoardGetAicPinVolt, Entry({{"M_Vid", "800"}})).substr(0, 20), "M_Vid:    800       ");
    // Only Vid is shown, under the label Main Power Current(12v). Ddr is read by no line.
    EXPECT_EQ(Capture(LayoutSingleGetPwrCur, Entry({{"Ddr", "1 A"}, {"Vid", "2 A"}})),
              "Main Power Current(12v): " + Rf("2 A", 5) + "        \n");
    EXPECT_EQ(Capture(LayoutSingleGetAicPinVolt, Entry({{"M_Vid", "800"}, {"M_Dlc", "810"}, {"M_Soc", "820"}})),
              "Vid:      800       Dlc:      810       Soc:      820    \n");
    // Vid feeds Main Power, Ddr feeds Aux Power and Dlc_Soc feeds External Power, regardless of
    // their order in the entry.
    EXPECT_EQ(Capture(LayoutKr34GetPwrCur, Entry({{"Ddr", "1 A"}, {"Vid", "2 A"}, {"Dlc_Soc", "3 A"}})),
              Lf("Main Power(12V): ", 22) + Rf("2 A", 8) + "        " + Lf("Aux Power(3.3V): ", 18) + Rf("1 A", 8) +
                  "\n" + Lf("External Power(12V): ", 22) + Rf("3 A", 8) + "\n");
}

// Main and Aux come first. The MC_VID, MC_GFX and MC_SOC members are then read by name.
TEST(BoardLayout, BoardTypeOneVoltagesOfKp3888AndKp588)
{
    const auto e = Entry(
        {{"Main", "12.100 V"}, {"Aux", "3.300 V"}, {"MC_VID", "800 mV"}, {"MC_GFX", "810 mV"}, {"MC_SOC", "820 mV"}},
        "KP3888", "1");
    const std::string mainAux =
        Lf("Main Power(12V): ", 15) + Rf("12.100 V", 8) + "     " + "Aux Power(3.3V): " + Rf("3.300 V", 8) + "\n\n";
    EXPECT_EQ(Capture(LayoutKp3888GetPwrVolt, e), mainAux + "VID: " + Rf("800 mV", 7) + std::string(9, ' ') +
                                                      "GFX: " + Rf("810 mV", 7) + std::string(9, ' ') +
                                                      "SOC: " + Rf("820 mV", 7) + "\n\n");
    // KP588 shows VID and SOC in 20-wide fields and leaves out MC_GFX entirely.
    const std::string kp588 = Capture(LayoutKp588GetPwrVolt, e);
    EXPECT_EQ(kp588, mainAux + "VID: " + Rf("800 mV", 20) + "     SOC: " + Rf("820 mV", 20) + "\n\n");
    EXPECT_EQ(kp588.find("GFX"), std::string::npos);
}

// Items are printed three per row. "Board Sensor:" comes before the 18th item, and no newline
// follows that item even though it ends a triple. The PMU line reads VID_MC, GFX_MC and SOC_MC by
// name, whatever their position.
TEST(BoardLayout, BoardTypeOneTemperatureSections)
{
    const std::string pmu = [] {
        return std::string("VID:    ") + Rf("45.0 C", 8) + "    GFX:    " + Rf("46.0 C", 8) +
               "    SOC:    " + Rf("47.0 C", 8) + "\n";
    }();
    Members m = Numbered("T", 19);
    auto withPmu = [](Members list) {
        list.push_back({"VID_MC", "45.0 C"});
        list.push_back({"GFX_MC", "46.0 C"});
        list.push_back({"SOC_MC", "47.0 C"});
        return list;
    };
    std::string items = "Soc Sensor:\n";
    for (int i = 0; i < 19; ++i) {
        if (i == 17) items += "\n\nBoard Sensor:\n";
        items += Item(m[i].first, m[i].second, 8, 8, 4);
        if ((i + 1) % 3 == 0 && i != 17) items += "\n";
    }
    // 19 members: the PMU heading is not reached and the PMU line follows directly.
    Members nineteen(m.begin(), m.begin() + 16);
    // The PMU members sit at positions 16 to 18 here, so they are printed as items as well as on
    // the PMU line.
    nineteen = withPmu(nineteen);  // 19 members, the last three read by name too
    std::string items19 = "Soc Sensor:\n";
    for (int i = 0; i < 19; ++i) {
        if (i == 17) items19 += "\n\nBoard Sensor:\n";
        items19 += Item(nineteen[i].first, nineteen[i].second, 8, 8, 4);
        if ((i + 1) % 3 == 0 && i != 17) items19 += "\n";
    }
    // With 19 members no "PMU Sensor:" heading appears, and the PMU line follows the last item
    // directly.
    EXPECT_EQ(Capture(LayoutBt1GetTemp, Entry(nineteen, "KP3888", "1")), items19 + pmu);
    // 25 members: heading written, members 19 on not shown as items.
    Members all = withPmu(m);
    all.push_back({"X1", "1"});
    all.push_back({"X2", "2"});
    all.push_back({"X3", "3"});
    ASSERT_EQ(all.size(), 25u);
    // With 25 members the heading is written, but only the first 19 members appear as items.
    EXPECT_EQ(Capture(LayoutBt1GetTemp, Entry(all, "KP588", "1")), items + "\n\nPMU Sensor:\n" + pmu);
    // With no data members only the PMU line remains, with empty 8-wide values.
    EXPECT_EQ(Capture(LayoutBt1GetTemp, Entry({}, "KP588", "1")), "VID:    " + std::string(8, ' ') +
                                                                      "    GFX:    " + std::string(8, ' ') +
                                                                      "    SOC:    " + std::string(8, ' ') + "\n");
}

// Only the first 16 of 18 members are shown. "Board Sensor:" comes before the 16th, and the block
// ends with an extra newline.
TEST(BoardLayout, Kr34TemperatureShowsSixteenMembers)
{
    const Members m = Numbered("T", 18);
    std::string expected = "Soc Sensor:\n";
    for (int i = 0; i < 16; ++i) {
        if (i == 15) expected += "\n\nBoard Sensor:\n";
        expected += Item(m[i].first, m[i].second, 8, 8, 4);
        if ((i + 1) % 3 == 0) expected += "\n";
    }
    EXPECT_EQ(Capture(LayoutKr34GetTemp, Entry(m, "KR34")), expected + "\n");
    // With no data, just the Soc heading and the closing newline remain.
    EXPECT_EQ(Capture(LayoutKr34GetTemp, Entry({}, "KR34")), "Soc Sensor:\n\n");
}

// Labels come from position, not from member names. GF12V and KRN0 to KRN3 label members 0 to 4
// for current. The power layout adds Total for member 5, and the current layout never shows member
// 5.
TEST(BoardLayout, MultiModuleLabelsByPosition)
{
    const Members five = {{"a", "1 A"}, {"b", "2 A"}, {"c", "3 A"}, {"d", "4 A"}, {"e", "5 A"}, {"f", "6 A"}};
    // Current items use 8/6/8 fields, three on the first row and two on the second.
    EXPECT_EQ(Capture(LayoutMultiGetPwrCur, Entry(five, "KR388")),
              Item("GF12V", "1 A", 8, 6, 8) + Item("KRN0", "2 A", 8, 6, 8) + Item("KRN1", "3 A", 8, 6, 8) + "\n" +
                  Item("KRN2", "4 A", 8, 6, 8) + Item("KRN3", "5 A", 8, 6, 8) + "\n");
    // Power items use wider 11/8/4 fields and end with a blank line.
    EXPECT_EQ(Capture(LayoutMultiGetPwr, Entry(five, "KR388")),
              Item("GF12V", "1 A", 11, 8, 4) + Item("KRN0", "2 A", 11, 8, 4) + Item("KRN1", "3 A", 11, 8, 4) + "\n" +
                  Item("KRN2", "4 A", 11, 8, 4) + Item("KRN3", "5 A", 11, 8, 4) + Item("Total", "6 A", 11, 8, 4) +
                  "\n\n");
    const Members t = Numbered("T", 18);
    std::string temp = "Soc Sensor:\n";
    // Members 1 to 18 print with 10-wide names, except the 16th, which is relabelled Mb_Bmcu0
    // under "Board Sensor:". The 17th and 18th keep their own names.
    for (int n = 1; n <= 18; ++n) {
        if (n == 16) {
            temp += "\n\nBoard Sensor:\n" + Lf("Mb_Bmcu0:", 10) + Rf(t[15].second, 8) + "    ";
            continue;
        }
        temp += Item(t[n - 1].first, t[n - 1].second, 10, 8, 4);
        if (n % 3 == 0) temp += "\n";
    }
    EXPECT_EQ(Capture(LayoutMultiGetTemp, Entry(t, "KR388")), temp + "\n");
    EXPECT_EQ(Capture(LayoutMultiGetTemp, Entry({}, "KR388")), "Soc Sensor:\n\n");
}

// Rows of a setting table: label, value, setting; columns as wide as their
// longest cell plus 3.
std::string Table(const std::vector<std::vector<std::string>>& rows)
{
    // Each column starts as wide as its heading ("Field" 5, "Current_Value" 13, "Setting_Value"
    // 13) plus 3, and grows to its longest cell plus 3.
    size_t w[3] = {5 + 3, 13 + 3, 13 + 3};
    for (const auto& r : rows)
        for (size_t c = 0; c < 3; ++c) w[c] = std::max(w[c], r[c].size() + 3);
    // For the golden case, 8 + 16 + 16 gives the 40 dashes of the border.
    const size_t full = w[0] + w[1] + w[2];
    auto row = [&w](const std::vector<std::string>& r) {
        return "|" + Rf(r[0], w[0]) + Rf(r[1], w[1]) + Rf(r[2], w[2]) + "|\n";
    };
    // The table opens with an empty line, a dash border and the heading row, then an '=' rule.
    // Every cell is right aligned.
    std::string out = "\n+" + std::string(full, '-') + "+\n" + row({"Field", "Current_Value", "Setting_Value"}) + "|" +
                      std::string(full, '=') + "|\n";
    for (const auto& r : rows) out += row(r);
    return out + "+" + std::string(full, '-') + "+\n";
}

TEST(BoardLayout, SettingTableGolden)
{
    // With no SET_ members, every setting reads N/A.
    EXPECT_EQ(Capture(LayoutCommonGetPwrVolt, Entry({{"Ddr", "1.000 V"}, {"Vid", "0.800 V"}})),
              "\n+----------------------------------------+\n"
              "|   Field   Current_Value   Setting_Value|\n"
              "|========================================|\n"
              "|     Ddr         1.000 V             N/A|\n"
              "|     Vid         0.800 V             N/A|\n"
              "+----------------------------------------+\n");
}

TEST(BoardLayout, SettingTablesPerFamily)
{
    // Common: 3 members, a setting found by label; members 3 and 4 never shown.
    Members common = {{"Ddr", "1 V"}, {"Vid", "2 V"}, {"Dlc_Soc", "3 V"}, {"KRN2", "4"}, {"SET_Vid", "900 mV"}};
    // Only positions 0 to 2 become rows. A row's setting is the member named SET_<label>, so Vid
    // gets 900 mV. KRN2 and SET_Vid are read by no row.
    EXPECT_EQ(Capture(LayoutCommonGetPwrVolt, Entry(common)),
              Table({{"Ddr", "1 V", "N/A"}, {"Vid", "2 V", "900 mV"}, {"Dlc_Soc", "3 V", "N/A"}}));

    // Single die: label and setting name differ; 8 members show three rows.
    Members single = Numbered("m", 8);
    // The single-die rows come from positions 1, 5 and 7. The Vid row takes its setting from
    // SET_M_Vid, and the member at position 0, which holds it, is not a row.
    single[0].first = "SET_M_Vid";
    single[0].second = "700";
    EXPECT_EQ(Capture(LayoutSingleGetPwrVolt, Entry(single)),
              Table({{"Main Power Current(12v)", "1.0 C", "N/A"}, {"Vid", "5.0 C", "700"}, {"Dlc", "7.0 C", "N/A"}}));

    // Multi-module: 12 members, the last row labelled VDD_0V8_ADC.
    const std::string multi = Capture(LayoutMultiGetPwrVolt, Entry(Numbered("m", 12), "KR388"));
    // With 12 members the rows stop at position 11, so the label for position 12 is absent.
    EXPECT_NE(multi.find("VDD_0V8_ADC"), std::string::npos);
    EXPECT_EQ(multi.find("VDD_0V8_AVD_ADC"), std::string::npos);
    EXPECT_NE(multi.find(" GF12V"), std::string::npos);
}

// Every label of the position-labelled setting tables, with the setting
// each row looks up.
TEST(BoardLayout, SettingTableLabelsByPosition)
{
    struct Case {
        LayoutFunc layout;
        int members;
        // Each case lists the member position behind every row label. Positions missing from the
        // list, such as 3 and 4, are never shown.
        std::vector<std::pair<int, std::string>> labels;  // position, label (setting: SET_<label>)
    };
    const Case cases[] = {
        {LayoutKr34GetPwrVolt,
         18,
         {{0, "Aux Power(3.3V)"},
          {1, "Main Power(12V)"},
          {2, "External Power(12V)"},
          {5, "M_Vid"},
          {6, "S_Vid"},
          {7, "M_Dlc"},
          {8, "S_Dlc"},
          {9, "M_Soc"},
          {10, "S_Soc"},
          {11, "M_VDDQ"},
          {12, "S_VDDQ"},
          {13, "Volt_VDD2"},
          {14, "Volt_0V8"},
          {15, "M_AVDD"},
          {16, "S_AVDD"},
          {17, "VCC_1V8"}}},
        {LayoutKr35GetPwrVolt,
         18,
         {{0, "Aux Power(3.3V)"},
          {1, "Main Power(12V)"},
          {2, "External Power(12V)"},
          {5, "M_Vid"},
          {6, "S_Vid"},
          {7, "M_Dlc"},
          {8, "S_Dlc"},
          {9, "M_Soc"},
          {10, "S_Soc"},
          {11, "M_VDDQ"},
          {12, "S_VDDQ"},
          {13, "Volt_VDD2"},
          {14, "Volt_0V8"},
          {15, "M_AVDD"},
          {16, "S_AVDD"}}},
        {LayoutMultiGetPwrVolt,
         17,
         {{0, "GF12V"},
          {1, "KRN0"},
          {2, "KRN1"},
          {3, "KRN2"},
          {4, "KRN3"},
          {5, "M_Vid"},
          {6, "S_Vid"},
          {7, "M_Dlc"},
          {8, "S_Dlc"},
          {9, "M_Soc"},
          {10, "S_Soc"},
          {11, "VDD_0V8_ADC"},
          {12, "VDD_0V8_AVD_ADC"},
          {13, "VDD_3V3_PFX_ADC"},
          {14, "VDD_1V8_PFX_ADC"},
          {15, "P12V_INPUT_ADC"}}},
        {LayoutCommonGetPwrVolt,
         12,
         {{0, "Ddr"},
          {1, "Vid"},
          {2, "Dlc_Soc"},
          {5, "M_Vid"},
          {6, "S_Vid"},
          {7, "M_Dlc"},
          {8, "S_Dlc"},
          {9, "M_Soc"},
          {10, "S_Soc"}}},
    };
    for (const Case& c : cases) {
        Members m;
        for (int i = 0; i < c.members; ++i) m.push_back({"m" + std::to_string(i), "v" + std::to_string(i)});
        // Settings are looked up by name; they are read, never shown as rows of their own.
        Members withSettings = m;
        // One SET_ member, named after the second label, is appended after all positional members.
        // It must set only that row's setting and never appear as a row.
        withSettings.push_back({"SET_" + c.labels[1].second, "set"});
        std::vector<std::vector<std::string>> rows;
        for (const auto& l : c.labels)
            rows.push_back({l.second, "v" + std::to_string(l.first), l.first == c.labels[1].first ? "set" : "N/A"});
        // The first label identifies which layout failed.
        EXPECT_EQ(Capture(c.layout, Entry(withSettings, "KR34")), Table(rows)) << c.labels[0].second;
    }
}

TEST(BoardLayout, Kr34VccRowDependsOnItsReading)
{
    struct Case {
        const char* vcc;
        const char* card;
        bool shown;
    };
    // The VCC_1V8 row sits at position 17 here. The KR34 layout hides it only when the reading is
    // "0 mV", so an empty reading still shows. The KR35 layout never shows it.
    const Case cases[] = {
        {"1.8 V", "KR34", true}, {"0 mV", "KR34", false}, {"", "KR34", true}, {"1.8 V", "KR35", false}};
    for (const Case& c : cases) {
        Members m = Numbered("m", 17);
        m.push_back({"VCC_1V8", c.vcc});
        const auto e = Entry(m, c.card);
        const std::string out = Capture(std::string(c.card) == "KR35" ? LayoutKr35GetPwrVolt : LayoutKr34GetPwrVolt, e);
        EXPECT_EQ(out.find("VCC_1V8") != std::string::npos, c.shown) << c.vcc << " " << c.card;
        // Even with 18 members, positions 3 and 4 never produce a row.
        EXPECT_EQ(out.find("m3 "), std::string::npos);  // positions 3 and 4 are never shown
        EXPECT_NE(out.find("External Power(12V)"), std::string::npos);
    }
}

}  // namespace
