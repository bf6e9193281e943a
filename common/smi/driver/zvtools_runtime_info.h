// Runtime, process and memory information that the card's driver keeps:
// per-die runtime bookkeeping (heads, zone usage, processes), the calling
// process's namespace identity, the firmware cores' heartbeat history and the
// host-visible shared-memory window of the video firmware.
// The records themselves cross the driver boundary and live in the driver
// interface zvtools_uapi.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvtools_pcie_api.h"

// Result of the three fetches when the exchange failed.
constexpr int ZVTOOLS_FETCH_FAILED = -6;

extern "C" {

// Runtime information of one die (or ZVTOOLS_ALL_DIES) into the caller's
// record: the fetch result (0 or more), or -6 when the fetch failed.
int zvtools_get_runtime_info(uint32_t die_index, zvtools_runtime_info_s* info);
// The calling process's record: the fetch result, or -6.
int zvtools_get_current_process_info(uint32_t die_index, zvtools_current_process_info_s* info);
// Heartbeat history of one die: the fetch result, or -6.
int zvtools_get_heartbeat_counts(uint32_t die_index, zvtools_heartbeat_count_s* counts);
// Three answers: 1 in a container (pid-namespace level above 0), 0 on the
// host, negative (-6) when the driver could not tell. Never use the result as
// a plain truth value.
int zvtools_current_process_is_in_docker(void);
// Reads the shared-memory window into buffer: the number of data bytes now at
// the start of the buffer; -1 when the node cannot be opened, the arguments
// are bad or both request forms fail; 0 when the category cannot be set; the
// driver's negative count; -EMSGSIZE when the driver's count exceeds the
// buffer (nothing is moved then).
int zvtools_read_device_sharedmem_once(void* buffer, int size, int param);
}
