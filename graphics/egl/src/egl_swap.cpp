// The kit's swap entries, reduced to what the pinning step needs: the calling
// thread's EGL state, the pinning step, then the display and surface checks.
#include "egl_swap.h"

#include "render_thread_pinning.h"

namespace zvgfx {
namespace {

// The calling thread's EGL state (the kit keeps its current context and
// error here); made at the thread's first EGL call.
struct ThreadState {
    KITEGLint error = 0x3000;  // EGL_SUCCESS
};

ThreadState* thread_state()
{
    thread_local ThreadState state;
    return &state;
}

RenderThreadPinning& process_pinning()
{
    static RenderThreadPinning* pinning = [] {
        auto* p = new RenderThreadPinning(gpusvc::process_services());
        p->ReadHints();
        return p;
    }();
    return *pinning;
}

}  // namespace
}  // namespace zvgfx

extern "C" KITEGLBoolean KITeglSwapBuffersWithDamageKHR(KITEGLDisplay display, KITEGLSurface surface,
                                                        const KITEGLint* rects, KITEGLint rectCount)
{
    try {
        zvgfx::ThreadState* state = zvgfx::thread_state();
        if (state == nullptr) return 0;
        zvgfx::process_pinning().OnSwap();
        if (display == nullptr) {
            state->error = 0x3008;  // EGL_BAD_DISPLAY
            return 0;
        }
        if (surface == nullptr || (rectCount > 0 && rects == nullptr)) {
            state->error = 0x300d;  // EGL_BAD_SURFACE
            return 0;
        }
        state->error = 0x3000;
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" KITEGLBoolean KITeglSwapBuffers(KITEGLDisplay display, KITEGLSurface surface)
{
    return KITeglSwapBuffersWithDamageKHR(display, surface, nullptr, 0);
}
