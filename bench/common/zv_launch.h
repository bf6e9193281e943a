// Whole runs of a built program for the process benchmarks: the program with
// its arguments, under the simulator's launcher when a host description is
// named, standard output discarded (standard error too on request), timed
// from spawn to exit with its peak resident size. Needs ZV_BUILD_DIR and
// ZV_SOURCE_DIR defined by the benchmark's build.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace zvbench {

class Launch {
public:
    Launch(const std::string& program, const std::vector<std::string>& args, const char* host,
           bool discardErrors = false)
    {
        const std::string build = ZV_BUILD_DIR;
        if (host != nullptr)
            argv_ = {build + "/bin/zvsim-run", "--config", std::string(ZV_SOURCE_DIR) + "/sim/hosts/" + host};
        argv_.push_back(build + "/bin/" + program);
        argv_.insert(argv_.end(), args.begin(), args.end());
        for (std::string& a : argv_) cargv_.push_back(&a[0]);
        cargv_.push_back(nullptr);
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
        if (discardErrors) posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
    ~Launch() { posix_spawn_file_actions_destroy(&actions_); }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // Runs once: false when the program could not be started or ended with
    // another status than `wantStatus`. `seconds` is the wall time, `peakKiB`
    // the peak resident size, `cpuSeconds` (when given) its user and system
    // time.
    bool Run(double* seconds, long* peakKiB, int wantStatus = 0, double* cpuSeconds = nullptr)
    {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, cargv_[0], &actions_, nullptr, cargv_.data(), environ) != 0) return false;
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) != pid) return false;
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        *peakKiB = usage.ru_maxrss;
        if (cpuSeconds != nullptr)
            *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        return WIFEXITED(status) && WEXITSTATUS(status) == wantStatus;
    }

private:
    std::vector<std::string> argv_;
    std::vector<char*> cargv_;
    posix_spawn_file_actions_t actions_;
};

// Median of a set of run times (0 for none).
inline double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 != 0 ? v[h] : (v[h - 1] + v[h]) / 2;
}

}  // namespace zvbench
