// The result document: entries, the generic listing, tables and JSON output.
#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "smi_data_format.h"
#include "smi_device_select.h"
#include "zvtools_log.h"

namespace {

// Runs SetLogLevel(LOG_OFF) during static initialisation, through the comma expression, so logging
// is off before any test runs. The bool itself is never read.
const bool kQuiet = (zvtools::SetLogLevel(zvtools::LOG_OFF), true);

// Compact text of the value a handle points at.
std::string TextOf(const zvtools::CZvtoolsJson& json)
{
    // A null handle yields an empty string, so a test with nothing written fails on the comparison
    // instead of dereferencing null.
    if (json.GetValue() == nullptr) return "";
    // rapidjson's plain Writer emits compact text with no spaces or newlines, and every expected
    // JSON string below is written in that form.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    json.GetValue()->Accept(writer);
    return buffer.GetString();
}

// Sets the output mode of the selection context for one test.
class OutputMode {
public:
    // SmiDeviceSelect() is shared state, so a test that sets the output mode through this guard
    // leaves both flags false again on exit. Tests without a guard, such as CommandFormatLookups,
    // rely on that.
    OutputMode(bool json, bool plain)
    {
        SmiDeviceSelect()->bJson = json;
        SmiDeviceSelect()->bPlain = plain;
    }
    ~OutputMode()
    {
        SmiDeviceSelect()->bJson = false;
        SmiDeviceSelect()->bPlain = false;
        // std::left and the fill character stay set on the stream after a print, so they are put
        // back here and each later test starts from the same cout state.
        std::cout << std::left << std::setfill(' ');
    }
};

using Pairs = CSmiDataFormat::PairList;

// The dieIndex "2" is a plain decimal, which the kx5 header prints zero padded as 00000002.
// board_type "0" makes the listing use the Device_Id/Die_Id header.
const Pairs kKx5Header = {{"SN", "ZV5SN0001"}, {"pci_bus", "0000:01:00.0"}, {"dieIndex", "2"},   {"devId", "1"},
                          {"dieId", "0"},      {"cardType", "KR3B"},        {"board_type", "0"}, {"aicId", "1"}};
// board_type "1" selects the Aic_Id/SN/Pci_Bus header, and dieIndex is already in 0x form.
const Pairs kKx9Header = {{"SN", "ZV9SN0001"}, {"pci_bus", "0000:02:00.0"}, {"dieIndex", "0x00000000"}, {"devId", "0"},
                          {"dieId", "0"},      {"cardType", "KP3888"},      {"board_type", "1"},        {"aicId", "0"}};

// The last argument is the skip flag. A repeated name keeps the slot of its first occurrence but
// takes the later value, so SN becomes "b" ahead of pci_bus and T0 becomes "3" ahead of T1. "cmd"
// follows the header pairs, and "data" comes last.
TEST(ResultDocument, AppendEntryKeepsFirstPositionOfRepeatedNames)
{
    CSmiDataFormat f;
    f.AppendEntry("gettemp", {{"SN", "a"}, {"pci_bus", "p"}, {"SN", "b"}}, {{"T0", "1"}, {"T1", "2"}, {"T0", "3"}},
                  false);
    f.AppendEntry("gettemp", {{"SN", "c"}}, {}, false);            // no data: nothing
    f.AppendEntry(nullptr, {{"SN", "c"}}, {{"T0", "1"}}, false);   // no word: nothing
    f.AppendEntry("gettemp", {{"SN", "c"}}, {{"T0", "1"}}, true);  // skipped
    // Only the first call produced an entry. Empty data, a null word and the skip flag each left
    // jsonEntries unchanged.
    EXPECT_EQ(TextOf(f.jsonEntries), R"([{"SN":"b","pci_bus":"p","cmd":"gettemp","data":{"T0":"3","T1":"2"}}])");

    // The same rule for long lists: T0 .. T11, then T3 and T0 again.
    CSmiDataFormat g;
    // Fourteen pairs go in, but only twelve keys come out, still in first-seen order.
    Pairs data;
    std::string expected;
    for (int i = 0; i < 12; ++i) data.push_back({"T" + std::to_string(i), std::to_string(i)});
    data.push_back({"T3", "x"});
    data.push_back({"T0", "y"});
    // This builds "T0":"y","T1":"1",… with "y" at position 0 and "x" at position 3, and a comma
    // before every item but the first.
    for (int i = 0; i < 12; ++i)
        expected += std::string(i ? "," : "") + "\"T" + std::to_string(i) + "\":\"" +
                    (i == 0   ? "y"
                     : i == 3 ? "x"
                              : std::to_string(i)) +
                    "\"";
    g.AppendEntry("gettemp", {{"SN", "a"}}, data, false);
    EXPECT_EQ(TextOf(g.jsonEntries), R"([{"SN":"a","cmd":"gettemp","data":{)" + expected + "}}]");
}

// AddDataMember collects named objects in jsonCurData. A call with no pairs adds nothing, so
// "SRAM" is absent. CommitEntry then writes header, cmd and the collected objects as "data".
TEST(ResultDocument, DataMembersAreCommittedAsOneEntry)
{
    CSmiDataFormat f;
    f.AddDataMember("DDR", {{"total", "8GB"}, {"free", "2GB"}});
    f.AddDataMember("SRAM", {});  // empty pairs: nothing
    f.AddDataMember("Gfx", {{"used", "1GB"}});
    f.CommitEntry("getmem", {{"aicId", "0"}});
    EXPECT_EQ(TextOf(f.jsonEntries),
              R"([{"aicId":"0","cmd":"getmem","data":{"DDR":{"total":"8GB","free":"2GB"},"Gfx":{"used":"1GB"}}}])");
    // Committing empties jsonCurData, so the next entry starts with no data members.
    EXPECT_TRUE(f.jsonCurData.Empty());
}

// The once-only rule spans objects, because the call on `second` is also refused. This test
// therefore expects that no earlier test in the same process has written Smi_version.
TEST(ResultDocument, VersionRecordIsWrittenOncePerProcess)
{
    CSmiDataFormat first;
    CSmiDataFormat second;
    // A return of 1 marks the version record, whether or not it was written.
    EXPECT_EQ(first.AddRecord("Smi_version", {"banner one"}, {"smi version"}, false), 1);
    EXPECT_EQ(first.AddRecord("Smi_version", {"banner two"}, {"smi version"}, false), 1);
    EXPECT_EQ(second.AddRecord("Smi_version", {"banner three"}, {"smi version"}, false), 1);
    EXPECT_EQ(TextOf(first.jsonDoc), R"({"Smi_version":"banner one"})");
    EXPECT_TRUE(second.jsonDoc.Empty());

    // Other records become entries; with the print flag the document is printed.
    EXPECT_EQ(second.AddRecord("info", {"v1", "v2", "v3"}, {"k1", "k2"}, false), 0);
    // With the print flag set, the whole {"data":[...]} document is printed on one line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(second.AddRecord("info", {"w1"}, {"k1"}, true), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"data\":[{\"k1\":\"v1\",\"k2\":\"v2\"},{\"k1\":\"w1\"}]}\n");
}

TEST(ResultDocument, PlainListingPrintsHeaderAndTable)
{
    OutputMode mode(false, false);
    CSmiDataFormat f;
    f.AppendEntry("gettemp", kKx5Header, {{"T0", "4567"}, {"T1", "-2000"}, {"T2", "20000"}, {"T3", "1"}}, false);
    // PrintDeviceEntries needs the data attached first. Without AttachData it prints only "There
    // is no member named 'data'." (see ListingFailures).
    f.AttachData();
    testing::internal::CaptureStdout();
    f.PrintDeviceEntries(0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Every name is padded to the width of the longest "name:" plus one (4 here). Every value is
    // right aligned to the longest value (7, from "-20.0 C") and followed by five spaces.
    EXPECT_EQ(out, std::string(69, '=') + "\n" + "Appointed Device Entry:0 Device_Id:1 Die_Id:0 Die_Index:00000002\n" +
                       std::string(69, '-') + "\n" +
                       "T0:  45.7 C     T1: -20.0 C     T2:     N/A     \n"
                       "T3:   0.0 C     \n");
    // The values were rewritten in place.
    EXPECT_NE(TextOf(f.jsonDoc).find(R"("T0":"45.7 C")"), std::string::npos);
}

// The printed entry number comes from nEntryIndex (4), not from the argument 0 passed to
// PrintDeviceEntries. Kx9 headers use 73-character rules.
TEST(ResultDocument, Kx9EntriesGetTheAicHeader)
{
    OutputMode mode(false, true);  // plain keeps the headers
    CSmiDataFormat f;
    f.nEntryIndex = 4;
    f.AppendEntry("getversion", kKx9Header, {{"Firmware", "1.2.3"}}, false);
    f.AttachData();
    testing::internal::CaptureStdout();
    f.PrintDeviceEntries(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(73, '=') + "\nAppointed Device Entry:4 Aic_Id:0 SN:ZV9SN0001 Pci_Bus:0000:02:00.0\n" +
                  std::string(73, '-') + "\n" + "Firmware:          1.2.3" + std::string(45, ' ') + "    \n");
}

// In JSON mode no header or table is printed, only the document. 12345 under getpwr is shown as
// "12.3 W".
TEST(ResultDocument, JsonListingPrintsOnlyTheDocument)
{
    OutputMode mode(true, false);
    CSmiDataFormat f;
    f.AppendEntry("getpwr", kKx9Header, {{"TOTAL", "12345"}}, false);
    f.AttachData();
    testing::internal::CaptureStdout();
    f.PrintDeviceEntries(1);
    const std::string out = testing::internal::GetCapturedStdout();
    // The entry keeps the header pairs in insertion order, followed by cmd and data.
    EXPECT_EQ(out, R"({"data":[{"SN":"ZV9SN0001","pci_bus":"0000:02:00.0","dieIndex":"0x00000000","devId":"0",)"
                   R"("dieId":"0","cardType":"KP3888","board_type":"1","aicId":"0","cmd":"getpwr",)"
                   R"("data":{"TOTAL":"12.3 W"}}]})"
                   "\n");
}

TEST(ResultDocument, ListingFailures)
{
    OutputMode mode(false, false);
    struct Case {
        const char* name;
        std::string cmd;  // empty: the entry has no "cmd"
        bool attach;
        std::string expected;
    };
    const std::string kx5Head = std::string(69, '=') +
                                "\nAppointed Device Entry:0 Device_Id:1 Die_Id:0 Die_Index:00000002\n" +
                                std::string(69, '-') + "\n";
    // The header is already printed when the word lookup fails, so the error line follows it.
    const Case cases[] = {
        {"no data member", "gettemp", false, "There is no member named 'data'.\n"},
        {"word not in the table", "dmon", true, kx5Head + "get map index failed.\n"},
    };
    for (const Case& c : cases) {
        CSmiDataFormat f;
        // c_str() of the case's word is passed as the entry word.
        f.AppendEntry(c.cmd.c_str(), kKx5Header, {{"T0", "1"}}, false);
        if (c.attach) f.AttachData();
        testing::internal::CaptureStdout();
        f.PrintDeviceEntries(0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.name;
    }
}

// Two lookups by command word: the value type and the number of table items per row.
TEST(ResultDocument, CommandFormatLookups)
{
    CSmiDataFormat f;
    struct Case {
        const char* cmd;
        int valueType;
        int perRow;
    };
    // The value-type lookup is case sensitive, so "GETFREQ" gives -1, yet its per-row count is
    // still 3. An unknown word or an empty one gives -1 for both.
    const Case cases[] = {
        {"gettempth", 6, 3},  // exact type row; items from the "gettemp" prefix row
        {"getpwrvolt", 1, 3}, {"getfreq", 7, 3}, {"GETFREQ", -1, 3}, {"getboardinfo", 13, 1},
        {"getpsm", 21, 3},    {"dmon", -1, -1},  {"", -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.GetCmdValueType(c.cmd), c.valueType) << c.cmd;
        EXPECT_EQ(f.GetCmdItemsPerRow(c.cmd), c.perRow) << c.cmd;
    }
}

TEST(ResultDocument, TableRows)
{
    // This test uses no OutputMode guard, so it sets the cout alignment and fill it needs itself.
    std::cout << std::left << std::setfill(' ');
    struct Case {
        int perRow;
        Pairs pairs;
        std::string expected;
    };
    // In the perRow 2 case, the unnamed item prints as blanks of its cell width: 3 for the name
    // ("n:" plus one), 1 for the value and 5 spaces make 9. A value longer than the 50-wide field
    // of perRow 1 is written whole.
    const Case cases[] = {
        {3, {{"a", "1"}, {"bb", "22"}, {"c", "3"}}, "a:   1     bb: 22     c:   3     \n"},
        {3, {{"a", "1"}, {"bb", "22"}, {"c", "3"}, {"d", "4"}}, "a:   1     bb: 22     c:   3     \nd:   4     \n"},
        {2, {{"", "x"}, {"n", "v"}}, std::string(9, ' ') + "n: v     \n"},
        {1, {{"Name", "value"}}, "Name:              value" + std::string(45, ' ') + "    \n"},
        {1,
         {{"A", "1"}, {"B", std::string(60, 'v')}},
         "A:                 1" + std::string(49, ' ') + "    \nB:                 " + std::string(60, 'v') + "    \n"},
    };
    for (const Case& c : cases) {
        CSmiDataFormat f;
        testing::internal::CaptureStdout();
        // The last argument tells AddTableItem that this item ends the table, which prints the
        // collected items.
        for (size_t i = 0; i < c.pairs.size(); ++i)
            f.AddTableItem(c.perRow, i, c.pairs[i].first, c.pairs[i].second, i + 1 == c.pairs.size());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.perRow;
        // Printing the table clears the collected items, so the next table starts empty.
        EXPECT_TRUE(f.vecTableItems.empty());
    }
}

// OutputJson wraps jsonOutArray as {"data":{"data":[...]}}.
TEST(ResultDocument, OutputJsonPrintsOnePassPerDocument)
{
    CSmiDataFormat f;
    zvtools::CZvtoolsJson e1;
    ASSERT_TRUE(e1.Parse(R"({"a":"1"})"));
    zvtools::CZvtoolsJson e2;
    ASSERT_TRUE(e2.Parse(R"({"a":"2"})"));
    f.jsonOutArray.Append(e1);
    f.jsonOutArray.Append(e2);
    testing::internal::CaptureStdout();
    f.OutputJson();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"data\":{\"data\":[{\"a\":\"1\"},{\"a\":\"2\"}]}}\n");
    // Only e2 is printed after this append, which shows the earlier pass emptied jsonOutArray.
    f.jsonOutArray.Append(e2);
    testing::internal::CaptureStdout();
    f.OutputJson();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"data\":{\"data\":[{\"a\":\"2\"}]}}\n");
}

// The inner block ends the plain-mode guard before the JSON-mode guard is created. Two guards
// never overlap.
TEST(EntryHeaders, DieIndexIsZeroPaddedAndJsonPrintsNothing)
{
    {
        OutputMode mode(false, false);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Kx5PrintEntryHeader(0, "1", "0", "2"), 0);
        // A die index already given in 0x form is printed unchanged, not padded.
        Kx5PrintEntryHeader(1, "1", "0", "0x00000102");
        Kx9PrintEntryHeader(2, "3", "", "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(69, '=') + "\nAppointed Device Entry:0 Device_Id:1 Die_Id:0 Die_Index:00000002\n" +
                      std::string(69, '-') + "\n" + std::string(69, '=') +
                      "\nAppointed Device Entry:1 Device_Id:1 Die_Id:0 Die_Index:0x00000102\n" + std::string(69, '-') +
                      "\n" + std::string(73, '=') + "\nAppointed Device Entry:2 Aic_Id:3 SN: Pci_Bus:\n" +
                      std::string(73, '-') + "\n");
    }
    // In JSON mode both header functions print nothing and still return 0.
    OutputMode mode(true, false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Kx9PrintEntryHeader(0, "0", "SN", "bus"), 0);
    EXPECT_EQ(Kx5PrintEntryHeader(0, "1", "0", "2"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
