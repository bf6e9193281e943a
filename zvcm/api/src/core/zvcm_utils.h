// Logging helpers of the library: its module numbers on the logger, the
// gate asked before an expensive trace line is built, and the log call that
// names the function the message belongs to.
#ifndef ZVCM_UTILS_H
#define ZVCM_UTILS_H

#include "zvcm_log.h"

namespace tarnwick {
namespace zvcm {

enum : int {
    kLogProcess = 0,    // the process channel (scope timers)
    kLogZvcm = 1,       // this library's own messages
    kLogApiTrace = 11,  // the API trace
};

// True only when the logger answers 0 and reports the level enabled.
bool logEnabled(int module, int level);

// Whether the environment variable is set to "1" or "y" (case ignored).
bool envSwitchOn(const char* name);

// Whether the node opens for reading and writing; it is closed at once. A
// node that does not open draws a warning with the system's reason.
bool zvcmUtilsOpenDevice(const char* path);

}  // namespace zvcm
}  // namespace tarnwick

// Writes one line on this library's channel under an explicit function name.
#define ZVCM_LOG(level, func, ...) \
    ((void)zvcmLogMessage(::tarnwick::zvcm::kLogZvcm, (level), (func), __FILE__, __LINE__, __VA_ARGS__))

#endif
