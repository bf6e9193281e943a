// The DSP packers over arbitrary commands: the walk step frames and packs
// each command of the input in turn (ODSP kinds onto a layer, VDSP kinds to
// the model node), then every packed record is printed. The input sits in a
// block of exactly its size, so a read outside a command is a finding.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp_test_model.h"
#include "zv_fuzz.h"

namespace {

std::vector<uint8_t> Seed(uint8_t kind, bool vdsp, size_t inputs, size_t outputs, uint16_t msg)
{
    dsp_test::Command c;
    c.kind = kind;
    c.vdsp = vdsp;
    c.core = 1;
    for (size_t i = 0; i < inputs; ++i) {
        c.inputs.push_back({i + 1, static_cast<uint16_t>(i == 0 ? msg : 0), 2, 2, {4, 64}});
    }
    for (size_t j = 0; j < outputs; ++j) {
        c.outputs.push_back({inputs + j + 1, 0, 0, 1, {8}});
    }
    c.words = {{36, 4}, {40, 1}};
    c.desc_words = {{64, 1}};
    return c.Bytes();
}

}  // namespace

// Seeds: one command of every live packer and the common one, and a stream of three.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    std::vector<uint8_t> stream;
    for (uint8_t kind : {4, 6, 15, 17, 19, 20, 22, 24, 26, 29, 32, 34, 35, 195, 197, 198, 201, 204, 205, 214}) {
        const bool vdsp = dsp_kind_is_vdsp(kind);
        const std::vector<uint8_t> b = Seed(kind, vdsp, 2, vdsp ? 6 : 2, 0x12);
        seeds.Add("kind" + std::to_string(kind), b.data(), b.size());
        if (kind == 19 || kind == 4 || kind == 20) {
            stream.insert(stream.end(), b.begin(), b.end());
        }
    }
    seeds.Add("stream", stream.data(), stream.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dsp_test::Model model;
    model.record_resolves = false;
    for (uint64_t k = 1; k <= 8; ++k) {
        model.Add(
            k, dsp_test::Memory{static_cast<uint32_t>(k % 4), 0x10000 * k, 0x10, 0x800, static_cast<uint32_t>(k % 3)});
    }
    auto* block = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (size != 0) {
        std::memcpy(block, data, size);
    }
    size_t at = 0;
    for (int n = 0; n < 64 && at < size; ++n) {
        size_t step = 0;
        if (dsp_command_pack(model.layer(), block + at, size - at, &step) != 0 || step == 0) {
            break;
        }
        at += step;
    }
    std::free(block);
    for (uint32_t c = 0; c < model.node()->core_num; ++c) {
        for (const uint8_t* r : model.Records(c)) {
            dsp_op_print_info(r);
        }
    }
    for (rt_list_node* n = model.node()->vdsp_ops->first; n != nullptr; n = n->next) {
        dsp_op_print_info(n->item);
    }
    return 0;
}
