// Streams inside the runtime: the wait for one run's output (also used by
// model runs) and the run descriptor block that asynchronous and synchronous
// runs build in card memory.
//
// Block layout (little-endian): one 64-byte header per item, item i at 64 * i;
// from 64 * count the data area holds, item by item, its parameter bytes
// (padded to a multiple of 4) and, unless its op kind is 20000, each of its
// sub-buffers (each padded to a multiple of 4). The copied parameter bytes
// carry at 24 + 8 * j the firmware address of sub-buffer j and a zero word.
#ifndef RT_STREAM_H
#define RT_STREAM_H

#include <stdint.h>

#include "rt_device.h"
#include "zvccrt.h"

enum {
    RT_BLOCK_HEADER_SIZE = 64,
    RT_BLOCK_PARAM_MIN = 24,  // a parameter block holds at least this much
};

// Asks the driver for the output of run `tag` at most timeout / 10 times
// (each request waits in the driver): 0 with the run's result, or -1 (a
// time-out below 10 fails at once). Every final output seen takes one off
// the device's run-out counter.
int get_runstream_result(device_info* d, uint32_t timeout, uint32_t tag, uint32_t* result);

// The size of the block for these items: 0 and the size, or 500002 when an
// item is malformed (logged for `function`: a missing pointer, parameters
// below 24 bytes or without room for their sub-buffers' addresses), or 500046
// when the block would be larger than `limit` (at most 4 GiB - 4) bytes. The
// items are read only while the block still fits: a count whose headers alone
// exceed the limit is refused before any item is read.
uint32_t rt_run_block_size(const char* function, const zvccrt_run_item* items, uint32_t count, uint32_t* size,
                           uint64_t limit = UINT32_MAX - 3);

// Fills a zeroed host block of rt_run_block_size bytes that will lie at
// firmware address `fw_addr`; `id` is the stream id or run tag.
void rt_run_block_fill(uint8_t* block, const zvccrt_run_item* items, uint32_t count, uint32_t id, uint32_t fw_addr);

#endif
