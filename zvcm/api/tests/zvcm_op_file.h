// An op file written into a fresh folder, removed with the object.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "zv_scratch.h"

namespace zvcm_test {

class OpFile {
public:
    explicit OpFile(const std::vector<uint8_t>& bytes) : dir_("zvcm-op-"), path_(dir_ / "vdsp_op")
    {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    OpFile(const OpFile&) = delete;
    OpFile& operator=(const OpFile&) = delete;
    const std::string& path() const { return path_; }

private:
    zvtest::ScratchDir dir_;
    std::string path_;
};

}  // namespace zvcm_test
