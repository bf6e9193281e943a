// Parameter checks of both chip kinds: masks and slots of accepted input,
// and the text and exit status of every kind of refusal.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "smi_check.h"
#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_ic.h"
#include "zvtools_log.h"

namespace {

// The comma expression lets SetLogLevel run during static initialization, before any test, so
// logging is turned off while each test compares what the checks print to stdout.
const bool kQuiet = (zvtools::SetLogLevel(zvtools::LOG_OFF), true);

constexpr unsigned kKx5 = smi::kChipKx5;
constexpr unsigned kKx9 = smi::kChipKx9;
// Exit status the child reports when CheckParamFor returns instead of ending the process. It is
// distinct from the refusal statuses 1 and 255 in the tables below, so a returned check can never
// pass for a refusal.
constexpr int kReturned = 99;  // the check returned instead of ending the process

// Scoped switch for the global --force flag kept in SmiDeviceSelect's argument info. The
// destructor always writes false, not the earlier value, so a forced case cannot leak into the
// next one.
class Force {
public:
    explicit Force(bool on) { SmiDeviceSelect()->m_tArgInfo.bForce = on; }
    ~Force() { SmiDeviceSelect()->m_tArgInfo.bForce = false; }
};

// Result of one child run: status is the exit value, or -1 when the pipe could not be made or the
// child did not exit normally; out is everything the child wrote to stdout.
struct Outcome {
    int status;
    std::string out;
};

// Runs the check in a child process and collects its standard output and
// exit status (kReturned when it did not end the process).
Outcome RunChild(unsigned kind, const std::string& word, const std::vector<std::string>& args, bool force = false)
{
    int fds[2];
    // On pipe failure the status -1 and the text "pipe" make every expectation on the outcome
    // fail, rather than the test passing quietly.
    if (pipe(fds) != 0) return {-1, "pipe"};
    // Flush both the C++ and the C stdout buffers before fork; otherwise text still buffered in
    // the parent would be copied into the child and written again into the pipe.
    std::cout << std::flush;
    std::fflush(stdout);
    const pid_t pid = fork();
    // Child branch: it keeps only the write end and sends stdout into the pipe, so the check's
    // messages reach the parent.
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        // The Force object lives in the child's copy of memory after fork, so setting the flag
        // here never touches the parent's flag.
        Force f(force);
        std::bitset<32> mask;
        std::vector<uint32_t> values;
        // A refusing check is expected to end the process itself with its own status; only an
        // accepting or failing check returns and falls through to _exit below.
        smi::CheckParamFor(kind, word.c_str(), std::make_shared<CSmiDataFormat>(), args, mask, values);
        // _exit does not flush stdio buffers, so both streams are flushed first; without this,
        // text printed by a returning check would be lost.
        std::cout << std::flush;
        std::fflush(stdout);
        // _exit skips static destructors and atexit handlers, so the child does not run the test
        // framework's teardown a second time.
        _exit(kReturned);
    }
    // The parent must close its own write end; otherwise read never sees end of file, because that
    // descriptor would keep the pipe open.
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waits only after draining the pipe. Waiting first could deadlock if the child fills the pipe
    // buffer and blocks on a write the parent never reads.
    waitpid(pid, &status, 0);
    // WEXITSTATUS keeps only the low 8 bits of the exit value, so statuses range from 0 to 255.
    // Death by a signal is reported as -1 instead.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// One input the check must accept for a chip kind and word: whether --force is set, the exact mask
// it must produce and the nonzero value slots it must fill.
struct Accepted {
    unsigned kind;
    const char* word;
    std::vector<std::string> args;
    bool force;
    uint32_t mask;
    std::map<size_t, uint32_t> slots;  // every slot not listed stays 0
};

TEST(ParamChecks, AcceptedInputGivesMaskAndSlots)
{
    // 350 MHz expressed in Hz, the fixed clock that kr3bboost writes into every one of its slots.
    const uint32_t k350 = 350000000u;
    // Frequencies go in as MHz and come out as Hz, written into slots 2*bit and 2*bit+1. For
    // example, kx9 OCLK=1000 sets bit 22 and writes 1000*1000000 into slots 44 and 45; "800/900"
    // splits into a low and a high value. The kx9 boost mask 0x1400000 is bits 22 and 24, giving
    // slots 44, 45, 48 and 49.
    const Accepted cases[] = {
        // setfreq: MHz in, Hz out, two slots per clock.
        {kKx9, "setfreq", {"OCLK=1000"}, false, 1u << 22, {{44, 1000000000u}, {45, 1000000000u}}},
        {kKx9, "setfreq", {"oclk=800/900"}, false, 1u << 22, {{44, 800000000u}, {45, 900000000u}}},
        {kKx9, "setfreq", {"GCLK=1500"}, false, 1u << 9, {{18, 1500000000u}, {19, 1500000000u}}},
        {kKx9, "setfreq", {"VCLK=1500"}, true, 1u << 0, {{0, 1500000000u}, {1, 1500000000u}}},
        {kKx9, "setfreq", {"VCLK=0000000700"}, false, 1u << 0, {{0, 700000000u}, {1, 700000000u}}},
        {kKx5, "setfreq", {"OCLK=800"}, false, 1u << 0, {{0, 800000000u}, {1, 800000000u}}},
        {kKx5, "setfreq", {"XSPICLK=60"}, true, 1u << 9, {{18, 60000000u}, {19, 60000000u}}},
        // boost: fixed clocks, no range test.
        {kKx9, "kr3bboost", {}, false, 0x1400000u, {{44, k350}, {45, k350}, {48, k350}, {49, k350}}},
        {kKx5, "kr3bboost", {}, false, 3u, {{0, k350}, {1, k350}, {2, k350}, {3, k350}}},
        // current thresholds.
        {kKx9, "setpwrcurth", {"12V_Threshold=5.3"}, false, 1u << 1, {{1, 5300}}},
        {kKx9, "setpwrcurth", {"3V3_Threshold=15.9"}, false, 1u << 0, {{0, 15900}}},
        {kKx5, "setpwrcurth", {"Ext_Aux_Threshold=5000"}, false, 1u << 0, {{1, 5000}}},
        // voltages.
        {kKx9, "setpwrvolt", {"VID=700"}, false, 1u << 2, {{2, 700}, {5, 700}}},
        {kKx9, "setpwrvolt", {"GFX=700/710"}, false, 1u << 3, {{3, 700}, {6, 710}}},
        {kKx9, "setpwrvolt", {"MC_VID=700"}, false, 1u << 2, {{2, 700}}},
        {kKx9, "setpwrvolt", {"DDR47_VDDQ=100"}, false, 1u << 16, {{16, 100}}},
        {kKx5, "setpwrvolt", {"Vid=700"}, false, 1u << 0, {{0, 700}, {1, 700}}},
        {kKx5, "setpwrvolt", {"Dlc=650/1200"}, false, 1u << 1, {{2, 650}, {3, 1200}}},
        {kKx5, "setpwrvolt", {"VDD_3V3_PFX_ADC=3300"}, false, 1u << 15, {{15, 3300}}},
        {kKx5,
         "setpwrvolt",
         {"=5"},
         false,
         0xFF8u,
         {{3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {10, 5}, {11, 5}}},
        {kKx9, "setpinvolt", {"=5"}, false, 1u << 0, {{0, 5}}},
        {kKx9, "setpinvolt", {"PCIE_0V75=750"}, false, 1u << 19, {{19, 750}}},
        {kKx5, "setpinvolt", {"Soc=470"}, false, 1u << 2, {{2, 470}}},
        {kKx9, "settempth", {"sdtemp=80", "Iftemp=31"}, false, 5u, {{2, 80}, {0, 31}}},
        // modules.
        {kKx9, "enable", {"ecc"}, false, 1u << 3, {}},
        {kKx5, "query", {"AUTOIDLE"}, false, 1u << 8, {}},
        // psm.
        {kKx9, "setpsmmod", {"mod6", "cycle=10", "window=20"}, false, 1u << 6, {{0, 10}, {1, 20}}},
        {kKx9, "setpsmmod", {"mod6", "foo=1"}, false, 1u << 6, {}},
        {kKx9, "psmdisable", {}, false, 1u << 0, {}},
        {kKx5, "setpsmmod", {"mod5", "cycle=10"}, false, 1u << 5, {{5, 1}}},
        {kKx5, "psmdisable", {}, false, 1u << 0, {{0, 1}}},
        // power and vcc.
        {kKx9, "getpwr", {}, false, 0x1FFu, {}},
        {kKx9, "getpwr", {"total"}, false, 1u, {}},
        {kKx9, "getpwr", {""}, false, 0x1FEu, {}},
        {kKx5, "getpwr", {"anything"}, false, 0u, {}},
        {kKx9, "getvcc", {}, false, 0x3CFu, {}},
        {kKx9, "setvcc", {"x"}, false, 0u, {}},
        // setconfig.
        {kKx9, "setconfig", {"ecc=on"}, false, 1u, {}},
        {kKx9, "setconfig", {"ECC=enable"}, false, 1u, {}},
        {kKx9, "setconfig", {"auto_idle=enable"}, false, 1u << 2, {{0, 1}}},
        {kKx9, "setconfig", {"restore", "all"}, false, 0xC0000000u, {{0, 0xFFFFFFFFu}}},
        {kKx9, "setconfig", {"restore", "ecc", "dpm"}, false, 0xC0000000u, {{0, 3}}},
        {kKx9, "setconfig", {"restore", "foo"}, false, 0xC0000000u, {}},
        {kKx5, "setconfig", {"ecc=enable"}, false, 1u << 7, {}},
        {kKx5, "setconfig", {"DPM_Util", "min=10", "max=90"}, false, 1u << 12, {{0, 10}, {1, 90}}},
        {kKx5, "setconfig", {"restore", "ECC"}, false, 0xC0000000u, {{0, 1u << 7}}},
    };
    for (const Accepted& c : cases) {
        // Declared inside the loop so the flag is set per case and cleared again before the next
        // case.
        Force force(c.force);
        std::bitset<32> mask;
        std::vector<uint32_t> values;
        // Accepted input must print nothing at all, so stdout is captured in-process and compared
        // with an empty string.
        testing::internal::CaptureStdout();
        const int result = smi::CheckParamFor(c.kind, c.word, std::make_shared<CSmiDataFormat>(), c.args, mask, values);
        const std::string out = testing::internal::GetCapturedStdout();
        // Label for failure messages, made of the word, the chip and the first argument when there
        // is one.
        const std::string what =
            std::string(c.word) + (c.kind == kKx9 ? " kx9 " : " kx5 ") + (c.args.empty() ? std::string() : c.args[0]);
        EXPECT_EQ(result, 0) << what;
        EXPECT_EQ(out, "") << what;
        EXPECT_EQ(mask.to_ulong(), c.mask) << what;
        // Walks the slots the check itself sized. If the check leaves values empty, the slot
        // expectations are skipped and only the mask is checked.
        for (size_t i = 0; i < values.size(); ++i) {
            const auto it = c.slots.find(i);
            EXPECT_EQ(values[i], it == c.slots.end() ? 0u : it->second) << what << " slot " << i;
        }
    }
}

// Every range row: both limits pass, one beyond either limit is refused
// (and passes with --force).
TEST(ParamChecks, RangeLimitsOfEveryPosition)
{
    // One range limit pair: the inclusive minimum and maximum of a named position for a chip kind
    // and word.
    struct Row {
        unsigned kind;
        const char* word;
        const char* name;
        uint32_t min;
        uint32_t max;
    };
    // Units follow the word: MHz for setfreq, whole units for setpwrcurth, and the plain numbers
    // used by the other words. Rows with min equal to max, such as XSPICLK 50..50, accept exactly
    // one value.
    const Row rows[] = {
        {kKx9, "setfreq", "VCLK", 10, 1000},
        {kKx9, "setfreq", "LPVTCLK", 10, 1000},
        {kKx9, "setfreq", "GCLK", 10, 1500},
        {kKx9, "setfreq", "ODSPCLK", 10, 1000},
        {kKx9, "setpwrcurth", "3V3_Threshold", 1, 15},
        {kKx9, "setpwrcurth", "12V_Threshold", 1, 15},
        {kKx9, "setpwrvolt", "VID", 675, 1200},
        {kKx9, "setpwrvolt", "SOC", 675, 1200},
        {kKx9, "setpwrvolt", "MC_VID", 675, 1200},
        {kKx9, "setpwrvolt", "SC_SOC", 675, 1200},
        {kKx9, "setpwrvolt", "DDR03_VDDQ", 450, 550},
        {kKx9, "setpwrvolt", "DDR03_VDD2H", 945, 1155},
        {kKx9, "setpwrvolt", "DDR47_VDDQ", 100, 1000},
        {kKx9, "setpwrvolt", "DDR47_VDD2H", 500, 2000},
        {kKx9, "setpwrvolt", "VOLT_1V8", 500, 2500},
        {kKx9, "setpwrvolt", "VOLT_0V75", 100, 1500},
        {kKx9, "setpwrvolt", "VOLT_DDR03_PHY_0V75", 100, 1500},
        {kKx9, "setpwrvolt", "VOLT_DDR47_PHY_0V75", 100, 1500},
        {kKx9, "settempth", "Iftemp", 31, 120},
        {kKx9, "settempth", "Dftemp", 50, 140},
        {kKx9, "settempth", "Sdtemp", 70, 150},
        {kKx5, "setfreq", "OCLK", 800, 1550},
        {kKx5, "setfreq", "ODSPCLK", 754, 1180},
        {kKx5, "setfreq", "VCLK", 900, 1296},
        {kKx5, "setfreq", "ECLK", 580, 887},
        {kKx5, "setfreq", "DCLK", 600, 995},
        {kKx5, "setfreq", "VDSPCLK", 650, 1100},
        {kKx5, "setfreq", "UCLK", 600, 1072},
        {kKx5, "setfreq", "V3DCLK", 60, 150},
        {kKx5, "setfreq", "CCLK", 600, 1000},
        {kKx5, "setfreq", "XSPICLK", 50, 50},
        {kKx5, "setfreq", "PERCLK", 100, 200},
        {kKx5, "setfreq", "CEDARCLK", 500, 500},
        {kKx5, "setpinvolt", "Vid", 474, 1185},
        {kKx5, "setpinvolt", "Dlc", 474, 1185},
        {kKx5, "setpinvolt", "Soc", 470, 1185},
        {kKx5, "setpwrvolt", "Vid", 700, 1100},
        {kKx5, "setpwrvolt", "Dlc", 650, 1200},
        {kKx5, "setpwrvolt", "Soc", 700, 1100},
        {kKx5, "settempth", "Iftemp", 31, 120},
        {kKx5, "settempth", "Dftemp", 50, 140},
        {kKx5, "settempth", "Sdtemp", 70, 150},
    };
    // Builds the argument text "NAME=value", for example "VCLK=1000", used both as input and
    // inside the expected error text.
    auto arg = [](const Row& r, uint32_t v) {
        return std::string(r.name) + "=" + std::to_string(v);
    };
    for (const Row& r : rows) {
        // Both limits are inclusive and are run in-process, because accepted input returns 0 and
        // does not end the process.
        for (uint32_t v : {r.min, r.max}) {
            std::bitset<32> mask;
            std::vector<uint32_t> values;
            // Passes a null data format, unlike the accepted-input test, so range checking must
            // not need one.
            EXPECT_EQ(smi::CheckParamFor(r.kind, r.word, nullptr, {arg(r, v)}, mask, values), 0) << arg(r, v);
            EXPECT_TRUE(mask.any()) << arg(r, v);
        }
        // One past each limit. The min-1 case is added only when min is above 0, since 0-1 would
        // wrap to 4294967295 in uint32_t.
        std::vector<uint32_t> outside = {r.max + 1};
        if (r.min > 0) outside.push_back(r.min - 1);
        for (uint32_t v : outside) {
            // Out-of-range input ends the process, so it is run in a child. For example, kx5
            // XSPICLK=49 and XSPICLK=51 must both be refused.
            const Outcome o = RunChild(r.kind, r.word, {arg(r, v)});
            EXPECT_EQ(o.out,
                      "[Function Error] Arg: " + arg(r, v) + " out of range. Please input correct parameters.\n\n");
            EXPECT_EQ(o.status, 1) << arg(r, v);
            // The same argument with --force must return instead of exiting, which the child
            // reports as kReturned.
            EXPECT_EQ(RunChild(r.kind, r.word, {arg(r, v)}, true).status, kReturned) << arg(r, v);
        }
    }
}

TEST(ParamChecks, ValueArrayIsSizedForEveryWrite)
{
    // The checks write no slot beyond these counts; kx5 setpwrvolt reaches 15.
    EXPECT_EQ(smi::CheckValueSlots(kKx5, "setpwrvolt"), 16u);
    // Fifty slots cover the highest setfreq slots written in the accepted cases, 44 and 45, which
    // belong to mask bit 22.
    EXPECT_EQ(smi::CheckValueSlots(kKx9, "setfreq"), 50u);
    EXPECT_EQ(smi::CheckValueSlots(kKx5, "kr3bboost"), 24u);
    EXPECT_EQ(smi::CheckValueSlots(kKx9, "setconfig"), 4u);
    // Zero slots matches kx9 gettemp being refused as unsupported in UnknownWordsAreNotSupported.
    EXPECT_EQ(smi::CheckValueSlots(kKx9, "gettemp"), 0u);
    std::bitset<32> mask;
    std::vector<uint32_t> values;
    // The check sizes values itself; VDD_3V3_PFX_ADC writes slot 15, the last of the 16 slots.
    smi::CheckParamFor(kKx5, "setpwrvolt", nullptr, {"VDD_3V3_PFX_ADC=1"}, mask, values);
    EXPECT_EQ(values.size(), 16u);
}

TEST(ParamChecks, FailedConversionReturnsMinusOne)
{
    struct Case {
        unsigned kind;
        const char* word;
        std::vector<std::string> args;
        bool force;
        // The bits recorded before the failure show how far the check got. For example, setpsmmod
        // mod1 sets bit 1 (2u) before the cycle value overflows.
        uint32_t mask;  // what the check had set before it failed
    };
    const Case cases[] = {
        {kKx9, "setpwrcurth", {"3V3_Threshold=x"}, true, 1u},           // no number for stof
        {kKx9, "setpsmmod", {"mod1", "cycle=99999999999"}, false, 2u},  // stoi overflow
        {kKx9, "psmdisable", {"mod0", "window=4294967296"}, false, 1u},
    };
    for (const Case& c : cases) {
        Force force(c.force);
        std::bitset<32> mask;
        std::vector<uint32_t> values;
        // A failed conversion returns -1 and prints nothing, so unlike a refusal it can run
        // in-process.
        testing::internal::CaptureStdout();
        const int result = smi::CheckParamFor(c.kind, c.word, nullptr, c.args, mask, values);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.word;
        EXPECT_EQ(result, -1) << c.word;
        EXPECT_EQ(mask.to_ulong(), c.mask) << c.word;
    }
}

TEST(ParamChecks, UnknownWordsAreNotSupported)
{
    std::bitset<32> mask;
    std::vector<uint32_t> values;
    testing::internal::CaptureStdout();
    // kx5 getvcc and kx9 gettemp each print one "Not support" line and return -1.
    EXPECT_EQ(smi::CheckParamFor(kKx5, "getvcc", nullptr, {}, mask, values), -1);
    EXPECT_EQ(smi::CheckParamFor(kKx9, "gettemp", nullptr, {}, mask, values), -1);
    // An unknown chip kind returns kNoChip without printing, which is why only two lines are
    // expected below.
    EXPECT_EQ(smi::CheckParamFor(7, "setfreq", nullptr, {}, mask, values), smi::kNoChip);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not support this function.\nNot support this function.\n");
    // No refused or unknown word may leave any mask bit set.
    EXPECT_TRUE(mask.none());
}

// One refusal: the exact stdout text the child must print and the exit status it must end with (1
// or 255 in these cases).
struct Refused {
    unsigned kind;
    const char* word;
    std::vector<std::string> args;
    bool force;
    const char* out;
    int status;
};

TEST(ParamChecks, RefusalsPrintTheirTextAndEndTheProcess)
{
    // The texts differ in their trailing newlines, and the tables keep each one exactly. The
    // forced OCLK=4295 is still refused because 4295*1000000 = 4295000000 Hz exceeds 4294967295,
    // the largest uint32_t.
    const Refused cases[] = {
        // Empty, format and digits refusals.
        {kKx9, "setfreq", {}, false, "[Function Error] Input parameter is empty!\n\n", 1},
        {kKx9,
         "setfreq",
         {"FOO=100"},
         false,
         "[Function Error] Arg: FOO=100 error. Please input correct parameters.\n",
         1},
        {kKx9, "setfreq", {"FOO"}, false, "[Function Error] Arg: FOO error. Please input correct parameters.\n\n", 1},
        {kKx9,
         "setfreq",
         {"OCLK="},
         false,
         "[Function Error] Arg: OCLK= error. Please input correct parameters.\n\n",
         1},
        {kKx9,
         "setfreq",
         {"OCLK=1=2"},
         false,
         "[Function Error] Arg: OCLK=1=2 error. Please input correct parameters.\n\n",
         1},
        {kKx9,
         "setfreq",
         {"OCLK=1.5"},
         false,
         "[Function Error] The value 1.5 of parameter OCLK can't include dot or alphabet\n",
         1},
        // Range refusals; --force lifts the range but not the length or the 32-bit limit.
        {kKx9,
         "setfreq",
         {"OCLK=5000"},
         false,
         "[Function Error] Arg: OCLK=5000 out of range. Please input correct parameters.\n\n",
         1},
        {kKx9,
         "setfreq",
         {"VCLK=1500"},
         false,
         "[Function Error] Arg: VCLK=1500 out of range. Please input correct parameters.\n\n",
         1},
        {kKx9,
         "setfreq",
         {"OCLK=12345678901"},
         true,
         "[Function Error] Arg: OCLK=12345678901 out of range. Please input correct parameters.\n\n",
         1},
        {kKx9,
         "setfreq",
         {"OCLK=4295"},
         true,
         "[Function Error] Arg: OCLK=4295 out of range. Please input correct parameters.\n\n",
         1},
        {kKx9,
         "setfreq",
         {"OCLK=100/200/300"},
         false,
         "[Function Error] Arg: OCLK=100/200/300 error. Please input correct parameters.\n\n",
         1},
        {kKx5,
         "setfreq",
         {"OCLK=700"},
         false,
         "[Function Error] Arg: OCLK=700 out of range. Please input correct parameters.\n\n",
         1},
        {kKx5,
         "setfreq",
         {"FOO=1"},
         false,
         "[Function Error] Arg: FOO=1 error. Please input correct parameters.\n\n",
         1},
        // Current thresholds.
        {kKx9,
         "setpwrcurth",
         {"3V3_Threshold=0.5"},
         false,
         "[Function Error] Arg: 3V3_Threshold=0.5 out of range. Please input correct parameters.\n\n",
         1},
        {kKx9, "setpwrcurth", {"a=1", "b=2"}, false, "[Function Error] Input parameter is only one!\n\n", 1},
        {kKx9,
         "setpwrcurth",
         {"3V3_Threshold"},
         false,
         "[Function Error] The value  of parameter 3V3_Threshold error.\n",
         1},
        {kKx9, "setpwrcurth", {"x=1"}, false, "[Function Error] Please input correct parameters!\n", 255},
        {kKx5,
         "setpwrcurth",
         {"Gf_Main_Threshold=5.5"},
         false,
         "[Function Error] The value  of parameter Gf_Main_Threshold=5.5 can't include dot or alphabet\n",
         1},
        {kKx5, "setpwrcurth", {"x=1"}, false, "[Function Error] The value  of parameter x=1 is not correct\n", 1},
        // Voltages and temperatures.
        {kKx9,
         "setpwrvolt",
         {"MC_VID=700/710"},
         false,
         "[Function Error] The value 700/710 of parameter MC_VID can't include dot or alphabet\n",
         1},
        {kKx9,
         "setpwrvolt",
         {"DDR03_VDDQ=100"},
         false,
         "[Function Error] Arg: DDR03_VDDQ=100 out of range. Please input correct parameters.\n\n",
         1},
        {kKx9,
         "setpwrvolt",
         {"X=1"},
         false,
         "[Function Error] Can not set power voltage of module X=1. Please input correct parameters.\n",
         255},
        {kKx9,
         "setpinvolt",
         {"X=1"},
         false,
         "[Function Error] Arg: X=1 error. Please input correct parameters.\n",
         255},
        {kKx9,
         "settempth",
         {"Sdtemp=151"},
         false,
         "[Function Error] Arg: Sdtemp=151 out of range. Please input correct parameters.\n\n",
         1},
        {kKx5,
         "setpinvolt",
         {"Vid=400"},
         false,
         "[Function Error] Arg: Vid=400 out of range. Please input correct parameters.\n\n",
         1},
        {kKx5,
         "setpwrvolt",
         {"X=1"},
         false,
         "[Function Error] Arg: X=1 error. Please input correct parameters.\n\n",
         1},
        // Modules.
        {kKx9, "enable", {"ECC", "Ai"}, false, "[Function Error] Only one module name can be entered!\n", 1},
        {kKx9, "disable", {""}, false, "[Function Error] Input module name can't be black space!\n", 1},
        {kKx9, "query", {}, false, "[Function Error] Input parameter is empty!\n", 1},
        {kKx9, "enable", {"foo"}, false, "[Function Error] Please input correct module name.\n", 255},
        {kKx5, "enable", {"foo"}, false, "[Function Error] Please input correct module name.\n\n", 1},
        {kKx9, "getvcc", {"x"}, false, "[Function Error] Please input correct module name.\n", 255},
        // psm, boost, power.
        {kKx9, "setpsmmod", {}, false, "[Function Error] Insert data collection model\n\n", 1},
        {kKx9,
         "setpsmmod",
         {"mod9"},
         false,
         "[Function Error] Arg: mod9 error. Please input correct parameters.\n",
         255},
        {kKx9, "setpsmmod", {"mod1", "cycle=1x"}, false, "[Function Error] Input error\n\n", 1},
        {kKx9,
         "psmdisable",
         {"mod0", "window="},
         false,
         "[Function Error] Arg: window= error. Please input correct parameters.\n\n",
         1},
        {kKx5,
         "setpsmmod",
         {"mod5", "a", "b"},
         false,
         "[Function Error] Command can enable only one data collection model once\n\n",
         1},
        {kKx5,
         "psmdisable",
         {"mod6"},
         false,
         "[Function Error] Arg: mod6 error. Please input correct parameters.\n\n",
         1},
        {kKx9, "kr3bboost", {"x"}, false, "[Function Error] Input parameter should be empty!\n\n", 1},
        {kKx9, "getpwr", {"foo"}, false, "[Function Error] Input param error!\n\n", 1},
        // setconfig.
        {kKx9, "setconfig", {}, false, "[Function Error] Input parameter of 'setconfig' should be empty.\n", 1},
        {kKx9, "setconfig", {"ECC"}, false, "[Function Error] Input parameter of 'setconfig' should be empty.\n", 1},
        {kKx9, "setconfig", {"Minor_version=1"}, false, "[Function Error] Please input correct parameters.\n", 1},
        {kKx9, "setconfig", {"bl0_addr=1"}, false, "[Function Error] Please input correct parameters.\n", 1},
        {kKx9, "setconfig", {"restore"}, false, "[Function Error] Input restore parameter error.\n", 1},
        {kKx5, "setconfig", {"ecc=on"}, false, "[Function Error] Please input correct parameters.\n", 1},
        {kKx5, "setconfig", {"ECC"}, false, "[Function Error] Input parameter error.\n", 1},
        {kKx5, "setconfig", {"DPM_Util", "min"}, false, "[Function Error] Input parameter error.\n", 1},
        {kKx5, "setconfig", {"Bar_Size", "Custmizied1=1"}, false, "[Function Error] Input parameter error.\n", 1},
    };
    for (const Refused& c : cases) {
        // Every refusal ends the process, so each case runs in its own child, with its force flag
        // set only in that child.
        const Outcome o = RunChild(c.kind, c.word, c.args, c.force);
        // Failure label made of the word and the first argument, or the word alone when there are
        // no arguments.
        const std::string what = std::string(c.word) + " " + (c.args.empty() ? std::string() : c.args[0]);
        EXPECT_EQ(o.out, c.out) << what;
        EXPECT_EQ(o.status, c.status) << what;
    }
}

}  // namespace
