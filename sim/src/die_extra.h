// Per-die state of the driver services that the host description does not
// carry: a sparse model of card memory and the firmware-upgrade progress.
// One set per loaded host; a new host starts with empty memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <unordered_map>

#include "runtime.h"

namespace zvsim {

// Card memory in 64 KiB pages, created on first write; unwritten bytes read 0.
class CardMemory {
public:
    void Read(uint64_t addr, void* dst, size_t n);
    void Write(uint64_t addr, const void* src, size_t n);

private:
    static constexpr uint64_t kPage = 1u << 16;
    struct FreePage {
        void operator()(uint8_t* p) const;
    };
    std::mutex mu_;
    // Pages come zeroed from calloc, which leaves fresh memory untouched: a
    // register write makes one 4 KiB page of the process resident, not 64 KiB.
    std::unordered_map<uint64_t, std::unique_ptr<uint8_t, FreePage>> pages_;
};

struct CheckpointRings;
struct HostQueues;

struct DieExtra {
    CardMemory memory;
    std::mutex mu;                       // guards the fields below
    int upgrade_progress[2] = {-1, -1};  // BMCU, XSPI: -1 idle, else percent done
    uint32_t last_fw_type = 0;           // type of the last PMCU / BL0 hand-over
    uint32_t last_fw_length = 0;
    std::shared_ptr<CheckpointRings> rings;   // the checkpoint rings' writer (ckpt_rings.h)
    std::shared_ptr<HostQueues> host_queues;  // host-wide only: the PCIe checkpoint queues (host_queues.h)
};

// Serves a read() of monitor samples on a control-node descriptor: up to n
// bytes of one 376-byte sample when the descriptor has category 2, else 0.
ssize_t PerfMonitorSamples(const FdState& fds, void* buf, size_t n);

// The extra state of a die of `rt` (by packed die index).
std::shared_ptr<DieExtra> ExtraOf(HostRuntime& rt, uint32_t die_index);
// The extra state of `rt` that belongs to no die (the host's own queues).
std::shared_ptr<DieExtra> HostExtraOf(HostRuntime& rt);

}  // namespace zvsim
