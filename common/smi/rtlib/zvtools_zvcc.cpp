// Runtime-library manager: the card's runtime information first, the
// accelerator runtime library (loaded by name) only when the card cannot
// answer; and the version text of the VA-API video driver.
#include "zvtools_zvcc.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "zvtools_exception.h"
#include "zvtools_log.h"
#include "zvtools_utils.h"

namespace zvtools {

// Last record fetched by LoadRuntimeInfo, shared by all callers. Its three arrays point into the
// buffers below, and its counts are zeroed when they fail the range check, so loops over them stay
// inside the buffers.
zvtools_runtime_info_s CZvccrtLibManager::m_tRuntimeStats = {};
// Allocated with calloc on the first LoadRuntimeInfo and reused by every later fetch. A failed
// allocation makes that fetch return -1.
unsigned char* CZvccrtLibManager::m_pRuntimeHead = nullptr;
unsigned char* CZvccrtLibManager::m_pRuntimeZone = nullptr;
unsigned char* CZvccrtLibManager::m_pRuntimeProcess = nullptr;
// Set by ZvccLoadSymble after its lookup pass and cleared by ZvccrtLibRelease. While it is true,
// ZvccLoadSymble returns at once.
std::atomic<bool> CZvccrtLibManager::m_bZvccLibSymbleInit{false};
// Handle of the runtime library. ZvccLoadSymble opens it only while it is null, and
// ZvccrtLibRelease closes it.
void* CZvccrtLibManager::m_pZvccLibHandle = nullptr;
// Entry points resolved by dlsym. A symbol the library lacks stays null, so each caller tests its
// pointer before calling it.
CZvccrtLibManager::InitFn CZvccrtLibManager::m_pZvccInitFunc = nullptr;
CZvccrtLibManager::DeInitFn CZvccrtLibManager::m_pZvccDeInitFunc = nullptr;
CZvccrtLibManager::GetProcessNumFn CZvccrtLibManager::m_pZvccGetProcessNumFunc = nullptr;
CZvccrtLibManager::GetProcessIdsFn CZvccrtLibManager::m_pZvccGetProcessIdsFunc = nullptr;
CZvccrtLibManager::GetDdrOfProcessFn CZvccrtLibManager::m_pZvccrtGetDdrOfProcessFunc = nullptr;
CZvccrtLibManager::DestroyAllProcDdrFn CZvccrtLibManager::m_pZvccrtDestoryAllProcDdr = nullptr;
CZvccrtLibManager::GetAllProcDdrFn CZvccrtLibManager::m_pZvccrtGetAllProcDdrFunc = nullptr;
CZvccrtLibManager::GetDdrUsageFn CZvccrtLibManager::m_pZvccrtGetDdrUsageFunc = nullptr;
CZvccrtLibManager::GetDdrSizeFn CZvccrtLibManager::m_pZvccrtGetDdrSizeFunc = nullptr;
CZvccrtLibManager::GetVersionFn CZvccrtLibManager::m_pZvccGetVersionFunc = nullptr;
CZvccrtLibManager::GetAllModelNodeFn CZvccrtLibManager::m_pZvccrtGetAllModeNodeFunc = nullptr;
CZvccrtLibManager::DestroyAllModelNodeFn CZvccrtLibManager::m_pZvccrtDestoryAllModeNodeFunc = nullptr;
// Use count per device id. The runtime's init runs when a device gets its first entry, and its
// de-init runs when the count falls back to 0. All access holds the mutex below.
std::map<uint32_t, uint32_t> CZvccrtLibManager::m_mapZvccInitDev;
CThreadMutex CZvccrtLibManager::m_mapZvccInitDevMutex;

// Valid only inside SmiGetLibVideoVersion, which resets it to null once the video driver is
// closed.
CVideoLibManager::GetVersionFn CVideoLibManager::m_pVideoGetVersionFunc = nullptr;

namespace {

// Per-thread record of the library that failed to load in this thread's latest query. BeginQuery
// clears it when each public query starts, and LastLibraryLoadError hands it out.
thread_local LibraryLoadError t_loadError;

// Starts a query: no library is missing yet.
void BeginQuery() { t_loadError = LibraryLoadError{}; }

// Stores the library name and dlerror's text. A null text becomes "unknown reason", so a failure
// always carries a reason.
void LoadFailed(const char* library, const char* reason)
{
    t_loadError.library = library;
    t_loadError.reason = reason != nullptr ? reason : "unknown reason";
}

// Opened by bare file name, so the dynamic linker's search path decides which copy is loaded.
constexpr const char* kRuntimeLibrary = "libzvccrt.so";
constexpr const char* kVideoDriver = "zuvuri_drv_video.so";

// The device a zone or process entry belongs to: bits 24-31 of its index.
inline bool Matches(uint32_t die_index, unsigned id) { return (die_index >> 24) == id; }

// Zones counted in totals: all but the stream zone.
constexpr int kCountedZones[] = {ZVTOOLS_ZONE_MODEL, ZVTOOLS_ZONE_VDSP_OPERATOR, ZVTOOLS_ZONE_SHARE,
                                 ZVTOOLS_ZONE_ODSP_OPERATOR};

// Used bytes of a zone, clamped at 0. With total 100 and free 120 it gives 0 instead of a wrapped
// value.
inline uint64_t UsedOf(uint64_t total, uint64_t free) { return free < total ? total - free : 0; }

// The zone triples of memory_info_s, by zone number.
struct ZoneTriple {
    // Pointers to members let one loop fill any zone's total, free and used fields.
    uint64_t memory_info_s::*total;
    uint64_t memory_info_s::*free;
    uint64_t memory_info_s::*used;
};
// Indexed by zone number, so each row must sit at the index of the zone whose fields it names.
constexpr ZoneTriple kZoneTriples[ZVTOOLS_ZONE_COUNT] = {
    {&memory_info_s::stream_total, &memory_info_s::stream_free, &memory_info_s::stream_used},
    {&memory_info_s::model_total, &memory_info_s::model_free, &memory_info_s::model_used},
    {&memory_info_s::vdsp_total, &memory_info_s::vdsp_free, &memory_info_s::vdsp_used},
    {&memory_info_s::share_total, &memory_info_s::share_free, &memory_info_s::share_used},
    {&memory_info_s::odsp_total, &memory_info_s::odsp_free, &memory_info_s::odsp_used},
};

// Logs one zone's total and free for a device, once per zone taken into a sum.
void LogZone(unsigned id, int zone, const zvtools_runtime_zone_s& z)
{
    ZV_LOG(INFO, "[%s:] Ddr usage funtion result, zvcc devId %u, Ddr zone %u, total %llu, free %llu\n", id,
           static_cast<unsigned>(zone), (unsigned long long)z.total, (unsigned long long)z.free);
}

// The entries of the last fetch that the counts name; counts are bounded by
// the capacities when the fetch is accepted.
template <typename T>
struct Entries {
    const T* first;
    int count;
    // begin and end let a range-for walk the record's array. The walk stays in bounds only because
    // LoadRuntimeInfo checks each count against its capacity.
    const T* begin() const { return first; }
    const T* end() const { return first + count; }
};

// Zone-usage entries of the last fetch. Processes and Heads below do the same for the other two
// arrays.
Entries<zvtools_runtime_zone_usage_s> Zones(const zvtools_runtime_info_s& r)
{
    return {r.zone_usage, r.zone_usage_num};
}
Entries<zvtools_runtime_process_info_s> Processes(const zvtools_runtime_info_s& r)
{
    return {r.process_info, r.process_info_num};
}
Entries<zvtools_runtime_info_head_s> Heads(const zvtools_runtime_info_s& r) { return {r.info_head, r.info_head_num}; }

// Name from the first line of /proc/<pid>/status, read into `room` characters.
std::string ProcName(unsigned pid, size_t room)
{
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::string name;
    FILE* f = std::fopen(path.c_str(), "r");
    // An unreadable status file, as for an exited process, gives "N/A". A readable file with an
    // unexpected first line leaves the name empty instead.
    if (f == nullptr) {
        name = "N/A";
        ZV_LOG(INFO, "[%s:] %s open error!\n", path.c_str());
    } else {
        // fgets stores at most room - 1 characters plus the terminator, so a longer first line is
        // cut.
        std::vector<char> line(room, '\0');
        if (std::fgets(line.data(), static_cast<int>(room), f) != nullptr) {
            std::vector<std::string> parts = splitString(std::string(line.data()), ":");
            // Only a first line that splits into exactly two pieces gives a name.
            if (parts.size() == 2) {
                const char* blanks = " \r\n\t";
                // Trims blanks on both sides, so "\tbash\n" becomes "bash". A value made only of
                // blanks gives npos and leaves the name empty.
                size_t b = parts[1].find_first_not_of(blanks);
                size_t e = parts[1].find_last_not_of(blanks);
                if (b != std::string::npos) name = parts[1].substr(b, e - b + 1);
            }
        }
        std::fclose(f);
    }
    ZV_LOG(INFO, "[%s:] procPath %s, procName %s.\n", path.c_str(), name.c_str());
    return name;
}

// Init on entry and de-init on every way out of a library query.
class DeviceUse {
public:
    // ZvccLoadSymble must run first. Otherwise the init pointer is null: the use is counted, but
    // init never runs. The destructor ends the use on every exit, returns and exceptions included.
    explicit DeviceUse(unsigned id) : m_id(id) { CZvccrtLibManager::ZvccrtLibInitDev(id); }
    ~DeviceUse() { CZvccrtLibManager::ZvccrtLibDeInitDev(m_id); }
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;

private:
    unsigned m_id;
};

// Logs which path a query takes. A result of 0 means the driver's record is used; anything else
// sends the query to the runtime library.
void LogViaPcie(int ret)
{
    if (ret == 0)
        ZV_LOG(INFO, "[%s:] get runtime info via pcie success.\n");
    else
        ZV_LOG(INFO, "[%s:] get runtime info via pcie fail, load so instead.\n");
}

}  // namespace

// The calling thread's own record, reflecting only that thread's latest query.
const LibraryLoadError& LastLibraryLoadError() { return t_loadError; }

// ---- runtime information ----

int CZvccrtLibManager::LoadRuntimeInfo()
{
    // ptr is a reference, so allocating through the array stores straight into the static member.
    struct Buffer {
        unsigned char*& ptr;
        size_t bytes;
    };
    Buffer buffers[] = {{m_pRuntimeHead, kHeadBytes}, {m_pRuntimeZone, kZoneBytes}, {m_pRuntimeProcess, kProcessBytes}};
    for (Buffer& b : buffers) {
        // calloc: the pages are zero without being touched; the driver fills
        // only the entries it counts, and nothing reads past the counts.
        if (b.ptr == nullptr) b.ptr = static_cast<unsigned char*>(std::calloc(1, b.bytes));
        if (b.ptr == nullptr) {
            ZV_LOG(ERROR, "[%s:] Malloc buffer failed\n");
            return -1;
        }
        // Clears the first four bytes of each buffer before every fetch, whether the buffer is new
        // or reused.
        std::memset(b.ptr, 0, sizeof(uint32_t));
    }
    // Drops the previous fetch's counts before the buffer pointers and capacities are set again.
    std::memset(&m_tRuntimeStats, 0, sizeof(m_tRuntimeStats));
    m_tRuntimeStats.info_head = reinterpret_cast<zvtools_runtime_info_head_s*>(m_pRuntimeHead);
    m_tRuntimeStats.info_head_max_num = kHeadMax;
    m_tRuntimeStats.zone_usage = reinterpret_cast<zvtools_runtime_zone_usage_s*>(m_pRuntimeZone);
    m_tRuntimeStats.zone_usage_max_num = kZoneMax;
    m_tRuntimeStats.process_info = reinterpret_cast<zvtools_runtime_process_info_s*>(m_pRuntimeProcess);
    m_tRuntimeStats.process_info_max_num = kProcessMax;
    // One fetch covers every die, and callers pick their device's entries with Matches. Any
    // non-zero result is handed back, positive ones included, and makes the caller fall back to
    // the library or give up.
    int ret = zvtools_get_runtime_info(ZVTOOLS_ALL_DIES, &m_tRuntimeStats);
    if (ret != 0) return ret;
    // Counts that do not fit the arrays they describe are refused.
    const zvtools_runtime_info_s& r = m_tRuntimeStats;
    // Each count must lie between 0 and its capacity. A zone count one above zone_usage_max_num
    // would make Zones() read past the buffer.
    if (r.info_head_num < 0 || r.info_head_num > r.info_head_max_num || r.zone_usage_num < 0 ||
        r.zone_usage_num > r.zone_usage_max_num || r.process_info_num < 0 ||
        r.process_info_num > r.process_info_max_num) {
        ZV_LOG(ERROR, "[%s:] runtime info counts out of range: head %d/%d zone %d/%d process %d/%d\n", r.info_head_num,
               r.info_head_max_num, r.zone_usage_num, r.zone_usage_max_num, r.process_info_num, r.process_info_max_num);
        // Zeroed counts make every later range over this record empty, and -EMSGSIZE sends the
        // caller to its fallback.
        m_tRuntimeStats.info_head_num = m_tRuntimeStats.zone_usage_num = m_tRuntimeStats.process_info_num = 0;
        return -EMSGSIZE;
    }
    return 0;
}

// ---- library lookup and use counting ----

int CZvccrtLibManager::ZvccLoadSymble()
{
    try {
        if (m_bZvccLibSymbleInit.load(std::memory_order_acquire)) {
            ZV_LOG(WARN, "[%s:] ZvccLib symble has load. \n");
            return 0;
        }
        if (m_pZvccLibHandle == nullptr) {
            m_pZvccLibHandle = dlopen(kRuntimeLibrary, RTLD_LAZY);
            if (m_pZvccLibHandle == nullptr) {
                // dlerror is read right after the failure, since it reports only the latest error.
                // The exception is turned into -1 by the handler below.
                const char* why = dlerror();
                LoadFailed(kRuntimeLibrary, why);
                throw CTextException(why != nullptr ? why : "dlopen failed");
            }
        }
        struct Symbol {
            void** slot;
            const char* name;
        };
        const Symbol symbols[] = {
            {reinterpret_cast<void**>(&m_pZvccInitFunc), "zvccrt_init"},
            {reinterpret_cast<void**>(&m_pZvccDeInitFunc), "zvccrt_deinit"},
            {reinterpret_cast<void**>(&m_pZvccGetProcessNumFunc), "zvccrt_get_process_num"},
            {reinterpret_cast<void**>(&m_pZvccGetProcessIdsFunc), "zvccrt_get_process_ids"},
            {reinterpret_cast<void**>(&m_pZvccrtGetDdrOfProcessFunc), "zvccrt_get_ddr_of_process"},
            {reinterpret_cast<void**>(&m_pZvccrtDestoryAllProcDdr), "zvccrt_destroy_all_proc_ddr"},
            {reinterpret_cast<void**>(&m_pZvccrtGetAllProcDdrFunc), "zvccrt_get_all_proc_ddr"},
            {reinterpret_cast<void**>(&m_pZvccrtGetDdrUsageFunc), "zvccrt_get_ddr_usage"},
            {reinterpret_cast<void**>(&m_pZvccrtGetDdrSizeFunc), "zvccrt_get_ddr_size"},
            {reinterpret_cast<void**>(&m_pZvccGetVersionFunc), "get_version"},
            {reinterpret_cast<void**>(&m_pZvccrtGetAllModeNodeFunc), "zvccrt_get_all_model_node"},
            {reinterpret_cast<void**>(&m_pZvccrtDestoryAllModeNodeFunc), "zvccrt_destroy_all_model_node"},
        };
        // Only null slots are looked up. A name the library does not export leaves its slot null
        // without failing the load, so the flag is set even when functions are missing.
        for (const Symbol& s : symbols)
            if (*s.slot == nullptr) *s.slot = dlsym(m_pZvccLibHandle, s.name);
        // This release store pairs with the acquire load above, so a thread that sees true also
        // sees the filled slots.
        m_bZvccLibSymbleInit.store(true, std::memory_order_release);
        return 0;
    } catch (const CTextException& e) {
        ZV_LOG(ERROR, "[%s:] CTextException %s\n", e.what());
        return -1;
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] catch unknown .\n");
        return -1;
    }
}

int CZvccrtLibManager::ZvccrtLibInitDev(unsigned id)
{
    // The mutex is held for the whole update, so two threads opening the same device call init
    // only once.
    pthread_mutex_lock(m_mapZvccInitDevMutex.Native());
    int result = 0;
    try {
        auto it = m_mapZvccInitDev.find(id);
        if (it != m_mapZvccInitDev.end()) {
            ++it->second;
        } else {
            // The entry is made before init runs and stays even when init reports an error, so the
            // matching de-init still runs later.
            m_mapZvccInitDev[id] = 1;
            if (m_pZvccInitFunc != nullptr) {
                int ret = m_pZvccInitFunc(id);
                if (ret != 0) ZV_LOG(ERROR, "[%s:] zvccrt_init exec fail, return value %d \n", ret);
            }
        }
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] catch unknown .\n");
        // Gives -1 only when the map operation throws. The unlock follows the try, so it runs on
        // both paths.
        result = -1;
    }
    pthread_mutex_unlock(m_mapZvccInitDevMutex.Native());
    return result;
}

int CZvccrtLibManager::ZvccrtLibDeInitDev(unsigned id)
{
    pthread_mutex_lock(m_mapZvccInitDevMutex.Native());
    int result = 0;
    try {
        auto it = m_mapZvccInitDev.find(id);
        // An id without an entry is ignored, so extra de-inits cannot push the count below zero.
        // De-init runs once, when the count falls to 0: for example, 2 to 1 to 0 calls it a single
        // time.
        if (it != m_mapZvccInitDev.end() && --it->second == 0) {
            if (m_pZvccDeInitFunc != nullptr) {
                int ret = m_pZvccDeInitFunc(id);
                if (ret != 0) ZV_LOG(ERROR, "[%s:] zvccrt_init exec fail, return value %d", ret);
            }
            m_mapZvccInitDev.erase(it);
        }
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] catch unknown .\n");
        result = -1;
    }
    pthread_mutex_unlock(m_mapZvccInitDevMutex.Native());
    return result;
}

// Current use count of a device, 0 when it has no entry. It is read under the same mutex as the
// updates.
unsigned CZvccrtLibManager::InitCount(unsigned id)
{
    pthread_mutex_lock(m_mapZvccInitDevMutex.Native());
    auto it = m_mapZvccInitDev.find(id);
    unsigned n = it == m_mapZvccInitDev.end() ? 0 : it->second;
    pthread_mutex_unlock(m_mapZvccInitDevMutex.Native());
    return n;
}

int CZvccrtLibManager::ZvccrtLibRelease()
{
    // Unloads the library and nulls every entry point, so no address into it survives.
    if (m_pZvccLibHandle != nullptr) dlclose(m_pZvccLibHandle);
    m_pZvccLibHandle = nullptr;
    m_pZvccInitFunc = nullptr;
    m_pZvccDeInitFunc = nullptr;
    m_pZvccGetProcessNumFunc = nullptr;
    m_pZvccGetProcessIdsFunc = nullptr;
    m_pZvccrtGetDdrOfProcessFunc = nullptr;
    m_pZvccrtDestoryAllProcDdr = nullptr;
    m_pZvccrtGetAllProcDdrFunc = nullptr;
    m_pZvccrtGetDdrUsageFunc = nullptr;
    m_pZvccrtGetDdrSizeFunc = nullptr;
    m_pZvccGetVersionFunc = nullptr;
    m_pZvccrtGetAllModeNodeFunc = nullptr;
    m_pZvccrtDestoryAllModeNodeFunc = nullptr;
    // The use counts are dropped without calling the de-init function for devices still counted.
    pthread_mutex_lock(m_mapZvccInitDevMutex.Native());
    m_mapZvccInitDev.clear();
    pthread_mutex_unlock(m_mapZvccInitDevMutex.Native());
    // The cleared flag makes the next ZvccLoadSymble open and resolve the library again.
    m_bZvccLibSymbleInit.store(false, std::memory_order_release);
    return 0;
}

// ---- DDR figures ----

void CZvccrtLibManager::DdrSizeFromRecord(unsigned id, unsigned long& physical, unsigned long& reserved)
{
    bool matched = false;
    unsigned long long zone_sum = 0;
    // Each matching entry overwrites physical, so the last one wins, while the zone totals of all
    // matching entries add up.
    for (const zvtools_runtime_zone_usage_s& z : Zones(m_tRuntimeStats)) {
        // Matches compares bits 24-31 of the entry's die index with the id, so 0x02000001 belongs
        // to device 2.
        if (!Matches(z.die_index, id)) continue;
        matched = true;
        physical = z.ddr_total_size;
        // The stream zone is left out. Only the model, vdsp-operator, share and odsp-operator
        // zones count.
        for (int zone : kCountedZones) {
            LogZone(id, zone, *z.Zone(zone));
            zone_sum += z.Zone(zone)->total;
        }
    }
    // With no entry for the device, reserved becomes the caller's physical value, and physical is
    // left as passed.
    if (!matched) {
        reserved = physical;
        return;
    }
    // Example: physical 16384 with zone totals 4096 + 1024 + 8192 + 1024 = 14336 gives reserved
    // 2048. Zone totals above physical give 0 instead of a wrapped difference.
    if (physical < zone_sum) {
        ZV_LOG(ERROR, "[%s:]  Ddr physic total %zu and zone total %llu\n", static_cast<size_t>(physical), zone_sum);
        reserved = 0;
    } else {
        reserved = physical - zone_sum;
    }
}

void CZvccrtLibManager::DdrSizeFromLibrary(unsigned id, unsigned long& physical, unsigned long& reserved)
{
    // Its result is not checked. A failed load leaves the pointer null, and the test below turns
    // that into a logged error.
    ZvccLoadSymble();
    DeviceUse use(id);
    try {
        if (m_pZvccrtGetDdrSizeFunc == nullptr) throw CTextException("The zvccrt lib version is error.");
        // Copies into 64-bit values for the runtime call. physical and reserved change only when
        // the call succeeds; otherwise they keep the caller's values.
        uint64_t phys = physical;
        uint64_t res = reserved;
        int ret = m_pZvccrtGetDdrSizeFunc(id, &phys, &res);
        if (ret != 0) throw CTextException("Get ddr size error, error code " + std::to_string(ret) + ".");
        physical = phys;
        reserved = res;
        ZV_LOG(INFO, "[%s:] The zvcc dev %u, total ddr size %zu, reserved size %zu.\n", id,
               static_cast<size_t>(physical), static_cast<size_t>(reserved));
    } catch (const CTextException& e) {
        ZV_LOG(ERROR, "[%s:] CTextException %s\n", e.what());
    }
}

// Always returns 0. Where the figures came from shows only in the outputs, the log and
// LastLibraryLoadError.
int CZvccrtLibManager::SmiLibGetDdrSize(unsigned id, unsigned long& physical, unsigned long& reserved)
{
    BeginQuery();
    int ret = LoadRuntimeInfo();
    LogViaPcie(ret);
    if (ret == 0)
        DdrSizeFromRecord(id, physical, reserved);
    else
        DdrSizeFromLibrary(id, physical, reserved);
    return 0;
}

// total and free are added to, not set, so the caller must pass them zeroed.
int CZvccrtLibManager::SmiLibGetDdrUsage(unsigned id, unsigned long& total, unsigned long& free)
{
    BeginQuery();
    int ret = LoadRuntimeInfo();
    LogViaPcie(ret);
    if (ret == 0) {
        for (const zvtools_runtime_zone_usage_s& z : Zones(m_tRuntimeStats)) {
            if (!Matches(z.die_index, id)) continue;
            for (int zone : kCountedZones) {
                LogZone(id, zone, *z.Zone(zone));
                total += z.Zone(zone)->total;
                free += z.Zone(zone)->free;
            }
        }
    } else {
        ZvccLoadSymble();
        DeviceUse use(id);
        try {
            if (m_pZvccrtGetDdrUsageFunc == nullptr) throw CTextException("ZvccGetDdrMemUage function is nullptr");
            // The library fills one triple per zone number, which is read here through the same
            // counted zones as the record path.
            zvtools_runtime_zone_s usage[ZVTOOLS_ZONE_COUNT] = {};
            int r = m_pZvccrtGetDdrUsageFunc(id, usage);
            if (r != 0) throw CTextException("Get zvcc ddr memeory usage error, error code is " + std::to_string(r));
            for (int zone : kCountedZones) {
                total += usage[zone].total;
                free += usage[zone].free;
                ZV_LOG(INFO, "[%s:] Ddr usage funtion result, zvcc devId %u, Ddr zone %zu, total %zu, free %zu\n", id,
                       static_cast<size_t>(zone), static_cast<size_t>(usage[zone].total),
                       static_cast<size_t>(usage[zone].free));
            }
            ZV_LOG(INFO, "[%s:] Ddr total %zu and free %zu\n", static_cast<size_t>(total), static_cast<size_t>(free));
        } catch (const CTextException& e) {
            ZV_LOG(ERROR, "[%s:] CTextException %s\n", e.what());
            // Returns with the sums built so far and skips the clamp below.
            return 0;
        }
    }
    // Free above total is clamped, so total 100 with free 120 ends as free 100.
    if (total < free) {
        free = total;
        ZV_LOG(ERROR, "[%s:]  Ddr total %zu and free %zu\n", static_cast<size_t>(total), static_cast<size_t>(free));
    }
    return 0;
}

void CZvccrtLibManager::DetailFromRecord(unsigned id, memory_info_s& info)
{
    // Each matching entry overwrites the per-zone fields but adds to info.total and info.free, so
    // info must start zeroed.
    for (const zvtools_runtime_zone_usage_s& z : Zones(m_tRuntimeStats)) {
        if (!Matches(z.die_index, id)) continue;
        for (int zone = 0; zone < ZVTOOLS_ZONE_COUNT; ++zone) {
            const zvtools_runtime_zone_s& v = *z.Zone(zone);
            const ZoneTriple& t = kZoneTriples[zone];
            info.*t.total = v.total;
            info.*t.free = v.free;
            info.*t.used = UsedOf(v.total, v.free);
            // The stream zone gets its own fields but stays out of the totals and the log.
            if (zone == ZVTOOLS_ZONE_STREAM) continue;
            LogZone(id, zone, v);
            info.total += v.total;
            info.free += v.free;
        }
    }
    if (info.total < info.free) {
        info.free = info.total;
        ZV_LOG(ERROR, "[%s:]  Ddr physic total %zu and zone total %llu\n", static_cast<size_t>(info.total), 0ULL);
    }
}

int CZvccrtLibManager::SmiLibGetDdrUsageDetail(unsigned id, memory_info_s& info)
{
    BeginQuery();
    // No library fallback here. On a failed fetch, info is left as passed and 0 is still returned.
    if (LoadRuntimeInfo() != 0) {
        ZV_LOG(DEBUG, "[%s:]  Can not get runtime info from driver.\n");
        return 0;
    }
    DetailFromRecord(id, info);
    return 0;
}

void CZvccrtLibManager::EntryFromRecord(unsigned id, unsigned long& total, unsigned long& free, int zone)
{
    for (const zvtools_runtime_zone_usage_s& z : Zones(m_tRuntimeStats)) {
        if (!Matches(z.die_index, id)) continue;
        // A null from Zone skips that entry, so an unmapped zone number adds nothing.
        const zvtools_runtime_zone_s* v = z.Zone(zone);
        if (v == nullptr) continue;
        total += v->total;
        free += v->free;
        LogZone(id, zone, *v);
    }
    if (total < free) {
        free = total;
        ZV_LOG(ERROR, "[%s:]  Ddr total %zu and free %zu\n", static_cast<size_t>(total), static_cast<size_t>(free));
    }
}

int CZvccrtLibManager::SmiLibGetEntryMemInfo(unsigned id, unsigned long& total, unsigned long& free, int zone)
{
    BeginQuery();
    // No library fallback here. A failed fetch leaves total and free as passed.
    if (LoadRuntimeInfo() != 0) return 0;
    EntryFromRecord(id, total, free, zone);
    return 0;
}

int CZvccrtLibManager::GetDieMemory(unsigned id, bool kx9, memory_info_s& info)
{
    BeginQuery();
    // info is cleared first, so every figure below starts at 0.
    std::memset(&info, 0, sizeof(info));
    unsigned long physical = 0;
    unsigned long reserved = 0;
    int ret = LoadRuntimeInfo();
    LogViaPcie(ret);
    if (ret == 0) {
        DdrSizeFromRecord(id, physical, reserved);
    } else {
        DdrSizeFromLibrary(id, physical, reserved);
    }
    // reserved is worked out but not stored in info.
    info.physical = physical;
    // On non-kx9 cards, totals come from all counted zones. On kx9 cards, the share, model and
    // vdsp-operator zones are read separately below.
    if (!kx9) {
        if (ret == 0)
            DetailFromRecord(id, info);
        else
            ZV_LOG(DEBUG, "[%s:]  Can not get runtime info from driver.\n");
        // Example: physical 0, total 8000 and free 3000 give physical 8000 and used 5000. Physical
        // 2000 with free 3000 gives used 2000 and free 0.
        if (info.physical == 0) info.physical = info.total;
        if (info.physical < info.free) {
            info.used = info.physical;
            info.free = 0;
        } else {
            info.used = info.physical - info.free;
        }
        return 0;
    }
    // On kx9 without a record, the zone figures stay 0; only physical from the library may be set.
    if (ret == 0) {
        struct Entry {
            int zone;
            uint64_t memory_info_s::*total;
            uint64_t memory_info_s::*free;
        };
        // The share zone fills info.total and info.free themselves; the other two zones fill their
        // own fields.
        constexpr Entry kEntries[] = {
            {ZVTOOLS_ZONE_SHARE, &memory_info_s::total, &memory_info_s::free},
            {ZVTOOLS_ZONE_MODEL, &memory_info_s::model_total, &memory_info_s::model_free},
            {ZVTOOLS_ZONE_VDSP_OPERATOR, &memory_info_s::vdsp_total, &memory_info_s::vdsp_free}};
        for (const Entry& e : kEntries) {
            unsigned long total = 0;
            unsigned long free = 0;
            // Sums restart at zero for each zone, since EntryFromRecord adds into its arguments.
            EntryFromRecord(id, total, free, e.zone);
            info.*e.total = total;
            info.*e.free = free;
        }
    }
    // Here info.total is the share zone's total, so that becomes the fallback for physical.
    if (info.physical == 0) info.physical = info.total;
    const ZoneTriple triples[] = {{&memory_info_s::total, &memory_info_s::free, &memory_info_s::used},
                                  kZoneTriples[ZVTOOLS_ZONE_MODEL],
                                  kZoneTriples[ZVTOOLS_ZONE_VDSP_OPERATOR]};
    // Same clamp for each triple: total 500 with free 700 gives used 500 and free 0.
    for (const ZoneTriple& t : triples) {
        if (info.*t.total < info.*t.free) {
            info.*t.used = info.*t.total;
            info.*t.free = 0;
        } else {
            info.*t.used = info.*t.total - info.*t.free;
        }
    }
    return 0;
}

// ---- version ----

int CZvccrtLibManager::SmiLibZvccVersionGet(std::string& text)
{
    BeginQuery();
    text.clear();
    int ret = LoadRuntimeInfo();
    LogViaPcie(ret);
    if (ret == 0) {
        // A record without heads gives empty text, with no "AIVersion: " prefix.
        if (m_tRuntimeStats.info_head_num == 0) return 0;
        std::string version;
        for (const zvtools_runtime_info_head_s& h : Heads(m_tRuntimeStats)) {
            // strnlen keeps the read inside the field when the version lacks a terminator. Empty
            // versions are skipped, and the first non-empty one wins.
            size_t n = strnlen(h.version_str, sizeof(h.version_str));
            if (n == 0) continue;
            version.assign(h.version_str, n);
            ZV_LOG(INFO, "[%s:] version str=%s.\n", version.c_str());
            break;
        }
        // If every head's version is empty, the text is just the bare prefix.
        text = "AIVersion: " + version;
        return 0;
    }
    ZvccLoadSymble();
    if (m_pZvccGetVersionFunc != nullptr) {
        const char* v = m_pZvccGetVersionFunc();
        if (v != nullptr) text = v;
    }
    // Unloads the library after each library-path version query and drops the device use counts,
    // so the next library query loads it again.
    ZvccrtLibRelease();
    return 0;
}

// ---- processes ----

std::string CZvccrtLibManager::GetProcName(unsigned pid) { return ProcName(pid, 1024); }

// Record path: in a container (own pid-namespace level not 0), only processes in the caller's
// namespace are listed, by in-container pid. On the host, every process of the device is listed by
// host pid.
int CZvccrtLibManager::SmiLibGetAllProcInfo(unsigned id, std::vector<ZvccProcInfo_s>& procs)
{
    BeginQuery();
    procs.clear();
    int ret = LoadRuntimeInfo();
    LogViaPcie(ret);
    if (ret == 0) {
        const zvtools_current_process_info_s& self = m_tRuntimeStats.current_process_info;
        bool container = self.level != 0;
        ZV_LOG(INFO, "[%s:] is container=%d\n", container ? 1 : 0);
        for (const zvtools_runtime_process_info_s& p : Processes(m_tRuntimeStats)) {
            if (!Matches(p.die_index, id)) continue;
            if (container && p.ns != self.ns) continue;
            ZvccProcInfo_s info;
            info.id = container ? p.vpid : p.pid;
            info.level = p.level;
            info.ns = p.ns;
            // A process's memory is the sum of its four counted zones; the stream zone is
            // excluded.
            info.Mem = p.zone_model + p.zone_vdsp_operator + p.zone_share + p.zone_odsp_operator;
            info.Name = GetProcName(info.id);
            ZV_LOG(INFO, "[%s:] add procInfo devid=%d, proc.id=%d, proc.Mem=%lu, proc.Name=%s\n", id, info.id,
                   static_cast<unsigned long>(info.Mem), info.Name.c_str());
            procs.push_back(std::move(info));
        }
        return 0;
    }
    ZvccLoadSymble();
    DeviceUse use(id);
    ZvccProcDdrList_s list;
    std::memset(&list, 0, sizeof(list));
    try {
        int r = 0;
        if (m_pZvccrtGetAllProcDdrFunc != nullptr) r = m_pZvccrtGetAllProcDdrFunc(id, 1, &list);
        if (m_pZvccrtGetAllProcDdrFunc == nullptr || r != 0 || list.pro_num == 0 || list.proc_ddrs == nullptr) {
            ZV_LOG(ERROR, "[%s:] ZvccrtGetAllProcDdrFunc ret=%d, pro_num=%u, or proc_ddrs=NULL.\n", r, list.pro_num);
        } else {
            unsigned own = static_cast<unsigned>(getpid());
            // The caller counts as on the host when an entry has both host and container pid equal
            // to its own pid. Host pids are then listed, container pids otherwise.
            bool host = std::any_of(list.proc_ddrs, list.proc_ddrs + list.pro_num, [own](const ZvccProcDdr_s& e) {
                return e.host_pid == own && e.container_pid == own;
            });
            for (uint32_t i = 0; i < list.pro_num; ++i) {
                const ZvccProcDdr_s& e = list.proc_ddrs[i];
                // The extra zeroed byte terminates the container id for logging even when the
                // field is full.
                char container_id[sizeof(e.container_id) + 1] = {};
                std::memcpy(container_id, e.container_id, sizeof(e.container_id));
                ZV_LOG(INFO,
                       "[%s:] Process num %u, Array id %u, DevId %u, host procId %u, contain procId %u, procMem "
                       "%zu.container_id = %s\n",
                       list.pro_num, i, id, e.host_pid, e.container_pid, static_cast<size_t>(e.ddr_bytes),
                       container_id);
                ZvccProcInfo_s info;
                info.id = host ? e.host_pid : e.container_pid;
                info.Name = ProcName(info.id, 100);
                info.Mem = e.ddr_bytes;
                procs.push_back(std::move(info));
            }
        }
    } catch (const CTextException& e) {
        ZV_LOG(ERROR, "[%s:] CTextException %s\n", e.what());
    }
    // The runtime's list goes back to its destroy function whenever one was allocated, also after
    // an error.
    if (m_pZvccrtDestoryAllProcDdr != nullptr && list.proc_ddrs != nullptr) m_pZvccrtDestoryAllProcDdr(&list);
    return 0;
}

// No namespace filter here: the record path always lists host pids.
int CZvccrtLibManager::SmiLibGetProcInfo(unsigned id, std::vector<ZvccProcInfo_s>& procs)
{
    BeginQuery();
    procs.clear();
    int ret = LoadRuntimeInfo();
    LogViaPcie(ret);
    if (ret == 0) {
        for (const zvtools_runtime_process_info_s& p : Processes(m_tRuntimeStats)) {
            if (!Matches(p.die_index, id)) continue;
            ZvccProcInfo_s info;
            info.id = p.pid;
            info.Mem = p.zone_model + p.zone_vdsp_operator + p.zone_share + p.zone_odsp_operator;
            info.Name = GetProcName(info.id);
            ZV_LOG(INFO, "[%s:] add procInfo devid=%d, proc.id=%d, proc.Mem=%lu, proc.Name=%s\n", id, info.id,
                   static_cast<unsigned long>(info.Mem), info.Name.c_str());
            procs.push_back(std::move(info));
        }
        return 0;
    }
    ZvccLoadSymble();
    DeviceUse use(id);
    try {
        unsigned count = 0;
        int r = 0;
        if (m_pZvccGetProcessNumFunc != nullptr) r = m_pZvccGetProcessNumFunc(id, &count);
        // A missing function, an error or zero processes ends with an empty list and 0. The
        // message goes to standard output, not the log.
        if (m_pZvccGetProcessNumFunc == nullptr || r != 0 || count == 0) {
            std::printf("Error: %d%d\n", r, r == 0 ? 1 : 0);
            return 0;
        }
        std::vector<unsigned> pids(count, 0);
        if (m_pZvccGetProcessIdsFunc != nullptr) {
            unsigned asked = count;
            int rr = m_pZvccGetProcessIdsFunc(id, &count, pids.data());
            if (rr != 0 || count == 0)
                throw CTextException("Zvcc process id get function return error, error no is " + std::to_string(rr));
            // The runtime may not report more pids than it was given room for.
            if (count > asked) count = asked;
        }
        if (m_pZvccrtGetDdrOfProcessFunc == nullptr) throw CTextException("m_pZvccrtGetDdrOfProcessFunc is null");
        // A failure for any process throws, keeping the processes already added.
        for (unsigned i = 0; i < count; ++i) {
            uint64_t bytes = 0;
            int rr = m_pZvccrtGetDdrOfProcessFunc(id, pids[i], &bytes);
            if (rr != 0) throw CTextException("m_pZvccrtGetDdrOfProcessFunc call error, ret " + std::to_string(rr));
            ZV_LOG(INFO, "[%s:] Process num %u, DevId %u, procId %u, procMem %zu.\n", count, id, pids[i],
                   static_cast<size_t>(bytes));
            ZvccProcInfo_s info;
            info.id = pids[i];
            info.Name = ProcName(pids[i], 100);
            info.Mem = bytes;
            procs.push_back(std::move(info));
        }
    } catch (const CTextException& e) {
        ZV_LOG(ERROR, "[%s:] CTextException %s\n", e.what());
    }
    return 0;
}

// ---- models ----

int CZvccrtLibManager::SmiLibGetAllModelInfo(unsigned id, std::vector<ZvccModelInfo_s>& models)
{
    BeginQuery();
    models.clear();
    ZvccLoadSymble();
    DeviceUse use(id);
    ZvccModelNodeList_s list;
    std::memset(&list, 0, sizeof(list));
    try {
        // A missing function or failed fetch returns an empty list; DeviceUse still ends the use.
        if (m_pZvccrtGetAllModeNodeFunc == nullptr || m_pZvccrtGetAllModeNodeFunc(id, &list) != 0) return 0;
        // A null node array counts as no nodes.
        uint32_t count = list.nodes != nullptr ? list.count : 0;
        for (uint32_t i = 0; i < count; ++i) {
            const ZvccModelNode_s& node = list.nodes[i];
            // Texts are bounded by their fields even when the runtime left
            // them without a terminator.
            std::string md5(node.md5, strnlen(node.md5, sizeof(node.md5)));
            std::string name(node.name, strnlen(node.name, sizeof(node.name)));
            if (LogEnabled(DEBUG)) log_dump_byte(DEBUG, "", 0, "print ai model debug data:", &node, sizeof(node));
            auto log_node = [&]() {
                ZV_LOG(INFO, "[%s:] devid  %d\n", id);
                ZV_LOG(INFO, "[%s:] model name %s\n", name.c_str());
                ZV_LOG(INFO, "[%s:] model md5 %s\n", md5.c_str());
                ZV_LOG(INFO, "[%s:] model active %zu\n", static_cast<size_t>(node.active));
                ZV_LOG(INFO, "[%s:] model total %zu \n", static_cast<size_t>(node.total));
            };
            log_node();
            ZvccModelInfo_s info;
            std::memset(&info, 0, sizeof(info));
            // A node without a name still yields an all-zero entry, so models gets one entry per
            // node.
            if (!name.empty()) {
                log_node();
                // The label is the md5 followed by the name in parentheses, cut to
                // sizeof(info.name) - 1 characters. The memset above supplies the terminator.
                std::string label = md5 + "(" + name + ")";
                size_t n = std::min(label.size(), sizeof(info.name) - 1);
                std::memcpy(info.name, label.data(), n);
                info.active = node.active;
                info.total = node.total;
            }
            models.push_back(info);
        }
        // The node list is freed only when the loop finishes; an exception skips this.
        if (m_pZvccrtDestoryAllModeNodeFunc != nullptr) m_pZvccrtDestoryAllModeNodeFunc(&list);
    } catch (const CTextException& e) {
        ZV_LOG(ERROR, "[%s:] CTextException %s\n", e.what());
    }
    return 0;
}

// ---- video driver ----

int CVideoLibManager::SmiGetLibVideoVersion(std::string& text)
{
    BeginQuery();
    text.clear();
    // The video driver is opened and closed on every call, so nothing stays loaded between
    // queries.
    void* handle = dlopen(kVideoDriver, RTLD_LAZY);
    try {
        if (handle == nullptr) {
            // The failure is kept for LastLibraryLoadError; the thrown text is only logged.
            LoadFailed(kVideoDriver, dlerror());
            throw CTextException("dlerror open dll lib");
        }
        m_pVideoGetVersionFunc = reinterpret_cast<GetVersionFn>(dlsym(handle, "get_version"));
        if (m_pVideoGetVersionFunc == nullptr) throw CTextException("ZvccGetVesion function not exit.");
        const char* v = m_pVideoGetVersionFunc();
        if (v != nullptr) text = v;
    } catch (const CTextException& e) {
        ZV_LOG(ERROR, "[%s:] CTextException %s\n", e.what());
    }
    if (handle != nullptr) dlclose(handle);
    // Cleared after the close, since the address belonged to the unloaded driver.
    m_pVideoGetVersionFunc = nullptr;
    return 0;
}

}  // namespace zvtools
