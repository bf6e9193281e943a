// Whole-process behaviour of zvsmi's pass loop on a simulated card: the
// header blocks an output file receives per pass, a stop by signal, and the
// resident size and output of long runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.h"
#include "zv_scratch.h"
#include "zv_test_case.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 30000;

std::string Host(const char* name) { return smitest::SourceDir() + "/sim/hosts/" + name; }

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

long long FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Sanitizer builds keep shadow memory and quarantines: their resident sizes
// say nothing about the tool's own, so the memory figures are checked only in
// plain builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
#else
constexpr bool kMeasuresMemory = true;
#endif

// Resident size of a running process in KiB (0 when it is gone).
long long ResidentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

// zvsmi started under the simulator's launcher in a scratch working folder,
// standard output to a pipe that the test reads; the simulator's trace goes
// to a file. A pass that finds the pipe full waits for the test to read: an
// endless loop writes only as far as the test reads, however slowly the
// test is scheduled.
class Tool {
public:
    Tool(const std::string& host, const std::vector<std::string>& args,
         const std::vector<std::pair<std::string, std::string>>& files = {})
    {
        for (const auto& f : files) std::ofstream(dir_ / f.first) << f.second;
        const std::string build = smitest::BuildDir();
        std::vector<std::string> argv = {build + "/bin/zvsim-run", "--config", host, "--trace", TracePath(),
                                         build + "/bin/zvsmi"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        start_ = Clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir_.path().c_str()) != 0 || ::dup2(fds[1], 1) != 1) ::_exit(120);
            ::setenv("TZ", "UTC", 1);
            ::execv(cargv[0], cargv.data());
            ::_exit(122);
        }
        ::close(fds[1]);
        out_ = fds[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~Tool()
    {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& dir() const { return dir_.path(); }
    std::string TracePath() const { return dir_ / ".trace"; }
    // What the tool has printed so far.
    std::string Out() const
    {
        Drain(0);
        return text_;
    }

    // Waits until standard output holds at least `lines` whole lines.
    bool WaitForLines(size_t lines) const
    {
        const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Clock::now() < end && !done_) {
            Drain(lines);
            if (lines_ >= lines) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Waits for the end; false when it did not end in time (then killed).
    bool Wait()
    {
        const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
        int status = 0;
        struct rusage usage {};
        for (;;) {
            Drain(0);
            const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
            if (r == pid_) break;
            if (Clock::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                done_ = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        Drain(0);
        done_ = true;
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        peakKiB = usage.ru_maxrss;
        return true;
    }

    int exitStatus = -1;
    int termSignal = 0;
    long long peakKiB = 0;

private:
    // Reads what the pipe holds now; with `upTo` lines, stops once the text
    // holds that many (0: everything the pipe holds).
    void Drain(size_t upTo) const
    {
        char buf[16384];
        while (out_ >= 0 && (upTo == 0 || lines_ < upTo)) {
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            text_.append(buf, static_cast<size_t>(n));
            lines_ += static_cast<size_t>(std::count(buf, buf + n, '\n'));
        }
    }

    zvtest::ScratchDir dir_{"zvsmi-loop-"};  // removed after the process is ended
    int out_ = -1;
    mutable std::string text_;
    mutable size_t lines_ = 0;
    pid_t pid_ = -1;
    bool done_ = false;
    Clock::time_point start_;
};

class FrameLoop : public testing::Test {
protected:
    void SetUp() override
    {
        if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    }
};

// Lines per pass of a JSON run: the lengths of every pass repeat those of the first.
void ExpectSameLinesEveryPass(const std::vector<std::string>& lines, size_t passes)
{
    ASSERT_GT(passes, 0u);
    ASSERT_EQ(lines.size() % passes, 0u) << lines.size() << " lines for " << passes << " passes";
    const size_t perPass = lines.size() / passes;
    ASSERT_GT(perPass, 0u);
    for (size_t i = perPass; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), lines[i % perPass].size()) << "line " << i;
        ASSERT_EQ(lines[i], lines[i % perPass]) << "line " << i;
    }
}

void ExpectWholeDocuments(const std::vector<std::string>& lines)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        rapidjson::Document doc;
        doc.Parse(lines[i].c_str());
        ASSERT_FALSE(doc.HasParseError()) << "line " << i << ": " << lines[i];
    }
}

// --- output file: one header block per pass, appended ----------------------

struct OutFileCase : zvtest::NamedCase<OutFileCase> {
    std::vector<std::string> args;  // besides the command and the loop
    std::string existing;           // content of "keep.txt" before the run
    std::string fileRegex;          // which file of the folder receives the headers
};

class OutFileHeaders : public FrameLoop, public testing::WithParamInterface<OutFileCase> {};

TEST_P(OutFileHeaders, ThreePassesAppendThreeHeaderBlocks)
{
    const OutFileCase& c = GetParam();
    std::vector<std::string> args = {"gettemp", "--loop", "3,100"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::pair<std::string, std::string>> files;
    if (!c.existing.empty()) files.emplace_back("keep.txt", c.existing);
    Tool tool(Host("kx9-kp3888.json"), args, files);
    ASSERT_TRUE(tool.Wait());
    EXPECT_EQ(tool.exitStatus, 0) << tool.Out();

    std::vector<std::string> names;
    for (const std::string& n : smitest::ListFolder(tool.dir()))
        if (n[0] != '.') names.push_back(n);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(c.fileRegex))) << names[0];
    const std::string text = smitest::ReadFile(tool.dir() + "/" + names[0]);
    ASSERT_EQ(text.compare(0, c.existing.size(), c.existing), 0) << "earlier content is kept in front: " << text;

    // asctime form of the local (UTC) time, the command word, the loop totals.
    const std::regex block(
        "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-9]\\d "
        "\\d{2}:\\d{2}:\\d{2} \\d{4}\\n"
        "cmd : gettemp\\n"
        "total loop times : 3, current loop index : (\\d+), sleep time : 100ms\\n");
    const std::string rest = text.substr(c.existing.size());
    std::vector<std::string> indexes;
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), block); it != std::sregex_iterator(); ++it) {
        if (indexes.empty()) {
            EXPECT_EQ(it->position(), 0) << "the file continues with a header block: " << rest;
        }
        indexes.push_back((*it)[3].str());
    }
    EXPECT_EQ(indexes, (std::vector<std::string>{"0", "1", "2"})) << rest;
    // Three passes were printed on standard output as well.
    std::string out = tool.Out();
    size_t passes = 0;
    for (size_t at = out.find("Temperature get results of"); at != std::string::npos;
         at = out.find("Temperature get results of", at + 1))
        ++passes;
    EXPECT_EQ(passes, 3u) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Loop, OutFileHeaders,
    testing::Values(OutFileCase{"generated_name",
                                {"-o"},
                                "",
                                R"(data_looptime_3_sletime_100ms_\d{1,2}_\d{1,2}_\d{1,2}_\d{1,2}\.txt)"},
                    OutFileCase{"named_file_created", {"--outfile", "keep.txt"}, "", "keep\\.txt"},
                    OutFileCase{"named_file_appended", {"--outfile", "keep.txt"}, "earlier run\n", "keep\\.txt"}),
    zvtest::CaseName());

// --- stop by signal --------------------------------------------------------

struct StopCase : zvtest::NamedCase<StopCase> {
    int signo;
};

class StopBySignal : public FrameLoop, public testing::WithParamInterface<StopCase> {};

// The signal arrives in the 5-second pause after the first pass: the loop
// ends at once, with success, and no further pass is printed.
TEST_P(StopBySignal, EndsThePauseAtOnceWithSuccess)
{
    Tool tool(Host("kx9-kp3888.json"), {"gettemp", "--loop", "0,5000", "--outputformat", "json"});
    ASSERT_TRUE(tool.WaitForLines(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pass is complete and the pause begun
    const std::string before = tool.Out();
    const auto sent = Clock::now();
    ASSERT_EQ(::kill(tool.pid(), GetParam().signo), 0);
    ASSERT_TRUE(tool.Wait());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    EXPECT_EQ(tool.termSignal, 0);
    EXPECT_EQ(tool.exitStatus, 0);
    EXPECT_LT(waited, 2500) << "the pause was not cut short";
    EXPECT_EQ(tool.Out(), before) << "no pass after the signal";
    ExpectWholeDocuments(Lines(before));
}

INSTANTIATE_TEST_SUITE_P(Loop, StopBySignal,
                         testing::Values(StopCase{"interrupt", SIGINT}, StopCase{"terminate", SIGTERM},
                                         StopCase{"quit", SIGQUIT}),
                         zvtest::CaseName());

// Passes without a pause, stopped by SIGINT while one is running: the process
// ends with success after that pass, every document it printed is whole, and
// its resident size stays flat across thousands of passes (the simulator's
// in-memory trace, which grows with every request, is taken out: it is the
// stand-in driver's memory, and its resident bytes follow the trace file).
TEST_F(FrameLoop, EndlessPassesStopAfterTheCurrentPassWithAFlatResidentSize)
{
    Tool tool(Host("kx9-kp3888.json"), {"gettemp", "--loop", "0,0", "--outputformat", "json"});
    ASSERT_TRUE(tool.WaitForLines(400));
    const long long rss1 = ResidentKiB(tool.pid());
    const long long trace1 = FileSize(tool.TracePath());
    ASSERT_TRUE(tool.WaitForLines(4400));
    const long long rss2 = ResidentKiB(tool.pid());
    const long long trace2 = FileSize(tool.TracePath());
    ASSERT_EQ(::kill(tool.pid(), SIGINT), 0);
    ASSERT_TRUE(tool.Wait());
    EXPECT_EQ(tool.termSignal, 0);
    EXPECT_EQ(tool.exitStatus, 0);

    const std::vector<std::string> lines = Lines(tool.Out());
    ExpectWholeDocuments(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(tool.Out().back(), '\n');
    // Every pass prints the same lines: the output is a whole number of passes.
    size_t perPass = 1;
    while (perPass < lines.size() && lines[perPass] != lines[0]) ++perPass;
    EXPECT_EQ(lines.size() % perPass, 0u) << lines.size() << " lines, " << perPass << " per pass";
    ExpectSameLinesEveryPass(lines, lines.size() / perPass);

    ASSERT_GT(rss1, 0);
    ASSERT_GT(rss2, 0);
    const long long growthKiB = (rss2 - rss1) - (trace2 - trace1) / 1024;
    if (kMeasuresMemory) {
        EXPECT_LT(growthKiB, 256) << "resident " << rss1 << " -> " << rss2 << " KiB, trace " << trace1 << " -> "
                                  << trace2 << " bytes";
    }
}

// A thousand JSON passes: each prints the same lines (same length), the
// process ends with success, and its peak resident size stays small.
TEST_F(FrameLoop, ThousandJsonPassesPrintLinesOfConstantLength)
{
    Tool tool(Host("kx9-kp3888.json"), {"gettemp", "--loop", "1000,0", "--outputformat", "json"});
    ASSERT_TRUE(tool.Wait());
    EXPECT_EQ(tool.exitStatus, 0);
    const std::vector<std::string> lines = Lines(tool.Out());
    ExpectSameLinesEveryPass(lines, 1000);
    ExpectWholeDocuments(lines);
    if (kMeasuresMemory) {
        EXPECT_LT(tool.peakKiB, 32 * 1024);
    }
}

// One pass of gettemp stays under 32 MiB of peak resident memory on the
// sample hosts (the simulator's share included).
TEST_F(FrameLoop, PeakResidentSizeOfOnePass)
{
    for (const char* host : {"kx9-kp3888.json", "kx9-64cards.json"}) {
        Tool tool(Host(host), {"gettemp"});
        ASSERT_TRUE(tool.Wait());
        EXPECT_EQ(tool.exitStatus, 0) << host;
        if (kMeasuresMemory) {
            EXPECT_LT(tool.peakKiB, 32 * 1024) << host;
        }
    }
}

}  // namespace
