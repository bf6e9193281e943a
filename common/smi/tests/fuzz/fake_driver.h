// The control node's fetch requests answered from fuzz input.
//
// Targets linked with fake_driver.cpp and -Wl,--wrap=open,--wrap=ioctl see
// every open of the control node and every request on it. Two modes:
//   replay: the node opens as /dev/null; the firmware-path and PCIe-path
//           fetch requests (0xa116, 0xa119) take their replies from the input,
//           one frame per request; every other request fails with ENOTTY.
//   record: (seed writing, simulator preloaded) the requests go to the
//           simulator and each fetch's reply is recorded as the same frame.
// A frame: 1 outcome byte (bit 0 clear: the request fails with EIO, or EPERM
// when bit 1 is set), the 4-byte errcode, the 8-byte addr word, then the
// reply bytes: the read buffer's, and on the PCIe path also the write
// buffer's (the driver fills the caller's record there). An input that runs
// out fails the request with EIO.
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
