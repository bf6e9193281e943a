// Generated models for the scheduling benchmarks (see GenerateModel).
#include <cstdlib>
#include <cstring>

#include "schedule_test_model.h"

namespace sched_test {

namespace {

// Register offsets the generated layers carry.
constexpr uint32_t kLayerMode = 0x0;
// The generated DLC layers write these offsets in every core's slot; the two ODMA offsets are used
// in the ODMA slots.
constexpr uint32_t kWghtMin = 0x2C;
constexpr uint32_t kWghtMax = 0x30;
constexpr uint32_t kCtransSrc0 = 0x1060;
constexpr uint32_t kCtransConfig = 0x10DC;
constexpr uint32_t kDataExport = 0x1800;
constexpr uint32_t kOdmaEn = 0x0;
constexpr uint32_t kOdmaSrcBase = 0x1C;

// A DSP operator record with one input and one output descriptor.
void* dsp_record(const addr_desc& in, const addr_desc& out) {
    // The record is a 28-byte head followed by two 64-byte parameter areas, so kLen is 28 + 128 =
    // 156; the input and output descriptors are copied right after it, at kLen and kLen +
    // sizeof(addr_desc).
    constexpr uint32_t kHead = 28, kParam = 64, kLen = kHead + 2 * kParam;
    // calloc zeroes both parameter areas, so only the head and the two descriptors are written; on
    // failure nullptr is passed on to Odsp as is.
    auto* rec = static_cast<uint8_t*>(std::calloc(1, kLen + 2 * sizeof(addr_desc)));
    if (rec == nullptr) {
        return nullptr;
    }
    // Besides kLen, the head stores 28 and 92, the positions where the two 64-byte areas begin in
    // this layout.
    const uint32_t head[7] = {0xFF, 0, kLen, 1, kHead, 1, kHead + kParam};
    std::memcpy(rec, head, sizeof head);
    std::memcpy(rec + kLen, &in, sizeof in);
    std::memcpy(rec + kLen + sizeof in, &out, sizeof out);
    return rec;
}

}  // namespace

void GenerateModel(TestModel& m, const GenShape& g) {
    const uint32_t cores = m->core_num;
    // One period is a run of DLC layers followed by a run of ODSP layers. With dlc_group 3 and
    // odsp_group 1 the period is 4, so layers 0–2 are DLC, layer 3 is ODSP, and the pattern
    // repeats; with both groups 0 every layer is DLC.
    const uint32_t period = g.dlc_group + g.odsp_group;
    for (uint32_t n = 0; n < g.layers; ++n) {
        LayerBuilder l = m.AddLayer();
        const bool dlc_side = period == 0 || n % period < g.dlc_group;
        // Layer 0 always reads a fresh input; beyond that every input_every-th layer does, with
        // input index n / input_every (input_every 4: layer 8 reads input 2). Every other layer
        // reads the output of layer n - 1.
        const bool input = n == 0 || (g.input_every != 0 && n % g.input_every == 0);
        const addr_desc src = input ? Desc(n / (g.input_every != 0 ? g.input_every : 1), kGenInputKeyHigh, 2)
                                    : Desc(n - 1, kGenOutputKeyHigh, 0);
        const addr_desc out = Desc(n, kGenOutputKeyHigh, 0);
        // A branch reads the output of the layer branch_back steps earlier, so it cannot start
        // before n = branch_back. It adds ODMA channel 1 and DLC descriptor 33.
        const bool branch = g.branch_every != 0 && n >= g.branch_back && n % g.branch_every == 0;
        if (dlc_side) {
            l.Odma(0, {{kOdmaEn, 1}, {kOdmaSrcBase, 0x1000 * (n + 1)}}).OdmaDesc(0, 0, src);
            if (branch) {
                l.Odma(1, {{kOdmaEn, 1}}).OdmaDesc(1, 8, Desc(n - g.branch_back, kGenOutputKeyHigh, 0));
            }
            // Only core 0 of the last DLC layer in each run sets the export register; with period
            // 0 every layer counts as last.
            const bool last_of_group = period == 0 || n % period == g.dlc_group - 1;
            for (uint32_t c = 0; c < cores; ++c) {
                l.Dlc(c, {{kLayerMode, 1},
                          {kWghtMin, 0x100},
                          {kWghtMax, 0x8000},
                          {kCtransSrc0, 0x2000 + c},
                          {kCtransConfig, 1}});
                if (last_of_group && c == 0) {
                    l.Dlc(c, {{kDataExport, 1}});
                }
                l.DlcDesc(c, 32, src).DlcDesc(c, DLC_ADDR_WEIGHT, Desc(n, kGenWeightKeyHigh, 0));
                if (branch) {
                    l.DlcDesc(c, 33, Desc(n - g.branch_back, kGenOutputKeyHigh, 0));
                }
                l.DlcDesc(c, DLC_ADDR_EXPORT, out);
            }
        } else {
            // An ODSP layer fills half the cores, one record each, with core mask 1 << c and the
            // layer number n as the last argument.
            for (uint32_t c = 0; c < cores / 2; ++c) {
                l.Odsp(c, dsp_record(src, out), 1u << c, n);
            }
        }
        // Update runs once per layer, after all of its slots and descriptors are filled.
        l.Update();
    }
}

}  // namespace sched_test
