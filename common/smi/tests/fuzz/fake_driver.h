// The control node's fetch requests answered from fuzz input.
//
// Targets linked with fake_driver.cpp and -Wl,--wrap=open,--wrap=ioctl see
// every open of the control node and every request on it. Two modes:
//   replay: the node opens as /dev/null; the requests that carry driver
//           replies take them from the input, one frame per request; every
//           other request fails with ENOTTY.
//   record: (seed writing, simulator preloaded) the requests go to the
//           simulator and each reply is recorded as the same frame.
// A frame: 1 outcome byte (bit 0 clear: the request fails with EIO, or EPERM
// when bit 1 is set), then the request's reply areas in order, each filled
// from the input (zeros once it runs out) in runs: a tag byte t below 0x80
// and t + 1 literal bytes, or a tag t of 0x80 or more for ((t & 0x7F) + 1) * 64
// zero bytes (a run ends with its area):
//   0xa116, 0xa119 (fetches): errcode, addr, the read buffer, and on the PCIe
//                  path the write buffer (the driver fills the caller's record there)
//   0xa213 (base information): the caller's record
//   0xa202 (device records): count, the request's header (v2 base information
//                  or the v1.5 header), then count records (at most 16 filled)
//   0xa112 (device count): two words;  0xa12d (v1 records): header and the
//                  records of the last device count
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zvfuzz {

// Replays `data` for the requests made until EndReplay().
void BeginReplay(const uint8_t* data, size_t size);
void EndReplay();

// Records the simulator's fetch replies until EndRecording(), which returns them.
void BeginRecording();
std::string EndRecording();

}  // namespace zvfuzz
