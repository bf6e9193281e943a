/* The display server's C API: create a server in a mode, give it a frame
 * callback, run it; frames arrive at the callback as the GraphicBuffer of the
 * frame (passed as void*), read through the accessors below. The timeline and
 * fence functions do not use the server's state: an application drives its
 * own timelines with them (for the release fences it hands over in
 * asynchronous mode). Usable from C. */
#ifndef ZV_SCREEN_RELAY_API_H
#define ZV_SCREEN_RELAY_API_H

#include <stdbool.h>
#include <stdint.h>

#include <cutils/native_handle.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Mode: 1 synchronous, any other value asynchronous. */
enum { SCREEN_RELAY_MODE_SYNC = 1, SCREEN_RELAY_MODE_ASYNC = 2 };
typedef int Mode;
/* The refresh request's argument; not read. */
typedef uint32_t RefreshReq;

/* The server handle is a ScreenRelay object; buffers are GraphicBuffers. */
void* CreateScreenRelay(Mode mode);
/* Frees the server once the frame callback and the request handlers still
 * running on its own threads have returned: it waits for them (as long as
 * the callback takes), such as for a callback that stopped the server and
 * has not returned yet. Refused (an error is logged, nothing is freed and
 * the server goes on as it was) when called from inside the server's frame
 * callback (it would wait for itself) or while another call on the same
 * server is still running in another thread (such as ScreenRelayRun waiting
 * for the composer): call it again from outside the callback once those
 * calls have returned. */
void DestroyScreenRelay(void* server);
/* A second Init of a server that is set up already, or that another thread
 * is setting up at the same moment, answers false and changes nothing: the
 * frames go to the callback, in the mode, of the Init that answered true. */
bool ScreenRelayInit(void* server, int (*callback)(void* buffer), int maxInterval);
/* Waits up to 5 s for the composer, then serves; a Stop during that wait
 * ends it, and nothing is served. After a Stop from inside the frame
 * callback, Run first waits for that callback to return; called from inside
 * that same callback it is refused (logged, nothing served). */
void ScreenRelayRun(void* server);
/* Returns within a bounded time whatever the connected peers do (a frame
 * waiting for room in the queue of the synchronous mode with an interval is
 * dropped). Also from inside the frame callback: serving ends once the
 * callback returns. */
bool ScreenRelayStop(void* server);
bool ScreenRelayRefreshDisplay(void* server, RefreshReq req);
bool ScreenRelayGetDisplayInfo(void* server, uint32_t* width, uint32_t* height, uint32_t* density, uint32_t* fps);
int ScreenRelayAcquireBuffer(void* server, void* buffer, int* acquireFence, int* releaseFence);
void ScreenRelayReleaseBuffer(void* server, void* buffer);
bool ScreenRelayWaitForFirstCallback(void* server, int timeoutMs);
int ScreenRelayCreateTimeline(void* server, const char* name);
int ScreenRelayCloseTimeline(void* server, int fd);
int ScreenRelayCreateFence(void* server, int timeline, const char* name);
int ScreenRelayCloseFence(void* server, int fd);
bool ScreenRelayTimelineInc(void* server, int timeline);
void ScreenRelayDumpFenceInfo(void* server, int fd, const char* label);
bool ScreenRelayWaitFence(void* server, int fd, int timeoutMs);

/* Buffer accessors: the handle of a frame, and its fields. */
const native_handle_t* getHandleWrap(void* buffer);
uint64_t getPaddrWrap(const native_handle_t* handle);
uint32_t getWidthWrap(const native_handle_t* handle);
uint32_t getHeightWrap(const native_handle_t* handle);
uint32_t getFormatWrap(const native_handle_t* handle);
uint32_t getStrideWrap(const native_handle_t* handle);
uint32_t getStrideVWrap(const native_handle_t* handle);
uint64_t getBufferIDWrap(const native_handle_t* handle);
void getAndroidGraphicBufferWrap(void* buffer);

#ifdef __cplusplus
}
#endif

#endif
