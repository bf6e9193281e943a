// Every zvsmi command under every driver fault the simulator can inject, and
// under hostile arguments. For each command on a kx5 and a kx9 sample host
// the fault-free run's trace names the requests it makes; then each request
// number is failed once with an errno, each firmware command is refused once
// with a reply flag and answered once with a short reply, and each PCIe
// sub-command is answered once with a short reply. Every run must end by
// itself, with no signal and no sanitizer report; a run that prints an error
// ends non-zero, and a run that ends non-zero says why. One CTest test per
// command and host, so that the runs spread over the machine's cores.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "physical_support.h"

using physical::RunTraced;
using physical::SampleHost;
using physical::Scratch;
using physical::Traced;

namespace {

struct SweepCase {
    const char* name;
    std::vector<std::string> args;
};

// One argument set per command word; monitors run one pass.
const SweepCase kCommands[] = {
    {"list", {"list"}},
    {"summary", {"summary"}},
    {"getfreq", {"getfreq"}},
    {"getpwr", {"getpwr"}},
    {"getpwrcur", {"getpwrcur"}},
    {"getpwrcurth", {"getpwrcurth"}},
    {"getpwrvolt", {"getpwrvolt"}},
    {"getaicpinvolt", {"getaicpinvolt"}},
    {"gettemp", {"gettemp"}},
    {"gettempth", {"gettempth"}},
    {"getmem", {"getmem"}},
    {"getversion", {"getversion"}},
    {"getboardinfo", {"getboardinfo"}},
    {"dmon", {"dmon", "--loop", "1"}},
    {"pmon", {"pmon", "--loop", "1"}},
    {"amon", {"amon", "--loop", "1"}},
    {"getfanspeed", {"getfanspeed"}},
    {"getcardmode", {"getcardmode"}},
    {"setcardmode", {"setcardmode", "Decoder-AI", "-y"}},
    {"getvideomulticore", {"getvideomulticore"}},
    {"setvideomulticore", {"setvideomulticore", "1"}},
    {"getfanmode", {"getfanmode"}},
    {"topo", {"topo"}},
    {"getconfig", {"getconfig"}},
    {"setconfig", {"setconfig", "ecc=on", "-y"}},
    {"getcardstatus", {"getcardstatus"}},
    {"refresh", {"refresh"}},
    {"pcie_bw", {"pcie", "bw"}},
    {"geterrinfo", {"geterrinfo"}},
    {"setwinsriovon", {"setwinsriovon"}},
    {"kr3b_boost", {"kr3b_boost"}},
    {"vgpu_video", {"vgpu", "video", "--loop", "1"}},
    {"video_getbalance", {"video", "getbalance"}},
};

const char* const kHosts[] = {"kx5-1card-1die.json", "kx9-kp3888.json"};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Value of "key=" in a trace line, or "".
std::string FieldOf(const std::string& line, const std::string& key)
{
    const std::string k = " " + key + "=";
    const size_t at = line.find(k);
    if (at == std::string::npos) return "";
    const size_t from = at + k.size();
    return line.substr(from, line.find(' ', from) - from);
}

struct Requests {
    std::set<std::string> numbers;   // request numbers, "0xa116"
    std::set<std::string> firmware;  // firmware command codes of 0xa116
    std::set<std::string> pcieSubs;  // PCIe sub-commands of 0xa119
};

Requests RequestsOf(const std::string& trace)
{
    Requests r;
    for (const std::string& line : Lines(trace)) {
        const std::string number = line.substr(0, line.find(' '));
        if (number.rfind("0x", 0) != 0) continue;
        r.numbers.insert(number);
        if (number == "0xa116" && !FieldOf(line, "cmd").empty()) r.firmware.insert(FieldOf(line, "cmd"));
        if (number == "0xa119" && !FieldOf(line, "sub").empty()) r.pcieSubs.insert(FieldOf(line, "sub"));
    }
    return r;
}

// The sample host with `faults` added.
std::string WithFaults(const std::string& hostText, const std::string& faults)
{
    const size_t open = hostText.find('{');
    return hostText.substr(0, open + 1) + "\"faults\": [" + faults + "],\n" + hostText.substr(open + 1);
}

bool Contains(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

// Texts by which the tool says that something failed.
bool ReportsAnError(const std::string& out)
{
    for (const char* marker :
         {"[Function Error]", "[System Error]", "[General Error]", "[ERROR]", "failed", "Failed", "not support"})
        if (Contains(out, marker)) return true;
    return false;
}

// Output besides the version banner.
bool SaysSomething(const smitest::RunResult& r)
{
    std::string out = r.out;
    if (out.rfind("Smi version:", 0) == 0) out = out.substr(out.find('\n') + 1);
    return out.find_first_not_of(" \n") != std::string::npos || !r.err.empty();
}

// The properties every run keeps, whatever went wrong around it.
void CheckRun(const smitest::RunResult& r, const std::string& what)
{
    SCOPED_TRACE(what);
    const std::string shown = r.out.substr(0, 600) + "\n--- stderr ---\n" + r.err.substr(0, 600);
    EXPECT_EQ(r.termSignal, 0) << "ended by signal (or killed after the time limit)\n" << shown;
    EXPECT_FALSE(Contains(r.err, "Sanitizer") || Contains(r.err, "runtime error:")) << shown;
    for (const char* thrown : {"stoi", "stoul", "stol", "stof", "what()", "terminate called", "oops"})
        EXPECT_FALSE(Contains(r.out + r.err, thrown)) << "an exception left its command\n" << shown;
    if (r.termSignal != 0) return;
    if (r.status != 0) {
        EXPECT_TRUE(SaysSomething(r)) << "failed without a message\n" << shown;
    }
    if (ReportsAnError(r.out)) {
        EXPECT_NE(r.status, 0) << "reported an error and ended with 0\n" << shown;
    }
}

struct SweepParam {
    const SweepCase* command;
    const char* host;
};

// Rows print as their command and host, never as their bytes.
void PrintTo(const SweepParam& p, std::ostream* os) { *os << p.command->name << " on " << p.host; }
void PrintTo(const SweepCase* c, std::ostream* os) { *os << c->name; }

class FaultSweep : public testing::TestWithParam<SweepParam> {};

TEST_P(FaultSweep, EveryRequestFailedOnceEndsCleanly)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const SweepParam& p = GetParam();
    const std::vector<std::string>& args = p.command->args;
    const std::string hostText = smitest::ReadFile(SampleHost(p.host));
    ASSERT_FALSE(hostText.empty());

    const Traced clean = RunTraced(args, SampleHost(p.host));
    CheckRun(clean.run, "fault-free");
    const Requests asked = RequestsOf(clean.trace);

    std::vector<std::pair<std::string, std::string>> faults;  // what, fault object
    for (const std::string& n : asked.numbers)
        faults.emplace_back("errno on " + n, R"({"request": ")" + n + R"(", "errno": 5, "count": 1})");
    for (const std::string& c : asked.firmware) {
        faults.emplace_back("reply flag on cmd " + c,
                            R"({"request": "0xa116", "cmd": )" + c + R"(, "reply_flag": 132, "count": 1})");
        faults.emplace_back("short reply on cmd " + c,
                            R"({"request": "0xa116", "cmd": )" + c + R"(, "reply": "short", "count": 1})");
    }
    for (const std::string& s : asked.pcieSubs)
        faults.emplace_back("short reply on sub " + s,
                            R"({"request": "0xa119", "sub": )" + s + R"(, "reply": "short", "count": 1})");

    Scratch scratch;
    for (const auto& f : faults) {
        const std::string host = scratch.Write("host.json", WithFaults(hostText, f.second));
        const Traced t = RunTraced(args, host);
        CheckRun(t.run, f.first);
    }
}

std::vector<SweepParam> SweepParams()
{
    std::vector<SweepParam> params;
    for (const char* host : kHosts)
        for (const SweepCase& c : kCommands) params.push_back({&c, host});
    return params;
}

std::string ParamName(const testing::TestParamInfo<SweepParam>& i)
{
    return std::string(i.param.host[2] == '5' ? "kx5_" : "kx9_") + i.param.command->name;
}

INSTANTIATE_TEST_SUITE_P(Commands, FaultSweep, testing::ValuesIn(SweepParams()), ParamName);

// Hostile arguments: over-long, huge, negative, empty and not UTF-8, as the
// command's positional word; and as the values of the options, which every
// command shares.
const std::vector<std::string>& Hostile()
{
    static const std::vector<std::string> words = {
        std::string(300, 'a'), "99999999999999999999", "-1", "", "\xff\xfe\x80",
        "weight=99999999999",  "pos=99999999999999"};
    return words;
}

void RunHostile(const std::vector<std::string>& line, const char* host)
{
    smitest::RunOptions o;
    o.hostConfig = SampleHost(host);
    smitest::RunResult r = smitest::RunZvsmi(line, o);
    smitest::RemoveWorkDir(r);
    std::string shownArgs;
    for (const std::string& a : line) shownArgs += " '" + a.substr(0, 24) + "'";
    CheckRun(r, "args:" + shownArgs);
}

class ArgumentSweep : public testing::TestWithParam<const SweepCase*> {};

TEST_P(ArgumentSweep, HostileArgumentsEndCleanly)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const SweepCase& c = *GetParam();
    const bool kx9Only = c.args[0] == "vgpu";
    for (const std::string& h : Hostile()) {
        std::vector<std::string> line = c.args;
        line.insert(line.begin() + 1, h);
        RunHostile(line, kx9Only ? "kx9-kp3888.json" : "kx5-1card-1die.json");
    }
}

TEST(OptionSweep, HostileOptionValuesEndCleanly)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    for (const char* option : {"-d", "-i", "-n", "-p", "--loop", "--outfile", "--outputformat", "--cardtype"})
        for (const std::string& h : Hostile()) RunHostile({"gettemp", option, h}, "kx5-1card-4die.json");
}

std::vector<const SweepCase*> ArgumentParams()
{
    std::vector<const SweepCase*> params;
    for (const SweepCase& c : kCommands) params.push_back(&c);
    return params;
}

INSTANTIATE_TEST_SUITE_P(Commands, ArgumentSweep, testing::ValuesIn(ArgumentParams()),
                         [](const testing::TestParamInfo<const SweepCase*>& i) { return std::string(i.param->name); });

}  // namespace
