/* The zvcm C interface of libzvcm. Every function returns an unsigned 32-bit
 * result code (0 for success) unless its comment says otherwise; no
 * exception or signal leaves it. */
#ifndef ZVCM_H
#define ZVCM_H

#include <stdint.h>

#include "zvcm_data.h"
#include "zvcm_op.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVCM_EXPORT __attribute__((visibility("default")))

/* ---- customized VDSP operators */

/* Loads the op file at path for the current device (not entered in the
 * registry): 0, 101013 without a valid current device, 200003, 200011. */
ZVCM_EXPORT uint32_t zvcmLoadCustomizedOps(const char* path, zvcmOpInfo* opInfo);
/* Drops one reference to the operator set; the last destroys it. */
ZVCM_EXPORT uint32_t zvcmOpInfoDelete(zvcmOpInfo opInfo);
/* Empties the set once: 0, then 101001. */
ZVCM_EXPORT uint32_t zvcmOpInfoDestroyOp(zvcmOpInfo opInfo);
/* The device the set was loaded for; -1 for a null set. */
ZVCM_EXPORT int zvcmOpInfoGetOpDevice(zvcmOpInfo opInfo);
/* The number of operators seen from the current device; -1 for a null set. */
ZVCM_EXPORT int zvcmOpInfoGetOpCount(zvcmOpInfo opInfo);
/* The name of operator `index`: at most bufSize - 2 characters and a zero
 * (nothing when bufSize is 0 or 1); 0 or 101001. */
ZVCM_EXPORT uint32_t zvcmOpInfoGetOpNameByIndex(zvcmOpInfo opInfo, uint32_t index, char* buf, uint32_t bufSize);
/* 1 when the set has the operator for the current device, else 0. */
ZVCM_EXPORT int zvcmOpInfoIsValid(zvcmOpInfo opInfo, const char* name);
/* The operator's card address, 0 when it is not found. */
ZVCM_EXPORT uint64_t zvcmOpInfoGetOpAddress(zvcmOpInfo opInfo, const char* name);
/* The registry's set of the current device (no reference taken): 0, 200012. */
ZVCM_EXPORT uint32_t zvcmGetElfOpInfo(zvcmOpInfo* opInfo);

#ifdef __cplusplus
}
#endif

#endif
