// Captures what a test's code writes through Android's liblog (ALOG*,
// __android_log_print), through liblog's logger hook: every priority, with
// its tag. One capture at a time; the test links android_log.
//
//     zvtest::AndroidLogCapture log;
//     ...code under test...
//     EXPECT_TRUE(log.contains("ZvGfxScreenRelay", "connect to hwc failed"));
#pragma once

#include <android/log.h>

#include <mutex>
#include <string>
#include <vector>

namespace zvtest {

struct AndroidLogLine {
    int priority;
    std::string tag;
    std::string text;
};

class AndroidLogCapture {
public:
    AndroidLogCapture()
    {
        current() = this;
        previousPriority_ = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        __android_log_set_logger(&AndroidLogCapture::hook);
    }
    ~AndroidLogCapture()
    {
        __android_log_set_logger(__android_log_stderr_logger);
        __android_log_set_minimum_priority(previousPriority_);
        current() = nullptr;
    }
    AndroidLogCapture(const AndroidLogCapture&) = delete;
    AndroidLogCapture& operator=(const AndroidLogCapture&) = delete;

    std::vector<AndroidLogLine> lines() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return lines_;
    }
    // Whether a line of `tag` with exactly this text was written.
    bool contains(const std::string& tag, const std::string& text) const
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (const auto& l : lines_)
            if (l.tag == tag && l.text == text) return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mutex_);
        lines_.clear();
    }

private:
    static AndroidLogCapture*& current()
    {
        static AndroidLogCapture* c = nullptr;
        return c;
    }
    static void hook(const __android_logger_data* data, const char* message)
    {
        AndroidLogCapture* c = current();
        if (c == nullptr || data == nullptr) return;
        std::lock_guard<std::mutex> g(c->mutex_);
        c->lines_.push_back({data->priority, data->tag != nullptr ? data->tag : "", message != nullptr ? message : ""});
    }

    mutable std::mutex mutex_;
    std::vector<AndroidLogLine> lines_;
    int previousPriority_ = ANDROID_LOG_DEFAULT;
};

}  // namespace zvtest
