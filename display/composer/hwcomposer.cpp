// The hardware composer module of the card's virtual display: the composer
// service loads it by its module record HMI and opens the "composer" device.
// Every frame the GPU composes into the framebuffer target goes to the
// display server through HwcDisplay; a vsync thread produces events at the
// display's frame rate while the framework asks for them.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <cutils/properties.h>
#include <hardware/hwcomposer.h>

#include "display_protocol.h"
#include "gfx_log.h"
#include "hwc_display.h"
#include "hwc_stats.h"

namespace {

// kBadValue is the error returned for rejected arguments by every entry point here.
constexpr const char* kTag = zvgfx::kTagHwcomposer;
constexpr int kBadValue = -22;

// Context() casts the device pointer back to the whole context, which works only because device is
// the first member.
struct hwc_context_t {
    hwc_composer_device_1_t device;  // first: the framework sees only this
    const hwc_procs_t* procs = nullptr;
    std::thread vsyncThread;
    int vsyncPeriod = 0;  // ns
    int density = 0;
    int width = 0;
    int height = 0;
    zvgfx::HwcDisplay* display = nullptr;
    // The mutex guards procs, vsyncEnabled and stop, and the vsync thread holds it while it waits.
    std::mutex mutex;
    bool vsyncEnabled = false;
    // hwc_close ends the vsync thread through these.
    bool stop = false;
    std::condition_variable wake;
};

hwc_context_t* Context(hwc_composer_device_1_t* dev) { return reinterpret_cast<hwc_context_t*>(dev); }

// If the clock fails, ts stays zero and the function returns 0 after logging.
int64_t MonotonicNs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        ZVGFX_LOGE(kTag, "%s: error in vsync thread clock_gettime: %s", "hwc_vsync_thread", std::strerror(errno));
    }
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t g_lastBufferID = 0;  // the last framebuffer target presented

// True when the handle's words reach over the buffer id (bytes 0x18-0x1f).
bool HoldsBufferId(const native_handle_t* handle)
{
    // Negative counts are rejected before the sum is widened to size_t, so huge counts cannot wrap
    // the byte total.
    if (handle->numFds < 0 || handle->numInts < 0) return false;
    const size_t bytes = sizeof(native_handle_t) +
                         sizeof(int) * (static_cast<size_t>(handle->numFds) + static_cast<size_t>(handle->numInts));
    return bytes >= zvgfx::kBufferIdLowOffset + sizeof(int32_t);
}

}  // namespace

extern "C" {

void* hwc_vsync_thread(void* dev)
{
    auto* ctx = static_cast<hwc_context_t*>(dev);
    // The thread's priority is raised so its vsync events keep their timing under load.
    setpriority(PRIO_PROCESS, 0, -8);
    int fps = 0;
    ctx->display->getDisplayInfo(nullptr, nullptr, nullptr, &fps);
    const int64_t period = 1000000000 / fps;
    int64_t next = -1;
    std::unique_lock<std::mutex> lock(ctx->mutex);
    while (!ctx->stop) {
        const int64_t now = MonotonicNs();
        // next moves to the first period boundary strictly after now, skipping any missed ticks.
        // For example, with a period of 16666666 ns and now 40000000 ns past next, the division
        // gives 2, so next advances 3 periods to 9999998 ns after now.
        next = next < 0 ? now + period : next + period * ((now - next) / period + 1);
        // steady_clock is CLOCK_MONOTONIC: the deadline is absolute, and the
        // wait ends early when the device closes.
        const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(next)};
        // The wait returns true only when stop was set, so hwc_close ends the thread without
        // waiting for the deadline.
        if (ctx->wake.wait_until(lock, deadline, [ctx] { return ctx->stop; })) break;
        if (ctx->vsyncEnabled && ctx->procs != nullptr && ctx->procs->vsync != nullptr) {
            // The lock is released around the callback so that the framework can call
            // hwc_event_control, which takes the same mutex, from inside vsync without
            // deadlocking.
            const hwc_procs_t* procs = ctx->procs;
            lock.unlock();
            procs->vsync(procs, 0, next);
            lock.lock();
        }
    }
    return nullptr;
}

static int hwc_prepare(hwc_composer_device_1_t* dev, size_t numDisplays, hwc_display_contents_1_t** displays)
{
    // Only the first display is handled, and a missing list is answered with success.
    if (numDisplays == 0 || displays == nullptr || displays[0] == nullptr) return 0;
    // Any exception from the statistics is caught here so it does not leave the entry point.
    try {
        zvgfx::HwcStatsFrame();
    } catch (...) {
        ZVGFX_LOGE(kTag, "%s: statistics skipped", __func__);
    }
    hwc_display_contents_1_t* list = displays[0];
    // Every layer except the target is marked for GPU composition, so the framebuffer target is
    // the only buffer this module ever presents.
    for (size_t i = 0; i < list->numHwLayers; ++i) {
        if (list->hwLayers[i].compositionType != HWC_FRAMEBUFFER_TARGET) {
            list->hwLayers[i].compositionType = HWC_FRAMEBUFFER;
        }
    }
    return 0;
}

static int hwc_set(hwc_composer_device_1_t* dev, size_t numDisplays, hwc_display_contents_1_t** displays)
{
    if (numDisplays == 0 || displays == nullptr || displays[0] == nullptr) return 0;
    hwc_display_contents_1_t* list = displays[0];
    // An empty list still reports no retire fence.
    if (list->numHwLayers == 0) {
        list->retireFenceFd = -1;
        return 0;
    }
    // An entry called without a device answers as for a bad value; it never
    // ends the process of the composer that calls it.
    if (dev == nullptr) return kBadValue;
    hwc_context_t* ctx = Context(dev);
    int release = -1;
    for (size_t i = 0; i < list->numHwLayers; ++i) {
        hwc_layer_1_t& layer = list->hwLayers[i];
        if (layer.compositionType == HWC_FRAMEBUFFER_TARGET && layer.handle != nullptr &&
            !HoldsBufferId(layer.handle)) {
            // Dropped like any frame that cannot be handed over.
            ZVGFX_LOGE(kTag,
                       "%s(%d): target handle of %d descriptors and %d integers holds no buffer id, frame dropped",
                       __func__, __LINE__, layer.handle->numFds, layer.handle->numInts);
            if (layer.acquireFenceFd >= 0) close(layer.acquireFenceFd);
            layer.acquireFenceFd = -1;
        } else if (layer.compositionType == HWC_FRAMEBUFFER_TARGET && layer.handle != nullptr) {
            const uint64_t bufferID = zvgfx::BufferIdFromHandle(layer.handle);
            // A target equal to the last one presented is not sent again. Its acquire fence is
            // still closed, because the composer hands each acquire fence descriptor to this
            // module.
            if (bufferID == g_lastBufferID) {
                ZVGFX_LOGW(kTag, "%s(%d): hwc set present same buffer %llu, skip!", __func__, __LINE__,
                           static_cast<unsigned long long>(bufferID));
                if (layer.acquireFenceFd >= 0) close(layer.acquireFenceFd);
                layer.acquireFenceFd = -1;
            } else {
                try {
                    ctx->display->postBuffer(layer.handle, &layer.acquireFenceFd, &release, layer.sourceCropi,
                                             layer.displayFrame);
                } catch (...) {
                    // Dropped like any frame that cannot be handed over.
                    ZVGFX_LOGE(kTag, "%s: frame %llu dropped", __func__, static_cast<unsigned long long>(bufferID));
                }
                // The id is recorded even when postBuffer threw, so the same buffer sent again is
                // skipped.
                g_lastBufferID = bufferID;
            }
        } else if (layer.compositionType == HWC_FRAMEBUFFER_TARGET) {
            ZVGFX_LOGE(kTag, "handle is nullptr");
        } else {
            if (layer.acquireFenceFd >= 0) close(layer.acquireFenceFd);
            layer.acquireFenceFd = -1;
        }
    }
    list->retireFenceFd = -1;
    // The release fence from postBuffer becomes the target's release fence, and a duplicate
    // becomes the retire fence. Other layers get no release fence, and any descriptor already in
    // the field is closed first.
    for (size_t i = 0; i < list->numHwLayers; ++i) {
        hwc_layer_1_t& layer = list->hwLayers[i];
        if (layer.compositionType == HWC_FRAMEBUFFER_TARGET) {
            if (release >= 0) {
                layer.releaseFenceFd = release;
                list->retireFenceFd = dup(release);
                release = -1;
            }
        } else if (layer.releaseFenceFd != -1) {
            if (layer.releaseFenceFd >= 0) close(layer.releaseFenceFd);
            layer.releaseFenceFd = -1;
        }
    }
    if (release >= 0) close(release);  // no target layer took it
    return 0;
}

static int hwc_event_control(hwc_composer_device_1_t* dev, int display, int event, int enabled)
{
    // Only the vsync event is accepted, with enabled being exactly 0 or 1; the thread reads the
    // flag on its next tick.
    if (event != HWC_EVENT_VSYNC || enabled > 1 || enabled < 0 || dev == nullptr) return kBadValue;
    hwc_context_t* ctx = Context(dev);
    std::lock_guard<std::mutex> lock(ctx->mutex);
    ctx->vsyncEnabled = enabled != 0;
    return 0;
}

static int hwc_blank(hwc_composer_device_1_t* dev, int display, int blank)
{
    // Blanking has no effect; only the primary display is accepted.
    return display == HWC_DISPLAY_PRIMARY ? 0 : kBadValue;
}

static int hwc_query(hwc_composer_device_1_t* dev, int what, int* value)
{
    if (value == nullptr) return kBadValue;
    switch (what) {
        case HWC_BACKGROUND_LAYER_SUPPORTED:
            *value = 1;
            return 0;
        case HWC_VSYNC_PERIOD:
            if (dev == nullptr) return kBadValue;
            *value = Context(dev)->vsyncPeriod;
            return 0;
        default:
            ZVGFX_LOGE(kTag, "%s badness unsupported query what=%d", "hwc_query", what);
            return kBadValue;
    }
}

static void hwc_register_procs(hwc_composer_device_1_t* dev, const hwc_procs_t* procs)
{
    if (dev == nullptr) return;
    hwc_context_t* ctx = Context(dev);
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        ctx->procs = procs;
    }
    try {
        // The client starts outside the lock, and a failure to start is only logged, so the
        // composer keeps running without a display server.
        ctx->display->InitDisplayClient(procs);
    } catch (...) {
        ZVGFX_LOGE(kTag, "%s: display client not started", __func__);
    }
}

static void hwc_dump(hwc_composer_device_1_t* dev, char* buffer, int length) {}

static int hwc_get_display_configs(hwc_composer_device_1_t* dev, int display, uint32_t* configs, size_t* numConfigs)
{
    if (numConfigs == nullptr) return kBadValue;
    // A zero capacity is answered with success, and nothing is written.
    if (*numConfigs == 0) return 0;
    if (display != HWC_DISPLAY_PRIMARY || configs == nullptr) return kBadValue;
    // The single configuration is number 0, which hwc_get_display_attributes accepts for any value
    // of config.
    configs[0] = 0;
    *numConfigs = 1;
    return 0;
}

static int hwc_get_display_attributes(hwc_composer_device_1_t* dev, int display, uint32_t config,
                                      const uint32_t* attributes, int32_t* values)
{
    if (attributes == nullptr || values == nullptr) return kBadValue;
    if (attributes[0] == HWC_DISPLAY_NO_ATTRIBUTE) return 0;
    if (display != HWC_DISPLAY_PRIMARY) {
        ZVGFX_LOGE(kTag, "unknown display type %u", static_cast<unsigned>(display));
        return kBadValue;
    }
    if (dev == nullptr) return kBadValue;
    hwc_context_t* ctx = Context(dev);
    // The attribute list ends at HWC_DISPLAY_NO_ATTRIBUTE, and values is filled at matching
    // indexes.
    for (size_t i = 0; attributes[i] != HWC_DISPLAY_NO_ATTRIBUTE; ++i) {
        switch (attributes[i]) {
            case HWC_DISPLAY_VSYNC_PERIOD:
                values[i] = ctx->vsyncPeriod;
                break;
            case HWC_DISPLAY_WIDTH:
                values[i] = ctx->width;
                break;
            case HWC_DISPLAY_HEIGHT:
                values[i] = ctx->height;
                break;
            case HWC_DISPLAY_DPI_X:
            case HWC_DISPLAY_DPI_Y:
                // DPI is reported in dots per thousand inches, so a density of 320 gives 320000.
                values[i] = ctx->density * 1000;
                break;
            default:
                ZVGFX_LOGE(kTag, "unknown display attribute %u", attributes[i]);
                // An unknown attribute only marks its own slot; the call as a whole still
                // succeeds.
                values[i] = kBadValue;
        }
    }
    return 0;
}

static int hwc_close(hw_device_t* dev)
{
    auto* ctx = reinterpret_cast<hwc_context_t*>(dev);
    if (ctx == nullptr) return kBadValue;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        // stop is set under the mutex so the waiting thread's predicate cannot miss it between its
        // check and its wait.
        ctx->stop = true;
    }
    ctx->wake.notify_all();
    // The thread is joined before display and context are deleted, because it reads both.
    if (ctx->vsyncThread.joinable()) ctx->vsyncThread.join();
    delete ctx->display;
    delete ctx;
    return 0;
}

static int hwc_open(const hw_module_t* module, const char* name, hw_device_t** device)
{
    if (name == nullptr || device == nullptr || std::strcmp(name, HWC_HARDWARE_COMPOSER) != 0) {
        ZVGFX_LOGE(kTag, "%s called with bad name %s", "hwc_open", name != nullptr ? name : "(null)");
        return kBadValue;
    }
    // Without exceptions, an allocation failure reports -ENOMEM instead of throwing out of the C
    // entry point.
    auto* ctx = new (std::nothrow) hwc_context_t();
    if (ctx == nullptr) return -ENOMEM;
    hwc_composer_device_1_t& d = ctx->device;
    d.common.tag = HARDWARE_DEVICE_TAG;
    d.common.version = HWC_DEVICE_API_VERSION_1_2;
    d.common.module = const_cast<hw_module_t*>(module);
    d.common.close = hwc_close;
    d.prepare = hwc_prepare;
    d.set = hwc_set;
    d.eventControl = hwc_event_control;
    d.blank = hwc_blank;
    d.query = hwc_query;
    d.registerProcs = hwc_register_procs;
    d.dump = hwc_dump;
    d.getDisplayConfigs = hwc_get_display_configs;
    d.getDisplayAttributes = hwc_get_display_attributes;

    int fps = 0;
    try {
        ctx->display = new zvgfx::HwcDisplay();
    } catch (...) {
        ctx->display = nullptr;
    }
    // The display must give its configuration before the vsync thread starts, because that thread
    // asks it for the frame rate again.
    if (ctx->display == nullptr || ctx->display->getDisplayInfo(&ctx->density, &ctx->width, &ctx->height, &fps) != 0) {
        ZVGFX_LOGE(kTag, "tarnwick_hw_composer get display info failed.");
        delete ctx->display;
        delete ctx;
        return -1;
    }
    // A frame rate of 0 leaves the vsync period at 0 instead of dividing by zero.
    ctx->vsyncPeriod = fps != 0 ? 1000000000 / fps : 0;
    try {
        ctx->vsyncThread = std::thread(hwc_vsync_thread, ctx);
    } catch (const std::system_error& e) {
        ZVGFX_LOGE(kTag, "tarnwick_hw_composer could not start vsync_thread\n");
        delete ctx->display;
        delete ctx;
        // When the thread cannot start, the error returned is the negated code of the
        // system_error.
        return -e.code().value();
    }
    char gpu[PROPERTY_VALUE_MAX];
    // The GPU id is read only to be logged.
    property_get("ro.kernel.zv.gpu.id", gpu, "0");
    ZVGFX_LOGI(kTag, "use zv.gpu.id:%d.", std::atoi(gpu));
    *device = &d.common;
    return 0;
}

static hw_module_methods_t hwc_module_methods = {hwc_open};

// The record is exported with default visibility so the hardware module loader can find it by the
// symbol name HMI.
__attribute__((visibility("default"))) hw_module_t HMI = {
    HARDWARE_MODULE_TAG,
    HWC_MODULE_API_VERSION_0_1,
    HARDWARE_HAL_API_VERSION,
    HWC_HARDWARE_MODULE_ID,
    "Tarnwick hwcomposer module",
    "Tarnwick",
    &hwc_module_methods,
    nullptr,
    {},
};

}  // extern "C"
