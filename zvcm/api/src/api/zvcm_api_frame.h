// The frame every export of the C interface follows: an optional trace line
// on the API trace channel (built only when that channel takes level 0), one
// firewall that turns any exception into the export's failure answer
// (logged), and the invalid-parameter message.
#ifndef ZVCM_API_FRAME_H
#define ZVCM_API_FRAME_H

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "zvcm_data.h"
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

// The usual case: a result code, 999999 when the work threw.
template <typename F>
uint32_t apiCall(const char* func, F&& work) noexcept {
    return apiFirewall(func, uint32_t{kZvceUnknownError}, std::forward<F>(work));
}

// Logs "Invalid parameter: " + condition under func; the code to return.
inline uint32_t invalidParameter(const char* func, const char* condition) {
    ZVCM_LOG(4, func, "Invalid parameter: %s", condition);
    return kZvcmBadParameter;
}

// The condition text of a handle whose cell must hold an object.
#define ZVCM_CELL_CONDITION(h) "NULL != " #h " && NULL != " #h "->ptr_"
// ... and of such a handle with an out-parameter.
#define ZVCM_GETTER_CONDITION(h, out) ZVCM_CELL_CONDITION(h) " && NULL != " #out

// Whether the trace channel takes level 0 now.
inline bool apiTraceOn() { return logEnabled(kLogApiTrace, ZVCM_LOG_TRACE); }

// Counts one trace line built; the count (for the benchmark and the tests:
// it stays put while the trace is off).
void apiTraceBuilt();
uint64_t apiTraceLinesBuilt();

// Argument renderings: a pointer or handle for "0x%llx", and the texts of a
// device word and a shape for "%s".
template <typename T>
unsigned long long traceAddr(T* p) {
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}
std::string traceText(zvcmDeviceInfo devInfo);
std::string traceText(const zvcmShape* shape);

// A new cell holding `object`; the object is destroyed when no cell can be had.
template <typename Cell, typename T>
Cell* newCell(T* object) {
    try {
        return new Cell{object};
    } catch (...) {
        delete object;
        throw;
    }
}

// The frame of an export that acts on the object behind one handle: trace
// "[<handle>]", the check of the cell, then work(object) gives the code.
template <typename Obj, typename Cell, typename Work>
uint32_t apiOnObject(const char* fn, Cell* cell, const char* condition, Work&& work) noexcept;

// ... that destroys it: the object, then its cell.
template <typename Obj, typename Cell>
uint32_t apiDestroy(const char* fn, Cell* cell, const char* condition) noexcept {
    return apiOnObject<Obj>(fn, cell, condition, [&](Obj* object) {
        delete object;
        delete cell;
        return uint32_t{kZvcmSuccess};
    });
}

// ... that reads one value of it: trace "[<handle>, <out>]", the check of
// the cell and the out-parameter, then *out = read(object).
template <typename Obj, typename Cell, typename T, typename Read>
uint32_t apiGet(const char* fn, Cell* cell, T* out, const char* condition, Read&& read) noexcept;

}  // namespace zvcm
}  // namespace tarnwick

// The trace line "ZV_API: <func> Args:[<args>]" of an export, its arguments
// evaluated only when the line is built.
#define ZVCM_API_TRACE(func, args, ...) \
    ZVCM_API_TRACE_LINE(func, "ZV_API: %s Args:[" args "]", func, ##__VA_ARGS__)

// A trace line of another form; the caller gives every argument.
#define ZVCM_API_TRACE_LINE(func, format, ...)                                                                     \
    do {                                                                                                            \
        if (::tarnwick::zvcm::apiTraceOn()) {                                                                       \
            ::tarnwick::zvcm::apiTraceBuilt();                                                                      \
            (void)zvcmLogMessage(::tarnwick::zvcm::kLogApiTrace, ZVCM_LOG_TRACE, (func), __FILE__, __LINE__, format, \
                                 __VA_ARGS__);                                                                      \
        }                                                                                                           \
    } while (0)

namespace tarnwick {
namespace zvcm {

template <typename Obj, typename Cell, typename Work>
uint32_t apiOnObject(const char* fn, Cell* cell, const char* condition, Work&& work) noexcept {
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(cell));
        if (cell == nullptr || cell->ptr_ == nullptr) return invalidParameter(fn, condition);
        return work(static_cast<Obj*>(cell->ptr_));
    });
}

template <typename Obj, typename Cell, typename T, typename Read>
uint32_t apiGet(const char* fn, Cell* cell, T* out, const char* condition, Read&& read) noexcept {
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(cell), traceAddr(out));
        if (cell == nullptr || cell->ptr_ == nullptr || out == nullptr) return invalidParameter(fn, condition);
        *out = read(*static_cast<Obj*>(cell->ptr_));
        return kZvcmSuccess;
    });
}

}  // namespace zvcm
}  // namespace tarnwick

#endif
