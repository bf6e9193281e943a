// Whole-process test: a card mode written by one zvsmi run is what the next
// run reads when both share the simulator's state file, and only then.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>

#include "physical_support.h"

using physical::RunTraced;
using physical::Scratch;
using physical::Traced;

namespace {

const char kHost[] = R"({"cards": [{"chip": "kx5", "card_type": "KR3B"}]})";

// The "BboxMode" text of the single card that getcardmode printed.
std::string ShownMode(const Traced& t)
{
    const std::string& out = t.run.out;
    const size_t start = out.size() > 1 ? out.rfind('\n', out.size() - 2) : std::string::npos;
    rapidjson::Document d;
    d.Parse(out.substr(start == std::string::npos ? 0 : start + 1).c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("data")) return "<no document: " + out + ">";
    const rapidjson::Value& entries = d["data"]["data"];
    if (!entries.IsArray() || entries.Size() != 1) return "<not one entry: " + out + ">";
    const rapidjson::Value& data = entries[0]["data"];
    return data.HasMember("BboxMode") ? data["BboxMode"].GetString() : "<no BboxMode: " + out + ">";
}

TEST(CardModePersistence, NextRunSeesTheWrittenModeThroughTheStateFile)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    const std::string host = s.Write("host.json", kHost);
    const std::string state = s.dir() + "/state.json";
    const std::string get[] = {"getcardmode", "--outputformat", "json"};
    const std::vector<std::string> getArgs(std::begin(get), std::end(get));

    const std::string before = ShownMode(RunTraced(getArgs, host, "", state));
    ASSERT_NE(before, "Trans-Coding") << "the card must start in another mode";

    // --force writes the product block itself, the block getcardmode reads.
    const Traced set = RunTraced({"setcardmode", "Trans-Coding", "-y", "--force"}, host, "", state);
    ASSERT_EQ(set.run.status, 0) << set.run.out;

    struct Case {
        const char* name;
        std::string stateFile;
        std::string mode;
    } cases[] = {
        {"same state file", state, "Trans-Coding"},
        {"second read still sees it", state, "Trans-Coding"},
        {"no state file: the card as described", "", before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Traced t = RunTraced(getArgs, host, "", c.stateFile);
        EXPECT_EQ(t.run.status, 0) << t.run.out;
        EXPECT_EQ(ShownMode(t), c.mode);
    }
}

}  // namespace
