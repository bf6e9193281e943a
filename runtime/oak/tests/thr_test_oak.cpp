// Two threads translate two model nodes at once, each through its own
// translation context (also under TSan).
#include <thread>

#include "oak_sim.h"
#include "rt_model.h"
#include "tarnwick_oak.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;
using namespace oaksim;

// Each test starts a device, creates models net/a and net/b with one node each, and ends with
// zvccrt_deinit.
class OakThreads : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        Load(Host({""}));
        ASSERT_EQ(zvccrt_init(0), 0u);
        ASSERT_EQ(zvccrt_create_model(0, "net/a"), 0u);
        ASSERT_EQ(zvccrt_set_model_ready(0, "net/a"), 0u);  // the model's second node may join
        ASSERT_EQ(zvccrt_create_model(0, "net/b"), 1u);
        for (const char* name : {"net/a", "net/b"}) {
            ASSERT_EQ(zvccrt_create_model_node(0, name, 0, 0, 0), 0u);
        }
    }
    void TearDown() override { zvccrt_deinit(0); }
};

// With layer i on core i % 4, each of the four cores gets ten layers per thread.
constexpr uint32_t kLayers = 40;

// Layer i: an export mode of `mode` on core i % 4.
void Translate(const char* name, uint32_t mode, uint32_t* failures)
{
    const zvccrt_layer_desc d = Desc(0);
    // Only the first four keys are 0x1000; the other keys and every offset are zero.
    const uint64_t keys[8] = {0x1000, 0x1000, 0x1000, 0x1000};
    const uint64_t offsets[8] = {};
    // Each layer is opened by a split call, gets one export-mode record for core i % 4, and is
    // closed by a second split call with the keys; each nonzero result counts as one failure.
    for (uint32_t i = 0; i < kLayers; ++i) {
        const std::vector<uint8_t> r = ExportMode(i % 4, mode);
        *failures += zvccrt_layer_split(0, name, 1, 0, nullptr, nullptr, 0, &d) != 0;
        *failures += zvccrt_isa2csr(0, 0, r.data(), 1) != 0;
        *failures += zvccrt_layer_split(0, name, 0, 0, keys, offsets, 8, &d) != 0;
    }
}

TEST_F(OakThreads, TwoNodesAtOnce)
{
    // Each thread counts into its own variable, so the counters are not shared.
    uint32_t fa = 0, fb = 0;
    std::thread a(Translate, "net/a", 5u, &fa);
    std::thread b(Translate, "net/b", 9u, &fb);
    a.join();
    b.join();
    EXPECT_EQ(fa, 0u);
    EXPECT_EQ(fb, 0u);
    device_info* dev = g_dev_list_find(0);
    // Modes 5 and 9 differ, so a layer translated through the other thread's context would show
    // the wrong mode in DLC 0x1800.
    for (auto [name, mode] : {std::pair{"net/a", 5u}, {"net/b", 9u}}) {
        model_key key;
        rt_model_key_parse(name, &key);
        auto* n = static_cast<model_node_info*>(dev->ops.find_model_node(dev, &key));
        auto* m = static_cast<model_node*>(n->object);
        ASSERT_EQ(m->layers->count, kLayers) << name;
        uint32_t i = 0;
        for (rt_list_node* it = m->layers->first; it != nullptr; it = it->next, ++i) {
            auto* l = static_cast<layer_node*>(it->item);
            csr_entry e{0x1800, 0};
            ASSERT_EQ(layer_node_csr_get(l, LAYER_KIND_DLC, i % 4, &e, 1), 0u) << name << " layer " << i;
            EXPECT_EQ(e.value & 0xFu, mode);
            // Each layer touches only its own DLC core.
            EXPECT_EQ(l->dlc_mask, 1u << (i % 4));
        }
    }
}

}  // namespace
