// Random instruction batches into an open layer of a model node on a fake
// device record (four DLC cores, four ODMA engines, a small key table). The
// first byte of an input is the record count, the rest the batch; the count
// is lowered until the records it describes (by their class and their own
// lengths) fit the input, and the batch sits in a block of exactly that size,
// so any read past it is a finding. A LUT activation names its parameters by
// a host address: the frame points every such record at a real block. Only
// the translation's own status codes may come back.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rt_device.h"
#include "rt_error.h"
#include "tarnwick_dsp.h"
#include "tarnwick_oak.h"
#include "oak_fake_node.h"
#include "zv_fuzz.h"

namespace {

constexpr uint64_t kKeys[] = {0x100000000001ull, 0x900000000001ull, 0xA00000000001ull};
constexpr uint32_t kTypes[] = {4, 0, 2};

uint32_t Resolve(model_node*, uint32_t low, uint32_t high, uint32_t core, addr_desc* out)
{
    addr_desc_default(out);
    out->key_low = low;
    out->key_high = high;
    const uint64_t key = (uint64_t{high} << 32) | low;
    if (high < 0x1000 || high > 0xFFFF) {
        out->type = ADDR_TYPE_LITERAL;
        out->addr = key;
        return 0;
    }
    for (size_t i = 0; i < sizeof kKeys / sizeof kKeys[0]; ++i) {
        if (kKeys[i] == key) {
            out->type = kTypes[i];
            out->addr = 0x80000000ull + i * 0x100000 + core * 0x10000;
            out->size = out->alloc_size = 0x10000;
            return 0;
        }
    }
    return RT_ERR_INVALID_KEY;
}

uint32_t U32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The bytes that `count` records of the batch occupy, lowering count until
// they fit `size`.
size_t Described(const uint8_t* b, size_t size, uint32_t* count)
{
    if (size == 0) {
        *count = 0;
        return 0;
    }
    const uint8_t first = b[0];
    size_t stride = 0;
    if (first < 0x80) {
        static const uint8_t kLong[] = {5, 6, 7, 12, 13, 24, 25, 27, 28, 29, 32, 33, 34, 35, 50, 64, 72};
        stride = std::memchr(kLong, first, sizeof kLong) != nullptr ? 47 : 36;
    } else if (first < 0xC0) {
        stride = 56;
    } else if (first == 0xE1) {
        stride = 69;
    } else if (first != 0xFF) {
        stride = 1;  // not read beyond the first byte
    }
    if (stride != 0) {
        *count = static_cast<uint32_t>(std::min<size_t>(*count, size / stride));
        return size_t{*count} * stride;
    }
    size_t used = 0;
    uint32_t n = 0;
    for (; n < *count && size - used >= DSP_HEADER_SIZE; ++n) {
        const uint8_t* r = b + used;
        const uint64_t len = U32(r + 8);
        const uint64_t step =
            dsp_kind_is_vdsp(r[1]) ? len : len + uint64_t{DSP_DESC_SIZE} * (uint64_t{U32(r + 12)} + U32(r + 20));
        if (step < DSP_HEADER_SIZE || step > size - used) {
            break;
        }
        used += step;
    }
    *count = n;
    return used;
}

bool Allowed(uint32_t rc)
{
    switch (rc) {
        case 0:
        case 500000:
        case 500001:
        case 500006:
        case 500008:
        case 500043:
        case 500080:
        case 500082:
        case 500093:
        case 500120:
        case 500121:
        case 500122:
            return true;
        default:
            return false;
    }
}

std::vector<uint8_t> Rec(size_t size, uint8_t op, uint32_t core)
{
    std::vector<uint8_t> r(size, 0);
    r[0] = op;
    r[5] = static_cast<uint8_t>(core << 2);
    return r;
}
void Put(std::vector<uint8_t>& r, size_t off, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        r[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
void Seed(zvfuzz::Seeds& seeds, const char* name, uint8_t count, const std::vector<uint8_t>& batch)
{
    std::vector<uint8_t> input{count};
    for (uint8_t i = 0; i < count; ++i) {
        input.insert(input.end(), batch.begin(), batch.end());
    }
    seeds.Add(name, input.data(), input.size());
}

}  // namespace

void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    auto conv = Rec(47, 5, 1);
    Put(conv, 24, 0x00080008, 4);
    Put(conv, 28, 0x00100008, 4);
    Put(conv, 32, 1u << 16 | 1u << 21 | 3u << 26 | 1u << 31, 4);
    Put(conv, 36, 1 | 1u << 4 | 1u << 10, 4);
    Seed(seeds, "conv", 2, conv);
    auto pool = conv;
    pool[0] = 64;
    Seed(seeds, "pool", 1, pool);
    auto add = Rec(36, 57, 2);
    Put(add, 28, 0x00060005, 4);
    Seed(seeds, "add", 3, add);
    auto wdma = Rec(56, 0x82, 0);
    Put(wdma, 6, 200, 6);
    Put(wdma, 12, kKeys[0], 6);
    Put(wdma, 24, kKeys[1], 6);
    Seed(seeds, "wdma", 1, wdma);
    auto buf = Rec(56, 0x83, 3);
    Put(buf, 0, 0x83 | 2u << 8 | 3u << 20, 4);
    buf[5] = 3 << 2;
    Put(buf, 6, 0x400, 6);
    Put(buf, 12, kKeys[2], 6);
    Put(buf, 46, 0x100, 4);
    Seed(seeds, "buffer", 2, buf);
    auto odma = Rec(56, 0x81, 1);
    Put(odma, 6, 160, 6);
    Put(odma, 12, kKeys[2], 6);
    Put(odma, 24, kKeys[1], 6);
    Put(odma, 36, 1000, 6);
    Put(odma, 42, 4, 4);
    Put(odma, 46, 16, 4);
    Put(odma, 50, 1, 2);
    Seed(seeds, "odma", 1, odma);
    auto tieq = Rec(69, 0xE1, 0);
    Put(tieq, 0, 0xE1 | 1u << 8 | 4u << 14, 4);
    Put(tieq, 5, 0x1200, 4);
    Put(tieq, 41, 300, 4);
    Put(tieq, 49, 1000, 4);
    Put(tieq, 53, 64, 4);
    Seed(seeds, "tieq", 1, tieq);
    std::vector<uint8_t> dsp(28 + 128 + 144, 0);
    dsp[0] = 0xFF;
    dsp[1] = 0x77;
    Put(dsp, 8, 28 + 128, 4);
    Put(dsp, 12, 1, 4);
    Put(dsp, 16, 28, 4);
    Put(dsp, 20, 1, 4);
    Put(dsp, 24, 28 + 64, 4);
    Put(dsp, 28, kKeys[2], 8);
    Put(dsp, 28 + 64, kKeys[2], 8);
    Seed(seeds, "dsp", 2, dsp);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* node = new oakfake::Node(Resolve, 4);
    static uint8_t lut_block[24] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0};
    if (size == 0) {
        return 0;
    }
    node->Fresh();
    zvccrt_layer_desc desc{};
    desc.wdbuf_partition_data_wg = 4;
    if (oak_layer_begin(&node->model, &desc) != 0) {
        __builtin_trap();
    }
    uint32_t count = data[0] % 16;
    const size_t used = Described(data + 1, size - 1, &count);
    auto* batch = static_cast<uint8_t*>(std::malloc(used != 0 ? used : 1));
    std::memcpy(batch, data + 1, used);
    if (used != 0 && batch[0] < 0x80) {  // LUT activations read their parameters by host address
        const size_t stride = used / (count != 0 ? count : 1);
        for (size_t off = 0; count != 0 && off + 14 <= used; off += stride) {
            if (batch[off] == 35) {
                const uint64_t address = batch[off + 6] & 1u ? 0 : reinterpret_cast<uintptr_t>(lut_block);
                std::memcpy(batch + off + 6, &address, sizeof address);
            }
        }
    }
    const uint32_t rc = oak_translate(&node->model, batch, count);
    std::free(batch);
    if (!Allowed(rc)) {
        __builtin_trap();
    }
    const uint64_t keys[4] = {kKeys[2], kKeys[1], 0x1000, kKeys[0]};
    const uint64_t offsets[4] = {0x40, 0, 0, 0};
    if (!Allowed(oak_layer_end(&node->model, keys, offsets, data[0] >> 4))) {
        __builtin_trap();
    }
    return 0;
}
