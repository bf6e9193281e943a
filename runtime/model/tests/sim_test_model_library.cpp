// The model exports through the built libzvccrt.so on the simulator, bound
// by name the way other deliverables bind the runtime: a model and its node
// by name, keys from the three separators, DLC memory planned for a batch
// with every key's card address, the batch bound, the DLC memory
// simulation, and destroy.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "device_fixture.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;

template <typename Fn>
Fn Bind(void* handle, const char* name)
{
    auto fn = reinterpret_cast<Fn>(dlsym(handle, name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
}

class ModelLibrary : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        Load(Host({""}));
        handle =
            dlopen((std::string(std::getenv("ZV_BUILD_DIR")) + "/lib/libzvccrt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        init = Bind<zvccrt_init_t>(handle, "zvccrt_init");
        deinit = Bind<zvccrt_deinit_t>(handle, "zvccrt_deinit");
        ASSERT_EQ(init(0), 0u);
    }
    void TearDown() override
    {
        deinit(0);
        dlclose(handle);
    }
    void* handle = nullptr;
    zvccrt_init_t init = nullptr;
    zvccrt_deinit_t deinit = nullptr;
};

TEST_F(ModelLibrary, ModelNodeMemoryEndToEnd)
{
    auto create_model = Bind<zvccrt_create_model_t>(handle, "zvccrt_create_model");
    auto create_node = Bind<zvccrt_create_model_node_t>(handle, "zvccrt_create_model_node");
    auto ready = Bind<zvccrt_set_model_ready_t>(handle, "zvccrt_set_model_ready");
    auto malloc_dlc = Bind<zvccrt_malloc_dlc_t>(handle, "zvccrt_malloc_dlc");
    auto malloc_batch = Bind<zvccrt_malloc_batch_model_t>(handle, "zvccrt_malloc_batch_model");
    auto malloc_addr = Bind<zvccrt_get_malloc_addr_t>(handle, "zvccrt_get_malloc_addr");
    auto destroy_node = Bind<zvccrt_destroy_model_node_t>(handle, "zvccrt_destroy_model_node");
    auto destroy_model = Bind<zvccrt_destroy_model_t>(handle, "zvccrt_destroy_model");
    ASSERT_EQ(create_model(0, "net/a"), 0u);
    ASSERT_EQ(create_node(0, "net/a", 0, 0, 0), 0u);
    ASSERT_EQ(ready(0, "net/a"), 0u);
    EXPECT_EQ(create_model(0, "net:b"), 1u);          // the same model by name
    EXPECT_EQ(create_node(0, "net;b", 0, 0, 0), 0u);  // another node of it
    uint32_t sizes[] = {0x2000, 0x1000};
    uint64_t ssram = 0, ddr = 0;
    ASSERT_EQ(malloc_dlc(0, "net:a", 2, sizes, -1, ZVCCRT_DLC_SSRAM, &ssram), 0u);
    ASSERT_EQ(malloc_dlc(0, "net;a;extra", 2, sizes, -1, ZVCCRT_DLC_DDR, &ddr), 0u);
    EXPECT_EQ(ssram, 0x900000000000ull);
    EXPECT_EQ(ddr, 0xA00000000000ull);
    EXPECT_EQ(malloc_batch(0, "net/a", 256), 500002u);
    ASSERT_EQ(malloc_batch(0, "net/a", 8), 0u);
    uint32_t addr = 0;
    ASSERT_EQ(malloc_addr(0, "net/a", ssram, &addr), 0u);
    EXPECT_GE(addr, 0xE0000000u);
    ASSERT_EQ(malloc_addr(0, "net/a", ddr, &addr), 0u);
    EXPECT_GE(addr, 0x20000000u);
    EXPECT_LT(addr, 0xC0000000u);
    // Without DLC memory a node passes the export's bound of 255.
    EXPECT_EQ(malloc_batch(0, "net/b", 255), 0u);
    EXPECT_EQ(destroy_node(0, "net/a"), 0u);
    EXPECT_EQ(destroy_node(0, "net/b"), 0u);
    EXPECT_EQ(destroy_model(0, "net/a"), 0u);
    EXPECT_EQ(destroy_model(0, "net/a"), 0u);
    EXPECT_EQ(malloc_batch(0, "net/a", 1), 500082u);  // model and node are gone
}

// A whole model through the library: translated, tuned, scheduled (which
// loads it), its batch size and entry address read back, and run.
TEST_F(ModelLibrary, ScheduleLoadAndRun)
{
    auto create_model = Bind<zvccrt_create_model_t>(handle, "zvccrt_create_model");
    auto create_node = Bind<zvccrt_create_model_node_t>(handle, "zvccrt_create_model_node");
    auto malloc_dlc = Bind<zvccrt_malloc_dlc_t>(handle, "zvccrt_malloc_dlc");
    auto malloc_batch = Bind<zvccrt_malloc_batch_model_t>(handle, "zvccrt_malloc_batch_model");
    auto split = Bind<zvccrt_layer_split_t>(handle, "zvccrt_layer_split");
    auto isa = Bind<zvccrt_isa2csr_t>(handle, "zvccrt_isa2csr");
    auto global = Bind<zvccrt_model_global_params_t>(handle, "zvccrt_model_global_params");
    auto pipeline = Bind<zvccrt_model_pipeline_params_t>(handle, "zvccrt_model_pipeline_params");
    auto schedule = Bind<zvccrt_model_schedule_t>(handle, "zvccrt_model_schedule");
    auto load = Bind<zvccrt_load_model_t>(handle, "zvccrt_load_model");
    auto batch = Bind<zvccrt_model_get_batchsize_t>(handle, "zvccrt_model_get_batchsize");
    auto addr = Bind<zvccrt_model_addr_t>(handle, "zvccrt_model_addr");
    auto run = Bind<zvccrt_run_model_t>(handle, "zvccrt_run_model");
    ASSERT_EQ(create_model(0, "net/run"), 0u);
    ASSERT_EQ(create_node(0, "net/run", 0, 0, 0), 0u);
    uint32_t sizes[8] = {0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000};
    uint64_t key = 0;
    ASSERT_EQ(malloc_dlc(0, "net/run", 8, sizes, -1, ZVCCRT_DLC_SSRAM, &key), 0u);
    ASSERT_EQ(malloc_batch(0, "net/run", 2), 0u);
    zvccrt_layer_desc desc{};
    desc.wdbuf_partition_data_wg = 8;
    desc.pipeline = 3;
    ASSERT_EQ(split(0, "net/run", 1, 0, nullptr, nullptr, 0, &desc), 0u);
    uint8_t export_mode[36] = {41};  // opcode 41 on core 0: the export mode
    ASSERT_EQ(isa(0, 0, export_mode, 1), 0u);
    uint64_t keys[8] = {key}, offsets[8] = {0};
    ASSERT_EQ(split(0, "net/run", 0, 0, keys, offsets, 8, &desc), 0u);
    hw_global_params g{};
    g.prefetch_threshold = 3;
    ASSERT_EQ(global(0, "net/run", &g), 0u);
    hw_pipeline_params p{};
    p.pipeline = 3;
    ASSERT_EQ(pipeline(0, "net/run", &p), 0u);
    ASSERT_EQ(schedule(0, "net/run"), 0u);
    EXPECT_EQ(load(0, "net/run"), 500082u);  // the images went with the node object
    uint32_t size = 0;
    ASSERT_EQ(batch(0, "net/run", &size), 0u);
    EXPECT_EQ(size, 2u);
    uint64_t entry = 0;
    ASSERT_EQ(addr(0, "net/run", &entry), 0u);
    EXPECT_EQ(entry, 0x81000000u);  // the first block of zone 1's first bank
    int32_t result = -1;
    EXPECT_EQ(run(0, "net/run", 1000, &result), 0u);
    EXPECT_EQ(result, 0);
}

TEST_F(ModelLibrary, DlcSimulationMaxBatch)
{
    auto create = Bind<zvccrt_dlc_simulation_create_t>(handle, "zvccrt_dlc_simulation_create");
    auto alloc = Bind<zvccrt_dlc_simulation_alloc_t>(handle, "zvccrt_dlc_simulation_alloc");
    auto max_batch =
        Bind<zvccrt_dlc_simulation_max_batch_size_get_t>(handle, "zvccrt_dlc_simulation_max_batch_size_get");
    auto destroy = Bind<zvccrt_dlc_simulation_destroy_t>(handle, "zvccrt_dlc_simulation_destroy");
    uint32_t sizes[] = {0x40000};
    uint64_t key = 0;
    uint32_t out = 0;
    for (uint32_t twin : {0u, 1u}) {
        ASSERT_EQ(create(0, 0, twin), 0u);
        ASSERT_EQ(alloc(1, sizes, 0, &key), 0u);
        ASSERT_EQ(max_batch(&out), 0u);
        EXPECT_EQ(out, twin != 0 ? 16u : 8u);  // 2 MiB / 256 KiB, doubled by twin
    }
    ASSERT_EQ(destroy(), 0u);
    EXPECT_EQ(destroy(), 500007u);
}

}  // namespace
