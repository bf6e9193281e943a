// Whole-process tests of the card list: entries per kx9 function and per kx5
// die, function types, unit index texts, die selection and the refusal.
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

// A kx5 die whose unit index is 0x1a02, a kx9 package 3 function with pfn 0
// and a kx9 function 2.
const char kMixedHost[] = R"({"cards": [{"chip": "kx5", "dies": [{"die_index": 6658}]},
  {"chip": "kx9", "pkg_id": 3}, {"chip": "kx9", "pfn": 2}]})";

const char kMixedList[] =
    R"({"data":[{"cmd":"list","data":{"AIC":"0","Name":"KR3B","Device Node":"/dev/tarnwick0",)"
    R"("PCIE Bus ID":"0000:01:00.0","Universally Unique ID":"ZVSIM5000000","Die ID":"2","Zvcc Name":"zvcc0",)"
    R"("Render Name":"zvrender0","Video Name":"zvvideo0","Global Die Unit Index":"0x00001a02","PFVF":"PF",)"
    R"("Pkg_Id":"0","Pkg_SN":"ZVSIM5000000","Role":"-","Die Num":"1"}},)"
    R"({"cmd":"list","data":{"dev_id":"1","Name":"KP3888","Device Node":"/dev/tarnwick1",)"
    R"("PCIE Bus ID":"0000:02:00.0","Universally Unique ID":"ZVSIM9000001","Package ID":"3","Devfn":"0",)"
    R"("Pfn":"0","Vfn":"0","Stream ID":"0","PFVF":"PF*","SN":"ZVSIM9000001","AIC":"0","busNum":"2",)"
    R"("gfx_primary_id":"N/A","gfx_render_id":"N/A","nulldisp_primary_id":"N/A","zvccName":"zvcc1",)"
    R"("videoName":"zvvideo1"}},)"
    R"({"cmd":"list","data":{"dev_id":"2","Name":"KP3888","Device Node":"/dev/tarnwick2",)"
    R"("PCIE Bus ID":"0000:03:00.0","Universally Unique ID":"ZVSIM9000002","Package ID":"0","Devfn":"2",)"
    R"("Pfn":"2","Vfn":"0","Stream ID":"0","PFVF":"PF","SN":"ZVSIM9000002","AIC":"1","busNum":"3",)"
    R"("gfx_primary_id":"N/A","gfx_render_id":"N/A","nulldisp_primary_id":"N/A","zvccName":"zvcc2",)"
    R"("videoName":"zvvideo2"}}]})"
    "\n";

TEST(CardList, JsonDocumentHoldsOneEntryPerFunctionAndKx5Die)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    const Traced t = RunTraced({"list", "--outputformat", "json"}, s.Write("host.json", kMixedHost));
    EXPECT_EQ(t.run.status, 0);
    EXPECT_EQ(t.run.out, kMixedList);
    EXPECT_TRUE(t.firmware.empty()) << "the list is read from the device tree only";
}

struct SelectionCase : zvtest::NamedCase<SelectionCase> {
    const char* host;
    std::vector<std::string> args;
    std::vector<std::string> values;  // the listed key per entry, in order
    const char* key;
};

class ListSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(ListSelection, ListsTheSelectedEntriesInOrder)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const SelectionCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("--outputformat");
    args.push_back("json");
    const Traced t = RunTraced(args, SampleHost(c.host));
    ASSERT_EQ(t.run.status, 0) << t.run.out;
    rapidjson::Document d;
    d.Parse(t.run.out.c_str());
    ASSERT_FALSE(d.HasParseError()) << t.run.out;
    std::vector<std::string> got;
    for (const rapidjson::Value& e : d["data"].GetArray()) got.push_back(e["data"][c.key].GetString());
    EXPECT_EQ(got, c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ListSelection,
    testing::Values(
        SelectionCase{"kx5_all_dies", "kx5-1card-4die.json", {"list"}, {"0", "1", "2", "3"}, "Die ID"},
        SelectionCase{"kx5_die_count", "kx5-1card-4die.json", {"list"}, {"4", "4", "4", "4"}, "Die Num"},
        SelectionCase{"kx5_unit_index",
                      "kx5-1card-4die.json",
                      {"list", "-d", "0", "-i", "3"},
                      {"0x00000003"},
                      "Global Die Unit Index"},
        SelectionCase{
            "kx5_selected_dies", "kx5-1card-4die.json", {"list", "-d", "0", "-i", "1,3"}, {"1", "3"}, "Die ID"},
        SelectionCase{"kx9_function_types", "kx9-2pf-3vf.json", {"list"}, {"PF**", "VF", "VF", "VF", "PF"}, "PFVF"},
        SelectionCase{
            "mixed_host", "mixed-kx5-kx9.json", {"list"}, {"PF", "PF", "PF", "PF", "PF", "PF**", "PF**"}, "PFVF"}),
    zvtest::CaseName());

TEST(CardList, ArgumentIsEchoedAndRefused)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    for (const char* format : {"plain", "json"}) {
        const Traced t = RunTraced({"list", "foo", "--outputformat", format}, SampleHost("kx5-1card-4die.json"));
        EXPECT_NE(t.run.status, 0);
        EXPECT_NE(t.run.out.find("foo\n[Function Error] Input parameter of 'list' should be empty.\n"),
                  std::string::npos)
            << t.run.out;
        EXPECT_EQ(t.run.out.find("\"data\""), std::string::npos) << t.run.out;
    }
}

}  // namespace
