// Scheduling, loading and running on the simulator: a model built through
// the exports (model and node, DLC memory, batch planning, layer split and
// instruction batches, plus the records scheduling leaves beside the layers)
// gives a model info image and a firmware image that are byte-exact on the
// card; the load request carries only the entry address; a run returns the
// simulated result; saved copies; and every refusal on the way.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "model_image_expect.h"
#include "model_image.h"
#include "oak_sim.h"
#include "rt_error.h"
#include "rt_model.h"
#include "rt_stream.h"
#include "tarnwick_dsp.h"
#include "zv_scratch.h"
#include "zv_test_case.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;
using devtest::Requests;
using namespace oaksim;

constexpr char kName[] = "net/img";
constexpr char kRunResult[] = R"({"run_result": 4660})";

std::string HexText(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ModelImage : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        unsetenv("ZVCC_RT_SSRAM2DDR_EN");
        unsetenv("ZVCC_RT_MODELSAVE_EN");
    }
    void TearDown() override
    {
        unsetenv("ZVCC_RT_SSRAM2DDR_EN");
        unsetenv("ZVCC_RT_MODELSAVE_EN");
        zvccrt_deinit(0);
    }
    void Open(const std::string& node = kRunResult, const std::string& extra = "")
    {
        Load(Host({node}, "kx5", extra));
        ASSERT_EQ(zvccrt_init(0), 0u);
        d_ = g_dev_list_find(0);
    }
    model_node_info* Record(const char* name = kName)
    {
        model_key key;
        rt_model_key_parse(name, &key);
        return static_cast<model_node_info*>(d_->ops.find_model_node(d_, &key));
    }
    model_node* Object(const char* name = kName) { return static_cast<model_node*>(Record(name)->object); }
    layer_node* Layer(model_node* m, uint32_t i)
    {
        rt_list_node* n = m->layers->first;
        while (i-- > 0 && n != nullptr) n = n->next;
        return n != nullptr ? static_cast<layer_node*>(n->item) : nullptr;
    }

    // The model through the exports: batch memory, ping-pong memory, one
    // input, and `layers` translated layers on cores 0 and 1.
    void Build(const char* name, uint32_t batch, uint32_t layers, bool inout = true, bool pingpong = true)
    {
        ASSERT_EQ(zvccrt_create_model(0, name), 0u);
        ASSERT_EQ(zvccrt_create_model_node(0, name, 0, 0, 0), 0u);
        uint32_t sizes[8] = {0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000};
        uint64_t key = 0, pp = 0, io = 0;
        ASSERT_EQ(zvccrt_malloc_dlc(0, name, 8, sizes, -1, ZVCCRT_DLC_SSRAM, &key), 0u);
        if (pingpong) {
            ASSERT_EQ(zvccrt_malloc_dlc(0, name, 8, sizes, -1, ZVCCRT_DLC_SSRAM | ZVCCRT_DLC_PINGPONG, &pp), 0u);
        }
        if (inout) {
            ASSERT_EQ(zvccrt_malloc_inout_model(0, name, 1, sizes, &io), 0u);
        }
        ASSERT_EQ(zvccrt_malloc_batch_model(0, name, batch), 0u);
        uint64_t keys[8] = {key, key};
        uint64_t offsets[8] = {0x40, 0x80};
        for (uint32_t i = 0; i < layers; ++i) {
            const zvccrt_layer_desc begin = Desc(10 + i), end = Desc(0);
            ASSERT_EQ(zvccrt_layer_split(0, name, 1, 0, nullptr, nullptr, 0, &begin), 0u);
            const std::vector<uint8_t> conv = Conv3x3(i % 2), load = BufferLoad(i % 2, key),
                                       exp = ExportMode(i % 2, i % 3);
            ASSERT_EQ(zvccrt_isa2csr(0, 0, conv.data(), 1), 0u);
            ASSERT_EQ(zvccrt_isa2csr(0, 0, load.data(), 1), 0u);
            ASSERT_EQ(zvccrt_isa2csr(0, 0, exp.data(), 1), 0u);
            ASSERT_EQ(zvccrt_layer_split(0, name, 0, 0, keys, offsets, 8, &end), 0u);
        }
    }

    // Records beside the layers as the translation and weight placement
    // leave them for the passes (the ping-pong and input/output records are
    // made again by the address passes): an ODMA layer slot with prefetch
    // registers, an ODMA weight source, an SSRAM image, a core's firmware
    // layers and locked weight, a DSP record on an ODSP core.
    void AddRecords(model_node* m)
    {
        model_node_info* n = m->node;
        const uint32_t B = m->model_batch;
        auto* pong = static_cast<model_pong_record*>(std::calloc(B * n->pingpong_index, sizeof(model_pong_record)));
        for (uint32_t i = 0; i < B * n->pingpong_index; ++i) {
            pong[i].store_id = 0x100 + i;
            pong[i].addr = 0x123456789ull + i;
        }
        m->pong = pong;
        auto* io = static_cast<model_inout_record*>(std::calloc(B * n->inout_index, sizeof(model_inout_record)));
        for (uint32_t i = 0; i < B * n->inout_index; ++i) {
            io[i].id = 0x200 + i;
            io[i].word = 0xDEAD;  // not in the image
            for (uint32_t w = 0; w < 4; ++w) io[i].data[w] = 0x11110000u * (w + 1) + i;
        }
        m->inout = io;
        m->input_head = 0xE0001000;
        layer_node* l0 = Layer(m, 0);
        const layer_op op{4, 0, 0x0A00000012345678ull};
        ASSERT_EQ(layer_node_op_insert(l0, LAYER_KIND_ODMA, 0, &op), 0u);
        const csr_entry odma_regs[] = {{0, 1}, {36, 0x0404}, {64, 0x1000}};
        for (const csr_entry& e : odma_regs) ASSERT_EQ(layer_node_csr_set(l0, LAYER_KIND_ODMA, 0, &e, 1), 0u);
        const csr_entry prefetch{8, 0x77};
        ASSERT_EQ(layer_node_csr_set(l0, LAYER_KIND_ODMA, 0, &prefetch, 4), 0u);
        model_layer_update(l0);
        odma_src_node* src = odma_src_node_new(m);
        ASSERT_NE(src, nullptr);
        src->index = 9;
        ASSERT_EQ(odma_src_op_insert(src, &op), 0u);
        const csr_entry src_reg{44, 0x3};
        ASSERT_EQ(odma_src_csr_set(src, &src_reg), 0u);
        ASSERT_EQ(ssram_image_new(l0, 0, 0x1234, 2), 0u);
        auto* image = static_cast<ssram_image*>(m->ssram_images->first->item);
        ASSERT_EQ(ssram_image_add_input(image, 0xE0002000, 0x40, 0x100000000ull), 0u);
        ASSERT_EQ(ssram_image_add_input(image, 0xE0003000, 0x80, 0x8), 0u);
        wdma_fw_core* core = wdma_fw_core_get(m, 1, 0x1000, 0x2000, 0);
        ASSERT_NE(core, nullptr);
        for (uint32_t k = 0; k < 2; ++k) {
            wdma_fw_layer* f = wdma_fw_layer_new(core, 1);
            ASSERT_NE(f, nullptr);
            for (uint32_t r : {1024u, 1028u, 1040u}) {
                const csr_entry e{r, 0};
                ASSERT_EQ(wdma_fw_layer_csr_set(f, &e), 0u);
            }
            for (uint32_t i = 0; i < 3 + 6 * k; ++i) {
                const wdma_fw_op fw{uint64_t{3} | uint64_t{i} << 8, 0xF000000000000000ull | i};
                ASSERT_EQ(wdma_fw_layer_append(f, &fw), 0u);
            }
            f->start_layer = Layer(m, 1);
        }
        wdma_locked_weight* locked = wdma_locked_weight_new(core, 5);
        ASSERT_NE(locked, nullptr);
        ASSERT_EQ(wdma_locked_weight_op_insert(locked, &op), 0u);
        const csr_entry lw{560, 1};
        ASSERT_EQ(wdma_locked_weight_csr_set(locked, &lw), 0u);
        // A DSP record of 30 bytes (padded to 32 in the image) on ODSP core 3
        // of a layer of its own after the DLC layers, which hand it their
        // output through a ping-pong buffer.
        auto* last = static_cast<layer_node*>(m->layers->last->item);
        addr_desc& out = static_cast<dlc_slot*>(layer_node_first_slot(last, LAYER_KIND_DLC))->addrs[DLC_ADDR_EXPORT];
        out.addr2 = 0xE0004000;
        out.index = 0;  // ping-pong store 0
        ASSERT_EQ(model_layer_insert(m, last->layer_id + 1, last->pipeline + 1), 0u);
        layer_node* dsp = static_cast<layer_node*>(m->layers->last->item);
        const uint32_t len = 30;
        auto* rec = static_cast<uint8_t*>(std::calloc(1, len));
        const uint32_t head[7] = {0xFF, 0x1234, len, 0, len, 0, len};
        std::memcpy(rec, head, sizeof head);
        rec[28] = 0xAB;
        rec[29] = 0xCD;
        ASSERT_EQ(layer_odsp_record_push(dsp, 3, rec), 0u);
        ASSERT_EQ(layer_node_op_insert(dsp, LAYER_KIND_ODSP, 3, &op), 0u);
        model_layer_update(dsp);
    }

    std::vector<uint8_t> Card(uint64_t addr, uint32_t size)
    {
        std::vector<uint8_t> out(size);
        EXPECT_EQ(d_->ops.memcpy_ddr(d_, addr, size, reinterpret_cast<uint64_t>(out.data()), 1), 0);
        return out;
    }
    static uint32_t U32(const std::vector<uint8_t>& b, size_t at)
    {
        uint32_t v = 0;
        std::memcpy(&v, &b[at], 4);
        return v;
    }

    device_info* d_ = nullptr;
};

TEST_F(ModelImage, ScheduledModelIsByteExactOnTheCardAndRuns)
{
    Open();
    Build(kName, 2, 3);
    model_node* m = Object();
    ASSERT_NE(m, nullptr);
    AddRecords(m);
    // Keep the object past scheduling to compare with what was scheduled.
    setenv("ZVCC_RT_SSRAM2DDR_EN", "3", 1);
    zvsim::ClearTrace();
    rt_test::TakeLogLines();
    ASSERT_EQ(zvccrt_model_schedule(0, kName), 0u);
    unsetenv("ZVCC_RT_SSRAM2DDR_EN");
    ASSERT_EQ(Object(), m);
    // The three translated layers and the DSP layer, each copied for batch 1,
    // a virtual layer, and the done layers of the DLC group, the ODSP group
    // and the model.
    EXPECT_EQ(m->layers->count, 12u);

    const uint32_t E = m->model_bin.entry;
    EXPECT_EQ(E % 64, 0u);
    std::vector<uint8_t> card = Card(m->model_bin.addr, m->model_bin.size);
    std::vector<uint8_t> expect = imagetest::ExpectedImage(m, E);
    ASSERT_EQ(card.size(), expect.size());
    std::memcpy(&expect[24], &card[24], 16);  // the instance digest aside
    EXPECT_EQ(card, expect);
    EXPECT_EQ(0, std::memcmp(card.data(), m->model_bin.host, card.size()));
    // Landmarks read straight from the card.
    EXPECT_EQ(U32(card, 4), 0xAAAAAAAAu);
    EXPECT_EQ(U32(card, 8), card.size());
    EXPECT_EQ(U32(card, 12), 0x00060102u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&card[96])), kName);
    EXPECT_EQ(U32(card, card.size() - 4), 0xAAAAAAAAu);
    EXPECT_EQ((U32(card, 44) >> 16) & 0xFF, 2u);  // model batch
    EXPECT_EQ(card[54], 1u);                      // one input/output
    EXPECT_EQ(card[55], 1u);                      // one ping-pong store
    EXPECT_NE(U32(card, 56), 0u);
    EXPECT_EQ(U32(card, 56) % 64, 0u);
    EXPECT_EQ(U32(card, 92) % 64, 0u);
    EXPECT_EQ(U32(card, 92) - E + 2 * 28 + 4, card.size());  // two entries, then the end mark
    bool any_digest = false;
    for (int i = 24; i < 40; ++i) any_digest = any_digest || card[i] != 0;
    EXPECT_TRUE(any_digest);

    // Firmware layers from 128-byte boundaries; the start registers point at them.
    const std::vector<uint8_t> fw = Card(m->wdma_fw.addr, m->wdma_fw.size);
    EXPECT_EQ(fw, imagetest::ExpectedFirmware(m));
    EXPECT_EQ(fw.size(), 128u + 10 * 16);  // the second layer's nine ops and its end
    auto* fw_layer = static_cast<wdma_fw_layer*>(wdma_fw_core_find(m, 1)->fw_layers->last->item);
    csr_entry low{1028, 0}, count{1040, 0};
    ASSERT_EQ(wdma_fw_layer_csr_get(fw_layer, &low), 0u);
    ASSERT_EQ(wdma_fw_layer_csr_get(fw_layer, &count), 0u);
    EXPECT_EQ(low.value, static_cast<uint32_t>(m->wdma_fw.addr + 128));
    EXPECT_EQ(count.value, 2u);  // ten ops in groups of eight

    // One load request with the entry address alone, nothing else in its record.
    const std::string trace = zvsim::Trace();
    EXPECT_EQ(Requests(trace, "0x40205604"), 1);
    EXPECT_NE(trace.find("0x40205604 entry=" + HexText(E) + " size="), std::string::npos) << trace;
    EXPECT_EQ(trace.find("reserved="), std::string::npos) << trace;
    EXPECT_EQ(Record()->ops.get_state(Record()), 1u);

    // A run: one run request and one output request.
    zvsim::ClearTrace();
    int32_t result = 0;
    ASSERT_EQ(zvccrt_run_model(0, kName, 1000, &result), 0u);
    EXPECT_EQ(result, 4660);
    const std::string run = zvsim::Trace();
    EXPECT_EQ(Requests(run, "0x40205602"), 1);
    EXPECT_EQ(Requests(run, "0xc0205611"), 1);
    EXPECT_EQ(run.find("reserved="), std::string::npos) << run;
    uint64_t entry = 0;
    ASSERT_EQ(zvccrt_model_addr(0, kName, &entry), 0u);
    EXPECT_EQ(entry, E);
}

// The passes on a model the runtime built: every layer grouped, synchronised
// and configured, the model closed by a done layer, message ids used once;
// the image on the card is the one of the scheduled layers.
TEST_F(ModelImage, SchedulingRunsThePassesOnTheRuntimesModel)
{
    Open();
    Build(kName, 2, 3);
    model_node* m = Object();
    ASSERT_NE(m, nullptr);
    setenv("ZVCC_RT_SSRAM2DDR_EN", "3", 1);
    rt_test::TakeLogLines();
    ASSERT_EQ(zvccrt_model_schedule(0, kName), 0u);
    unsetenv("ZVCC_RT_SSRAM2DDR_EN");
    ASSERT_EQ(Object(), m);
    ASSERT_GT(m->layers->count, 6u);  // the batch copies and the done layers
    uint32_t id = 0;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next, ++id) {
        auto* l = static_cast<layer_node*>(n->item);
        EXPECT_EQ(l->layer_id, id);
        if (l->group_flag != 0 || l->odma_mask == 0) continue;
        // A working layer with ODMA loads its registers and enables its channels.
        std::vector<uint32_t> keys;
        auto* ops = static_cast<rt_list*>(layer_node_get_map(l, LAYER_KIND_ODMA, 0, 0));
        for (rt_list_node* o = ops != nullptr ? ops->first : nullptr; o != nullptr; o = o->next) {
            keys.push_back(static_cast<layer_op*>(o->item)->key);
        }
        EXPECT_NE(std::find(keys.begin(), keys.end(), 4u), keys.end()) << id;
    }
    auto* last = static_cast<layer_node*>(m->layers->last->item);
    EXPECT_EQ(last->group_flag, uint32_t{LAYER_GROUP_MODEL_DONE});
    EXPECT_NE(m->model_group, 0u);
    EXPECT_NE(m->dlc_core_flag, 0u);
    EXPECT_GT(m->word_a, 1u);  // message ids handed out
    std::vector<uint32_t> sends;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        auto* l = static_cast<layer_node*>(n->item);
        for (uint32_t kind = 0; kind < 3; ++kind) {
            for (uint32_t i = 0; i < (kind == 0 ? l->odma_count : l->core_count); ++i) {
                auto* ops = static_cast<rt_list*>(layer_node_get_map(l, kind, i, 0));
                for (rt_list_node* o = ops != nullptr ? ops->first : nullptr; o != nullptr; o = o->next) {
                    const auto* op = static_cast<layer_op*>(o->item);
                    // Sends from the counter (transfer-queue sends carry the slot's ids).
                    const bool tieq = op->key == 17 || op->key == 21 || op->key == 29;
                    if ((op->word >> 56) == 20 && !tieq) sends.push_back(static_cast<uint32_t>(op->word & 0xFFFF));
                }
            }
        }
    }
    EXPECT_FALSE(sends.empty());
    std::sort(sends.begin(), sends.end());
    EXPECT_EQ(std::adjacent_find(sends.begin(), sends.end()), sends.end());
    // The image holds what the passes left.
    const uint32_t E = m->model_bin.entry;
    std::vector<uint8_t> card = Card(m->model_bin.addr, m->model_bin.size);
    std::vector<uint8_t> expect = imagetest::ExpectedImage(m, E);
    ASSERT_EQ(card.size(), expect.size());
    std::memcpy(&expect[24], &card[24], 16);  // the instance digest aside
    EXPECT_EQ(card, expect);
}

// The layer that starts the firmware layers holds their start registers: the
// firmware fill sets them once the firmware's card block is known, and the
// image carries the values it set, not those the layer had before.
TEST_F(ModelImage, FirmwareStartRegistersCarryTheFirmwareAddress)
{
    Open();
    Build(kName, 2, 3);
    model_node* m = Object();
    ASSERT_NE(m, nullptr);
    AddRecords(m);
    layer_node* start = Layer(m, 1);
    uint32_t slot = start->core_count;
    for (uint32_t c = 0; c < start->core_count; ++c) {
        if (start->dlc[c].active == 1 && start->dlc[c].index == 1) slot = c;
    }
    ASSERT_LT(slot, start->core_count);
    for (uint32_t r : {0x400u, 0x404u, 0x410u}) {
        const csr_entry e{r, 0};
        ASSERT_EQ(layer_node_csr_set(start, LAYER_KIND_DLC, slot, &e, 1), 0u);
    }
    setenv("ZVCC_RT_SSRAM2DDR_EN", "3", 1);
    ASSERT_EQ(zvccrt_model_schedule(0, kName), 0u);
    unsetenv("ZVCC_RT_SSRAM2DDR_EN");
    ASSERT_EQ(Object(), m);
    uint32_t low = 0;
    ASSERT_EQ(layer_node_csr_field_get(start, LAYER_KIND_DLC, 1, slot, &low, 0x404, 0xFFFFFFFFu, 0), 0u);
    EXPECT_EQ(low, static_cast<uint32_t>(m->wdma_fw.addr + 128));  // the last firmware layer's
    std::vector<uint8_t> card = Card(m->model_bin.addr, m->model_bin.size);
    std::vector<uint8_t> expect = imagetest::ExpectedImage(m, m->model_bin.entry);
    ASSERT_EQ(card.size(), expect.size());
    std::memcpy(&expect[24], &card[24], 16);  // the instance digest aside
    EXPECT_EQ(card, expect);
}

TEST_F(ModelImage, ValueOnlyRegistersInIdmaModeTwo)
{
    Open();
    Build(kName, 1, 1, false, false);
    model_node* m = Object();
    AddRecords(m);
    hw_global_params p{};
    p.idma = 2;
    ASSERT_EQ(zvccrt_model_global_params(0, kName, &p), 0u);
    m->word_b = 0;  // inputs not kept in card memory: the prefetch map stays
    setenv("ZVCC_RT_SSRAM2DDR_EN", "3", 1);
    ASSERT_EQ(zvccrt_model_schedule(0, kName), 0u);
    unsetenv("ZVCC_RT_SSRAM2DDR_EN");
    std::vector<uint8_t> card = Card(m->model_bin.addr, m->model_bin.size);
    std::vector<uint8_t> expect = imagetest::ExpectedImage(m, m->model_bin.entry);
    std::memcpy(&expect[24], &card[24], 16);
    EXPECT_EQ(card, expect);
    EXPECT_EQ(card[47], 2u);
    // The ODMA layer element: its register entries are 4 bytes each.
    const uint32_t dir_m = U32(card, 72) - m->model_bin.entry;
    const uint32_t first = U32(card, dir_m + 16) - m->model_bin.entry;
    const uint32_t ops = card[first + 8], regs = card[first + 10];
    EXPECT_EQ(U32(card, first + 44) - U32(card, first + 24), regs * 4u);
    EXPECT_EQ(U32(card, first + 24) - U32(card, first + 20), ops * 8u);
}

// Layer elements of every shape, generated straight from the layers (no
// passes, no layer update, which would drop slots without the registers it
// looks for): ODMA
// layers with both engines (prefetch registers on engine 1 alone, or on
// engine 0 alone), a DLC slot whose register map has grown past 64 buckets
// beside its two transfer-queue maps, slots with registers and no ops or ops
// and nothing else, ODSP slots with several DSP records (padded to 4 bytes)
// or none; the same model in a second image, in which nothing may differ
// but the instance digest.
TEST_F(ModelImage, LayerElementsOfEveryShapeAreByteExact)
{
    Open();
    Build(kName, 1, 1, false, false);
    model_node* m = Object();
    ASSERT_NE(m, nullptr);
    ASSERT_GE(m->odma_num, 2u);
    ASSERT_GE(m->core_num, 3u);
    auto add_layer = [&]() -> layer_node* {
        auto* last = static_cast<layer_node*>(m->layers->last->item);
        EXPECT_EQ(model_layer_insert(m, last->layer_id + 1, last->pipeline + 1), 0u);
        return static_cast<layer_node*>(m->layers->last->item);
    };
    auto ops = [](layer_node* l, uint32_t kind, uint32_t index, uint32_t count) {
        for (uint32_t k = 0; k < count; ++k) {
            const layer_op op{4 + k, 0, uint64_t{kind + 1} << 56 | uint64_t{index} << 8 | k};
            ASSERT_EQ(layer_node_op_insert(l, kind, index, &op), 0u);
        }
    };
    auto regs = [](layer_node* l, uint32_t kind, uint32_t index, uint32_t k, uint32_t count, uint32_t first) {
        for (uint32_t r = 0; r < count; ++r) {
            const csr_entry e{first + 4 * r, 0x1000u * k + r};
            ASSERT_EQ(layer_node_csr_set(l, kind, index, &e, k), 0u);
        }
    };
    auto record = [](layer_node* l, uint32_t core, uint32_t len) {
        auto* rec = static_cast<uint8_t*>(std::calloc(1, len));
        const uint32_t head[3] = {0xFF, 0x1234, len};
        std::memcpy(rec, head, sizeof head);
        for (uint32_t i = sizeof head; i < len; ++i) rec[i] = static_cast<uint8_t>(0xA0 + i);
        ASSERT_EQ(layer_odsp_record_push(l, core, rec), 0u);
    };
    layer_node* a = add_layer();
    ops(a, LAYER_KIND_ODMA, 0, 2);
    regs(a, LAYER_KIND_ODMA, 0, 1, 3, 0);
    ops(a, LAYER_KIND_ODMA, 1, 1);
    regs(a, LAYER_KIND_ODMA, 1, 1, 2, 64);
    regs(a, LAYER_KIND_ODMA, 1, 4, 2, 8);
    ops(a, LAYER_KIND_DLC, 0, 3);
    regs(a, LAYER_KIND_DLC, 0, 1, 70, 0x100);
    regs(a, LAYER_KIND_DLC, 0, 2, 3, 0x40);
    regs(a, LAYER_KIND_DLC, 0, 3, 2, 0x80);
    regs(a, LAYER_KIND_DLC, 2, 1, 5, 0x200);
    ops(a, LAYER_KIND_ODSP, 1, 2);
    record(a, 1, 30);
    record(a, 1, 32);
    record(a, 1, 41);
    layer_node* b = add_layer();
    ops(b, LAYER_KIND_DLC, 1, 2);
    ops(b, LAYER_KIND_ODSP, 2, 1);
    regs(b, LAYER_KIND_ODMA, 0, 4, 1, 12);
    ASSERT_GT(a->dlc[0].csr->bucket_count, 64u);

    std::vector<uint8_t> first;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(zvccrt_model_gen_model_info(m), 0u);
        const auto* host = static_cast<const uint8_t*>(m->model_bin.host);
        std::vector<uint8_t> image(host, host + m->model_bin.size);
        std::vector<uint8_t> expect = imagetest::ExpectedImage(m, m->model_bin.entry);
        ASSERT_EQ(image.size(), expect.size());
        std::memcpy(&expect[24], &image[24], 16);  // the instance digest aside
        EXPECT_EQ(image, expect) << "round " << round;
        std::fill(image.begin() + 24, image.begin() + 40, uint8_t{0});
        if (round == 0) {
            first = image;
            Record()->ops.free_model_bin(Record(), m->model_bin.addr);
            m->model_bin.addr = 0;
        } else {
            EXPECT_EQ(image, first);
        }
    }
}

TEST_F(ModelImage, ReadyAfterLoadingAndTheObjectIsReleased)
{
    Open();
    Build(kName, 1, 2, false, false);
    ASSERT_EQ(zvccrt_model_schedule(0, kName), 0u);
    EXPECT_EQ(Record()->object, nullptr);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "wdma fw size is 0").size(), 1u);
    zvsim::ClearTrace();
    EXPECT_EQ(zvccrt_create_model_node(0, kName, 0, 0, 0), 1u);
    EXPECT_EQ(zvccrt_model_schedule(0, kName), 0u);
    EXPECT_EQ(Requests(zvsim::Trace(), "0x40205604"), 0);
    // A second explicit load has no image left to copy.
    EXPECT_EQ(zvccrt_load_model(0, kName), 500082u);
    int32_t result = -1;
    EXPECT_EQ(zvccrt_run_model(0, kName, 1000, &result), 0u);
    EXPECT_EQ(result, 4660);
    // The second create took a reference: drop both.
    zvccrt_destroy_model_node(0, kName);
}

TEST_F(ModelImage, TwoImagesOfOneNameCarryDifferentDigests)
{
    Open();
    Build("net/a", 1, 1, false, false);
    setenv("ZVCC_RT_SSRAM2DDR_EN", "3", 1);
    ASSERT_EQ(zvccrt_model_schedule(0, "net/a"), 0u);
    unsetenv("ZVCC_RT_SSRAM2DDR_EN");
    model_node* a = Object("net/a");
    const std::vector<uint8_t> first(static_cast<uint8_t*>(a->model_bin.host) + 24,
                                     static_cast<uint8_t*>(a->model_bin.host) + 40);
    // The same node generated again: a new instance digest.
    ASSERT_EQ(zvccrt_model_gen_model_info(a), 0u);
    const std::vector<uint8_t> second(static_cast<uint8_t*>(a->model_bin.host) + 24,
                                      static_cast<uint8_t*>(a->model_bin.host) + 40);
    EXPECT_NE(first, second);
    const auto lines = rt_test::LinesWith(rt_test::TakeLogLines(), "model_name: net/a  md5: ");
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(ModelImage, SavedCopiesHoldTheImagesAndThePrintersRun)
{
    Open();
    zvtest::ScratchWorkDir cwd("zvccrt-image-");  // the saved copies go here
    Build(kName, 1, 1, false, false);
    model_node* m = Object();
    AddRecords(m);
    // A pixel-shuffle record on ODSP core 3, for the DSP record printer.
    dsp_tensor_desc t{};
    t.key = 0x900000000000ull;  // the node's first SSRAM memory
    t.dims_num = 1;
    dsp_op_desc op{};
    op.word0 = 0xFFu | 11u << 8 | 3u << 24;
    op.input_num = 1;
    op.inputs = &t;
    op.output_num = 1;
    op.outputs = &t;
    ASSERT_EQ(dsp_record_build(Layer(m, 0), &op), 0u);
    setenv("ZVCC_RT_MODELSAVE_EN", "1", 1);
    setenv("ZVCC_RT_SSRAM2DDR_EN", "3", 1);
    rt_test::TakeLogLines();
    ASSERT_EQ(zvccrt_model_schedule(0, kName), 0u);
    char info[128], fw[128];
    std::snprintf(info, sizeof info, "net_img_info_0x%llx_0x%x.bin", static_cast<unsigned long long>(m->model_bin.addr),
                  m->model_bin.entry);
    std::snprintf(fw, sizeof fw, "net_img_wdma_fw_0x%llx.bin", static_cast<unsigned long long>(m->wdma_fw.addr));
    const std::vector<uint8_t> saved_info = ReadFile(cwd / info);
    EXPECT_EQ(saved_info, Card(m->model_bin.addr, m->model_bin.size));
    EXPECT_EQ(ReadFile(cwd / fw), Card(m->wdma_fw.addr, m->wdma_fw.size));
    const auto lines = rt_test::TakeLogLines();
    EXPECT_EQ(rt_test::LinesWith(lines, std::string("model bin file:") + info).size(), 1u);
    EXPECT_FALSE(rt_test::LinesWith(lines, "----model bin info----").empty());
    EXPECT_FALSE(rt_test::LinesWith(lines, "----csr----").empty());
    EXPECT_FALSE(rt_test::LinesWith(lines, "----odsp----").empty());
    EXPECT_FALSE(rt_test::LinesWith(lines, "zvcc_pixelshuffle").empty());  // the DSP record printer
}

TEST_F(ModelImage, SavedCopyIsNeverWrittenThroughALink)
{
    Open();
    zvtest::ScratchWorkDir cwd("zvccrt-image-");  // the saved copies go here
    Build(kName, 1, 1, false, false);
    model_node* m = Object();
    // Where the image will go: zone 1's first block is predictable after a probe.
    zvccrt_model_bin_entry probe{};
    ASSERT_EQ(zvccrt_malloc_model_bin(0, kName, 0x100, &probe), 0u);
    ASSERT_EQ(zvccrt_free_model_bin(0, kName, static_cast<uint32_t>(probe.addr)), 0u);
    setenv("ZVCC_RT_MODELSAVE_EN", "1", 1);
    setenv("ZVCC_RT_SSRAM2DDR_EN", "3", 1);
    // Links under every name the image could get in the first bank.
    const std::string target = cwd / "victim";
    for (uint64_t a = probe.addr; a < probe.addr + 0x10000; a += 0x1000) {
        char name[128];
        std::snprintf(name, sizeof name, "net_img_info_0x%llx_0x%x.bin", static_cast<unsigned long long>(a),
                      static_cast<uint32_t>(probe.offset + (a - probe.addr)));
        ASSERT_EQ(symlink(target.c_str(), name), 0);
    }
    rt_test::TakeLogLines();
    EXPECT_EQ(zvccrt_model_schedule(0, kName), 500095u);
    EXPECT_FALSE(rt_test::LinesWith(rt_test::TakeLogLines(), "open error").empty());
    struct stat st;
    EXPECT_NE(lstat(target.c_str(), &st), 0);  // nothing created through the link
    EXPECT_EQ(m->model_bin.host, nullptr);     // released after the failure
}

// Whatever stands under the saved copy's name that is not a regular file
// (a FIFO, a folder, a link to a device) fails the schedule at once, without
// waiting on it and without writing into it.
TEST_F(ModelImage, SavedCopyIsWrittenOnlyIntoARegularFile)
{
    struct Row {
        const char* what;
        int kind;  // 0 FIFO, 1 folder, 2 link to /dev/zero
    };
    const Row rows[] = {{"FIFO", 0}, {"folder", 1}, {"link to /dev/zero", 2}};
    signal(SIGPIPE, SIG_IGN);  // a write that a FIFO's reader left fails instead of ending the test
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Open();
        zvtest::ScratchWorkDir cwd("zvccrt-image-");
        Build(kName, 1, 1, false, false);
        zvccrt_model_bin_entry probe{};
        ASSERT_EQ(zvccrt_malloc_model_bin(0, kName, 0x100, &probe), 0u);
        ASSERT_EQ(zvccrt_free_model_bin(0, kName, static_cast<uint32_t>(probe.addr)), 0u);
        setenv("ZVCC_RT_MODELSAVE_EN", "1", 1);
        std::vector<std::string> names;
        for (uint64_t a = probe.addr; a < probe.addr + 0x10000; a += 0x1000) {
            char name[128];
            std::snprintf(name, sizeof name, "net_img_info_0x%llx_0x%x.bin", static_cast<unsigned long long>(a),
                          static_cast<uint32_t>(probe.offset + (a - probe.addr)));
            names.push_back(cwd / name);
            const int made = r.kind == 0   ? mkfifo(names.back().c_str(), 0600)
                             : r.kind == 1 ? mkdir(names.back().c_str(), 0700)
                                           : symlink("/dev/zero", names.back().c_str());
            ASSERT_EQ(made, 0);
        }
        rt_test::TakeLogLines();
        // At most a second; a schedule that waits on a FIFO is freed by
        // opening the FIFOs' reading ends without blocking, and fails the test.
        auto result = std::async(std::launch::async, [] { return zvccrt_model_schedule(0, kName); });
        if (result.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            ADD_FAILURE() << "the schedule still waits after a second";
            while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                for (const std::string& n : names) {
                    const int fd = open(n.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) close(fd);
                }
            }
        }
        EXPECT_EQ(result.get(), 500095u);
        EXPECT_FALSE(rt_test::LinesWith(rt_test::TakeLogLines(), "file:").empty());
        unsetenv("ZVCC_RT_MODELSAVE_EN");
        zvccrt_deinit(0);
    }
}

// The model information needs the ping-pong and input/output tables that
// scheduling makes for a node with ping-pong memory or inputs.
TEST_F(ModelImage, ModelInfoNeedsTheScheduledTables)
{
    for (int setup : {1, 2}) {
        SCOPED_TRACE(setup);
        Open();
        Build(kName, 1, 1, setup == 2, setup == 1);
        rt_test::TakeLogLines();
        EXPECT_EQ(zvccrt_model_gen_model_info(Object()), 500082u);
        EXPECT_FALSE(rt_test::LinesWith(rt_test::TakeLogLines(), "zvccrt_model_gen_model_info: ret:500082").empty());
        zvccrt_deinit(0);
    }
}

struct Refusal : zvtest::NamedCase<Refusal> {
    std::string node;   // the die's runtime_node member
    std::string extra;  // further host members
    int setup;          // 0 none, 3 no layers
    uint32_t expect;
    const char* log;
};

class ScheduleRefusal : public ModelImage, public testing::WithParamInterface<Refusal> {};

const char kTinyZone1[] =
    R"({"zones": [{"entry": 2147483648, "banks": [[16777216, 50331648]]},
                  {"entry": 2164260864, "entry2": 2181038080, "banks": [[67108864, 256]]},
                  {"entry": 2197815296, "align": 65536, "banks": [[134217728, 67108864]]},
                  {"entry": 2214592512, "banks": [[536870912, 2684354560]]},
                  {"entry": 2231369728, "align": 65536, "banks": [[201326592, 67108864]]}]})";

TEST_P(ScheduleRefusal, GivesItsCodeAndReleasesTheObject)
{
    const Refusal& c = GetParam();
    Open(c.node, c.extra);
    if (c.setup == 3) {
        ASSERT_EQ(zvccrt_create_model(0, kName), 0u);
        ASSERT_EQ(zvccrt_create_model_node(0, kName, 0, 0, 0), 0u);
    } else {
        Build(kName, 1, 1, false, false);
    }
    rt_test::TakeLogLines();
    EXPECT_EQ(zvccrt_model_schedule(0, kName), c.expect);
    EXPECT_FALSE(rt_test::LinesWith(rt_test::TakeLogLines(), c.log).empty()) << c.log;
    EXPECT_EQ(Record()->object, nullptr);
    EXPECT_NE(Record()->ops.get_state(Record()), 1u);
    int32_t result = 0;
    EXPECT_EQ(zvccrt_run_model(0, kName, 1000, &result), 500084u);  // nothing loaded to run
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleRefusal,
    testing::Values(Refusal{{"no_layers"}, kRunResult, "", 3, 500003, "ret:500003, Incorrect batch size"},
                    Refusal{{"no_card_block"}, kTinyZone1, "", 0, 500095, "ret:500095"},
                    Refusal{{"load_refused"},
                            kRunResult,
                            R"(, "faults": [{"request": "0x40205604", "errno": 5}])",
                            0,
                            500083,
                            "ioctl ZVCC_LOAD_MODEL model: net/img, error : "}),
    zvtest::CaseName());

TEST_F(ModelImage, RunRefusals)
{
    Open();
    Build(kName, 1, 1, false, false);
    int32_t result = 0;
    // Nothing loaded yet: no main binary.
    EXPECT_EQ(zvccrt_run_model(0, kName, 1000, &result), 500084u);
    uint64_t entry = 7;
    EXPECT_EQ(zvccrt_model_addr(0, kName, &entry), 500086u);
    EXPECT_EQ(entry, 0u);
    ASSERT_EQ(zvccrt_model_schedule(0, kName), 0u);
    EXPECT_EQ(zvccrt_run_model(0, kName, 1000, nullptr), RT_ERR_ARGUMENT);
    EXPECT_EQ(zvccrt_run_model(0, "net/none", 1000, &result), 500082u);
    EXPECT_EQ(zvccrt_run_model(1, kName, 1000, &result), RT_ERR_DEVICE);
    // A time-out below 10: the run is started, its id given back.
    zvsim::ClearTrace();
    EXPECT_EQ(zvccrt_run_model(0, kName, 5, &result), 500084u);
    EXPECT_EQ(Requests(zvsim::Trace(), "0x40205602"), 1);
    EXPECT_EQ(d_->stream_ids.id_used, 0u);
    // No run id free: no request at all.
    rt_id_manager one;
    ASSERT_EQ(rt_id_manager_init(&one, "one", 0x80000000u, 0x80000000u), 0);
    uint32_t taken = 0;
    ASSERT_EQ(rt_id_get(&one, &taken), 0);
    std::swap(one, d_->stream_ids);
    zvsim::ClearTrace();
    EXPECT_EQ(zvccrt_run_model(0, kName, 1000, &result), 500084u);
    std::swap(one, d_->stream_ids);
    rt_id_manager_destroy(&one);
    EXPECT_EQ(Requests(zvsim::Trace(), "0x40205602"), 0);
    EXPECT_FALSE(rt_test::LinesWith(rt_test::TakeLogLines(), "rt_id_get failed.").empty());
    // The late output of the timed-out run is still there: a run gets its own.
    EXPECT_EQ(zvccrt_run_model(0, kName, 1000, &result), 0u);
}

}  // namespace

// ------------------------------------------------------- hardware tuning
namespace {

class HwConfig : public ModelImage {
protected:
    // Two layers (pipelines 10 and 11, DLC cores 0 and 1); layer 0 also runs ODMA engine 0.
    model_node* Two()
    {
        Open();
        Build(kName, 1, 2, false, false);
        model_node* m = Object();
        const csr_entry en{0, 1};
        EXPECT_EQ(layer_node_csr_set(Layer(m, 0), LAYER_KIND_ODMA, 0, &en, 1), 0u);
        model_layer_update(Layer(m, 0));
        return m;
    }
    static uint32_t Reg(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr)
    {
        csr_entry e{addr, 0};
        return layer_node_csr_get(l, kind, index, &e, 1) == 0 ? e.value : 0xDEAD;
    }
};

TEST_F(HwConfig, GlobalParamsTuneEveryActiveEngine)
{
    model_node* m = Two();
    layer_node* l0 = Layer(m, 0);
    const uint32_t export_cfg = Reg(l0, LAYER_KIND_DLC, 0, 6144);
    hw_global_params p{};
    p.idma = 1;
    p.prefetch_threshold = 5;
    p.dlc_reg120_b8 = 3;
    p.odma_outstand_rd = 7;
    p.odma_outstand_wr = 9;
    p.odma_burst_bound = 2;
    p.dlc_reg120_b0 = 1;
    p.wdma_outstand = 4;
    p.wdma_burst_len = 0x10;
    p.dlc_reg120_b4 = 6;
    p.rd_engine_src = 0x11;
    p.flag_b = 1;
    ASSERT_EQ(zvccrt_model_global_params(0, kName, &p), 0u);
    EXPECT_EQ(m->idma, 1u);
    EXPECT_EQ(Reg(l0, LAYER_KIND_ODMA, 0, 36), 7u | 9u << 8);
    EXPECT_EQ(Reg(l0, LAYER_KIND_ODMA, 0, 40), 2u);
    EXPECT_EQ(Reg(l0, LAYER_KIND_DLC, 0, 6144), (export_cfg & ~0x7FFF800u) | 5u << 11);
    EXPECT_EQ(Reg(l0, LAYER_KIND_DLC, 0, 120), 1u | 6u << 4 | 3u << 8);
    EXPECT_EQ(Reg(l0, LAYER_KIND_DLC, 0, 1072), 0x10u | 4u << 8);
    EXPECT_EQ(Reg(l0, LAYER_KIND_DLC, 0, 4312) & 0x3E000u, 0x11u << 13);
    EXPECT_EQ(Reg(l0, LAYER_KIND_DLC, 1, 120), 0xDEADu);  // core 1 has no work in layer 0
    EXPECT_EQ(Reg(Layer(m, 1), LAYER_KIND_DLC, 1, 1072), 0x10u | 4u << 8);
    EXPECT_EQ(Reg(Layer(m, 1), LAYER_KIND_ODMA, 0, 36), 0xDEADu);
    EXPECT_EQ(l0->hw_flag, 1u);
    p.flag_a = 1;
    p.hw_value = 3;
    EXPECT_EQ(zvccrt_model_global_params(0, kName, &p), 500092u);
    EXPECT_FALSE(rt_test::LinesWith(rt_test::TakeLogLines(), "ret:500092").empty());
    EXPECT_EQ(zvccrt_model_global_params(0, kName, nullptr), RT_ERR_ARGUMENT);
    EXPECT_EQ(zvccrt_model_global_params(0, "net/none", &p), 500082u);
}

TEST_F(HwConfig, PipelineParamsTuneTheFirstLayerOfThePipelineOnly)
{
    model_node* m = Two();
    hw_pipeline_params p{};
    p.pipeline = 99;
    p.wdma_burst_len = 0x20;
    ASSERT_EQ(zvccrt_model_pipeline_params(0, kName, &p), 0u);
    EXPECT_EQ(Reg(Layer(m, 0), LAYER_KIND_DLC, 0, 1072), 0xDEADu);
    EXPECT_EQ(Reg(Layer(m, 1), LAYER_KIND_DLC, 1, 1072), 0xDEADu);
    p.pipeline = 11;
    p.flag_c = 1;
    p.hw_value = 4;
    ASSERT_EQ(zvccrt_model_pipeline_params(0, kName, &p), 0u);
    EXPECT_EQ(Reg(Layer(m, 0), LAYER_KIND_DLC, 0, 1072), 0xDEADu);
    EXPECT_EQ(Reg(Layer(m, 1), LAYER_KIND_DLC, 1, 1072), 0x20u);
    EXPECT_EQ(Layer(m, 1)->hw_flag, 1u);
    EXPECT_EQ(Layer(m, 1)->hw_value, 4u);
    EXPECT_EQ(Layer(m, 0)->hw_flag, 0u);
    // Flag A with a value: stored, then refused before any register.
    p.flag_a = 1;
    p.hw_value = 2;
    p.wdma_burst_len = 0x30;
    EXPECT_EQ(zvccrt_model_pipeline_params(0, kName, &p), 500092u);
    EXPECT_EQ(Layer(m, 1)->hw_value, 2u);
    EXPECT_EQ(Reg(Layer(m, 1), LAYER_KIND_DLC, 1, 1072), 0x20u);
}

TEST_F(HwConfig, ReadyModelsEmptyModelsAndTheBatchSize)
{
    Open();
    ASSERT_EQ(zvccrt_create_model(0, kName), 0u);
    ASSERT_EQ(zvccrt_create_model_node(0, kName, 0, 0, 0), 0u);
    uint32_t batch = 9;
    EXPECT_EQ(zvccrt_model_get_batchsize(0, kName, &batch), RT_ERR_BATCH_SIZE);
    EXPECT_EQ(batch, 9u);
    hw_global_params g{};
    g.idma = 2;
    g.flag_a = 1;
    g.hw_value = 1;
    EXPECT_EQ(zvccrt_model_global_params(0, kName, &g), 0u);  // no layer to refuse
    EXPECT_EQ(Object()->idma, 2u);
    ASSERT_EQ(zvccrt_malloc_batch_model(0, kName, 3), 0u);
    EXPECT_EQ(zvccrt_model_get_batchsize(0, kName, &batch), 0u);
    EXPECT_EQ(batch, 3u);
    Record()->ops.set_state(Record(), 1);
    g.idma = 0;
    EXPECT_EQ(zvccrt_model_global_params(0, kName, &g), 0u);
    EXPECT_EQ(Object()->idma, 2u);
    hw_pipeline_params p{};
    EXPECT_EQ(zvccrt_model_pipeline_params(0, kName, &p), 0u);
}

}  // namespace
