// Library-mode runs of the hardware-monitor and bandwidth modes through the
// test driver under the card simulator: what goes to the driver (register
// writes of the programming rounds, monitor reads) and the records that
// reach the profile file ("__interruptdata", "__videodata",
// "__ddrbandwidthdata").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "run_support.h"
#include "zv_test_case.h"

using proftest::Driver;
using proftest::Lines;
using proftest::RunOptions;
using proftest::RunResult;

const auto On = proftest::OnHost;

namespace {

// The driver trace as rounds: "P" for a run of register writes (a
// programming round), "R" for a monitor read; and the writes of each P.
struct Rounds {
    std::string shape;
    std::vector<std::vector<std::string>> writes;
};

Rounds RoundsOf(const std::string& trace)
{
    Rounds r;
    bool inWrites = false;
    for (const std::string& line : Lines(trace)) {
        if (line.rfind("0xa151 ", 0) == 0) {
            if (!inWrites) {
                r.shape += "P";
                r.writes.emplace_back();
            }
            r.writes.back().push_back(line.substr(line.find("addr=")));
            inWrites = true;
            continue;
        }
        inWrites = false;
        if (line.rfind("read len=", 0) == 0) r.shape += "R";
    }
    return r;
}

// The values written at an address, in order.
std::vector<std::string> ValuesAt(const std::vector<std::string>& writes, const std::string& addr)
{
    std::vector<std::string> out;
    const std::string key = "addr=" + addr + " len=4 value=";
    for (const std::string& w : writes)
        if (w.rfind(key, 0) == 0) out.push_back(w.substr(key.size()));
    return out;
}

struct Rec {
    std::map<std::string, long long> v;
};

// Records of one "cat" from every profile file of the run, in file order.
std::vector<Rec> Records(const std::string& dir, const std::string& cat)
{
    std::vector<Rec> out;
    std::vector<std::string> files;
    const std::regex name("profiler\\..*\\.json_.*");
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dir + "/outfile", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code entry;
        if (it->symlink_status(entry).type() == std::filesystem::file_type::regular &&
            std::regex_match(it->path().filename().string(), name))
            files.push_back(std::filesystem::relative(it->path(), dir).string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        rapidjson::Document doc;
        doc.Parse(proftest::ReadFile(dir + "/" + f).c_str());
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("profilerEvents")) continue;
        for (const rapidjson::Value& e : doc["profilerEvents"].GetArray()) {
            if (cat != e["cat"].GetString()) continue;
            Rec r;
            for (auto m = e.MemberBegin(); m != e.MemberEnd(); ++m)
                if (m->value.IsNumber()) r.v[m->name.GetString()] = m->value.GetInt64();
            out.push_back(r);
        }
    }
    return out;
}

struct DriverOutcome {
    RunResult result;
    std::map<std::string, std::vector<Rec>> records;
};

// One driver run of init, start, loop and deinit with the given fields;
// collects the records of the named categories.
DriverOutcome DriverRun(const std::string& host, std::vector<std::string> fields, const std::vector<std::string>& cats)
{
    DriverOutcome run;
    RunOptions options = On(host);
    options.inspect = [&](const std::string& dir) {
        for (const std::string& c : cats) run.records[c] = Records(dir, c);
    };
    fields.insert(fields.end(), {"--", "init", "start", "loop", "deinit"});
    run.result = proftest::Run(Driver(), fields, options);
    return run;
}

size_t CountType(const std::vector<Rec>& recs, long long type)
{
    size_t n = 0;
    for (const Rec& r : recs) n += r.v.at("hardware_type") == type;
    return n;
}

class MonitorE2E : public testing::Test {
protected:
    void SetUp() override
    {
        if (!proftest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    }
};

}  // namespace

TEST_F(MonitorE2E, ProgrammingRoundsAtLoopsZeroAndTwentyAndRecordsFromTheReadRounds)
{
    const DriverOutcome run =
        DriverRun("kx5-monitor-1die.json", {"nIntervalTime=20", "nJsonFlags=1", "vecLoop=1", "nLoopInterval=1200"},
                  {"__interruptdata", "__videodata"});
    const RunResult& r = run.result;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("loop_profiler=0"), std::string::npos) << r.out;
    const Rounds rounds = RoundsOf(r.trace);
    // Loop 0 programs, loops 1-19 read, loop 20 programs again, and so on
    // every 20 loops (a tick the pool was too busy for is dropped, its loop
    // number is not reused, so a busy machine may read fewer times between
    // two programming rounds, or skip one whose tick was dropped). The window
    // holds at least two programming rounds even when ticks are dropped.
    ASSERT_TRUE(std::regex_match(rounds.shape, std::regex("(PR{1,19})+PR{0,19}"))) << rounds.shape;
    // Reads after each programming round.
    std::vector<size_t> reads;
    for (char c : rounds.shape) {
        if (c == 'P')
            reads.push_back(0);
        else
            ++reads.back();
    }
    size_t allReads = 0, controllerReads = 0;
    for (size_t n : reads) {
        allReads += n;
        controllerReads += n > 0 ? n - 1 : 0;
    }

    // Round 0: ODMA engines count signal groups 0 and 1, DLC core u the
    // positions 4u .. 4u + 3 modulo 19, timer 100,000,000; every memory
    // controller: stop word, clearing stop word, control word.
    const std::vector<std::string>& w0 = rounds.writes[0];
    EXPECT_EQ(ValuesAt(w0, "0xf002d4"), (std::vector<std::string>{"03020100"}));
    EXPECT_EQ(ValuesAt(w0, "0x10002d4"), (std::vector<std::string>{"07060504"}));
    EXPECT_EQ(ValuesAt(w0, "0xf002d8"), (std::vector<std::string>{"05f5e100"}));
    EXPECT_EQ(ValuesAt(w0, "0x70005c"), (std::vector<std::string>{"03020100"}));
    EXPECT_EQ(ValuesAt(w0, "0xe0005c"), (std::vector<std::string>{"0c0b0a09"}));
    EXPECT_EQ(ValuesAt(w0, "0x38006c"), (std::vector<std::string>{"00010000", "000107c0", "00010001"}));
    EXPECT_EQ(ValuesAt(w0, "0x48006c"), (std::vector<std::string>{"00030000", "000307c0", "00030001"}));
    // Round 1: the next signal groups; odd round, controller 0 on port 1.
    const std::vector<std::string>& w1 = rounds.writes[1];
    EXPECT_EQ(ValuesAt(w1, "0xf002d4"), (std::vector<std::string>{"07060504"}));
    EXPECT_EQ(ValuesAt(w1, "0x10002d4"), (std::vector<std::string>{"0b0a0908"}));
    EXPECT_EQ(ValuesAt(w1, "0x38006c"), (std::vector<std::string>{"00037000", "000377c0", "00037001"}));

    // Every read gives 8 ODMA and 32 DLC records; the memory controllers
    // give 20 from the second read after each programming round on.
    const std::vector<Rec>& irq = run.records.at("__interruptdata");
    EXPECT_EQ(CountType(irq, 0), 8 * allReads);
    EXPECT_EQ(CountType(irq, 1), 32 * allReads);
    EXPECT_EQ(CountType(irq, 2), 20 * controllerReads);
    // The first difference: counters from 0xFFFFFFF0 (and 16-bit halves
    // from 0xFFF0) to 0x10 count 0x1F.
    std::vector<const Rec*> mc;
    for (const Rec& x : irq)
        if (x.v.at("hardware_type") == 2) mc.push_back(&x);
    ASSERT_GE(mc.size(), 5u);
    const long long ids[5] = {0x20000, 0x20001, 0x20002, 0x20004, 0x20005};
    const long long counts[5] = {0x1F, 7, 0x1F, 0x1F, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(mc[static_cast<size_t>(i)]->v.at("id"), ids[i]) << i;
        EXPECT_EQ(mc[static_cast<size_t>(i)]->v.at("cnt"), counts[i]) << i;
        EXPECT_EQ(mc[static_cast<size_t>(i)]->v.at("end_ts") - mc[static_cast<size_t>(i)]->v.at("begin_ts"), 50);
    }
    // DLC records carry the select in their id and the count read.
    const Rec* dlc = nullptr;
    for (const Rec& x : irq)
        if (x.v.at("hardware_type") == 1) {
            dlc = &x;
            break;
        }
    ASSERT_NE(dlc, nullptr);
    EXPECT_EQ(dlc->v.at("id"), 0x10000);
    EXPECT_EQ(dlc->v.at("cnt"), 5);  // the first read

    // Video: every tick, the three active encoder channels of the die in
    // channel order (the decoder channel left out).
    const std::vector<Rec>& video = run.records.at("__videodata");
    const size_t ticks = proftest::CountOf(r.trace, "0xc048a163 ");
    ASSERT_EQ(video.size(), 3 * ticks);
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].v.at("channel"), std::vector<long long>({1, 3, 5})[i % 3]) << i;
        EXPECT_EQ(video[i].v.at("bitrate"), std::vector<long long>({1000, 2000, 3000})[i % 3]) << i;
        EXPECT_EQ(video[i].v.at("video_type"), 0);
        EXPECT_EQ(video[i].v.at("die_index"), 0);
    }
}

TEST_F(MonitorE2E, AnEmptyAreaGivesEveryDieAnEmptyVideoRecordPerTick)
{
    const DriverOutcome run = DriverRun(
        "kx5-2card.json", {"nIntervalTime=50", "nJsonFlags=1", "vecLoop=1", "nLoopInterval=300"}, {"__videodata"});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    const std::vector<Rec>& video = run.records.at("__videodata");
    const size_t ticks = proftest::CountOf(run.result.trace, "0xc048a163 ");
    ASSERT_GE(ticks, 1u);
    ASSERT_EQ(video.size(), 3 * ticks);
    const long long dies[3] = {0, 1, 256};
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].v.at("die_index"), dies[i % 3]);
        EXPECT_EQ(video[i].v.at("channel"), 0);
        EXPECT_EQ(video[i].v.at("bitrate"), 0);
        EXPECT_EQ(video[i].v.at("begin_ts"), video[i - i % 3].v.at("begin_ts"));
    }
}

namespace {

struct SelectionCase : zvtest::NamedCase<SelectionCase> {
    std::vector<std::string> fields;
    std::vector<std::string> present, absent;
    SelectionCase(const char* n, std::vector<std::string> f, std::vector<std::string> p, std::vector<std::string> a)
        : fields(std::move(f)), present(std::move(p)), absent(std::move(a))
    {
        name = n;
    }
};

class MonitorSelection : public testing::TestWithParam<SelectionCase> {
protected:
    void SetUp() override
    {
        if (!proftest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    }
};

}  // namespace

TEST_P(MonitorSelection, ProgramsWhatTheSelectionAsks)
{
    const SelectionCase& c = GetParam();
    // The run goes on until its first programming round is over (a read
    // follows it in the driver trace), however long a busy machine takes to
    // get there (bounded at 30 s), and is then stopped.
    std::vector<std::string> fields = {"nIntervalTime=50"};
    fields.insert(fields.end(), c.fields.begin(), c.fields.end());
    fields.insert(fields.end(), {"--", "init", "start", "stop@go", "loop", "deinit"});
    const proftest::Running running = proftest::Start(Driver(), fields, On("kx5-monitor-1die.json"));
    for (int i = 0; i < 6000; ++i) {
        if (RoundsOf(proftest::ReadFile(running.workDir + "/.trace")).shape.find("PR") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ofstream(running.workDir + "/go") << "";
    const RunResult result = proftest::Wait(running);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const Rounds rounds = RoundsOf(result.trace);
    ASSERT_FALSE(rounds.writes.empty()) << result.trace;
    std::string writes;
    for (const std::string& w : rounds.writes[0]) writes += w + "\n";
    for (const std::string& p : c.present) EXPECT_NE(writes.find(p), std::string::npos) << p << "\n" << writes;
    for (const std::string& a : c.absent) EXPECT_EQ(writes.find(a), std::string::npos) << a << "\n" << writes;
}

INSTANTIATE_TEST_SUITE_P(
    Selections, MonitorSelection,
    testing::Values(
        SelectionCase("TypeOneLeavesTheOdmaEnginesOut", {"nTypeFlag=1", "nSignalType=1"},
                      {"addr=0x70005c len=4 value=03020100", "addr=0x38006c"}, {"addr=0xf002d", "addr=0x10002d"}),
        SelectionCase("TypeTwoProgramsOnlyTheMemoryControllers", {"nTypeFlag=1", "nSignalType=2"},
                      {"addr=0x38006c", "addr=0x68006c"}, {"addr=0xf002d", "addr=0x70005"}),
        SelectionCase("UserListUnderTypeZeroCapsAtFifteen",
                      {"nTypeFlag=1", "nSignalType=0", "nSignalFlag=1", "vecSignalIds=20,3,16,0"},
                      {"addr=0xf002d4 len=4 value=00000300", "addr=0x10002d4 len=4 value=00000300"}, {"addr=0x70005"}),
        SelectionCase("UserListUnderTypeOneOnEveryCore",
                      {"nTypeFlag=1", "nSignalType=1", "nSignalFlag=1", "vecSignalIds=20,3,16,0"},
                      {"addr=0x70005c len=4 value=00100300", "addr=0xe0005c len=4 value=00100300"}, {"addr=0xf002d"}),
        SelectionCase("ShortUserListCountsMissingEntriesAsZero",
                      {"nTypeFlag=1", "nSignalType=1", "nSignalFlag=1", "vecSignalIds=3"},
                      {"addr=0x70005c len=4 value=00000003"}, {}),
        SelectionCase("SignalListWithoutTypeIsIgnored", {"nSignalFlag=1", "vecSignalIds=3"},
                      {"addr=0xf002d4 len=4 value=03020100"}, {})),
    zvtest::CaseName());

TEST_F(MonitorE2E, MaximumAiModeProgramsOnceAndShowsTheFirstCounters)
{
    // Ticks every 20 ms: a window of 60, so that loop 20 comes even when a
    // busy machine drops a good part of them.
    const DriverOutcome run =
        DriverRun("kx5-monitor-1die.json", {"nMaxAiPerf=1", "nPrint=1", "vecLoop=1", "nLoopInterval=1200"}, {});
    const RunResult& r = run.result;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Rounds rounds = RoundsOf(r.trace);
    // Only loop 0 programs; loop 20 neither programs nor reads.
    ASSERT_TRUE(std::regex_match(rounds.shape, std::regex("PR+"))) << rounds.shape;
    ASSERT_GE(rounds.shape.size(), 20u);
    EXPECT_EQ(ValuesAt(rounds.writes[0], "0x700060"), (std::vector<std::string>{"00000bb8"}));
    EXPECT_EQ(ValuesAt(rounds.writes[0], "0xe0005c"), (std::vector<std::string>{"03020100"}));
    EXPECT_EQ(ValuesAt(rounds.writes[0], "0x10002d4"), (std::vector<std::string>{"03020100"}));
    // The table keeps each core's largest first count.
    ASSERT_NE(r.out.find("Max-AiPerf:"), std::string::npos) << r.out;
    const size_t row = r.out.find(" 0:0  ");
    ASSERT_NE(row, std::string::npos) << r.out;
    std::istringstream in(r.out.substr(row + 6));
    long long dlc0 = 0;
    in >> dlc0;
    EXPECT_EQ(dlc0 % 100, 5);
    EXPECT_GE(dlc0, 105);
}

TEST_F(MonitorE2E, SignalTableOncePerPass)
{
    const DriverOutcome run =
        DriverRun("kx5-monitor-1die.json", {"nIntervalTime=50", "nPrint=1", "vecLoop=2", "nLoopInterval=300"}, {});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(proftest::CountOf(run.result.out, std::string(117, '-') + "\n \n\n\n"), 2u) << run.result.out;
}

TEST_F(MonitorE2E, DashboardShowsTheHeaderAndTheMonitorRowsUntilTheRunStops)
{
    // The dashboard (console output with the dashboard flag) pages the
    // monitor rows under one header line and refreshes until the stop.
    const RunResult r = proftest::Run(
        Driver(),
        {"nIntervalTime=50", "nPrint=1", "nDashboard=1", "--", "init", "start", "stop@1500", "loop", "deinit"},
        On("kx5-monitor-1die.json"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string clear = "\033[1;1H\033[2J";
    const std::string header =
        " D:D        Type  SignalName                                            MAX         MIN"
        "         AVG |";
    ASSERT_EQ(r.out.rfind("init_profiler=0\nstart_profiler=0\n" + clear + header + "\n", 0), 0u) << r.out;
    for (const char* line : {"stop_profiler=0\n", "loop_profiler=0\n", "deinit_profiler=0\n"})
        EXPECT_EQ(proftest::CountOf(r.out, line), 1u) << line;
    // Pages: each frame is the header, up to 20 rows (standard input is no
    // terminal) and the page marker.
    const std::regex row(R"( 0:0  +[a-z]+  \S.*  +\d+  +\d+  +\d+ \|)");
    const std::regex marker(R"(<(\d+)/(\d+)>)");
    std::vector<std::string> frames;
    for (size_t at = r.out.find(clear); at != std::string::npos;) {
        const size_t next = r.out.find(clear, at + clear.size());
        frames.push_back(
            r.out.substr(at + clear.size(), next == std::string::npos ? std::string::npos : next - at - clear.size()));
        at = next;
    }
    ASSERT_GE(frames.size(), 2u) << r.out;
    std::smatch m;
    size_t rows = 0, refreshes = 0, pages = 0;
    for (size_t f = 0; f + 1 < frames.size(); ++f) {  // the last frame may be cut short by the stop
        const std::vector<std::string> lines = Lines(frames[f]);
        ASSERT_GE(lines.size(), 2u) << frames[f];
        EXPECT_EQ(lines[0], header);
        for (size_t i = 1; i + 1 < lines.size(); ++i) {
            EXPECT_TRUE(std::regex_match(lines[i], row)) << lines[i];
            ++rows;
        }
        ASSERT_TRUE(std::regex_match(lines.back(), m, marker)) << lines.back();
        EXPECT_LE(lines.size() - 2, 20u);
        pages = std::stoul(m[2].str());
        if (m[1].str() == m[2].str()) {
            ++refreshes;
            if (refreshes == 1) {
                EXPECT_EQ(rows, 131u) << "the signals of one kx5 die, once each";
            }
        }
    }
    EXPECT_EQ(pages, 7u);
    EXPECT_GE(refreshes, 1u) << "at least one whole refresh before the stop";
}

TEST_F(MonitorE2E, ConsoleViewsEndAtARefreshThatCouldNotBeWritten)
{
    // Standard output on a full disk: the dashboard and the passes of the
    // signal table, which refresh until a stop, end the loop by themselves
    // (nothing here stops the run; a loop that went on is killed at the
    // limit of Wait), and the run is torn down.
    const struct Case {
        const char* name;
        std::vector<std::string> fields;
    } cases[] = {
        {"dashboard", {"nIntervalTime=50", "nPrint=1", "nDashboard=1"}},
        {"signal table", {"nIntervalTime=50", "nPrint=1", "nLoopInterval=50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = On("kx5-monitor-1die.json");
        options.stdoutPath = "/dev/full";
        std::vector<std::string> args = c.fields;
        args.insert(args.end(), {"--", "init", "start", "loop", "deinit"});
        const RunResult r = proftest::Run(Driver(), args, options);
        EXPECT_EQ(r.termSignal, 0) << "the loop went on until it was killed";
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST_F(MonitorE2E, BandwidthModeSweepsThePortsAndRecordsFromTheSecondRound)
{
    const DriverOutcome run = DriverRun(
        "kx5-monitor-1die.json",
        {"nBandWidth=1", "nTimerMode=1", "nIntervalTime=20", "nJsonFlags=1", "vecLoop=1", "nLoopInterval=750"},
        {"__ddrbandwidthdata", "__interruptdata"});
    const RunResult& r = run.result;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Rounds rounds = RoundsOf(r.trace);
    // Per sweep: port and side (ten), each the four controllers programmed
    // without clearing, then one read.
    ASSERT_TRUE(std::regex_match(rounds.shape, std::regex("(PR)+"))) << rounds.shape;
    const size_t reads = rounds.shape.size() / 2;
    ASSERT_EQ(reads % 10, 0u) << rounds.shape;
    const size_t sweeps = reads / 10;
    ASSERT_GE(sweeps, 2u);
    EXPECT_EQ(ValuesAt(rounds.writes[0], "0x38006c"), (std::vector<std::string>{"00000000", "00000000", "00000001"}));
    EXPECT_EQ(ValuesAt(rounds.writes[9], "0x68006c"), (std::vector<std::string>{"00084000", "00084000", "00084001"}));
    EXPECT_EQ(rounds.writes[0].size(), 12u);
    // No hardware records in this mode; one bandwidth record per sweep from
    // the second on. Each port's controllers count 32 per read, ten reads a
    // sweep apart (port 0, read side: from 0xFFFFFFF0 over the wrap, 319).
    EXPECT_TRUE(run.records.at("__interruptdata").empty());
    const std::vector<Rec>& bw = run.records.at("__ddrbandwidthdata");
    ASSERT_EQ(bw.size(), sweeps - 1);
    const Rec& first = bw[0];
    const long long elapsed = first.v.at("end_ts") - first.v.at("begin_ts");
    ASSERT_GT(elapsed, 0);
    EXPECT_EQ(first.v.at("port0"), (4 * 319 + 4 * 320) * 16000LL / elapsed);
    for (const char* port : {"port1", "port2", "port3", "port4"})
        EXPECT_EQ(first.v.at(port), 8 * 320 * 16000LL / elapsed);
    EXPECT_EQ(first.v.at("die_index"), 0);
}
