// Log lines of the display path: each class family writes under its own tag
// through Android's log.
#pragma once

#include <android/log.h>

namespace zvgfx {

inline constexpr const char kTagSocket[] = "ZvGfxSocketIPC";
inline constexpr const char kTagScreenRelay[] = "ZvGfxScreenRelay";
inline constexpr const char kTagSync[] = "ZvGfxSync";
inline constexpr const char kTagFenceRecorder[] = "FenceRecorder";
inline constexpr const char kTagHwcomposer[] = "ZvGfxHwcomposer";
inline constexpr const char kTagDisplayClient[] = "ZvGfxDisplayClient";
inline constexpr const char kTagBufferQueue[] = "TarnwickGfxBufferQueue";

}  // namespace zvgfx

#define ZVGFX_LOGD(tag, ...) __android_log_print(ANDROID_LOG_DEBUG, tag, __VA_ARGS__)
#define ZVGFX_LOGI(tag, ...) __android_log_print(ANDROID_LOG_INFO, tag, __VA_ARGS__)
#define ZVGFX_LOGW(tag, ...) __android_log_print(ANDROID_LOG_WARN, tag, __VA_ARGS__)
#define ZVGFX_LOGE(tag, ...) __android_log_print(ANDROID_LOG_ERROR, tag, __VA_ARGS__)
