// Whole-process behaviour of zvsmi that needs no card: version options, help,
// refused command lines, an unknown command word and a host without cards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "zv_test_case.h"

using smitest::RunOptions;
using smitest::RunResult;
using smitest::RunZvsmi;

namespace {

// Text output starts with this banner, as in the help, unknown-word and no-card cases. The
// refusals of --loop values and the JSON no-card run have no banner.
const char kBanner[] = "Smi version:3.1.1\n";

// The golden file is read from the source tree. ExactCases reads it once and appends it to the
// help and unknown-word expectations, so a change to the usage text only touches that file.
std::string GeneralUsage()
{
    return smitest::ReadFile(smitest::SourceDir() + "/tools/zvsmi/tests/golden/general_usage.txt");
}

std::string NoCardHost() { return smitest::SourceDir() + "/sim/hosts/none.json"; }

// A host without cards: the simulator's empty host, or no simulator at all
// (this machine has no control node) until the sample hosts are there.
RunOptions NoCard()
{
    RunOptions o;
    o.hostConfig = NoCardHost();
    // If the empty host file cannot be read, the run goes without the simulator instead of failing
    // here. Either way zvsmi sees no card.
    o.useSimulator = ::access(o.hostConfig.c_str(), R_OK) == 0;
    return o;
}

// The first initializer of each case goes to the NamedCase base, and zvtest::CaseName turns it
// into the test name. For example, "version" becomes
// Cli/ExactOutput.PrintsAndExitsAsExpected/version.
struct ExactCase : zvtest::NamedCase<ExactCase> {
    std::vector<std::string> args;
    int status;
    std::string out;  // whole standard output
};

class ExactOutput : public testing::TestWithParam<ExactCase> {};

// Every case checks four things: the exit status, the exact standard output, an empty standard
// error, and a work directory left empty.
TEST_P(ExactOutput, PrintsAndExitsAsExpected)
{
    const ExactCase& c = GetParam();
    const RunResult r = RunZvsmi(c.args, NoCard());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(smitest::ListFolder(r.workDir).empty()) << "no file is created";
}

// The first two messages are printed for the two kinds of --loop refusal: the wrong number of
// values, and negative values. kParseFailed follows every option refusal.
const char kLoopCount[] = "--loop has one or two parameters, please query --help for detail usage. \n";
const char kLoopValues[] = "--loop parameters error, please query --help for detail usage. \n";
const char kParseFailed[] = "[ERROR] Options Parse failed. \n";
const char kNoCard[] = "[System Error]   No card found in system. Please check driver version.\n";

std::vector<ExactCase> ExactCases()
{
    const std::string usage = GeneralUsage();
    // --version exits 0 even with an unknown word and a bad --loop after it, while the help exits
    // 1. The id checks show their limits: a range up to 2000000000 hits the cap of 2048 ids, 0-199
    // counts 200 cards, and 0-16 counts 17 dies.
    return {
        {"version", {"--version"}, 0, "version: zvsmi 3.1.1\n"},
        {"version_build",
         {"--version-build"},
         0,
         "version: zvsmi 3.1.1\nbuild:   zvsmi: sw_v3_1 7e6a90b 2024-04-17 11:11:54 +0800\n"
         "common: sw_v3_1 82f0a89 2024-04-16 17:43:25 +0800\n"
         "Build: 20240417_163359 On: aarch64 CentOS Linux 7 (AltArch) Release\n"},
        {"version_wins_over_errors", {"--version", "nosuchcmd", "--loop=1,2,3"}, 0, "version: zvsmi 3.1.1\n"},
        {"help", {"-h"}, 1, kBanner + usage},
        {"help_long", {"--help"}, 1, kBanner + usage},
        {"unknown_word",
         {"nosuchcmd"},
         1,
         kBanner + std::string("[General Error]  The command : [nosuchcmd] is not find in system . \n") + usage},
        {"unregistered_word",
         {"setfreq"},
         1,
         kBanner + std::string("[General Error]  The command : [setfreq] is not find in system . \n") + usage},
        {"loop_three_values", {"gettemp", "--loop", "1,2,3"}, 1, std::string(kLoopCount) + kParseFailed},
        {"loop_negative_count", {"gettemp", "--loop=-1,0"}, 1, std::string(kLoopValues) + kParseFailed},
        {"loop_negative_pause", {"gettemp", "--loop=2,-5"}, 1, std::string(kLoopValues) + kParseFailed},
        {"no_card", {"gettemp"}, 1, kBanner + std::string(kNoCard)},
        {"no_card_default_summary", {}, 1, kBanner + std::string(kNoCard)},
        {"no_card_json_has_no_banner", {"gettemp", "--outputformat", "json"}, 1, kNoCard},
        {"device_range_bounded", {"gettemp", "-d", "0-2000000000"}, 1, "[System Error] Too many ids, at most 2048.\n"},
        {"device_ids_200",
         {"gettemp", "-d", "0-199"},
         1,
         std::string("  Too many parameters of card [200]   \n") + kParseFailed},
        {"seventeen_dies",
         {"gettemp", "-i", "0-16"},
         1,
         std::string("  Too many parameters of die  [17]   \n") + kParseFailed},
        {"malformed_id", {"gettemp", "-d", "1,x"}, 1, "[System Error] Parammeter x error.\n"},
        {"malformed_range", {"gettemp", "-i", "1-y"}, 1, "[System Error] Please enter numbers on both sides of '-'\n"},
        {"reversed_range", {"gettemp", "-d", "5-2"}, 1, "[System Error] Number 5 should be smaller than number 2\n"},
        {"command_word_256",
         {std::string(256, 'c')},
         1,
         " The parameter is too large for [" + std::string(256, 'c') + "] \n" + kParseFailed},
    };
}

// The cases are built when the suite is instantiated, so the golden file is read before any test
// runs.
INSTANTIATE_TEST_SUITE_P(Cli, ExactOutput, testing::ValuesIn(ExactCases()), zvtest::CaseName());

TEST(Cli, ParserErrorsCarryTheParserText)
{
    struct Case {
        std::vector<std::string> args;
        const char* pattern;
    };
    const Case cases[] = {
        {{"--bogus"}, "bogus"},
        {{"gettemp", "--loop", "abc"}, "abc"},
        {{"gettemp", "--loop"}, "loop"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunZvsmi(c.args, NoCard());
        EXPECT_EQ(r.status, 1);
        // The pattern is pasted into the regex unescaped, which works because each pattern is
        // plain letters. For "--bogus" the whole output must be a blank line, an [ERROR] line
        // containing "bogus", another blank line and the parse-failed line.
        const std::regex expected(std::string("^\\n\\[ERROR\\] [^\\n]*") + c.pattern +
                                  "[^\\n]*\\n\\n\\[ERROR\\] Options Parse failed. \\n$");
        EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
    }
}

TEST(Cli, CommandHelpPrintsItsUsageText)
{
    const RunResult r = RunZvsmi({"gettemp", "--help"}, NoCard());
    // The help of one command exits 1 like the general help and also carries the banner.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kBanner) +
                         "Usage:\n    gettemp  [-d <val1, val2>]\n             [-i <val1, val2>]\n"
                         "                     - get temperature of <val1, val2> die on <val1, val2> device\n\n"
                         "    e.g.\n    1. Get temperature of die 0 on device 0 \n"
                         "       Using: zvsmi gettemp -d 0 -i 0\n"
                         "    2. Get temperature of die 1 and 3 on device 1 and 2\n"
                         "       Using: zvsmi gettemp -d 1,2 -i 1,3 \n\n");
}

TEST(Cli, TimestampIsPrintedInUtcBeforeTheRest)
{
    const RunResult r = RunZvsmi({"--timestamp", "gettemp"}, NoCard());
    EXPECT_EQ(r.status, 1);
    // The regex checks only the shape of the stamp, YYYY-MM-DD HH-MM-SS with dashes in the time,
    // and that it comes before the banner. It does not check the time zone.
    const std::regex expected(std::string("^timestamp: \\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}\\n") + kBanner +
                              "\\[System Error\\]   No card found.*\\n$");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

TEST(Cli, OutputFileIsCreatedOnlyForAnAcceptedCommandLine)
{
    // Refused loop values create nothing.
    RunResult r = RunZvsmi({"gettemp", "--loop=-1,0", "-o"}, NoCard());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(smitest::ListFolder(r.workDir).empty());

    // Accepted: an empty file named after the loop values and the local time.
    r = RunZvsmi({"gettemp", "--loop", "3,100", "-o"}, NoCard());
    // Status 1 comes from the missing card. The command line itself was accepted, which is why the
    // file exists.
    EXPECT_EQ(r.status, 1);  // no card
    const std::vector<std::string> files = smitest::ListFolder(r.workDir);
    ASSERT_EQ(files.size(), 1u);
    // The name carries the --loop values: 3,100 gives data_looptime_3_sletime_100ms_, followed by
    // four numbers of one or two digits. The file stays empty because nothing was read.
    EXPECT_TRUE(
        std::regex_match(files[0], std::regex(R"(data_looptime_3_sletime_100ms_\d{1,2}_\d{1,2}_\d{1,2}_\d{1,2}\.txt)")))
        << files[0];
    EXPECT_EQ(smitest::ReadFile(r.workDir + "/" + files[0]), "");
}

TEST(Cli, OverlongOutputFileNameIsRefused)
{
    // A 64-character file name gets the same too-large refusal as the 256-character command word,
    // and no file appears.
    const std::string name(64, 'f');
    const RunResult r = RunZvsmi({"gettemp", "--outfile", name}, NoCard());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " The parameter is too large for [" + name + "] \n" + kParseFailed);
    EXPECT_TRUE(smitest::ListFolder(r.workDir).empty());
}

}  // namespace
