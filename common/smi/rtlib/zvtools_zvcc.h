// Runtime-library manager: DDR sizes and zone use, processes, AI models and
// the version of the accelerator runtime of a die, asked of the card first
// (runtime information over the PCIe path) and of the accelerator runtime
// library, loaded by name at run time, only when the card cannot answer.
// Also the version text of the Zuvuri VA-API video driver.
//
// A die is named here by its AI device id (N of /dev/zvcc<N>).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zvccrt.h"
#include "zvtools_runtime_info.h"
#include "zvtools_thread_mutex.h"

// DDR figures of one die in bytes. In each zone triple used = total - free,
// 0 when free is not below total.
struct memory_info_s {
    uint64_t physical;
    uint64_t total;  // zones 1 to 4
    uint64_t free;   // zones 1 to 4
    uint64_t used;
    uint64_t model_total, model_free, model_used;
    uint64_t vdsp_total, vdsp_free, vdsp_used;
    uint64_t stream_total, stream_free, stream_used;
    uint64_t odsp_total, odsp_free, odsp_used;
    uint64_t share_total, share_free, share_used;
};
static_assert(sizeof(memory_info_s) == 19 * 8, "nineteen figures");

// Records exchanged with the accelerator runtime (natural alignment).
struct ZvccProcDdr_s {
    uint32_t host_pid;
    uint32_t container_pid;
    char container_id[16];
    uint64_t ddr_bytes;
};
static_assert(sizeof(ZvccProcDdr_s) == 32, "process entry");
static_assert(offsetof(ZvccProcDdr_s, container_id) == 8, "process entry");
static_assert(offsetof(ZvccProcDdr_s, ddr_bytes) == 24, "process entry");

struct ZvccProcDdrList_s {
    uint32_t pro_num;
    ZvccProcDdr_s* proc_ddrs;  // owned by the runtime until destroyed
};
static_assert(sizeof(ZvccProcDdrList_s) == 16, "process list");
static_assert(offsetof(ZvccProcDdrList_s, proc_ddrs) == 8, "process list");

struct ZvccModelNode_s {
    char md5[33];
    char name[295];  // NUL-terminated, up to offset 328
    uint64_t total;
    uint64_t active;
};
static_assert(sizeof(ZvccModelNode_s) == 344, "model node");
static_assert(offsetof(ZvccModelNode_s, name) == 33, "model node");
static_assert(offsetof(ZvccModelNode_s, total) == 328, "model node");
static_assert(offsetof(ZvccModelNode_s, active) == 336, "model node");

struct ZvccModelNodeList_s {
    uint32_t unused;
    uint32_t count;
    ZvccModelNode_s* nodes;  // owned by the runtime until destroyed
};
static_assert(sizeof(ZvccModelNodeList_s) == 16, "model list");
static_assert(offsetof(ZvccModelNodeList_s, count) == 4, "model list");
static_assert(offsetof(ZvccModelNodeList_s, nodes) == 8, "model list");

namespace zvtools {

// A library that a query needed and could not load by name.
struct LibraryLoadError {
    std::string library;  // the name it was loaded by, e.g. "libzvccrt.so"
    std::string reason;   // dlerror()'s text
    bool failed() const { return !library.empty(); }
};

// The library that the last query of the calling thread (of either manager
// below) needed and could not load; empty (not failed) when the query did not
// need one, because the card answered, or loaded it. Each query sets it
// afresh. The queries themselves still end with 0, so a caller that must not
// take an empty answer for the card's asks here.
const LibraryLoadError& LastLibraryLoadError();

// One process using a die.
struct ZvccProcInfo_s {
    uint32_t id = 0;     // pid as seen from where the tool runs
    std::string Name;    // from /proc/<pid>/status, "N/A" when unknown
    uint64_t Mem = 0;    // DDR bytes held on the die
    uint32_t level = 0;  // pid-namespace level
    uint64_t ns = 0;     // pid-namespace id
};

// One AI model on a die.
struct ZvccModelInfo_s {
    char name[1024];  // "<md5>(<name>)", cut to 1,023 characters
    uint64_t active;
    uint64_t total;
};
static_assert(sizeof(ZvccModelInfo_s) == 1040, "model record");

class CZvccrtLibManager {
public:
    // Entry points of libzvccrt.so: the runtime's own exports as its header
    // declares them, and the nine process and model entry points that only
    // some builds of the runtime have, with the arguments they are called with.
    using InitFn = zvccrt_init_t;
    using DeInitFn = zvccrt_deinit_t;
    using GetProcessNumFn = int (*)(unsigned, unsigned*);
    using GetProcessIdsFn = int (*)(unsigned, unsigned*, unsigned*);
    using GetDdrOfProcessFn = int (*)(unsigned, unsigned, uint64_t*);
    using DestroyAllProcDdrFn = void (*)(ZvccProcDdrList_s*);
    using GetAllProcDdrFn = int (*)(unsigned, int, ZvccProcDdrList_s*);
    using GetDdrUsageFn = int (*)(unsigned, zvtools_runtime_zone_s*);
    using GetDdrSizeFn = int (*)(unsigned, uint64_t*, uint64_t*);
    using GetVersionFn = get_version_t;
    using GetAllModelNodeFn = int (*)(unsigned, ZvccModelNodeList_s*);
    using DestroyAllModelNodeFn = void (*)(ZvccModelNodeList_s*);

    static int SmiLibGetDdrSize(unsigned id, unsigned long& physical, unsigned long& reserved);
    static int SmiLibGetDdrUsage(unsigned id, unsigned long& total, unsigned long& free);
    static int SmiLibGetDdrUsageDetail(unsigned id, memory_info_s& info);
    static int SmiLibGetEntryMemInfo(unsigned id, unsigned long& total, unsigned long& free, int zone);
    static int SmiLibZvccVersionGet(std::string& text);
    static int SmiLibGetAllProcInfo(unsigned id, std::vector<ZvccProcInfo_s>& procs);
    static int SmiLibGetProcInfo(unsigned id, std::vector<ZvccProcInfo_s>& procs);
    static int SmiLibGetAllModelInfo(unsigned id, std::vector<ZvccModelInfo_s>& models);
    static std::string GetProcName(unsigned pid);

    // The memory figures of one die as the command channel reports them:
    // physical size, then the zone detail (kx5) or the share, model and VDSP
    // zones (kx9). One runtime-information fetch answers all of them.
    static int GetDieMemory(unsigned id, bool kx9, memory_info_s& info);

    static int LoadRuntimeInfo();
    static int ZvccLoadSymble();
    static int ZvccrtLibInitDev(unsigned id);
    static int ZvccrtLibDeInitDev(unsigned id);
    static int ZvccrtLibRelease();

    // The record of the last fetch (tests and diagnostics).
    static const zvtools_runtime_info_s& RuntimeStats() { return m_tRuntimeStats; }
    // Use count of a device, 0 when it is not initialised.
    static unsigned InitCount(unsigned id);

    // Buffer sizes and capacities handed to the fetch.
    static constexpr size_t kHeadBytes = 1048576;
    static constexpr size_t kZoneBytes = 1048576;
    static constexpr size_t kProcessBytes = 10485760;
    static constexpr int kHeadMax = kHeadBytes / sizeof(zvtools_runtime_info_head_s);
    static constexpr int kZoneMax = kZoneBytes / sizeof(zvtools_runtime_zone_usage_s);
    static constexpr int kProcessMax = kProcessBytes / sizeof(zvtools_runtime_process_info_s);

private:
    static zvtools_runtime_info_s m_tRuntimeStats;
    static unsigned char* m_pRuntimeHead;
    static unsigned char* m_pRuntimeZone;
    static unsigned char* m_pRuntimeProcess;
    static std::atomic<bool> m_bZvccLibSymbleInit;
    static void* m_pZvccLibHandle;
    static InitFn m_pZvccInitFunc;
    static DeInitFn m_pZvccDeInitFunc;
    static GetProcessNumFn m_pZvccGetProcessNumFunc;
    static GetProcessIdsFn m_pZvccGetProcessIdsFunc;
    static GetDdrOfProcessFn m_pZvccrtGetDdrOfProcessFunc;
    static DestroyAllProcDdrFn m_pZvccrtDestoryAllProcDdr;
    static GetAllProcDdrFn m_pZvccrtGetAllProcDdrFunc;
    static GetDdrUsageFn m_pZvccrtGetDdrUsageFunc;
    static GetDdrSizeFn m_pZvccrtGetDdrSizeFunc;
    static GetVersionFn m_pZvccGetVersionFunc;
    static GetAllModelNodeFn m_pZvccrtGetAllModeNodeFunc;
    static DestroyAllModelNodeFn m_pZvccrtDestoryAllModeNodeFunc;
    static std::map<uint32_t, uint32_t> m_mapZvccInitDev;
    static CThreadMutex m_mapZvccInitDevMutex;

    // Answers from the record of a successful fetch.
    static void DdrSizeFromRecord(unsigned id, unsigned long& physical, unsigned long& reserved);
    static void DetailFromRecord(unsigned id, memory_info_s& info);
    static void EntryFromRecord(unsigned id, unsigned long& total, unsigned long& free, int zone);
    static void DdrSizeFromLibrary(unsigned id, unsigned long& physical, unsigned long& reserved);
};

class CVideoLibManager {
public:
    using GetVersionFn = const char* (*)();
    static int SmiGetLibVideoVersion(std::string& text);

private:
    static GetVersionFn m_pVideoGetVersionFunc;
};

}  // namespace zvtools
