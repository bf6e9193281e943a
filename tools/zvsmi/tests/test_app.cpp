// Application object, task registration, the command loop and the task base.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "smi_app.h"
#include "smi_device_select.h"
#include "smi_help.h"
#include "smi_signal.h"
#include "smi_task.h"
#include "smi_tasks.h"
#include "zv_scratch.h"
#include "zvtools_log.h"
#include "zvtools_property_check.h"

namespace {

// The tool runs with its log threshold at "prints nothing".
const bool kQuiet = (zvtools::SetLogLevel(zvtools::LOG_OFF), true);

// When the file is missing, the copy fails and the result is empty, so a golden comparison against
// it fails instead of crashing.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Registration, GeneralUsageMatchesTheGoldenText)
{
    std::unique_ptr<CSmiApp> app(new CSmiApp);
    // RegisterTasks builds every command's task before Usage prints them; the printed text must
    // equal the golden file byte for byte.
    app->RegisterTasks();
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->Usage(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, ReadAll(std::string(ZVSMI_SOURCE_DIR) + "/tools/zvsmi/tests/golden/general_usage.txt"));
}

// A run builds only its own command's task; the usage shown after it (an
// unknown word, a failed run) still lists every command, and the command's
// own help is its full text.
TEST(Registration, OneCommandsTaskThenTheFullUsage)
{
    std::unique_ptr<CSmiApp> app(new CSmiApp);
    // An unknown word registers nothing and returns false; a known word leaves the registry with
    // only its own task.
    EXPECT_FALSE(app->RegisterTask("nosuch"));
    ASSERT_TRUE(app->RegisterTask("gettemp"));
    ASSERT_EQ(app->mapTasks.size(), 1u);
    EXPECT_EQ(app->mapTasks.at("gettemp")->strUsage, smi::HelpOf("gettemp").usage);
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->Usage(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ReadAll(std::string(ZVSMI_SOURCE_DIR) + "/tools/zvsmi/tests/golden/general_usage.txt"));
    // Usage leaves the registry with all 33 tasks, so the size is checked only after Usage has
    // run.
    EXPECT_EQ(app->mapTasks.size(), 33u);
    ASSERT_TRUE(app->RegisterTask("pcie"));  // replaces the whole registry again
    EXPECT_EQ(app->mapTasks.size(), 1u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->Usage(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ReadAll(std::string(ZVSMI_SOURCE_DIR) + "/tools/zvsmi/tests/golden/general_usage.txt"));
}

TEST(Registration, ThirtyThreeWordsInTheirHelpGroups)
{
    std::unique_ptr<CSmiApp> app(new CSmiApp);
    // The second call must not add to the first: the map is keyed by word, and the help groups
    // must still hold 33 entries in all.
    app->RegisterTasks();
    app->RegisterTasks();  // registering again replaces, never duplicates
    EXPECT_EQ(app->mapTasks.size(), 33u);
    ASSERT_EQ(app->vecCategoryCmds.size(), 5u);
    // The five help groups split the 33 words as 23 + 0 + 6 + 4 + 0.
    EXPECT_EQ(app->vecCategoryCmds[0].size(), 23u);
    EXPECT_TRUE(app->vecCategoryCmds[1].empty());
    EXPECT_EQ(app->vecCategoryCmds[2],
              (std::vector<std::string>{"getfanmode", "topo", "getconfig", "setconfig", "pcie", "setwinsriovon"}));
    EXPECT_EQ(app->vecCategoryCmds[3], (std::vector<std::string>{"dmon", "pmon", "amon", "vgpu"}));
    EXPECT_TRUE(app->vecCategoryCmds[4].empty());

    // Flags that the dispatcher and the run sequence act on.
    const std::set<std::string> root = {"setvideomulticore", "setconfig"};
    const std::set<std::string> noDie = {"getpwr", "getcardmode", "setcardmode", "setconfig", "kr3b_boost"};
    const std::set<std::string> byChip = {"getfreq", "getpwr", "getpwrvolt", "getconfig", "setconfig", "pcie"};
    // Each registered task's root, no-die and chip-usage flags must match exactly the words listed
    // in the three sets; a word with chip texts has two of them.
    for (const auto& [word, task] : app->mapTasks) {
        EXPECT_EQ(task->bRootRequired, root.count(word) == 1) << word;
        EXPECT_EQ(task->bNoDieParam, noDie.count(word) == 1) << word;
        EXPECT_EQ(task->vecChipUsage.size(), byChip.count(word) ? 2u : 0u) << word;
        EXPECT_EQ(task->strUsage, smi::HelpOf(word).usage) << word;
        EXPECT_FALSE(task->strUsage.empty()) << word;
    }
    EXPECT_EQ(app->mapTasks.at("getaicpinvolt")->strDescription, "");
}

TEST(HelpTexts, ChipUsagePairs)
{
    // The help table has 78 rows, more than the 33 registered commands.
    EXPECT_EQ(smi::HelpTable().size(), 78u);
    // usageComp holds two texts per word. The assertions below fix how they relate: getfreq's
    // second text is its usage, getpwrvolt's first is its second plus the voltage note, pcie's
    // first is its usage, and getpwr's two are equal.
    const auto& getfreq = smi::HelpOf("getfreq").usageComp;
    EXPECT_NE(getfreq[0].find("CEDARCLK - Cryptographic modules"), std::string::npos);
    EXPECT_EQ(getfreq[1], smi::HelpOf("getfreq").usage);
    const auto& getpwrvolt = smi::HelpOf("getpwrvolt").usageComp;
    EXPECT_EQ(getpwrvolt[0], getpwrvolt[1] + "Noting: the unit of voltage is mV ");
    const auto& pcie = smi::HelpOf("pcie").usageComp;
    EXPECT_EQ(pcie[0], smi::HelpOf("pcie").usage);
    EXPECT_NE(pcie[0].find("ddrbw"), std::string::npos);
    EXPECT_EQ(pcie[1].find("reboot"), std::string::npos);
    const auto& getpwr = smi::HelpOf("getpwr").usageComp;
    EXPECT_EQ(getpwr[0], getpwr[1]);
    // Every usage text begins with the "Usage:" line followed by the word;
    // an entry made for one word alone equals its row of the whole table.
    for (const smi::THelpEntry& e : smi::HelpTable()) {
        const smi::THelpEntry& one = smi::HelpOf(e.word);
        EXPECT_EQ(one.desc, e.desc) << e.word;
        EXPECT_EQ(one.usage, e.usage) << e.word;
        EXPECT_EQ(one.usageComp, e.usageComp) << e.word;
        // In ECMAScript syntax, [^] matches any character including a newline, so the pattern
        // checks only the head and lets the rest of the text be anything.
        const std::regex head("^Usage: ?\\n *" + e.word + "[^]*");
        EXPECT_TRUE(std::regex_match(e.usage, head)) << e.word;
    }
}

// A task that counts its passes and can fail or request a stop on a given pass.
class FakeTask : public CPhysicalTask {
public:
    // It has a fixed usage and description, is not root-only, is optionally a no-die task, has no
    // chip texts, and works at die level.
    explicit FakeTask(bool noDie = false) : CPhysicalTask("Usage:\nfake\n", "Fake", false, noDie, {}, kLevelDie) {}
    int ExecCmd(std::vector<std::string>& args) override
    {
        ++passes;
        lastArgs = args;
        // RequestStop sets the process-wide stop flag that the loop checks; the stop pass still
        // completes normally unless it is also the fail pass.
        if (passes == stopOnPass) smi::RequestStop();
        return passes == failOnPass ? -1 : 0;
    }
    int passes = 0;
    // Passes count from 1, so -1 never matches and the task neither fails nor stops unless a test
    // sets these fields.
    int failOnPass = -1;
    int stopOnPass = -1;
    std::vector<std::string> lastArgs;
};

class LoopTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The stop flag is global and may be left set by an earlier test, so it is cleared before
        // each test and again after it.
        smi::ClearStopRequest();
        app_.reset(new CSmiApp);
        // Init is not called, so bInited is set by hand. zCmd "fake" is the word the loop looks up
        // in mapTasks.
        app_->bInited = true;
        std::strcpy(app_->m_tInputParams__.zCmd, "fake");
        task_ = std::make_shared<FakeTask>();
        app_->mapTasks["fake"] = task_;
        sel_ = SmiDeviceSelect();
        sel_->bOutFile = false;
    }
    void TearDown() override
    {
        smi::ClearStopRequest();
        sel_->bOutFile = false;
    }
    void SetLoop(int loops, int ms)
    {
        app_->m_tInputParams__.nLoop = loops;
        app_->m_tInputParams__.nTime = ms;
    }

    std::unique_ptr<CSmiApp> app_;
    std::shared_ptr<FakeTask> task_;
    CSmiDeviceSelect* sel_ = nullptr;
};

TEST_F(LoopTest, RunsTheCountedPassesWithTheArguments)
{
    SetLoop(3, 0);
    T_ARG_INFO& a = app_->m_tInputParams__;
    // The two parsed parameters reach ExecCmd as its argument vector in order.
    a.strParams.nCnt = 2;
    std::strcpy(a.strParams[0].zcVal, "one");
    std::strcpy(a.strParams[1].zcVal, "two");
    EXPECT_EQ(app_->Loop(), 0);
    EXPECT_EQ(task_->passes, 3);
    EXPECT_EQ(task_->lastArgs, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(app_->Failed());
}

TEST_F(LoopTest, FailedPassEndsTheLoopAndMarksTheRunFailed)
{
    SetLoop(5, 0);
    task_->failOnPass = 2;
    // Loop itself still returns 0; the failure shows only through Failed(), and passes after the
    // failing one are not run.
    EXPECT_EQ(app_->Loop(), 0);
    EXPECT_EQ(task_->passes, 2);
    EXPECT_TRUE(app_->Failed());
}

TEST_F(LoopTest, StopRequestEndsAnEndlessLoopWithoutFailure)
{
    SetLoop(0, 0);  // until stopped, no pause
    task_->stopOnPass = 4;
    EXPECT_EQ(app_->Loop(), 0);
    EXPECT_EQ(task_->passes, 4);
    EXPECT_FALSE(app_->Failed());
}

TEST_F(LoopTest, StopDuringThePauseIsSeenWithoutWaitingItOut)
{
    // A 60-second pause after a pass that requests a stop must still end within 5 seconds, because
    // the wait watches the stop flag.
    SetLoop(0, 60000);
    task_->stopOnPass = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(app_->Loop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(task_->passes, 1);
}

TEST_F(LoopTest, NoDieTaskRefusesDieIdsWithoutRunning)
{
    auto noDie = std::make_shared<FakeTask>(true);
    app_->mapTasks["fake"] = noDie;
    // One die id given to a no-die task prints the refusal, runs no pass and marks the run failed.
    app_->m_tInputParams__.nDieIds.nCnt = 1;
    SetLoop(1, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(app_->Loop(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "This command not support die param, please exec --help to check.\n");
    EXPECT_EQ(noDie->passes, 0);
    EXPECT_TRUE(app_->Failed());
}

TEST_F(LoopTest, OutputFileGetsOneHeaderBlockPerPass)
{
    // In a scratch working folder, by a name that fits the record's field
    // wherever the folder lies.
    const zvtest::ScratchWorkDir work("zvsmi-loop-");
    // A relative name inside the scratch working folder keeps the path short enough for the
    // record's fixed-size field.
    const std::string file = "out.txt";
    std::strcpy(app_->m_tInputParams__.zOutFileName, file.c_str());
    sel_->bOutFile = true;
    SetLoop(3, 10);
    EXPECT_EQ(app_->Loop(), 0);
    EXPECT_EQ(task_->passes, 3);
    const std::string text = ReadAll(file);
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        // Each pass writes a date line (weekday, month, space-padded day, time, year), the command
        // line and the loop counters with the index from 0 to 2.
        expected += "\\w{3} \\w{3} [ \\d]\\d \\d{2}:\\d{2}:\\d{2} \\d{4}\\n";
        expected += "cmd : fake\\n";
        expected += "total loop times : 3, current loop index : " + std::to_string(i) + ", sleep time : 10ms\\n";
    }
    EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << text;
}

TEST(TaskBase, RootOnlyCommandIsRefusedToOtherUsers)
{
    struct Case {
        uid_t uid;
        bool force;
        bool runs;
    };
    // Uid 1000 is refused unless forced, a forced run goes ahead, and uid 0 runs without forcing.
    const Case cases[] = {{1000, false, false}, {1000, true, true}, {0, false, true}};
    for (const Case& c : cases) {
        // The uid is static so the capture-free lambda can read it.
        static uid_t uid;
        uid = c.uid;
        smi::SetUidProvider([]() { return uid; });
        SmiDeviceSelect()->m_tArgInfo.bForce = c.force;
        FakeTask probe;
        probe.bRootRequired = true;
        std::vector<std::string> args;
        testing::internal::CaptureStdout();
        const int r = probe.Run("setvideomulticore", args);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(probe.passes, c.runs ? 1 : 0) << c.uid << " " << c.force;
        if (c.runs) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_NE(r, 0);
            EXPECT_EQ(out, "[System Error]   zvsmi: cannot setvideomulticore: Permission denied\n\n");
        }
    }
    // The default uid provider and the force flag are restored so later tests see a normal run.
    smi::SetUidProvider(nullptr);
    SmiDeviceSelect()->m_tArgInfo.bForce = false;
}

TEST(TaskBase, ExceptionsEndThePassAsAFailure)
{
    // An exception from ExecCmd ends Run with -1, and its message plus a newline goes to standard
    // error.
    struct Throwing : public FakeTask {
        int ExecCmd(std::vector<std::string>&) override { throw std::runtime_error("broken reading"); }
    } task;
    std::vector<std::string> args;
    testing::internal::CaptureStderr();
    EXPECT_EQ(task.Run("fake", args), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "broken reading\n");
}

TEST(TaskBase, ParameterHookRefusalSkipsTheCommand)
{
    struct Refusing : public FakeTask {
        // A nonzero return from ParseParam becomes Run's result, and ExecCmd is never called.
        int ParseParam(std::vector<std::string>&) override { return -7; }
    } task;
    std::vector<std::string> args;
    EXPECT_EQ(task.Run("fake", args), -7);
    EXPECT_EQ(task.passes, 0);
}

TEST(TaskBase, ConfirmationAcceptsOnlyUpperCaseYes)
{
    struct Case {
        const char* input;
        bool yesOption;
        bool accepted;
        bool prompted;
    };
    // Only "Y" and "YES" accept; other spellings and empty input refuse after the prompt. With the
    // yes option set, the command is accepted without any prompt.
    const Case cases[] = {
        {"Y\n", false, true, true},    {"YES\n", false, true, true}, {"yes\n", false, false, true},
        {"Yes\n", false, false, true}, {"N\n", false, false, true},  {"", false, false, true},
        {"", true, true, false},
    };
    FakeTask task;
    for (const Case& c : cases) {
        SmiDeviceSelect()->bYes = c.yesOption;
        std::istringstream in(c.input);
        // std::cin is pointed at the case's text, and its state is cleared because an earlier case
        // may have left end-of-file set. Both are undone after each case.
        std::streambuf* old = std::cin.rdbuf(in.rdbuf());
        std::cin.clear();
        testing::internal::CaptureStdout();
        const bool accepted = task.ConfirmCommand("setcardmode");
        const std::string out = testing::internal::GetCapturedStdout();
        std::cin.rdbuf(old);
        std::cin.clear();
        EXPECT_EQ(accepted, c.accepted) << c.input;
        EXPECT_EQ(out, c.prompted ? "Are you sure you want to run command 'setcardmode', Y/YES or N/NO?: " : "")
            << c.input;
    }
    SmiDeviceSelect()->bYes = false;
}

TEST(TaskBase, DieCountCheckFollowsTheCardTypeUnlessForced)
{
    FakeTask task;
    // The expected die count comes from the card-type table itself, so the test does not depend on
    // its value for KR38.
    const int kr38 = static_cast<int>(zvtools_get_die_num_by_cardtype("KR38"));
    ASSERT_GT(kr38, 0);
    SmiDeviceSelect()->m_tArgInfo.bForce = false;
    EXPECT_TRUE(task.CheckDieNumByCardType("KR38", kr38));
    EXPECT_FALSE(task.CheckDieNumByCardType("KR38", kr38 + 1));
    EXPECT_FALSE(task.CheckDieNumByCardType("NOSUCHCARD", 1));
    SmiDeviceSelect()->m_tArgInfo.bForce = true;
    // With force set, even a card type missing from the table passes the check.
    EXPECT_TRUE(task.CheckDieNumByCardType("NOSUCHCARD", 1));
    SmiDeviceSelect()->m_tArgInfo.bForce = false;
}

TEST(Signals, StopSignalsOnlySetTheFlag)
{
    struct sigaction saved[3];
    const int stops[] = {SIGINT, SIGTERM, SIGQUIT};
    // The current handlers are saved first and restored at the end, so the handlers installed here
    // do not outlive the test.
    for (int i = 0; i < 3; ++i) sigaction(stops[i], nullptr, &saved[i]);
    smi::InstallSignalHandlers();
    for (int signo : stops) {
        smi::ClearStopRequest();
        // raise returns only after the handler has run; since the handler only sets the flag, the
        // process goes on to the check.
        ASSERT_EQ(::raise(signo), 0);  // the process goes on
        EXPECT_TRUE(smi::StopRequested()) << signo;
    }
    smi::ClearStopRequest();
    // Calling the handler directly with SIGUSR1 leaves the stop flag clear.
    smi::SmiSignalHandler(SIGUSR1);
    EXPECT_FALSE(smi::StopRequested());
    for (int i = 0; i < 3; ++i) sigaction(stops[i], &saved[i], nullptr);
}

}  // namespace
