// Parameter records of Android's OMX extensions (native buffers, tunnel
// mode, adaptive playback, colour aspects, HDR information). Their indices
// are in OMX_IndexExt.h. Sizes are those of a 64-bit Android build.
#ifndef ZV_MEDIA_HARDWARE_HARDWAREAPI_H
#define ZV_MEDIA_HARDWARE_HARDWAREAPI_H

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <media/hardware/VideoAPI.h>

#include <cstddef>

namespace android {

// "OMX.google.android.index.enableAndroidNativeBuffers"
struct EnableAndroidNativeBuffersParams {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL enable;
};

// "OMX.google.android.index.getAndroidNativeBufferUsage"
struct GetAndroidNativeBufferUsageParams {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nUsage;
};

// "OMX.google.android.index.useAndroidNativeBuffer": the framework passes a
// reference to its native window buffer in the last member; our components
// refuse this form and never look at it.
struct UseAndroidNativeBufferParams {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_PTR pAppPrivate;
    OMX_BUFFERHEADERTYPE** bufferHeader;
    const void* nativeBuffer;
};

// "OMX.google.android.index.configureVideoTunnelMode"
struct ConfigureVideoTunnelModeParams {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL bTunneled;
    OMX_U32 nAudioHwSync;
    OMX_PTR pSidebandWindow;
};

// "OMX.google.android.index.prepareForAdaptivePlayback"
struct PrepareForAdaptivePlaybackParams {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL bEnable;
    OMX_U32 nMaxFrameWidth;
    OMX_U32 nMaxFrameHeight;
};

// "OMX.google.android.index.describeColorAspects"
struct DescribeColorAspectsParams {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL bRequestingDataSpace;
    OMX_BOOL bDataSpaceChanged;
    ColorAspects sAspects;
    OMX_U32 nDataSpace;
    OMX_U32 nPixelFormat;
};

// "OMX.google.android.index.describeHDRStaticInfo"
struct DescribeHDRStaticInfoParams {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    HDRStaticInfo sInfo;
};

// "OMX.google.android.index.allocateNativeHandle"
struct AllocateNativeHandleParams {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL enable;
};

static_assert(sizeof(EnableAndroidNativeBuffersParams) == 16, "record size");
static_assert(sizeof(GetAndroidNativeBufferUsageParams) == 16, "record size");
static_assert(sizeof(PrepareForAdaptivePlaybackParams) == 24, "record size");
static_assert(sizeof(DescribeColorAspectsParams) == 44, "record size");
static_assert(sizeof(DescribeHDRStaticInfoParams) == 40, "record size");
static_assert(offsetof(DescribeHDRStaticInfoParams, sInfo) == 12, "HDR record offset");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(UseAndroidNativeBufferParams) == 40, "record size");
static_assert(sizeof(ConfigureVideoTunnelModeParams) == 32, "record size");
#endif

}  // namespace android

#endif
