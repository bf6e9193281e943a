// The host-wide queues of PCIe checkpoints that the driver keeps: DMA (kind
// 6, 88-byte records), message (kind 7, 64 bytes) and application (kind 9,
// 344 bytes) checkpoints, from the host description's "pcie_checkpoints"
// member: records given in order and delivered once, and for benchmarks a
// rate of generated records per second from the first poll on.
#pragma once

#include <cstdint>

#include "die_extra.h"
#include "host.h"

namespace zvsim {

// True for the checkpoint kinds of the host queues.
bool IsHostQueueKind(unsigned kind);

// One poll of queue `kind` into `buf` of `size` bytes: writes the payload's
// byte count at byte 4 and as many whole records as fit from byte 8, and
// nothing else. -EINVAL when the buffer cannot hold the count.
int HostQueuePoll(const Host& host, DieExtra& extra, unsigned kind, void* buf, uint64_t size);

}  // namespace zvsim
