// Logging of the media library: its own messages on module 4, the API trace
// on module 11 (level 0), and the refused-argument message.
#ifndef ZVME_LOG_H
#define ZVME_LOG_H

#include <cstdint>

#include "zvcm_log.h"

namespace tarnwick {
namespace zvme {

enum : int {
    kLogModule = 4,
    kTraceModule = 11,
};

enum : int {
    kLevelTrace = 0,
    kLevelDebug = 1,
    kLevelInfo = 2,
    kLevelWarn = 3,
    kLevelError = 4,
};

constexpr uint32_t kInvalidParam = 402001;

// Logs "Invalid parameter: <condition>" as an error under func; 402001.
uint32_t invalidParameter(const char* func, const char* condition);

}  // namespace zvme
}  // namespace tarnwick

// One line on the library's module under an explicit function name.
#define ZVME_LOG(level, func, ...) \
    ((void)zvcmLogMessage(::tarnwick::zvme::kLogModule, (level), (func), __FILE__, __LINE__, __VA_ARGS__))

#endif
