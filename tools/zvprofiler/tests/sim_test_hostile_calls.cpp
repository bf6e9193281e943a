// The library entry functions called in every way a calling program may get
// wrong, against the card simulator: null pointers, lengths and counts of
// zero, negative or huge, calls before init, after a stop, after deinit and
// twice. Each row names the state the run is in, the calls and the result
// each must give; every call returns within a second, without a signal, and
// (under the sanitizers) without a report or a leak.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "firmware_data.h"
#include "profiler.h"
#include "profiler_lib.h"
#include "sim_run_fixture.h"
#include "zvsim_client.h"

namespace {

// The state a row's calls start from.
enum class State {
    Fresh,     // nothing initialised (or everything torn down)
    Inited,    // init_profiler done, not started
    Running,   // started; the main loop is not running
    Stopped,   // started, then stop_profiler
    Deinited,  // a whole run, then deinit_profiler
};

// This gives the label for SCOPED_TRACE; the "?" return is only reached by a value outside the
// enum.
const char* Name(State s)
{
    switch (s) {
        case State::Fresh:
            return "fresh";
        case State::Inited:
            return "inited";
        case State::Running:
            return "running";
        case State::Stopped:
            return "stopped";
        case State::Deinited:
            return "deinited";
    }
    return "?";
}

// What a result must be.
struct Want {
    // For Negative, value is ignored and any result below zero holds.
    enum Kind { Equal, Negative } kind;
    int value;
    bool Holds(int r) const { return kind == Equal ? r == value : r < 0; }
    std::string Text() const { return kind == Equal ? std::to_string(value) : std::string("< 0"); }
};
Want Is(int v) { return {Want::Equal, v}; }
// This is for entries whose exact error code is not pinned down, only its sign.
const Want kNegative{Want::Negative, 0};

// what labels the failure trace; call runs on its own thread through Within.
struct Call {
    const char* what;
    std::function<int()> call;
    Want want;
};

struct Row {
    State state;
    std::vector<Call> calls;  // in order: a row of several calls covers "twice" and sequences
};

// Buffers the rows hand over; large enough for every die of the host.
struct Buffers {
    // The zeroed 64-byte buffer also sets len, so a read into it can take a whole message.
    char text[64] = {};
    T_DIE_INFO dies[8];
    T_PROCESSS_INFO processes[8];
    T_ARGV_INFO record;
    zvmlProfConfig_t config{};
    std::vector<std::string> messages;
};

// Each init in Enter, and the "init again" calls, take a fresh record. The unique_ptr frees it
// after the call returns.
std::unique_ptr<T_ARGV_INFO> UtilRecord()
{
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nUtilize = 1;  // no lock file
    rec->vecLoop = {0};
    rec->nLoopInterval = 10;
    rec->nJsonFlags = 2;  // records for a calling program
    return rec;
}

class HostileCalls : public proftest::SimRunTest {
protected:
    HostileCalls() : SimRunTest("kx5-2card.json") {}

    // Each state is reached by the steps before it. Stopped is init, start, stop; Deinited adds
    // deinit after the stop. An ASSERT failing here returns only from Enter.
    void Enter(State s)
    {
        if (s == State::Fresh) return;
        ASSERT_EQ(init_profiler(UtilRecord().get()), 0);
        if (s == State::Inited) return;
        ASSERT_EQ(start_profiler(), 0);
        if (s == State::Running) return;
        ASSERT_EQ(stop_profiler(), 0);
        if (s == State::Deinited) {
            ASSERT_EQ(deinit_profiler(), 0);
        }
    }
    // The stop and deinit results are ignored because the row may have left any state.
    // gSendMessage is reset because some calls set it, and it would otherwise carry into the next
    // row.
    void Leave()
    {
        stop_profiler();
        deinit_profiler();
        gSendMessage = false;
    }
    // Runs one call on a thread of its own: its result, or nothing when it
    // did not return within a second (the run is then stopped, which ends
    // every wait of the entry functions, and the call joined).
    static bool Within(const std::function<int()>& call, int& result)
    {
        // The packaged_task keeps the result in the future, so it can be fetched after the thread
        // is joined even if the call finished late.
        std::packaged_task<int()> task(call);
        std::future<int> done = task.get_future();
        std::thread t(std::move(task));
        const bool inTime = done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
        // Stopping the run is what lets a blocked entry return, so the join below can finish.
        if (!inTime) ProfilerApp()->RequestStop();
        t.join();
        result = done.get();
        return inTime;
    }
};

}  // namespace

TEST_F(HostileCalls, EveryEntryGivesItsResultWithinASecond)
{
    Buffers b;
    // The die and process buffers start all-zero before any entry fills them.
    std::memset(b.dies, 0, sizeof b.dies);
    std::memset(b.processes, 0, sizeof b.processes);
    char* text = b.text;
    const int len = static_cast<int>(sizeof b.text);
    // Every byte of the folder field is 'f' with no terminating zero inside it, so ProfilerStart
    // must refuse it with -1.
    std::memset(b.config.folder, 'f', sizeof b.config.folder);  // fills its field: refused
    // Calls within a row run in order and see each other's effects. For example, in the Running
    // row, "one" is put, a 4-byte read is refused, the full read gives 3, and after two more puts
    // read_vec gives 2.
    const std::vector<Row> rows = {
        // Before any init.
        {State::Fresh,
         {{"deinit", [] { return deinit_profiler(); }, Is(0)},
          {"deinit again", [] { return deinit_profiler(); }, Is(0)},
          {"start", [] { return start_profiler(); }, Is(-1)},
          {"loop", [] { return loop_profiler(); }, Is(0)},
          {"stop", [] { return stop_profiler(); }, Is(0)},
          {"stop again", [] { return stop_profiler(); }, Is(0)},
          {"ProfilerStop", [] { return ProfilerStop(); }, Is(0)},
          {"ProfilerStop again", [] { return ProfilerStop(); }, Is(0)}}},
        {State::Fresh,
         {{"read", [&] { return profiler_read(text, len); }, Is(-1)},
          {"read into null", [] { return profiler_read(nullptr, 64); }, Is(-1)},
          {"read of length -1", [&] { return profiler_read(text, -1); }, Is(-1)},
          {"read_vec", [&] { return profiler_read_vec(b.messages); }, Is(-1)},
          {"put null", [] { return profiler_put(nullptr); }, Is(-1)},
          {"put", [] { return profiler_put("text"); }, Is(-1)},
          {"write null", [] { return profiler_write(nullptr, 64); }, Is(0)},
          {"write null, sending on",
           [] {
               // Setting the flag inside the call makes it apply only from this call on; Leave
               // clears it after the row.
               gSendMessage = true;
               return profiler_write(nullptr, 64);
           },
           Is(-1)},
          {"printf into null", [] { return profiler_printf(nullptr, 0); }, Is(0)},
          {"printf of length INT_MIN", [&] { return profiler_printf(text, INT_MIN); }, Is(0)}}},
        {State::Fresh,
         {{"pid info into null", [] { return profiler_getPidInfo(nullptr, 4); }, Is(-1)},
          {"pid info of count -1", [&] { return profiler_getPidInfo(b.processes, -1); }, Is(0)},
          {"pid info of count 0", [&] { return profiler_getPidInfo(b.processes, 0); }, Is(0)},
          // No die is known before init: an empty list.
          {"pid info of count INT_MAX", [&] { return profiler_getPidInfo(b.processes, INT_MAX); }, Is(0)},
          {"pcie info into null", [] { return profiler_get_pcie_info(nullptr, 4); }, Is(-1)},
          {"pcie info of count 0", [&] { return profiler_get_pcie_info(b.dies, 0); }, Is(-1)},
          {"pcie info of count -3", [&] { return profiler_get_pcie_info(b.dies, -3); }, Is(0)},
          {"pcie info of count INT_MAX", [&] { return profiler_get_pcie_info(b.dies, INT_MAX); }, Is(3)},
          {"default param into null", [] { return profiler_get_default_param(nullptr); }, Is(-1)},
          {"default param", [&] { return profiler_get_default_param(&b.record); }, Is(0)}}},
        {State::Fresh,
         {{"version into null", [] { return profiler_version(nullptr, 64); }, kNegative},
          {"version of length -1", [&] { return profiler_version(text, -1); }, kNegative},
          {"version of length 0", [&] { return profiler_version(text, 0); }, kNegative},
          {"video into null", [] { return get_video_utilize(nullptr, 16); }, Is(-1)},
          {"video of length 0", [&] { return get_video_utilize(text, 0); }, Is(-1)},
          {"video of length INT_MIN", [&] { return get_video_utilize(text, INT_MIN); }, Is(-1)},
          {"export of null data", [] { return export_json_file(nullptr, "csv", "out", 1); }, Is(-1)},
          {"export of null format", [] { return export_json_file("[]", nullptr, "out", 1); }, Is(-1)},
          {"export into null", [] { return export_json_file("[]", "csv", nullptr, 1); }, Is(-1)},
          {"export of an unknown format", [] { return export_json_file("[]", "xml", "out", 1); }, Is(-1)},
          {"export of an unknown kind", [] { return export_json_file("[]", "csv", "out", 7); }, Is(-1)},
          {"export of kind -1", [] { return export_json_file("[]", "csv", "out", -1); }, Is(-1)},
          {"export of an empty file name", [] { return export_json_file("", "csv", "out", 0); }, Is(-1)},
          {"export of text that is no JSON", [] { return export_json_file("{[", "csv", "out", 1); }, Is(-1)},
          {"ProfilerStart with a folder that fills its field", [&] { return ProfilerStart(&b.config); }, Is(-1)},
          {"port -1", [] { return profiler_setport(-1); }, Is(0)},
          {"port 70000", [] { return profiler_setport(70000); }, Is(0)}}},
        // Initialised, not started.
        {State::Inited,
         {{"init again", [] { return init_profiler(UtilRecord().get()); }, Is(0)},
          {"init again with null", [] { return init_profiler(nullptr); }, Is(0)},
          {"read", [&] { return profiler_read(text, len); }, Is(-1)},
          {"read_vec", [&] { return profiler_read_vec(b.messages); }, Is(-1)},
          {"put", [] { return profiler_put("text"); }, Is(-1)},
          {"loop", [] { return loop_profiler(); }, Is(0)},
          {"ProfilerStart beside it", [] { return ProfilerStart(nullptr); }, Is(-1)},
          {"printf of length -1", [&] { return profiler_printf(text, -1); }, Is(0)},
          {"pid info of count INT_MAX", [&] { return profiler_getPidInfo(b.processes, INT_MAX); }, Is(3)},
          {"deinit", [] { return deinit_profiler(); }, Is(0)},
          {"deinit again", [] { return deinit_profiler(); }, Is(0)}}},
        // Started.
        {State::Running,
         {{"start again", [] { return start_profiler(); }, Is(0)},
          {"read into null", [] { return profiler_read(nullptr, 64); }, Is(-1)},
          {"put", [] { return profiler_put("one"); }, Is(0)},
          {"read into 4 bytes", [&] { return profiler_read(text, 4); }, Is(-1)},
          {"read of length -1", [&] { return profiler_read(text, -1); }, Is(-1)},
          {"read", [&] { return profiler_read(text, len); }, Is(3)},
          {"put", [] { return profiler_put("two"); }, Is(0)},
          {"put empty", [] { return profiler_put(""); }, Is(0)},
          {"read_vec", [&] { return profiler_read_vec(b.messages); }, Is(2)},
          {"write of 3 bytes, sending on",
           [&] {
               gSendMessage = true;
               return profiler_write(text, 3);
           },
           Is(0)},
          {"ProfilerStart beside it", [] { return ProfilerStart(nullptr); }, Is(-1)},
          {"init again", [] { return init_profiler(UtilRecord().get()); }, Is(0)},
          {"stop", [] { return stop_profiler(); }, Is(0)},
          {"stop again", [] { return stop_profiler(); }, Is(0)}}},
        // Stopped.
        {State::Stopped,
         {{"put", [] { return profiler_put("text"); }, Is(-1)},
          {"read", [&] { return profiler_read(text, len); }, Is(-1)},
          {"read_vec", [&] { return profiler_read_vec(b.messages); }, Is(-1)},
          {"write, sending on",
           [&] {
               gSendMessage = true;
               return profiler_write(text, len);
           },
           Is(-1)},
          {"loop", [] { return loop_profiler(); }, Is(0)},
          {"stop again", [] { return stop_profiler(); }, Is(0)},
          {"ProfilerStop", [] { return ProfilerStop(); }, Is(0)}}},
        // Torn down.
        {State::Deinited,
         {{"start", [] { return start_profiler(); }, Is(-1)},
          {"loop", [] { return loop_profiler(); }, Is(0)},
          {"read", [&] { return profiler_read(text, len); }, Is(-1)},
          {"put", [] { return profiler_put("text"); }, Is(-1)},
          {"stop", [] { return stop_profiler(); }, Is(0)},
          {"deinit again", [] { return deinit_profiler(); }, Is(0)},
          {"pcie info of count 1", [&] { return profiler_get_pcie_info(b.dies, 1); }, Is(1)}}},
    };
    for (const Row& row : rows) {
        // The refusals print their own lines: kept apart from the test's.
        testing::internal::CaptureStdout();
        Enter(row.state);
        std::vector<std::pair<bool, int>> results;
        for (const Call& c : row.calls) {
            int r = 0;
            const bool inTime = Within(c.call, r);
            results.emplace_back(inTime, r);
        }
        // Leave runs before the capture ends, so teardown output is also captured, and each row
        // starts again from Fresh.
        Leave();
        const std::string printed = testing::internal::GetCapturedStdout();
        // Results are checked only after capture stops, so failure messages reach the real output,
        // with the row's printed text added.
        for (size_t i = 0; i < row.calls.size(); ++i) {
            const Call& c = row.calls[i];
            SCOPED_TRACE(std::string(Name(row.state)) + ": " + c.what);
            EXPECT_TRUE(results[i].first) << "still running after a second";
            EXPECT_TRUE(c.want.Holds(results[i].second))
                << "result " << results[i].second << ", want " << c.want.Text() << "\n"
                << printed;
        }
    }
    EXPECT_NE(get_version_profiler(), nullptr);
    // rfind with position 0 only matches at the start, so this checks that the version text begins
    // with the name and version line.
    EXPECT_EQ(std::string(get_version_profiler()).rfind("tool_profiler 3.1.0\n", 0), 0u);
}
