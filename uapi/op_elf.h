// The card's operator-image format: an operator image is an ELF32
// little-endian file that the card's DSPs load. This is its checked reader
// for an image held in memory: every header, table and range is read only
// after it has been found to lie wholly inside the image. Records are copied
// out by value, so an image at any byte alignment is read safely. The runtime
// (operator images) and libzvcm (its operator file loader) both read images
// through it.
#ifndef OP_ELF_H
#define OP_ELF_H

#include <elf.h>
#include <stddef.h>
#include <stdint.h>

#include <cstring>

namespace op_elf {

// The DSP sees its memory window from here on.
constexpr uint32_t kWindow = 0x80000000u;

struct Image {
    const uint8_t* data;
    size_t size;
};

// True when [offset, offset + length) lies inside the image.
inline bool Within(const Image& im, uint64_t offset, uint64_t length)
{
    return offset <= im.size && length <= im.size - offset;
}

template <typename T>
bool Read(const Image& im, uint64_t offset, T* out)
{
    if (!Within(im, offset, sizeof(T))) return false;
    std::memcpy(out, im.data + offset, sizeof(T));
    return true;
}

inline bool Header(const Image& im, Elf32_Ehdr* eh) { return im.data != nullptr && Read(im, 0, eh); }

// Program header i (standard 32-byte entries from e_phoff).
inline bool Segment(const Image& im, const Elf32_Ehdr& eh, uint32_t i, Elf32_Phdr* ph)
{
    return i < eh.e_phnum && Read(im, uint64_t{eh.e_phoff} + uint64_t{i} * sizeof(Elf32_Phdr), ph);
}

// True when every program header lies inside the image.
inline bool SegmentTable(const Image& im, const Elf32_Ehdr& eh)
{
    return Within(im, eh.e_phoff, uint64_t{eh.e_phnum} * sizeof(Elf32_Phdr));
}

// Section header i (standard 40-byte entries from e_shoff).
inline bool Section(const Image& im, const Elf32_Ehdr& eh, uint32_t i, Elf32_Shdr* sh)
{
    return i < eh.e_shnum && Read(im, uint64_t{eh.e_shoff} + uint64_t{i} * sizeof(Elf32_Shdr), sh);
}

inline bool SectionTable(const Image& im, const Elf32_Ehdr& eh)
{
    return Within(im, eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf32_Shdr));
}

// True when the section's bytes lie inside the image.
inline bool SectionBytes(const Image& im, const Elf32_Shdr& sh) { return Within(im, sh.sh_offset, sh.sh_size); }

// A loadable segment: seen at the same virtual and physical address inside
// the DSP's window.
inline bool Loadable(const Elf32_Phdr& ph) { return ph.p_vaddr == ph.p_paddr && ph.p_paddr >= kWindow; }

}  // namespace op_elf

#endif
