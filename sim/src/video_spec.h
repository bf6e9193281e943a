// What a host description says about a die's video driver (its
// "video_node" member): the DRM driver's name and version, the answers of
// the hardware-configuration and slice-count requests, the buffers the
// driver already holds (GEM objects with handles, names and metadata slots)
// and scripted answers of single requests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zvsim {

// A scripted answer: the request writes `out` into its record at byte `at`
// (a record the simulator knows is never written past) and returns `result`.
struct VideoAnswer {
    int32_t result = 0;
    uint32_t at = 0;
    std::vector<uint8_t> out;
};

// A buffer the driver holds from the start.
struct VideoBufferSpec {
    uint32_t handle = 0;
    uint64_t size = 0;
    uint64_t address = 0;
    uint32_t name = 0;  // global name (0: none until flinked)
    bool busy = false;
    // Its metadata slot: in the buffer with handle meta_buffer, slot number meta_slot.
    uint32_t meta_buffer = 0;
    uint32_t meta_slot = 0;
    uint32_t meta_key = 0;
};

struct VideoNodeSpec {
    std::string driver = "tarnwick";  // DRM driver name (version request)
    uint32_t version[3] = {1, 0, 0};
    std::string date = "20240101";
    std::string desc = "Tarnwick video";
    int32_t hwcfg = 0;   // result of the hardware-configuration request
    int32_t slices = 1;  // result of the slice-count request
    std::vector<VideoBufferSpec> buffers;
    std::map<unsigned long, VideoAnswer> answers;  // by request number
};

// The die's "video_node" member. Throws ConfigError("<where>.video_node...: <what>").
VideoNodeSpec ParseVideoNode(const nlohmann::json& die, const std::string& where);

}  // namespace zvsim
