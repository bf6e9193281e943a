// Captures the lines written through Android's log (liblog's logger hook)
// so tests can check what a component logged under which tag.
#pragma once

#include <android/log.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace zvgfx_test {

struct LogLine {
    int priority;
    std::string tag;
    std::string text;
};

class LogCapture {
public:
    LogCapture()
    {
        Clear();
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        __android_log_set_logger(&LogCapture::Hook);
    }
    ~LogCapture() { __android_log_set_logger(__android_log_stderr_logger); }

    static void Clear()
    {
        std::lock_guard<std::mutex> lock(Mu());
        Lines().clear();
    }
    static std::vector<LogLine> Copy()
    {
        std::lock_guard<std::mutex> lock(Mu());
        return Lines();
    }
    // True when some line of that tag contains text.
    static bool Has(const std::string& tag, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(Mu());
        return std::any_of(Lines().begin(), Lines().end(),
                           [&](const LogLine& l) { return l.tag == tag && l.text.find(text) != std::string::npos; });
    }
    static size_t Count(const std::string& tag)
    {
        std::lock_guard<std::mutex> lock(Mu());
        return static_cast<size_t>(
            std::count_if(Lines().begin(), Lines().end(), [&](const LogLine& l) { return l.tag == tag; }));
    }
    // Every line of a tag, one per row.
    static std::string Text(const std::string& tag)
    {
        std::string out;
        for (const LogLine& l : Copy()) {
            if (l.tag == tag) out += l.text + "\n";
        }
        return out;
    }

private:
    static std::mutex& Mu()
    {
        static std::mutex mu;
        return mu;
    }
    static std::vector<LogLine>& Lines()
    {
        static std::vector<LogLine> lines;
        return lines;
    }
    static void Hook(const struct __android_logger_data* data, const char* message)
    {
        std::lock_guard<std::mutex> lock(Mu());
        Lines().push_back({data->priority, data->tag != nullptr ? data->tag : "", message});
    }
};

}  // namespace zvgfx_test
