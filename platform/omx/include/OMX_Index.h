// OpenMAX IL parameter and config indices used by this system. Vendor
// extensions start at OMX_IndexVendorStartUnused (see OMX_IndexExt.h).
#ifndef ZV_OMX_INDEX_H
#define ZV_OMX_INDEX_H

#include <OMX_Types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OMX_INDEXTYPE {
    OMX_IndexComponentStartUnused = 0x01000000,
    OMX_IndexParamPriorityMgmt = 0x01000001,
    OMX_IndexParamStandardComponentRole = 0x01000017,
    OMX_IndexPortStartUnused = 0x02000000,
    OMX_IndexParamPortDefinition = 0x02000001,
    OMX_IndexVideoStartUnused = 0x06000000,
    OMX_IndexParamVideoPortFormat = 0x06000001,
    OMX_IndexParamVideoProfileLevelQuerySupported = 0x0600000F,
    OMX_IndexCommonStartUnused = 0x07000000,
    OMX_IndexConfigCommonOutputCrop = 0x0700000F,
    OMX_IndexKhronosExtensions = 0x6F000000,
    OMX_IndexVendorStartUnused = 0x7F000000,
    OMX_IndexMax = 0x7FFFFFFF
} OMX_INDEXTYPE;

#ifdef __cplusplus
}
#endif

#endif
