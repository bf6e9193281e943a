// Streams under many threads (also run under TSan): eight streams created,
// run and destroyed at once beside synchronous runs, and callbacks of
// different streams running at the same time.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "rt_device.h"
#include "stream_fixture.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;
using streamtest::Outputs;
using streamtest::Param;
using streamtest::Plain;
using streamtest::RunOn;

TEST_F(DeviceTest, EightStreamsRunAndAreDestroyedConcurrently)
{
    Load(Host({"{\"out_wait_ms\": 2, \"run_result\": 5}"}));
    ASSERT_EQ(zvccrt_init(0), 0u);
    std::atomic<int> failures{0};
    std::vector<Outputs> outputs(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures, &outputs] {
            Outputs& o = outputs[static_cast<size_t>(t)];
            std::vector<uint8_t> params(24 + 8, static_cast<uint8_t>(t));
            std::vector<uint8_t> sub(12, 1);
            zvccrt_sub_buffer subs[1] = {{sub.data(), 12}};
            zvccrt_run_item item = Plain(params);
            item.op_kind = 3;
            item.subs = subs;
            item.sub_count = 1;
            for (int round = 0; round < 6; ++round) {
                const zvccrt_stream_param p = Param(t, static_cast<uint32_t>(t % 2), &o);
                if (zvccrt_create_stream(0, &p) != 0) ++failures;
                const size_t before = o.Count();
                zvccrt_run_record run = RunOn(static_cast<uint32_t>(t));
                for (int i = 0; i < 3; ++i) {
                    if (zvccrt_async_run_stream(0, &run, &item, 1) != 0) ++failures;
                }
                uint32_t result = 0;
                if (zvccrt_sync_run_stream(0, &item, 1, 10000, &result) != 0 || result != 5) ++failures;
                // Half of the rounds wait for their outputs, the others remove
                // the stream while its runs are under way.
                if (round % 2 == 0 && !o.WaitFor(before + 3)) ++failures;
                if (zvccrt_destroy_stream(0, t) != 0) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (Outputs& o : outputs) EXPECT_GE(o.Count(), 9u);
    EXPECT_EQ(zvccrt_deinit(0), 0u);
}

// Stream 1's callback holds its thread until stream 2's callback has run: that
// can only happen when the two run at the same time.
struct Rendezvous {
    std::mutex mu;
    std::condition_variable cv;
    bool second_ran = false;
    bool first_saw_second = false;
    int done = 0;
};

void FirstCallback(void*, zvccrt_stream_output*, void* user)
{
    auto* r = static_cast<Rendezvous*>(user);
    std::unique_lock<std::mutex> lock(r->mu);
    r->first_saw_second = r->cv.wait_for(lock, std::chrono::seconds(10), [&] { return r->second_ran; });
    ++r->done;
    r->cv.notify_all();
}

void SecondCallback(void*, zvccrt_stream_output*, void* user)
{
    auto* r = static_cast<Rendezvous*>(user);
    std::lock_guard<std::mutex> lock(r->mu);
    r->second_ran = true;
    ++r->done;
    r->cv.notify_all();
}

TEST_F(DeviceTest, CallbacksOfDifferentStreamsRunConcurrently)
{
    Load(Host({"{\"out_wait_ms\": 2}"}));
    ASSERT_EQ(zvccrt_init(0), 0u);
    Rendezvous r;
    zvccrt_stream_param first{1, 1, 0, 0, &r, FirstCallback}, second{2, 1, 0, 0, &r, SecondCallback};
    ASSERT_EQ(zvccrt_create_stream(0, &first), 0u);
    ASSERT_EQ(zvccrt_create_stream(0, &second), 0u);
    std::vector<uint8_t> params(24, 0);
    zvccrt_run_item item = Plain(params);
    zvccrt_run_record run1 = RunOn(1), run2 = RunOn(2);
    ASSERT_EQ(zvccrt_async_run_stream(0, &run1, &item, 1), 0u);
    ASSERT_EQ(zvccrt_async_run_stream(0, &run2, &item, 1), 0u);
    {
        std::unique_lock<std::mutex> lock(r.mu);
        r.cv.wait_for(lock, std::chrono::seconds(20), [&] { return r.done == 2; });
        EXPECT_EQ(r.done, 2);
        EXPECT_TRUE(r.first_saw_second);
    }
    EXPECT_EQ(zvccrt_deinit(0), 0u);
}

}  // namespace
