// The card driver's sync node /dev/zv_sync (one open descriptor is one
// software timeline) and the sync files (fences) it hands out.
//
// A fence is an eventfd in semaphore mode that becomes readable when it
// signals. Processes recognise fences through a registry in shared memory
// keyed by the eventfd's id (/proc/self/fdinfo), which holds each fence's
// name and points and each timeline's name and value; so a fence passed to
// another process answers the sync-file requests there too.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zvsim {

struct FdState;

// Runs a sync-file request when fd is a fence: returns true and sets *result
// (the ioctl result, -1 with errno on failure).
bool SyncFileIoctl(int fd, unsigned long request, void* arg, int* result);

// readlink of "/proc/self/fd/<fence>": returns true and sets *result.
bool SyncFileReadlink(const char* path, char* buf, size_t size, ssize_t* result);

// A simulated descriptor was closed: a timeline that goes away signals its
// pending fences with an error.
void SyncNodeClosed(int fd, const FdState& st);

}  // namespace zvsim
