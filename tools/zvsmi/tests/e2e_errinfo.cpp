// Whole-process tests of geterrinfo: the batches asked for, the lines
// printed, the restart after a change, the argument checks and the refusal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "physical_support.h"
#include "zv_test_case.h"

using physical::CountOf;
using physical::RunTraced;
using physical::SampleHost;
using physical::Scratch;
using physical::Traced;

namespace {

// A die with `current` records now and `history` records in the history;
// record i has the time 1700000000 + i and the PC i.
std::string RasHost(int current, int history, const std::string& faults = "")
{
    // Each record has eight numbers: the time 1700000000+i, the fixed 66051, the PC i, and five
    // zeros. The PC lets a test tell which record was printed first.
    auto records = [](int n) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) {
            if (i > 0) s += ",";
            s += "[" + std::to_string(1700000000 + i) + ",66051," + std::to_string(i) + ",0,0,0,0,0]";
        }
        return s + "]";
    };
    std::string host = R"({"cards": [{"chip": "kx5", "dies": [{"ras": )" + records(current) + R"(, "ras_history": )" +
                       records(history) + "}]}]";
    // Fault entries go into a top-level array next to "cards", and only when some are given.
    if (!faults.empty()) host += R"(, "faults": [)" + faults + "]";
    return host + "}";
}

// "pos=.. count=.." of the record batches asked for.
std::vector<std::string> Batches(const Traced& t)
{
    std::vector<std::string> out;
    // Only trace lines containing "sub=28 " are kept, the same sub that the fault entries below
    // target. The text from "pos=" onward is compared against ReadCase::batches.
    for (const std::string& line : t.pcie) {
        if (line.find("sub=28 ") == std::string::npos) continue;
        out.push_back(line.substr(line.find("pos=")));
    }
    return out;
}

std::string Line(int i)
{
    // The PC is formatted in lowercase hex without padding, so 10 gives "PC 0xa, PS 0x0\n".
    // Sixteen bytes hold any int.
    return "PC 0x" + [&] {
        char b[16];
        std::snprintf(b, sizeof(b), "%x", i);
        return std::string(b);
    }() + ", PS 0x0\n";
}

struct ReadCase : zvtest::NamedCase<ReadCase> {
    int current;
    int history;
    std::vector<std::string> args;
    std::vector<std::string> batches;
    // Counted as occurrences of "fatal error", one per printed record.
    int lines;        // record lines printed
    int firstRecord;  // PC of the first printed record
};

class ErrInfoReads : public testing::TestWithParam<ReadCase> {};

TEST_P(ErrInfoReads, ReadBatchesUntilOneIsShort)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const ReadCase& c = GetParam();
    Scratch s;
    // The host has one kx5 card with one die and no faults, so every difference between cases
    // comes from the record counts and the arguments.
    const Traced t = RunTraced(c.args, s.Write("host.json", RasHost(c.current, c.history)));
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    EXPECT_EQ(Batches(t), c.batches);
    EXPECT_EQ(CountOf(t.run.out, "fatal error"), c.lines) << t.run.out;
    if (c.lines > 0) {
        const size_t pc = t.run.out.find("PC 0x");
        ASSERT_NE(pc, std::string::npos);
        // Only the first printed PC is checked. Together with the line count, it shows which
        // record the read started at.
        EXPECT_EQ(t.run.out.substr(pc, Line(c.firstRecord).size()), Line(c.firstRecord));
    } else {
        EXPECT_NE(t.run.out.find("There is no error information.\n"), std::string::npos) << t.run.out;
    }
}

// Reads come in batches of up to 100 and stop at the first short one. So 100 records need a second
// read at pos=100 that returns 0, 105 give 100 then 5, and 99 give one read. pos=3 of 5 gives
// count 2, starting at PC 3. "POS=4=x" shows that a capitalised key and text after a second '='
// still set the position, and the last one wins.
INSTANTIATE_TEST_SUITE_P(
    Collections, ErrInfoReads,
    testing::Values(
        ReadCase{"defaults", 3, 2, {"geterrinfo"}, {"pos=0 count=3"}, 3, 0},
        ReadCase{"exactly_one_full_batch", 100, 0, {"geterrinfo"}, {"pos=0 count=100", "pos=100 count=0"}, 100, 0},
        ReadCase{"full_then_short", 105, 0, {"geterrinfo"}, {"pos=0 count=100", "pos=100 count=5"}, 105, 0},
        ReadCase{"short_batch_ends", 99, 0, {"geterrinfo"}, {"pos=0 count=99"}, 99, 0},
        ReadCase{"history_in_capitals", 3, 2, {"geterrinfo", "TYPE=HISTORY"}, {"pos=0 count=2"}, 2, 0},
        ReadCase{"position", 5, 0, {"geterrinfo", "pos=3"}, {"pos=3 count=2"}, 2, 3},
        ReadCase{"last_position_wins", 5, 0, {"geterrinfo", "pos=1", "POS=4=x"}, {"pos=4 count=1"}, 1, 4},
        ReadCase{"nothing_saved", 0, 0, {"geterrinfo"}, {"pos=0 count=0"}, 0, 0}),
    zvtest::CaseName());

TEST(ErrInfo, ChangedInformationRestartsAtTheFirstRecord)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    // The fault hits the first sub-28 read once. zvsmi warns and starts again from record 0, so
    // all 3 records print even though pos=2 was asked for.
    const std::string host = RasHost(3, 0, R"({"request": "0xa119", "sub": 28, "errcode": -998, "count": 1})");
    const Traced t = RunTraced({"geterrinfo", "pos=2"}, s.Write("host.json", host));
    EXPECT_EQ(t.run.status, 0);
    EXPECT_NE(t.run.out.find("[WARNING]Noting file of saving error information has changed.\n"), std::string::npos)
        << t.run.out;
    EXPECT_EQ(CountOf(t.run.out, "fatal error"), 3);
}

TEST(ErrInfo, ChangesWithoutEndAreBounded)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    // Without a count the fault repeats on every read. The run ends with the unknown-reasons
    // error, a non-zero status and the no-information line, instead of restarting forever.
    const std::string host = RasHost(3, 0, R"({"request": "0xa119", "sub": 28, "errcode": -998})");
    const Traced t = RunTraced({"geterrinfo"}, s.Write("host.json", host));
    EXPECT_NE(t.run.status, 0);
    EXPECT_NE(t.run.out.find("[Function Error] Read error information error cause of unknown reasons.\n"),
              std::string::npos)
        << t.run.out;
    EXPECT_NE(t.run.out.find("There is no error information.\n"), std::string::npos);
}

TEST(ErrInfo, CountAboveTheBatchIsRefused)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    std::string host = RasHost(3, 0);
    // ras_force_count is inserted just before the "ras" key, so the die reports 200 records for a
    // batch of at most 100. The run fails after that one read and prints no record.
    host.replace(host.find("\"ras\":"), 6, "\"ras_force_count\": 200, \"ras\":");
    const Traced t = RunTraced({"geterrinfo"}, s.Write("host.json", host));
    EXPECT_NE(t.run.status, 0);
    EXPECT_NE(t.run.out.find("[Function Error] Read error information error cause of unknown reasons.\n"),
              std::string::npos)
        << t.run.out.substr(0, 400);
    EXPECT_EQ(Batches(t).size(), 1u);
    EXPECT_EQ(CountOf(t.run.out, "fatal error"), 0);
}

TEST(ErrInfo, ReadFailureIsReported)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    // A different errcode on the same read gives the open-file message instead of the
    // unknown-reasons one.
    const std::string host = RasHost(3, 0, R"({"request": "0xa119", "sub": 28, "errcode": -999})");
    const Traced t = RunTraced({"geterrinfo"}, s.Write("host.json", host));
    EXPECT_NE(t.run.status, 0);
    EXPECT_NE(t.run.out.find("[Function Error] Read error information error cause of open file failed.\n"),
              std::string::npos)
        << t.run.out;
}

struct ArgCase : zvtest::NamedCase<ArgCase> {
    std::vector<std::string> args;
    std::string message;
};

class ErrInfoArguments : public testing::TestWithParam<ArgCase> {};

TEST_P(ErrInfoArguments, AreRefusedBeforeAnyRead)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    std::vector<std::string> args = {"geterrinfo"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Traced t = RunTraced(args, SampleHost("kx5-1card-1die.json"));
    EXPECT_NE(t.run.status, 0);
    // The whole output is the banner plus one message, and the empty trace shows the refusal came
    // before any read.
    EXPECT_EQ(t.run.out, "Smi version:3.1.1\n[Function Error] " + GetParam().message + "\n");
    EXPECT_TRUE(t.pcie.empty());
}

// An empty value, a hex number and a negative number are all refused. An unknown key and an empty
// key get the same hint.
INSTANTIATE_TEST_SUITE_P(
    Checks, ErrInfoArguments,
    testing::Values(ArgCase{"nothing_after_equals", {"pos="}, "Input parameter pos= error."},
                    ArgCase{"hex_position", {"pos=0x10"}, "Input parameter 0x10 is not a number."},
                    ArgCase{"negative_position", {"pos=-1"}, "Input parameter -1 is not a number."},
                    ArgCase{"unknown_type", {"type=all"}, "Please input parameter like 'type=hostory'."},
                    ArgCase{"unknown_key", {"start=0"}, "Please input parameter like 'pos=0 type=current'."},
                    ArgCase{"empty_key", {"=0"}, "Please input parameter like 'pos=0 type=current'."}),
    zvtest::CaseName());

TEST(ErrInfo, UnsupportedChannelEndsTheProcess)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    // The kx9 card comes first. Its refusal ends the process, so the kx5 card after it is never
    // read.
    const Traced t =
        RunTraced({"geterrinfo"}, s.Write("host.json", R"({"cards": [{"chip": "kx9"}, {"chip": "kx5"}]})"));
    EXPECT_NE(t.run.status, 0);
    EXPECT_NE(t.run.out.find("[Function Error] KXGPU9 not support this function.\n"), std::string::npos) << t.run.out;
    EXPECT_TRUE(t.pcie.empty()) << "the channels after it are not read";
}

}  // namespace
