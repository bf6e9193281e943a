// What the buffer manager's two source files share: log lines, fatal checks,
// the locks, the one catch-all each exported function runs behind, and the
// device-memory transfer that stands for a CPU view of card memory.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zuvuri_drm.h"

namespace zuvuri_drm {

// Printed (standard output) when drm_log_level is at least `level`:
// errors at 0, map/unmap and process-id lines at 2, allocation details at 3.
#define ZUVURI_LOG(level, ...)                                  \
    do {                                                        \
        if (drm_log_level >= (level)) std::printf(__VA_ARGS__); \
    } while (0)

// An internal invariant that does not hold: its text is logged and the
// caller returns its failure value (nothing ends the process).
void FatalCheck(const char* function, const char* text);

// Runs fn; an exception becomes `failure`.
template <typename R, typename Fn>
R Firewall(R failure, Fn fn)
{
    try {
        return fn();
    } catch (...) {
        return failure;
    }
}

class Lock {
public:
    explicit Lock(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
    ~Lock() { pthread_mutex_unlock(&m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pthread_mutex_t& m_;
};

// The runtime device index: the top byte of the manager's device word.
inline uint32_t DeviceIndex(const drm_zuvuri_bufmgr* m) { return m->device >> 24; }

// Copies size bytes between host memory and card memory at address through
// the device-memory request (write: host to card). The ioctl result.
int DeviceMemory(int fd, bool write, uint64_t address, void* host, uint32_t size);

// A destroyed manager no longer holds the runtime library.
void ReleaseRuntimeOf(drm_zuvuri_bufmgr* m);

}  // namespace zuvuri_drm
