// Many threads on the operators of one device: concurrent programs of one id
// store its function table once and hold one reference each; operators of
// other ids are created, looked up and destroyed meanwhile.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "op_test_image.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;
using devtest::Requests;

TEST_F(DeviceTest, ConcurrentProgramsOfOneIdStoreTheFunctionsOnce)
{
    Load(Host({""}));
    ASSERT_EQ(zvccrt_init(0), 0u);
    const optest::OperatorImage image = optest::MakeOperatorImage();
    const char* id = "c0ffee";
    constexpr int kThreads = 8;
    std::vector<uint32_t> results(kThreads, 1), lookups(kThreads, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            zvccrt_op_version version;
            results[t] = zvccrt_program_create(0, image.file.data(), image.file.size(), id, 0, &version);
            uint32_t value = 0;
            lookups[t] = zvccrt_program_get_function(0, "c0ffee/op_fn_2", &value);
            // An operator of the thread's own id, created and destroyed around it.
            char own[16];
            std::snprintf(own, sizeof own, "%x", 0x100 + t);
            uint32_t addr = 0;
            for (int i = 0; i < 5; ++i) {
                if (zvccrt_create_operator(0, own, 0x10000, &addr) != 0 || zvccrt_destroy_operator(0, own) != 0) {
                    lookups[t] = 2;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], 0u) << t;
        EXPECT_EQ(lookups[t], 0u) << t;
    }
    zvccrt_function_list list = {0, nullptr};
    ASSERT_EQ(zvccrt_program_get_function_list(0, id, &list), 0u);
    EXPECT_EQ(list.count, 3u);
    zvccrt_program_free_function_list(&list);
    zvsim::ClearTrace();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(zvccrt_program_destroy(0, id), 0u);
    EXPECT_EQ(Requests(zvsim::Trace(), "0xc0185686"), 1);
    zvccrt_deinit(0);
}

}  // namespace
