// The thin layer over the card driver's sync node: software timelines,
// their fences, waits and dumps. Stateless; `caller` only labels log lines.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new software timeline named "<name>-<pid>" (cut to 31 characters); its
// descriptor, or -1.
int GPUFDSyncOpen(const char* name);
int GPUFDSyncClose(int timeline);
int GPUFDSyncCloseFenceI(int fence);
// A fence that signals at the timeline's next advance; named by the first 31
// characters of name. Its descriptor, or -1.
int GPUFDSWSyncFenceCreateI(int timeline, const char* name, const char* caller);
// True when the fence signalled within timeoutMs (negative: no limit).
bool GPUFDSyncWaitFenceI(int fence, int timeoutMs, const char* caller);
// 1 signalled, 0 active, negative error (-1 when the query fails).
int GPUFDSyncFenceStatus(int fence);
// Advances the timeline by one; value (may be null) receives the driver's word.
bool GPUFDSWSyncTimelineIncI(int timeline, uint64_t* value, const char* caller);
// Logs the fence and each of its points, described by module and the text.
void GPUFDSyncDumpFence(int fence, const char* module, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}

namespace zvgfx {
// GPUFDSyncOpen on the node at `path`: opened without blocking, and only a
// character device that answers the sync driver's requests makes a
// timeline (a FIFO, folder or plain file gives -1 at once).
int GPUFDSyncOpenAt(const char* path, const char* name);
}  // namespace zvgfx
#endif
