// The DLC memory simulation: per-thread records, the core checks, the active
// size with pipeline groups and ping-pong copies, and the largest batch size.
#include <thread>

#include "device_fixture.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;

// Each test starts with the simulated host loaded and device 0 open. TearDown destroys whatever
// simulation the calling thread still holds before closing the device, so a test may end with one
// created.
class DlcSimulation : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        Load(Host({""}));
        ASSERT_EQ(zvccrt_init(0), 0u);
    }
    void TearDown() override
    {
        // The result is ignored because a test may have created nothing or destroyed it already;
        // with no simulation on this thread the call returns 500007, as the first test shows.
        zvccrt_dlc_simulation_destroy();
        zvccrt_deinit(0);
    }
    // The vector's length is passed as the core count and its data as the per-core sizes. A caller
    // that does not want the key gets a local one, so the key pointer passed on is never null.
    static uint32_t Alloc(std::vector<uint32_t> sizes, uint32_t flags, uint64_t* key = nullptr)
    {
        uint64_t k = 0;
        return zvccrt_dlc_simulation_alloc(static_cast<uint32_t>(sizes.size()), sizes.data(), flags, key ? key : &k);
    }
    static uint32_t Active()
    {
        uint32_t a = 0;
        EXPECT_EQ(zvccrt_dlc_simulation_active_size_get(&a), 0u);
        return a;
    }
    static uint32_t MaxBatch()
    {
        // Starts at 7 so that an expected result of 0 shows the call wrote the value rather than
        // leaving it alone.
        uint32_t b = 7;
        EXPECT_EQ(zvccrt_dlc_simulation_max_batch_size_get(&b), 0u);
        return b;
    }
};

TEST_F(DlcSimulation, EveryCallNeedsASimulationOfItsThread)
{
    uint32_t sizes[] = {512};
    uint32_t out = 0;
    uint64_t key = 0;
    // Every entry point is called before any simulation exists on this thread. Each must refuse
    // with 500007 and log "dlc_simulation is NULL" once, which gives the eight lines counted
    // below.
    const uint32_t results[] = {zvccrt_dlc_simulation_destroy(),
                                zvccrt_dlc_simulation_reset(),
                                zvccrt_dlc_simulation_new_pipeline_group_set(),
                                zvccrt_dlc_simulation_alloc(1, sizes, 0, &key),
                                zvccrt_dlc_simulation_alloc_weight_in_ssram(1, sizes),
                                zvccrt_dlc_simulation_free(0),
                                zvccrt_dlc_simulation_max_batch_size_get(&out),
                                zvccrt_dlc_simulation_active_size_get(&out)};
    for (uint32_t r : results) {
        EXPECT_EQ(r, 500007u);
    }
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "dlc_simulation is NULL").size(), 8u);
    ASSERT_EQ(zvccrt_dlc_simulation_create_for_build_model_suit(0, 0x100000), 0u);
    // A simulation belongs to the thread that created it. A second thread sees none and its reset
    // fails with 500007, while the creating thread's reset still succeeds.
    std::thread other([] { EXPECT_EQ(zvccrt_dlc_simulation_reset(), 500007u); });
    other.join();
    EXPECT_EQ(zvccrt_dlc_simulation_reset(), 0u);
}

TEST_F(DlcSimulation, CoreCountsOfEachKind)
{
    const struct {
        uint32_t type, cores;
    } kinds[] = {{0, 8}, {1, 4}, {2, 2}};
    for (const auto& k : kinds) {
        // Create is called again each round with no destroy in between, and the allocations that
        // follow are checked against the new type's core count.
        ASSERT_EQ(zvccrt_dlc_simulation_create_for_build_model_suit(k.type, 0x100000), 0u);
        EXPECT_EQ(Alloc(std::vector<uint32_t>(k.cores, 512), 0), 0u) << k.type;
        EXPECT_EQ(Alloc(std::vector<uint32_t>(k.cores + 1, 512), 0), 500007u) << k.type;
    }
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "core_num is greater than the available number").size(), 3u);
    // The device's eight cores, twin: four cores fit, five do not.
    ASSERT_EQ(zvccrt_dlc_simulation_create(0, 0, 1), 0u);
    EXPECT_EQ(Alloc(std::vector<uint32_t>(4, 512), 0), 0u);
    EXPECT_EQ(Alloc(std::vector<uint32_t>(5, 512), 0), 500007u);
}

TEST_F(DlcSimulation, MaxBatchSize)
{
    // Available 0x100000, weights 0x20000, one batch 0x30000 (the weights'
    // allocator counts too): four batches.
    ASSERT_EQ(zvccrt_dlc_simulation_create_for_build_model_suit(1, 0x100000), 0u);
    EXPECT_EQ(MaxBatch(), 0u);  // nothing active yet
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "dlc_simulation active size is 0").size(), 1u);
    uint32_t weight[] = {0x20000};
    ASSERT_EQ(zvccrt_dlc_simulation_alloc_weight_in_ssram(1, weight), 0u);
    ASSERT_EQ(zvccrt_dlc_simulation_new_pipeline_group_set(), 0u);
    // The active size is the weights' 0x20000 in the first group's allocator plus this 0x10000 in
    // the new group's allocator, 0x30000.
    ASSERT_EQ(Alloc({0x10000}, 0), 0u);
    EXPECT_EQ(Active(), 0x30000u);
    EXPECT_EQ(MaxBatch(), 4u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "max batch size:4").size(), 1u);
    // The device variant with twin cores doubles it (bank 2 MiB, offset 1 MiB).
    ASSERT_EQ(zvccrt_dlc_simulation_create(0, 1024, 1), 0u);
    ASSERT_EQ(zvccrt_dlc_simulation_alloc_weight_in_ssram(1, weight), 0u);
    ASSERT_EQ(zvccrt_dlc_simulation_new_pipeline_group_set(), 0u);
    ASSERT_EQ(Alloc({0x10000}, 0), 0u);
    EXPECT_EQ(MaxBatch(), 8u);
    // A tiny active size caps at 255.
    ASSERT_EQ(zvccrt_dlc_simulation_reset(), 0u);
    // After the reset a single one-byte allocation is the whole active size, and the batch count
    // it would allow is capped at 255.
    ASSERT_EQ(Alloc({1}, 0), 0u);
    EXPECT_EQ(MaxBatch(), 255u);
}

TEST_F(DlcSimulation, ActiveSizeCountsGroupsAndPingPongTwice)
{
    ASSERT_EQ(zvccrt_dlc_simulation_create_for_build_model_suit(0, 0x200000), 0u);
    uint64_t k0 = 0, k1 = 0, k2 = 0;
    ASSERT_EQ(Alloc({0x1000}, 0, &k0), 0u);
    ASSERT_EQ(zvccrt_dlc_simulation_new_pipeline_group_set(), 0u);
    ASSERT_EQ(Alloc({0x2000}, 0, &k1), 0u);
    EXPECT_EQ(Active(), 0x3000u);  // one in each group's allocator
    // A ping-pong block counts twice: 0x800 adds 0x1000, raising 0x3000 to 0x4000.
    ASSERT_EQ(Alloc({0x800}, ZVCCRT_DLC_PINGPONG, &k2), 0u);
    EXPECT_EQ(Active(), 0x4000u);
    // Keys are handed out in allocation order from 0, whatever the group or flags.
    EXPECT_EQ(k0, 0u);
    EXPECT_EQ(k1, 1u);
    EXPECT_EQ(k2, 2u);
    EXPECT_EQ(zvccrt_dlc_simulation_free(k1), 0u);
    EXPECT_EQ(Active(), 0x4000u);  // not recomputed by a free
    // An unknown key is refused with 500124 and logged once.
    EXPECT_EQ(zvccrt_dlc_simulation_free(99), 500124u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "model_mem_attr is not founded").size(), 1u);
    // 0x80000000 bytes cannot fit the 0x200000 created above. The allocator's failure returns
    // 500124, and the active size stays as it was.
    uint32_t sizes[] = {0x80000000u};
    EXPECT_EQ(zvccrt_dlc_simulation_alloc(1, sizes, 0, &k0), 500124u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "dlc_ssram_allocator alloc failed").size(), 1u);
    EXPECT_EQ(Active(), 0x4000u);  // unchanged
}

TEST_F(DlcSimulation, DeviceVariantChecksDeviceAndOffset)
{
    // Device 5 is refused with 500020 before anything is created.
    EXPECT_EQ(zvccrt_dlc_simulation_create(5, 0, 0), 500020u);
    // The offset argument counts KiB: 2048 gives 0x200000, which equals the bank size and so is
    // out of range (500022).
    EXPECT_EQ(zvccrt_dlc_simulation_create(0, 2048, 0), 500022u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(),
                                 "The offset 0x200000 is out of range, it must be less than sram bank size 0x200000.")
                  .size(),
              1u);
    uint32_t out = 0;
    EXPECT_EQ(zvccrt_dlc_simulation_active_size_get(&out), 500007u);  // nothing was created
}

}  // namespace
