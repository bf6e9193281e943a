// The model printers over a fixed model node: two layers (ODMA, DLC and ODSP
// slots with ops, registers, prefetch and TIEQ maps, a DSP record; a layer
// that is virtual, done and converted from firmware), firmware cores with
// locked weights and firmware layers, an ODMA weight source, SSRAM images,
// pong records and a VDSP record. Golden text in golden/model_print.txt
// (ZV_UPDATE_GOLDEN=1 rewrites it). The DDR dump after a run over the same
// node, reading "card memory" from a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "model_data_operations.h"
#include "rt_test_log.h"
#include "zv_scratch.h"

namespace {

// Matches list items whose first four bytes equal the key's, so the lists look records up by a
// leading 32-bit word.
int first_word_equal(void* item, void* key) { return std::memcmp(item, key, 4) == 0; }
// Given to the layer list as its ordering callback; it compares two layers only by layer_id.
bool id_order(void* existing, void* item)
{
    return static_cast<layer_node*>(existing)->layer_id >= static_cast<layer_node*>(item)->layer_id;
}
uint64_t Op(uint64_t opcode, uint64_t fields) { return (opcode << 56) | fields; }

// A DSP record of `kind` with one input and one output, no parameters.
void* Record(uint8_t kind)
{
    // The record is 156 bytes: a 28-byte head followed by 128 bytes. Two 72-byte slots after it
    // are allocated as well, and ModelDump writes address records into them at offsets 156 and
    // 228.
    const uint32_t len = 28 + 128;
    auto* r = static_cast<uint8_t*>(std::calloc(1, len + 2 * 72));
    // The third word holds the length 156. The 28 and 92 in this head are the same offsets at
    // which the input and output addresses are written below.
    const uint32_t head[7] = {0xFFu | uint32_t{kind} << 8, 0x4400, len, 1, 28, 1, 92};
    std::memcpy(r, head, sizeof head);
    const uint64_t in = 0x80001000;
    const uint64_t out = 0x80002000;
    std::memcpy(r + 28, &in, 8);
    std::memcpy(r + 92, &out, 8);
    return r;
}

class ModelPrinters : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        // The printers run with ZVCC_RT_MODELSAVE_EN set to 1, and TearDown removes it again.
        setenv("ZVCC_RT_MODELSAVE_EN", "1", 1);
        // Zeroes the whole node, so every field not set below reads as zero.
        std::memset(&m_, 0, sizeof m_);
        std::strcpy(m_.name, "net/a");
        m_.odma_num = 2;
        m_.core_num = 2;
        m_.model_batch = 4;
        m_.cluster_batch = 2;
        m_.model_group = 1;
        m_.idma = 2;
        m_.dlc_core_flag = 0x3;
        m_.odsp_core_flag = 0x1;
        m_.dlc_group_num = 1;
        m_.odsp_group_num = 1;
        m_.input_head = 0x1200;
        m_.model_bin.size = 0x8000;
        m_.layers = rt_list_create(model_layer_list_free, first_word_equal, id_order);
        m_.wdma_fw_cores = rt_list_create(wdma_fw_core_free, first_word_equal, nullptr);
        m_.odma_srcs = rt_list_create(odma_src_node_free, nullptr, nullptr);
        m_.vdsp_ops = rt_list_create(std::free, nullptr, nullptr);
        m_.ssram_images = rt_list_create(ssram_image_free, nullptr, nullptr);
        node_ = static_cast<model_node_info*>(std::calloc(1, sizeof(model_node_info)));
        // The first two entries of core_map hold 2 and 3; the rest are all-ones.
        const uint32_t phys[8] = {2, 3, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        std::memcpy(node_->core_map, phys, sizeof phys);
        node_->inout_index = 3;
        node_->pingpong_index = 2;
        m_.node = node_;
        dlc_[0].csr_base = 0x40000000;
        dlc_[1].csr_base = 0x40100000;
        odma_[0].base = 0x30000000;
        odma_[1].base = 0x30010000;
        base_.soc.core_num = 2;
        base_.soc.odma_num = 2;
        base_.dlc = dlc_;
        base_.odma = odma_;
        device_.base = &base_;
        m_.device = &device_;
        // Holds four 24-byte records, each with its store at offset 0 and an address at offset 16.
        // The stores go 10, 11, 10, 11 and the addresses 0x90000000, 0x90001000 and so on.
        auto* pong = static_cast<uint64_t*>(std::calloc(4, 24));  // 2 batches x 2 stores
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t store = 10 + i % 2;
            std::memcpy(reinterpret_cast<uint8_t*>(pong) + 24 * i, &store, 4);
            const uint64_t addr = 0x90000000ull + 0x1000 * i;
            std::memcpy(reinterpret_cast<uint8_t*>(pong) + 24 * i + 16, &addr, 8);
        }
        m_.pong = pong;
        // Fill comes last because it needs the lists, the device chain and the node info set up
        // above.
        Fill();
    }
    void TearDown() override
    {
        // Only the lists free their items. The pong block and the node info are plain allocations
        // and are freed one by one.
        for (rt_list* l : {m_.layers, m_.wdma_fw_cores, m_.odma_srcs, m_.vdsp_ops, m_.ssram_images}) {
            rt_list_destroy(l);
        }
        std::free(m_.pong);
        std::free(node_);
        unsetenv("ZVCC_RT_MODELSAVE_EN");
    }
    // An ASSERT failure here returns only from this helper, so Fill continues after it.
    void Set(layer_node* l, uint32_t kind, uint32_t index, uint32_t k, uint32_t addr, uint32_t value)
    {
        const csr_entry e{addr, value};
        ASSERT_EQ(layer_node_csr_set(l, kind, index, &e, k), 0u);
    }
    void Fill()
    {
        // The first argument is the layer id. The ssram image test shows an image taking its
        // layer_id from this value.
        ASSERT_EQ(model_layer_insert(&m_, 0, 5), 0u);
        ASSERT_EQ(model_layer_insert(&m_, 1, 6), 0u);
        // With id_order the first item is layer 0 and the last is layer 1.
        auto* a = static_cast<layer_node*>(m_.layers->first->item);
        auto* b = static_cast<layer_node*>(m_.layers->last->item);
        // The three ops are: opcode 0; opcode 40 with value 0x1234 at address 0x44; and opcode 71,
        // which is outside the op set and prints as hex only. Each one goes to ODMA slot 0 and DLC
        // slot 1, and ODSP slot 0 gets only the second.
        const layer_op ops[] = {{1, 0, Op(0, 0)}, {2, 0, Op(40, (0x1234ull << 32) | 0x44)}, {3, 0, Op(71, 5)}};
        for (const layer_op& op : ops) {
            ASSERT_EQ(layer_node_op_insert(a, LAYER_KIND_ODMA, 0, &op), 0u);
            ASSERT_EQ(layer_node_op_insert(a, LAYER_KIND_DLC, 1, &op), 0u);
        }
        ASSERT_EQ(layer_node_op_insert(a, LAYER_KIND_ODSP, 0, &ops[1]), 0u);
        Set(a, LAYER_KIND_ODMA, 0, 1, 0x40, 1);
        Set(a, LAYER_KIND_ODMA, 0, 1, 0x8, 2);
        Set(a, LAYER_KIND_ODMA, 0, 1, 0x24, 3);
        Set(a, LAYER_KIND_ODMA, 0, 4, 0x100, 4);
        Set(a, LAYER_KIND_DLC, 1, 1, 0x10, 0x55);
        Set(a, LAYER_KIND_DLC, 1, 1, 0x0, 0x66);
        Set(a, LAYER_KIND_DLC, 1, 2, 0x1000, 7);
        Set(a, LAYER_KIND_DLC, 1, 3, 0x1004, 8);
        // ModelDump later finds this kind-209 record again as the first entry of
        // a->odsp[0].records.
        ASSERT_EQ(layer_odsp_record_push(a, 0, Record(209)), 0u);
        // The update runs after all of a's registers and ops are in place. group and batch are set
        // only after it.
        ASSERT_EQ(model_layer_update(a), 0u);
        a->group = 1;
        a->batch = 1;
        b->virtual_layer = 1;
        b->group_flag = 2;
        b->flags = 1;
        Set(b, LAYER_KIND_DLC, 0, 1, 0x20, 9);
        ASSERT_EQ(model_layer_update(b), 0u);
        // Firmware cores: core 1 with a locked weight and a firmware layer, core 0 with neither.
        wdma_fw_core* c = wdma_fw_core_get(&m_, 1, 0x2000, 0x400, 0);
        ASSERT_NE(wdma_fw_core_get(&m_, 0, 0, 0, 0), nullptr);
        wdma_locked_weight* w = wdma_locked_weight_new(c, 0);
        ASSERT_EQ(wdma_locked_weight_op_insert(w, &ops[0]), 0u);
        const csr_entry lw{0x400, 0xABC};
        ASSERT_EQ(wdma_locked_weight_csr_set(w, &lw), 0u);
        wdma_fw_layer* f = wdma_fw_layer_new(c, 1);
        const wdma_fw_op start{WDMA_FW_START, 0};
        // Bit 31 of the high word is bit 95 of the op, where the pipeline field starts, so this
        // load has num_trans 3, dst 0x100, src 0 and pipeline 5.
        const wdma_fw_op load{WDMA_FW_LOAD | (3ull << 8) | (0x100ull << 23), 0x5ull << 31};
        ASSERT_EQ(wdma_fw_layer_append(f, &start), 0u);
        ASSERT_EQ(wdma_fw_layer_append(f, &load), 0u);
        odma_src_node* s = odma_src_node_new(&m_);
        s->index = 4;
        ASSERT_EQ(odma_src_op_insert(s, &ops[1]), 0u);
        const csr_entry se{0x10, 0x77};
        ASSERT_EQ(odma_src_csr_set(s, &se), 0u);
        // The arguments are ODMA 0, size 0x3000 and input index 2. Each input added below takes a
        // destination, a size and an offset in that order.
        ASSERT_EQ(ssram_image_new(a, 0, 0x3000, 2), 0u);
        auto* image = static_cast<ssram_image*>(m_.ssram_images->first->item);
        ASSERT_EQ(ssram_image_add_input(image, 0x500, 0x80, 0x10), 0u);
        ASSERT_EQ(ssram_image_add_input(image, 0x600, 0x90, 0x20), 0u);
        // Appended straight to the list, which frees it with std::free in TearDown.
        ASSERT_EQ(rt_list_append(m_.vdsp_ops, Record(204)), 0);
        rt_test::TakeLogLines();
    }
    // Pointer values change from run to run, so everything after the first 30 characters from
    // "dims_ptr:" or "align_dims_ptr:" becomes "<ptr>". That keeps 21 characters after "dims_ptr:"
    // and 15 after "align_dims_ptr:". A line shorter than that is left as is, and any later fields
    // on a cut line are dropped with the pointer.
    static std::string Normalised(const std::vector<std::string>& lines)
    {
        std::string out;
        for (std::string l : lines) {
            for (const char* name : {"dims_ptr:", "align_dims_ptr:"}) {
                const size_t at = l.find(name);
                if (at != std::string::npos && l.size() > at + 30) {
                    l = l.substr(0, at + 30) + "<ptr>";
                }
            }
            out += l + "\n";
        }
        return out;
    }

    // The device chain is m_.device, then device_, then base_, then dlc_ and odma_. All of them
    // are fixture members, so they live as long as the node that points at them.
    model_node m_;
    model_node_info* node_ = nullptr;
    zvcc_dlc_s dlc_[2] = {};
    zvcc_range_s odma_[2] = {};
    dev_base base_{};
    device_info device_{};
};

TEST_F(ModelPrinters, FixedModelNodeMatchesItsGoldenText)
{
    ASSERT_EQ(zvccrt_model_print_model_info(&m_), 0u);
    ASSERT_EQ(zvccrt_model_print_csr(&m_), 0u);
    const std::string got = Normalised(rt_test::TakeLogLines());
    const std::string path = std::string(ZV_MODEL_GOLDEN_DIR) + "/model_print.txt";
    // With ZV_UPDATE_GOLDEN set the file is rewritten from this run's output first, so the
    // comparison that follows checks the new file.
    if (std::getenv("ZV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path) << got;
    }
    std::ifstream in(path);
    std::stringstream want;
    want << in.rdbuf();
    // An empty or missing golden file makes the test fail instead of passing with nothing to
    // compare.
    ASSERT_FALSE(want.str().empty()) << path;
    std::istringstream a(want.str());
    std::istringstream b(got);
    std::string wl;
    std::string gl;
    // Compares line by line so that a failure names the first golden line that differs. The check
    // after the loop catches output that runs longer than the golden text.
    for (size_t n = 1; std::getline(a, wl); ++n) {
        ASSERT_TRUE(std::getline(b, gl)) << "output ends before golden line " << n;
        ASSERT_EQ(gl, wl) << "golden line " << n;
    }
    EXPECT_FALSE(std::getline(b, gl)) << "output goes on: " << gl;
}

TEST_F(ModelPrinters, MissingRecordsGive500082AndPrintNothing)
{
    // bare is a shallow copy that shares m_'s lists, so it is never torn down itself; the fixture
    // frees the originals.
    model_node bare = m_;
    bare.node = nullptr;
    EXPECT_EQ(zvccrt_model_print_model_info(&bare), 500082u);
    EXPECT_EQ(zvccrt_model_print_csr(&bare), 500082u);
    bare = m_;
    bare.layers = nullptr;
    EXPECT_EQ(zvccrt_model_print_csr(&bare), 500082u);
    EXPECT_EQ(zvccrt_model_print_model_info(nullptr), 500082u);
    // None of the refused calls may log anything.
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
}

}  // namespace

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The dump reads "card memory" through the device's descriptor: here a file
// whose bytes are their own offsets (mod 251), in a fresh working folder.
class ModelDump : public ModelPrinters {
protected:
    void SetUp() override
    {
        ModelPrinters::SetUp();
        // Saves the working folder and moves into the scratch folder, so card.bin and the model
        // folder are both created there and removed with it.
        ASSERT_EQ(getcwd(old_, sizeof old_), old_);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        std::string card(0x1000, '\0');
        // Byte i holds i % 251. For example, offset 0x110 = 272 holds 21.
        for (size_t i = 0; i < card.size(); ++i) card[i] = static_cast<char>(i % 251);
        std::ofstream("card.bin", std::ios::binary) << card;
        // The dump reads card memory through this descriptor, which is closed in TearDown.
        base_.fd = open("card.bin", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(base_.fd, 0);
        auto* a = static_cast<layer_node*>(m_.layers->first->item);
        // The region starts at 0x100 + 0x10 = 0x110 and its length is 0x50 - 0x10 = 0x40, which is
        // where the "_0x110_0x40" in the expected DLC file name comes from.
        addr_desc& e = a->dlc[1].addrs[39];
        e.sched2 = 1;
        e.addr = 0x100;
        e.offset = 0x10;
        e.size = 0x50;
        // The DSP record on ODSP core 0: its output's address record is exported.
        auto* rec = static_cast<uint8_t*>(a->odsp[0].records->first->item);
        addr_desc out;
        addr_desc_default(&out);
        out.sched2 = 1;
        out.addr = 0x200;
        out.size = 0x20;
        std::memcpy(rec + 156 + 72, &out, sizeof out);
        addr_desc in;
        addr_desc_default(&in);
        in.addr = 0x300;
        in.size = 0x20;  // not exported
        std::memcpy(rec + 156, &in, sizeof in);
    }
    void TearDown() override
    {
        // The descriptor is closed and the old folder restored before the scratch folder is
        // removed; only then does the base fixture free the node.
        close(base_.fd);
        ASSERT_EQ(chdir(old_), 0);
        std::string error;
        ASSERT_TRUE(dir_.Remove(&error)) << error;
        ModelPrinters::TearDown();
    }
    zvtest::ScratchDir dir_{"zv-dump-"};
    char old_[4096] = {};
};

TEST_F(ModelDump, WritesEachExportedRegionIntoTheModelsFolder)
{
    ASSERT_EQ(model_node_dump_ddr(&m_), 0);
    const std::string folder = "net_a_bs4";
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Only the permission bits are compared: the folder must be 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    const std::string dlc = folder + "/pipeline0005_dataexport_core1_batch01_0x110_0x40.bin";
    const std::string dsp = folder + "/pipeline0005_odsp1_core0_batch01_0x200_0x20.bin";
    std::string want(0x40, '\0');
    for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>((0x110 + i) % 251);
    EXPECT_EQ(ReadAll(dlc), want);
    EXPECT_EQ(ReadAll(dsp).size(), 0x20u);
    // The first byte of the DSP file is 0x200 % 251 = 10, which shows the dump reads from address
    // 0x200.
    EXPECT_EQ(ReadAll(dsp)[0], static_cast<char>(0x200 % 251));
    // Again: the folder is reused and the files replaced.
    ASSERT_EQ(model_node_dump_ddr(&m_), 0);
    EXPECT_EQ(ReadAll(dlc), want);
}

TEST_F(ModelDump, RefusesALinkedFolderAndAMissingNode)
{
    ASSERT_EQ(mkdir("elsewhere", 0755), 0);
    // A link under the folder's name must make the dump fail. The stat below confirms that nothing
    // was written into the link's target.
    ASSERT_EQ(symlink("elsewhere", "net_a_bs4"), 0);
    rt_test::TakeLogLines();
    EXPECT_EQ(model_node_dump_ddr(&m_), -1);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "failed to create directory net_a_bs4").size(), 1u);
    struct stat st;
    EXPECT_NE(stat("elsewhere/pipeline0005_odsp1_core0_batch01_0x200_0x20.bin", &st), 0);
    EXPECT_EQ(model_node_dump_ddr(nullptr), -1);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "the model node is NULL").size(), 1u);
}

}  // namespace
