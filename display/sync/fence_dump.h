// The composer's log of a fence it presents or receives.
#pragma once

namespace zvgfx {

// Logs the fence's name and state and each point's timeline, driver, state
// and time stamp, framed by the buffer id and label.
void dumpFenceInfo(int fence, const char* label, unsigned long long bufferID);

}  // namespace zvgfx
