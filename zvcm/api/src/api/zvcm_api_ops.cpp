// The C interface: customized VDSP operators (no trace lines).
#include <cstdio>
#include <string>

#include "zvcm.h"
#include "zvcm_api_frame.h"
#include "zvcm_opinfo.h"
#include "zvcm_runtime.h"

using namespace tarnwick::zvcm;

extern "C" {

// Loads into the calling thread's current device. When zvcmUtilsIsValidDevice refuses that device,
// for instance when no device is set, the answer is kZvcmBadDevice. The path is passed on without
// a check.
uint32_t zvcmLoadCustomizedOps(const char* path, zvcmOpInfo* opInfo)
{
    const char* fn = __func__;
    // uint32_t{} gives the fallback value the same type as the lambda's result.
    return apiFirewall(fn, uint32_t{kZvcmBadEnvironment}, [&]() -> uint32_t {
        if (opInfo == nullptr) return invalidParameter(fn, "NULL != opInfo");
        const uint32_t dev = zvcmUtilsGetCurrentDevice();
        if (!zvcmUtilsIsValidDevice(dev)) return kZvcmBadDevice;
        return zvcmLoadVdspOps(dev, path, opInfo);
    });
}

uint32_t zvcmOpInfoDelete(zvcmOpInfo opInfo)
{
    const char* fn = __func__;
    return apiFirewall(fn, uint32_t{kZvcmBadEnvironment}, [&]() -> uint32_t {
        // Null is nothing to delete; a set already destroyed is refused as a
        // handle without an object.
        if (opInfo != nullptr && !zvcmUtilsOpInfoKnown(opInfo)) return invalidParameter(fn, "NULL != opInfo->ptr_");
        return zvcmUtilsOpInfoDelete(opInfo);
    });
}

uint32_t zvcmOpInfoDestroyOp(zvcmOpInfo opInfo)
{
    const char* fn = __func__;
    return apiFirewall(fn, uint32_t{kZvcmBadEnvironment}, [&]() -> uint32_t {
        // No null check here: the handle goes straight to the helper, and its true or false
        // becomes success or kZvcmBadEnvironment.
        return zvcmUtilsOpInfoDestroyOp(opInfo) ? kZvcmSuccess : kZvcmBadEnvironment;
    });
}

int zvcmOpInfoGetOpDevice(zvcmOpInfo opInfo)
{
    const char* fn = __func__;
    // The helper's result is narrowed to int; -1 is the fallback value given to apiFirewall.
    return apiFirewall(fn, -1, [&] { return static_cast<int>(zvcmUtilsOpInfoGetOpDevice(opInfo)); });
}

int zvcmOpInfoGetOpCount(zvcmOpInfo opInfo)
{
    const char* fn = __func__;
    return apiFirewall(fn, -1, [&] { return static_cast<int>(zvcmUtilsOpInfoGetOpCount(opInfo)); });
}

// A null buf is accepted only with bufSize 0; a bufSize of 0 or 1 writes nothing yet still
// succeeds.
uint32_t zvcmOpInfoGetOpNameByIndex(zvcmOpInfo opInfo, uint32_t index, char* buf, uint32_t bufSize)
{
    const char* fn = __func__;
    return apiFirewall(fn, uint32_t{kZvcmBadEnvironment}, [&]() -> uint32_t {
        if (buf == nullptr && bufSize != 0) return invalidParameter(fn, "NULL != buf");
        std::string name;
        // An index above 0x7FFFFFFF would turn negative in int32_t, so it is refused before the
        // cast, with the same code as an unknown index.
        if (index > 0x7FFFFFFFu || !zvcmUtilsOpInfoGetOpNameByIndex(opInfo, static_cast<int32_t>(index), &name)) {
            return kZvcmBadEnvironment;
        }
        // A limit of bufSize - 1 bytes: at most bufSize - 2 characters and a zero.
        if (bufSize > 1) snprintf(buf, bufSize - 1, "%s", name.c_str());
        return kZvcmSuccess;
    });
}

int zvcmOpInfoIsValid(zvcmOpInfo opInfo, const char* name)
{
    const char* fn = __func__;
    // Answers 0 both for a null name (which is logged) and for an unknown op, so the caller cannot
    // tell the two apart.
    return apiFirewall(fn, 0, [&]() -> int {
        if (name == nullptr) {
            invalidParameter(fn, "NULL != name");
            return 0;
        }
        return zvcmUtilsOpInfoIsValid(opInfo, name) ? 1 : 0;
    });
}

uint64_t zvcmOpInfoGetOpAddress(zvcmOpInfo opInfo, const char* name)
{
    const char* fn = __func__;
    // 0 both for a null name and for whatever the helper answers when it finds no op.
    return apiFirewall(fn, uint64_t{0}, [&]() -> uint64_t {
        if (name == nullptr) {
            invalidParameter(fn, "NULL != name");
            return 0;
        }
        return zvcmUtilsOpInfoGetOpAddress(opInfo, name);
    });
}

uint32_t zvcmGetElfOpInfo(zvcmOpInfo* opInfo)
{
    const char* fn = __func__;
    return apiFirewall(fn, uint32_t{kZvcmBadEnvironment}, [&]() -> uint32_t {
        if (opInfo == nullptr) return invalidParameter(fn, "NULL != opInfo");
        return zvcmUtilsGetElfOpInfo(opInfo);
    });
}

}  // extern "C"
