// Model and model-node memory on the simulator through the exports: weights,
// DLC memory in SSRAM and DDR with its keys, inputs and outputs, batch
// planning with every key's card address afterwards, model binaries, and
// the parameter checks with their messages and codes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "rt_model.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;
using devtest::Requests;

// The request name counted in the simulator trace for card memory allocations; tests compare its
// count with the blocks they allow.
const char kShmreAlloc[] = "0xc0245681";
const char kName[] = "net/a";

// Default die: SSRAM banks at 0xE0000000 every 4 MiB (2 MiB each), zone 3
// at 0x20000000 (+2.5 GiB), zone 1 banks at 0x04000000 and 0x06000000.
constexpr uint32_t kSsramBase = 0xE0000000u;
// SSRAM banks start one kStride (4 MiB) apart, and each holds kBank (2 MiB).
constexpr uint32_t kStride = 0x400000u;
constexpr uint32_t kBank = 0x200000u;
// kBud is 32 MiB, the window size that weight blocks are checked against.
constexpr uint64_t kBud = 0x2000000u;
constexpr uint64_t kZone3 = 0x20000000u, kZone3End = 0xC0000000u;

// Every test starts with device 0, model and node "net/a" created, and the trace and log cleared,
// so counts start from zero.
class ModelMemory : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        Load(Host({""}));
        ASSERT_EQ(zvccrt_init(0), 0u);
        ASSERT_EQ(zvccrt_create_model(0, kName), 0u);
        ASSERT_EQ(zvccrt_create_model_node(0, kName, 0, 0, 0), 0u);
        node = Node(kName);
        ASSERT_NE(node, nullptr);
        zvsim::ClearTrace();
        rt_test::TakeLogLines();
    }
    void TearDown() override { zvccrt_deinit(0); }

    static model_node_info* Node(const char* name)
    {
        model_key key;
        rt_model_key_parse(name, &key);
        device_info* d = g_dev_list_find(0);
        return static_cast<model_node_info*>(d->ops.find_model_node(d, &key));
    }
    // Addr expects the lookup to succeed and prints the key in hex when it does not.
    static uint32_t Addr(uint64_t key)
    {
        uint32_t addr = 0;
        EXPECT_EQ(zvccrt_get_malloc_addr(0, kName, key, &addr), 0u) << std::hex << key;
        return addr;
    }
    // The core count is sizes.size(). group is -1 unless a test groups requests, and expect lets a
    // test require a failure code instead of 0.
    static uint64_t Dlc(std::vector<uint32_t> sizes, uint32_t flags, int32_t group = -1, uint32_t expect = 0)
    {
        uint64_t key = 0;
        EXPECT_EQ(zvccrt_malloc_dlc(0, kName, static_cast<uint32_t>(sizes.size()), sizes.data(), group, flags, &key),
                  expect);
        return key;
    }
    static bool InZone3(uint64_t a) { return a >= kZone3 && a < kZone3End; }
    model_node_info* node = nullptr;
};

TEST_F(ModelMemory, WeightsAreOneBlockUpToTheBoundaryAndPerCoreAbove)
{
    // kFits totals exactly kBud (two halves of 16 MiB). kOver is one byte more, split unevenly.
    // kHuge is a single core larger than kBud.
    const uint64_t kFits = 0x100000000000ull, kOver = 0x100000000001ull, kHuge = 0x100000000002ull;
    uint32_t fits[] = {static_cast<uint32_t>(kBud / 2), static_cast<uint32_t>(kBud / 2)};
    uint32_t over[] = {static_cast<uint32_t>(kBud / 2) + 1, static_cast<uint32_t>(kBud / 2)};
    uint32_t huge[] = {static_cast<uint32_t>(kBud) + 0x1000};
    ASSERT_EQ(zvccrt_malloc_weight(0, kName, kFits, 2, fits), 0u);
    ASSERT_EQ(zvccrt_malloc_weight(0, kName, kOver, 2, over), 0u);
    ASSERT_EQ(zvccrt_malloc_weight(0, kName, kHuge, 1, huge), 0u);
    mem_core_info a{}, b{};
    model_info* m = node->model;
    ASSERT_EQ(m->ops._get_mem_core_info(m, kFits, 0, &a), 0);
    ASSERT_EQ(m->ops._get_mem_core_info(m, kFits, 1, &b), 0);
    // In one block, core 1 starts exactly kBud/2 after core 0, and both halves lie in the same
    // kBud-aligned window.
    EXPECT_EQ(b.addr, a.addr + kBud / 2);  // one block
    EXPECT_EQ(a.addr / kBud, (b.addr + kBud / 2 - 1) / kBud);
    // Weights report type 4 and index -1.
    EXPECT_EQ(a.type, 4u);
    EXPECT_EQ(a.index, -1);
    ASSERT_EQ(m->ops._get_mem_core_info(m, kOver, 0, &a), 0);
    ASSERT_EQ(m->ops._get_mem_core_info(m, kOver, 1, &b), 0);
    // core 0's 0x1000001 bytes still fit inside a single kBud window.
    EXPECT_NE(b.addr, a.addr + over[0]);  // per core, each inside one boundary block
    EXPECT_EQ(a.addr / kBud, (a.addr + over[0] - 1) / kBud);
    ASSERT_EQ(m->ops._get_mem_core_info(m, kHuge, 0, &a), 0);
    // kHuge cannot fit inside a window, so it starts on a kBud boundary within zone 3.
    EXPECT_EQ(a.addr % kBud, 0u);
    EXPECT_TRUE(InZone3(a.addr));
    // The export's address for kFits is core 0's address cut to 32 bits.
    EXPECT_EQ(Addr(kFits), static_cast<uint32_t>(m->ops._get_mem_core_info(m, kFits, 0, &b) == 0 ? b.addr : 0));
    // The same key again keeps the first block.
    rt_test::TakeLogLines();
    // kFits is requested again with the kOver sizes: the call succeeds, keeps the first block and
    // logs that the key exists.
    ASSERT_EQ(zvccrt_malloc_weight(0, kName, kFits, 2, over), 0u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "Find the existed weight with key 0x100000000000").size(),
              1u);
    uint32_t zero[] = {0, 0};
    // All-zero sizes are refused with 500042 and a log line.
    EXPECT_EQ(zvccrt_malloc_weight(0, kName, 0x100000000003ull, 2, zero), 500042u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "The total size is 0").size(), 1u);
}

TEST_F(ModelMemory, WeightCopiesBothWays)
{
    const uint64_t key = 0x200000000000ull;
    uint32_t one[] = {4096, 4096};
    // key has two 4 KiB cores, 8192 bytes in all. key + 1 has a first core of exactly kBud, so its
    // copy of kBud + 4096 bytes runs across both cores.
    uint32_t split[] = {static_cast<uint32_t>(kBud), 4096};
    std::vector<uint8_t> out(kBud + 4096), in(kBud + 4096);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13 + 5);
    for (uint64_t k : {key, key + 1}) {
        ASSERT_EQ(zvccrt_malloc_weight(0, kName, k, 2, k == key ? one : split), 0u);
        const uint32_t size = k == key ? 8192 : static_cast<uint32_t>(out.size());
        std::fill(in.begin(), in.end(), 0);
        // Direction 0 copies out of the host buffer and direction 1 back into it, so in must match
        // out over size bytes.
        ASSERT_EQ(zvccrt_copy_weight(0, kName, k, out.data(), size, 0), 0u);
        ASSERT_EQ(zvccrt_copy_weight(0, kName, k, in.data(), size, 1), 0u);
        EXPECT_EQ(0, std::memcmp(in.data(), out.data(), size));
    }
    // An unknown key gives 500048 with direction 0 and 500049 with direction 2, and each logs the
    // key once.
    EXPECT_EQ(zvccrt_copy_weight(0, kName, key + 9, out.data(), 16, 0), 500048u);
    EXPECT_EQ(zvccrt_copy_weight(0, kName, key + 9, out.data(), 16, 2), 500049u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "Can't find the weight with the key 0x200000000009").size(),
              2u);
}

TEST_F(ModelMemory, SsramKeysAddressesAndReset)
{
    // The first SSRAM key is 0x900000000000 and the first DDR key 0xA00000000000. The input/output
    // key shares the DDR high part and takes the next low word, 1.
    const uint64_t first = Dlc({0x1000, 0x800}, ZVCCRT_DLC_SSRAM);
    EXPECT_EQ(first, 0x900000000000ull);
    const uint64_t ddr = Dlc({0x1000}, ZVCCRT_DLC_DDR);
    EXPECT_EQ(ddr, 0xA00000000000ull);
    uint32_t io[] = {100};
    uint64_t inout = 0;
    ASSERT_EQ(zvccrt_malloc_inout_model(0, kName, 1, io, &inout), 0u);
    EXPECT_EQ(inout, 0xA00000000001ull);
    // Core i sits in bank core_map[i], all at one offset.
    mem_attr_group* g = static_cast<mem_attr_group*>(node->groups->first->item);
    auto* a = static_cast<model_mem_attr*>(g->attrs->first->item);
    // entries[1].alloc_size is 0x1000 even though core 1 asked for 0x800.
    EXPECT_EQ(a->entries[0].addr, kSsramBase);
    EXPECT_EQ(a->entries[1].addr, kSsramBase + kStride);
    EXPECT_EQ(a->entries[1].alloc_size, 0x1000u);
    // After the reset, SSRAM keys start again at low 0.
    EXPECT_EQ(zvccrt_reset_dlc(0, kName), 0u);
    EXPECT_EQ(Dlc({0x100}, ZVCCRT_DLC_SSRAM), 0x900000000000ull);
    EXPECT_EQ(Dlc({0x100}, ZVCCRT_DLC_DDR), 0xA00000000001ull);  // after the input/output keys
    // A key below the node range or not issued yet has no address.
    uint32_t addr = 7;
    // 0x900000000005 was never issued, so the result is all ones and addr is set to 0.
    EXPECT_EQ(zvccrt_get_malloc_addr(0, kName, 0x900000000005ull, &addr), 0xFFFFFFFFu);
    EXPECT_EQ(addr, 0u);
}

TEST_F(ModelMemory, MediumsAndFallback)
{
    // Medium 2 takes DDR once SSRAM is full; medium 1 fails there. Eight
    // cores take the bank in both windows.
    const std::vector<uint32_t> all(8, kBank);
    // Each of the eight cores asks for a whole bank, so one request fills SSRAM. The second
    // therefore gets a DDR key (high nibble 0xA), and an SSRAM-only third request fails with
    // 500040.
    EXPECT_EQ(Dlc(all, ZVCCRT_DLC_SSRAM_ELSE_DDR) >> 44, 0x9u);
    EXPECT_EQ(Dlc(all, ZVCCRT_DLC_SSRAM_ELSE_DDR) >> 44, 0xAu);
    Dlc(all, ZVCCRT_DLC_SSRAM, -1, 500040);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "malloc dlc memory failed, flag:1").size(), 1u);
    // The flags value 3 is refused as a "medium error".
    Dlc({0x100}, 3, -1, 500040);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "medium error").size(), 1u);
    // Nine cores exceed the die's eight.
    Dlc(std::vector<uint32_t>(9, 0x100), ZVCCRT_DLC_DDR, -1, 500040);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "core_num is greater than the available number").size(), 1u);
    // With ZVCC_RT_SSRAM2DDR_EN at 1 an SSRAM-only request gets a DDR key. unsetenv removes the
    // setting so later tests start without it.
    setenv("ZVCC_RT_SSRAM2DDR_EN", "1", 1);
    EXPECT_EQ(Dlc({0x100}, ZVCCRT_DLC_SSRAM) >> 44, 0xAu);
    unsetenv("ZVCC_RT_SSRAM2DDR_EN");
}

TEST_F(ModelMemory, PlannedBatchGivesEveryKeyACardAddress)
{
    std::vector<uint64_t> keys;
    // The keys cover plain SSRAM and DDR, ODMA, weight, ping-pong and two members of group 5. The
    // freed request is left out, because it has no address to check.
    keys.push_back(Dlc({0x1000, 0x1000}, ZVCCRT_DLC_SSRAM));
    keys.push_back(Dlc({0x10000, 0x8000}, ZVCCRT_DLC_DDR));
    keys.push_back(Dlc({0x4000}, ZVCCRT_DLC_DDR | ZVCCRT_DLC_ODMA));
    keys.push_back(Dlc({0x4000, 0x2000}, ZVCCRT_DLC_DDR | ZVCCRT_DLC_WEIGHT));
    keys.push_back(Dlc({0x3000}, ZVCCRT_DLC_DDR | ZVCCRT_DLC_PINGPONG));
    keys.push_back(Dlc({0x2000}, ZVCCRT_DLC_DDR, 5));
    keys.push_back(Dlc({0x6000}, ZVCCRT_DLC_DDR | ZVCCRT_DLC_WEIGHT, 5));
    const uint64_t gone = Dlc({0x5000}, ZVCCRT_DLC_DDR);
    ASSERT_EQ(zvccrt_free_dlc(0, kName, gone), 0u);
    uint32_t io[] = {0x100, 0x200};
    uint64_t inout = 0;
    ASSERT_EQ(zvccrt_malloc_inout_model(0, kName, 2, io, &inout), 0u);
    zvsim::ClearTrace();
    // The trace is cleared just before planning, so the count below covers only the card requests
    // of planning 4 batches.
    ASSERT_EQ(zvccrt_malloc_batch_model(0, kName, 4), 0u);
    // At most six blocks per cluster batch from the card.
    EXPECT_LE(Requests(zvsim::Trace(), kShmreAlloc), 6 * 4);
    EXPECT_EQ(node->ops.get_batch_size(node), 4u);
    for (uint64_t k : keys) {
        const uint32_t addr = Addr(k);
        // A high nibble of 0x9 marks SSRAM, whose addresses lie at or above the SSRAM base; all
        // the other keys must land in zone 3.
        if (k >> 44 == 0x9) {
            EXPECT_GE(addr, kSsramBase) << std::hex << k;
        } else {
            EXPECT_TRUE(InZone3(addr)) << std::hex << k << " " << addr;
        }
    }
    // Members of group 5 share the largest entry and one block.
    mem_core_info a{}, b{};
    ASSERT_EQ(node->ops._get_node_mem_core_info(node, keys[5], 0, &a), 0);
    ASSERT_EQ(node->ops._get_node_mem_core_info(node, keys[6], 0, &b), 0);
    // Group 5 holds a 0x2000 DDR request and a 0x6000 weight request. The first member reports
    // alloc_size 0x6000, and the second starts 0x6000 after it.
    EXPECT_EQ(a.alloc_size, 0x6000u);
    EXPECT_EQ(b.addr, a.addr + 0x6000);
    // The ping-pong copy follows at the planned half size.
    ASSERT_EQ(node->ops._get_node_mem_core_info(node, keys[4], 0, &a), 0);
    EXPECT_NE(a.addr2, 0u);
    EXPECT_EQ(a.index, 0);
    // Inputs and outputs without blocks of their own are offsets only: no copies.
    EXPECT_EQ(Addr(inout), 0u);
    std::vector<uint8_t> buf(0x300);
    EXPECT_EQ(zvccrt_copy_inout_model(0, kName, inout, 0, buf.data(), 0x300, 0), 500048u);
}

TEST_F(ModelMemory, PlanningAgainPlacesEveryRequestInTheNewBlocks)
{
    const uint64_t key = Dlc({0x10000}, ZVCCRT_DLC_DDR);
    // Planning runs for 2, then 1, then 3 batches on the same key. Each time, the key's address
    // must fall within 0x10000 of one of the current non-zero plan_blocks, so an address left in
    // an older block fails the check.
    for (uint32_t batch : {2u, 1u, 3u}) {
        ASSERT_EQ(zvccrt_malloc_batch_model(0, kName, batch), 0u);
        const uint32_t addr = Addr(key);
        bool in_a_block = false;
        for (uint32_t i = 0; i < node->plan_block_count; ++i) {
            in_a_block = in_a_block || (node->plan_blocks[i] != 0 && addr >= node->plan_blocks[i] &&
                                        addr < node->plan_blocks[i] + 0x10000);
        }
        EXPECT_TRUE(in_a_block) << batch;
    }
}

TEST_F(ModelMemory, PerBatchInputsAndOutputsGetTheirOwnBlocks)
{
    // net/b is created with last argument 1; after planning, its input/output has one batch_base
    // per batch.
    ASSERT_EQ(zvccrt_create_model_node(0, "net/b", 0, 0, 1), 0u);
    uint32_t io[] = {0x1000};
    uint64_t key = 0;
    ASSERT_EQ(zvccrt_malloc_inout_model(0, "net/b", 1, io, &key), 0u);
    zvsim::ClearTrace();
    ASSERT_EQ(zvccrt_malloc_batch_model(0, "net/b", 3), 0u);
    model_node_info* b = Node("net/b");
    ASSERT_NE(b->ddr_mem_map, nullptr);
    const model_mem_attr* a = b->ddr_mem_map[0];
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->batch_base, nullptr);
    EXPECT_NE(a->batch_base[0], a->batch_base[1]);
    EXPECT_NE(a->batch_base[1], a->batch_base[2]);
    // Three batches may use at most three card requests.
    EXPECT_LE(Requests(zvsim::Trace(), kShmreAlloc), 3);
    // Each batch's copy is its own.
    std::vector<uint8_t> one(0x1000, 0x11), two(0x1000, 0x22), in(0x1000);
    // Arguments are key, batch, buffer, size and direction. Batches 1 and 2 are written with
    // different bytes and read back, so each must keep its own data.
    ASSERT_EQ(zvccrt_copy_inout_model(0, "net/b", key, 1, one.data(), 0x1000, 0), 0u);
    ASSERT_EQ(zvccrt_copy_inout_model(0, "net/b", key, 2, two.data(), 0x1000, 0), 0u);
    ASSERT_EQ(zvccrt_copy_inout_model(0, "net/b", key, 1, in.data(), 0x1000, 1), 0u);
    EXPECT_EQ(in, one);
    ASSERT_EQ(zvccrt_copy_inout_model(0, "net/b", key, 2, in.data(), 0x1000, 1), 0u);
    EXPECT_EQ(in, two);
    EXPECT_EQ(zvccrt_copy_inout_model(0, "net/b", key, 3, in.data(), 0x1000, 1), 500049u);  // no batch 3
}

TEST_F(ModelMemory, TwinNodePlansHalfTheBatches)
{
    ASSERT_EQ(zvccrt_create_model_node(0, "net/twin", 0, 1, 0), 0u);
    model_node_info* t = Node("net/twin");
    uint32_t sizes[] = {0x1000};
    uint64_t key = 0;
    ASSERT_EQ(zvccrt_malloc_dlc(0, "net/twin", 1, sizes, -1, ZVCCRT_DLC_SSRAM, &key), 0u);
    // Core 0 and its twin: banks core_map[0] and core_map[4] (0 and 2 on kx5).
    mem_core_info a{};
    const struct {
        uint32_t batch, cluster;
    } rows[] = {{5, 3}, {1, 1}, {4, 2}};
    for (const auto& r : rows) {
        ASSERT_EQ(zvccrt_malloc_batch_model(0, "net/twin", r.batch), 0u);
        EXPECT_EQ(t->cluster_batch, r.cluster) << r.batch;
    }
    ASSERT_EQ(t->ops._get_node_mem_core_info(t, key, 0, &a), 0);
    const uint64_t core0 = a.addr;
    ASSERT_EQ(t->ops._get_node_mem_core_info(t, key, 4, &a), 0);  // the twin half
    // Banks 0 and 2 are two strides apart, 0x800000.
    EXPECT_EQ(a.addr - core0, 2ull * kStride);
}

TEST_F(ModelMemory, BatchSizeBoundsAndSsramNeed)
{
    Dlc({0x10000}, ZVCCRT_DLC_SSRAM);  // Y = 64 KiB per batch
    // fits = 0x200000 / 0x10000 = 32 batches. 33 batches would need 33 × 64 KiB, more than one 2
    // MiB bank, so it is refused with 500040 before any card request.
    const uint32_t fits = kBank / 0x10000;
    ASSERT_EQ(zvccrt_malloc_batch_model(0, kName, fits), 0u);
    zvsim::ClearTrace();
    EXPECT_EQ(zvccrt_malloc_batch_model(0, kName, fits + 1), 500040u);
    const auto lines = rt_test::TakeLogLines();
    EXPECT_EQ(rt_test::LinesWith(lines,
                                 "The batch size is too large, please use a smaller batch size. model_batch size: 33 "
                                 "cluster_batch: 33")
                  .size(),
              1u);
    EXPECT_EQ(rt_test::LinesWith(lines, "malloc batch model failed").size(), 1u);
    EXPECT_EQ(Requests(zvsim::Trace(), kShmreAlloc), 0);
    // The export's own bound: 255 passes to the node, 256 does not.
    ASSERT_EQ(zvccrt_reset_dlc(0, kName), 0u);
    EXPECT_EQ(zvccrt_malloc_batch_model(0, kName, 255), 0u);
    EXPECT_EQ(node->ops.get_batch_size(node), 255u);
    EXPECT_EQ(zvccrt_malloc_batch_model(0, kName, 256), 500002u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "set batch size: 256 max batch size: 255").size(), 1u);
    EXPECT_EQ(node->ops.get_batch_size(node), 255u);
}

TEST_F(ModelMemory, FailedPlanLeavesNothingPlaced)
{
    // A branch beyond the ODMA boundary fails in the replay, before any block.
    const uint64_t odma = Dlc({0x10000000, 0x10000001}, ZVCCRT_DLC_DDR | ZVCCRT_DLC_ODMA);
    EXPECT_EQ(zvccrt_malloc_batch_model(0, kName, 1), 500040u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "odma single branch not in 512M boundary").size(), 1u);
    EXPECT_EQ(Requests(zvsim::Trace(), kShmreAlloc), 0);
    uint32_t addr = 1;
    EXPECT_EQ(zvccrt_get_malloc_addr(0, kName, odma, &addr), 0xFFFFFFFFu);
    // Two batches of 2 GiB do not fit zone 3 (2.5 GiB): the first batch's
    // block goes back, so one batch plans afterwards.
    ASSERT_EQ(zvccrt_reset_dlc(0, kName), 0u);
    // Each batch needs two cores of 1 GiB, so two batches need 4 GiB.
    const uint64_t big = Dlc({0x40000000, 0x40000000}, ZVCCRT_DLC_DDR);
    EXPECT_EQ(zvccrt_malloc_batch_model(0, kName, 2), 500040u);
    EXPECT_EQ(zvccrt_get_malloc_addr(0, kName, big, &addr), 0xFFFFFFFFu);
    EXPECT_EQ(zvccrt_malloc_batch_model(0, kName, 1), 0u);
    EXPECT_TRUE(InZone3(Addr(big)));
}

TEST_F(ModelMemory, WeightInSsramSitsInTheBatchRegion)
{
    uint32_t sizes[] = {0x800, 0x400};
    const uint32_t before = node->ops._get_batch_region_free(node);
    ASSERT_EQ(zvccrt_malloc_weight_in_ssram(0, kName, 0x1234, 2, sizes), 0u);
    // The free batch region shrinks by 0x800, the larger core size, not by the 0xC00 total of both
    // cores.
    EXPECT_EQ(before - node->ops._get_batch_region_free(node), 0x800u);
    uint32_t core_num = 0;
    // The SSRAM weight is reported under the first SSRAM key, 0x900000000000, with 2 cores, even
    // though it was requested with key 0x1234.
    EXPECT_EQ(node->ops._get_mem_core_num(node, 0x900000000000ull, &core_num), 0);
    EXPECT_EQ(core_num, 2u);
    // One core of two banks cannot fit, so the request fails with 500040.
    uint32_t huge[] = {kBank * 2};
    EXPECT_EQ(zvccrt_malloc_weight_in_ssram(0, kName, 0, 1, huge), 500040u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "dlc alloc ssram failed").size(), 1u);
}

TEST_F(ModelMemory, VdspPipesComeBackNewestFirst)
{
    vdsp_pipe_list list{0, nullptr};
    // With no pipes the result is -1 and buffer stays null.
    EXPECT_EQ(node->ops._get_vdsp_pipe(node, &list), -1);  // none yet
    EXPECT_EQ(list.buffer, nullptr);
    ASSERT_EQ(node->ops._insert_vdsp_pipe(node, "abc", 3), 0);
    ASSERT_EQ(node->ops._insert_vdsp_pipe(node, "de", 2), 0);
    list.count = 1;
    ASSERT_EQ(node->ops._get_vdsp_pipe(node, &list), 0);
    EXPECT_EQ(list.count, 3u);  // added to the caller's count
    // Newest first: "de" comes before "abc". The caller frees the buffer with free.
    EXPECT_EQ(std::string(static_cast<char*>(list.buffer), 5), "deabc");
    std::free(list.buffer);
}

TEST_F(ModelMemory, FreedDdrRequestsKeptWhenAsked)
{
    // With ZVCC_RT_SSRAM2DDR_EN at 2 a freed DDR request keeps its memory:
    // the second request cannot reuse the first one's place.
    setenv("ZVCC_RT_SSRAM2DDR_EN", "2", 1);
    const uint64_t a = Dlc({0x10000}, ZVCCRT_DLC_DDR);
    ASSERT_EQ(zvccrt_free_dlc(0, kName, a), 0u);
    const uint64_t b = Dlc({0x10000}, ZVCCRT_DLC_DDR);
    unsetenv("ZVCC_RT_SSRAM2DDR_EN");
    ASSERT_EQ(zvccrt_malloc_batch_model(0, kName, 1), 0u);
    EXPECT_NE(Addr(a), Addr(b));
    // Without it the freed place is taken again.
    ASSERT_EQ(zvccrt_reset_dlc(0, kName), 0u);
    const uint64_t c = Dlc({0x10000}, ZVCCRT_DLC_DDR);
    ASSERT_EQ(zvccrt_free_dlc(0, kName, c), 0u);
    const uint64_t d = Dlc({0x10000}, ZVCCRT_DLC_DDR);
    ASSERT_EQ(zvccrt_malloc_batch_model(0, kName, 1), 0u);
    EXPECT_EQ(Addr(c), Addr(d));
}

TEST_F(ModelMemory, ModelBinariesInZoneOne)
{
    zvccrt_model_bin_entry e{};
    ASSERT_EQ(zvccrt_malloc_model_bin(0, kName, 0x3000, &e), 0u);
    // A model binary lands in one of the two zone-1 banks. Its offset is the position inside that
    // bank plus the bank's entry base: an addr of 0x04001000 gives 0x81001000.
    EXPECT_GE(e.addr, 0x04000000u);
    EXPECT_LT(e.addr, 0x08000000u);
    const uint32_t entry = e.addr < 0x06000000u ? 0x81000000u : 0x82000000u;
    const uint32_t bank = e.addr < 0x06000000u ? 0x04000000u : 0x06000000u;
    EXPECT_EQ(e.offset, static_cast<uint32_t>(e.addr - bank) + entry);
    EXPECT_EQ(e.size, 0x3000u);
    ASSERT_NE(node->ops.find_model_bin(node, e.addr), nullptr);
    EXPECT_EQ(zvccrt_free_model_bin(0, kName, static_cast<uint32_t>(e.addr)), 0u);
    // A second free of the same address fails with 500040, and the binary can no longer be found.
    EXPECT_EQ(zvccrt_free_model_bin(0, kName, static_cast<uint32_t>(e.addr)), 500040u);
    EXPECT_EQ(node->ops.find_model_bin(node, e.addr), nullptr);
}

TEST_F(ModelMemory, NodeOffsetMustLieInsideTheBank)
{
    // The offset argument is scaled by 1024. kBank / 1024 = 2048 gives 0x200000, equal to the bank
    // size, which is refused. kBank / 2048 = 1024 gives 0x100000 and leaves bank_size at half the
    // bank.
    EXPECT_EQ(zvccrt_create_model_node(0, "net/edge", kBank / 1024, 0, 0), 500082u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(),
                                 "The offset 0x200000 is out of range, it must be less than sram bank size 0x200000.")
                  .size(),
              1u);
    EXPECT_EQ(Node("net/edge"), nullptr);
    ASSERT_EQ(zvccrt_create_model_node(0, "net/half", kBank / 2048, 0, 0), 0u);
    EXPECT_EQ(Node("net/half")->bank_size, kBank / 2);
}

// One refused call: a name for SCOPED_TRACE, a function that makes the call, the expected code,
// and a log text that is left empty to skip the log check.
struct BadCall {
    const char* name;
    uint32_t (*call)();
    uint32_t code;
    const char* message;
};

// Globals, so that the lambdas need no captures and convert to plain function pointers.
uint32_t g_sizes[] = {16};
uint64_t g_key = 0;
uint32_t g_addr = 0;
char g_buf[16];

// Some rows return all ones or even 0. In those rows only the log text shows that the call found
// nothing.
const BadCall kBadCalls[] = {
    BadCall{"weight_null_name", [] { return zvccrt_malloc_weight(0, nullptr, 0x1000ull << 32, 1, g_sizes); }, 500002,
            "The param 'model_name' is NULL"},
    BadCall{"weight_zero_cores", [] { return zvccrt_malloc_weight(0, kName, 0x1000ull << 32, 0, g_sizes); }, 500002,
            "The param 'core_num' is 0"},
    BadCall{"weight_null_sizes", [] { return zvccrt_malloc_weight(0, kName, 0x1000ull << 32, 1, nullptr); }, 500002,
            "The param 'size_arr' is NULL"},
    BadCall{"copy_weight_null_host", [] { return zvccrt_copy_weight(0, kName, 1, nullptr, 4, 0); }, 500002,
            "The param 'addr_host' is NULL"},
    BadCall{"copy_weight_zero_size", [] { return zvccrt_copy_weight(0, kName, 1, g_buf, 0, 0); }, 500002,
            "The param 'size' is 0"},
    BadCall{"inout_null_sizes", [] { return zvccrt_malloc_inout_model(0, kName, 1, nullptr, &g_key); }, 500002,
            "The param 'size_arr' is NULL"},
    BadCall{"inout_zero_cores", [] { return zvccrt_malloc_inout_model(0, kName, 0, g_sizes, &g_key); }, 500002,
            "The param 'core_num' is 0"},
    BadCall{"inout_null_key", [] { return zvccrt_malloc_inout_model(0, kName, 1, g_sizes, nullptr); }, 500002,
            "The param 'key' is NULL"},
    BadCall{"dlc_zero_cores", [] { return zvccrt_malloc_dlc(0, kName, 0, g_sizes, -1, 1, &g_key); }, 500002,
            "The param 'core_num' is 0"},
    BadCall{"dlc_null_sizes", [] { return zvccrt_malloc_dlc(0, kName, 1, nullptr, -1, 1, &g_key); }, 500002,
            "The param 'size_arr' is NULL"},
    BadCall{"dlc_null_key", [] { return zvccrt_malloc_dlc(0, kName, 1, g_sizes, -1, 1, nullptr); }, 500002,
            "The param 'key' is NULL"},
    BadCall{"batch_zero", [] { return zvccrt_malloc_batch_model(0, kName, 0); }, 500002, "The param 'batch_size' is 0"},
    BadCall{"ssram_weight_null_sizes", [] { return zvccrt_malloc_weight_in_ssram(0, kName, 0, 1, nullptr); }, 500002,
            "The param 'size_arr' is NULL"},
    BadCall{"ssram_weight_zero_cores", [] { return zvccrt_malloc_weight_in_ssram(0, kName, 0, 0, g_sizes); }, 500002,
            "The param 'core_num' is 0"},
    BadCall{"bin_null_entry", [] { return zvccrt_malloc_model_bin(0, kName, 16, nullptr); }, 500002,
            "The param 'modelz_entry' is NULL"},
    BadCall{"free_bin_zero", [] { return zvccrt_free_model_bin(0, kName, 0); }, 500002,
            "The param 'modelz_soc_addr' is NULL"},
    BadCall{"addr_null_out", [] { return zvccrt_get_malloc_addr(0, kName, 0x900000000000ull, nullptr); }, 500002,
            "The param 'addr' is NULL"},
    BadCall{"addr_key_below_range", [] { return zvccrt_get_malloc_addr(0, kName, 0x0FFF00000000ull, &g_addr); }, 500002,
            "The param 'key' is out of range"},
    BadCall{"unknown_weight_key", [] { return zvccrt_get_malloc_addr(0, kName, 0x100000000000ull, &g_addr); },
            0xFFFFFFFFu, "Can't find the weight with the key 0x100000000000"},
    BadCall{"no_node_key", [] { return zvccrt_malloc_dlc(0, "net", 1, g_sizes, -1, 1, &g_key); }, 500080,
            "mod_name error. "},
    BadCall{"unknown_node", [] { return zvccrt_malloc_dlc(0, "net/zz", 1, g_sizes, -1, 1, &g_key); }, 500082,
            "Failed to create model node"},
    BadCall{"unknown_model", [] { return zvccrt_malloc_weight(0, "other/a", 1ull << 44, 1, g_sizes); }, 500081,
            "Failed to create model"},
    BadCall{"closed_device", [] { return zvccrt_reset_dlc(3, kName); }, 500020, ""},
    BadCall{"free_unknown_dlc", [] { return zvccrt_free_dlc(0, kName, 0x900000000007ull); }, 0,
            "dlc free memory failed, model_mem_attr is not founded"},
    BadCall{"free_unknown_inout", [] { return zvccrt_free_inout_model(0, kName, 0xA00000000007ull); }, 0,
            "free inout core info failed, model_mem_attr is not founded"},
    BadCall{"copy_unknown_inout", [] { return zvccrt_copy_inout_model(0, kName, 0xA00000000007ull, 0, g_buf, 4, 0); },
            500048, "Can't find the input/output with the key 0xa00000000007"}};

// Every refused call gives its code and message and changes nothing.
TEST_F(ModelMemory, BadArgumentsAreRefusedWithTheirCodeAndMessage)
{
    for (const BadCall& c : kBadCalls) {
        SCOPED_TRACE(c.name);
        // The log and trace are cleared for each row, so every row's message and request count
        // stand alone. node->groups must stay empty because no row may add DLC memory.
        rt_test::TakeLogLines();
        zvsim::ClearTrace();
        EXPECT_EQ(c.call(), c.code);
        if (c.message[0] != '\0') {
            EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), c.message).size(), 1u) << c.message;
        }
        EXPECT_EQ(node->groups->count, 0u);
        EXPECT_EQ(Requests(zvsim::Trace(), kShmreAlloc), 0);
    }
}

}  // namespace
