// Utilisation rates and their cache, memory, running processes and models,
// error events, and card state.
#include <condition_variable>
#include <thread>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "zvml_test_util.h"

using zvmltest::Count;
using zvmltest::Sample;

TEST_F(Sample, UtilisationFromTwoSnapshotsThenFromTheCache)
{
    zvmlMcuUtilizationRate_struct rates;
    ASSERT_EQ(zvmlGetMcuUtilizationRate(die0, &rates), ZVML_SUCCESS);
    const uint32_t expected[12] = {2500, 3000, 4000, 5000, 6000, 1166, 2333, 3500, 4666, 100, 200, 300};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(rates.rate[i], expected[i]) << i;
    EXPECT_EQ(Count(zvsim::Trace(), "sub=9"), 2u);

    // Within 50 ms: the cached rates, no request.
    zvsim::ClearTrace();
    zvmlUtilizationRate_struct summary;
    ASSERT_EQ(zvmlGetUtilizationRate(die0, &summary), ZVML_SUCCESS);
    EXPECT_EQ(zvsim::Trace().find("sub=9"), std::string::npos);
    EXPECT_EQ(summary.overall, 2500);
    EXPECT_EQ(summary.groupMean, 4500);
    EXPECT_EQ(summary.encoderMean, 2916);
    EXPECT_EQ(summary.decoderMean, 200);

    // After the cache: one read against the stored snapshot (within 60 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    zvsim::ClearTrace();
    ASSERT_EQ(zvmlGetMcuUtilizationRate(die0, &rates), ZVML_SUCCESS);
    EXPECT_EQ(Count(zvsim::Trace(), "sub=9"), 1u);
    EXPECT_EQ(rates.rate[1], 3000u);
}

TEST_F(Sample, MemoryFigures)
{
    zvmlMemory_struct m;
    std::memset(&m, 0, sizeof m);
    ASSERT_EQ(zvmlGetMemUtilizationRate(die0, &m), ZVML_SUCCESS);
    EXPECT_GT(m.total, 0u);
    EXPECT_EQ(m.used, m.total - m.free);
    EXPECT_EQ(m.rate, static_cast<uint32_t>((static_cast<double>(m.used) / m.total + 0.00005) * 10000));
}

TEST_F(Sample, RunningProcessesOfTheDie)
{
    zvmlProcessInfo_struct procs[3];
    unsigned count = 0;
    EXPECT_EQ(zvmlGetRunningProcesses(die0, procs, &count, 2), ZVML_ERROR_MEMORY_INSUFFICIENT);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(zvmlGetRunningProcesses(die0, procs, &count, 3), ZVML_SUCCESS);
    EXPECT_EQ(procs[0].pid, 1u);
    EXPECT_EQ(procs[2].pid, 3u);
    EXPECT_NE(Count(zvsim::Trace(), "sub=21"), 0u);
    // An idle die: 0 and the count untouched.
    count = 99;
    ASSERT_EQ(zvmlGetRunningProcesses(die1, procs, &count, 3), ZVML_SUCCESS);
    EXPECT_EQ(count, 99u);
}

namespace {

// What the callback saw; one per process (each test runs in its own).
struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<unsigned>> calls;
    bool unregisterFirst = false;

    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return calls.size() >= n; });
    }
    size_t Calls()
    {
        std::lock_guard<std::mutex> lock(mu);
        return calls.size();
    }
};

Recorder g_rec;
// The event buffer is the caller's: it outlives the listener (which may be
// in a driver wait until the fixture's shutdown).
std::vector<char> g_buffer(0x200000);

int OnEvent(unsigned first, unsigned low, unsigned second, unsigned third, void* user)
{
    std::lock_guard<std::mutex> lock(g_rec.mu);
    g_rec.calls.push_back({first, low, second, third, user != nullptr ? 1u : 0u});
    if (g_rec.unregisterFirst && g_rec.calls.size() == 1) {
        EXPECT_EQ(zvmlUnRegisterErrorCallBack(), ZVML_SUCCESS);
    }
    g_rec.cv.notify_all();
    return 0;
}

// Waits until the listener stops polling (it is back waiting for a
// registration): no new event poll in the trace for 3 driver waits.
void WaitUntilTheListenerRests()
{
    size_t polls = Count(zvsim::Trace(), "0xa12e");
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        size_t now = Count(zvsim::Trace(), "0xa12e");
        if (now == polls) return;
        polls = now;
    }
}

}  // namespace

TEST_F(Sample, EventsReachTheCallbackInOrder)
{
    EXPECT_EQ(zvmlUnRegisterErrorCallBack(), ZVML_ERROR_CALLBACK_UNINITIALIZED);
    ASSERT_EQ(zvmlRegisterErrorCallBack(OnEvent, g_buffer.data()), ZVML_SUCCESS);
    ASSERT_TRUE(g_rec.WaitFor(3));
    EXPECT_EQ(zvmlRegisterErrorCallBack(OnEvent, g_buffer.data()), ZVML_ERROR_CALLBACK_ALREADY_INITIALIZED);
    {
        std::lock_guard<std::mutex> lock(g_rec.mu);
        const std::vector<std::vector<unsigned>> expected = {
            {4353, 0x01, 2, 3, 1}, {8706, 0x02, 5, 6, 1}, {13059, 0x03, 8, 9, 1}};
        EXPECT_EQ(g_rec.calls, expected);
    }
    EXPECT_EQ(zvmlUnRegisterErrorCallBack(), ZVML_SUCCESS);
    EXPECT_EQ(zvmlUnRegisterErrorCallBack(), ZVML_ERROR_CALLBACK_UNINITIALIZED);
    // The same listener resumes. Events queued while it still finishes its
    // current driver wait would be taken undelivered: queue them again once
    // it waits for a registration.
    WaitUntilTheListenerRests();
    zvsim::Reset();
    ASSERT_EQ(zvmlRegisterErrorCallBack(OnEvent, g_buffer.data()), ZVML_SUCCESS);
    EXPECT_TRUE(g_rec.WaitFor(6));
    const std::string trace = zvsim::Trace();
    EXPECT_EQ(Count(trace, "0xa111"), 1u) << trace;  // one listener, one category
}

TEST_F(Sample, UnregisteringInsideACallbackStopsTheBatch)
{
    g_rec.unregisterFirst = true;
    ASSERT_EQ(zvmlRegisterErrorCallBack(OnEvent, g_buffer.data()), ZVML_SUCCESS);
    ASSERT_TRUE(g_rec.WaitFor(1));
    WaitUntilTheListenerRests();
    EXPECT_EQ(g_rec.Calls(), 1u);
}

TEST_F(Sample, CardStateByTheDriversVerdict)
{
    std::vector<uint8_t> room(4 + 8 * 3, 0xAB);
    auto* state = reinterpret_cast<zvmlCardState_struct*>(room.data());
    ASSERT_EQ(zvmlDeviceCardState(state), ZVML_SUCCESS);
    EXPECT_EQ(state->cardCount, 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(state->card[k].devId, k);
        EXPECT_EQ(state->card[k].state, 0);
    }
    const std::string trace = zvsim::Trace();
    EXPECT_EQ(Count(trace, "cmd=241"), 0u) << trace;  // no heartbeat sampling of its own
}

TEST(ZvmlCardState, HeartbeatRuleWhenTheDriverCannotJudge)
{
    ASSERT_TRUE(zvsim::Available());
    zvmlSetLogLevel(6);
    // One card whose cores never move, clocks unknown (below 1 MHz: flagged
    // at the first unchanged comparison); the driver's history is refused.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "dies": [{"heartbeat": [5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                                              5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5]}]}],
                        "faults": [{"request": "0xa119", "sub": 23, "errno": 5}]})");
    ASSERT_EQ(zvmlInit(), ZVML_SUCCESS);
    std::vector<uint8_t> room(12, 0);
    auto* state = reinterpret_cast<zvmlCardState_struct*>(room.data());
    zvsim::ClearTrace();
    ASSERT_EQ(zvmlDeviceCardState(state), ZVML_SUCCESS);
    EXPECT_EQ(state->card[0].state, 0x3FFFFFFF);
    EXPECT_EQ(Count(zvsim::Trace(), "cmd=241"), 2u);  // two samples, 2 s apart
    // Within 2 s: the stored state, no heartbeat read.
    zvsim::ClearTrace();
    state->card[0].state = 0;
    ASSERT_EQ(zvmlDeviceCardState(state), ZVML_SUCCESS);
    EXPECT_EQ(state->card[0].state, 0x3FFFFFFF);
    EXPECT_EQ(Count(zvsim::Trace(), "cmd=241"), 0u);
    EXPECT_EQ(zvmlShutDown(), ZVML_SUCCESS);
    zvsim::Reset();
}
