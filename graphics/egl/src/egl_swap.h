// The kit's EGL swap entries (the EGL loader forwards eglSwapBuffers and
// eglSwapBuffersWithDamageKHR to them).
#pragma once

#include <cstdint>

// Handles are opaque pointers; the swap entries only compare them with null, so any non-null
// address passes the display and surface checks.
typedef void* KITEGLDisplay;
typedef void* KITEGLSurface;
typedef int32_t KITEGLint;
typedef unsigned int KITEGLBoolean;

extern "C" {
// Returns 1 on success and 0 on failure; a positive rectCount with null rects fails as a bad
// surface.
__attribute__((visibility("default"))) KITEGLBoolean KITeglSwapBuffersWithDamageKHR(KITEGLDisplay display,
                                                                                    KITEGLSurface surface,
                                                                                    const KITEGLint* rects,
                                                                                    KITEGLint rectCount);
// Runs the damage entry with no rectangles.
__attribute__((visibility("default"))) KITEGLBoolean KITeglSwapBuffers(KITEGLDisplay display, KITEGLSurface surface);
}
