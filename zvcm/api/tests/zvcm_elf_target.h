// For the loader's tests: an operator set that records what the loader
// hands it and stands in for the card (a scripted base and codes, the
// uploaded bytes kept), and a builder of small op files.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "op_test_image.h"
#include "zvcm_elf.h"

namespace zvcm_test {

class RecordingTarget : public tarnwick::zvcm::OpLoadTarget {
public:
    uint32_t base = 0x90000000u;
    uint32_t createRc = 0, loadRc = 0;
    uint32_t maxImage = 0xFFFFFFFFu;  // larger images are refused like a full card
    std::vector<std::string> ids;
    uint32_t createdSize = 0;
    std::vector<uint8_t> image;  // as loaded
    bool loaded = false;
    std::map<std::string, uint64_t> ops;
    bool hasVersion = false;
    tarnwick::zvcm::opVersionRecord version{};

    uint32_t device() const override { return 0; }
    bool registerOp(const std::string& name, uint64_t address) override { return ops.emplace(name, address).second; }
    void setVersion(const tarnwick::zvcm::opVersionRecord& r) override
    {
        version = r;
        hasVersion = true;
    }
    uint32_t createImage(const char* id, uint32_t size, uint32_t* out) override
    {
        ids.push_back(id);
        createdSize = size;
        if (size > maxImage) return 500041;
        *out = base;
        return createRc;
    }
    uint32_t loadImage(const char* id, const void* data, uint32_t size) override
    {
        ids.push_back(id);
        image.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        loaded = true;
        return loadRc;
    }
};

}  // namespace zvcm_test

namespace zvcm_test {

// An op file: one text section at 0x80000000 relocated by `rel` (REL, 8-byte
// entries), and a data section at `dataAddr` holding `opRecords` records
// (named "op0", "op1", ..., all at 0x80000000) and the version record, both
// named in the symbol table.
inline std::vector<uint8_t> textOpFile(const std::vector<uint8_t>& text, const std::vector<uint8_t>& rel,
                                       uint32_t dataAddr, uint32_t opRecords, uint32_t version)
{
    std::vector<uint8_t> data(opRecords * 36 + 88, 0);
    for (uint32_t i = 0; i < opRecords; ++i) {
        const uint32_t addr = 0x80000000u;
        std::memcpy(&data[i * 36], &addr, 4);
        snprintf(reinterpret_cast<char*>(&data[i * 36 + 4]), 32, "op%u", i);
    }
    std::memcpy(&data[opRecords * 36 + 4], &version, 4);
    optest::ElfWriter w;
    const uint32_t t = w.AddSection(SHT_PROGBITS, 0x80000000u, text);
    const uint32_t d = w.AddSection(SHT_PROGBITS, dataAddr, data);
    std::vector<uint8_t> names(1, 0);
    std::vector<uint8_t> syms(sizeof(Elf32_Sym), 0);
    auto sym = [&](const char* n, uint32_t value, uint32_t size) {
        Elf32_Sym s{};
        s.st_name = static_cast<uint32_t>(names.size());
        names.insert(names.end(), n, n + std::strlen(n) + 1);
        s.st_value = value;
        s.st_size = size;
        s.st_shndx = static_cast<Elf32_Half>(d);
        optest::Append(syms, s);
    };
    sym("_tarnwick_register_op_obj", dataAddr, opRecords * 36);
    sym("_tarnwick_op_version", dataAddr + opRecords * 36, 88);
    const uint32_t str = w.AddSection(SHT_STRTAB, 0, names);
    w.AddSection(SHT_SYMTAB, 0, syms, str, 0, sizeof(Elf32_Sym));
    w.AddSection(SHT_REL, 0, rel, 0, t, 8);
    w.AddSegment({0x80000000u, 0x80000000u, t, static_cast<uint32_t>(text.size())});
    w.AddSegment({dataAddr, dataAddr, d, static_cast<uint32_t>(data.size())});
    return w.Write();
}

}  // namespace zvcm_test
