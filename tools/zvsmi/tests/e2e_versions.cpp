// Whole-process tests of getversion and getboardinfo: entries per die and
// card, the flash blocks read, failed reads and refusals.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "physical_support.h"
#include "zv_test_case.h"

using physical::RunTraced;
using physical::SampleHost;
using physical::Scratch;
using physical::Traced;

namespace {

// The document on the last line of the output.
rapidjson::Document LastDocument(const std::string& out)
{
    rapidjson::Document d;
    // end is the index of the last character, normally the closing newline, so searching back from
    // end - 1 finds the newline before the last line. For "ab\n{}\n" (size 6), end is 5, rfind
    // from 4 finds 2, and "{}\n" is parsed. With no earlier newline the whole output is parsed; an
    // empty output parses as an empty string and leaves a parse error, which each caller asserts
    // against.
    const size_t end = out.size() > 0 ? out.size() - 1 : 0;
    const size_t start = out.rfind('\n', end > 0 ? end - 1 : 0);
    d.Parse(out.substr(start == std::string::npos ? 0 : start + 1).c_str());
    return d;
}

// Member names in the order rapidjson keeps them from the parsed text, so comparing against a
// vector checks both the set of keys and their order; the value must be an object.
std::vector<std::string> Keys(const rapidjson::Value& object)
{
    std::vector<std::string> keys;
    for (const auto& m : object.GetObject()) keys.push_back(m.name.GetString());
    return keys;
}

TEST(Versions, Kx5CardListsEveryDieAndTheCardTextsOnDieZero)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    // The sample host has one kx5 card with four dies.
    const Traced t = RunTraced({"getversion", "--outputformat", "json"}, SampleHost("kx5-1card-4die.json"));
    ASSERT_EQ(t.run.status, 0);
    EXPECT_TRUE(t.firmware.empty()) << "versions come from the device tree";
    const rapidjson::Document d = LastDocument(t.run.out);
    ASSERT_FALSE(d.HasParseError()) << t.run.out;
    const rapidjson::Value& entries = d["data"];
    // One entry per die, not one per card.
    ASSERT_EQ(entries.Size(), 4u);
    EXPECT_EQ(Keys(entries[0]["data"]),
              (std::vector<std::string>{"Fwversion", "DriverVersion", "bmcu", "Die0", "Die0 Bk"}));
    // Dies 1 to 3 carry only their own block and its backup, named after the die index, and dieId
    // is that index as a string; the card-wide keys appear on die 0 alone.
    for (rapidjson::SizeType i = 1; i < 4; ++i) {
        const std::string die = "Die" + std::to_string(i);
        EXPECT_EQ(Keys(entries[i]["data"]), (std::vector<std::string>{die, die + " Bk"}));
        EXPECT_EQ(std::string(entries[i]["dieId"].GetString()), std::to_string(i));
    }
    EXPECT_STREQ(entries[0]["data"]["DriverVersion"].GetString(), "3.6.2");
}

TEST(Versions, Kx9CardShowsItsBlockOnce)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const Traced t = RunTraced({"getversion", "--outputformat", "json"}, SampleHost("kx9-kp3888.json"));
    ASSERT_EQ(t.run.status, 0);
    const rapidjson::Document d = LastDocument(t.run.out);
    ASSERT_FALSE(d.HasParseError()) << t.run.out;
    // A kx9 card gives a single entry, with the lower-case driver key and one BL0 block with its
    // backup, in this order.
    ASSERT_EQ(d["data"].Size(), 1u);
    EXPECT_EQ(Keys(d["data"][0]["data"]), (std::vector<std::string>{"driver_ver", "BMCU", "BL0", "BL0_BK"}));
    EXPECT_STREQ(d["data"][0]["data"]["driver_ver"].GetString(), "3.6.2");
}

// The first value of each initializer below goes to the NamedCase base, and the rest go to these
// fields in order.
struct BoardCase : zvtest::NamedCase<BoardCase> {
    const char* host;
    std::vector<std::string> reads;  // "cmd unit addr len" of the firmware requests
    std::vector<std::string> keys;   // of the first entry
};

class BoardInfoReads : public testing::TestWithParam<BoardCase> {};

// Reduces one firmware trace line to its cmd, unit, addr and len fields, always in that order
// whatever their order in the line. Each field runs from its name to the next space or to the end
// of the line; a name missing from the line makes substr throw std::out_of_range.
std::string Read(const std::string& line)
{
    auto field = [&](const char* name) {
        const size_t at = line.find(name);
        return line.substr(at, line.find(' ', at) - at);
    };
    return field("cmd=") + " " + field("unit=") + " " + field("addr=") + " " + field("len=");
}

TEST_P(BoardInfoReads, ReadTheBoxTypeAndTheBoardRecord)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const BoardCase& c = GetParam();
    const Traced t = RunTraced({"getboardinfo", "--outputformat", "json"}, SampleHost(c.host));
    ASSERT_EQ(t.run.status, 0);
    std::vector<std::string> reads;
    // Every firmware request of the run is kept in order, so an extra or reordered read also fails
    // the comparison.
    for (const std::string& line : t.firmware) reads.push_back(Read(line));
    EXPECT_EQ(reads, c.reads);
    // The whole output is the one document of the pass.
    EXPECT_EQ(physical::CountOf(t.run.out, "\n"), 1) << t.run.out;
    rapidjson::Document d;
    // Parsed whole rather than through LastDocument, since the newline count has already shown
    // that the output is a single line.
    d.Parse(t.run.out.c_str());
    ASSERT_FALSE(d.HasParseError()) << t.run.out;
    // Here the entries sit one level deeper than in getversion's output, under data.data.
    EXPECT_EQ(Keys(d["data"]["data"][0]["data"]), c.keys);
}

// Both chips first read 4 bytes at 0x20 of unit 2. Only the unit of the second, 256-byte read
// differs: 4 on kx5 and 0x20 on kx9. Each chip gives its own key set.
INSTANTIATE_TEST_SUITE_P(
    Chips, BoardInfoReads,
    testing::Values(BoardCase{"kx5_product_info",
                              "kx5-1card-1die.json",
                              {"cmd=33 unit=0x00000002 addr=0x20 len=4", "cmd=33 unit=0x00000004 addr=0x0 len=256"},
                              {"bboxMode", "FileVersion", "CardType", "CardRevision", "MfgVendor", "P/N", "S/N",
                               "MfgDate", "Die0Bbox", "Die1Bbox", "Die2Bbox", "Die3Bbox"}},
                    BoardCase{"kx9_inventory",
                              "kx9-kp3888.json",
                              {"cmd=33 unit=0x00000002 addr=0x20 len=4", "cmd=33 unit=0x00000020 addr=0x0 len=256"},
                              {"Field Name", "HW_Version", "Model_Name", "SN", "PN", "Manufacturer", "MfgDate",
                               "Bbox_Type"}}),
    zvtest::CaseName());

TEST(BoardInfo, FailedReadReportsTheDieAndGoesOn)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    // A two-die kx5 card whose cmd 33 request on die index 1 is answered with reply flag 132; die
    // 0 is not faulted.
    const std::string host = s.Write("host.json", R"({"cards": [{"chip": "kx5", "dies": [{}, {}]}],
        "faults": [{"request": "0xa116", "cmd": 33, "die_index": 1, "reply_flag": 132}]})");
    const Traced t = RunTraced({"getboardinfo", "--outputformat", "json"}, host);
    // The failed die makes the exit status 1, although the run still goes on to print a document.
    EXPECT_EQ(t.run.status, 1);
    EXPECT_NE(t.run.out.find("[Function Error] Device 0 die 1:Board hardware information failed \n"), std::string::npos)
        << t.run.out;
    // The error line is printed before the document, so only the last line is parsed.
    const rapidjson::Document d = LastDocument(t.run.out);
    ASSERT_FALSE(d.HasParseError());
    // The failed die adds no entry, and the one left is die 0's.
    ASSERT_EQ(d["data"]["data"].Size(), 1u);
    EXPECT_STREQ(d["data"]["data"][0]["dieId"].GetString(), "0");
}

struct RefusalCase : zvtest::NamedCase<RefusalCase> {
    std::vector<std::string> args;
    std::string out;
};

class VersionRefusals : public testing::TestWithParam<RefusalCase> {};

// Each word gets one stray parameter. In json mode the output must be exactly the refusal line,
// and no firmware request may be made.
TEST_P(VersionRefusals, NothingIsRead)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const RefusalCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("--outputformat");
    args.push_back("json");
    const Traced t = RunTraced(args, SampleHost("kx5-1card-1die.json"));
    EXPECT_NE(t.run.status, 0);
    EXPECT_EQ(t.run.out, c.out);
    EXPECT_TRUE(t.firmware.empty());
}

// The getversion refusal does not name its command, while the getboardinfo refusal names itself.
INSTANTIATE_TEST_SUITE_P(Words, VersionRefusals,
                         testing::Values(RefusalCase{"getversion",
                                                     {"getversion", "x"},
                                                     "[Function Error] Input parameter should be empty.\n"},
                                         RefusalCase{
                                             "getboardinfo",
                                             {"getboardinfo", "x"},
                                             "[Function Error] Input parameter of 'getboardinfo' should be empty.\n"}),
                         zvtest::CaseName());

}  // namespace
