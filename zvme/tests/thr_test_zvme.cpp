// libzvme with several threads at once (run under ThreadSanitizer): an
// encoder fed by one thread and drained by another, back-pressure released
// from another thread, a destroy that waits for the thread still inside the
// channel, and channels used on their own threads while others come and go.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zvcm.h"
#include "zvcm_log_capture.h"
#include "zvme.h"
#include "zvme_encoder.h"
#include "zvme_fixtures.h"
#include "zvme_test_support.h"

namespace {

using tarnwick::zvme::EncoderChannel;

// Waits (bounded) until pred holds.
template <typename Pred>
bool eventually(Pred pred)
{
    // Polls up to 5000 times with a 1 ms sleep between tries, so a condition that never holds
    // gives up after roughly five seconds instead of hanging the test.
    for (int i = 0; i < 5000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last check after the loop, so a condition that became true during the final sleep still
    // counts as met.
    return pred();
}

TEST(ZvmeEncoderThreads, SenderAndReceiver)
{
    zvcm_test::LogCapture log("error");
    zvme_test::resetStandins();
    EncoderChannel ch;
    const zvmeEncChannelParam p = zvme_test::encParam(ZVME_CODEC_ENC_HEVC, 2);
    ASSERT_EQ(0u, ch.create(&p, -1));
    ASSERT_EQ(0u, ch.start());
    // With outbufNum 2 only two streams can be in flight, so the 200 sends below depend on the
    // receiver thread releasing streams as it goes.
    constexpr uint64_t kFrames = 200;
    std::atomic<bool> sent{false};
    std::vector<uint64_t> pts;
    std::thread receiver([&] {
        zvmeStream out{};
        for (;;) {
            // The loop ends only on 401002, which the test relies on arriving once stop() has run.
            // 401001 makes the receiver yield and poll again, and any other non-zero result fails
            // the test.
            const uint32_t r = ch.receiveStream(&out);
            if (r == 401002) break;
            if (r == 401001) {
                std::this_thread::yield();
                continue;
            }
            ASSERT_EQ(0u, r);
            pts.push_back(out.pts);
            ASSERT_EQ(0u, ch.releaseStream(&out));
        }
    });
    for (uint64_t i = 1; i <= kFrames; ++i) {
        const zvmeFrame f = zvme_test::inputFrame(i);
        // A send may block until the receiver releases a stream. The 5000 time-out bounds that
        // wait so a stuck receiver fails the test instead of hanging it.
        ASSERT_EQ(0u, ch.sendFrame(&f, nullptr, 5000));
    }
    ASSERT_EQ(0u, ch.stop());  // two more streams from the flush, then stopped
    sent = true;
    receiver.join();
    // 200 frames plus the two streams from the flush give 202 pts.
    ASSERT_EQ(kFrames + 2, pts.size());
    // Only the first kFrames entries are checked, each one equal to its frame's pts in send order.
    // The pts of the two flush streams are not checked.
    for (uint64_t i = 0; i < kFrames; ++i) EXPECT_EQ(i + 1, pts[i]);
    EXPECT_EQ(-2, ch.inFlight());  // flushed streams were released without counting in flight
}

TEST(ZvmeEncoderThreads, BlockedSendProceedsOnceAStreamIsReleased)
{
    zvcm_test::LogCapture log;
    zvme_test::resetStandins();
    EncoderChannel ch;
    const zvmeEncChannelParam p = zvme_test::encParam(ZVME_CODEC_ENC_HEVC, 2);
    ASSERT_EQ(0u, ch.create(&p, -1));
    ASSERT_EQ(0u, ch.start());
    // Two frames fill both output buffers, so the third send has no room.
    for (uint64_t i = 1; i <= 2; ++i) {
        const zvmeFrame f = zvme_test::inputFrame(i);
        ASSERT_EQ(0u, ch.sendFrame(&f, nullptr, 100));
    }
    // Clears the captured log so the wait below can only match the third send's block message.
    log.take();
    // Starts at 1 because a successful send stores 0, so a 1 means the sender has not yet
    // returned.
    std::atomic<uint32_t> third{1};
    std::thread sender([&] {
        const zvmeFrame f = zvme_test::inputFrame(3);
        third = ch.sendFrame(&f, nullptr, 60000);
    });
    // Waits until the library logs that stream 3 is blocked at 2 of 2. Only after this does
    // releasing a stream test the wake-up path rather than a race.
    ASSERT_TRUE(eventually([&] {
        for (const auto& l : log.lines())
            if (l.text == "Zmpp encoder channel send stream 3 block (2/2)!") return true;
        return false;
    }));
    EXPECT_EQ(1u, third.load());  // still waiting
    zvmeStream out{};
    // Receiving and releasing one stream frees a slot, which lets the blocked third send finish.
    ASSERT_EQ(0u, ch.receiveStream(&out));
    ASSERT_EQ(0u, ch.releaseStream(&out));
    sender.join();
    EXPECT_EQ(0u, third.load());
    // Three frames sent and one stream released leave 2 in flight.
    EXPECT_EQ(2, ch.inFlight());
}

// A send waiting for in-flight room ends when another thread stops the
// channel, long before its own time-out.
TEST(ZvmeEncoderThreads, StopEndsABlockedSend)
{
    zvcm_test::LogCapture log;
    zvme_test::resetStandins();
    EncoderChannel ch;
    // outbufNum 1, so the single frame sent below already fills the channel.
    const zvmeEncChannelParam p = zvme_test::encParam(ZVME_CODEC_ENC_HEVC, 1);
    ASSERT_EQ(0u, ch.create(&p, -1));
    ASSERT_EQ(0u, ch.start());
    const zvmeFrame first = zvme_test::inputFrame(1);
    ASSERT_EQ(0u, ch.sendFrame(&first, nullptr, 100));
    log.take();
    std::atomic<uint32_t> second{1};
    std::thread sender([&] {
        const zvmeFrame f = zvme_test::inputFrame(2);
        second = ch.sendFrame(&f, nullptr, 20000);
    });
    ASSERT_TRUE(eventually([&] {
        for (const auto& l : log.lines())
            if (l.text == "Zmpp encoder channel send stream 2 block (1/1)!") return true;
        return false;
    }));
    // The clock starts just before stop(). The one-second bound shows that stop wakes the sender,
    // whose own time-out is 20 s.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, ch.stop());
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(404009u, second.load());
    EXPECT_EQ(1, ch.inFlight());  // nothing was encoded for the refused frame
}

// On the simulator, API trace off.
class ZvmeManagerThreads : public zvme_test::CardFixture {
protected:
    ZvmeManagerThreads() : CardFixture("error") {}
};

TEST_F(ZvmeManagerThreads, DestroyWaitsForTheThreadInsideTheChannel)
{
    zvmeDecChannelParam dp = zvme_test::decParam();
    ASSERT_EQ(0u, zvmeCreateDecoderChannel(&dp, 5));
    ASSERT_EQ(0u, zvmeStartDecoder(5));
    zvmeStream s = zvme_test::inputStream(1);
    ASSERT_EQ(0u, zvmeSendStreamToDecoder(5, &s, 10));
    zmppDecStandinSet("delayUs", 100000);
    std::atomic<uint32_t> received{1};
    std::thread inside([&] {
        zvmeFrame f{};
        zvmeDecReceiveOption opt{};
        received = zvmeReceiveFrameFromDecoder(5, &f, &opt, 1000);
    });
    ASSERT_TRUE(eventually([] { return zmppDecStandinBusy() == 1; }));
    EXPECT_EQ(0u, zvmeDestroyDecoderChannel(5));
    inside.join();
    EXPECT_EQ(0u, received.load());  // its channel lived through the call
    const auto calls = zvme_test::decCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_STREQ("zmppDecReceiveFrame", calls[calls.size() - 2].function);
    EXPECT_STREQ("zmppDecDestroyChannel", calls.back().function);
    // After the destroy, id 5 no longer names a channel, so starting it fails with 405003.
    EXPECT_EQ(405003u, zvmeStartDecoder(5));
}

// A destroy while another thread's send waits for in-flight room: the
// destroy stops the channel, the send ends with the state error, and the
// destroy returns at once instead of after the send's time-out.
TEST_F(ZvmeManagerThreads, DestroyEndsABlockedSend)
{
    zvmeEncChannelParam ep = zvme_test::encParam(ZVME_CODEC_ENC_H264, 1);
    ASSERT_EQ(0u, zvmeCreateEncoderChannel(&ep, 6));
    ASSERT_EQ(0u, zvmeStartEncoder(6));
    zvmeFrame first = zvme_test::inputFrame(1);
    ASSERT_EQ(0u, zvmeSendFrameToEncoder(6, &first, nullptr, 100));
    // Drops earlier log lines so the wait matches only the second send's block message.
    log.take();
    std::atomic<uint32_t> second{1};
    std::thread sender([&] {
        zvmeFrame f = zvme_test::inputFrame(2);
        second = zvmeSendFrameToEncoder(6, &f, nullptr, 20000);
    });
    ASSERT_TRUE(eventually([&] {
        for (const auto& l : log.lines())
            if (l.text == "Zmpp encoder channel send stream 2 block (1/1)!") return true;
        return false;
    }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, zvmeDestroyEncoderChannel(6));
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(404009u, second.load());
    // The destroyed id is gone and starting it fails with 405003.
    EXPECT_EQ(405003u, zvmeStartEncoder(6));
    EXPECT_EQ(0u, zmppEncStandinOpenChannels());
}

TEST_F(ZvmeManagerThreads, ChannelsOnTheirOwnThreadsWhileOthersComeAndGo)
{
    constexpr uint32_t kThreads = 8;
    constexpr int kFrames = 200;
    zvmeDecChannelParam dp = zvme_test::decParam();
    zvmeEncChannelParam ep = zvme_test::encParam(ZVME_CODEC_ENC_H264, 4);
    for (uint32_t id = 0; id < kThreads; ++id) {
        ASSERT_EQ(0u, zvmeCreateDecoderChannel(&dp, id));
        ASSERT_EQ(0u, zvmeStartDecoder(id));
        ASSERT_EQ(0u, zvmeCreateEncoderChannel(&ep, id));
        ASSERT_EQ(0u, zvmeStartEncoder(id));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (uint32_t id = 0; id < kThreads; ++id) {
        // id is captured by value because the loop variable moves on while the thread runs.
        // Everything else is shared by reference.
        threads.emplace_back([&, id] {
            zvmeDecReceiveOption opt{};
            for (int i = 0; i < kFrames; ++i) {
                zvmeStream s = zvme_test::inputStream(i + 1);
                zvmeFrame f{};
                // A failed decoder step or a frame with the wrong pts adds a failure instead of
                // asserting, so every thread runs all its iterations. The total is checked after
                // the join.
                if (zvmeSendStreamToDecoder(id, &s, 10) != 0 || zvmeReceiveFrameFromDecoder(id, &f, &opt, 10) != 0 ||
                    f.pts != static_cast<uint64_t>(i + 1) || zvmeDecReleaseFrame(id, &f, 10) != 0)
                    ++failures;
                zvmeFrame in = zvme_test::inputFrame(i + 1);
                zvmeStream out{};
                if (zvmeSendFrameToEncoder(id, &in, nullptr, 5000) != 0 ||
                    zvmeReceiveStreamFromEncoder(id, &out, 0) != 0 || out.pts != static_cast<uint64_t>(i + 1) ||
                    zvmeEncReleaseStream(id, &out, 0) != 0)
                    ++failures;
            }
        });
    }
    // Meanwhile other ids are created and destroyed (every destroy moves the
    // manager's generation, so the users look their channels up again).
    for (int round = 0; round < 20; ++round) {
        // Cycles through ids 100, 101 and 102, which never overlap the ids 0 to 7 the worker
        // threads use.
        const uint32_t other = 100 + static_cast<uint32_t>(round % 3);
        EXPECT_EQ(0u, zvmeCreateDecoderChannel(&dp, other));
        EXPECT_EQ(0u, zvmeCreateEncoderChannel(&ep, other));
        EXPECT_EQ(0u, zvmeDestroyDecoderChannel(other));
        EXPECT_EQ(0u, zvmeDestroyEncoderChannel(other));
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    for (uint32_t id = 0; id < kThreads; ++id) {
        EXPECT_EQ(0u, zvmeDestroyDecoderChannel(id));
        EXPECT_EQ(0u, zvmeDestroyEncoderChannel(id));
    }
    EXPECT_EQ(0u, zmppDecStandinOpenChannels() + zmppEncStandinOpenChannels());
}

}  // namespace
