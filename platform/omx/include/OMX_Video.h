// OpenMAX IL video records: coding types, the video part of a port
// definition, port formats and profile/level queries. Android's additional
// coding types, profiles and levels are in OMX_VideoExt.h.
#ifndef ZV_OMX_VIDEO_H
#define ZV_OMX_VIDEO_H

#include <OMX_IVCommon.h>

#ifdef __cplusplus
extern "C" {
#endif

// Values up to 8 are standard; OMX_VideoExt.h continues from 9, below
// OMX_VIDEO_CodingVendorStartUnused.
typedef enum OMX_VIDEO_CODINGTYPE {
    OMX_VIDEO_CodingUnused = 0,
    OMX_VIDEO_CodingAutoDetect = 1,
    OMX_VIDEO_CodingMPEG2 = 2,
    OMX_VIDEO_CodingH263 = 3,
    OMX_VIDEO_CodingMPEG4 = 4,
    OMX_VIDEO_CodingWMV = 5,
    OMX_VIDEO_CodingRV = 6,
    OMX_VIDEO_CodingAVC = 7,
    OMX_VIDEO_CodingMJPEG = 8,
    OMX_VIDEO_CodingVendorStartUnused = 0x7F000000,
    OMX_VIDEO_CodingMax = 0x7FFFFFFF
} OMX_VIDEO_CODINGTYPE;

typedef struct OMX_VIDEO_PORTDEFINITIONTYPE {
    OMX_STRING cMIMEType;
    OMX_NATIVE_DEVICETYPE pNativeRender;
    OMX_U32 nFrameWidth;
    OMX_U32 nFrameHeight;
    // nStride is the signed distance in bytes between the starts of successive rows; nSliceHeight
    // is the number of rows from one plane's start to the next, e.g. nStride 1280 and nSliceHeight
    // 736 put the second plane 1280 × 736 = 942080 bytes after the first.
    OMX_S32 nStride;
    OMX_U32 nSliceHeight;
    OMX_U32 nBitrate;
    // For example, 30 frames per second is 30 << 16 = 1966080.
    OMX_U32 xFramerate;  // Q16
    OMX_BOOL bFlagErrorConcealment;
    // On a compressed port eCompressionFormat names the codec and eColorFormat is
    // OMX_COLOR_FormatUnused; on a raw port it is the other way round.
    OMX_VIDEO_CODINGTYPE eCompressionFormat;
    OMX_COLOR_FORMATTYPE eColorFormat;
    OMX_NATIVE_WINDOWTYPE pNativeWindow;
} OMX_VIDEO_PORTDEFINITIONTYPE;

typedef struct OMX_VIDEO_PARAM_PORTFORMATTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // nIndex picks one of the port's supported formats: a client asks with 0, 1, 2, and so on
    // until the component answers OMX_ErrorNoMore.
    OMX_U32 nIndex;
    OMX_VIDEO_CODINGTYPE eCompressionFormat;
    OMX_COLOR_FORMATTYPE eColorFormat;
    OMX_U32 xFramerate;
} OMX_VIDEO_PARAM_PORTFORMATTYPE;

typedef struct OMX_VIDEO_PARAM_PROFILELEVELTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // Plain OMX_U32 so that values from any codec's profile and level enums, including those in
    // OMX_VideoExt.h, fit here.
    OMX_U32 eProfile;
    OMX_U32 eLevel;
    // With OMX_IndexParamVideoProfileLevelQuerySupported, nProfileIndex enumerates the supported
    // profile and level pairs from 0.
    OMX_U32 nProfileIndex;
} OMX_VIDEO_PARAM_PROFILELEVELTYPE;

typedef enum OMX_VIDEO_AVCPROFILETYPE {
    // Each profile is a distinct bit.
    OMX_VIDEO_AVCProfileBaseline = 0x01,
    OMX_VIDEO_AVCProfileMain = 0x02,
    OMX_VIDEO_AVCProfileExtended = 0x04,
    OMX_VIDEO_AVCProfileHigh = 0x08,
    OMX_VIDEO_AVCProfileHigh10 = 0x10,
    OMX_VIDEO_AVCProfileHigh422 = 0x20,
    OMX_VIDEO_AVCProfileHigh444 = 0x40,
    OMX_VIDEO_AVCProfileVendorStartUnused = 0x7F000000,
    OMX_VIDEO_AVCProfileMax = 0x7FFFFFFF
} OMX_VIDEO_AVCPROFILETYPE;

typedef enum OMX_VIDEO_AVCLEVELTYPE {
    // Each level is its own bit and the values grow with the level, so a numeric compare orders
    // them, e.g. Level31 0x200 < Level4 0x800; Level1b 0x02 sits between Level1 and Level11.
    OMX_VIDEO_AVCLevel1 = 0x01,
    OMX_VIDEO_AVCLevel1b = 0x02,
    OMX_VIDEO_AVCLevel11 = 0x04,
    OMX_VIDEO_AVCLevel12 = 0x08,
    OMX_VIDEO_AVCLevel13 = 0x10,
    OMX_VIDEO_AVCLevel2 = 0x20,
    OMX_VIDEO_AVCLevel21 = 0x40,
    OMX_VIDEO_AVCLevel22 = 0x80,
    OMX_VIDEO_AVCLevel3 = 0x100,
    OMX_VIDEO_AVCLevel31 = 0x200,
    OMX_VIDEO_AVCLevel32 = 0x400,
    OMX_VIDEO_AVCLevel4 = 0x800,
    OMX_VIDEO_AVCLevel41 = 0x1000,
    OMX_VIDEO_AVCLevel42 = 0x2000,
    OMX_VIDEO_AVCLevel5 = 0x4000,
    OMX_VIDEO_AVCLevel51 = 0x8000,
    OMX_VIDEO_AVCLevel52 = 0x10000,
    OMX_VIDEO_AVCLevelVendorStartUnused = 0x7F000000,
    OMX_VIDEO_AVCLevelMax = 0x7FFFFFFF
} OMX_VIDEO_AVCLEVELTYPE;

ZV_OMX_CHECK_SIZE(OMX_VIDEO_CODINGTYPE, 4);
// 28 bytes is seven 4-byte fields, and 24 bytes below is six.
ZV_OMX_CHECK_SIZE(OMX_VIDEO_PARAM_PORTFORMATTYPE, 28);
ZV_OMX_CHECK_SIZE(OMX_VIDEO_PARAM_PROFILELEVELTYPE, 24);

#ifdef __cplusplus
}
#endif

#endif
