// Whole-process tests of getmem: the unit argument, the figures per chip
// kind and the one-line document per die.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "physical_support.h"
#include "zv_test_case.h"

using physical::CountOf;
using physical::RunTraced;
using physical::SampleHost;
using physical::Traced;

namespace {

struct ArgCase : zvtest::NamedCase<ArgCase> {
    std::vector<std::string> args;
    std::string message;  // empty: accepted
};

class MemoryArguments : public testing::TestWithParam<ArgCase> {};

TEST_P(MemoryArguments, AreCheckedBeforeAnyDie)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const ArgCase& c = GetParam();
    std::vector<std::string> args = {"getmem"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--outputformat");
    args.push_back("json");
    const Traced t = RunTraced(args, SampleHost("kx5-runtime-2die.json"));
    if (c.message.empty()) {
        EXPECT_EQ(t.run.status, 0);
        EXPECT_EQ(CountOf(t.run.out, "{\"data\":[{"), 2) << t.run.out;
    } else {
        EXPECT_NE(t.run.status, 0);
        EXPECT_EQ(t.run.out, "[Function Error] " + c.message + "\n");
        EXPECT_TRUE(t.pcie.empty()) << t.trace;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Units, MemoryArguments,
    testing::Values(ArgCase{"none", {}, ""}, ArgCase{"gb_any_case", {"UNIT=gb"}, ""},
                    ArgCase{"byte", {"unit=Byte"}, ""}, ArgCase{"third_piece_ignored", {"unit=KB=x"}, ""},
                    ArgCase{"two_args", {"unit=GB", "unit=MB"}, "Input more than one parameter \n"},
                    ArgCase{"no_equals", {"GB"}, "Arg GB error,please input correct parameter like unit=GB"},
                    ArgCase{"nothing_after", {"unit="}, "Arg unit= error,please input correct parameter like unit=GB"},
                    ArgCase{"other_key", {"size=GB"}, "Arg size error,please input unit=xxx"},
                    ArgCase{"unknown_unit", {"unit=TB"}, "Arg unit=TB error,please input correct unit like GB"}),
    zvtest::CaseName());

rapidjson::Document FirstDie(const std::vector<std::string>& args, const std::string& host)
{
    const Traced t = RunTraced(args, host);
    rapidjson::Document d;
    d.Parse(t.run.out.substr(0, t.run.out.find('\n')).c_str());
    return d;
}

TEST(Memory, Kx5FiguresAndUsages)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const rapidjson::Document d =
        FirstDie({"getmem", "-d", "0", "-i", "0", "--outputformat", "json"}, SampleHost("kx5-runtime-2die.json"));
    ASSERT_FALSE(d.HasParseError());
    const rapidjson::Value& data = d["data"][0]["data"];
    ASSERT_EQ(data.MemberCount(), 25u);
    EXPECT_STREQ(data["Physical"].GetString(), "16.00GB");
    EXPECT_STREQ(data["model_total"].GetString(), "4.00GB");
    EXPECT_STREQ(data["model_free"].GetString(), "1024.00MB");
    EXPECT_STREQ(data["Model Using percent"].GetString(), "75.00%");
    EXPECT_STREQ(data["Share Using percent"].GetString(), "50.00%");
    EXPECT_STREQ(d["data"][0]["cmd"].GetString(), "getmem");
}

TEST(Memory, FixedUnitAppliesToEveryFigure)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    for (const char* host : {"kx5-runtime-2die.json", "kx9-kp3888.json"}) {
        const rapidjson::Document d = FirstDie({"getmem", "unit=mb", "--outputformat", "json"}, SampleHost(host));
        ASSERT_FALSE(d.HasParseError()) << host;
        for (const auto& m : d["data"][0]["data"].GetObject()) {
            const std::string v = m.value.GetString();
            const bool percent = std::string(m.name.GetString()).find("ercent") != std::string::npos;
            if (!percent && v != "N/A") {
                EXPECT_EQ(v.substr(v.size() - 2), "MB") << host << " " << m.name.GetString();
            }
        }
    }
}

TEST(Memory, Kx9WithoutGraphicsMemoryShowsNoUsage)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    physical::Scratch s;
    const rapidjson::Document d =
        FirstDie({"getmem", "--outputformat", "json"}, s.Write("host.json", R"({"cards": [{"chip": "kx9"}]})"));
    ASSERT_FALSE(d.HasParseError());
    const rapidjson::Value& data = d["data"][0]["data"];
    ASSERT_EQ(data.MemberCount(), 16u);
    EXPECT_STREQ(data["GFX_total_memory"].GetString(), "0.00B");
    EXPECT_STREQ(data["Gfx free memory"].GetString(), "0.00B");
    EXPECT_STREQ(data["Gfx using percent"].GetString(), "N/A");
    EXPECT_STREQ(data["Dis free memory"].GetString(), "N/A");
}

}  // namespace
