// Timeline runs in process against the card simulator (threaded: also run
// under ThreadSanitizer): two dies' collectors handing records off to a
// calling program's queue at the same time, and their end before teardown.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "profiler.h"
#include "profiler_lib.h"
#include "timeline.h"
#include "timeline_cmcu.h"
#include "zv_scratch.h"
#include "zvsim_client.h"

namespace {

// Two dies whose CMCU rings gain 5 records per poll (a pace a sanitized
// consumer keeps up with in the test build's small ring).
const char kTwoBusyDies[] =
    R"({"cards": [{"chip": "kx5", "dies": [{"cmcu_ring": {"generate": 5}}, {"cmcu_ring": {"generate": 5}}]}]})";

class TimelineInProcess : public testing::Test {
protected:
    // The runs' profile folders go below a working folder of the test's own.
    zvtest::ScratchWorkDir m_work{"zvprofiler-timeline-"};
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        zvsim::LoadHost(kTwoBusyDies);
    }
    void TearDown() override
    {
        stop_profiler();
        deinit_profiler();
        zvsim::Reset();
    }
};

TEST_F(TimelineInProcess, TwoCollectorsHandOffWholeRecordsAndEndBeforeTheTeardown)
{
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nTimeline = 1;
    rec->nJsonFlags = 2;  // records go to the calling program's queue
    ASSERT_EQ(init_profiler(rec.get()), 0);
    const uint64_t before = CMCUTimeLine::RecordsTaken();
    ASSERT_EQ(start_profiler(), 0);

    // Per die: the sequence numbers of its duty records, in queue order.
    std::map<int, std::vector<int>> sns;
    size_t records = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (records < 400 && std::chrono::steady_clock::now() < until) {
        std::vector<std::string> got;
        ASSERT_GE(profiler_read_vec(got), 0);
        for (const std::string& text : got) {
            rapidjson::Document d;
            d.Parse(text.c_str());
            ASSERT_FALSE(d.HasParseError()) << "one whole record per message: " << text;
            if (!d.IsObject() || !d.HasMember("cat") || d["cat"] != "__checkpointtimelinedata") continue;
            ++records;
            const std::string name = d["name"].GetString();
            if (name.rfind("duty(", 0) == 0) sns[d["die_index"].GetInt()].push_back(d["sn"].GetInt());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(records, 400u);
    EXPECT_EQ(ProfilerApp()->ExitCode(), 0) << "no collector ended the run (gap, full ring)";
    ASSERT_EQ(sns.size(), 2u) << "both dies' records arrive";
    // The generated runs: model start, layer start, opcode, layer end, model
    // end; duty records end at the layer start, the opcode record and the model end.
    for (const auto& die : sns) {
        for (size_t i = 3; i < die.second.size(); ++i)
            ASSERT_EQ(die.second[i], die.second[i - 3] + 5) << "die " << die.first << " record " << i;
    }

    ProfilerApp()->RequestStop();
    ASSERT_EQ(deinit_profiler(), 0);
    EXPECT_EQ(StopPrfilerTimelineThread(), 0) << "no collector thread outlives the teardown";
    EXPECT_GT(CMCUTimeLine::RecordsTaken(), before);
}

}  // namespace
