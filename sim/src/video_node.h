// The video driver's nodes of each die (a: the die's position among all dies
// of the host): the card video node /dev/zv_video<a>, the DRM render node
// /dev/dri/renderD<128+a> and the DRM primary node /dev/dri/card<a>. Their
// descriptors are the die's register space (a sparse memfd shared by every
// open in the process: register windows map at their base offset); the
// buffers, names, clients and magics the driver keeps live here too.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "runtime.h"

namespace zvsim {

struct VideoDie {
    VideoDie(int fd, const VideoNodeSpec& spec);
    ~VideoDie();
    VideoDie(const VideoDie&) = delete;
    VideoDie& operator=(const VideoDie&) = delete;

    const int regs;  // register space
    std::mutex mu;   // guards everything below

    struct Object {
        uint64_t size = 0;
        uint64_t address = 0;
        uint32_t name = 0;  // global name, 0 until flinked
        bool busy = false;
    };
    // A metadata descriptor the driver answers for a handle: as last updated,
    // or from the description (then its descriptor word is an export of the
    // metadata buffer `buffer`, made when queried).
    struct Meta {
        std::array<uint32_t, 5> desc{};
        uint32_t buffer = 0;
    };
    std::map<uint32_t, Object> objects;                  // GEM handle -> object
    std::map<uint32_t, Meta> metas;                      // GEM handle -> metadata descriptor
    std::map<uint32_t, uint32_t> names;                  // global name -> handle
    std::map<std::pair<dev_t, ino_t>, uint32_t> primes;  // exported descriptor -> handle
    std::map<uint32_t, int> exported;                    // handle -> its descriptor for metadata queries
    uint32_t next_handle = 1, next_name = 1;
    std::set<uint32_t> clients;
    uint32_t next_client = 1;
    std::set<uint32_t> magics;  // handed out by GET_MAGIC and not yet authenticated
    uint32_t next_magic = 0x1000;
};

// The video state of the die behind a video-node descriptor (made on first use).
std::shared_ptr<VideoDie> VideoOf(HostRuntime& rt, uint32_t ai_id, int* err);

}  // namespace zvsim
