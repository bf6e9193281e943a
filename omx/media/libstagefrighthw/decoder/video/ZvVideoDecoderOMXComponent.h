// The video-decoder layer of the OMX components: the compressed input port
// (0) and the raw output port (1), the video parameters, configs and
// extension names, the picture geometry and output buffer sizes, and the
// output-port reconfiguration that a change of the stream's size or colour
// format starts. Colour aspects and HDR static information are carried as
// hooks that a subclass may switch on; the hardware decoder does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdint>
#include <mutex>
#include <string>

#include <OMX_IndexExt.h>
#include <media/hardware/HardwareAPI.h>

#include <ZvSimpleOMXComponent.h>

namespace android {

struct ZvVideoDecoderOMXComponent : public ZvSimpleOMXComponent {
    // One supported (profile, level) pair, OMX IL or Android extension values.
    struct CodecProfileLevel {
        OMX_U32 mProfile;
        OMX_U32 mLevel;
    };

    ZvVideoDecoderOMXComponent(const char* name, const char* componentRole, OMX_VIDEO_CODINGTYPE codingType,
                               const CodecProfileLevel* profileLevels, size_t numProfileLevels, int32_t width,
                               int32_t height, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                               OMX_COMPONENTTYPE** component);

protected:
    enum { kInputPortIndex = 0, kOutputPortIndex = 1, kMaxPortIndex = 1 };

    enum CropSettingsMode { kCropUnSet = 0, kCropSet = 1, kCropChanged = 2 };

    enum { kNotSupported = 0, kPreferBitstream = 1, kPreferContainer = 2 };

    enum OutputPortSettingsChange : int { NONE = 0, AWAITING_DISABLED = 1, AWAITING_ENABLED = 2 };

    ~ZvVideoDecoderOMXComponent() override;

    OMX_ERRORTYPE getConfig(OMX_INDEXTYPE index, OMX_PTR params) override;
    OMX_ERRORTYPE setConfig(OMX_INDEXTYPE index, const OMX_PTR params) override;
    OMX_ERRORTYPE getExtensionIndex(const char* name, OMX_INDEXTYPE* index) override;
    OMX_ERRORTYPE internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params) override;
    OMX_ERRORTYPE internalSetParameter(OMX_INDEXTYPE index, const OMX_PTR params) override;
    void onPortEnableCompleted(OMX_U32 portIndex, bool enabled) override;
    void onReset() override;

    virtual bool supportsDescribeColorAspects();
    virtual int getColorAspectPreference();
    virtual bool supportDescribeHdrStaticInfo();
    virtual void updatePortDefinitions(bool updateCrop = true, bool updateInputSize = false);

    void initPorts(OMX_U32 numInputBuffers, OMX_U32 inputBufferSize, OMX_U32 numOutputBuffers, const char* mimeType,
                   OMX_U32 minCompressionRatio = 1u);
    void initPorts(OMX_U32 numMinInputBuffers, OMX_U32 numInputBuffers, OMX_U32 inputBufferSize,
                   OMX_U32 numMinOutputBuffers, OMX_U32 numOutputBuffers, const char* mimeType,
                   OMX_U32 minCompressionRatio = 1u);

    uint32_t outputBufferWidth() const;
    uint32_t outputBufferHeight() const;

    // Takes the stream's size and colour format; announces a crop change, or
    // starts an output-port reconfiguration (*portWillReset true). A size
    // whose output buffers would not fit 32 bits is refused and changes
    // nothing.
    void handlePortSettingsChange(bool* portWillReset, uint32_t width, uint32_t height,
                                  OMX_COLOR_FORMATTYPE outputFormat = OMX_COLOR_FormatYUV420Planar,
                                  CropSettingsMode cropSettingsMode = kCropUnSet, bool fakeStride = false);

    OMX_ERRORTYPE handleColorAspectsChange();
    void updateFinalColorAspects(const ColorAspects& otherAspects, const ColorAspects& preferredAspects);
    static bool colorAspectsDiffer(const ColorAspects& a, const ColorAspects& b);
    void dumpColorAspects(const ColorAspects& aspects);

    // Copies a planar picture into an output buffer of the output port's
    // geometry; false (nothing copied) when a size does not fit.
    bool copyYV12FrameToOutputBuffer(uint8_t* dst, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                                     size_t srcYStride, size_t srcUStride, size_t srcVStride);

    // Bytes of one output buffer of this size and colour format, or false
    // when that does not fit 32 bits.
    static bool outputBufferSize(uint64_t width, uint64_t height, OMX_COLOR_FORMATTYPE format, uint32_t* size);

    bool adaptivePlayback = false;
    uint32_t adaptiveMaxWidth = 0;
    uint32_t adaptiveMaxHeight = 0;
    uint32_t pictureWidth;
    uint32_t pictureHeight;
    uint32_t displayWidth;
    uint32_t displayHeight;
    uint32_t cropLeft = 0;
    uint32_t cropTop = 0;
    uint32_t cropWidth;
    uint32_t cropHeight;
    bool nativeBuffers = false;
    OMX_COLOR_FORMATTYPE outputColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
    HDRStaticInfo hdrStaticInfo = {};
    OutputPortSettingsChange mOutputPortSettingsChange = NONE;
    bool colorAspectsPending = false;
    std::mutex colorAspectsLock;
    ColorAspects defaultAspects = {};
    ColorAspects bitstreamAspects = {};
    ColorAspects finalAspects = {};
    uint32_t minInputBufferSize = 384;
    uint32_t minCompressionRatio = 1;

private:
    // Logs a too-short parameter structure and writes the security event;
    // true when the structure is long enough.
    static bool isValidParams(const void* params, size_t needed);
    OMX_ERRORTYPE setPortDefinition(const OMX_PARAM_PORTDEFINITIONTYPE* def);

    std::string componentRole;
    OMX_VIDEO_CODINGTYPE codingType;
    const CodecProfileLevel* profileLevels;
    size_t profileLevelCount;
    std::string inputMimeType;

    ZvVideoDecoderOMXComponent(const ZvVideoDecoderOMXComponent&) = delete;
    ZvVideoDecoderOMXComponent& operator=(const ZvVideoDecoderOMXComponent&) = delete;
};

}  // namespace android
