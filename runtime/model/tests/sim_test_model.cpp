// Models and model nodes by name on the simulator: keys from the three
// separators, creation and readiness, destroy, the core map of a harvested
// die end to end, and the address and offset operations of scheduling.
#include <cstdlib>
#include <cstring>
#include <string>

#include "device_fixture.h"
#include "tarnwick_model.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;

// Open loads a host description before device 0 is initialised, so each test picks its own die.
// Node and Object find a node by parsing the same name text that the exports take.
class Model : public DeviceTest {
protected:
    void Open(const std::string& host)
    {
        Load(host);
        ASSERT_EQ(zvccrt_init(0), 0u);
        d = g_dev_list_find(0);
        // Drops the lines logged during init so that later LinesWith counts see only the test's
        // own messages.
        rt_test::TakeLogLines();
    }
    void SetUp() override { DeviceTest::SetUp(); }
    // TearDown deinitialises device 0 even in tests that never call Open, such as the key parser
    // test.
    void TearDown() override { zvccrt_deinit(0); }
    model_node_info* Node(const char* name)
    {
        model_key key;
        rt_model_key_parse(name, &key);
        return static_cast<model_node_info*>(d->ops.find_model_node(d, &key));
    }
    model_node* Object(const char* name)
    {
        model_node_info* n = Node(name);
        // Gives nullptr when no node matches the name, so the tests can check for removal with it.
        return n != nullptr ? static_cast<model_node*>(n->object) : nullptr;
    }
    device_info* d = nullptr;
};

TEST_F(Model, KeysFromTheThreeSeparators)
{
    model_key a, b, c, e;
    // ':', '/' and ';' all separate the model name from the node text. a and b must match byte for
    // byte. For c only the 16-byte digest is compared, because c also carries a third part.
    ASSERT_EQ(model_name_parse("net:abc", &a), 0);
    ASSERT_EQ(model_name_parse("net/abc", &b), 0);
    ASSERT_EQ(model_name_parse("net;abc/extra/ignored", &c), 0);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    EXPECT_EQ(0, std::memcmp(a.digest, c.digest, 16));
    EXPECT_STREQ(c.third, "extra");
    // MD5("abc") at byte 164.
    const uint8_t md5_abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const uint8_t*>(&a) + 164, md5_abc, 16));
    // A name with no separator is refused with -1.
    EXPECT_EQ(model_name_parse("net", &e), -1);
    const std::string name32(32, 'n');
    // A 35-character model name keeps its first 32 characters and gets a terminator at index 32.
    ASSERT_EQ(model_name_parse((name32 + "xyz/k").c_str(), &e), 0);
    EXPECT_EQ(0, std::memcmp(e.name, name32.data(), 32));
    EXPECT_EQ(e.name[32], '\0');
    const std::string third(200, 't');
    ASSERT_EQ(model_name_parse(("m/k/" + third).c_str(), &e), 0);
    EXPECT_EQ(0, std::memcmp(e.third, third.data(), sizeof e.third));  // 127 characters, no terminator
    // Offset 160 of the key stays 0 even though the third part fills e.third to its end.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&e)[160], 0);
}

TEST_F(Model, CreateReadyAgainAndDestroy)
{
    Open(Host({""}));
    EXPECT_EQ(zvccrt_create_model(0, "net/a"), 0u);
    EXPECT_EQ(zvccrt_create_model_node(0, "net/a", 0, 0, 0), 0u);
    model_node* m = Object("net/a");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "net/a");
    // name_size is 8 for the five characters of "net/a".
    EXPECT_EQ(m->name_size, 8u);
    // The default die enables all 8 cores. A new node starts with fp16_throttle at 1, which the
    // export then clears.
    EXPECT_EQ(m->enabled_core_num, 8u);
    EXPECT_EQ(m->fp16_throttle, 1u);
    EXPECT_EQ(m->node, Node("net/a"));
    EXPECT_EQ(m->model, Node("net/a")->model);
    EXPECT_EQ(zvccrt_set_fp16_throttle_flag(0, "net/a", 0), 0u);
    EXPECT_EQ(m->fp16_throttle, 0u);
    // Once ready, a second creation takes a reference and builds nothing.
    ASSERT_EQ(zvccrt_set_model_ready(0, "net/a"), 0u);
    // The result is 1 rather than 0 because the model already exists. Only the model name is used
    // to find it, whatever node text follows.
    EXPECT_EQ(zvccrt_create_model(0, "net:b"), 1u);  // same model name, other node text
    // The node's state is set to 1 directly. The repeated creation through "net:a" then returns 1
    // and keeps the same object.
    Node("net/a")->ops.set_state(Node("net/a"), 1);
    EXPECT_EQ(zvccrt_create_model_node(0, "net:a", 0, 0, 0), 1u);
    EXPECT_EQ(Object("net/a"), m);
    EXPECT_EQ(Node("net/a")->ref, 2u);
    // Two references: two destroys before the node goes.
    EXPECT_EQ(zvccrt_destroy_model_node(0, "net/a"), 0u);
    EXPECT_NE(Node("net/a"), nullptr);
    EXPECT_EQ(zvccrt_destroy_model_node(0, "net/a"), 0u);
    EXPECT_EQ(Node("net/a"), nullptr);
    // A third destroy finds nothing but still returns 0; the only sign is one "not found" log
    // line.
    EXPECT_EQ(zvccrt_destroy_model_node(0, "net/a"), 0u);  // nothing left: still 0
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "model_node_info is not found").size(), 1u);
    EXPECT_EQ(zvccrt_destroy_model(0, "net/a"), 0u);
    EXPECT_EQ(zvccrt_destroy_model(0, "net/a"), 0u);
    // After the model is destroyed, setting it ready gives 500081, the code the memory tests
    // expect for an unknown model.
    EXPECT_EQ(zvccrt_set_model_ready(0, "net/a"), 500081u);
}

TEST_F(Model, RefusedNamesAndDevices)
{
    Open(Host({""}));
    // Every call runs while rows is built, in order, before the log is taken once. Each row's
    // message therefore only has to appear somewhere in that shared log.
    const struct {
        uint32_t result;
        const char* message;
    } rows[] = {{zvccrt_create_model(0, "net"), "mod_name error. "},
                {zvccrt_create_model(0, nullptr), "mod_name error. "},
                {zvccrt_create_model(4, "net/a"), "ret:500020, The device does not exist"},
                {zvccrt_create_model_node(0, "net/a", 0, 0, 0), "Failed to create model node"},
                {zvccrt_destroy_model(0, "net"), "mod_name error. "},
                {zvccrt_set_fp16_throttle_flag(0, "net/a", 1), ""}};
    const uint32_t expected[] = {500080, 500080, 500020, 500082, 500080, 500082};
    const auto lines = rt_test::TakeLogLines();
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        EXPECT_EQ(rows[i].result, expected[i]) << i;
        if (rows[i].message[0] != '\0') {
            EXPECT_FALSE(rt_test::LinesWith(lines, rows[i].message).empty()) << rows[i].message;
        }
    }
    // None of the refused calls may leave a model behind.
    EXPECT_EQ(d->models->count, 0u);
}

TEST_F(Model, HarvestedDieMapsItsFourCores)
{
    // A kx5 die with a harvest flag and four enabled cores. The plain node maps logical cores 0–3
    // to physical 2, 3, 6 and 7. The twin node, created with fourth argument 1, interleaves them
    // as 2, 6, 3, 7.
    Open(R"({"cards": [{"chip": "kx5", "dies": [{"runtime_node":
             {"dev_type": 1, "harvest_core_flag": 786624, "enabled_core_num": 4}}]}]})");
    ASSERT_EQ(zvccrt_create_model(0, "h/a"), 0u);
    ASSERT_EQ(zvccrt_create_model_node(0, "h/a", 0, 0, 0), 0u);
    ASSERT_EQ(zvccrt_create_model_node(0, "h/t", 0, 1, 0), 0u);
    const uint32_t plain[4] = {2, 3, 6, 7}, twin[4] = {2, 6, 3, 7};
    EXPECT_EQ(0, std::memcmp(Node("h/a")->core_map, plain, sizeof plain));
    EXPECT_EQ(0, std::memcmp(Node("h/t")->core_map, twin, sizeof twin));
    // SSRAM memory of core i lands in the bank of its physical core.
    uint32_t sizes[] = {0x100, 0x100};
    uint64_t key = 0;
    // The expected 0x400000 for core 1 is the 4 MiB bank spacing of the die, the distance from
    // physical bank 2 (core 0) to bank 3 (core 1).
    ASSERT_EQ(zvccrt_malloc_dlc(0, "h/a", 2, sizes, -1, ZVCCRT_DLC_SSRAM, &key), 0u);
    ASSERT_EQ(zvccrt_malloc_batch_model(0, "h/a", 1), 0u);
    model_node* m = Object("h/a");
    EXPECT_EQ(m->fns.model_get_core_offset(m, static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32), 1),
              0x400000u);
}

TEST_F(Model, HarvestFlagWithoutEnoughCoresRemovesTheNode)
{
    // The same die with another harvest flag: node creation fails with 500082, logs the large-core
    // message once and leaves no node behind.
    Open(R"({"cards": [{"chip": "kx5", "dies": [{"runtime_node":
             {"dev_type": 1, "harvest_core_flag": 262336, "enabled_core_num": 4}}]}]})");
    ASSERT_EQ(zvccrt_create_model(0, "h/a"), 0u);
    EXPECT_EQ(zvccrt_create_model_node(0, "h/a", 0, 0, 0), 500082u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "must had 2 large core in harvest mode").size(), 1u);
    EXPECT_EQ(Node("h/a"), nullptr);
}

TEST_F(Model, HarvestSampleHost)
{
    // ZV_SOURCE_DIR must be set, since the path to the sample host file is built from it.
    zvsim::LoadHostFile(std::string(std::getenv("ZV_SOURCE_DIR")) + "/sim/hosts/kx5-runtime-harvest.json");
    ASSERT_EQ(zvccrt_init(0), 0u);
    d = g_dev_list_find(0);
    EXPECT_FALSE(rt_test::LinesWith(rt_test::TakeLogLines(), "KX5 Harvest").empty());
    ASSERT_EQ(zvccrt_create_model(0, "h/a"), 0u);
    ASSERT_EQ(zvccrt_create_model_node(0, "h/a", 0, 1, 0), 0u);
    const uint32_t twin[4] = {2, 6, 3, 7};
    EXPECT_EQ(0, std::memcmp(Node("h/a")->core_map, twin, sizeof twin));
}

TEST_F(Model, AddressesAndOffsetsByKey)
{
    Open(Host({""}));
    ASSERT_EQ(zvccrt_create_model(0, "net/a"), 0u);
    ASSERT_EQ(zvccrt_create_model_node(0, "net/a", 0, 0, 0), 0u);
    model_node* m = Object("net/a");
    uint32_t w[] = {0x1000, 0x1000};
    // A weight under key 0x100000000000 with two cores of 0x1000 each.
    ASSERT_EQ(zvccrt_malloc_weight(0, "net/a", 0x100000000000ull, 2, w), 0u);
    uint32_t io[] = {0x40, 0x80};
    uint64_t inout = 0, ddr = 0;
    ASSERT_EQ(zvccrt_malloc_inout_model(0, "net/a", 2, io, &inout), 0u);
    ASSERT_EQ(zvccrt_malloc_dlc(0, "net/a", 2, w, -1, ZVCCRT_DLC_DDR, &ddr), 0u);
    // On the plain node a batch of 3 sets both model_batch and cluster_batch to 3.
    ASSERT_EQ(zvccrt_malloc_batch_model(0, "net/a", 3), 0u);
    EXPECT_EQ(m->model_batch, 3u);
    EXPECT_EQ(m->cluster_batch, 3u);
    addr_desc a;
    // A literal address.
    EXPECT_EQ(m->fns.model_addr_resolve(m, 0x1234, 0, 0, &a), 0u);
    EXPECT_EQ(a.type, 6u);
    EXPECT_EQ(a.addr, 0x1234u);
    EXPECT_EQ(m->fns.model_addr_resolve(m, 5, 0x10000, 0, &a), 0u);
    EXPECT_EQ(a.addr, 0x1000000000005ull);
    // A weight, and the input/output's index and sizes.
    ASSERT_EQ(m->fns.model_addr_resolve(m, 0, 0x1000, 1, &a), 0u);
    EXPECT_EQ(a.type, 4u);
    EXPECT_EQ(a.key_high, 0x1000u);
    EXPECT_EQ(a.sched1, 3u);
    // Low 0 under 0xA000 is the first input/output, issued before the DDR DLC memory. It reports
    // index 0 and size 0x80, the second entry of io.
    ASSERT_EQ(m->fns.model_addr_resolve(m, 0, 0xA000, 1, &a), 0u);
    EXPECT_EQ(a.type, 2u);
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(a.size, 0x80u);
    // Low 9 was never issued under 0xA000, so the result is all ones with type 7.
    EXPECT_EQ(m->fns.model_addr_resolve(m, 9, 0xA000, 0, &a), 0xFFFFFFFFu);
    EXPECT_EQ(a.type, 7u);
    // Arguments are low word, high word and core. For low 0 (io {0x40, 0x80}), core 1 sits at
    // 0x40, just after core 0's bytes. For low 1, the DDR DLC memory with sizes {0x1000, 0x1000},
    // core 1 sits at 0x1000.
    EXPECT_EQ(m->fns.model_get_core_offset(m, 0, 0xA000, 1), 0x40u);
    EXPECT_EQ(m->fns.model_get_core_offset(m, 1, 0xA000, 1), 0x1000u);
    // Each cluster batch of DDR memory has its own block.
    const uint32_t second = m->fns.model_get_batch_offset(m, 1, 0xA000, 1);
    EXPECT_NE(second, 0u);
    // Batch 0 has offset 0. The diff export must equal batch 2's offset minus batch 1's.
    EXPECT_EQ(m->fns.model_get_batch_offset(m, 1, 0xA000, 0), 0u);
    EXPECT_EQ(m->fns.model_get_batch_offset_diff(m, 1, 0xA000, 1, 2),
              m->fns.model_get_batch_offset(m, 1, 0xA000, 2) - second);
    rt_test::TakeLogLines();
    // batch_id 3 is out of range when model_batch is 3: the result is 0 with one log line.
    EXPECT_EQ(m->fns.model_get_batch_offset(m, 0, 0xA000, 3), 0u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "batch_id >= model->model_batch, batch_id: 3").size(), 1u);
    // High 0x8000 is outside the node's key range: the result is 0, and the full key appears in
    // the log.
    EXPECT_EQ(m->fns.model_get_core_offset(m, 0, 0x8000, 0), 0u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "key out of range. key: 0x800000000000").size(), 1u);
    uint32_t cores = 0;
    // The DDR DLC memory spans 2 cores. Low 0 under high 0x9000 was never issued, which gives
    // 500008; a null output pointer gives 500002.
    EXPECT_EQ(m->fns.model_get_mem_core_num(m, 1, 0xA000, &cores), 0u);
    EXPECT_EQ(cores, 2u);
    EXPECT_EQ(m->fns.model_get_mem_core_num(m, 0, 0x9000, &cores), 500008u);
    EXPECT_EQ(m->fns.model_get_mem_core_num(m, 0, 0xA000, nullptr), 500002u);
}

TEST_F(Model, VdspOpsListTheNodesPipes)
{
    Open(Host({""}));
    ASSERT_EQ(zvccrt_create_model(0, "net/a"), 0u);
    ASSERT_EQ(zvccrt_create_model_node(0, "net/a", 0, 0, 0), 0u);
    // ops starts with count 9 to show that the export sets the count to 0 when the node has no
    // pipes.
    zvccrt_vdsp_ops ops{9, nullptr};
    ASSERT_EQ(zvccrt_get_vdsp_ops(0, "net/a", &ops), 0u);  // none yet: an empty list
    EXPECT_EQ(ops.count, 0u);
    EXPECT_EQ(ops.buffer, nullptr);
    model_node_info* n = Node("net/a");
    // Pipes come back newest first: byte 3 from the second insert comes before bytes 1 and 2, and
    // count is the number of pipes, 2.
    ASSERT_EQ(n->ops._insert_vdsp_pipe(n, "\x01\x02", 2), 0);
    ASSERT_EQ(n->ops._insert_vdsp_pipe(n, "\x03", 1), 0);
    ASSERT_EQ(zvccrt_get_vdsp_ops(0, "net/a", &ops), 0u);
    ASSERT_EQ(ops.count, 2u);
    ASSERT_NE(ops.buffer, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(ops.buffer);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], 2);
    zvccrt_free_vdsp_ops(&ops);
    EXPECT_EQ(ops.buffer, nullptr);
}

}  // namespace
