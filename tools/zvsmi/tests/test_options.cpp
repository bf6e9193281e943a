// The command-line parser: fields of the argument record, limits and messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "smi_options.h"
#include "zv_scratch.h"
#include "zv_test_case.h"

namespace {

// Result of one parser run: its return code, everything it printed to stdout, and the record it
// filled. The record is owned here so that check callbacks can read it after the run.
struct Parsed {
    int rc;
    std::string out;
    std::unique_ptr<T_ARG_INFO> rec;
};

// Builds an argv like a real one: "zvsmi" as argv[0], the given words after it and a closing null
// pointer. It then runs the parser with stdout captured.
Parsed Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "zvsmi");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which is taken by value and not changed again,
    // so they stay valid for the call; &a[0] gives the non-const char* that argv needs.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    Parsed p;
    p.rec.reset(new T_ARG_INFO);
    // Because the record starts zeroed, every value the defaults row checks, such as nLoop 1 and
    // log level 6, must have been set by the parser itself.
    std::memset(p.rec.get(), 0, sizeof(T_ARG_INFO));
    testing::internal::CaptureStdout();
    p.rc = ParseSmiCommand(p.rec.get(), static_cast<int>(args.size()), argv.data());
    // Flushes C stdio so that text the parser printed through buffered stdout reaches the capture
    // before it is read.
    std::fflush(stdout);
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

// Copies the nVal of the first nCnt entries in stored order. It works for any list type that has
// nCnt and an indexable element holding nVal.
template <typename List>
std::vector<int> Ids(const List& list)
{
    std::vector<int> v;
    for (int i = 0; i < list.nCnt; ++i) v.push_back(list[i].nVal);
    return v;
}

// Does the same as Ids for the text field zcVal, copying each value into a std::string.
template <typename List>
std::vector<std::string> Texts(const List& list)
{
    std::vector<std::string> v;
    for (int i = 0; i < list.nCnt; ++i) v.push_back(list[i].zcVal);
    return v;
}

// Join("a", 3, ",") gives "a0,a1,a2" and an n of 0 gives an empty string; the rows use it to build
// lists of exact counts.
std::string Join(const std::string& stem, int n, const char* sep)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? sep : "") + stem + std::to_string(i);
    return s;
}

// One row: a name, the arguments after the program name, the expected return code, the exact
// expected stdout, and an optional check on the filled record that is skipped when null.
struct Case : zvtest::NamedCase<Case> {
    std::vector<std::string> args;
    int rc;
    std::string out;
    std::function<void(const T_ARG_INFO&)> check;
};

class ParseCase : public testing::TestWithParam<Case> {};

TEST_P(ParseCase, FillsTheRecordOrRefuses)
{
    const Case& c = GetParam();
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.rc, c.rc);
    // Output is compared in full, so a changed space or newline in a message fails the row.
    EXPECT_EQ(p.out, c.out);
    if (c.check) c.check(*p.rec);
}

// Shared start of the length-limit message; the rows append the refused value and "] \n".
const char kTooLarge[] = " The parameter is too large for [";

std::vector<Case> Cases()
{
    using V = std::vector<int>;
    using S = std::vector<std::string>;
    // The rows show four return codes. kParseOk means success. kParseRefused covers length and
    // count limits and unknown options. kParseReported goes with "[System Error]" messages about
    // malformed numbers and ranges. kParseServed comes from --version, which prints the version
    // and returns that code even though a bad -d value follows it.
    return {
        {"defaults",
         {},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // With no arguments, the command word defaults to "summary", with one loop, no pause,
             // log level 6 and every list empty.
             EXPECT_STREQ(a.zCmd, "summary");
             EXPECT_EQ(a.nLoop, 1);
             EXPECT_EQ(a.nTime, 0);
             EXPECT_FALSE(a.bLoop);
             EXPECT_EQ(a.nLogLevel, 6);
             EXPECT_EQ(a.bIsHelpCmd, 0);
             EXPECT_FALSE(a.bOutFile);
             EXPECT_EQ(a.nDevIds.nCnt, 0);
             EXPECT_EQ(a.nDieIds.nCnt, 0);
             EXPECT_EQ(a.nDevFnIds.nCnt, 0);
             EXPECT_EQ(a.strPcis.nCnt, 0);
             EXPECT_EQ(a.strParams.nCnt, 0);
             EXPECT_STREQ(a.zOutputFormat, "");
             EXPECT_STREQ(a.zCardType, "");
             EXPECT_STREQ(a.zBoardType, "");
         }},
        // Grouped short options with a value that is not all letters and digits.
        {"grouped_range",
         {"gettemp", "-yi0-2", "-d0,1", "-p0000:01:00.0"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // "-yi0-2" is read as -y followed by -i with the value "0-2", so a grouped value may
             // hold a dash.
             EXPECT_TRUE(a.bYes);
             EXPECT_EQ(Ids(a.nDieIds), (V{0, 1, 2}));
             EXPECT_EQ(Ids(a.nDevIds), (V{0, 1}));
             EXPECT_EQ(Texts(a.strPcis), (S{"0000:01:00.0"}));
         }},
        {"grouped_unknown_option",
         {"gettemp", "-q0-1"},
         smi::kParseRefused,
         "\n[ERROR] Option \u2018q\u2019 does not exist\n\n",
         nullptr},
        {"help_without_word",
         {"-h"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // -h alone sets the help flag and leaves the command word empty rather than
             // "summary".
             EXPECT_EQ(a.bIsHelpCmd, 1);
             EXPECT_STREQ(a.zCmd, "");
         }},
        {"word_and_positionals",
         {"setconfig", "ecc=enable", "dpm=off", "-y"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // Words after the command word become parameters in order, and an option may still
             // follow them.
             EXPECT_STREQ(a.zCmd, "setconfig");
             EXPECT_EQ(Texts(a.strParams), (S{"ecc=enable", "dpm=off"}));
             EXPECT_TRUE(a.bYes);
         }},
        {"device_ids_sorted_unique",
         {"gettemp", "-d", "2,0,2", "-d", "1"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // Ids from repeated -d options are merged, sorted and stripped of repeats, so "2,0,2"
             // and "1" give 0, 1, 2.
             EXPECT_EQ(Ids(a.nDevIds), (V{0, 1, 2}));
         }},
        {"device_ids_all",
         {"-d", "3,all,5"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // "all" anywhere in the list replaces the whole list with the single id -1.
             EXPECT_EQ(Ids(a.nDevIds), (V{-1}));
         }},
        {"die_range",
         {"-i", "3-5,1"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // Ranges are expanded and merged with single ids, so "3-5,1" gives 1, 3, 4, 5.
             EXPECT_EQ(Ids(a.nDieIds), (V{1, 3, 4, 5}));
         }},
        {"sixteen_dies",
         {"-i", "0-15"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // Sixteen is the most dies accepted; the next row's "0-7,8-16" gives 17 and is
             // refused, with the count in the message.
             EXPECT_EQ(a.nDieIds.nCnt, 16);
         }},
        {"overlapping_ranges_merge",
         {"-d", "0-100", "-d", "0-100"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // Repeats are dropped before the count limit is applied, so two copies of 0-100 count
             // as 101 ids, while 129 distinct card ids are refused. A range wider than 2048 ids is
             // reported without being expanded.
             EXPECT_EQ(a.nDevIds.nCnt, 101);
         }},
        {"function_ids",
         {"-n", "1,0"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // Function ids are sorted the same way, and 129 of them are refused.
             EXPECT_EQ(Ids(a.nDevFnIds), (V{0, 1}));
         }},
        {"seventeen_dies", {"-i", "0-7,8-16"}, smi::kParseRefused, "  Too many parameters of die  [17]   \n", nullptr},
        {"device_range_never_expanded",
         {"-d", "0-2000000000"},
         smi::kParseReported,
         "[System Error] Too many ids, at most 2048.\n",
         nullptr},
        {"device_ids_200", {"-d", "0-199"}, smi::kParseRefused, "  Too many parameters of card [200]   \n", nullptr},
        {"device_ids_129",
         {"-d", "0-127,500"},
         smi::kParseRefused,
         "  Too many parameters of card [129]   \n",
         nullptr},
        {"function_ids_129",
         {"-n", "0-128"},
         smi::kParseRefused,
         "  Too many parameters of devfn  [129]   \n",
         nullptr},
        {"malformed_id", {"-d", "1,2x"}, smi::kParseReported, "[System Error] Parammeter 2x error.\n", nullptr},
        {"id_beyond_int",
         {"-d", "99999999999"},
         smi::kParseReported,
         "[System Error] Number 99999999999 is too large.\n",
         nullptr},
        {"range_with_letters",
         {"-i", "a-3"},
         smi::kParseReported,
         "[System Error] Please enter numbers on both sides of '-'\n",
         nullptr},
        {"range_with_two_dashes",
         {"-i", "1-2-3"},
         smi::kParseReported,
         "[System Error] Parammeter 1-2-3 error.\n",
         nullptr},
        {"reversed_range",
         {"-d", "4-1"},
         smi::kParseReported,
         "[System Error] Number 4 should be smaller than number 1\n",
         nullptr},
        {"pci_sorted_unique",
         {"-p", "0000:02:00.0,0000:01:00.0", "-p", "0000:01:00.0"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // PCI strings are sorted as text and repeats are dropped across -p options; 65 of
             // them are refused.
             EXPECT_EQ(Texts(a.strPcis), (S{"0000:01:00.0", "0000:02:00.0"}));
         }},
        {"pci_65", {"-p", Join("p", 65, ",")}, smi::kParseRefused, "  Too many parameters of pci  [65]   \n", nullptr},
        {"pci_1023_chars",
         {"-p", std::string(1023, 'a')},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // 1023 characters is the longest PCI string kept; 1024 is refused with a message
             // specific to pci.
             EXPECT_EQ(std::strlen(a.strPcis[0].zcVal), 1023u);
         }},
        {"pci_1024_chars",
         {"-p", std::string(1024, 'a')},
         smi::kParseRefused,
         " The parameter of pci is too large for [" + std::string(1024, 'a') + "] \n",
         nullptr},
        {"loop_one_value",
         {"--loop", "5"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // A single --loop value sets the count, turns looping on and implies a pause of 1000.
             EXPECT_EQ(a.nLoop, 5);
             EXPECT_EQ(a.nTime, 1000);
             EXPECT_TRUE(a.bLoop);
         }},
        {"loop_without_pause",
         {"--loop", "5,0"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // A second value of 0 means there is no pause between rounds.
             EXPECT_EQ(a.nLoop, 5);
             EXPECT_EQ(a.nTime, 0);
         }},
        {"loop_until_stopped",
         {"--loop", "0,500"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // A count of 0 is accepted. Three values are refused, and so is a negative value
             // given in the --loop= form.
             EXPECT_EQ(a.nLoop, 0);
             EXPECT_EQ(a.nTime, 500);
         }},
        {"loop_three_values",
         {"--loop", "1,2,3"},
         smi::kParseRefused,
         "--loop has one or two parameters, please query --help for detail usage. \n",
         nullptr},
        {"loop_negative",
         {"--loop=-1,0"},
         smi::kParseRefused,
         "--loop parameters error, please query --help for detail usage. \n",
         nullptr},
        {"format_kept_as_typed",
         {"--outputformat", "JSON"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // The format is stored exactly as typed, case included; 256 characters are refused.
             EXPECT_STREQ(a.zOutputFormat, "JSON");
         }},
        {"format_256_chars",
         {"--outputformat", std::string(256, 'j')},
         smi::kParseRefused,
         kTooLarge + std::string(256, 'j') + "] \n",
         nullptr},
        {"card_type",
         {"--cardtype", "KR3B"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // The card type is stored as typed; 32 characters are refused.
             EXPECT_STREQ(a.zCardType, "KR3B");
         }},
        {"card_type_32_chars",
         {"--cardtype", std::string(32, 'k')},
         smi::kParseRefused,
         kTooLarge + std::string(32, 'k') + "] \n",
         nullptr},
        {"flags",
         {"--force", "-s", "-Y", "--debug"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // -s sets bString and -Y sets bYes just as -y does. Flags alone leave the command
             // word at its default.
             EXPECT_TRUE(a.bForce);
             EXPECT_TRUE(a.bString);
             EXPECT_TRUE(a.bYes);
             EXPECT_STREQ(a.zCmd, "summary");
         }},
        {"append_file_name_only_stored",
         {"--outputfile", "app.txt"},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // --outputfile only records the name in zAppendFile and, unlike --outfile, leaves
             // bOutFile unset.
             EXPECT_STREQ(a.zAppendFile, "app.txt");
             EXPECT_FALSE(a.bOutFile);
         }},
        {"command_word_255",
         {std::string(255, 'w')},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // 255 characters is the longest command word accepted; 256 is refused.
             EXPECT_EQ(std::strlen(a.zCmd), 255u);
         }},
        {"command_word_256",
         {std::string(256, 'w')},
         smi::kParseRefused,
         kTooLarge + std::string(256, 'w') + "] \n",
         nullptr},
        {"parameter_1024_chars",
         {"video", std::string(1024, 'v')},
         smi::kParseRefused,
         kTooLarge + std::string(1024, 'v') + "] \n",
         nullptr},
        {"parameters_257",
         {"video", Join("a", 257, ",")},
         smi::kParseRefused,
         "  Too many parameters   [257]   \n",
         nullptr},
        {"parameters_256",
         {"video", Join("a", 256, ",")},
         smi::kParseOk,
         "",
         [](const T_ARG_INFO& a) {
             // A single comma-separated word splits into separate parameters. 256 of them fit and
             // 257 are refused, as is a single parameter of 1024 characters.
             EXPECT_EQ(a.strParams.nCnt, 256);
             EXPECT_STREQ(a.strParams[255].zcVal, "a255");
         }},
        {"version", {"--version", "-d", "bad"}, smi::kParseServed, "version: zvsmi 3.1.1\n", nullptr},
    };
}

INSTANTIATE_TEST_SUITE_P(Options, ParseCase, testing::ValuesIn(Cases()), zvtest::CaseName());

TEST(Options, UnknownOptionIsReportedWithTheParserText)
{
    const Parsed p = Parse({"--nosuch"});
    EXPECT_EQ(p.rc, smi::kParseRefused);
    // rfind at position 0 tests for a prefix. The rest of the message comes from the option
    // parser, so only the option name and the closing blank line are checked.
    EXPECT_EQ(p.out.rfind("\n[ERROR] ", 0), 0u) << p.out;
    EXPECT_NE(p.out.find("nosuch"), std::string::npos);
    EXPECT_EQ(p.out.substr(p.out.size() - 2), "\n\n");
}

TEST(Options, NullRecordIsRefused)
{
    char name[] = "zvsmi";
    char* argv[] = {name, nullptr};
    // A null record is refused rather than filled.
    EXPECT_EQ(ParseSmiCommand(nullptr, 1, argv), smi::kParseRefused);
}

TEST(Options, LoopFileNameUsesPlainDecimals)
{
    struct tm t {};
    t.tm_mday = 9;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 27;
    // The name holds the loop count, the pause in milliseconds, and the day, hour, minute and
    // second, all without zero padding: 9_14_3_27, not 09_14_03_27.
    EXPECT_EQ(smi::MakeLoopFileName(5, 200, t), "data_looptime_5_sletime_200ms_9_14_3_27.txt");
}

// Runs the parser in a fresh working folder.
class OutputFile : public testing::Test {
protected:
    // Reads the whole file into a string; a file that cannot be opened yields an empty string.
    static std::string Read(const std::string& name)
    {
        std::ifstream in(name);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A scratch folder for each test, so the relative file names below are created and checked
    // inside it.
    const zvtest::ScratchWorkDir work_{"zvsmi-opt-"};
};

TEST_F(OutputFile, NamedFileIsCreatedEmpty)
{
    // Parsing alone creates the --outfile file, empty, and records its name.
    const Parsed p = Parse({"gettemp", "--outfile", "out.txt"});
    ASSERT_EQ(p.rc, smi::kParseOk);
    EXPECT_TRUE(p.rec->bOutFile);
    EXPECT_STREQ(p.rec->zOutFileName, "out.txt");
    EXPECT_EQ(::access("out.txt", F_OK), 0);
    EXPECT_EQ(Read("out.txt"), "");
}

TEST_F(OutputFile, ExistingFileKeepsItsContents)
{
    std::ofstream("keep.txt") << "earlier data\n";
    const Parsed p = Parse({"gettemp", "--outfile", "keep.txt"});
    ASSERT_EQ(p.rc, smi::kParseOk);
    // An existing file is opened without being truncated.
    EXPECT_EQ(Read("keep.txt"), "earlier data\n");
}

TEST_F(OutputFile, SymbolicLinkIsNotFollowed)
{
    std::ofstream("target.txt") << "precious\n";
    ASSERT_EQ(::symlink("target.txt", "link.txt"), 0);
    // A symbolic link given as the output name is refused, and the file it points to keeps its
    // contents.
    const Parsed p = Parse({"gettemp", "--outfile", "link.txt"});
    EXPECT_EQ(p.rc, smi::kParseRefused);
    EXPECT_EQ(p.out.rfind("[ERROR] Can not create the output file [link.txt]", 0), 0u) << p.out;
    EXPECT_EQ(Read("target.txt"), "precious\n");
}

TEST_F(OutputFile, NameLimits)
{
    // 63 characters is the longest output name; 64 is refused and no file of that name is created.
    EXPECT_EQ(Parse({"--outfile", std::string(63, 'n')}).rc, smi::kParseOk);
    const Parsed p = Parse({"--outfile", std::string(64, 'm')});
    EXPECT_EQ(p.rc, smi::kParseRefused);
    EXPECT_EQ(p.out, kTooLarge + std::string(64, 'm') + "] \n");
    EXPECT_NE(::access(std::string(64, 'm').c_str(), F_OK), 0);
}

TEST_F(OutputFile, GeneratedNameFollowsLoopValues)
{
    const Parsed p = Parse({"gettemp", "--loop", "3,100", "-o"});
    ASSERT_EQ(p.rc, smi::kParseOk);
    EXPECT_TRUE(p.rec->bOutFile);
    const std::string name = p.rec->zOutFileName;
    // -o with --loop builds the name from the loop values, as "data_looptime_3_sletime_100ms_"
    // followed by the time, and creates that file.
    EXPECT_EQ(name.rfind("data_looptime_3_sletime_100ms_", 0), 0u) << name;
    EXPECT_EQ(::access(name.c_str(), F_OK), 0);
}

TEST_F(OutputFile, RefusedCommandLineCreatesNothing)
{
    EXPECT_EQ(Parse({"gettemp", "--loop=-1,0", "-o"}).rc, smi::kParseRefused);
    // "x.txt" comes before the die list that fails, yet no file is left behind for the refused
    // command line.
    EXPECT_EQ(Parse({"gettemp", "--outfile", "x.txt", "-i", "0-20"}).rc, smi::kParseRefused);
    EXPECT_NE(::access("x.txt", F_OK), 0);
}

}  // namespace
