// The real logger set up for a test: every channel writes every level
// synchronously to one file in a fresh folder, each line naming its function.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zv_scratch.h"

namespace zvcm_test {

struct LogLine {
    std::string level;     // "DEBUG", "INFO ", "WARN ", "ERROR", ...
    std::string function;  // as the caller named it
    std::string text;      // the message after the thread and process ids
    int module = -1;       // the channel (module) whose file holds the line
};

class LogCapture {
public:
    // apiTracePriority: the priority of the API trace channel (11).
    explicit LogCapture(const char* apiTracePriority = "trace");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line written so far.
    std::vector<LogLine> lines() const;
    // The texts of the lines written since the last call.
    std::vector<LogLine> take();
    // How many lines (since the last take) carry exactly this text.
    size_t count(const std::string& text);
    // Everything the channels' files hold, as written (a message with line
    // breaks of its own included).
    std::string raw() const;

private:
    std::vector<LogLine> read(std::map<std::string, size_t>* seen) const;

    zvtest::ScratchDir dir_;
    std::map<std::string, size_t> seen_;  // lines already taken, per file
};

}  // namespace zvcm_test
