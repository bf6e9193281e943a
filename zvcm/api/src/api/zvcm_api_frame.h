// The frame every export of the C interface follows: one firewall that
// turns any exception into the export's failure answer (logged), and the
// invalid-parameter message.
#ifndef ZVCM_API_FRAME_H
#define ZVCM_API_FRAME_H

#include <exception>

#include "zvcm_errors.h"
#include "zvcm_utils.h"

namespace tarnwick {
namespace zvcm {

// Runs work(); an exception escaping it is logged under func and answered
// with `failure`.
template <typename R, typename F>
R apiFirewall(const char* func, R failure, F&& work) noexcept {
    try {
        return work();
    } catch (const std::exception& e) {
        ZVCM_LOG(4, func, "Unexpected failure: %s", e.what());
    } catch (...) {
        ZVCM_LOG(4, func, "Unexpected failure.");
    }
    return failure;
}

// Logs "Invalid parameter: " + condition under func; the code to return.
inline uint32_t invalidParameter(const char* func, const char* condition) {
    ZVCM_LOG(4, func, "Invalid parameter: %s", condition);
    return kZvcmBadParameter;
}

}  // namespace zvcm
}  // namespace tarnwick

#endif
