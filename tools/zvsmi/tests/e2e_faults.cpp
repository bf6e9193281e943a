// Whole-process behaviour of zvsmi when things around it go wrong: monitors
// stopped by a signal, output files that are no regular files, driver
// faults that used to show unread values or end with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "physical_support.h"

using physical::RunTraced;
using physical::SampleHost;
using physical::Scratch;
using physical::Traced;

namespace {

smitest::RunResult RunOn(const std::vector<std::string>& args, const std::string& host, int signo = 0)
{
    smitest::RunOptions o;
    o.hostConfig = host;
    if (signo != 0) {
        o.signalAfterMs = 1500;
        o.signo = signo;
    }
    smitest::RunResult r = smitest::RunZvsmi(args, o);
    smitest::RemoveTree(r.workDir);
    return r;
}

}  // namespace

// A monitor started without --loop runs until it is stopped; Ctrl-C and a
// termination request end it within one sampling period, as a success.
TEST(MonitorStop, MonitorsWithoutLoopEndOnInterruptAndTerminate)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Case {
        std::vector<std::string> args;
        const char* host;
        int signo;
    } cases[] = {
        {{"dmon"}, "kx5-1card-1die.json", SIGINT},
        {{"dmon"}, "kx9-kp3888.json", SIGTERM},
        {{"pmon"}, "kx9-kp3888.json", SIGINT},
        {{"vgpu", "video"}, "kx9-kp3888.json", SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.host);
        const smitest::RunResult r = RunOn(c.args, SampleHost(c.host), c.signo);
        EXPECT_EQ(r.termSignal, 0) << r.out.substr(0, 400);
        EXPECT_EQ(r.status, 0) << r.out.substr(0, 400);
    }
}

// The output file is opened only when it is a regular file: a FIFO (nobody
// reading) or a device at the name is refused with a message, without waiting.
TEST(OutputFile, NoRegularFileIsRefusedWithoutWaiting)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    const std::string fifo = s.dir() + "/out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& name : {fifo, std::string("/dev/full"), s.dir()}) {
        SCOPED_TRACE(name);
        const smitest::RunResult r = RunOn({"gettemp", "--outfile", name}, SampleHost("kx9-kp3888.json"));
        EXPECT_EQ(r.termSignal, 0);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("[ERROR] Can not create the output file [" + name + "]"), std::string::npos) << r.out;
    }
}
