// A model node for the scheduling passes' tests and benchmarks, built in a
// few lines without a card: the device record (CSR bases of two ODMA
// channels and eight DLC cores by default, SOC counts, weight-buffer windows),
// the model-node record (identity core map), the node's lists, and layers
// with their engine slots, registers, buffer descriptors, ops and DSP
// records; also the firmware, locked-weight and ODMA-source records.
//
//   sched_test::TestModel m;                       // 2 ODMA channels, 8 cores
//   layer_node* l = m.AddLayer()
//                       .Dlc(0, {{0x0, 1}, {0x1800, 5}})
//                       .Odma(0, {{0x0, 1}})
//                       .Odsp(1)
//                       .Update();
//
// The node answers model_get_core_offset and model_addr_resolve through its
// operation table (m->fns) from tables of the test (see SetCoreOffset and
// SetAddress); without an entry they answer from fixed formulas.
//
// GenerateModel builds the benchmarks' models: N layers on 8 cores and 2 ODMA
// channels in alternating DLC and ODSP groups, with branches and model inputs,
// every output descriptor placed (assigned address set) as translation and
// batch planning leave them.
#ifndef SCHEDULE_TEST_MODEL_H
#define SCHEDULE_TEST_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <map>
#include <tuple>
#include <vector>

#include "model_data_operations.h"
#include "model_schedule.h"
#include "rt_device.h"
#include "rt_model.h"
#include "tarnwick_model.h"

namespace sched_test {

// Register bases of the test device.
constexpr uint32_t kDlcCsrBase = 0x40000000;
constexpr uint32_t kDlcCsrStride = 0x00100000;
constexpr uint32_t kOdmaCsrBase = 0x30000000;
constexpr uint32_t kOdmaCsrStride = 0x00010000;
// Default answers of the node's operations without a table entry.
constexpr uint32_t kCoreOffsetStride = 0x10000;  // model_get_core_offset: core * stride
constexpr uint64_t kAddrBase = 0x80000000ull;    // model_addr_resolve: base + key_low + core * stride

struct Shape {
    uint32_t odma_num = 2;
    uint32_t core_num = 8;
    uint32_t model_batch = 1;
    uint32_t wdbuf_partition = 4;  // wdbuf_partition_data_wg of the node
};

// A reset buffer descriptor for a memory key.
addr_desc Desc(uint32_t key_low, uint32_t key_high, uint32_t type = ADDR_TYPE_UNRESOLVED);

// One op as a test compares it.
struct Op {
    uint32_t key;
    uint64_t word;
    bool operator==(const Op& o) const { return key == o.key && word == o.word; }
};
// The ops of a list, in list order (empty for a null list).
std::vector<Op> Ops(const rt_list* ops);
// The ops of engine slot (kind, index) of a layer (empty when inactive).
std::vector<Op> SlotOps(layer_node* l, uint32_t kind, uint32_t index);

class TestModel;

// Fills one layer; every call returns the builder, the layer converts to
// layer_node*. A failing runtime call aborts the builder's chain loudly
// (the test's model is wrong, not the code under test).
class LayerBuilder {
public:
    explicit LayerBuilder(layer_node* l) : l_(l) {}
    operator layer_node*() const { return l_; }
    layer_node* get() const { return l_; }

    // Registers of a DLC core's map k (1 main, 2 and 3 the further maps);
    // the slot is activated. A DLC slot with nothing in it is given
    // OAK_LAYER_MODE_CONFIG = 0 so that model_layer_update keeps it.
    LayerBuilder& Dlc(uint32_t core, std::initializer_list<csr_entry> regs = {}, uint32_t k = 1);
    // Registers of an ODMA channel's map k (1 or 4); the slot is activated.
    LayerBuilder& Odma(uint32_t channel, std::initializer_list<csr_entry> regs = {}, uint32_t k = 1);
    // Activates an ODSP core's slot; a non-null record (malloc'ed, owned from
    // then on) goes into its operator list, and words[0], words[1] are set.
    LayerBuilder& Odsp(uint32_t core, void* record = nullptr, uint32_t mask = 0, uint32_t value = 0);
    // A buffer descriptor of an active ODMA or DLC slot.
    LayerBuilder& OdmaDesc(uint32_t channel, uint32_t slot, const addr_desc& d);
    LayerBuilder& DlcDesc(uint32_t core, uint32_t slot, const addr_desc& d);
    // One op into the slot's list (insert: activates the slot).
    LayerBuilder& Op(uint32_t kind, uint32_t index, uint32_t key, uint64_t word);
    LayerBuilder& Group(uint32_t group, uint32_t flag = 0);
    LayerBuilder& Batch(uint32_t batch);
    // model_layer_update: the masks from the slots.
    LayerBuilder& Update();

private:
    layer_node* l_;
};

class TestModel {
public:
    explicit TestModel(const Shape& shape = Shape());
    TestModel(uint32_t odma_num, uint32_t core_num);
    ~TestModel();
    TestModel(const TestModel&) = delete;
    TestModel& operator=(const TestModel&) = delete;

    model_node* node() { return &m_; }
    model_node* operator->() { return &m_; }
    operator model_node*() { return &m_; }
    dev_base& base() { return base_; }
    zvcc_dlc_s& dlc(uint32_t core) { return dlc_.at(core); }
    zvcc_range_s& odma(uint32_t channel) { return odma_.at(channel); }
    model_node_info* info() { return info_; }

    // A new layer behind the last one: id = the layer count, the given
    // pipeline, batch 0.
    LayerBuilder AddLayer(uint32_t pipeline = 0);
    // n layers at once (ids continue), each left empty.
    void AddLayers(size_t n, uint32_t pipeline = 0);
    layer_node* Layer(size_t i) const;
    size_t LayerCount() const;
    std::vector<layer_node*> Layers() const;
    LayerBuilder Edit(size_t i) { return LayerBuilder(Layer(i)); }

    // Records of the node's lists.
    wdma_fw_core* FwCore(uint32_t core, uint32_t wdbuf_addr = 0x1000, uint32_t wdbuf_size = 0x10000,
                         uint32_t mst_cfg = 0);
    wdma_fw_layer* FwLayer(uint32_t core);
    wdma_locked_weight* LockedWeight(uint32_t core, uint32_t layer_id);
    odma_src_node* OdmaSrc();

    // Answers of model_get_core_offset and model_addr_resolve for a key.
    void SetCoreOffset(uint32_t key_low, uint32_t key_high, uint32_t core, uint32_t offset);
    void SetAddress(uint32_t key_low, uint32_t key_high, uint32_t core, uint64_t addr, uint32_t type = 0);
    // How often the node's operations were asked (for tests of a pass's use).
    size_t core_offset_calls() const { return core_offset_calls_; }

    // Internal: the operations' answers.
    uint32_t CoreOffset(uint32_t key_low, uint32_t key_high, uint32_t core);
    uint32_t Resolve(uint32_t key_low, uint32_t key_high, uint32_t core, addr_desc* out);

private:
    void Init(const Shape& shape);

    model_node m_{};
    dev_base base_{};
    device_info* device_ = nullptr;
    model_node_info* info_ = nullptr;
    std::vector<zvcc_dlc_s> dlc_;
    std::vector<zvcc_range_s> odma_;
    using Key = std::tuple<uint32_t, uint32_t, uint32_t>;
    std::map<Key, uint32_t> core_offsets_;
    std::map<Key, std::pair<uint64_t, uint32_t>> addresses_;
    size_t core_offset_calls_ = 0;
};

// ------------------------------------------------------- generated models
// The benchmarks' model: `layers` layers in groups that alternate between
// DLC (dlc_group layers, every core with work, the ODMA feeding it) and
// ODSP (odsp_group layers, DSP records on half the cores). Every layer reads
// the previous layer's output; every branch_every-th layer also reads the
// output of the layer branch_back layers before it (a branch); the first
// layer and every input_every-th layer read a model input.
struct GenShape {
    uint32_t layers = 100;
    uint32_t dlc_group = 4;
    uint32_t odsp_group = 2;
    uint32_t branch_every = 5;
    uint32_t branch_back = 3;
    uint32_t input_every = 50;
};
void GenerateModel(TestModel& m, const GenShape& shape);

// Keeps freed heap memory and the chunks of released model regions in the
// process, so that building a large model a second time does not fault its
// pages in again (a 10,000-layer model takes about 500 MiB). For benchmarks
// that build a fresh model per round.
void KeepHeapForModels();

// The memory keys the generator uses (key_high of its buffers, their low
// word the producing layer's index, or the input's index for inputs). Inputs
// sit in ODMA source 0 and DLC source-0 slot 0 (or the DSP record's input),
// branches in ODMA branch 8 (channel 1) and the DLC source-1 slot, outputs in
// ODMA destination 24, the DLC export slot and the DSP record's output.
constexpr uint32_t kGenOutputKeyHigh = 0xA001;
constexpr uint32_t kGenInputKeyHigh = 0xA002;
constexpr uint32_t kGenWeightKeyHigh = 0xA003;
// Type of the descriptors of model inputs and the model output.
constexpr uint32_t kGenModelIo = 2;

}  // namespace sched_test

#endif
