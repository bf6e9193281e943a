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
#include <cstdint>

namespace zvsim {

struct FdState;

// Runs a sync-file request when fd is a fence: returns true and sets *result
// (the ioctl result, -1 with errno on failure).
bool SyncFileIoctl(int fd, unsigned long request, void* arg, int* result);

// readlink of "/proc/self/fd/<fence>": returns true and sets *result.
bool SyncFileReadlink(const char* path, char* buf, size_t size, ssize_t* result);

// Descriptor numbers below kMarkedFenceNumbers are marked while they hold
// a fence that a timeline of this process still owes and signals through
// that very number, or the program's copy of the fence its thread made
// last; the calls that make a number go tell the driver (FenceNumberGoing).
constexpr int kMarkedFenceNumbers = 4096;

// Set once the process made a fence; a plain global read with atomic
// builtins, so that the pass-through path of close calls nothing before.
extern int g_fences_made;

__attribute__((no_sanitize_thread)) inline bool AnyFencesMade()
{
    return __atomic_load_n(&g_fences_made, __ATOMIC_RELAXED) != 0;
}

// The program copied `from` to `to` (dup, F_DUPFD): a copy of the fence
// this thread made last is marked, so that a request on it is known for
// that fence without asking the kernel.
void FenceCopied(int from, int to);

// fd is about to be closed or replaced: an owed fence there gets the
// driver's own copy first, so that it can still be signalled.
void FenceNumberGoing(int fd);

// A simulated descriptor was closed: a timeline that goes away signals its
// pending fences with an error.
void SyncNodeClosed(int fd, const FdState& st);

}  // namespace zvsim
