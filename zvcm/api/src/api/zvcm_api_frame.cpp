// The trace helpers of the C interface.
#include "zvcm_api_frame.h"

#include <atomic>
#include <new>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tarnwick {
namespace zvcm {
namespace {
std::atomic<uint64_t> g_traceLines{0};

// The live cells with their kinds, and the destroyed cells in quarantine
// (oldest first from `next`). Made once and never destroyed: handles may be
// destroyed while the process exits.
struct CellTable {
    std::mutex mutex;
    std::unordered_map<const void*, CellKind> live;
    std::vector<void**> quarantine;
    size_t next = 0;
    size_t counts[6] = {};
};

CellTable& cellTable()
{
    static CellTable* table = new CellTable;
    return *table;
}

size_t kindIndex(CellKind kind) { return static_cast<size_t>(kind); }
}  // namespace

void enterCell(CellKind kind, void** cell)
{
    CellTable& t = cellTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.live.emplace(cell, kind);
    ++t.counts[kindIndex(kind)];
}

void* cellObject(CellKind kind, void* const* cell)
{
    if (cell == nullptr) return nullptr;
    CellTable& t = cellTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.live.find(cell);
    return it != t.live.end() && it->second == kind ? *cell : nullptr;
}

void* retireCell(CellKind kind, void** cell)
{
    if (cell == nullptr) return nullptr;
    CellTable& t = cellTable();
    void** freed = nullptr;
    void* object = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        const auto it = t.live.find(cell);
        if (it == t.live.end() || it->second != kind) return nullptr;
        object = *cell;
        *cell = nullptr;
        t.live.erase(it);
        --t.counts[kindIndex(kind)];
        try {
            if (t.quarantine.size() < kCellQuarantine) {
                t.quarantine.push_back(cell);
            } else {
                freed = t.quarantine[t.next];
                t.quarantine[t.next] = cell;
                t.next = (t.next + 1) % kCellQuarantine;
            }
        } catch (...) {
            freed = cell;  // no room to keep it: it goes back at once
        }
    }
    // Every cell is one pointer-sized field in raw memory of newCell's.
    if (freed != nullptr) ::operator delete(static_cast<void*>(freed));
    return object;
}

size_t liveCells(CellKind kind)
{
    CellTable& t = cellTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.counts[kindIndex(kind)];
}

void apiTraceBuilt() { g_traceLines.fetch_add(1, std::memory_order_relaxed); }

uint64_t apiTraceLinesBuilt() { return g_traceLines.load(std::memory_order_relaxed); }

std::string traceText(zvcmDeviceInfo devInfo)
{
    return "zvcmDeviceInfo:[dev:" + std::to_string(devInfo.dev) + ",devIdx:" + std::to_string(devInfo.devIdx) + "]";
}

std::string traceText(const zvcmShape* shape)
{
    if (shape == nullptr) return "zvcmShape:(null)";
    std::string text = "zvcmShape:[ndims:" + std::to_string(shape->ndims) + ",shapes:[";
    // Dimensions beyond the six a shape holds are never read.
    const int32_t n = shape->ndims < 0 ? 0 : (shape->ndims > ZVCM_MAX_DIMS ? ZVCM_MAX_DIMS : shape->ndims);
    for (int32_t i = 0; i < n; ++i) text += std::to_string(shape->shapes[i]) + " ";
    return text + "]]";
}

}  // namespace zvcm
}  // namespace tarnwick
