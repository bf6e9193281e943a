// The trace helpers of the C interface.
#include "zvcm_api_frame.h"

#include <atomic>

namespace tarnwick {
namespace zvcm {
namespace {
std::atomic<uint64_t> g_traceLines{0};
}  // namespace

void apiTraceBuilt() { g_traceLines.fetch_add(1, std::memory_order_relaxed); }

uint64_t apiTraceLinesBuilt() { return g_traceLines.load(std::memory_order_relaxed); }

std::string traceText(zvcmDeviceInfo devInfo) {
    return "zvcmDeviceInfo:[dev:" + std::to_string(devInfo.dev) + ",devIdx:" + std::to_string(devInfo.devIdx) + "]";
}

std::string traceText(const zvcmShape* shape) {
    if (shape == nullptr) return "zvcmShape:(null)";
    std::string text = "zvcmShape:[ndims:" + std::to_string(shape->ndims) + ",shapes:[";
    // Dimensions beyond the six a shape holds are never read.
    const int32_t n = shape->ndims < 0 ? 0 : (shape->ndims > ZVCM_MAX_DIMS ? ZVCM_MAX_DIMS : shape->ndims);
    for (int32_t i = 0; i < n; ++i) text += std::to_string(shape->shapes[i]) + " ";
    return text + "]]";
}

}  // namespace zvcm
}  // namespace tarnwick
