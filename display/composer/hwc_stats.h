// Debugging statistics of the composer, switched by system properties and
// kept for the process: the frame rate every 2 seconds, a frame-time capture
// (a record file with one line per window and a file of frame times) and a
// count of frames slower than a threshold. Touched only from hwc_prepare.
#pragma once

namespace zvgfx {

// One composed frame: updates whichever statistics the properties ask for.
void HwcStatsFrame();

}  // namespace zvgfx

// Writes the current window's line of the frame-time capture and starts a
// new window.
void update_curr_window_statics();
