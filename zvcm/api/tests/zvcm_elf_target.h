// An operator set for the loader's tests: records what the loader hands it
// and stands in for the card (a scripted base and codes, the uploaded bytes
// kept).
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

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
    bool registerOp(const std::string& name, uint64_t address) override {
        return ops.emplace(name, address).second;
    }
    void setVersion(const tarnwick::zvcm::opVersionRecord& r) override {
        version = r;
        hasVersion = true;
    }
    uint32_t createImage(const char* id, uint32_t size, uint32_t* out) override {
        ids.push_back(id);
        createdSize = size;
        if (size > maxImage) return 500041;
        *out = base;
        return createRc;
    }
    uint32_t loadImage(const char* id, const void* data, uint32_t size) override {
        ids.push_back(id);
        image.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        loaded = true;
        return loadRc;
    }
};

}  // namespace zvcm_test
