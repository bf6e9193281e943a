// The simulated host: what the description (JSON) says about the driver,
// the device records (one per PCIe function) and their dies, plus the
// injected faults. Parsed once per load and immutable afterwards; mutable
// per-die state lives in HostRuntime (runtime.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "video_spec.h"
#include "zvcc_spec.h"

namespace zvsim {

using Json = nlohmann::json;

// A description that cannot be used; what() says where and what is wrong.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Chip { kKx5 = 0, kKx9 = 1 };
enum class Generation { kV2, kV15, kV1 };

struct NodeSpec {
    NodeSpec() = default;
    NodeSpec(std::string n, uint32_t maj, uint32_t min) : name(std::move(n))
    {
        this->major = maj;
        this->minor = min;
    }

    std::string name;
    uint32_t major = 0;
    uint32_t minor = 0;
    // How the node shows under /dev: absent (stat fails with ENOENT, not
    // listed), or with other numbers than the record names.
    bool in_dev = true;
    std::optional<uint32_t> dev_major, dev_minor;
};

struct DieSpec {
    Json raw;                // the die's description as given (extra fields kept; firmware in `firmware`)
    uint32_t die_id = 0;     // die number within its record
    uint32_t die_index = 0;  // packed die index: die id | dev id << 8 | seq << 24
    uint32_t die_id_in_card = 0;
    uint32_t ai_id = 0;  // host-wide die ordinal (the N of the runtime node)
    std::string bbox;    // four-character board-box code
    NodeSpec zvcc, render, video;
    // The video driver's nodes: the card video node /dev/zv_video<a>, the DRM
    // render node /dev/dri/renderD<128+a> and primary node /dev/dri/card<a>.
    NodeSpec zv_video, drm_render, drm_card;
    std::map<int, std::vector<uint64_t>> firmware;  // command code -> values by unit bit
    std::vector<std::string> versions;              // 64-byte version slots of the die
    // Inventory flash image from byte 0, up to its last burned byte; the rest
    // of its flash_size bytes reads as unburned (0xFF).
    std::vector<uint8_t> flash;
    size_t flash_size = 0;
    ZvccNodeSpec zvcc_node;    // what the runtime node /dev/zvcc<a> answers
    VideoNodeSpec video_node;  // what the video driver's nodes answer
};

struct DeviceSpec {
    Json raw;  // the card entry as given (extra fields kept)
    Chip chip = Chip::kKx9;
    uint32_t dev_id = 0;
    std::string card_type;
    std::string sn;
    std::string pci_bus;
    uint32_t aic_id = 0;
    uint32_t pfn = 0, vfn = 0, pkg_id = 0, fn_mode = 0;
    bool is_vf = false;
    bool is_admin_pf = true;
    uint32_t pciid = 0, pcisubid = 0;
    uint32_t sriov_num = 0;
    NodeSpec kchar, tools, ctrl, version;
    std::vector<std::string> versions;  // device version slots (0 ver, 1 smcu, 14 driver)
    std::vector<DieSpec> dies;
    std::vector<uint8_t> mb_flash;  // main-board inventory copy (1,000 bytes; none = clear)
};

struct DriverSpec {
    bool present = true;
    Generation generation = Generation::kV2;
    uint32_t major = 3, middle = 6, minor = 2;
    uint32_t tools_feature = 3;
    uint32_t device_info_size = 51200;
    uint32_t card_change_count = 0;
    uint8_t capability_type = 0;  // device-capability answer (bytes 8 and 9)
    uint8_t capability_bits = 0;
    uint32_t event_wait_ms = 50;           // an event poll with nothing queued waits this long
    std::optional<uint32_t> base_magic;    // magic of the 0xa213 answer (set: answered in every generation)
    uint32_t records_magic = 0xA283419Du;  // magic in the header of the 0xa202 answer
    std::optional<uint32_t> device_count;  // count answered by 0xa112 (default: the cards)
};

// A device event as the driver queues it: four words, then the event code.
struct EventSpec {
    uint32_t words[4] = {};
    uint32_t code = 0;
};

// One injected fault: selectors (request, optional command, sub-command, die)
// and effects. A fault without a count fires every time.
struct FaultSpec {
    unsigned long request = 0;
    std::optional<int> cmd;  // firmware command code (0xa116, 0xa119 with header 241)
    std::optional<int> sub;  // PCIe sub-command (0xa119)
    std::optional<uint32_t> die_index;
    std::optional<uint64_t> addr;   // block address (firmware header addr, 0xa119 record addr)
    int skip = 0;                   // matching requests let pass before the fault fires
    int err = 0;                    // errno of the ioctl, 0 = none
    bool answered = false;          // request-level errno after the driver has answered
    std::optional<int> reply_flag;  // firmware reply flag instead of 3
    std::optional<int> errcode;     // errcode written into the fetch record
    std::optional<int> count;       // how many times it fires (unlimited when absent)
    // Malformed reply: kNone, or a reply whose data_len is shorter than asked,
    // longer than the reply buffer holds, or whose header does not echo the
    // request (firmware path, and PCIe replies that begin with a header).
    enum class Reply { kNone, kShort, kLong, kBadHeader } reply = Reply::kNone;
    bool dropped = false;  // "reply": "dropped": the request is taken, its answer never comes (runs)
};

struct Host {
    Json raw;
    DriverSpec driver;
    std::vector<DeviceSpec> devices;
    std::vector<FaultSpec> faults;
    std::vector<EventSpec> events;  // queued at load and reset, delivered by the event polls
    // What /proc/self/cgroup reads; absent: the real file.
    std::optional<std::string> cgroup;

    // Looks a die up by its packed die index; null when there is none.
    const DieSpec* FindDie(uint32_t die_index, const DeviceSpec** device = nullptr) const;

    // die index -> (device, die) positions, built by ParseHost.
    std::map<uint32_t, std::pair<size_t, size_t>> die_lookup;
};

// Parses and validates a description. Throws ConfigError("<where>: <what>").
Host ParseHost(const std::string& text);

// Reads a file and parses it; errors read "<path>: <what>".
Host ParseHostFile(const std::string& path);

// The description used when none is given: one kx9 KP3888 card.
const char* DefaultHostJson();

// Commands whose values are 64-bit on the wire (others are 32-bit).
bool IsWideCommand(int cmd);

}  // namespace zvsim
