// Debugging statistics of the composer, switched by system properties and
// kept for the process: the frame rate every 2 seconds, a frame-time capture
// (a record file with one line per window and a file of frame times) and a
// count of frames slower than a threshold. Touched only from hwc_prepare.
#pragma once

#include <cstdint>

namespace zvgfx {

// How a captured frame time counts, against twice the warm-up average.
enum class FrameClass { Normal, Over100ms, Jank, BigJank };
FrameClass ClassifyFrameTime(uint64_t frameNs, uint64_t twiceWarmUpAverageNs);

// One composed frame: updates whichever statistics the properties ask for.
void HwcStatsFrame();

}  // namespace zvgfx

// Writes the current window's line of the frame-time capture and starts a
// new window.
void update_curr_window_statics();
