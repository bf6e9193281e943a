// OpenMAX IL records shared by image and video ports: colour formats and
// rectangles.
#ifndef ZV_OMX_IVCOMMON_H
#define ZV_OMX_IVCOMMON_H

#include <OMX_Core.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OMX_COLOR_FORMATTYPE {
    OMX_COLOR_FormatUnused = 0,
    OMX_COLOR_FormatYUV420Planar = 19,
    OMX_COLOR_FormatYUV420PackedPlanar = 20,
    OMX_COLOR_FormatYUV420SemiPlanar = 21,
    OMX_COLOR_FormatYUV420PackedSemiPlanar = 39,
    OMX_COLOR_FormatVendorStartUnused = 0x7F000000,
    // Android: any 8-bit YUV 4:2:0 layout described by the buffer.
    OMX_COLOR_FormatYUV420Flexible = 0x7F420888,
    OMX_COLOR_FormatMax = 0x7FFFFFFF
} OMX_COLOR_FORMATTYPE;

// A rectangle of a port, e.g. the output crop (OMX_IndexConfigCommonOutputCrop).
typedef struct OMX_CONFIG_RECTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_S32 nLeft;
    OMX_S32 nTop;
    OMX_U32 nWidth;
    OMX_U32 nHeight;
} OMX_CONFIG_RECTTYPE;

ZV_OMX_CHECK_SIZE(OMX_COLOR_FORMATTYPE, 4);
ZV_OMX_CHECK_SIZE(OMX_CONFIG_RECTTYPE, 28);

#ifdef __cplusplus
}
#endif

#endif
