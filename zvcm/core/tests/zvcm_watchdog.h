// A bound on calls that must come back at once (a read of a FIFO at a
// configuration's name, a call with hostile arguments): armed with the
// call's name before it and disarmed after, it ends the process with the
// name on standard error when a second passes first, so that a test never
// hangs on the fault it looks for. Used by the logger's and libzvcm's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace zvcm_test {

class Watchdog {
public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        call_ = call;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        armed_ = true;
        cv_.notify_all();
    }
    void disarm()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }

    // Runs call() under the bound; its result.
    template <typename Call>
    auto within(const std::string& name, Call&& call) -> decltype(call())
    {
        arm(name);
        auto result = call();
        disarm();
        return result;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            if (!armed_) {
                cv_.wait(lock);
                continue;
            }
            const auto deadline = deadline_;
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && armed_ && deadline_ == deadline) {
                std::fprintf(stderr, "did not return within a second: %s\n", call_.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::string call_;
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace zvcm_test
