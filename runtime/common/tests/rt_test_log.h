// Log capture for the runtime's tests: binds the recording logger (the test
// runs with it on the library path) and hands out what the runtime logged.
#pragma once

#include <string>
#include <vector>

namespace rt_test {

// Binds the recording logger once per process; false when it is not found.
bool BindRecordingLogger();
// The lines logged since the last call: "<module>/<level> <function>: <text>".
std::vector<std::string> TakeLogLines();
// The lines that contain `text`.
std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& text);

}  // namespace rt_test
