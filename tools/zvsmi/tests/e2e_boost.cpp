// Whole-process tests of kr3b_boost: the clocks and values sent per chip
// kind, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "physical_support.h"
#include "zv_test_case.h"

using physical::CountOf;
using physical::RunTraced;
using physical::Scratch;
using physical::Traced;

namespace {

// The frequency request: "unit=..", then the 50 value words.
struct FrequencyRequest {
    // unit holds the whole "unit=0x…" token, key included, so it can be compared directly with
    // BoostCase::unit.
    std::string unit;
    // The tokens after "data=" are split on whitespace and kept in order, so value slot i is
    // words[i].
    std::vector<std::string> words;
};

// The function collects one entry per trace line that carries "cmd=136 ", in trace order. The
// trailing space keeps longer command numbers that start with 136 from matching.
std::vector<FrequencyRequest> Requests(const Traced& t)
{
    std::vector<FrequencyRequest> out;
    for (const std::string& line : t.firmware) {
        if (line.find("cmd=136 ") == std::string::npos) continue;
        FrequencyRequest r;
        const size_t unit = line.find("unit=");
        // The token runs from "unit=" up to the next space. If no space follows, find returns npos
        // and substr keeps the rest of the line.
        r.unit = line.substr(unit, line.find(' ', unit) - unit);
        // Adding 5 skips the "data=" key itself, so only the value words go into the stream.
        std::istringstream words(line.substr(line.find("data=") + 5));
        for (std::string w; words >> w;) r.words.push_back(w);
        out.push_back(r);
    }
    return out;
}

// Aggregate initialisation fills the NamedCase base from the first initializer ("kx5",
// "kx9_small_letters"). CaseName() then uses it as the test's instance name.
struct BoostCase : zvtest::NamedCase<BoostCase> {
    const char* host;
    std::string unit;
    // The slots listed here must hold "14dc9380", and every other one of the 50 slots must hold
    // "00000000".
    std::vector<int> boosted;  // value slots set to 350 MHz
};

class Boost : public testing::TestWithParam<BoostCase> {};

TEST_P(Boost, SendsBothClocksAt350MHz)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const BoostCase& c = GetParam();
    Scratch s;
    // The host description is written to a scratch file. RunTraced runs zvsmi against that host
    // and gathers the output, the trace and the firmware lines.
    const Traced t = RunTraced({"kr3b_boost"}, s.Write("host.json", c.host));
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    EXPECT_NE(t.run.out.find("kr3b boost set results of \n"), std::string::npos);
    EXPECT_NE(t.run.out.find("Appointed Device Entry:0"), std::string::npos);
    EXPECT_EQ(CountOf(t.run.out, "Success!\n"), 1) << t.run.out;
    const std::vector<FrequencyRequest> sent = Requests(t);
    // There must be exactly one cmd=136 request, so all of the boosted slots travel in a single
    // message.
    ASSERT_EQ(sent.size(), 1u) << t.trace;
    EXPECT_EQ(sent[0].unit, c.unit);
    // This is an ASSERT rather than an EXPECT, so the slot loop below never indexes past the words
    // that were actually sent.
    ASSERT_EQ(sent[0].words.size(), 50u);
    for (int slot = 0; slot < 50; ++slot) {
        const bool boosted = std::find(c.boosted.begin(), c.boosted.end(), slot) != c.boosted.end();
        EXPECT_EQ(sent[0].words[slot], boosted ? "14dc9380" : "00000000") << "slot " << slot;
    }
}

// The KR3B card of kx5 fills slots 0–3 under unit 0x00000003. The kx9 card, whose type is given in
// small letters with a suffix ("kr3b-x"), is still accepted and fills slots 44, 45, 48 and 49
// under unit 0x01400000.
INSTANTIATE_TEST_SUITE_P(Chips, Boost,
                         testing::Values(BoostCase{"kx5",
                                                   R"({"cards": [{"chip": "kx5", "card_type": "KR3B"}]})",
                                                   "unit=0x00000003",
                                                   {0, 1, 2, 3}},
                                         BoostCase{"kx9_small_letters",
                                                   R"({"cards": [{"chip": "kx9", "card_type": "kr3b-x"}]})",
                                                   "unit=0x01400000",
                                                   {44, 45, 48, 49}}),
                         zvtest::CaseName());

// Every string in out must appear somewhere in stdout. requests is the exact number of cmd=136
// messages expected for the whole run.
struct RefusalCase : zvtest::NamedCase<RefusalCase> {
    const char* host;
    std::vector<std::string> args;
    std::vector<std::string> out;
    int requests;
};

class BoostRefusals : public testing::TestWithParam<RefusalCase> {};

// The exit status is nonzero whenever any selected card is refused, even when another card in the
// same run succeeded.
TEST_P(BoostRefusals, SendNothingForTheRefusedCard)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const RefusalCase& c = GetParam();
    Scratch s;
    const Traced t = RunTraced(c.args, s.Write("host.json", c.host));
    EXPECT_NE(t.run.status, 0);
    for (const std::string& piece : c.out) EXPECT_NE(t.run.out.find(piece), std::string::npos) << t.run.out;
    // The request count shows that a refused card got no frequency message. Only the accepted card
    // of one_of_two adds one.
    EXPECT_EQ(static_cast<int>(Requests(t).size()), c.requests);
}

// KR38 and KR3 are both refused by card type, and the extra "x" argument is refused before any
// request. With -d 0,1, the KR3B card succeeds with one request while the KT3 card is refused.
INSTANTIATE_TEST_SUITE_P(
    Cards, BoostRefusals,
    testing::Values(RefusalCase{"other_type",
                                R"({"cards": [{"chip": "kx5", "card_type": "KR38"}]})",
                                {"kr3b_boost"},
                                {"[Function Error] Card KR38 not support this function.\n"},
                                0},
                    RefusalCase{"short_type",
                                R"({"cards": [{"chip": "kx5", "card_type": "KR3"}]})",
                                {"kr3b_boost"},
                                {"[Function Error] Card KR3 not support this function.\n"},
                                0},
                    RefusalCase{"argument",
                                R"({"cards": [{"chip": "kx5", "card_type": "KR3B"}]})",
                                {"kr3b_boost", "x"},
                                {"[Function Error] Input parameter should be empty!\n"},
                                0},
                    RefusalCase{
                        "one_of_two",
                        R"({"cards": [{"chip": "kx5", "card_type": "KR3B"}, {"chip": "kx5", "card_type": "KT3"}]})",
                        {"kr3b_boost", "-d", "0,1"},
                        {"Success!\n", "[Function Error] Card KT3 not support this function.\n"},
                        1}),
    zvtest::CaseName());

}  // namespace
