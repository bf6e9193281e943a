// Generated models for the scheduling benchmarks (see GenerateModel).
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "rt_region.h"
#include "schedule_test_model.h"

namespace sched_test {

namespace {

// Register offsets the generated layers carry.
constexpr uint32_t kLayerMode = 0x0;
constexpr uint32_t kWghtMin = 0x2C;
constexpr uint32_t kWghtMax = 0x30;
constexpr uint32_t kCtransSrc0 = 0x1060;
constexpr uint32_t kCtransConfig = 0x10DC;
constexpr uint32_t kDataExport = 0x1800;
constexpr uint32_t kOdmaEn = 0x0;
constexpr uint32_t kOdmaSrcBase = 0x1C;

// A DSP operator record with one input and one output descriptor.
void* dsp_record(const addr_desc& in, const addr_desc& out)
{
    // The record is a 28-byte header, two 64-byte parameter blocks (156 bytes in all, so kLen is
    // where the descriptors start), then the input and the output descriptor; calloc leaves the
    // parameter blocks zero.
    constexpr uint32_t kHead = 28, kParam = 64, kLen = kHead + 2 * kParam;
    auto* rec = static_cast<uint8_t*>(std::calloc(1, kLen + 2 * sizeof(addr_desc)));
    if (rec == nullptr) {
        return nullptr;
    }
    // The words are the operator word, 0, the length, one input, 28 and 92 (the starts of the
    // input's and output's parameter blocks), and one output.
    const uint32_t head[7] = {0xFF, 0, kLen, 1, kHead, 1, kHead + kParam};
    std::memcpy(rec, head, sizeof head);
    std::memcpy(rec + kLen, &in, sizeof in);
    std::memcpy(rec + kLen + sizeof in, &out, sizeof out);
    return rec;
}

// A placed buffer: key, type, and an assigned address made from the key.
addr_desc placed(uint32_t key_low, uint32_t key_high, uint32_t type)
{
    addr_desc d = Desc(key_low, key_high, type);
    // The low nibble of key_high picks a 256 MiB window above kAddrBase, and each key_low adds a
    // 64 KiB step. For example, layer 3's output (key_high 0xA001) gets 0x80000000 + 0x10000000 +
    // 0x30000 = 0x90030000, inputs fall near 0xA0000000 and weights near 0xB0000000.
    d.addr = kAddrBase + (uint64_t{key_high & 0xF} << 28) + uint64_t{key_low} * 0x10000;
    return d;
}

}  // namespace

void GenerateModel(TestModel& m, const GenShape& g)
{
    // Layers are appended in order, so layer n's output key (low word n) is the one layer n+1
    // reads as its source.
    const uint32_t cores = m->core_num;
    const uint32_t period = g.dlc_group + g.odsp_group;
    uint32_t inputs = 0;
    for (uint32_t n = 0; n < g.layers; ++n) {
        LayerBuilder l = m.AddLayer();
        // With the defaults (4 DLC, 2 ODSP, period 6), layers 0-3 are DLC, 4-5 ODSP and 6-9 DLC
        // again; a zero period makes every layer DLC.
        const bool dlc_side = period == 0 || n % period < g.dlc_group;
        // Model inputs are numbered in the order they are used: with 100 layers and input_every
        // 50, layers 0 and 50 read inputs 0 and 1.
        const bool input = n == 0 || (g.input_every != 0 && n % g.input_every == 0);
        const addr_desc src =
            input ? placed(inputs++, kGenInputKeyHigh, kGenModelIo) : placed(n - 1, kGenOutputKeyHigh, 0);
        // Only the last layer's output gets the model I/O type.
        const addr_desc out = placed(n, kGenOutputKeyHigh, n + 1 == g.layers ? kGenModelIo : 0);
        // The n >= branch_back test keeps n - branch_back from wrapping; with the defaults, layer
        // 5 also reads layer 2 and layer 10 reads layer 7.
        const bool branch = g.branch_every != 0 && n >= g.branch_back && n % g.branch_every == 0;
        const addr_desc side = branch ? placed(n - g.branch_back, kGenOutputKeyHigh, 0) : addr_desc{};
        if (dlc_side) {
            l.Odma(0, {{kOdmaEn, 1}, {kOdmaSrcBase, 0x1000 * (n + 1)}}).OdmaDesc(0, 0, src).OdmaDesc(0, 24, out);
            if (branch) {
                l.Odma(1, {{kOdmaEn, 1}}).OdmaDesc(1, 8, side);
            }
            // Only core 0 of a group's last DLC layer gets the export register; that layer is n %
            // period == 3 with the defaults, or the model's last layer.
            const bool last_of_group = period == 0 || n % period == g.dlc_group - 1 || n + 1 == g.layers;
            for (uint32_t c = 0; c < cores; ++c) {
                l.Dlc(c, {{kLayerMode, 1},
                          {kWghtMin, 0x100},
                          {kWghtMax, 0x8000},
                          {kCtransSrc0, 0x2000 + c},
                          {kCtransConfig, 1}});
                if (last_of_group && c == 0) {
                    l.Dlc(c, {{kDataExport, 1}});
                }
                l.DlcDesc(c, 0, src).DlcDesc(c, DLC_ADDR_WEIGHT, placed(n, kGenWeightKeyHigh, 0));
                if (branch) {
                    l.DlcDesc(c, DLC_ADDR_SRC1, side);
                }
                l.DlcDesc(c, DLC_ADDR_EXPORT, out);
            }
        } else {
            // ODSP layers use cores 0 to cores/2 - 1, each with its own record because the layer
            // takes ownership of it; 1 << c and n become words[0] and words[1].
            for (uint32_t c = 0; c < cores / 2; ++c) {
                void* record = dsp_record(src, out);
                if (record == nullptr) {
                    std::abort();
                }
                l.Odsp(c, record, 1u << c, n);
            }
        }
        l.Update();
    }
    // Two pong slots per batch; the inputs and the one output.
    m.info()->pingpong_index = 2;
    // With the defaults two inputs are used, so inout_index is 3.
    m.info()->inout_index = inputs + 1;
}

void KeepHeapForModels()
{
    // Trimming needs more than 1 GiB free at the heap's top, and each heap growth asks for 64 MiB
    // extra, so freed model memory stays mapped between rounds.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
    rt_region_keep_limit(size_t{1} << 30);
}

}  // namespace sched_test
