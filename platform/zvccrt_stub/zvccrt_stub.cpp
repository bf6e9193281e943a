// Stand-in accelerator runtime for tests that need what the runtime of this
// system (runtime/) does not have: the nine optional process, DDR and model
// entry points the host tools look up, or a forced failure. Every entry
// point counts its calls; tests configure figures and results through the
// control functions of zvccrt_stub.h, or give models to a whole process
// through the file named by ZVCCRT_STUB_MODELS.
#include "zvccrt_stub.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "zvtools_uapi_runtime.h"

#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Device {
    uint64_t physical = 0;
    uint64_t reserved = 0;
    uint64_t usage[10] = {};
    std::vector<ZvccStubProc> procs;
    std::vector<ZvccStubModel> models;
};

struct State {
    std::mutex lock;
    int calls[ZVCC_STUB_ENTRY_COUNT] = {};
    int results[ZVCC_STUB_ENTRY_COUNT] = {};
    std::map<std::pair<int, unsigned>, int> device_calls;
    std::map<unsigned, Device> devices;
    int live_lists = 0;
};

// Models named by the file in ZVCCRT_STUB_MODELS, so that a whole process
// (which cannot call the control functions) can be given models. One model a
// line: "<dev> <md5> <total bytes> <active bytes> <name>", the name being the
// rest of the line; empty lines and lines starting with '#' are skipped. A
// line that does not fit the model entry is reported and skipped.
void LoadModelsFromEnvironment(State& s)
{
    const char* path = std::getenv("ZVCCRT_STUB_MODELS");
    if (path == nullptr || *path == '\0') return;
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) {
        std::fprintf(stderr, "zvccrt stub: cannot open %s\n", path);
        return;
    }
    char line[1024];
    int number = 0;
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        ++number;
        size_t len = std::strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
        if (len == 0 || line[0] == '#') continue;
        unsigned dev = 0;
        char md5[64] = {};
        unsigned long long total = 0, active = 0;
        int nameAt = 0;
        ZvccStubModel m{};
        if (std::sscanf(line, "%u %63s %llu %llu %n", &dev, md5, &total, &active, &nameAt) != 4 || nameAt <= 0 ||
            std::strlen(md5) >= sizeof(m.md5) || std::strlen(line + nameAt) >= sizeof(m.name) || line[nameAt] == '\0') {
            std::fprintf(stderr, "zvccrt stub: %s line %d is not a model\n", path, number);
            continue;
        }
        std::memcpy(m.md5, md5, std::strlen(md5));
        std::memcpy(m.name, line + nameAt, std::strlen(line + nameAt));
        m.total = total;
        m.active = active;
        s.devices[dev].models.push_back(m);
    }
    std::fclose(f);
}

State& S()
{
    static State s;
    static const bool loaded = (LoadModelsFromEnvironment(s), true);
    (void)loaded;
    return s;
}

// Counts a call and returns the configured result of the entry point.
int Enter(int entry, unsigned dev = ~0u)
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    ++s.calls[entry];
    if (dev != ~0u) ++s.device_calls[{entry, dev}];
    return s.results[entry];
}

}  // namespace

ZV_EXPORT int zvccrt_stub_calls(int entry)
{
    if (entry < 0 || entry >= ZVCC_STUB_ENTRY_COUNT) return -1;
    std::lock_guard<std::mutex> g(S().lock);
    return S().calls[entry];
}

ZV_EXPORT int zvccrt_stub_device_calls(int entry, unsigned dev)
{
    std::lock_guard<std::mutex> g(S().lock);
    auto it = S().device_calls.find({entry, dev});
    return it == S().device_calls.end() ? 0 : it->second;
}

ZV_EXPORT void zvccrt_stub_reset(void)
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    std::memset(s.calls, 0, sizeof(s.calls));
    std::memset(s.results, 0, sizeof(s.results));
    s.device_calls.clear();
    s.devices.clear();
}

ZV_EXPORT void zvccrt_stub_set_result(int entry, int result)
{
    if (entry < 0 || entry >= ZVCC_STUB_ENTRY_COUNT) return;
    std::lock_guard<std::mutex> g(S().lock);
    S().results[entry] = result;
}

ZV_EXPORT void zvccrt_stub_set_ddr_size(unsigned dev, uint64_t physical, uint64_t reserved)
{
    std::lock_guard<std::mutex> g(S().lock);
    S().devices[dev].physical = physical;
    S().devices[dev].reserved = reserved;
}

ZV_EXPORT void zvccrt_stub_set_ddr_usage(unsigned dev, const uint64_t pairs[10])
{
    std::lock_guard<std::mutex> g(S().lock);
    std::memcpy(S().devices[dev].usage, pairs, sizeof(S().devices[dev].usage));
}

ZV_EXPORT void zvccrt_stub_set_processes(unsigned dev, const ZvccStubProc* procs, size_t count)
{
    std::lock_guard<std::mutex> g(S().lock);
    S().devices[dev].procs.assign(procs, procs + count);
}

ZV_EXPORT void zvccrt_stub_set_models(unsigned dev, const ZvccStubModel* models, size_t count)
{
    std::lock_guard<std::mutex> g(S().lock);
    S().devices[dev].models.assign(models, models + count);
}

ZV_EXPORT int zvccrt_stub_live_lists(void)
{
    std::lock_guard<std::mutex> g(S().lock);
    return S().live_lists;
}

// ---- entry points of the runtime ----

// Each entry point has the type its callers call it through (the runtime's
// header, or the host tools' record names for the nine optional ones): a call
// through a pointer of another function type is undefined, and UBSan's
// function check (clang) reports it.
ZV_EXPORT uint32_t zvccrt_init(uint32_t dev) { return static_cast<uint32_t>(Enter(ZVCC_STUB_INIT, dev)); }

ZV_EXPORT uint32_t zvccrt_deinit(uint32_t dev) { return static_cast<uint32_t>(Enter(ZVCC_STUB_DEINIT, dev)); }

ZV_EXPORT const char* get_version(void)
{
    static char text[512];
    Enter(ZVCC_STUB_GET_VERSION);
    std::snprintf(text, sizeof(text), "libzvccrt.so 1.1.0 stub-full 2026-12-13");
    return text;
}

// The lists under the names the host tools give them.
struct ZvccProcDdrList_s {
    uint32_t pro_num;
    uint32_t pad;
    ZvccStubProc* proc_ddrs;
};
static_assert(sizeof(ZvccProcDdrList_s) == 16, "process list");

struct ZvccModelNodeList_s {
    uint32_t unused;
    uint32_t count;
    ZvccStubModel* nodes;
};
static_assert(sizeof(ZvccModelNodeList_s) == 16, "model list");

namespace {

Device DeviceCopy(unsigned dev)
{
    std::lock_guard<std::mutex> g(S().lock);
    auto it = S().devices.find(dev);
    return it == S().devices.end() ? Device() : it->second;
}

void CountList(int delta)
{
    std::lock_guard<std::mutex> g(S().lock);
    S().live_lists += delta;
}

}  // namespace

ZV_EXPORT int zvccrt_get_process_num(unsigned dev, uint32_t* count)
{
    int r = Enter(ZVCC_STUB_GET_PROCESS_NUM, dev);
    if (r == 0 && count != nullptr) *count = static_cast<uint32_t>(DeviceCopy(dev).procs.size());
    return r;
}

ZV_EXPORT int zvccrt_get_process_ids(unsigned dev, uint32_t* count, uint32_t* pids)
{
    int r = Enter(ZVCC_STUB_GET_PROCESS_IDS, dev);
    if (r != 0 || count == nullptr || pids == nullptr) return r;
    Device d = DeviceCopy(dev);
    uint32_t n = 0;
    for (; n < *count && n < d.procs.size(); ++n) pids[n] = d.procs[n].host_pid;
    *count = n;
    return 0;
}

ZV_EXPORT int zvccrt_get_ddr_of_process(unsigned dev, uint32_t pid, uint64_t* bytes)
{
    int r = Enter(ZVCC_STUB_GET_DDR_OF_PROCESS, dev);
    if (r != 0 || bytes == nullptr) return r;
    for (const ZvccStubProc& p : DeviceCopy(dev).procs) {
        if (p.host_pid == pid) {
            *bytes = p.ddr_bytes;
            return 0;
        }
    }
    return 500001;
}

ZV_EXPORT int zvccrt_get_all_proc_ddr(unsigned dev, int kind, ZvccProcDdrList_s* list)
{
    int r = Enter(ZVCC_STUB_GET_ALL_PROC_DDR, dev);
    if (r != 0 || list == nullptr || kind != 1) return r != 0 ? r : 500002;
    Device d = DeviceCopy(dev);
    list->pro_num = static_cast<uint32_t>(d.procs.size());
    list->proc_ddrs = nullptr;
    if (!d.procs.empty()) {
        list->proc_ddrs = static_cast<ZvccStubProc*>(std::calloc(d.procs.size(), sizeof(ZvccStubProc)));
        std::memcpy(list->proc_ddrs, d.procs.data(), d.procs.size() * sizeof(ZvccStubProc));
        CountList(1);
    }
    return 0;
}

ZV_EXPORT void zvccrt_destroy_all_proc_ddr(ZvccProcDdrList_s* list)
{
    Enter(ZVCC_STUB_DESTROY_ALL_PROC_DDR);
    if (list != nullptr && list->proc_ddrs != nullptr) {
        std::free(list->proc_ddrs);
        list->proc_ddrs = nullptr;
        CountList(-1);
    }
}

ZV_EXPORT int zvccrt_get_ddr_size(unsigned dev, uint64_t* physical, uint64_t* reserved)
{
    int r = Enter(ZVCC_STUB_GET_DDR_SIZE, dev);
    if (r != 0) return r;
    Device d = DeviceCopy(dev);
    if (physical != nullptr) *physical = d.physical;
    if (reserved != nullptr) *reserved = d.reserved;
    return 0;
}

ZV_EXPORT int zvccrt_get_ddr_usage(unsigned dev, zvtools_runtime_zone_s* zones)
{
    int r = Enter(ZVCC_STUB_GET_DDR_USAGE, dev);
    if (r != 0 || zones == nullptr) return r;
    // Five zones, a total and a free figure each.
    std::memcpy(zones, DeviceCopy(dev).usage, sizeof(zvtools_runtime_zone_s) * 5);
    return 0;
}

ZV_EXPORT int zvccrt_get_all_model_node(unsigned dev, ZvccModelNodeList_s* list)
{
    int r = Enter(ZVCC_STUB_GET_ALL_MODEL_NODE, dev);
    if (r != 0 || list == nullptr) return r;
    Device d = DeviceCopy(dev);
    list->count = static_cast<uint32_t>(d.models.size());
    list->nodes = nullptr;
    if (!d.models.empty()) {
        list->nodes = static_cast<ZvccStubModel*>(std::calloc(d.models.size(), sizeof(ZvccStubModel)));
        std::memcpy(list->nodes, d.models.data(), d.models.size() * sizeof(ZvccStubModel));
        CountList(1);
    }
    return 0;
}

ZV_EXPORT void zvccrt_destroy_all_model_node(ZvccModelNodeList_s* list)
{
    Enter(ZVCC_STUB_DESTROY_ALL_MODEL_NODE);
    if (list != nullptr && list->nodes != nullptr) {
        std::free(list->nodes);
        list->nodes = nullptr;
        CountList(-1);
    }
}
