// The operator image loader over arbitrary bytes: image size, relocation
// into operator memory, the function table of both kinds and the version
// record. The image sits in a block of exactly its size and every output in
// a block of exactly its room, so any read or write outside them is a finding.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "op_elf_com.h"
#include "op_parser.h"
#include "op_test_image.h"
#include "zv_fuzz.h"

// Seeds: the synthetic operator image of each kind and with its variants.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    for (uint32_t kind : {0u, 1u}) {
        optest::ImageOptions o;
        o.kind = kind;
        const std::vector<uint8_t> f = optest::MakeOperatorImage(o).file;
        seeds.Add(kind == 0 ? "vdsp" : "odsp", f.data(), f.size());
    }
    optest::ImageOptions many;
    many.functions = 201;
    optest::ImageOptions odd;
    odd.kind = 1;
    odd.functions = 1;
    odd.table_bytes = 73;
    odd.version_bytes = 87;
    optest::ImageOptions reloc;
    reloc.extra_text_reloc = 36;
    for (const auto& v : {std::make_pair("many", many), std::make_pair("odd", odd), std::make_pair("reloc", reloc)}) {
        const std::vector<uint8_t> f = optest::MakeOperatorImage(v.second).file;
        seeds.Add(v.first, f.data(), f.size());
    }
}

namespace {

// A private copy of exactly `size` bytes.
struct Copy {
    Copy(const uint8_t* data, size_t size) : bytes(static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1)))
    {
        if (size != 0) std::memcpy(bytes, data, size);
    }
    ~Copy() { std::free(bytes); }
    uint8_t* bytes;
};

constexpr int64_t kMaxOperatorMemory = 256 << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int64_t memory = get_elf_bin_size(Copy(data, size).bytes, size);
    if (memory > 0 && memory <= kMaxOperatorMemory) {
        Copy image(data, size);
        std::vector<uint8_t> buf(static_cast<size_t>(memory));
        const int rc = dsp_ops_relocation(image.bytes, size, 0x82350000u, buf.data(), buf.size());
        if (rc < 0 || rc > OP_IMAGE_MALFORMED) __builtin_trap();
    }
    for (uint32_t kind : {0u, 1u, 2u}) {
        Copy image(data, size);
        std::vector<uint8_t> out(200 * (kind == 1 ? OP_ODSP_FUNCTION_SIZE : OP_VDSP_FUNCTION_SIZE));
        uint32_t count = 0;
        if (parse_dsp_ops(image.bytes, size, kind, 200, out.data(), &count) == OP_IMAGE_OK && count > 200) {
            __builtin_trap();
        }
    }
    Copy image(data, size);
    std::vector<uint8_t> version(OP_VERSION_SIZE);
    get_dsp_ops_version(image.bytes, size, version.data());
    return 0;
}
