// Customized VDSP operators (see zvcm_opinfo.h).
#include "zvcm_opinfo.h"

#include <stdlib.h>

#include <cstring>
#include <memory>
#include <unordered_set>

#include "zvcm_config.h"
#include "zvcm_runtime.h"
#include "zvcm_utils.h"

namespace tarnwick {
namespace zvcm {

namespace {

enum : int { kTrace = 0, kInfo = 2, kWarning = 3, kError = 4 };

// The registry: the set loaded for each device. The map is freed at exit,
// the sets it holds are not.
struct Registry {
    // Held by load, lookup and delete; zvcmUtilsLoadCustomizedOps keeps it across the whole load,
    // so two first calls for one device load one set.
    std::mutex mutex;
    // Device number to the handle of the set loaded for it: at most one handle per device, shared
    // by counting references.
    std::unordered_map<uint32_t, zvcmOpInfo> sets;
    Registry() { sets.max_load_factor(1.0f); }
};

Registry& registry()
{
    static Registry r;
    return r;
}

unsigned long long handleAddress(zvcmOpInfo h)
{
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h));
}

// The handles of the operator sets that exist. A handle is used only while
// it is here; the cell of a destroyed set is kept, empty, and never handed
// out again, so a stale handle names no set and nothing freed is read.
// Made once and never destroyed: sets may be deleted while the process exits.
struct Handles {
    std::mutex mutex;
    // Handles whose cell still holds a set; only these are dereferenced.
    std::unordered_set<zvcmOpInfo> live;
    // Destroyed cells stay allocated here, so a later new cell cannot take the same address and
    // make a stale handle look live again.
    std::vector<zvcmOpInfo> retired;
};

Handles& handles()
{
    static Handles* h = new Handles;
    return *h;
}

}  // namespace

// Wraps info in a new cell and records it as live; the cell then owns info, which destroyHandle
// deletes. If this throws, the cell is gone but info is not, so the caller still owns it.
zvcmOpInfo zvcmUtilsNewOpInfoHandle(CustomizedOpInfo* info)
{
    zvcmOpInfo h = new zvcmOpInfoCell{info};
    Handles& hs = handles();
    std::lock_guard<std::mutex> lock(hs.mutex);
    try {
        hs.live.insert(h);
        hs.retired.reserve(hs.retired.size() + 1);  // retiring it later cannot fail
    } catch (...) {
        hs.live.erase(h);
        delete h;
        throw;
    }
    return h;
}

namespace {

// The set behind a live handle; null for a null, an unknown or a destroyed one.
CustomizedOpInfo* infoOf(zvcmOpInfo h)
{
    if (h == nullptr) return nullptr;
    Handles& hs = handles();
    std::lock_guard<std::mutex> lock(hs.mutex);
    // ptr_ is read under the same mutex destroyHandle takes to clear it, so the read cannot
    // overlap the clearing.
    return hs.live.count(h) != 0 ? static_cast<CustomizedOpInfo*>(h->ptr_) : nullptr;
}

// Destroys the set and retires its handle; a handle no caller has seen yet
// goes back to the heap instead.
void destroyHandle(zvcmOpInfo h, bool handedOut = true)
{
    CustomizedOpInfo* info = nullptr;
    {
        Handles& hs = handles();
        std::lock_guard<std::mutex> lock(hs.mutex);
        // erase finds nothing for an unknown or already destroyed handle, so a second destroy
        // returns here and the set is not deleted twice.
        if (hs.live.erase(h) == 0) return;
        info = static_cast<CustomizedOpInfo*>(h->ptr_);
        h->ptr_ = nullptr;
        // Only zvcmLoadVdspOps passes false, for a handle that failed to load before it was
        // returned.
        if (handedOut) hs.retired.push_back(h);
    }
    // Deleted after the lock is released, so the destructor, which may call destroyOp, runs
    // without the handles mutex held.
    delete info;
    if (!handedOut) delete h;
}

// "Found ops: <count>" and one line per operator, built only when traced.
void traceFoundOps(const char* func, const zvccrt_vdsp_function* records, uint32_t count)
{
    if (!logEnabled(kLogZvcm, kTrace)) return;
    std::string text = "Found ops: " + std::to_string(count) + "\n";
    char line[96];
    for (uint32_t i = 0; i < count; ++i) {
        // %.32s limits the read because a name may fill its field without a terminator; snprintf
        // cuts longer lines to the 96-byte buffer.
        snprintf(line, sizeof(line), "  %.32s: 0x%x\n", records[i].name, records[i].value);
        text += line;
    }
    ZVCM_LOG(kTrace, func, "%s", text.c_str());
}

// Loads through the runtime's program interface on the current device.
bool loadOpBinByRuntime(CustomizedOpInfo& info, const char* path)
{
    std::vector<uint8_t> bytes;
    char id[kOpIdSize];
    // read_elf_file supplies the image bytes and the program id; an empty image fails here.
    if (!read_elf_file(path, &bytes, id, sizeof(id)) || bytes.empty()) return false;
    opVersionRecord record{};
    if (zvcmUtilsCreateProgram(bytes.data(), bytes.size(), id, 0, &record) != 0) return false;
    zvccrt_function_list list{};
    if (zvcmUtilsGetProgramFuncList(id, &list) != 0) return false;
    // A list with no operators fails the load, freeing it first when the runtime did allocate
    // records.
    if (list.count == 0 || list.records == nullptr) {
        ZVCM_LOG(kError, "loadOpBinByRuntime", "No op found!");
        if (list.records != nullptr) zvcmUtilsFreeProgramFuncList(&list);
        return false;
    }
    const auto* records = static_cast<const zvccrt_vdsp_function*>(list.records);
    for (uint32_t i = 0; i < list.count; ++i) {
        // strnlen bounds each name by its field, so a name with no terminator still yields a
        // bounded std::string; registerOp refuses duplicate names.
        info.registerOp(std::string(records[i].name, strnlen(records[i].name, sizeof(records[i].name))),
                        records[i].value);
    }
    traceFoundOps("loadOpBinByRuntime", records, list.count);
    zvcmUtilsFreeProgramFuncList(&list);
    // A zero version means no version data: the load succeeds with no setVersion and no version
    // check.
    if (record.version == 0) {
        ZVCM_LOG(kWarning, "loadOpBinByRuntime", "Not found VDSP version info!");
        return true;
    }
    // The hash and time fields are printed through strnlen limits, so output stops within their
    // sizes even without terminators.
    ZVCM_LOG(kInfo, "loadOpBinByRuntime", "\nVDSP version: %s, git_hash=%.*s, build_time=%.*s",
             formatOpVersion(record.version).c_str(), static_cast<int>(strnlen(record.git_hash, 48)), record.git_hash,
             static_cast<int>(strnlen(record.build_time, 32)), record.build_time);
    info.setVersion(record);
    // Operators are already registered at this point; a false result still makes zvcmLoadVdspOps
    // destroy the whole set.
    return check_dsp_version(record.version);
}

// Loads by the library's own ELF loader on the set's device.
bool loadOpBinByElf(CustomizedOpInfo& info, const char* path)
{
    std::vector<uint8_t> bytes;
    char id[kOpIdSize];
    // Unlike the runtime path, an empty image is passed on to upload_bin_file.
    if (!read_elf_file(path, &bytes, id, sizeof(id))) return false;
    return upload_bin_file(bytes.data(), bytes.size(), id, info);
}

}  // namespace

// ------------------------------------------------------------ operator set

CustomizedOpInfo::CustomizedOpInfo(uint32_t device, const std::string& path) : device_(device), path_(path)
{
    ops_.max_load_factor(1.0f);
}

CustomizedOpInfo::~CustomizedOpInfo()
{
    // Unregisters only when something is registered and destroyOp has not already run, which
    // avoids the repeat warning.
    if (!ops_.empty() && !destroyed_) destroyOp();
}

// Finds or creates the name map for device; callers hold mutex_. A lookup on a new device
// therefore leaves an empty map behind.
CustomizedOpInfo::NameMap& CustomizedOpInfo::names(uint32_t device)
{
    auto it = ops_.find(device);
    if (it == ops_.end()) {
        it = ops_.emplace(device, NameMap()).first;
        it->second.max_load_factor(1.0f);
    }
    return it->second;
}

bool CustomizedOpInfo::registerOp(const std::string& name, uint64_t address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace keeps the first address for a name and refuses the duplicate.
    if (!names(device_).emplace(name, address).second) {
        ZVCM_LOG(kError, "registerOp", "this op has been registered on current device. [%d,%s]",
                 static_cast<int>(device_), name.c_str());
        return false;
    }
    return true;
}

bool CustomizedOpInfo::unRegisterOp(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ops_.find(device_);
    if (it == ops_.end() || it->second.erase(name) == 0) {
        ZVCM_LOG(kWarning, "unRegisterOp", "this op has not been registered on current device. [%d,%s]",
                 static_cast<int>(device_), name.c_str());
        return false;
    }
    return true;
}

bool CustomizedOpInfo::destroyOp()
{
    if (destroyed_) {
        ZVCM_LOG(kWarning, "destroyOp", "repeat destroyOp in CustomizedOpInfo");
        return false;
    }
    // Names come from getOpNameList, which reads the current device's map, and are erased from
    // device_'s map by unRegisterOp. Both lock mutex_ themselves, so destroyOp must be called
    // without it held.
    for (const std::string& name : getOpNameList()) unRegisterOp(name);
    destroyed_ = true;
    return true;
}

std::vector<std::string> CustomizedOpInfo::getOpNameList()
{
    std::vector<std::string> out;
    const uint32_t current = zvcmUtilsGetCurrentDevice();
    std::lock_guard<std::mutex> lock(mutex_);
    // Requires a map for device_, yet lists names(current), which may create an empty map for the
    // current device.
    if (ops_.find(device_) == ops_.end()) {
        ZVCM_LOG(kError, "getOpNameList", "current deviceid=%d is not register op", static_cast<int>(device_));
        return out;
    }
    // The list follows unordered_map order, so an index into it is stable only while the map is
    // unchanged.
    for (const auto& entry : names(current)) out.push_back(entry.first);
    return out;
}

int32_t CustomizedOpInfo::getOpCount()
{
    const uint32_t current = zvcmUtilsGetCurrentDevice();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ops_.find(current);
    if (it == ops_.end()) {
        ZVCM_LOG(kError, "getOpCount", "no customized op in current device=%d", static_cast<int>(current));
        return 0;
    }
    return static_cast<int32_t>(it->second.size());
}

bool CustomizedOpInfo::getOpNameByIndex(int32_t index, std::string* out)
{
    // The count and the list are taken under two separate locks, so the list may shrink between
    // them; hence the size check below.
    const int32_t count = getOpCount();
    // With count 3, index 3 logs an error and fails, while index -1 fails without a log.
    if (index >= count) {
        ZVCM_LOG(kError, "getOpNameByIndex", "index must be less than opCount. opCount=%d,index=%d", count, index);
        return false;
    }
    if (index < 0 || count < 1) return false;
    const std::vector<std::string> list = getOpNameList();
    if (static_cast<size_t>(index) >= list.size()) return false;  // emptied meanwhile
    *out = list[static_cast<size_t>(index)];
    return true;
}

bool CustomizedOpInfo::isValid(const std::string& name)
{
    const uint32_t current = zvcmUtilsGetCurrentDevice();
    std::lock_guard<std::mutex> lock(mutex_);
    // names inserts an empty map for an unseen device, after which getOpCount reports 0 for it
    // without logging.
    const NameMap& map = names(current);
    if (map.find(name) == map.end()) {
        ZVCM_LOG(kError, "isValid", "Customized opName \"%s\" is not valid in current device %d.", name.c_str(),
                 static_cast<int>(current));
        return false;
    }
    return true;
}

// Returns 0 both when the device has no map and when the name is missing.
uint64_t CustomizedOpInfo::getOpAddress(const std::string& name)
{
    const uint32_t current = zvcmUtilsGetCurrentDevice();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ops_.find(current);
    if (it == ops_.end()) {
        ZVCM_LOG(kError, "getOpAddress", "Not found op %s because no OpInfo registered on current device %u ",
                 name.c_str(), current);
        return 0;
    }
    auto op = it->second.find(name);
    if (op == it->second.end()) {
        ZVCM_LOG(kError, "getOpAddress", "Not found op %s in OpInfo on current device %u", name.c_str(), current);
        return 0;
    }
    return op->second;
}

void CustomizedOpInfo::setVersion(const opVersionRecord& record)
{
    // Copies the record, then forces a terminator into the last byte of each text field so later
    // %s reads stay inside them.
    version_ = record;
    version_.git_hash[sizeof(version_.git_hash) - 1] = '\0';
    version_.build_time[sizeof(version_.build_time) - 1] = '\0';
}

// ---------------------------------------------------------------- registry

std::string zvcmOpFilePath()
{
    // secure_getenv gives null in secure-execution processes. A non-empty op variable is the whole
    // path; otherwise the home variable, or the built-in default, gets /lib/op/vdsp_op appended,
    // so a home of /x gives /x/lib/op/vdsp_op.
    const char* op = secure_getenv("KESTRELON_VDSP_OP");
    if (op != nullptr && op[0] != '\0') return op;
    const char* home = secure_getenv("KESTRELON_HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : "/opt/tarnwick/kestrelon") + "/lib/op/vdsp_op";
}

uint32_t zvcmLoadVdspOps(uint32_t device, const char* path, zvcmOpInfo* out)
{
    if (path == nullptr || path[0] == '\0') {
        ZVCM_LOG(kError, "zvcmLoadVdspOps", "OpInfo path is emtpy");
        return kZvcmOpBadParameter;
    }
    zvcmOpInfo handle = nullptr;
    {
        // unique_ptr owns the set until the handle exists: if zvcmUtilsNewOpInfoHandle throws, the
        // set is deleted, and release hands ownership to the cell.
        std::unique_ptr<CustomizedOpInfo> made(new CustomizedOpInfo(device, path));
        handle = zvcmUtilsNewOpInfoHandle(made.get());
        made.release();
    }
    CustomizedOpInfo& info = *static_cast<CustomizedOpInfo*>(handle->ptr_);
    bool ok;
    if (Config::instance().parseElf) {
        ZVCM_LOG(kInfo, "zvcmLoadVdspOps", "Loading OpInfo from %s on device %u", path, device);
        ok = loadOpBinByElf(info, path);
    } else {
        ZVCM_LOG(kInfo, "zvcmLoadVdspOps", "Loading OpInfo from %s on device %u (RT)", path, device);
        ok = loadOpBinByRuntime(info, path);
    }
    if (!ok) {
        // Passing false frees the cell as well, since the caller never received it; *out is left
        // untouched.
        destroyHandle(handle, false);
        ZVCM_LOG(kError, "zvcmLoadVdspOps", "Failed to load OpInfo from %s on device %u", path, device);
        return kZvcmOpLoadFailed;
    }
    *out = handle;
    return 0;
}

uint32_t zvcmUtilsLoadCustomizedOps(uint32_t device)
{
    // Legacy mode loads nothing and adds no registry entry, yet reports success.
    if (Config::instance().legacyOpMode) {
        ZVCM_LOG(kInfo, "zvcmUtilsLoadCustomizedOps", "Legacy op mode is enabled.");
        return 0;
    }
    const std::string path = zvcmOpFilePath();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.sets.find(device);
    if (it != r.sets.end()) {
        // A repeat load adds one reference instead of reading the file again; each such load must
        // be matched by one zvcmUtilsOpInfoDelete.
        const int32_t count = ++infoOf(it->second)->refCount;
        ZVCM_LOG(kTrace, "zvcmUtilsLoadCustomizedOps",
                 "OpInfo in %s already loaded on device %u: 0x%llx, reference count: %u", path.c_str(), device,
                 handleAddress(it->second), static_cast<unsigned>(count));
        return 0;
    }
    zvcmOpInfo handle = nullptr;
    const uint32_t rc = zvcmLoadVdspOps(device, path.c_str(), &handle);
    // A failed load leaves no registry entry for the device, so the next call tries again.
    if (rc != 0) return rc;
    r.sets[device] = handle;
    ZVCM_LOG(kInfo, "zvcmUtilsLoadCustomizedOps", "Loaded OpInfo 0x%llx on device %u.", handleAddress(handle), device);
    return 0;
}

bool zvcmUtilsOpInfoKnown(zvcmOpInfo handle) { return infoOf(handle) != nullptr; }

uint32_t zvcmUtilsOpInfoDelete(zvcmOpInfo handle)
{
    CustomizedOpInfo* info = infoOf(handle);
    if (info == nullptr) return 0;
    // fetch_sub returns the previous count; only the call that takes it from 1 to 0 destroys the
    // set. With a count of 2, before is 2, one reference remains and nothing is freed.
    const int32_t before = info->refCount.fetch_sub(1);
    if (before != 1) {
        ZVCM_LOG(kTrace, "zvcmUtilsOpInfoDelete", "OpInfo delete: reference count: %u.",
                 static_cast<unsigned>(before - 1));
        return 0;
    }
    ZVCM_LOG(kTrace, "zvcmUtilsOpInfoDelete", "OpInfo deleting.");
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.sets.begin(); it != r.sets.end(); ++it) {
        if (it->second == handle) {
            r.sets.erase(it);
            break;
        }
    }
    // Runs while the registry mutex is still held, so no load for that device can find the handle
    // mid-destruction.
    destroyHandle(handle);
    return 0;
}

uint32_t zvcmUtilsGetElfOpInfo(zvcmOpInfo* out)
{
    *out = nullptr;
    // With out already cleared, a failed lookup hands back null; a found handle is returned
    // without adding a reference.
    const uint32_t device = zvcmUtilsGetCurrentDevice();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.sets.find(device);
    if (it == r.sets.end()) {
        ZVCM_LOG(kError, "zvcmUtilsGetElfOpInfo", "Not found OpInfo 0x%llx on device %u", 0ull, device);
        return kZvcmOpGeneral;
    }
    *out = it->second;
    if (logEnabled(kLogZvcm, kTrace)) {
        ZVCM_LOG(kTrace, "zvcmUtilsGetElfOpInfo", "Found OpInfo 0x%llx on device %u", handleAddress(*out), device);
    }
    return 0;
}

// ------------------------------------------------------------ handle level

namespace {

CustomizedOpInfo* checked(zvcmOpInfo handle, const char* func, const char* message)
{
    CustomizedOpInfo* info = infoOf(handle);
    if (info == nullptr) ZVCM_LOG(kError, func, "%s", message);
    return info;
}

}  // namespace

bool zvcmUtilsOpInfoDestroyOp(zvcmOpInfo handle)
{
    CustomizedOpInfo* info = checked(handle, "zvcmUtilsOpInfoDestroyOp", "DestroyOp: OpInfo is null");
    return info != nullptr && info->destroyOp();
}

int32_t zvcmUtilsOpInfoGetOpDevice(zvcmOpInfo handle)
{
    CustomizedOpInfo* info = checked(handle, "zvcmUtilsOpInfoGetOpDevice", "GetOpDevice: OpInfo is null");
    // -1 marks an unknown handle here and in GetOpCount, where a known set with no ops on the
    // current device gives 0.
    return info != nullptr ? static_cast<int32_t>(info->getOpDevice()) : -1;
}

int32_t zvcmUtilsOpInfoGetOpCount(zvcmOpInfo handle)
{
    CustomizedOpInfo* info = checked(handle, "zvcmUtilsOpInfoGetOpCount", "GetOpCount: OpInfo is null");
    return info != nullptr ? info->getOpCount() : -1;
}

bool zvcmUtilsOpInfoGetOpNameByIndex(zvcmOpInfo handle, int32_t index, std::string* out)
{
    CustomizedOpInfo* info = checked(handle, "zvcmUtilsOpInfoGetOpNameByIndex", "GetOpNameByIndex: OpInfo is null");
    return info != nullptr && info->getOpNameByIndex(index, out);
}

bool zvcmUtilsOpInfoIsValid(zvcmOpInfo handle, const char* name)
{
    CustomizedOpInfo* info = checked(handle, "zvcmUtilsOpInfoIsValid", "OpInfoIsValid: OpInfo is null");
    return info != nullptr && info->isValid(name);
}

uint64_t zvcmUtilsOpInfoGetOpAddress(zvcmOpInfo handle, const char* name)
{
    CustomizedOpInfo* info = checked(handle, "zvcmUtilsOpInfoGetOpAddress", "GetOpAddress: OpInfo is null");
    return info != nullptr ? info->getOpAddress(name) : 0;
}

}  // namespace zvcm
}  // namespace tarnwick
