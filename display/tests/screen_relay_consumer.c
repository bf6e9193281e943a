/* A frame-consuming application for the display tests, written against the
 * display server's C API only.
 *
 *   screen_relay_consumer MODE [INTERVAL]
 *   MODE: sync (synchronous, INTERVAL ms between repeats; below 1: direct),
 *         async (the callback takes each frame's acquire fence and hands in a
 *         release fence of its own timeline, signalled when the next frame
 *         arrives), async-noacquire (the callback takes nothing)
 *
 * Prints one line per event on stdout:
 *   info OK WIDTH HEIGHT DENSITY FPS     display information after creation
 *   running                              after Init and Run
 *   frame N ID WIDTH HEIGHT STRIDE VSTRIDE FORMAT PADDR ACQUIRE
 *       ACQUIRE: the acquire fence handed over (async), "-" otherwise
 *   first OK                             answer to "w MS" on stdin
 *   stopped OK                           after Stop and Destroy
 * Commands on stdin, one per line: "w MS" (wait for the first callback),
 * "r" (refresh), "q" or end of input (stop). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "screen_relay_api.h"

static void* g_server;
static int g_async;
static int g_acquire;
static int g_timeline = -1;
static int g_pending; /* release fences handed in and not yet signalled */
static int g_frames;

static int on_frame(void* buffer)
{
    const native_handle_t* h = getHandleWrap(buffer);
    char acquire[32] = "-";
    if (g_async && g_acquire) {
        int release = ScreenRelayCreateFence(g_server, g_timeline, "consumer-release");
        int acq = -1;
        int rel = release;
        ScreenRelayAcquireBuffer(g_server, buffer, &acq, &rel);
        snprintf(acquire, sizeof acquire, "%s", acq >= 0 ? "fence" : "none");
        if (acq >= 0) {
            if (!ScreenRelayWaitFence(g_server, acq, 3000)) snprintf(acquire, sizeof acquire, "unsignalled");
            ScreenRelayCloseFence(g_server, acq);
        }
        /* The previous frame is done with now. */
        if (g_pending > 0 && ScreenRelayTimelineInc(g_server, g_timeline)) g_pending--;
        if (release >= 0) g_pending++;
    }
    printf("frame %d %llu %u %u %u %u %u %llu %s\n", ++g_frames, (unsigned long long)getBufferIDWrap(h),
           getWidthWrap(h), getHeightWrap(h), getStrideWrap(h), getStrideVWrap(h), getFormatWrap(h),
           (unsigned long long)getPaddrWrap(h), acquire);
    fflush(stdout);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s sync|async|async-noacquire [INTERVAL]\n", argv[0]);
        return 2;
    }
    const int sync = strcmp(argv[1], "sync") == 0;
    g_async = !sync;
    g_acquire = strcmp(argv[1], "async") == 0;
    const int interval = argc > 2 ? atoi(argv[2]) : 0;

    g_server = CreateScreenRelay(sync ? SCREEN_RELAY_MODE_SYNC : SCREEN_RELAY_MODE_ASYNC);
    if (g_server == NULL) return 1;
    uint32_t w = 0, h = 0, d = 0, f = 0;
    int ok = ScreenRelayGetDisplayInfo(g_server, &w, &h, &d, &f);
    printf("info %d %u %u %u %u\n", ok, w, h, d, f);
    fflush(stdout);
    if (g_async) g_timeline = ScreenRelayCreateTimeline(g_server, "consumer");
    if (!ScreenRelayInit(g_server, on_frame, interval)) {
        printf("init failed\n");
        DestroyScreenRelay(g_server);
        return 1;
    }
    ScreenRelayRun(g_server);
    printf("running\n");
    fflush(stdout);

    char line[64];
    while (fgets(line, sizeof line, stdin) != NULL) {
        if (line[0] == 'q') break;
        if (line[0] == 'r') ScreenRelayRefreshDisplay(g_server, 1);
        if (line[0] == 'w') {
            printf("first %d\n", ScreenRelayWaitForFirstCallback(g_server, atoi(line + 1)));
            fflush(stdout);
        }
    }
    ok = ScreenRelayStop(g_server);
    /* Whatever the composer still waits on is released with the timeline. */
    while (g_pending-- > 0) ScreenRelayTimelineInc(g_server, g_timeline);
    ScreenRelayCloseTimeline(g_server, g_timeline);
    DestroyScreenRelay(g_server);
    printf("stopped %d\n", ok);
    fflush(stdout);
    return 0;
}
