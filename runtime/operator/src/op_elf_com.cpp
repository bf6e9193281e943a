// The image size of an operator image, and CONST16 coding: the runtime's
// messages and return values around the coder of op_elf_const16.h.
#include "op_elf_com.h"

#include "op_elf.h"
#include "op_elf_const16.h"
#include "rt_log.h"

namespace {

namespace const16 = op_elf::const16;

// The format of the instruction with its fields checked, or null (logged on
// behalf of `function` with the two texts). A bundle of fewer than four bytes
// is of no format.
const const16::Format* Recognise(const uint8_t* insn, size_t avail, const char* function, const char* unknown,
                                 const char* not_const16)
{
    const16::Found found;
    const const16::Format* format = const16::Recognise(insn, avail, const16::ShortBundles::kRefused, &found);
    if (format == nullptr)
        RT_LOG(function, RT_LOG_ERROR, "%s", found == const16::Found::kUnknown ? unknown : not_const16);
    return format;
}

}  // namespace

int32_t try_to_decode_imm16_of_const16(const uint8_t* insn, size_t avail)
{
    const const16::Format* f = Recognise(insn, avail, "try_to_decode_imm16_of_const16", "Unknown instruction format!",
                                         "Not a Const16 Instruction!");
    return f == nullptr ? -1 : const16::Decode(insn, *f);
}

int try_to_encode_imm16_of_const16(uint8_t* insn, size_t avail, uint16_t v)
{
    const const16::Format* f = Recognise(insn, avail, "try_to_encode_imm16_of_const16", ": Unknown instruction format!",
                                         " Not a Const16 Instruction!");
    if (f == nullptr) return 0;
    const16::Encode(insn, *f, v);
    return 1;
}

int64_t get_elf_bin_size(const uint8_t* image, size_t size)
{
    const op_elf::Image im{image, size};
    Elf32_Ehdr eh;
    if (!op_elf::Header(im, &eh)) {
        RT_LOG(__func__, RT_LOG_ERROR, "The image of %zu bytes is shorter than its header.", size);
        return -1;
    }
    if (eh.e_phoff == 0) {
        RT_LOG(__func__, RT_LOG_ERROR, "Can not find segment info in this elf!");
        return -1;
    }
    if (!op_elf::SegmentTable(im, eh)) {
        RT_LOG(__func__, RT_LOG_ERROR, "The segment table lies outside the image.");
        return -1;
    }
    uint64_t end = op_elf::kWindow;
    for (uint32_t i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        op_elf::Segment(im, eh, i, &ph);
        if (op_elf::Loadable(ph) && uint64_t{ph.p_vaddr} + ph.p_memsz > end) end = uint64_t{ph.p_vaddr} + ph.p_memsz;
    }
    constexpr uint64_t kUnit = 0x10000;
    return static_cast<int64_t>((end - op_elf::kWindow + kUnit - 1) / kUnit * kUnit);
}
