// Board output layouts of the sensor commands and the rule that picks them.
#include "smi_layout.h"

#include <iomanip>
#include <iostream>
#include <vector>

#include "zvtools_console.h"
#include "zvtools_log.h"
#include "zvtools_utils.h"

namespace {

using rapidjson::Value;

const Value* DataOf(const LayoutEntry& entry)
{
    if (!entry.IsObject()) return nullptr;
    const auto it = entry.FindMember("data");
    if (it == entry.MemberEnd() || !it->value.IsObject()) return nullptr;
    return &it->value;
}

std::string TextOf(const Value& v) { return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : ""; }

// data[name]: the member's text, empty when absent or not a string.
std::string Named(const LayoutEntry& entry, const char* name)
{
    const Value* data = DataOf(entry);
    if (data == nullptr) return "";
    const auto it = data->FindMember(name);
    return it == data->MemberEnd() ? "" : TextOf(it->value);
}

struct Member {
    std::string name;
    std::string value;
};

// The members of "data" in stored order.
std::vector<Member> Members(const LayoutEntry& entry)
{
    std::vector<Member> out;
    const Value* data = DataOf(entry);
    if (data == nullptr) return out;
    for (auto m = data->MemberBegin(); m != data->MemberEnd(); ++m) out.push_back({TextOf(m->name), TextOf(m->value)});
    return out;
}

void L(const std::string& text, int width) { std::cout << std::left << std::setw(width) << text; }
void R(const std::string& text, int width) { std::cout << std::right << std::setw(width) << text; }
void Blanks(int n) { std::cout << std::string(static_cast<size_t>(n), ' '); }

// label ":" in L(a), value in R(b), s blanks.
void Item(const std::string& label, const std::string& value, int a, int b, int s)
{
    L(label + ":", a);
    R(value, b);
    Blanks(s);
}

// Items of the members in stored order (at most `limit`), a line end after
// every third, and one more at the end. `labels`, when given, replace the
// members' names by position and also limit the count.
void ItemLoop(const LayoutEntry& entry, int a, int b, int s, size_t limit, const std::vector<const char*>* labels)
{
    const auto members = Members(entry);
    if (labels != nullptr) limit = labels->size();
    for (size_t k = 0; k < members.size() && k < limit; ++k) {
        Item(labels != nullptr ? (*labels)[k] : members[k].name, members[k].value, a, b, s);
        if ((k + 1) % 3 == 0) std::cout << "\n";
    }
    std::cout << "\n";
}

// The getpwrvolt table: one row per non-empty label k (while member k
// exists), with value(k) and the setting data["SET_" + setting name].
struct SettingRow {
    const char* label;
    const char* setting;  // null: the label
};

void SettingTable(const LayoutEntry& entry, const std::vector<SettingRow>& rows)
{
    std::vector<std::vector<std::string>> table = {
        {"line", "-"}, {"head", "Field", "Current_Value", "Setting_Value"}, {"line", "="}};
    const auto members = Members(entry);
    for (size_t k = 0; k < members.size() && k < rows.size(); ++k) {
        const std::string label = rows[k].label;
        if (label.empty()) continue;
        const std::string name = rows[k].setting != nullptr ? rows[k].setting : label;
        std::string setting = Named(entry, ("SET_" + name).c_str());
        if (setting.empty()) setting = "N/A";
        table.push_back({"data", label, members[k].value, setting});
    }
    table.push_back({"line", "-"});
    zvtools::zvtools_print_table_as_readable(table);
}

// Common and board getaicpinvolt: labels in L(w), values left in L(7).
void AicPinVoltLines(const LayoutEntry& entry, int w)
{
    const char* rows[2][3][2] = {{{"M_Vid: ", "M_Vid"}, {"M_Dlc: ", "M_Dlc"}, {"M_Soc: ", "M_Soc"}},
                                 {{"S_Vid: ", "S_Vid"}, {"S_Dlc: ", "S_Dlc"}, {"S_Soc: ", "S_Soc"}}};
    for (const auto& row : rows) {
        for (int c = 0; c < 3; ++c) {
            if (c > 0) Blanks(3);
            L(row[c][0], w);
            L(Named(entry, row[c][1]), 7);
        }
        std::cout << "\n";
    }
}

// Family rule, tried in order: board type, model prefixes, models excluded.
struct FamilyRule {
    int boardType;  // -1: any
    std::vector<const char*> prefixes;  // empty: any model
    std::vector<const char*> excluded;
    BoardFamily family;
};

const std::vector<FamilyRule>& FamilyRules()
{
    static const std::vector<FamilyRule> rules = {
        {1, {"KP588"}, {"KP3888"}, BoardFamily::kKP588},
        {1, {}, {}, BoardFamily::kKP3888},
        {0, {"KR3B", "KR3N", "KT3"}, {}, BoardFamily::kSingleDie},
        {0, {"KR388", "KRN"}, {}, BoardFamily::kMultiModule},
        {0, {"KR34", "KR38", "KR38J"}, {}, BoardFamily::kKR34},
        {0, {"KR35"}, {}, BoardFamily::kKR35},
        {0, {}, {}, BoardFamily::kCommon},
    };
    return rules;
}

bool BeginsWith(const std::string& text, const char* prefix)
{
    const std::string p(prefix);
    return zvtools::incasecompare(text, p, static_cast<int>(p.size()));
}

// Layout per command (rows, LayoutCmd order) and family (columns, in the
// order K1, K3, single-die, multi-module, KR34, KR35, common).
const LayoutFunc kLayoutMatrix[6][7] = {
    // gettemp
    {LayoutBt1GetTemp, LayoutBt1GetTemp, LayoutCommonGetTemp, LayoutMultiGetTemp, LayoutKr34GetTemp,
     LayoutKr34GetTemp, LayoutCommonGetTemp},
    // getpwrcur
    {LayoutBt1GetPwrCur, LayoutBt1GetPwrCur, LayoutSingleGetPwrCur, LayoutMultiGetPwrCur, LayoutKr34GetPwrCur,
     LayoutKr34GetPwrCur, LayoutCommonGetPwrCur},
    // getpwrvolt
    {LayoutKp588GetPwrVolt, LayoutKp3888GetPwrVolt, LayoutSingleGetPwrVolt, LayoutMultiGetPwrVolt,
     LayoutKr34GetPwrVolt, LayoutKr35GetPwrVolt, LayoutCommonGetPwrVolt},
    // getpwrcurth
    {LayoutCommonGetPwrCurTh, LayoutCommonGetPwrCurTh, LayoutCommonGetPwrCurTh, LayoutBoardGetPwrCurTh,
     LayoutBoardGetPwrCurTh, LayoutBoardGetPwrCurTh, LayoutCommonGetPwrCurTh},
    // getpwr
    {LayoutCommonGetPwr, LayoutCommonGetPwr, LayoutCommonGetPwr, LayoutMultiGetPwr, LayoutCommonGetPwr,
     LayoutCommonGetPwr, LayoutCommonGetPwr},
    // getaicpinvolt
    {LayoutCommonGetAicPinVolt, LayoutCommonGetAicPinVolt, LayoutSingleGetAicPinVolt, LayoutBoardGetAicPinVolt,
     LayoutBoardGetAicPinVolt, LayoutBoardGetAicPinVolt, LayoutCommonGetAicPinVolt},
};

int FamilyColumn(BoardFamily family)
{
    switch (family) {
        case BoardFamily::kKP588: return 0;
        case BoardFamily::kKP3888: return 1;
        case BoardFamily::kSingleDie: return 2;
        case BoardFamily::kMultiModule: return 3;
        case BoardFamily::kKR34: return 4;
        case BoardFamily::kKR35: return 5;
        case BoardFamily::kCommon: return 6;
        default: return -1;
    }
}

}  // namespace

BoardFamily ChooseBoardFamily(int boardType, const std::string& cardType)
{
    for (const FamilyRule& rule : FamilyRules()) {
        if (rule.boardType != boardType) continue;
        bool match = rule.prefixes.empty();
        for (const char* p : rule.prefixes) match = match || BeginsWith(cardType, p);
        for (const char* x : rule.excluded) match = match && !BeginsWith(cardType, x);
        if (match) return rule.family;
    }
    return BoardFamily::kNone;
}

const char* BoardFamilyDebugLine(BoardFamily family)
{
    switch (family) {
        case BoardFamily::kSingleDie: return "[%s:] Enter single die print template.\n";
        case BoardFamily::kMultiModule: return "[%s:] Enter KR388 print template.\n";
        case BoardFamily::kKR34:
        case BoardFamily::kKR35: return "[%s:] Enter KR34 print template.\n";
        case BoardFamily::kCommon: return "[%s:] Enter common print template.\n";
        default: return nullptr;
    }
}

LayoutFunc SelectLayout(LayoutCmd cmd, BoardFamily family)
{
    const int column = FamilyColumn(family);
    if (column < 0) return nullptr;
    return kLayoutMatrix[static_cast<int>(cmd)][column];
}

int PrintBoardLayout(LayoutCmd cmd, const LayoutEntry& entry)
{
    std::string boardText;
    std::string cardType;
    if (entry.IsObject()) {
        const auto bt = entry.FindMember("board_type");
        if (bt != entry.MemberEnd()) boardText = TextOf(bt->value);
        const auto ct = entry.FindMember("cardType");
        if (ct != entry.MemberEnd()) cardType = TextOf(ct->value);
    }
    const int boardType = std::stoi(boardText);
    const BoardFamily family = ChooseBoardFamily(boardType, cardType);
    const LayoutFunc layout = SelectLayout(cmd, family);
    if (layout == nullptr) return 0;
    const char* debugLine = BoardFamilyDebugLine(family);
    if (debugLine != nullptr && zvtools::LogEnabled(zvtools::DEBUG))
        zvtools::LogPrint(zvtools::DEBUG, debugLine, zvtools::g_zcLogLevelName[zvtools::DEBUG]);
    return layout(entry);
}

// ---------------------------------------------------------------------------
// Common and shared board layouts
// ---------------------------------------------------------------------------

int LayoutCommonGetPwrCur(const LayoutEntry& entry)
{
    ItemLoop(entry, 8, 7, 8, 3, nullptr);
    return 0;
}

int LayoutCommonGetTemp(const LayoutEntry& entry)
{
    ItemLoop(entry, 8, 8, 4, 15, nullptr);
    return 0;
}

int LayoutBoardGetPwrCurTh(const LayoutEntry& entry)
{
    ItemLoop(entry, 11, 8, 4, static_cast<size_t>(-1), nullptr);
    return 0;
}

int LayoutCommonGetPwrVolt(const LayoutEntry& entry)
{
    static const std::vector<SettingRow> rows = {{"Ddr", nullptr},   {"Vid", nullptr},   {"Dlc_Soc", nullptr},
                                                 {"", nullptr},      {"", nullptr},      {"M_Vid", nullptr},
                                                 {"S_Vid", nullptr}, {"M_Dlc", nullptr}, {"S_Dlc", nullptr},
                                                 {"M_Soc", nullptr}, {"S_Soc", nullptr}};
    SettingTable(entry, rows);
    return 0;
}

int LayoutCommonGetPwrCurTh(const LayoutEntry& entry)
{
    L("Gf_Main_Threshold: ", 11);
    R(Named(entry, "Gf_Main_Threshold"), 8);
    Blanks(4);
    std::cout << "\n";
    return 0;
}

int LayoutCommonGetPwr(const LayoutEntry& entry)
{
    L("Total: ", 8);
    L(Named(entry, "Total"), 8);
    Blanks(4);
    std::cout << "\n";
    return 0;
}

int LayoutCommonGetAicPinVolt(const LayoutEntry& entry)
{
    AicPinVoltLines(entry, 8);
    return 0;
}

int LayoutBoardGetAicPinVolt(const LayoutEntry& entry)
{
    AicPinVoltLines(entry, 10);
    return 0;
}

// ---------------------------------------------------------------------------
// Board-type-1 cards
// ---------------------------------------------------------------------------

int LayoutBt1GetTemp(const LayoutEntry& entry)
{
    const auto members = Members(entry);
    for (size_t i = 0; i < members.size(); ++i) {
        if (i == 0) std::cout << "Soc Sensor:\n";
        if (i == 17) std::cout << "\n\nBoard Sensor:\n";
        if (i == 19) {
            std::cout << "\n\nPMU Sensor:\n";
            break;
        }
        Item(members[i].name, members[i].value, 8, 8, 4);
        if ((i + 1) % 3 == 0 && i != 17) std::cout << "\n";
    }
    L("VID: ", 8);
    R(Named(entry, "VID_MC"), 8);
    Blanks(4);
    L("GFX: ", 8);
    R(Named(entry, "GFX_MC"), 8);
    Blanks(4);
    L("SOC: ", 8);
    R(Named(entry, "SOC_MC"), 8);
    std::cout << "\n";
    return 0;
}

int LayoutBt1GetPwrCur(const LayoutEntry& entry)
{
    L("Main Power(12V): ", 14);
    R(Named(entry, "Main"), 6);
    Blanks(4);
    L("Aux Power(3.3V): ", 14);
    R(Named(entry, "Aux"), 6);
    std::cout << "\n\n";
    return 0;
}

namespace {
void MainAuxVoltLine(const LayoutEntry& entry)
{
    L("Main Power(12V): ", 15);
    R(Named(entry, "Main"), 8);
    Blanks(5);
    L("Aux Power(3.3V): ", 15);
    R(Named(entry, "Aux"), 8);
    std::cout << "\n\n";
}
}  // namespace

int LayoutKp3888GetPwrVolt(const LayoutEntry& entry)
{
    MainAuxVoltLine(entry);
    L("VID: ", 5);
    R(Named(entry, "MC_VID"), 7);
    Blanks(9);
    L("GFX: ", 5);
    R(Named(entry, "MC_GFX"), 7);
    Blanks(9);
    L("SOC: ", 5);
    R(Named(entry, "MC_SOC"), 7);
    std::cout << "\n\n";
    return 0;
}

int LayoutKp588GetPwrVolt(const LayoutEntry& entry)
{
    MainAuxVoltLine(entry);
    L("VID: ", 5);
    R(Named(entry, "MC_VID"), 20);
    Blanks(5);
    L("SOC: ", 5);
    R(Named(entry, "MC_SOC"), 20);
    std::cout << "\n\n";
    return 0;
}

// ---------------------------------------------------------------------------
// KR34 family and KR35
// ---------------------------------------------------------------------------

int LayoutKr34GetTemp(const LayoutEntry& entry)
{
    std::cout << "Soc Sensor:\n";
    const auto members = Members(entry);
    for (size_t i = 0; i < members.size() && i < 16; ++i) {
        if (i == 15) std::cout << "\n\nBoard Sensor:\n";
        Item(members[i].name, members[i].value, 8, 8, 4);
        if ((i + 1) % 3 == 0) std::cout << "\n";
    }
    std::cout << "\n";
    return 0;
}

int LayoutKr34GetPwrCur(const LayoutEntry& entry)
{
    L("Main Power(12V): ", 22);
    R(Named(entry, "Vid"), 8);
    Blanks(8);
    L("Aux Power(3.3V): ", 18);
    R(Named(entry, "Ddr"), 8);
    std::cout << "\n";
    L("External Power(12V): ", 22);
    R(Named(entry, "Dlc_Soc"), 8);
    std::cout << "\n";
    return 0;
}

namespace {
const std::vector<SettingRow>& Kr34VoltRows()
{
    static const std::vector<SettingRow> rows = {
        {"Aux Power(3.3V)", nullptr}, {"Main Power(12V)", nullptr}, {"External Power(12V)", nullptr},
        {"", nullptr},                {"", nullptr},                {"M_Vid", nullptr},
        {"S_Vid", nullptr},           {"M_Dlc", nullptr},           {"S_Dlc", nullptr},
        {"M_Soc", nullptr},           {"S_Soc", nullptr},           {"M_VDDQ", nullptr},
        {"S_VDDQ", nullptr},          {"Volt_VDD2", nullptr},       {"Volt_0V8", nullptr},
        {"M_AVDD", nullptr},          {"S_AVDD", nullptr}};
    return rows;
}
}  // namespace

int LayoutKr34GetPwrVolt(const LayoutEntry& entry)
{
    std::vector<SettingRow> rows = Kr34VoltRows();
    // VCC_1V8 is shown unless its reading begins with the digit 0.
    if (!zvtools::incasecompare(Named(entry, "VCC_1V8"), "0", 1)) rows.push_back({"VCC_1V8", nullptr});
    SettingTable(entry, rows);
    return 0;
}

int LayoutKr35GetPwrVolt(const LayoutEntry& entry)
{
    SettingTable(entry, Kr34VoltRows());
    return 0;
}

// ---------------------------------------------------------------------------
// Multi-module cards
// ---------------------------------------------------------------------------

int LayoutMultiGetPwrCur(const LayoutEntry& entry)
{
    static const std::vector<const char*> labels = {"GF12V", "KRN0", "KRN1", "KRN2", "KRN3"};
    ItemLoop(entry, 8, 6, 8, labels.size(), &labels);
    return 0;
}

int LayoutMultiGetPwr(const LayoutEntry& entry)
{
    static const std::vector<const char*> labels = {"GF12V", "KRN0", "KRN1", "KRN2", "KRN3", "Total"};
    ItemLoop(entry, 11, 8, 4, labels.size(), &labels);
    return 0;
}

int LayoutMultiGetTemp(const LayoutEntry& entry)
{
    std::cout << "Soc Sensor:\n";
    const auto members = Members(entry);
    for (size_t k = 0; k < members.size(); ++k) {
        const size_t n = k + 1;
        if (n == 16) {
            std::cout << "\n\nBoard Sensor:\n";
            L("Mb_Bmcu0:", 10);
            R(members[k].value, 8);
            Blanks(4);
            continue;
        }
        Item(members[k].name, members[k].value, 10, 8, 4);
        if (n % 3 == 0) std::cout << "\n";
    }
    std::cout << "\n";
    return 0;
}

int LayoutMultiGetPwrVolt(const LayoutEntry& entry)
{
    static const std::vector<SettingRow> rows = {
        {"GF12V", nullptr},       {"KRN0", nullptr},        {"KRN1", nullptr},
        {"KRN2", nullptr},        {"KRN3", nullptr},        {"M_Vid", nullptr},
        {"S_Vid", nullptr},       {"M_Dlc", nullptr},       {"S_Dlc", nullptr},
        {"M_Soc", nullptr},       {"S_Soc", nullptr},       {"VDD_0V8_ADC", nullptr},
        {"VDD_0V8_AVD_ADC", nullptr}, {"VDD_3V3_PFX_ADC", nullptr}, {"VDD_1V8_PFX_ADC", nullptr},
        {"P12V_INPUT_ADC", nullptr}};
    SettingTable(entry, rows);
    return 0;
}

// ---------------------------------------------------------------------------
// Single-die cards
// ---------------------------------------------------------------------------

int LayoutSingleGetPwrCur(const LayoutEntry& entry)
{
    L("Main Power Current(12v): ", 23);
    R(Named(entry, "Vid"), 5);
    std::cout << "        \n";
    return 0;
}

int LayoutSingleGetAicPinVolt(const LayoutEntry& entry)
{
    L("Vid: ", 10);
    L(Named(entry, "M_Vid"), 7);
    Blanks(3);
    L("Dlc: ", 10);
    L(Named(entry, "M_Dlc"), 7);
    Blanks(3);
    L("Soc: ", 10);
    L(Named(entry, "M_Soc"), 7);
    std::cout << "\n";
    return 0;
}

int LayoutSingleGetPwrVolt(const LayoutEntry& entry)
{
    static const std::vector<SettingRow> rows = {
        {"", nullptr},    {"Main Power Current(12v)", nullptr}, {"", nullptr}, {"", nullptr},
        {"", nullptr},    {"Vid", "M_Vid"},                     {"", nullptr}, {"Dlc", "M_Dlc"},
        {"", nullptr},    {"Soc", "M_Soc"},                     {"", nullptr}};
    SettingTable(entry, rows);
    return 0;
}
