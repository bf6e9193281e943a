// Vendor-range indices of the Android extensions our components answer.
// A client resolves each from its extension name with GetExtensionIndex and
// then uses it with Get/SetParameter or Get/SetConfig; the records they carry
// are in media/hardware/HardwareAPI.h.
#ifndef ZV_OMX_INDEXEXT_H
#define ZV_OMX_INDEXEXT_H

#include <OMX_Index.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZvOMXExtensionIndex {
    kPrepareForAdaptivePlaybackIndex = 0x7F000002,   // PrepareForAdaptivePlaybackParams
    kDescribeColorAspectsIndex = 0x7F000003,         // DescribeColorAspectsParams (config)
    kDescribeHdrStaticInfoIndex = 0x7F000004,        // DescribeHDRStaticInfoParams (config)
    kGetAndroidNativeBufferUsageIndex = 0x7F000005,  // GetAndroidNativeBufferUsageParams
    kEnableAndroidNativeBuffersIndex = 0x7F000006,   // EnableAndroidNativeBuffersParams
    kUseAndroidNativeBufferIndex = 0x7F000007,       // UseAndroidNativeBufferParams
    kUseAndroidNativeBuffer2Index = 0x7F000008,      // UseAndroidNativeBufferParams
    kConfigureVideoTunnelModeIndex = 0x7F000009,     // ConfigureVideoTunnelModeParams
    kAllocateNativeHandleIndex = 0x7F00000A,         // AllocateNativeHandleParams
} ZvOMXExtensionIndex;

#ifdef __cplusplus
}
#endif

#endif
