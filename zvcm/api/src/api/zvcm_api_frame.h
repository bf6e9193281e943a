// The frame every export of the C interface follows: an optional trace line
// on the API trace channel (built only when that channel takes level 0), one
// firewall that turns any exception into the export's failure answer
// (logged), and the invalid-parameter message.
#ifndef ZVCM_API_FRAME_H
#define ZVCM_API_FRAME_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "zvcm.h"
#include "zvcm_data.h"
#include "zvcm_errors.h"
#include "zvcm_utils.h"

namespace tarnwick {
namespace zvcm {

// Runs work(); an exception escaping it is logged under func and answered
// with `failure`.
template <typename R, typename F>
R apiFirewall(const char* func, R failure, F&& work) noexcept
{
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
uint32_t apiCall(const char* func, F&& work) noexcept
{
    return apiFirewall(func, uint32_t{kZvceUnknownError}, std::forward<F>(work));
}

// Logs "Invalid parameter: " + condition under func; the code to return.
inline uint32_t invalidParameter(const char* func, const char* condition)
{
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
unsigned long long traceAddr(T* p)
{
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}
std::string traceText(zvcmDeviceInfo devInfo);
std::string traceText(const zvcmShape* shape);

// The handles the interface gave out. Every cell a create call hands out is
// entered here, and a handle is used only while its cell is: a handle never
// handed out, or one already destroyed, reads as a cell without an object
// (the check of the handle refuses it) and no memory behind it is read. A
// destroyed cell is kept, empty, for the next kCellQuarantine destroys
// before its memory goes back to the heap, so that a create soon after
// cannot get the same address and a stale handle name the new object.
enum class CellKind : uint8_t { kBuffer, kDataset, kTensor, kEvent, kMutex, kCondVariable };
constexpr size_t kCellQuarantine = 4096;

template <typename Cell>
struct CellKindOf;
template <>
struct CellKindOf<zvcmDataBufferCell> {
    static constexpr CellKind value = CellKind::kBuffer;
};
template <>
struct CellKindOf<zvcmDatasetCell> {
    static constexpr CellKind value = CellKind::kDataset;
};
template <>
struct CellKindOf<zvcmTensorCell> {
    static constexpr CellKind value = CellKind::kTensor;
};
template <>
struct CellKindOf<zvcmEventCell> {
    static constexpr CellKind value = CellKind::kEvent;
};
template <>
struct CellKindOf<zvcmMutexCell> {
    static constexpr CellKind value = CellKind::kMutex;
};
template <>
struct CellKindOf<zvcmCondVariableCell> {
    static constexpr CellKind value = CellKind::kCondVariable;
};

// Enters a new cell (which holds its object) into the table.
void enterCell(CellKind kind, void** cell);
// The object of a cell of that kind the table holds; null for a null, an
// unknown or a destroyed handle.
void* cellObject(CellKind kind, void* const* cell);
// Takes the cell out of the table: its object (which the caller destroys),
// null when the handle is not one the table holds. The cell is emptied and
// kept in quarantine.
void* retireCell(CellKind kind, void** cell);
// The number of live cells of a kind (for tests).
size_t liveCells(CellKind kind);

// The object behind a handle, null when the handle holds none (see above).
template <typename Obj, typename Cell>
Obj* objectOf(Cell* cell)
{
    return static_cast<Obj*>(cellObject(CellKindOf<Cell>::value, cell != nullptr ? &cell->ptr_ : nullptr));
}

// A new cell holding `object`, entered into the table; the object is
// destroyed when no cell can be had.
template <typename Cell, typename T>
Cell* newCell(T* object)
{
    static_assert(sizeof(Cell) == sizeof(void*) && std::is_trivially_destructible<Cell>::value, "a cell is one field");
    void* memory = nullptr;
    try {
        memory = ::operator new(sizeof(Cell));
        Cell* cell = new (memory) Cell{object};
        enterCell(CellKindOf<Cell>::value, &cell->ptr_);
        return cell;
    } catch (...) {
        ::operator delete(memory);
        delete object;
        throw;
    }
}

// The frame of an export that acts on the object behind one handle: trace
// "[<handle>]", the check of the cell, then work(object) gives the code.
template <typename Obj, typename Cell, typename Work>
uint32_t apiOnObject(const char* fn, Cell* cell, const char* condition, Work&& work) noexcept;

// ... that destroys it: the object, then its cell (see the table above); a
// second destroy of the handle is refused as any handle without an object.
template <typename Obj, typename Cell>
uint32_t apiDestroy(const char* fn, Cell* cell, const char* condition) noexcept;

// ... that reads one value of it: trace "[<handle>, <out>]", the check of
// the cell and the out-parameter, then *out = read(object).
template <typename Obj, typename Cell, typename T, typename Read>
uint32_t apiGet(const char* fn, Cell* cell, T* out, const char* condition, Read&& read) noexcept;

}  // namespace zvcm
}  // namespace tarnwick

// The trace line "ZV_API: <func> Args:[<args>]" of an export, its arguments
// evaluated only when the line is built.
#define ZVCM_API_TRACE(func, args, ...) ZVCM_API_TRACE_LINE(func, "ZV_API: %s Args:[" args "]", func, ##__VA_ARGS__)

// A trace line of another form; the caller gives every argument.
#define ZVCM_API_TRACE_LINE(func, format, ...)                                                                       \
    do {                                                                                                             \
        if (::tarnwick::zvcm::apiTraceOn()) {                                                                        \
            ::tarnwick::zvcm::apiTraceBuilt();                                                                       \
            (void)zvcmLogMessage(::tarnwick::zvcm::kLogApiTrace, ZVCM_LOG_TRACE, (func), __FILE__, __LINE__, format, \
                                 __VA_ARGS__);                                                                       \
        }                                                                                                            \
    } while (0)

namespace tarnwick {
namespace zvcm {

template <typename Obj, typename Cell, typename Work>
uint32_t apiOnObject(const char* fn, Cell* cell, const char* condition, Work&& work) noexcept
{
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(cell));
        Obj* object = objectOf<Obj>(cell);
        if (object == nullptr) return invalidParameter(fn, condition);
        return work(object);
    });
}

template <typename Obj, typename Cell>
uint32_t apiDestroy(const char* fn, Cell* cell, const char* condition) noexcept
{
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(cell));
        Obj* object = static_cast<Obj*>(retireCell(CellKindOf<Cell>::value, cell != nullptr ? &cell->ptr_ : nullptr));
        if (object == nullptr) return invalidParameter(fn, condition);
        delete object;
        return kZvcmSuccess;
    });
}

template <typename Obj, typename Cell, typename T, typename Read>
uint32_t apiGet(const char* fn, Cell* cell, T* out, const char* condition, Read&& read) noexcept
{
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(cell), traceAddr(out));
        Obj* object = objectOf<Obj>(cell);
        if (object == nullptr || out == nullptr) return invalidParameter(fn, condition);
        *out = read(*object);
        return kZvcmSuccess;
    });
}

}  // namespace zvcm
}  // namespace tarnwick

#endif
