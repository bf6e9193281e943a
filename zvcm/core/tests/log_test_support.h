// Helpers shared by the logger tests: file reading, a recorder standing in
// for Android's log, and engine set-up. Scratch folders come from
// zv_scratch.h.
#pragma once

#include <string>
#include <vector>

namespace zvlog_test {

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);
// Names of the entries of a folder, sorted.
std::vector<std::string> ListDir(const std::string& path);

// One call of the Android log function as the screen device made it.
struct ScreenCall {
    int priority;
    std::string tag;
    std::string format;
    std::string text;  // the formatted line
};
std::vector<ScreenCall> TakeScreenCalls();

}  // namespace zvlog_test
