// The level query of the logger.
#include "log_engine.h"
#include "zvcm_log.h"

namespace {
// The line that the refusal of a NULL output names as its source.
constexpr int kNullOutputLine = 34;
}  // namespace

extern "C" ZVCM_LOG_EXPORT int zvcmLogLevelEnabled(int module, int level, int* enabled)
{
    try {
        if (enabled == nullptr) {
            zvcmLogMessage(1, ZVCM_LOG_ERROR, "zvcmLogLevelEnabled", __FILE__, kNullOutputLine, "%s",
                           "Invalid parameter: NULL != enabled");
            return ZVCM_LOG_ERROR_NULL_OUTPUT;
        }
        *enabled = zvlog::IsLevelEnabled(module, level) ? 1 : 0;
        return ZVCM_LOG_SUCCESS;
    } catch (...) {
        return ZVCM_LOG_ERROR_NULL_OUTPUT;
    }
}
