// Feeds arbitrary files to the operator file loader (reading through the
// bounded reader, relocation, image, op table, version) over a recording
// operator set, and arbitrary bytes to the CONST16 coder. The sanitizers
// catch any access outside the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "op_test_image.h"
#include "zv_fuzz.h"
#include "zvcm_elf.h"
#include "zvcm_elf_target.h"

void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    const optest::OperatorImage im = optest::MakeOperatorImage();
    seeds.Add("operator_image", im.file.data(), im.file.size());
    optest::ImageOptions many;
    many.functions = 129;
    const optest::OperatorImage big = optest::MakeOperatorImage(many);
    seeds.Add("op_table_over_capacity", big.file.data(), big.file.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The file as read from its name (an in-memory file): every byte back, and
    // its id; an empty file is refused.
    static const int fd = memfd_create("vdsp_op", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        abort();
    std::vector<uint8_t> file;
    char id[tarnwick::zvcm::kOpIdSize];
    const bool read = tarnwick::zvcm::read_elf_file(path.c_str(), &file, id, sizeof id);
    if (read != (size > 0) || (read && (file != std::vector<uint8_t>(data, data + size) || std::strlen(id) != 32)))
        abort();
    zvcm_test::RecordingTarget t;
    t.maxImage = 1u << 24;  // a card refuses larger images
    const bool ok = tarnwick::zvcm::upload_bin_file(file.data(), file.size(), "fuzz", t);
    if (ok && (!t.loaded || t.image.size() != t.createdSize || t.ops.size() > tarnwick::zvcm::kMaxOpRecords)) abort();
    std::vector<uint8_t> insn(data, data + (size < 16 ? size : 16));
    const int32_t v = tarnwick::zvcm::try_to_decode_imm16_of_const16(insn.data(), insn.size());
    if (v >= 0) {
        if (!tarnwick::zvcm::try_to_encode_imm16_of_const16(insn.data(), insn.size(), static_cast<uint16_t>(v)) ||
            !std::equal(insn.begin(), insn.end(), data)) {
            abort();  // writing back the value read changes nothing
        }
    }
    return 0;
}
