// Customized VDSP operators: the operator set of one op file (names and card
// addresses per device, the file's version record), the process-wide
// registry of the set loaded for each device with its reference count, the
// location of the op file, and the loading of a set through the runtime's
// program interface or by the library's own ELF loader.
//
// An operator set answers lookups for the calling thread's current device:
// its operators are visible only while that is the device it was loaded for.
#ifndef ZVCM_OPINFO_H
#define ZVCM_OPINFO_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zvcm_elf.h"
#include "zvcm_op.h"

namespace tarnwick {
namespace zvcm {

enum : uint32_t {
    kZvcmOpBadParameter = 200003,
    kZvcmOpLoadFailed = 200011,
    kZvcmOpGeneral = 200012,
};

class CustomizedOpInfo : public OpLoadTarget {
public:
    CustomizedOpInfo(uint32_t device, const std::string& path);
    ~CustomizedOpInfo() override;
    CustomizedOpInfo(const CustomizedOpInfo&) = delete;
    CustomizedOpInfo& operator=(const CustomizedOpInfo&) = delete;

    bool registerOp(const std::string& name, uint64_t address) override;
    bool unRegisterOp(const std::string& name);
    bool destroyOp();
    std::vector<std::string> getOpNameList();
    int32_t getOpCount();
    bool getOpNameByIndex(int32_t index, std::string* out);
    bool isValid(const std::string& name);
    uint64_t getOpAddress(const std::string& name);
    uint32_t getOpDevice() const { return device_; }

    uint32_t device() const override { return device_; }
    void setVersion(const opVersionRecord& record) override;
    const opVersionRecord& version() const { return version_; }
    const std::string& path() const { return path_; }

    std::atomic<int32_t> refCount{1};

private:
    using NameMap = std::unordered_map<std::string, uint64_t>;
    // The name map of a device, created empty when absent.
    NameMap& names(uint32_t device);

    std::atomic<bool> destroyed_{false};
    std::mutex mutex_;
    const uint32_t device_;
    std::unordered_map<uint32_t, NameMap> ops_;
    opVersionRecord version_{};
    const std::string path_;
};

// The op file: KESTRELON_VDSP_OP when set and not empty, else the root
// (KESTRELON_HOME when set and not empty, else /opt/tarnwick/kestrelon)
// followed by "/lib/op/vdsp_op". Both variables are read only when the
// process may trust its environment (secure_getenv).
std::string zvcmOpFilePath();

// Loads the op file for `device` into the registry, or counts one more
// reference to the set already there; 0 in legacy op mode.
uint32_t zvcmUtilsLoadCustomizedOps(uint32_t device);
// A new handle of a set made by the caller (the loader's way to hand a set
// out): the handle owns the set, which zvcmUtilsOpInfoDelete destroys with
// its last reference.
zvcmOpInfo zvcmUtilsNewOpInfoHandle(CustomizedOpInfo* info);
// Drops one reference; the last removes the set from the registry and
// destroys it. Always 0 (nothing for a handle that names no set).
uint32_t zvcmUtilsOpInfoDelete(zvcmOpInfo handle);
// Whether the handle names a set that exists: a handle of a destroyed set
// (its cell is never handed out again) or one never handed out does not.
bool zvcmUtilsOpInfoKnown(zvcmOpInfo handle);
// The registry's set of the current device (no reference taken): 0 or 200012.
uint32_t zvcmUtilsGetElfOpInfo(zvcmOpInfo* out);
// A new set for `device` from the file at `path` (not entered in the
// registry): 0, 200003 for an empty path, 200011 when the load fails.
uint32_t zvcmLoadVdspOps(uint32_t device, const char* path, zvcmOpInfo* out);

// Handle-level forms: a null handle (or cell), or one that names no set,
// logs and gives the null answer.
bool zvcmUtilsOpInfoDestroyOp(zvcmOpInfo handle);
int32_t zvcmUtilsOpInfoGetOpDevice(zvcmOpInfo handle);
int32_t zvcmUtilsOpInfoGetOpCount(zvcmOpInfo handle);
bool zvcmUtilsOpInfoGetOpNameByIndex(zvcmOpInfo handle, int32_t index, std::string* out);
bool zvcmUtilsOpInfoIsValid(zvcmOpInfo handle, const char* name);
uint64_t zvcmUtilsOpInfoGetOpAddress(zvcmOpInfo handle, const char* name);

}  // namespace zvcm
}  // namespace tarnwick

#endif
