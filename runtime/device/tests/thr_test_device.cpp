// Many threads on one device: opening and closing, allocating and freeing,
// and streams whose output threads wait in the driver.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "rt_device.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;

// Two dies are loaded. Die 0 stays open for the whole test while the threads open and close die 1.
TEST_F(DeviceTest, EightThreadsInitAllocateAndDeinit)
{
    Load(Host({"", ""}));
    ASSERT_EQ(zvccrt_init(0), 0u);  // held open throughout; die 1 opens and closes under the threads
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Eight threads, twenty rounds each. Share sizes cycle through 4096, 8192, 16384 and 32768
        // by thread.
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 20; ++round) {
                if (zvccrt_init(1) != 0) ++failures;
                uint32_t a = 0, b = 0;
                if (zvccrt_malloc_ddr_share(0, 0, 4096u << (t % 4), &a) != 0) ++failures;
                if (zvccrt_malloc_inout(0, 0, 65536, &b) != 0) ++failures;
                // The word is unique per thread and round; thread 3 in round 7 writes 3007.
                // Reading back a block another thread wrote would therefore count as a failure.
                const uint32_t word = static_cast<uint32_t>(t * 1000 + round);
                uint32_t back = 0;
                if (zvccrt_memcpy(0, const_cast<uint32_t*>(&word), 4, reinterpret_cast<void*>(uint64_t{a}),
                                  ZVCCRT_HOST_TO_DEVICE) != 0 ||
                    zvccrt_memcpy(0, reinterpret_cast<void*>(uint64_t{a}), 4, &back, ZVCCRT_DEVICE_TO_HOST) != 0 ||
                    back != word) {
                    ++failures;
                }
                // Frees and the close of die 1 are not checked; the final device-base check
                // catches a close that was missed.
                zvccrt_free_ddr_share(0, a);
                zvccrt_free_inout(0, b);
                zvccrt_deinit(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(zvccrt_get_device_base(1), nullptr);  // every user gone
    EXPECT_EQ(zvccrt_deinit(0), 0u);
}

TEST_F(DeviceTest, StreamsStopWhileTheirThreadsWaitInTheDriver)
{
    // The host makes the output wait last 5 ms, which keeps the streams' output threads waiting in
    // the driver.
    Load(Host({"{\"out_wait_ms\": 5}"}));
    ASSERT_EQ(zvccrt_init(0), 0u);
    // The test works directly on the runtime's device and process records to reach the stream
    // operations.
    device_info* d = g_dev_list_find(0);
    process_info* p = &d->process;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([p, t] {
            // Each thread uses its own stream id, so the four streams never collide.
            const uint32_t id = 0x80000000u + t;
            stream_info* s = p->ops.insert_stream(p, id, 1, nullptr, nullptr, nullptr);
            EXPECT_NE(s, nullptr);
            EXPECT_EQ(p->ops.insert_stream(p, id, 1, nullptr, nullptr, nullptr),
                      s);  // the same record, no second thread
            EXPECT_EQ(p->ops.find_stream(p, id), s);
            stream_run_started(p, id);  // a run whose output never comes: the thread waits in the driver
            char asked[48];
            std::snprintf(asked, sizeof asked, "0xc0205611 stream=0x%x", id);
            // Polls up to 2000 times, 5 ms apart, for the output-wait request carrying this
            // stream's id.
            for (int i = 0; i < 2000 && zvsim::Trace().find(asked) == std::string::npos; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_NE(zvsim::Trace().find(asked), std::string::npos) << asked;
            // Removes the stream while its output thread is still waiting in the driver. The
            // record must be gone afterwards.
            p->ops.remove_stream(p, id);
            EXPECT_EQ(p->ops.find_stream(p, id), nullptr);
        });
    }
    for (auto& th : threads) th.join();
    // One left running: the device's teardown stops it.
    ASSERT_NE(p->ops.insert_stream(p, 0x90000000u, 0, nullptr, nullptr, nullptr), nullptr);
    stream_run_started(p, 0x90000000u);
    // At least one output-wait request per thread's stream has been seen.
    EXPECT_GE(devtest::Requests(zvsim::Trace(), "0xc0205611"), 4);
    EXPECT_EQ(zvccrt_deinit(0), 0u);
}

}  // namespace
