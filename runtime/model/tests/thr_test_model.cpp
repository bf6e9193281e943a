// Two threads create the same model and node: one builds it, the other waits
// until it is ready and then shares it.
#include <atomic>
#include <thread>

#include "device_fixture.h"
#include "tarnwick_model.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;

class ModelThreads : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        Load(Host({""}));
        ASSERT_EQ(zvccrt_init(0), 0u);
    }
    void TearDown() override { zvccrt_deinit(0); }
};

// The caller that gets 0 builds and marks ready; the other gets 1 twice.
void Caller(std::atomic<int>* builders, uint32_t* model_result, uint32_t* node_result)
{
    *model_result = zvccrt_create_model(0, "net/a");
    *node_result = zvccrt_create_model_node(0, "net/a", 0, 0, 0);
    if (*model_result == 0) {
        ++*builders;
        device_info* d = g_dev_list_find(0);
        model_key key;
        rt_model_key_parse("net/a", &key);
        auto* n = static_cast<model_node_info*>(d->ops.find_model_node(d, &key));
        n->ops.set_state(n, 1);
        zvccrt_set_model_ready(0, "net/a");
    }
}

TEST_F(ModelThreads, SecondCreatorWaitsForReadiness)
{
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> builders{0};
        uint32_t m1 = 9, n1 = 9, m2 = 9, n2 = 9;
        std::thread a(Caller, &builders, &m1, &n1);
        std::thread b(Caller, &builders, &m2, &n2);
        a.join();
        b.join();
        EXPECT_EQ(builders.load(), 1);
        EXPECT_EQ(m1 + m2, 1u);  // one 0, one 1
        EXPECT_EQ(n1, m1);
        EXPECT_EQ(n2, m2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(zvccrt_destroy_model_node(0, "net/a"), 0u);
            EXPECT_EQ(zvccrt_destroy_model(0, "net/a"), 0u);
        }
        EXPECT_EQ(g_dev_list_find(0)->models->count, 0u);
    }
}

}  // namespace
