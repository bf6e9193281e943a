// Whole-process tests of the pcie command on simulated hosts: bandwidth
// rates from advancing counters, the result members in JSON, operation-word
// matching, root and die-parameter refusals, and the DDR bandwidth lines.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "physical_support.h"
#include "tool_runner.h"

using physical::CountOf;
using physical::RunTraced;
using physical::Scratch;
using physical::Traced;

namespace {

// Upstream rises 250,000,000 and downstream 125,000,000 per read.
const char kKx5Host[] = R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "dies": [
    {"pcie_bandwidth": [0, 0], "pcie_bandwidth_step": [250000000, 125000000]}]}]})";
// The kx9 counters have no step, so the values stay put between reads; the Kx9 test expects 1000
// to print as "1000 MB/s" and 2000 as "2.00 GB/s".
const char kKx9Host[] = R"({"cards": [{"chip": "kx9", "dies": [{"pcie_bandwidth": [1000, 2000]}]}]})";

// Writes the host description as host.json in the scratch directory and runs the tool on it,
// returning the run's output together with the simulator trace; the file lives only as long as
// that Scratch.
Traced RunOn(const Scratch& scratch, const std::string& host, const std::vector<std::string>& args)
{
    return RunTraced(args, scratch.Write("host.json", host));
}

TEST(PcieBandwidth, Kx5RateFromTheCounterRiseSinceTheFirstSample)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    // Lower-case "bw" with JSON output, since the key search below reads the value straight out of
    // the JSON text.
    const Traced t = RunOn(scratch, kKx5Host, {"pcie", "bw", "--outputformat", "json"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    // 250,000,000 x 4 / elapsed ns x 1024: 1024 MB/s over exactly one second.
    // The sampling pause is one second at least, so a loaded machine can only
    // lower the rate: the upstream figure lies in (0.9, 1.02] GB/s and the
    // downstream one is half of it.
    const std::string up = R"("Upstream (read from DDR)  bandwidth: ":")";
    // Each key ends with the member name's closing quote, the colon and the value's opening quote,
    // so the search lands on the number; the upstream name has two spaces before "bandwidth" and
    // the downstream one has one.
    const std::string down = R"("Downstream (write to DDR) bandwidth: ":")";
    // Parses the leading number after the key with strtod, then scans up to the value's closing
    // quote; a "GB/s" unit is scaled by 1000, not 1024, so "1.02 GB/s" gives 1020. A missing key
    // gives -1, which then fails the lower bound instead of reading past the text.
    auto megabytes = [&](const std::string& key) {
        size_t at = t.run.out.find(key);
        if (at == std::string::npos) return -1.0;
        at += key.size();
        double v = std::strtod(t.run.out.c_str() + at, nullptr);
        // If no closing quote follows, substr takes the rest of the output, and the unit test
        // still works on that tail.
        size_t unit = t.run.out.find('"', at);
        std::string text = t.run.out.substr(at, unit - at);
        return text.find("GB/s") != std::string::npos ? v * 1000.0 : v;
    };
    const double upMb = megabytes(up), downMb = megabytes(down);
    // The bounds 900 (exclusive) and 1020 (inclusive) are the (0.9, 1.02] GB/s range above,
    // expressed in MB through the factor of 1000 in megabytes.
    EXPECT_GT(upMb, 900.0) << t.run.out;
    EXPECT_LE(upMb, 1020.0) << t.run.out;
    // Downstream steps by 125,000,000 against upstream's 250,000,000 over the same elapsed time,
    // so its rate is half; 10 MB of slack absorbs the printed rounding of either figure.
    EXPECT_NEAR(downMb, upMb / 2, 10.0) << t.run.out;
    // The upstream member must open the data object.
    EXPECT_NE(t.run.out.find(R"("data":{)" + up), std::string::npos) << t.run.out;
    // Near 512 MB/s, the downstream value stays in MB/s, and "param" must be the member that
    // follows it.
    EXPECT_NE(t.run.out.find(R"( MB/s","param":"bw"})"), std::string::npos) << t.run.out;
    EXPECT_EQ(t.run.out.find("get results of"), std::string::npos) << "no titles in JSON";
    // The trailing space keeps lines such as "sub=10" from being counted.
    EXPECT_EQ(CountOf(t.trace, "sub=1 "), 2) << t.trace;  // first sample and the die's read
}

TEST(PcieBandwidth, Kx9ValuesAreRates)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    // "Bw" in mixed case is accepted; compare with "bw " in RefusedWords, which a single trailing
    // space makes unknown.
    const Traced t = RunOn(scratch, kKx9Host, {"pcie", "Bw", "--outputformat", "json"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    // The whole data object is matched at once, which checks member order, both units and the
    // closing "param" member.
    EXPECT_NE(t.run.out.find(R"("cmd":"pcie","data":{"Upstream (read from DDR)  bandwidth":"1000 MB/s",)"
                             R"("Downstream (write to DDR) bandwidth":"2.00 GB/s","param":"bw"}})"),
              std::string::npos)
        << t.run.out;
    // The sampler stops at a kx9 die: only the die's own read.
    EXPECT_EQ(CountOf(t.trace, "sub=1 "), 1) << t.trace;
}

TEST(PcieWords, RefusedWords)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    // Words are compared whole: "bw " with a trailing space is refused just like an unknown word,
    // and a bare "pcie" gets its own empty-parameter message.
    struct Case {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"pcie"}, "[Function Error] Input parameter is empty! \n"},
        {{"pcie", "bw "}, "[Function Error] Please input correct name\n\n"},
        {{"pcie", "nothing"}, "[Function Error] Please input correct name\n\n"},
    };
    // Every case gets a fresh Scratch so no trace is carried over; the kx9 host is enough because
    // refusal happens before any die is read.
    for (const Case& c : cases) {
        Scratch scratch;
        const Traced t = RunOn(scratch, kKx9Host, c.args);
        EXPECT_NE(t.run.status, 0) << c.args.back();
        EXPECT_NE(t.run.out.find(c.text), std::string::npos) << t.run.out;
        // 0xa119 is the value the successful reboot traces exactly once, so its absence shows no
        // reboot request went out.
        EXPECT_EQ(CountOf(t.trace, "0xa119"), 0) << t.trace;
    }
}

TEST(PcieActions, RebootNeedsRoot)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    // The check asks for root because the run below is started unprivileged, which needs
    // privileges to give up.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
    Scratch scratch;
    ::chmod(scratch.dir().c_str(), 0777);  // the unprivileged run reads the host and writes the trace here
    const std::string tracePath = scratch.dir() + "/trace.txt";
    ::setenv("ZVSIM_TRACE", tracePath.c_str(), 1);
    smitest::RunOptions options;
    options.hostConfig = scratch.Write("host.json", kKx5Host);
    options.unprivileged = true;
    const smitest::RunResult r = smitest::RunZvsmi({"pcie", "reboot"}, options);
    ::unsetenv("ZVSIM_TRACE");
    smitest::RemoveWorkDir(r);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("[Function Error] zvsmi: cannot Pcie reboot: Permission denied\n"), std::string::npos)
        << r.out << r.err;
    // The title line is missing, so the refusal happens before anything is printed for the reboot.
    EXPECT_EQ(r.out.find("Pcie reboot \n"), std::string::npos) << "refused before the title";
    EXPECT_EQ(CountOf(smitest::ReadFile(tracePath), "0xa119"), 0);
}

TEST(PcieActions, RebootReportsItsResult)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    if (::geteuid() != 0) GTEST_SKIP() << "the reboot needs root";
    Scratch scratch;
    const Traced t = RunOn(scratch, kKx5Host, {"pcie", "reboot"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    EXPECT_NE(t.run.out.find("Pcie reboot \n"), std::string::npos) << t.run.out;
    EXPECT_NE(t.run.out.find("Boot PCIe success! \n"), std::string::npos) << t.run.out;
    // One 0xa119 line matches the host's single die.
    EXPECT_EQ(CountOf(t.trace, "0xa119"), 1) << t.trace;
}

// A die list is taken only on a card assembled from several device records;
// the die count of the card does not decide it.
TEST(PcieActions, RebootWithADieListNeedsACardOfSeveralRecords)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    if (::geteuid() != 0) GTEST_SKIP() << "the reboot needs root";
    // Both records carry the same sn value; the five-die case joins them into one card assembled
    // from two records.
    const std::string fourDies = R"({"chip": "kx5", "sn": "ZVEXT1", "dies": [{}, {}, {}, {}]})";
    const std::string oneDie = R"({"chip": "kx5", "sn": "ZVEXT1", "dies": [{}]})";
    struct Case {
        const char* name;
        std::string host;
        bool refused;
    } cases[] = {
        {"one-die card of one record", kKx5Host, true},
        {"four-die card of one record", R"({"cards": [)" + fourDies + "]}", true},
        {"five-die card of two records", R"({"cards": [)" + fourDies + "," + oneDie + "]}", false},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        const Traced t = RunOn(scratch, c.host, {"pcie", "reboot", "-i", "0"});
        // A die-parameter refusal still exits with status 0, so every case is checked by its text
        // rather than its status.
        EXPECT_EQ(t.run.status, 0) << c.name << "\n" << t.run.out;
        const bool refused =
            t.run.out.find("This command not support die param, please exec --help to check.\n") != std::string::npos;
        EXPECT_EQ(refused, c.refused) << c.name << "\n" << t.run.out;
        // "Boot PCIe" must be missing exactly when the die list was refused, and present
        // otherwise.
        EXPECT_EQ(t.run.out.find("Boot PCIe") == std::string::npos, c.refused) << c.name << "\n" << t.run.out;
    }
}

TEST(PcieDdrBandwidth, Kx5PrintsOnlyTheTwoLines)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, kKx5Host, {"pcie", "ddrbw"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    // Plain output for ddrbw has no title line.
    EXPECT_EQ(t.run.out.find("DDR bandwidth get results of"), std::string::npos) << t.run.out;
    const size_t up = t.run.out.find("\nUpstream (read from DDR)  bandwidth:");
    ASSERT_NE(up, std::string::npos) << t.run.out;
    // The downstream search starts at the upstream line, so the two lines must come in this order
    // and each must start on its own line.
    EXPECT_NE(t.run.out.find("\nDownstream (write to DDR) bandwidth:", up), std::string::npos) << t.run.out;
}

}  // namespace
