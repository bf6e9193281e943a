// An op file written into a fresh folder, removed with the object.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace zvcm_test {

class OpFile {
public:
    explicit OpFile(const std::vector<uint8_t>& bytes) {
        char dir[] = "/tmp/zvcm-op-XXXXXX";
        if (mkdtemp(dir) == nullptr) ADD_FAILURE() << "mkdtemp";
        dir_ = dir;
        path_ = dir_ + "/vdsp_op";
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    ~OpFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    OpFile(const OpFile&) = delete;
    OpFile& operator=(const OpFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

}  // namespace zvcm_test
