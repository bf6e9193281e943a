// Android's additions to the OpenMAX IL video records: the VP9 and HEVC
// coding types and the profiles and levels of AVC, HEVC and VP9 that the
// standard enums lack.
#ifndef ZV_OMX_VIDEOEXT_H
#define ZV_OMX_VIDEOEXT_H

#include <OMX_Video.h>

#ifdef __cplusplus
extern "C" {
#endif

// These carry on from OMX_VIDEO_CodingMJPEG = 8 and stay below the vendor range, so they are
// stored in an OMX_VIDEO_CODINGTYPE field such as eCompressionFormat by cast.
typedef enum OMX_VIDEO_CODINGEXTTYPE {
    OMX_VIDEO_CodingVP8 = 9,
    OMX_VIDEO_CodingVP9 = 10,
    OMX_VIDEO_CodingHEVC = 11,
} OMX_VIDEO_CODINGEXTTYPE;

typedef enum OMX_VIDEO_AVCPROFILEEXTTYPE {
    // Bits above OMX_VIDEO_AVCProfileHigh444 = 0x40, so they never collide with the standard AVC
    // profile bits in an OMX_U32 eProfile.
    OMX_VIDEO_AVCProfileConstrainedBaseline = 0x10000,
    OMX_VIDEO_AVCProfileConstrainedHigh = 0x80000,
} OMX_VIDEO_AVCPROFILEEXTTYPE;

typedef enum OMX_VIDEO_HEVCPROFILETYPE {
    OMX_VIDEO_HEVCProfileUnknown = 0x0,
    OMX_VIDEO_HEVCProfileMain = 0x1,
    OMX_VIDEO_HEVCProfileMain10 = 0x2,
    OMX_VIDEO_HEVCProfileMainStill = 0x4,
    // A separate bit from Main10 = 0x2, so an HDR10 stream's profile is told apart from plain
    // Main10 by value.
    OMX_VIDEO_HEVCProfileMain10HDR10 = 0x1000,
    OMX_VIDEO_HEVCProfileMax = 0x7FFFFFFF
} OMX_VIDEO_HEVCPROFILETYPE;

typedef enum OMX_VIDEO_HEVCLEVELTYPE {
    OMX_VIDEO_HEVCLevelUnknown = 0x0,
    // Each main-tier level is four times the previous (0x1, 0x4, 0x10, ...), one bit each, so a
    // numeric compare still orders them: Level41 0x1000 < Level5 0x4000.
    OMX_VIDEO_HEVCMainTierLevel1 = 0x1,
    OMX_VIDEO_HEVCMainTierLevel2 = 0x4,
    OMX_VIDEO_HEVCMainTierLevel21 = 0x10,
    OMX_VIDEO_HEVCMainTierLevel3 = 0x40,
    OMX_VIDEO_HEVCMainTierLevel31 = 0x100,
    OMX_VIDEO_HEVCMainTierLevel4 = 0x400,
    OMX_VIDEO_HEVCMainTierLevel41 = 0x1000,
    OMX_VIDEO_HEVCMainTierLevel5 = 0x4000,
    OMX_VIDEO_HEVCMainTierLevel51 = 0x10000,
    OMX_VIDEO_HEVCMainTierLevel52 = 0x40000,
    OMX_VIDEO_HEVCMainTierLevel6 = 0x100000,
    OMX_VIDEO_HEVCMainTierLevel61 = 0x400000,
    OMX_VIDEO_HEVCMainTierLevel62 = 0x1000000,
    OMX_VIDEO_HEVCLevelMax = 0x7FFFFFFF
} OMX_VIDEO_HEVCLEVELTYPE;

typedef enum OMX_VIDEO_VP9PROFILETYPE {
    OMX_VIDEO_VP9Profile0 = 0x1,
    OMX_VIDEO_VP9Profile1 = 0x2,
    OMX_VIDEO_VP9Profile2 = 0x4,
    OMX_VIDEO_VP9Profile3 = 0x8,
    // The HDR variants are separate bits from the plain Profile2 and Profile3.
    OMX_VIDEO_VP9Profile2HDR = 0x1000,
    OMX_VIDEO_VP9Profile3HDR = 0x2000,
    // Unknown lies far above every known profile bit yet below the Max entry.
    OMX_VIDEO_VP9ProfileUnknown = 0x6EFFFFFF,
    OMX_VIDEO_VP9ProfileMax = 0x7FFFFFFF
} OMX_VIDEO_VP9PROFILETYPE;

typedef enum OMX_VIDEO_VP9LEVELTYPE {
    // One bit per level, doubling each step, so a numeric compare follows level order, e.g. Level4
    // 0x40 < Level41 0x80.
    OMX_VIDEO_VP9Level1 = 0x1,
    OMX_VIDEO_VP9Level11 = 0x2,
    OMX_VIDEO_VP9Level2 = 0x4,
    OMX_VIDEO_VP9Level21 = 0x8,
    OMX_VIDEO_VP9Level3 = 0x10,
    OMX_VIDEO_VP9Level31 = 0x20,
    OMX_VIDEO_VP9Level4 = 0x40,
    OMX_VIDEO_VP9Level41 = 0x80,
    OMX_VIDEO_VP9Level5 = 0x100,
    OMX_VIDEO_VP9Level51 = 0x200,
    OMX_VIDEO_VP9Level52 = 0x400,
    OMX_VIDEO_VP9Level6 = 0x800,
    OMX_VIDEO_VP9Level61 = 0x1000,
    OMX_VIDEO_VP9Level62 = 0x2000,
    OMX_VIDEO_VP9LevelUnknown = 0x6EFFFFFF,
    OMX_VIDEO_VP9LevelMax = 0x7FFFFFFF
} OMX_VIDEO_VP9LEVELTYPE;

#ifdef __cplusplus
}
#endif

#endif
