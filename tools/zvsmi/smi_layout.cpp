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

// Returns "data" only when the entry is an object and "data" is itself an object. Every reader
// below goes through this, so any other shape yields no members and only empty texts.
const Value* DataOf(const LayoutEntry& entry)
{
    if (!entry.IsObject()) return nullptr;
    const auto it = entry.FindMember("data");
    if (it == entry.MemberEnd() || !it->value.IsObject()) return nullptr;
    return &it->value;
}

// Any non-string value, numbers included, becomes empty text, so a numeric reading prints as a
// blank cell.
std::string TextOf(const Value& v) { return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : ""; }

// data[name]: the member's text, empty when absent or not a string.
std::string Named(const LayoutEntry& entry, const char* name)
{
    const Value* data = DataOf(entry);
    if (data == nullptr) return "";
    // The lookup is by exact member name; an absent member gives empty text, as a non-string one
    // does.
    const auto it = data->FindMember(name);
    return it == data->MemberEnd() ? "" : TextOf(it->value);
}

// A member of "data" reduced to the texts of its name and value.
struct LayoutMember {
    std::string name;
    std::string value;
};

// The members of "data" in stored order.
std::vector<LayoutMember> LayoutMembers(const LayoutEntry& entry)
{
    std::vector<LayoutMember> out;
    const Value* data = DataOf(entry);
    if (data == nullptr) return out;
    // Keeps the object's stored member order, which positional runs and setting rows depend on.
    // All members are collected, even those past a layout's limit.
    for (auto m = data->MemberBegin(); m != data->MemberEnd(); ++m) out.push_back({TextOf(m->name), TextOf(m->value)});
    return out;
}

// std::setw pads but never truncates. A label longer than its width, such as the 17-character
// "Main Power(12V): " in width 14, prints whole and pushes the rest of the line right. The
// std::left/std::right flag stays on std::cout, so each helper sets its own.
void LeftCell(const std::string& text, int width) { std::cout << std::left << std::setw(width) << text; }
void RightCell(const std::string& text, int width) { std::cout << std::right << std::setw(width) << text; }

// ---------------------------------------------------------------------------
// The rows of the layouts. A layout is a list of parts, written in order by
// one printer: runs of items over the members in stored order, cells that
// read members by name, and setting tables.
// ---------------------------------------------------------------------------

template <typename T>
struct Span {
    // A non-owning view of a constexpr row array; begin and end let the printers walk it with
    // range-for.
    const T* first;
    size_t size;
    const T* begin() const { return first; }
    const T* end() const { return first + size; }
};

// Views a whole array, taking the size from the array type.
template <typename T, size_t N>
constexpr Span<T> All(const T (&rows)[N])
{
    return {rows, N};
}

// Clamps n to the array length. FirstOf(kModuleLabels, 5) views GF12V through KRN3, and any n of 6
// or more views all six.
template <typename T, size_t N>
constexpr Span<T> FirstOf(const T (&rows)[N], size_t n)
{
    return {rows, n < N ? n : N};
}

// The largest size_t, so a run with this limit is bounded only by the number of members.
constexpr size_t kEvery = static_cast<size_t>(-1);    // limit: every member
// No position reaches this value, so an unbrokenAt set to it leaves every third-item line end in
// place.
constexpr size_t kNowhere = static_cast<size_t>(-1);  // position: none

// Written before the item at `at`: a heading, which may also rename that item
// or end the run there (before the item).
struct Mark {
    // Position in stored member order, counted from 0.
    size_t at;
    const char* text;
    const char* label;  // null: the member's name
    // When set, the heading is still written, but the run ends: neither this item nor any later
    // one is printed.
    bool stop;
};

// Items "name:" in LeftCell(labelWidth), the value in RightCell(valueWidth), `gap` blanks,
// over the members in stored order (at most `limit`), a line end after every
// third. `labels`, when given, replace the members' names by position and
// also limit the count.
struct ItemRun {
    int labelWidth;
    int valueWidth;
    int gap;
    // Ignored when `labels` is non-empty; the label count then acts as the limit.
    size_t limit;
    // Indexed by position k, so it must hold at least as many entries as the run may print.
    Span<const char*> labels;
    const char* lead;  // before the first item, also without items
    Span<Mark> marks;
    size_t unbrokenAt;  // the position whose third-item line end is left out (kNowhere: none)
    const char* tail;   // after the run
};

// Alignment of a cell's value only; labels are always left-aligned.
enum class Align { kLeft, kRight };

// A fixed cell: its label in LeftCell(labelWidth), data[member] in a field of
// valueWidth, then `after`.
struct Cell {
    const char* label;
    int labelWidth;  // 0: the part's
    const char* member;
    // kRight pads the value on the left inside valueWidth, which lines numbers up in a column.
    Align align;
    int valueWidth;
    // Written after the value, usually spacing or the line end that closes a row of cells.
    const char* after;
};

// A row of the getpwrvolt table: the row at position k (while member k
// exists) shows value(k) and the setting data["SET_" + setting name]; rows
// with an empty label are not shown.
struct SettingRow {
    // An empty label hides its position. Rows pair with members by position, not by name, so a
    // hidden row still uses up the member at its index.
    const char* label;
    const char* setting;  // null: the label
    bool unlessZero;      // shown unless data[label] begins with the digit 0
};

// Selects which printer handles a part; each kind reads only its own fields of Part.
enum class PartKind { kItems, kCells, kSettings };

// Fields not used by the kind hold null spans or 0, as set by Items, Cells and Settings.
struct Part {
    PartKind kind;
    const ItemRun* items;
    Span<Cell> cells;
    int labelWidth;  // the width of cells that name none
    Span<SettingRow> settings;
};

// The run is held by pointer; every run passed here is a namespace-scope constexpr object.
constexpr Part Items(const ItemRun& run) { return {PartKind::kItems, &run, {nullptr, 0}, 0, {nullptr, 0}}; }
// With the default 0, a cell that also names width 0 gets setw(0), meaning no padding.
constexpr Part Cells(Span<Cell> cells, int labelWidth = 0)
{
    return {PartKind::kCells, nullptr, cells, labelWidth, {nullptr, 0}};
}
constexpr Part Settings(Span<SettingRow> rows) { return {PartKind::kSettings, nullptr, {nullptr, 0}, 0, rows}; }

// Empty spans for runs with no renames and no headings; range-for over them does nothing.
constexpr Span<const char*> kNoLabels = {nullptr, 0};
constexpr Span<Mark> kNoMarks = {nullptr, 0};
constexpr const char* kSocSensor = "Soc Sensor:\n";
constexpr const char* kBoardSensor = "\n\nBoard Sensor:\n";

// Item runs.
constexpr ItemRun kCommonPwrCurItems = {8, 7, 8, 3, kNoLabels, "", kNoMarks, kNowhere, "\n"};
// At most 15 members, three per line, so up to five lines of temperatures.
constexpr ItemRun kCommonTempItems = {8, 8, 4, 15, kNoLabels, "", kNoMarks, kNowhere, "\n"};
// Every member is printed, labels padded to 11, three per line.
constexpr ItemRun kBoardPwrCurThItems = {11, 8, 4, kEvery, kNoLabels, "", kNoMarks, kNowhere, "\n"};

// A heading is written before item 0 and a board heading before item 17. At position 19 a PMU
// heading is written and the run stops, so items 0 to 18 are shown.
constexpr Mark kBt1TempMarks[] = {
    {0, kSocSensor, nullptr, false}, {17, kBoardSensor, nullptr, false}, {19, "\n\nPMU Sensor:\n", nullptr, true}};
// Item 17 would end a line, since (17+1) % 3 == 0, but unbrokenAt 17 drops that break, so items 17
// and 18 share the Board Sensor line. The tail is empty because the PMU cells follow in the same
// layout.
constexpr ItemRun kBt1TempItems = {8, 8, 4, kEvery, kNoLabels, "", All(kBt1TempMarks), 17, ""};

constexpr Mark kKr34TempMarks[] = {{15, kBoardSensor, nullptr, false}};
// The lead writes the Soc heading even with no members. Limit 16 prints items 0 to 15, with item
// 15 alone under the Board heading.
constexpr ItemRun kKr34TempItems = {8, 8, 4, 16, kNoLabels, kSocSensor, All(kKr34TempMarks), kNowhere, "\n"};

// At position 15 the board heading is written and item 15 is labelled "Mb_Bmcu0" instead of its
// member name.
constexpr Mark kMultiTempMarks[] = {{15, kBoardSensor, "Mb_Bmcu0", false}};
constexpr ItemRun kMultiTempItems = {10, 8, 4, kEvery, kNoLabels, kSocSensor, All(kMultiTempMarks), kNowhere, "\n"};

constexpr const char* kModuleLabels[] = {"GF12V", "KRN0", "KRN1", "KRN2", "KRN3", "Total"};
// The labels replace member names by position and cap the run at five items. A sixth member is not
// shown here, while kMultiPwrItems prints it as "Total".
constexpr ItemRun kMultiPwrCurItems = {8, 6, 8, kEvery, FirstOf(kModuleLabels, 5), "", kNoMarks, kNowhere, "\n"};
constexpr ItemRun kMultiPwrItems = {11, 8, 4, kEvery, All(kModuleLabels), "", kNoMarks, kNowhere, "\n"};

// Cells.
constexpr Align kL = Align::kLeft;
constexpr Align kR = Align::kRight;

// Cells read members by name, so a member missing from "data" leaves only blank padding after its
// label.
constexpr Cell kCommonPwrCurThCells[] = {{"Gf_Main_Threshold: ", 11, "Gf_Main_Threshold", kR, 8, "    \n"}};
constexpr Cell kCommonPwrCells[] = {{"Total: ", 8, "Total", kL, 8, "    \n"}};
// Cells with label width 0 take the part's width: 8 in kCommonAicPinVolt and 10 in
// kBoardAicPinVolt. The M_ readings fill the first line and the S_ readings the second.
constexpr Cell kAicPinVoltCells[] = {{"M_Vid: ", 0, "M_Vid", kL, 7, "   "}, {"M_Dlc: ", 0, "M_Dlc", kL, 7, "   "},
                                     {"M_Soc: ", 0, "M_Soc", kL, 7, "\n"},  {"S_Vid: ", 0, "S_Vid", kL, 7, "   "},
                                     {"S_Dlc: ", 0, "S_Dlc", kL, 7, "   "}, {"S_Soc: ", 0, "S_Soc", kL, 7, "\n"}};
// Shows the M_ members under short labels, on one line.
constexpr Cell kSingleAicPinVoltCells[] = {
    {"Vid: ", 10, "M_Vid", kL, 7, "   "}, {"Dlc: ", 10, "M_Dlc", kL, 7, "   "}, {"Soc: ", 10, "M_Soc", kL, 7, "\n"}};
constexpr Cell kBt1PmuTempCells[] = {
    {"VID: ", 8, "VID_MC", kR, 8, "    "}, {"GFX: ", 8, "GFX_MC", kR, 8, "    "}, {"SOC: ", 8, "SOC_MC", kR, 8, "\n"}};
// Both labels are longer than width 14, so they print unpadded. The trailing "\n\n" leaves a blank
// line after the pair.
constexpr Cell kBt1PwrCurCells[] = {{"Main Power(12V): ", 14, "Main", kR, 6, "    "},
                                    {"Aux Power(3.3V): ", 14, "Aux", kR, 6, "\n\n"}};
constexpr Cell kBt1MainAuxVoltCells[] = {{"Main Power(12V): ", 15, "Main", kR, 8, "     "},
                                         {"Aux Power(3.3V): ", 15, "Aux", kR, 8, "\n\n"}};
constexpr Cell kKp3888PmuVoltCells[] = {{"VID: ", 5, "MC_VID", kR, 7, "         "},
                                        {"GFX: ", 5, "MC_GFX", kR, 7, "         "},
                                        {"SOC: ", 5, "MC_SOC", kR, 7, "\n\n"}};
constexpr Cell kKp588PmuVoltCells[] = {{"VID: ", 5, "MC_VID", kR, 20, "     "}, {"SOC: ", 5, "MC_SOC", kR, 20, "\n\n"}};
// The labels do not name the members they read: "Main Power(12V)" shows Vid, "Aux Power(3.3V)"
// shows Ddr and "External Power(12V)" shows Dlc_Soc. The first cell has no line end, so Main and
// Aux share a line.
constexpr Cell kKr34PwrCurCells[] = {{"Main Power(12V): ", 22, "Vid", kR, 8, "        "},
                                     {"Aux Power(3.3V): ", 18, "Ddr", kR, 8, "\n"},
                                     {"External Power(12V): ", 22, "Dlc_Soc", kR, 8, "\n"}};
// A single cell whose `after` text carries the line end.
constexpr Cell kSinglePwrCurCells[] = {{"Main Power Current(12v): ", 23, "Vid", kR, 5, "        \n"}};

// Setting tables.
constexpr SettingRow kCommonVoltRows[] = {
    {"Ddr", nullptr, false},   {"Vid", nullptr, false},   {"Dlc_Soc", nullptr, false}, {"", nullptr, false},
    {"", nullptr, false},      {"M_Vid", nullptr, false}, {"S_Vid", nullptr, false},   {"M_Dlc", nullptr, false},
    {"S_Dlc", nullptr, false}, {"M_Soc", nullptr, false}, {"S_Soc", nullptr, false}};
// KR35 shows the first 17 rows; the KR34 family also VCC_1V8.
constexpr SettingRow kKr34VoltRows[] = {{"Aux Power(3.3V)", nullptr, false},
                                        {"Main Power(12V)", nullptr, false},
                                        {"External Power(12V)", nullptr, false},
                                        {"", nullptr, false},
                                        {"", nullptr, false},
                                        {"M_Vid", nullptr, false},
                                        {"S_Vid", nullptr, false},
                                        {"M_Dlc", nullptr, false},
                                        {"S_Dlc", nullptr, false},
                                        {"M_Soc", nullptr, false},
                                        {"S_Soc", nullptr, false},
                                        {"M_VDDQ", nullptr, false},
                                        {"S_VDDQ", nullptr, false},
                                        {"Volt_VDD2", nullptr, false},
                                        {"Volt_0V8", nullptr, false},
                                        {"M_AVDD", nullptr, false},
                                        {"S_AVDD", nullptr, false},
                                        {"VCC_1V8", nullptr, true}};
// The sixteen rows pair with the first sixteen members by position; each row's setting is read
// from data["SET_" + label].
constexpr SettingRow kMultiVoltRows[] = {{"GF12V", nullptr, false},
                                         {"KRN0", nullptr, false},
                                         {"KRN1", nullptr, false},
                                         {"KRN2", nullptr, false},
                                         {"KRN3", nullptr, false},
                                         {"M_Vid", nullptr, false},
                                         {"S_Vid", nullptr, false},
                                         {"M_Dlc", nullptr, false},
                                         {"S_Dlc", nullptr, false},
                                         {"M_Soc", nullptr, false},
                                         {"S_Soc", nullptr, false},
                                         {"VDD_0V8_ADC", nullptr, false},
                                         {"VDD_0V8_AVD_ADC", nullptr, false},
                                         {"VDD_3V3_PFX_ADC", nullptr, false},
                                         {"VDD_1V8_PFX_ADC", nullptr, false},
                                         {"P12V_INPUT_ADC", nullptr, false}};
// Only positions 1, 5, 7 and 9 are shown. Vid, Dlc and Soc read their settings from SET_M_Vid,
// SET_M_Dlc and SET_M_Soc, while position 1 reads the setting named after its own label.
constexpr SettingRow kSingleVoltRows[] = {{"", nullptr, false}, {"Main Power Current(12v)", nullptr, false},
                                          {"", nullptr, false}, {"", nullptr, false},
                                          {"", nullptr, false}, {"Vid", "M_Vid", false},
                                          {"", nullptr, false}, {"Dlc", "M_Dlc", false},
                                          {"", nullptr, false}, {"Soc", "M_Soc", false},
                                          {"", nullptr, false}};

// The layouts, one list of parts each.
constexpr Part kCommonTemp[] = {Items(kCommonTempItems)};
constexpr Part kCommonPwrCur[] = {Items(kCommonPwrCurItems)};
constexpr Part kCommonPwrVolt[] = {Settings(All(kCommonVoltRows))};
constexpr Part kCommonPwrCurTh[] = {Cells(All(kCommonPwrCurThCells))};
constexpr Part kCommonPwr[] = {Cells(All(kCommonPwrCells))};
constexpr Part kCommonAicPinVolt[] = {Cells(All(kAicPinVoltCells), 8)};
constexpr Part kBoardPwrCurTh[] = {Items(kBoardPwrCurThItems)};
constexpr Part kBoardAicPinVolt[] = {Cells(All(kAicPinVoltCells), 10)};
// The item run is followed by the PMU cells, which read VID_MC, GFX_MC and SOC_MC by name. They
// are printed even when there are too few members for the run to reach its PMU heading.
constexpr Part kBt1Temp[] = {Items(kBt1TempItems), Cells(All(kBt1PmuTempCells))};
constexpr Part kBt1PwrCur[] = {Cells(All(kBt1PwrCurCells))};
// The Main/Aux cells end with a blank line, and then the PMU voltage cells follow. The KP588
// layout below differs only in having no GFX cell and wider value fields.
constexpr Part kKp3888PwrVolt[] = {Cells(All(kBt1MainAuxVoltCells)), Cells(All(kKp3888PmuVoltCells))};
constexpr Part kKp588PwrVolt[] = {Cells(All(kBt1MainAuxVoltCells)), Cells(All(kKp588PmuVoltCells))};
constexpr Part kKr34Temp[] = {Items(kKr34TempItems)};
constexpr Part kKr34PwrCur[] = {Cells(All(kKr34PwrCurCells))};
constexpr Part kKr34PwrVolt[] = {Settings(All(kKr34VoltRows))};
// FirstOf(kKr34VoltRows, 17) drops the 18th row, VCC_1V8, so KR35 never shows it, even when that
// member exists.
constexpr Part kKr35PwrVolt[] = {Settings(FirstOf(kKr34VoltRows, 17))};
constexpr Part kMultiTemp[] = {Items(kMultiTempItems)};
constexpr Part kMultiPwrCur[] = {Items(kMultiPwrCurItems)};
constexpr Part kMultiPwr[] = {Items(kMultiPwrItems)};
constexpr Part kMultiPwrVolt[] = {Settings(All(kMultiVoltRows))};
constexpr Part kSinglePwrCur[] = {Cells(All(kSinglePwrCurCells))};
constexpr Part kSinglePwrVolt[] = {Settings(All(kSingleVoltRows))};
constexpr Part kSingleAicPinVolt[] = {Cells(All(kSingleAicPinVoltCells))};

// ---------------------------------------------------------------------------
// The printer
// ---------------------------------------------------------------------------

void PrintItems(const LayoutEntry& entry, const ItemRun& run)
{
    // The lead is written first, so its heading appears even when "data" is empty or absent.
    std::cout << run.lead;
    const auto members = LayoutMembers(entry);
    // With labels, their count is the cap. Otherwise run.limit applies, and kEvery leaves only the
    // member count as the bound.
    const size_t limit = run.labels.size > 0 ? run.labels.size : run.limit;
    for (size_t k = 0; k < members.size() && k < limit; ++k) {
        // labels.first[k] is in range because k stays below limit, which equals labels.size here.
        std::string label = run.labels.size > 0 ? run.labels.first[k] : members[k].name;
        bool stop = false;
        // Every mark at position k is applied in array order. All of their headings are written,
        // the last non-null label wins, and any stop ends the run.
        for (const Mark& mark : run.marks) {
            if (mark.at != k) continue;
            std::cout << mark.text;
            if (mark.label != nullptr) label = mark.label;
            stop = stop || mark.stop;
        }
        // The break comes before the item is written, so the stopped item is not printed; the tail
        // is still written.
        if (stop) break;
        LeftCell(label + ":", run.labelWidth);
        RightCell(members[k].value, run.valueWidth);
        std::cout << std::string(static_cast<size_t>(run.gap), ' ');
        // k counts from 0, so line ends follow items 2, 5, 8 and so on. The gap blanks come first,
        // so lines end in spaces. With seven items, breaks follow items 2 and 5, and item 6 stands
        // alone before the tail.
        if ((k + 1) % 3 == 0 && k != run.unbrokenAt) std::cout << "\n";
    }
    std::cout << run.tail;
}

void PrintCells(const LayoutEntry& entry, Span<Cell> cells, int labelWidth)
{
    for (const Cell& cell : cells) {
        // A cell width of 0 falls back to the part's width.
        LeftCell(cell.label, cell.labelWidth != 0 ? cell.labelWidth : labelWidth);
        const std::string value = Named(entry, cell.member);
        if (cell.align == Align::kLeft) {
            LeftCell(value, cell.valueWidth);
        } else {
            RightCell(value, cell.valueWidth);
        }
        std::cout << cell.after;
    }
}

void PrintSettings(const LayoutEntry& entry, Span<SettingRow> rows)
{
    // Each row is a tagged vector: a "-" line, the header, a "=" line, then "data" rows of label,
    // current value and setting. The whole list goes to zvtools_print_table_as_readable.
    std::vector<std::vector<std::string>> table = {
        {"line", "-"}, {"head", "Field", "Current_Value", "Setting_Value"}, {"line", "="}};
    const auto members = LayoutMembers(entry);
    // Stops at the shorter of members and rows: rows past the member count are never shown, and
    // extra members are ignored.
    for (size_t k = 0; k < members.size() && k < rows.size; ++k) {
        const SettingRow& row = rows.first[k];
        const std::string label = row.label;
        // A row with an empty label is skipped, but its position still uses up the member at index
        // k.
        if (label.empty()) continue;
        // Reads data[label] by name, not by position, and compares its first character with "0".
        // VCC_1V8, the only row with unlessZero set, is hidden when its reading starts with 0.
        if (row.unlessZero && zvtools::incasecompare(Named(entry, row.label), "0", 1)) continue;
        const std::string name = row.setting != nullptr ? row.setting : label;
        // For example, row "Vid" with setting "M_Vid" reads data["SET_M_Vid"]. A missing or
        // non-string setting is shown as "N/A".
        std::string setting = Named(entry, ("SET_" + name).c_str());
        if (setting.empty()) setting = "N/A";
        table.push_back({"data", label, members[k].value, setting});
    }
    table.push_back({"line", "-"});
    zvtools::zvtools_print_table_as_readable(table);
}

// Writes the parts in array order with nothing between them, so each part's own tail and `after`
// texts set the spacing. Always returns 0.
template <size_t N>
int PrintParts(const LayoutEntry& entry, const Part (&parts)[N])
{
    for (const Part& part : parts) {
        switch (part.kind) {
            case PartKind::kItems:
                PrintItems(entry, *part.items);
                break;
            case PartKind::kCells:
                PrintCells(entry, part.cells, part.labelWidth);
                break;
            case PartKind::kSettings:
                PrintSettings(entry, part.settings);
                break;
        }
    }
    return 0;
}

// Family rule, tried in order: board type, model prefixes, models excluded.
struct FamilyRule {
    int boardType;                      // -1: any
    std::vector<const char*> prefixes;  // empty: any model
    std::vector<const char*> excluded;
    BoardFamily family;
};

// Rules are tried in order and the first match wins. With board type 0, "KR388..." hits the
// multi-module rule before the KR34 rule's "KR38" prefix, while "KR38J..." reaches the KR34 rule.
// Board type 1 models not starting with KP588 fall to KP3888, board type 0 models matching no
// prefix fall to common, and other board types match no rule.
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

// Compares only as many leading characters as the prefix has, via zvtools::incasecompare.
bool BeginsWith(const std::string& text, const char* prefix)
{
    const std::string p(prefix);
    return zvtools::incasecompare(text, p, static_cast<int>(p.size()));
}

// Layout per command (rows, LayoutCmd order) and family (columns, in the
// order K1, K3, single-die, multi-module, KR34, KR35, common).
const LayoutFunc kLayoutMatrix[6][7] = {
    // gettemp
    {LayoutBt1GetTemp, LayoutBt1GetTemp, LayoutCommonGetTemp, LayoutMultiGetTemp, LayoutKr34GetTemp, LayoutKr34GetTemp,
     LayoutCommonGetTemp},
    // getpwrcur
    {LayoutBt1GetPwrCur, LayoutBt1GetPwrCur, LayoutSingleGetPwrCur, LayoutMultiGetPwrCur, LayoutKr34GetPwrCur,
     LayoutKr34GetPwrCur, LayoutCommonGetPwrCur},
    // getpwrvolt
    {LayoutKp588GetPwrVolt, LayoutKp3888GetPwrVolt, LayoutSingleGetPwrVolt, LayoutMultiGetPwrVolt, LayoutKr34GetPwrVolt,
     LayoutKr35GetPwrVolt, LayoutCommonGetPwrVolt},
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

// Must follow the column order of kLayoutMatrix. kNone and any unlisted value give -1, which
// SelectLayout turns into no layout.
int FamilyColumn(BoardFamily family)
{
    switch (family) {
        case BoardFamily::kKP588:
            return 0;
        case BoardFamily::kKP3888:
            return 1;
        case BoardFamily::kSingleDie:
            return 2;
        case BoardFamily::kMultiModule:
            return 3;
        case BoardFamily::kKR34:
            return 4;
        case BoardFamily::kKR35:
            return 5;
        case BoardFamily::kCommon:
            return 6;
        default:
            return -1;
    }
}

}  // namespace

// Rules for another board type are skipped. A match starts true only when a rule has no prefixes;
// any matching prefix sets it, and any excluded prefix clears it. kNone results when no rule
// matches.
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

// The KP families get nullptr and so no debug line. The %s is filled with the DEBUG level's name
// in PrintBoardLayout.
const char* BoardFamilyDebugLine(BoardFamily family)
{
    switch (family) {
        case BoardFamily::kSingleDie:
            return "[%s:] Enter single die print template.\n";
        case BoardFamily::kMultiModule:
            return "[%s:] Enter KR388 print template.\n";
        case BoardFamily::kKR34:
        case BoardFamily::kKR35:
            return "[%s:] Enter KR34 print template.\n";
        case BoardFamily::kCommon:
            return "[%s:] Enter common print template.\n";
        default:
            return nullptr;
    }
}

// The row comes from the command's enum value and the column from the family. A family without a
// column yields nullptr.
LayoutFunc SelectLayout(LayoutCmd cmd, BoardFamily family)
{
    const int column = FamilyColumn(family);
    if (column < 0) return nullptr;
    return kLayoutMatrix[static_cast<int>(cmd)][column];
}

// board_type and cardType are read from the top level of the entry, not from "data". Each must be
// a JSON string; otherwise it is read as empty.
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
    // std::stoi throws std::invalid_argument when the text has no leading number, an empty
    // board_type included.
    const int boardType = std::stoi(boardText);
    const BoardFamily family = ChooseBoardFamily(boardType, cardType);
    const LayoutFunc layout = SelectLayout(cmd, family);
    // With no layout for the family, nothing is printed and 0 is returned, the same as after
    // printing.
    if (layout == nullptr) return 0;
    const char* debugLine = BoardFamilyDebugLine(family);
    // The debug line is formatted only when DEBUG logging is enabled.
    if (debugLine != nullptr && zvtools::LogEnabled(zvtools::DEBUG))
        zvtools::LogPrint(zvtools::DEBUG, debugLine, zvtools::g_zcLogLevelName[zvtools::DEBUG]);
    return layout(entry);
}

// ---------------------------------------------------------------------------
// The layouts by name (the rows are above)
// ---------------------------------------------------------------------------

int LayoutCommonGetTemp(const LayoutEntry& entry) { return PrintParts(entry, kCommonTemp); }
// Each layout function binds one part list to PrintParts; kLayoutMatrix refers to these functions
// by address, so a new layout needs both a function here and a matrix cell.
int LayoutCommonGetPwrCur(const LayoutEntry& entry) { return PrintParts(entry, kCommonPwrCur); }
int LayoutCommonGetPwrVolt(const LayoutEntry& entry) { return PrintParts(entry, kCommonPwrVolt); }
int LayoutCommonGetPwrCurTh(const LayoutEntry& entry) { return PrintParts(entry, kCommonPwrCurTh); }
int LayoutCommonGetPwr(const LayoutEntry& entry) { return PrintParts(entry, kCommonPwr); }
int LayoutCommonGetAicPinVolt(const LayoutEntry& entry) { return PrintParts(entry, kCommonAicPinVolt); }
int LayoutBoardGetPwrCurTh(const LayoutEntry& entry) { return PrintParts(entry, kBoardPwrCurTh); }
int LayoutBoardGetAicPinVolt(const LayoutEntry& entry) { return PrintParts(entry, kBoardAicPinVolt); }
// Shared by the KP588 and KP3888 columns; the K1 and K3 boards use the same temperature and
// current layouts.
int LayoutBt1GetTemp(const LayoutEntry& entry) { return PrintParts(entry, kBt1Temp); }
int LayoutBt1GetPwrCur(const LayoutEntry& entry) { return PrintParts(entry, kBt1PwrCur); }
int LayoutKp3888GetPwrVolt(const LayoutEntry& entry) { return PrintParts(entry, kKp3888PwrVolt); }
int LayoutKp588GetPwrVolt(const LayoutEntry& entry) { return PrintParts(entry, kKp588PwrVolt); }
int LayoutKr34GetTemp(const LayoutEntry& entry) { return PrintParts(entry, kKr34Temp); }
int LayoutKr34GetPwrCur(const LayoutEntry& entry) { return PrintParts(entry, kKr34PwrCur); }
int LayoutKr34GetPwrVolt(const LayoutEntry& entry) { return PrintParts(entry, kKr34PwrVolt); }
// Used only for the KR35 family; the other temperature and current commands of KR35 reuse the KR34
// layouts.
int LayoutKr35GetPwrVolt(const LayoutEntry& entry) { return PrintParts(entry, kKr35PwrVolt); }
int LayoutMultiGetTemp(const LayoutEntry& entry) { return PrintParts(entry, kMultiTemp); }
int LayoutMultiGetPwrCur(const LayoutEntry& entry) { return PrintParts(entry, kMultiPwrCur); }
int LayoutMultiGetPwr(const LayoutEntry& entry) { return PrintParts(entry, kMultiPwr); }
int LayoutMultiGetPwrVolt(const LayoutEntry& entry) { return PrintParts(entry, kMultiPwrVolt); }
int LayoutSingleGetPwrCur(const LayoutEntry& entry) { return PrintParts(entry, kSinglePwrCur); }
int LayoutSingleGetPwrVolt(const LayoutEntry& entry) { return PrintParts(entry, kSinglePwrVolt); }
// Selected for the single-die family, whose boards show only the M_ pin voltages.
int LayoutSingleGetAicPinVolt(const LayoutEntry& entry) { return PrintParts(entry, kSingleAicPinVolt); }
