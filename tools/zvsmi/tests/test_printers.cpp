// Chip classes and printers: the command maps, the print dispatch, and the
// text and formatted values of the printers on hand-built result documents.
#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_ic.h"
#include "smi_print.h"
#include "zvtools_log.h"

namespace {

// Runs before any test through the comma operator and turns logging off, so log lines reach
// captured stdout only where a test raises the level with LogLevel.
const bool kQuiet = (zvtools::SetLogLevel(zvtools::LOG_OFF), true);

using Pairs = CSmiDataFormat::PairList;

// Scoped switch for the global JSON flag read through SmiDeviceSelect(). It also resets
// std::cout's alignment and fill on exit, because those stream settings persist and would change
// later captured text.
class JsonMode {
public:
    explicit JsonMode(bool on) { SmiDeviceSelect()->bJson = on; }
    ~JsonMode()
    {
        // Always resets to false rather than to the earlier value, so JsonMode scopes must not be
        // nested.
        SmiDeviceSelect()->bJson = false;
        std::cout << std::right << std::setfill(' ');
    }
};

// Scoped log level that always drops back to LOG_OFF, the state kQuiet sets up for every other
// test.
class LogLevel {
public:
    explicit LogLevel(int level) { zvtools::SetLogLevel(level); }
    ~LogLevel() { zvtools::SetLogLevel(zvtools::LOG_OFF); }
};

// Header pairs of a one-die kx9 entry; Kx9HeaderText shows which of them reach the banner.
// cardType picks card-specific layouts, as in the getaicpinvolt cases.
Pairs Kx9Header(const std::string& card = "KP3888")
{
    return {{"SN", "ZV9SN0001"}, {"pci_bus", "0000:02:00.0"}, {"aicId", "0"}, {"cardType", card}, {"board_type", "1"}};
}

// Header pairs of a kx5 entry. The printers parse board_type: " 0" is read as a number, and "x"
// makes the gettemp printer throw after the banner.
Pairs Kx5Header(const std::string& card = "KR3B", const std::string& board = "0")
{
    return {{"devId", "1"}, {"dieId", "0"}, {"dieIndex", "0x00000100"}, {"cardType", card}, {"board_type", board}};
}

// Expected kx9 banner: a 73-wide '=' rule, the entry line with its index, aicId, SN and pci_bus,
// then a 73-wide '-' rule.
std::string Kx9HeaderText(int index)
{
    return std::string(73, '=') + "\nAppointed Device Entry:" + std::to_string(index) +
           " Aic_Id:0 SN:ZV9SN0001 Pci_Bus:0000:02:00.0\n" + std::string(73, '-') + "\n";
}

// Expected kx5 banner, 69 wide, carrying devId, dieId and dieIndex as given in Kx5Header.
std::string Kx5HeaderText(int index)
{
    return std::string(69, '=') + "\nAppointed Device Entry:" + std::to_string(index) +
           " Device_Id:1 Die_Id:0 Die_Index:0x00000100\n" + std::string(69, '-') + "\n";
}

// Builds a shared document holding one entry for cmd, with the given header and data pairs.
std::shared_ptr<CSmiDataFormat> Doc(const char* cmd, const Pairs& header, const Pairs& data)
{
    auto doc = std::make_shared<CSmiDataFormat>();
    doc->AppendEntry(cmd, header, data, false);
    return doc;
}

// Runs the chip's PrintData and returns what it wrote.
template <typename Chip>
std::string Print(const char* word, const std::shared_ptr<CSmiDataFormat>& doc)
{
    // The capture redirects the process's stdout. The flush after PrintData is needed, or text
    // still held in std::cout's buffer would be missing from the result.
    testing::internal::CaptureStdout();
    // A temporary chip is built per call, and PrintData's return value is ignored here.
    Chip(word, doc).PrintData();
    std::cout << std::flush;
    return testing::internal::GetCapturedStdout();
}

// Compact text of the entry PrintData moved to the JSON output.
std::string LastOutput(const CSmiDataFormat& doc)
{
    // Returns "" when there is no output array or it is empty, so an expected "" means nothing was
    // moved.
    const rapidjson::Value* out = doc.jsonOutArray.GetValue();
    if (out == nullptr || !out->IsArray() || out->Empty()) return "";
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    (*out)[out->Size() - 1]["data"].Accept(writer);
    // The compact Writer emits no whitespace, so the tests can compare exact strings such as
    // {"GCLK":"1500 MHz"}.
    return buffer.GetString();
}

// Left- and right-justify to width w, like setw; text already w or longer is returned unchanged.
// Example: Lf("GCLK:", 11) gives "GCLK:" followed by six blanks.
std::string Lf(const std::string& t, size_t w) { return t.size() >= w ? t : t + std::string(w - t.size(), ' '); }
std::string Rf(const std::string& t, size_t w) { return t.size() >= w ? t : std::string(w - t.size(), ' ') + t; }

// Keys in the table's iteration order; the first test pins that order.
std::vector<std::string> Words(const CheckTable& t)
{
    std::vector<std::string> w;
    for (const auto& r : t) w.push_back(r.first);
    return w;
}
std::vector<std::string> Words(const PrintTable& t)
{
    std::vector<std::string> w;
    for (const auto& r : t) w.push_back(r.first);
    return w;
}

// Whole vectors are compared, so a missing, extra or reordered command fails the test. The two
// chips list getpwr at different places in their check tables.
TEST(ChipMaps, WordsInInsertionOrder)
{
    EXPECT_EQ(Words(Kx9CheckTable()),
              (std::vector<std::string>{"setfreq", "getpwr", "setpwrcurth", "setpinvolt", "setpwrvolt", "settempth",
                                        "enable", "disable", "query", "setpsmmod", "psmdisable", "kr3bboost", "getvcc",
                                        "setvcc", "setconfig"}));
    EXPECT_EQ(Words(Kx5CheckTable()), (std::vector<std::string>{"setfreq", "setpwrcurth", "setpinvolt", "setpwrvolt",
                                                                "settempth", "enable", "disable", "query", "setpsmmod",
                                                                "psmdisable", "kr3bboost", "getpwr", "setconfig"}));
    EXPECT_EQ(Words(Kx9PrintTable()),
              (std::vector<std::string>{
                  "getfreq",         "getpwr",         "getpwrcur",   "getpwrcurth", "getpinvolt",   "getaicpinvolt",
                  "getpvtvolt",      "gettemp",        "gettempth",   "getmem",      "getboardinfo", "getcardmode",
                  "getpsm",          "getbmcuversion", "getversion",  "list",        "query",        "pcie",
                  "getringbufutili", "getfanmode",     "getfanspeed", "getpwrvolt",  "summary",      "dmon",
                  "getbmcustat",     "setfreq"}));
    EXPECT_EQ(Words(Kx5PrintTable()),
              (std::vector<std::string>{"getfreq",     "setfreq",       "getpwr",      "getpwrcur", "getpwrcurth",
                                        "getpinvolt",  "getaicpinvolt", "getpvtvolt",  "gettemp",   "gettempth",
                                        "getmem",      "getboardinfo",  "getcardmode", "getpsm",    "getbmcuversion",
                                        "getversion",  "list",          "query",       "pcie",      "getringbufutili",
                                        "getfanmode",  "getfanspeed",   "getpwrvolt",  "summary",   "getsriov",
                                        "getbmcustat", "dmon"}));
    // A null document is enough to build a chip when only its maps are read.
    CKX9 kx9("gettemp", nullptr);
    CKX5 kx5("gettemp", nullptr);
    // setfreq reuses the getfreq printer on both chips, which is why the clock test prints through
    // "setfreq".
    EXPECT_EQ(kx9.mapPrint.at("setfreq"), &Kx9Print_getfreq);
    EXPECT_EQ(kx5.mapPrint.at("setfreq"), &Kx5Print_getfreq);
    // On kx9 both threshold commands share one printer, while kx5 has its own gettempth printer.
    EXPECT_EQ(kx9.mapPrint.at("gettempth"), &Kx9PrintThresholds);
    EXPECT_EQ(kx9.mapPrint.at("getpwrcurth"), &Kx9PrintThresholds);
    EXPECT_EQ(kx5.mapPrint.at("gettempth"), &Kx5Print_gettempth);
    EXPECT_EQ(kx9.mapPrint.at("dmon"), &Kx9Print_dmon);
    // kx5 has no dmon printer of its own and falls back to the generic one.
    EXPECT_EQ(kx5.mapPrint.at("dmon"), &Kx5PrintGeneric);
    // These counts match the vector lengths above.
    EXPECT_EQ(kx9.mapCheck.size(), 15u);
    EXPECT_EQ(kx5.mapPrint.size(), 27u);
}

// Each PrintData consumes the current entry. After two calls, nEntryIndex has advanced by two and
// the output array has two elements. The working document and entry list are left empty.
TEST(ChipDispatch, PrintDataMovesEachEntryToTheOutput)
{
    JsonMode json(true);
    auto doc = Doc("gettemp", Kx5Header(), {{"Sysc", "2500"}});
    const int before = doc->nEntryIndex;
    // Stdout is captured only to keep it out of the test log; kx9 writes a JSON line even in JSON
    // mode.
    testing::internal::CaptureStdout();
    EXPECT_EQ(CKX5("gettemp", doc).PrintData(), 0);
    // The second entry is appended after the first print, so the kx9 print reads it.
    doc->AppendEntry("gettemp", Kx9Header(), {{"GFX0T0", "455"}}, false);
    EXPECT_EQ(CKX9("gettemp", doc).PrintData(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(doc->nEntryIndex, before + 2);
    ASSERT_EQ(doc->jsonOutArray.GetValue()->Size(), 2u);
    // The last output is the kx9 entry: 455 tenths gives "45.5 C".
    EXPECT_EQ(LastOutput(*doc), R"({"GFX0T0":"45.5 C"})");
    EXPECT_TRUE(doc->jsonDoc.Empty());
    EXPECT_TRUE(doc->jsonEntries.Empty());
}

// getsriov is absent from Kx9PrintTable. The message is printed, the entry index stays 0 and the
// entry is not consumed.
TEST(ChipDispatch, UnknownWordTouchesNothing)
{
    auto doc = Doc("getsriov", Kx9Header(), {{"a", "1"}});
    EXPECT_EQ(Print<CKX9>("getsriov", doc), "Not support this function.\n");
    EXPECT_EQ(doc->nEntryIndex, 0);
    EXPECT_FALSE(doc->jsonEntries.Empty());
    // PrintDataFor returns kNoChip for chip code 5 without printing.
    EXPECT_EQ(smi::PrintDataFor(5, "gettemp", doc), smi::kNoChip);
}

// kx9 clocks come in Hz and print as whole MHz: 1500000000 gives 1500 MHz. The text uses a fixed
// grid of two rows: GCLK, DCLK, ECLK, then OCLK, VDSPCLK, ODSPCLK. A missing clock shows a blank
// 8-wide value.
TEST(SensorPrinters, ClockOutput)
{
    auto doc = Doc("getfreq", Kx9Header(),
                   {{"GCLK", "1500000000"}, {"DCLK", "800000000"}, {"lpvtclk", "25000"}, {"OCLK", "1000000000"}});
    // Each cell is an 11-wide left label and an 8-wide right value. Cells are joined by four
    // blanks, with none after the last cell of a row.
    const std::string cell = Lf("GCLK:", 11) + Rf("1500 MHz", 8);
    EXPECT_EQ(Print<CKX9>("getfreq", doc), Kx9HeaderText(0) + cell + "    " + Lf("DCLK:", 11) + Rf("800 MHz", 8) +
                                               "    " + Lf("ECLK:", 11) + std::string(8, ' ') + "\n" + Lf("OCLK:", 11) +
                                               Rf("1000 MHz", 8) + "    " + Lf("VDSPCLK:", 11) + std::string(8, ' ') +
                                               "    " + Lf("ODSPCLK:", 11) + std::string(8, ' ') + "\n\n");
    // lpvtclk is not in the text grid but still reaches the output, in KHz: 25000 gives 25 KHz.
    EXPECT_EQ(LastOutput(*doc), R"({"GCLK":"1500 MHz","DCLK":"800 MHz","lpvtclk":"25 KHz","OCLK":"1000 MHz"})");

    // kx5 cells keep their trailing four blanks, unlike the kx9 grid.
    auto item = [](const char* n, const char* v) {
        return Lf(std::string(n) + ":", 11) + Rf(v, 8) + "    ";
    };
    // kx5 prints entries in data order, three per row. With four entries the row breaks after the
    // third, and the block ends with a single newline.
    auto four = Doc("getfreq", Kx5Header(),
                    {{"OCLK", "800000000"}, {"ODSPCLK", "1000000"}, {"VCLK", "0"}, {"ECLK", "2000000"}});
    EXPECT_EQ(Print<CKX5>("setfreq", four), Kx5HeaderText(0) + item("OCLK", "800 MHz") + item("ODSPCLK", "1 MHz") +
                                                item("VCLK", "0 MHz") + "\n" + item("ECLK", "2 MHz") + "\n");
    // With exactly three entries the row break and the closing newline both follow the third cell,
    // giving "\n\n".
    auto three = Doc("getfreq", Kx5Header(), {{"OCLK", "800000000"}, {"ODSPCLK", "1000000"}, {"VCLK", "0"}});
    EXPECT_EQ(Print<CKX5>("getfreq", three),
              Kx5HeaderText(0) + item("OCLK", "800 MHz") + item("ODSPCLK", "1 MHz") + item("VCLK", "0 MHz") + "\n\n");
}

// In JSON mode kx5 gettemp writes nothing to stdout. Values are hundredths: 2500 gives 25.0 C and
// -500 gives -5.0 C. 20000 becomes N/A.
TEST(SensorPrinters, TemperatureFormattingAndJsonMode)
{
    {
        JsonMode json(true);
        auto kx5 = Doc("gettemp", Kx5Header(), {{"Sysc", "2500"}, {"Vnocv", "-500"}, {"Pfx", "20000"}});
        EXPECT_EQ(Print<CKX5>("gettemp", kx5), "");
        EXPECT_EQ(LastOutput(*kx5), R"({"Sysc":"25.0 C","Vnocv":"-5.0 C","Pfx":"N/A"})");

        // kx9 uses tenths and shows -1 as N/A. It writes exactly one JSON line, containing the
        // data object, with a single newline at the end.
        auto kx9 = Doc("gettemp", Kx9Header(), {{"GFX0T0", "455"}, {"GFX0T1", "-1"}});
        const std::string line = Print<CKX9>("gettemp", kx9);
        EXPECT_NE(line.find(R"("data":{"GFX0T0":"45.5 C","GFX0T1":"N/A"})"), std::string::npos) << line;
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1);

        // gettempth in JSON mode keeps the raw value "80" with no unit.
        auto gettempth = Doc("gettempth", Kx5Header(), {{"Iftemp", "80"}});
        EXPECT_EQ(Print<CKX5>("gettempth", gettempth), "");
        EXPECT_EQ(LastOutput(*gettempth), R"({"Iftemp":"80"})");
    }
    // In text mode 80 prints as "80.0 C", and 20000 shows as N/A. The output keeps the raw
    // strings, so text formatting does not rewrite the document.
    auto th = Doc("gettempth", Kx5Header(), {{"Iftemp", "80"}, {"Sdtemp", "20000"}});
    EXPECT_EQ(Print<CKX5>("gettempth", th), Kx5HeaderText(0) + "Iftemp:  80.0 C     Sdtemp:  N/A     \n");
    EXPECT_EQ(LastOutput(*th), R"({"Iftemp":"80","Sdtemp":"20000"})");
}

// The KR3B layout uses 8-wide labels and 8-wide values with a four-blank separator after each
// cell, all on one line.
TEST(SensorPrinters, TemperatureLayoutsPerCard)
{
    // Single-die card: the common gettemp layout.
    auto kx5 = Doc("gettemp", Kx5Header("KR3B"), {{"Sysc", "2500"}, {"Vnocv", "3000"}});
    EXPECT_EQ(Print<CKX5>("gettemp", kx5), Kx5HeaderText(0) + Lf("Sysc:", 8) + Rf("25.0 C", 8) + "    " +
                                               Lf("Vnocv:", 8) + Rf("30.0 C", 8) + "    \n");
    // A board type with leading blanks counts; one that is not a number ends the printer after the header.
    auto blank = Doc("gettemp", Kx5Header("KR34", " 0"), {{"Sysc", "2500"}});
    // KR34 with board type " 0" adds a "Soc Sensor:" heading above the same cells.
    EXPECT_EQ(Print<CKX5>("gettemp", blank),
              Kx5HeaderText(0) + "Soc Sensor:\n" + Lf("Sysc:", 8) + Rf("25.0 C", 8) + "    \n");
    auto bad = Doc("gettemp", Kx5Header("KR34", "x"), {{"Sysc", "2500"}});
    // The capture is started by hand because Print would not return past the exception.
    // GetCapturedStdout must still run to end the capture.
    testing::internal::CaptureStdout();
    EXPECT_THROW(CKX5("gettemp", bad).PrintData(), std::invalid_argument);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Kx5HeaderText(0));
    // KR34 with board type 2 prints the banner and no sensor section.
    auto none = Doc("gettemp", Kx5Header("KR34", "2"), {{"Sysc", "2500"}});
    EXPECT_EQ(Print<CKX5>("gettemp", none), Kx5HeaderText(0));
}

TEST(SensorPrinters, SingleDieLayoutWritesItsDebugLine)
{
    // The level stays at DEBUG for both prints in this test.
    LogLevel debug(zvtools::DEBUG);
    auto doc = Doc("getpwr", Kx5Header("KR3B"), {{"Ddr", "1000000"}, {"Total", "75300000"}});
    // The debug line comes between banner and rows. Only Total is shown: 75300000 divided by a
    // million gives 75.3 W, and Ddr does not appear.
    EXPECT_EQ(Print<CKX5>("getpwr", doc),
              Kx5HeaderText(0) + "[DEBUG:] Enter single die print template.\n" + "Total:  75.3 W      \n");
    auto bt1 = Doc("getpwr", Kx5Header("KP3888", "1"), {{"Total", "75300000"}});
    // KP3888 with board type 1 shows the same Total row, but writes no debug line.
    EXPECT_EQ(Print<CKX5>("getpwr", bt1), Kx5HeaderText(0) + "Total:  75.3 W      \n");
}

TEST(SensorPrinters, PowerAndCurrent)
{
    auto kx9 = Doc("getpwr", Kx9Header(), {{"TOTAL", "75300"}});
    // kx9 power is in milliwatts: 75300 gives 75.3 W. The label "Total: " is 14 wide and the value
    // is 8 wide.
    EXPECT_EQ(Print<CKX9>("getpwr", kx9), Kx9HeaderText(0) + Lf("Total: ", 14) + Rf("75.3 W", 8) + "    \n");
    {
        JsonMode json(true);
        auto quiet = Doc("getpwr", Kx9Header(), {{"TOTAL", "75300"}});
        EXPECT_EQ(Print<CKX9>("getpwr", quiet), "");
        EXPECT_EQ(LastOutput(*quiet), R"({"TOTAL":"75.3 W"})");
        // kx5 getpwrcur leaves the current raw in the output ("1250").
        auto kx5 = Doc("getpwrcur", Kx5Header(), {{"Vid", "1250"}});
        EXPECT_EQ(Print<CKX5>("getpwrcur", kx5), "");
        EXPECT_EQ(LastOutput(*kx5), R"({"Vid":"1250"})");
    }
    // kx9 current is in milliamps, printed in amps with two decimals. Main is printed before Aux
    // whatever their order in the data, while the output keeps data order.
    auto cur = Doc("getpwrcur", Kx9Header(), {{"Aux", "1250"}, {"Main", "12000"}});
    EXPECT_EQ(Print<CKX9>("getpwrcur", cur), Kx9HeaderText(0) + "Main Power(12V): " + Rf("12.00 A", 6) +
                                                 "    Aux Power(3.3V): " + Rf("1.25 A", 6) + "\n\n");
    EXPECT_EQ(LastOutput(*cur), R"({"Aux":"1.25 A","Main":"12.00 A"})");

    // The unit of Gf_Main_Threshold depends on the card type. "KT3N" and the lowercase, longer
    // "kt3nz" both give W; "KT3" and "KR3B" give mA.
    struct Case {
        const char* card;
        const char* shown;
    };
    const Case thresholds[] = {{"KT3N", "150 W"}, {"kt3nz", "150 W"}, {"KT3", "150 mA"}, {"KR3B", "150 mA"}};
    for (const Case& c : thresholds) {
        JsonMode json(true);
        auto th = Doc("getpwrcurth", Kx5Header(c.card), {{"Gf_Main_Threshold", "150"}});
        Print<CKX5>("getpwrcurth", th);
        EXPECT_EQ(LastOutput(*th), std::string(R"({"Gf_Main_Threshold":")") + c.shown + "\"}") << c.card;
    }
}

// Each case builds a working document that has no "data" member. The printers react differently:
// an unprefixed message, an ERROR log line, that line followed by the raw document in JSON mode,
// or nothing at all.
TEST(SensorPrinters, MissingDataReactions)
{
    struct Case {
        bool kx9;
        const char* word;
        bool json;
        const char* out;
    };
    const Case cases[] = {
        {true, "getfreq", false, "Member 'data' not found.\n"},
        {true, "gettemp", false, "[ERROR:] Member 'data' not found.\n"},
        {true, "gettemp", true, "[ERROR:] Member 'data' not found.\n{\"x\":1}\n"},
        {false, "getpwrcur", false, ""},
        {false, "getfanmode", false, "Member 'data' not found.\n"},
        {false, "getpinvolt", false, ""},
    };
    for (const Case& c : cases) {
        // ERROR level is needed for the "[ERROR:]" lines to appear.
        LogLevel error(zvtools::ERROR);
        JsonMode json(c.json);
        auto doc = std::make_shared<CSmiDataFormat>();
        // A working document that holds something other than "data".
        doc->jsonDoc._CreateDocument();
        doc->jsonDoc.GetDocument()->SetObject();
        doc->jsonDoc.GetDocument()->AddMember("x", 1, doc->jsonDoc.GetDocument()->GetAllocator());
        const std::string out = c.kx9 ? Print<CKX9>(c.word, doc) : Print<CKX5>(c.word, doc);
        EXPECT_EQ(out, c.out) << c.word << " json " << c.json;
    }
}

// For kx9 getpwrvolt, main, Aux and GFX_SC are turned from mV into volts with three decimals,
// while MC_VID stays in mV.
TEST(SensorPrinters, Voltages)
{
    JsonMode json(true);
    auto kx9 =
        Doc("getpwrvolt", Kx9Header(), {{"main", "12100"}, {"Aux", "3300"}, {"MC_VID", "850"}, {"GFX_SC", "900"}});
    Print<CKX9>("getpwrvolt", kx9);
    EXPECT_EQ(LastOutput(*kx9), R"({"main":"12.100 V","Aux":"3.300 V","MC_VID":"850 mV","GFX_SC":"0.900 V"})");
    const Pairs six = {{"a", "1000"}, {"b", "1000"}, {"c", "1000"}, {"d", "1000"}, {"e", "1000"}, {"f", "1000"}};
    // With card "kr388" the first five values are shown in volts and the sixth in mV; the
    // lowercase name still selects this rule.
    auto kr388 = Doc("getpwrvolt", Kx5Header("kr388"), six);
    Print<CKX5>("getpwrvolt", kr388);
    EXPECT_EQ(LastOutput(*kr388),
              R"({"a":"1.000 V","b":"1.000 V","c":"1.000 V","d":"1.000 V","e":"1.000 V","f":"1000 mV"})");
    // "KR388X" does not take the kr388 rule: only the first three values are shown in volts.
    auto longer = Doc("getpwrvolt", Kx5Header("KR388X"), six);
    Print<CKX5>("getpwrvolt", longer);
    EXPECT_EQ(LastOutput(*longer),
              R"({"a":"1.000 V","b":"1.000 V","c":"1.000 V","d":"1000 mV","e":"1000 mV","f":"1000 mV"})");
    // kx9 getpinvolt in JSON mode prints the raw JSON line and no text table.
    auto pin = Doc("getpinvolt", Kx9Header(), {{"VID", "800"}});
    const std::string line = Print<CKX9>("getpinvolt", pin);
    EXPECT_NE(line.find(R"({"VID":"800"})"), std::string::npos);
    EXPECT_EQ(line.find("VID:"), std::string::npos);
}

TEST(SensorPrinters, OwnPlainTables)
{
    // Fan rows use a 10-wide right-justified label with its colon and an 8-wide right-justified
    // value. The block ends with a blank line.
    auto fan = Doc("getfanmode", Kx5Header(), {{"Fan0", "auto"}, {"Fan1", "manual"}});
    EXPECT_EQ(Print<CKX5>("getfanmode", fan), Kx5HeaderText(0) + "      Fan0:    auto\n      Fan1:  manual\n\n");
    auto pin = Doc("getpinvolt", Kx5Header(), {{"Vid", "800"}, {"Dlc", "810"}});
    EXPECT_EQ(Print<CKX5>("getpinvolt", pin), Kx5HeaderText(0) + "Vid: 800         Dlc: 810         \n");
    // kx9 pairs SET_VID with VID on one row: a 17-wide name, the value left-justified in 9, "/",
    // then the set value right-justified in 9.
    auto kx9pin = Doc("getpinvolt", Kx9Header(), {{"VID", "800"}, {"SET_VID", "810"}});
    const std::string table = Print<CKX9>("getpinvolt", kx9pin);
    EXPECT_EQ(table.substr(Kx9HeaderText(0).size(), 36), Lf("VID:", 17) + Lf("800", 9) + "/" + Rf("810", 9));
    // Rows in the fixed list are printed even without data, such as VDDIO with both values blank.
    EXPECT_NE(table.find(Lf("VDDIO:", 17) + std::string(9, ' ') + "/" + std::string(9, ' ')), std::string::npos);
    struct Case {
        const char* card;
        const char* firstLine;
    };
    // On KP3888, MC_VID shows under a short "VID:" label and the table fits on one line. KP3488
    // keeps the MC_ names and uses two lines.
    const Case aic[] = {{"KP3888", "VID:      800   GFX:         "}, {"KP3488", "MC_VID:           800   MC_GFX: "}};
    for (const Case& c : aic) {
        auto d = Doc("getaicpinvolt", Kx9Header(c.card), {{"MC_VID", "800"}});
        const std::string out = Print<CKX9>("getaicpinvolt", d).substr(Kx9HeaderText(0).size());
        EXPECT_EQ(out.substr(0, std::string(c.firstLine).size()), c.firstLine) << c.card;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::string(c.card) == "KP3888" ? 1 : 2) << c.card;
    }
}

TEST(BoardPrinters, InventoryBlocks)
{
    // The first pair is printed as the heading row after "  #". The following pairs are numbered
    // from 0, with 25-wide right-justified columns, between a 69-wide '-' rule and a closing '='
    // rule.
    auto info = Doc("getboardinfo", Kx9Header(), {{"Name", "Value"}, {"Model", "KP3888"}, {"Serial", "S1"}});
    EXPECT_EQ(Print<CKX9>("getboardinfo", info), Kx9HeaderText(0) + "  #" + Rf("Name", 25) + Rf("Value", 25) + "\n" +
                                                     std::string(69, '-') + "\n" + "  0" + Rf("Model", 25) +
                                                     Rf("KP3888", 25) + "\n" + "  1" + Rf("Serial", 25) + Rf("S1", 25) +
                                                     "\n" + std::string(69, '=') + "\n\n");
    // title, k1 to k9, bboxMode and Die0Bbox. The kx5 table shows rows up to k7 at index 6, then
    // Die0Bbox as row 7; k8 never appears.
    Pairs ten = {{"title", "x"}};
    for (int i = 1; i < 10; ++i) ten.push_back({"k" + std::to_string(i), "v" + std::to_string(i)});
    ten.push_back({"bboxMode", "0"});
    ten.push_back({"Die0Bbox", "box"});
    const std::string kx5 = Print<CKX5>("getboardinfo", Doc("getboardinfo", Kx5Header(), ten));
    EXPECT_NE(kx5.find("  6" + Rf("k7", 25) + Rf("v7", 25) + "\n  7" + Rf("Die0Bbox", 25) + Rf("box", 25) + "\n"),
              std::string::npos);
    EXPECT_EQ(kx5.find("k8"), std::string::npos);

    // h1[1] is the dieId pair. With die 1 there is no banner, and each value, including the "Die1
    // Bk" one, prints as " - Die1 - value".
    auto die1 = Pairs{{"Die1", "1.0"}, {"Die1 Bk", "0.9"}};
    Pairs h1 = Kx5Header();
    h1[1].second = "1";
    EXPECT_EQ(Print<CKX5>("getversion", Doc("getversion", h1, die1)), " - Die1 - 1.0\n - Die1 - 0.9\n");
    const std::string v0 = Print<CKX5>(
        "getversion", Doc("getversion", Kx5Header(), {{"Fwversion", "2.1"}, {"VideoVersion", "N/A"}, {"Die0", "3"}}));
    // For die 0 the list is titled with devId. A value of N/A prints just the library name, while
    // Die0 keeps its value.
    EXPECT_EQ(v0, Kx5HeaderText(0) +
                      "Device 1 version list\n - 2.1\nExtern dynamic lib version:\n - VideoVersion\n"
                      " - Die0 - 3\n");

    const std::string mem = Print<CKX9>(
        "getmem", Doc("getmem", Kx9Header(),
                      {{"Gfx free memory", "1 GB"}, {"Total memory", "8 GB"}, {"Physical memory", "16 GB"}}));
    // Share, which shows the Total memory value, comes before the Gfx row and then Gfx Display.
    // The Physical memory line precedes the Detail section.
    const size_t share = mem.find("Share");
    const size_t gfx = mem.find("Gfx  ");
    const size_t display = mem.find("Gfx Display");
    EXPECT_TRUE(share < gfx && gfx < display) << mem;
    EXPECT_NE(mem.find(Lf("Share", 15) + Lf("8 GB", 25)), std::string::npos);
    EXPECT_NE(mem.find("Physical memory: 16 GB\n\nDetail:\n"), std::string::npos);
}

TEST(BoardPrinters, PcieRingsAndMonitor)
{
    // barstatus prints the decimal size in hex: 4096 becomes 0x1000.
    auto bar = Doc("pcie", Kx9Header(), {{"param", "barstatus"}, {"bar0", "4096"}});
    EXPECT_EQ(Print<CKX9>("pcie", bar), Kx9HeaderText(0) + "bar0     0x1000\n");
    // FWVER prints only the version string, left-justified in 15.
    auto fw = Doc("pcie", Kx5Header(), {{"param", "FWVER"}, {"fw", "1.2.3"}});
    EXPECT_EQ(Print<CKX5>("pcie", fw), Kx5HeaderText(0) + Lf("1.2.3", 15) + "\n");

    // Ring records are nested objects, which AppendEntry's flat string pairs cannot express. The
    // entry is therefore attached to the working document and its data object is refilled by hand.
    auto rings = std::make_shared<CSmiDataFormat>();
    rings->AppendEntry("getringbufutili", Kx9Header(), {{"x", "y"}}, false);
    rings->AttachData();
    auto& alloc = rings->jsonDoc.GetDocument()->GetAllocator();
    rapidjson::Value& data = (*rings->jsonDoc.GetValue())["data"][0]["data"];
    data.RemoveAllMembers();
    auto ring = [&alloc](const char* rd, const char* wr, const char* count) {
        rapidjson::Value r(rapidjson::kObjectType);
        r.AddMember("Rd", rapidjson::Value(rd, alloc), alloc);
        r.AddMember("Wr", rapidjson::Value(wr, alloc), alloc);
        r.AddMember("Elem Count", rapidjson::Value(count, alloc), alloc);
        r.AddMember("Elem Size", "64", alloc);
        return r;
    };
    // Rings named with the AI_PIPE_BUF___ prefix are left out of the table.
    data.AddMember("AI_PIPE_BUF___", ring("0", "1", "2"), alloc);
    data.AddMember("cmd_ring", ring("30", "10", "100"), alloc);
    data.AddMember("empty", ring("0", "0", "0"), alloc);
    const std::string out = Print<CKX9>("getringbufutili", rings);
    EXPECT_EQ(out.find("AI_PIPE"), std::string::npos);
    // 80.00 matches (Wr − Rd + Elem Count) / Elem Count = (10 − 30 + 100) / 100.
    EXPECT_NE(out.find(Rf("cmd_ring", 16) + ":" + Rf("30", 6) + Rf("10", 6) + Rf("100", 13) + Rf("64", 12) +
                       Rf("80.00", 14) + "%\n"),
              std::string::npos)
        << out;
    // An empty ring with a count of 0 shows 0.00%. As the last row it is followed by the blank
    // line.
    EXPECT_NE(out.find(Rf("0.00", 14) + "%\n\n"), std::string::npos);

    // Rows show aic and pwd, then "|", then die and temp. The second die of the same aic blanks
    // the first 14 columns, and its missing temp is left out.
    auto mon = Doc("dmon", Kx9Header(), {{"die", "0"}, {"aic", "3"}, {"pwd", "70"}, {"temp", "45"}});
    mon->AppendEntry("dmon", Kx9Header(), {{"die", "1"}, {"aic", "3"}, {"pwd", "70"}}, false);
    const std::string rows = Print<CKX9>("dmon", mon);
    EXPECT_NE(rows.find("  3       70  |    0        45"), std::string::npos) << rows;
    EXPECT_NE(rows.find("\n" + std::string(14, ' ') + "|    1"), std::string::npos) << rows;
}

TEST(BoardPrinters, ListAndSummary)
{
    auto list = std::make_shared<CSmiDataFormat>();
    list->AppendEntry("list", {},
                      {{"AIC", "0"},
                       {"Name", "KP3888"},
                       {"PFVF", "PF"},
                       {"dev_id", "0"},
                       {"PCIE Bus ID", "0000:02:00.0"},
                       {"Package ID", "0"},
                       {"Devfn", "1"},
                       {"Pfn", "0"},
                       {"SN", "ZV9"}},
                      false);
    list->AppendEntry("list", {},
                      {{"AIC", "0"},
                       {"PFVF", "VF"},
                       {"dev_id", "1"},
                       {"Package ID", "0"},
                       {"Devfn", "2"},
                       {"Pfn", "0"},
                       {"Vfn", "3"}},
                      false);
    const std::string out = Print<CKX9>("list", list);
    // The table is framed by 115-wide '=' rules. The PF row shows AIC, Name, dev_id, PFVF and bus,
    // then Package:Devfn:Pfn:Vfn with '-' for the missing Vfn.
    EXPECT_NE(out.find(std::string(115, '=') + "\n" + Rf("0", 5) + Rf("KP3888", 12) + Rf("0", 7) + "   " + Lf("PF", 9) +
                       Lf("0000:02:00.0", 16) + Lf("0:1:0:-", 23)),
              std::string::npos)
        << out;
    // Before a VF row comes a partial rule: 19 blanks and 96 dashes. The VF row leaves AIC and
    // Name blank (23 blanks) and the bus empty.
    EXPECT_NE(out.find(std::string(19, ' ') + std::string(96, '-') + "\n" + std::string(23, ' ') + Lf("1", 4) +
                       Rf("VF", 5) + "    " + Lf("", 16) + Lf("0:2:0:3", 21)),
              std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 116), std::string(115, '=') + "\n");

    auto summary = std::make_shared<CSmiDataFormat>();
    summary->AppendEntry("summary", {},
                         {{"busNum", "2"},
                          {"aic_id", "0"},
                          {"pack_id", "1"},
                          {"Vol_SC_SOC", "750"},
                          {"Vol_MC_SOC", "800"},
                          {"dev_id", "0"}},
                         false);
    summary->AppendEntry("summary", {}, {{"PID", "N/A"}}, false);
    const std::string s = Print<CKX9>("summary", summary);
    // Vol_SC_SOC appears after a column bar, but Vol_MC_SOC is not shown.
    EXPECT_NE(s.find("|" + Rf("750", 8)), std::string::npos) << s;
    EXPECT_EQ(s.find(Rf("800", 8)), std::string::npos);
    // The second entry's PID of N/A ends the output with the no-process line.
    EXPECT_EQ(s.substr(s.size() - 22), "No process is running\n");
}

TEST(BoardPrinters, Kx5SummaryPackageRulesByCard)
{
    // Two entries share a package id. The first carries the readings, and the second is the
    // process entry with PID N/A.
    auto run = [](const std::string& card, const std::string& pkg) {
        auto doc = std::make_shared<CSmiDataFormat>();
        doc->AppendEntry("summary", {},
                         {{"Pkg_Id", pkg},
                          {"dev_id", "0"},
                          {"die_id", "1"},
                          {"cardType", card},
                          {"Soc", "750"},
                          {"Dlc", "800"},
                          {"Vid", "760"},
                          {"T-Max", "46"},
                          {"Outlet", "33.0 C"},
                          {"V_Vid", "700"},
                          {"P_Total", "24 W"},
                          {"V_KRN3", "901 mV"},
                          {"P_KRN3", "9 W"},
                          {"P_Aic_Total", "60 W"},
                          {"die1bboxtype", "R883"},
                          {"die0bboxtype", "R880"}},
                         false);
        doc->AppendEntry("summary", {},
                         {{"Pkg_Id", pkg},
                          {"die_id", "1"},
                          {"cardType", card},
                          {"T-Max", "46"},
                          {"Soc", "1"},
                          {"Dlc", "1"},
                          {"Vid", "1"},
                          {"V_Vid", "1"},
                          {"PID", "N/A"}},
                         false);
        return Print<CKX5>("summary", doc);
    };
    const std::string kr388 = run("KR388", "3");
    // For KR388 the power column shows P_KRN3 with the "/70 w" cap, alongside V_KRN3, the aic
    // total and the outlet temperature.
    EXPECT_NE(kr388.find("9 W/70 w"), std::string::npos) << kr388;
    EXPECT_NE(kr388.find("901 mV"), std::string::npos);
    EXPECT_NE(kr388.find("   R883"), std::string::npos);  // odd die: die1bboxtype
    EXPECT_NE(kr388.find("60 W"), std::string::npos);
    EXPECT_NE(kr388.find("33.0 C"), std::string::npos);
    const std::string other = run("KR3B", "0");
    // Other cards show P_Total against the "/70 W" cap, and again without it further along the
    // line.
    EXPECT_NE(other.find("24 W/70 W"), std::string::npos) << other;
    EXPECT_NE(other.find("|          24 W  "), std::string::npos);  // power without the cap
    // The voltage row shows V_Vid, a "-" column, T-Max with one decimal, then Soc, Vid and Dlc in
    // mV, closing with "|".
    EXPECT_NE(other.find("700 mV          -      46.0 C   750 mV   760 mV   800 mV|"), std::string::npos);
    EXPECT_NE(other.find("Process Info:\nAIC/DIE    PID      Process Name"), std::string::npos);
    EXPECT_NE(other.find("|           N/A"), std::string::npos);
    // The last 120 characters are the closing 117-dash box line with its corners and newline.
    EXPECT_EQ(other.substr(other.size() - 120), "+" + std::string(117, '-') + "+\n");
}

TEST(BoardPrinters, ListGroupsDiesOfOneCard)
{
    auto kx5 = std::make_shared<CSmiDataFormat>();
    for (const char* die : {"0", "1"})
        kx5->AppendEntry("list", {}, {{"AIC", "0"}, {"Name", "KR38"}, {"Die ID", die}, {"PFVF", "PF"}}, false);
    const std::string table = Print<CKX5>("list", kx5);
    // One card: the heading rule only, and a partial rule before the second die.
    size_t rules = 0;
    // Each "\n|=" marks a full rule. The search restarts one character past every hit.
    for (size_t at = table.find("\n|="); at != std::string::npos; at = table.find("\n|=", at + 1)) ++rules;
    EXPECT_EQ(rules, 1u) << table;
    // Two blank columns (6 and 8 wide), then 3 blanks before the rule starts.
    EXPECT_NE(table.find("\n|" + std::string(17, ' ') + "---"), std::string::npos) << table;

    auto kx9 = std::make_shared<CSmiDataFormat>();
    // An entry with AIC and PFVF of N/A still gets a partial rule and a row holding only its SN.
    kx9->AppendEntry("list", {}, {{"AIC", "N/A"}, {"PFVF", "N/A"}, {"SN", "S"}}, false);
    const std::string lone = Print<CKX9>("list", kx9);
    // 14 is the length of "Nulldisp_Node\n", the end of the heading.
    const size_t body = lone.find("Nulldisp_Node\n") + 14;
    EXPECT_EQ(lone.substr(body, 19 + 96 + 1), std::string(19, ' ') + std::string(96, '-') + "\n");
    // 116 skips the 19 blanks, the 96 dashes and the newline of the partial rule. The SN is
    // right-justified in 17, followed by 69 blanks.
    EXPECT_EQ(lone.substr(body + 116, 17 + 69), Rf("S", 17) + std::string(69, ' '));
}

}  // namespace
