// Provides the shared OMX video decoder layer: a compressed input port and a raw output port,
// their geometry and crop, the parameter and config indices, colour aspects, and the output-port
// reconfiguration steps. initPorts builds both port definitions, then updatePortDefinitions
// derives the output frame, stride and buffer size, and the input buffer size, from
// pictureWidth/pictureHeight (and the adaptive maxima when adaptive playback is on). When the
// stream announces a new size or format, handlePortSettingsChange either updates the ports in
// place and raises a crop event, or sets mOutputPortSettingsChange to AWAITING_DISABLED.
// onPortEnableCompleted then walks that state through AWAITING_ENABLED back to NONE as the client
// disables and re-enables the output port, and onReset clears it. Client and bitstream colour
// aspects are merged into finalAspects under colorAspectsLock; a pending change is announced on
// the next handlePortSettingsChange that finds nothing else changed.
#define LOG_TAG "ZvVideoDecoderOMXComponent"

#include "ZvVideoDecoderOMXComponent.h"

#include <log/log.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace android {

namespace {

// Android's security event for a client structure shorter than its index needs.
constexpr int kSafetyNetTag = 0x534e4554;

// Upper bound setPortDefinition accepts for a frame width, height, stride or slice height sent by
// the client; anything larger answers OMX_ErrorBadParameter before any state changes.
constexpr uint32_t kMaxPortDimension = 32768;

// The OMX IL version every structure of this component carries.
void initOMXParams(OMX_PARAM_PORTDEFINITIONTYPE* def)
{
    // Zeroing first leaves every field the callers do not set at zero, such as the output port's
    // frame size and buffer size, which updatePortDefinitions fills in later.
    std::memset(def, 0, sizeof *def);
    // isValidParams reads a client structure's first 32-bit word as this nSize and compares it
    // with the size an index needs.
    def->nSize = sizeof *def;
    def->nVersion.s.nVersionMajor = 1;
    def->nVersion.s.nVersionMinor = 0;
    def->nVersion.s.nRevision = 0;
    def->nVersion.s.nStep = 0;
}

// Used only for log text; any value past the table gives "Other", so rangeName(5) returns "Other".
const char* rangeName(uint32_t v)
{
    static const char* const kNames[] = {"Unspecified", "Full", "Limited"};
    return v < 3 ? kNames[v] : "Other";
}

const char* primariesName(uint32_t v)
{
    static const char* const kNames[] = {"Unspecified", "BT709_5",     "BT470_6M", "BT601_6_625",
                                         "BT601_6_525", "GenericFilm", "BT2020"};
    return v < 7 ? kNames[v] : "Other";
}

const char* matrixName(uint32_t v)
{
    static const char* const kNames[] = {"Unspecified", "BT709_5", "BT470_6M",      "BT601_6",
                                         "SMPTE240M",   "BT2020",  "BT2020Constant"};
    return v < 7 ? kNames[v] : "Other";
}

const char* transferName(uint32_t v)
{
    static const char* const kNames[] = {"Unspecified", "Linear",  "SRGB",   "SMPTE170M",
                                         "Gamma22",     "Gamma28", "ST2084", "HLG"};
    return v < 8 ? kNames[v] : "Other";
}

}  // namespace

// All three size pairs start from the same width and height. A null role becomes an empty string,
// which the role check in internalSetParameter then compares against. A null profile table forces
// the count to zero, so every profile query answers OMX_ErrorNoMore.
ZvVideoDecoderOMXComponent::ZvVideoDecoderOMXComponent(const char* name, const char* componentRole,
                                                       OMX_VIDEO_CODINGTYPE codingType,
                                                       const CodecProfileLevel* profileLevels, size_t numProfileLevels,
                                                       int32_t width, int32_t height, const OMX_CALLBACKTYPE* callbacks,
                                                       OMX_PTR appData, OMX_COMPONENTTYPE** component)
    : ZvSimpleOMXComponent(name, callbacks, appData, component),
      pictureWidth(static_cast<uint32_t>(width)),
      pictureHeight(static_cast<uint32_t>(height)),
      displayWidth(static_cast<uint32_t>(width)),
      displayHeight(static_cast<uint32_t>(height)),
      cropWidth(static_cast<uint32_t>(width)),
      cropHeight(static_cast<uint32_t>(height)),
      componentRole(componentRole != nullptr ? componentRole : ""),
      codingType(codingType),
      profileLevels(profileLevels),
      profileLevelCount(profileLevels != nullptr ? numProfileLevels : 0)
{}

ZvVideoDecoderOMXComponent::~ZvVideoDecoderOMXComponent() = default;

void ZvVideoDecoderOMXComponent::initPorts(OMX_U32 numInputBuffers, OMX_U32 inputBufferSize, OMX_U32 numOutputBuffers,
                                           const char* mimeType, OMX_U32 minCompressionRatio)
{
    ALOGD("initPorts.");
    // The short form makes the minimum and actual buffer counts equal on both ports.
    initPorts(numInputBuffers, numInputBuffers, inputBufferSize, numOutputBuffers, numOutputBuffers, mimeType,
              minCompressionRatio);
}

void ZvVideoDecoderOMXComponent::initPorts(OMX_U32 numMinInputBuffers, OMX_U32 numInputBuffers, OMX_U32 inputBufferSize,
                                           OMX_U32 numMinOutputBuffers, OMX_U32 numOutputBuffers, const char* mimeType,
                                           OMX_U32 minCompressionRatio)
{
    // Kept because updatePortDefinitions recomputes the input buffer size from these two values
    // each time it is asked to.
    this->minCompressionRatio = minCompressionRatio;
    minInputBufferSize = inputBufferSize;
    // The input port's cMIMEType points into this string's buffer, so the string must not be
    // reassigned while that port definition is in use.
    inputMimeType = mimeType != nullptr ? mimeType : "";

    OMX_PARAM_PORTDEFINITIONTYPE def;
    initOMXParams(&def);
    def.nPortIndex = kInputPortIndex;
    def.eDir = OMX_DirInput;
    def.nBufferCountMin = numMinInputBuffers;
    def.nBufferCountActual = numInputBuffers;
    def.nBufferSize = inputBufferSize;
    def.bEnabled = OMX_TRUE;
    def.bPopulated = OMX_FALSE;
    def.eDomain = OMX_PortDomainVideo;
    def.bBuffersContiguous = OMX_FALSE;
    def.nBufferAlignment = 1;
    def.format.video.cMIMEType = const_cast<char*>(inputMimeType.c_str());
    def.format.video.pNativeRender = nullptr;
    // The input frame size starts at zero here; updatePortDefinitions below sets it to the picture
    // size.
    def.format.video.nFrameWidth = 0;
    def.format.video.nFrameHeight = 0;
    def.format.video.nStride = 0;
    def.format.video.nSliceHeight = 0;
    def.format.video.nBitrate = 0;
    def.format.video.xFramerate = 0;
    def.format.video.bFlagErrorConcealment = OMX_FALSE;
    def.format.video.eCompressionFormat = codingType;
    def.format.video.eColorFormat = OMX_COLOR_FormatUnused;
    def.format.video.pNativeWindow = nullptr;
    addPort(def);

    initOMXParams(&def);
    def.nPortIndex = kOutputPortIndex;
    def.eDir = OMX_DirOutput;
    def.nBufferCountMin = numMinOutputBuffers;
    def.nBufferCountActual = numOutputBuffers;
    def.bEnabled = OMX_TRUE;
    def.bPopulated = OMX_FALSE;
    def.eDomain = OMX_PortDomainVideo;
    def.bBuffersContiguous = OMX_FALSE;
    // The output port has no nBufferSize, frame size or stride set here; they stay zero until the
    // updatePortDefinitions call below computes them.
    def.nBufferAlignment = 2;
    def.format.video.cMIMEType = const_cast<char*>("video/raw");
    def.format.video.pNativeRender = nullptr;
    def.format.video.bFlagErrorConcealment = OMX_FALSE;
    def.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    def.format.video.eColorFormat = OMX_COLOR_FormatUnused;
    def.format.video.pNativeWindow = nullptr;
    addPort(def);

    // Both flags true: the crop becomes the whole output frame, and the input buffer size grows to
    // at least the output size divided by minCompressionRatio. For example, 1920 x 1088
    // semi-planar gives an output size of 6266880 bytes, and a ratio of 2 gives an input size of
    // at least 3133440.
    updatePortDefinitions(true, true);
}

// Sizes a 4:2:0 frame: a luma plane plus half as much chroma, times 2 bytes per sample for
// semi-planar and 1 otherwise. For example, 1920 x 1080 in another format gives 2073600 * 3 / 2 =
// 3110400. It answers false, leaving *size untouched, when the result needs more than 32 bits.
bool ZvVideoDecoderOMXComponent::outputBufferSize(uint64_t width, uint64_t height, OMX_COLOR_FORMATTYPE format,
                                                  uint32_t* size)
{
    const uint64_t bytesPerSample = format == OMX_COLOR_FormatYUV420SemiPlanar ? 2 : 1;
    // Each factor is below 2^32, so the product of the two dimensions fits 64
    // bits; the rest is checked before it is multiplied in.
    const uint64_t pixels = width * height;
    // Once pixels fits 32 bits, pixels * 2 * 3 stays below 2^35, so the next product cannot wrap
    // 64 bits.
    if (pixels > UINT32_MAX) return false;
    const uint64_t bytes = pixels * bytesPerSample * 3 / 2;
    if (bytes > UINT32_MAX) return false;
    *size = static_cast<uint32_t>(bytes);
    return true;
}

void ZvVideoDecoderOMXComponent::updatePortDefinitions(bool updateCrop, bool updateInputSize)
{
    ALOGD("updatePortDefinitions: %d x %d, updateCrop %d, updateInputSize %d.", outputBufferWidth(),
          outputBufferHeight(), updateCrop, updateInputSize);
    // The output frame is the buffer size from outputBufferWidth/Height, which can exceed the
    // picture under adaptive playback. Stride and slice height equal that frame, so the planes are
    // packed with no padding between rows.
    OMX_PARAM_PORTDEFINITIONTYPE* outDef = &editPortInfo(kOutputPortIndex)->mDef;
    outDef->format.video.nFrameWidth = outputBufferWidth();
    outDef->format.video.nFrameHeight = outputBufferHeight();
    outDef->format.video.eColorFormat = outputColorFormat;
    outDef->format.video.nStride = static_cast<OMX_S32>(outDef->format.video.nFrameWidth);
    outDef->format.video.nSliceHeight = outDef->format.video.nFrameHeight;
    uint32_t size = 0;
    if (outputBufferSize(outDef->format.video.nFrameWidth, outDef->format.video.nFrameHeight, outputColorFormat,
                         &size)) {
        outDef->nBufferSize = size;
    } else {
        // Callers refuse such sizes before they get here; the port keeps its size.
        ALOGE("output buffer of %u x %u does not fit 32 bits, size kept at %u.", outDef->format.video.nFrameWidth,
              outDef->format.video.nFrameHeight, outDef->nBufferSize);
    }
    ALOGD("outDef %d x %d, nBufferSize %d.", outDef->format.video.nFrameWidth, outDef->format.video.nFrameHeight,
          outDef->nBufferSize);

    // The input port mirrors the picture size, not the possibly larger output buffer size.
    OMX_PARAM_PORTDEFINITIONTYPE* inDef = &editPortInfo(kInputPortIndex)->mDef;
    inDef->format.video.nFrameWidth = pictureWidth;
    inDef->format.video.nFrameHeight = pictureHeight;
    // Input buffers are compressed: no stride or slice height.
    inDef->format.video.nStride = 0;
    inDef->format.video.nSliceHeight = 0;
    if (updateInputSize) {
        // A ratio of zero adds no bound from the output. std::max never lets the input size shrink
        // below its current value or the minimum given to initPorts.
        const uint32_t fromOutput = minCompressionRatio == 0 ? 0 : outDef->nBufferSize / minCompressionRatio;
        inDef->nBufferSize = std::max({inDef->nBufferSize, minInputBufferSize, fromOutput});
    }

    // A crop reset covers the full output frame, including any adaptive margin beyond the picture.
    if (updateCrop) {
        cropLeft = 0;
        cropTop = 0;
        cropWidth = outDef->format.video.nFrameWidth;
        cropHeight = outDef->format.video.nFrameHeight;
    }
}

// With adaptive playback on, the larger of the picture width and adaptiveMaxWidth; with it off,
// the picture width alone.
uint32_t ZvVideoDecoderOMXComponent::outputBufferWidth() const
{
    return std::max(pictureWidth, adaptivePlayback ? adaptiveMaxWidth : 0u);
}

uint32_t ZvVideoDecoderOMXComponent::outputBufferHeight() const
{
    return std::max(pictureHeight, adaptivePlayback ? adaptiveMaxHeight : 0u);
}

// Has three outcomes. If nothing changed, only a pending colour-aspects event is sent. If the new
// picture fits the current buffers, the definitions are updated in place and a crop event is
// raised. Otherwise the output port must be reconfigured and *portWillReset becomes true. A size
// whose buffer overflows 32 bits is refused with no state changed.
void ZvVideoDecoderOMXComponent::handlePortSettingsChange(bool* portWillReset, uint32_t width, uint32_t height,
                                                          OMX_COLOR_FORMATTYPE outputFormat,
                                                          CropSettingsMode cropSettingsMode, bool fakeStride)
{
    *portWillReset = false;
    bool sizeChanged = width != pictureWidth || height != pictureHeight;
    const bool formatChanged = outputFormat != outputColorFormat;

    // With fakeStride, a port stride or slice height that differs from the new picture counts as a
    // size change, even when the picture dimensions themselves are unchanged.
    if (fakeStride) {
        const OMX_PARAM_PORTDEFINITIONTYPE* outDef = &editPortInfo(kOutputPortIndex)->mDef;
        if (outDef->format.video.nStride != static_cast<OMX_S32>(width) ||
            outDef->format.video.nSliceHeight != height) {
            sizeChanged = true;
        }
    }

    // kCropChanged forces past this early return even when size and format are the same, so the
    // crop event below is still sent.
    if (!sizeChanged && !formatChanged && cropSettingsMode != kCropChanged) {
        // Held because updateFinalColorAspects sets colorAspectsPending under the same lock,
        // possibly from another thread.
        std::lock_guard<std::mutex> lock(colorAspectsLock);
        if (colorAspectsPending) {
            notify(OMX_EventPortSettingsChanged, kOutputPortIndex, kDescribeColorAspectsIndex, nullptr);
            colorAspectsPending = false;
        }
        return;
    }

    // A stream may announce any size: one whose output buffers do not fit 32
    // bits is not taken, so the ports keep describing buffers that exist.
    uint32_t size = 0;
    // Computes the buffer size the way outputBufferWidth/Height would, but from the new values
    // before they are stored. This lets a refusal leave pictureWidth, pictureHeight and the colour
    // format untouched.
    const uint32_t newBufferWidth = std::max(width, adaptivePlayback ? adaptiveMaxWidth : 0u);
    const uint32_t newBufferHeight = std::max(height, adaptivePlayback ? adaptiveMaxHeight : 0u);
    if (!outputBufferSize(newBufferWidth, newBufferHeight, outputFormat, &size)) {
        ALOGE("refused port settings %u x %u: the output buffer does not fit 32 bits.", width, height);
        return;
    }

    if (formatChanged) {
        ALOGD("formatChanged: 0x%08x -> 0x%08x", static_cast<unsigned>(outputColorFormat),
              static_cast<unsigned>(outputFormat));
    }
    // New geometry and format are committed only after the 32-bit check has passed.
    outputColorFormat = outputFormat;
    pictureWidth = width;
    pictureHeight = height;

    // The in-place path also requires the picture to fit within adaptiveMaxWidth/Height. With both
    // maxima at zero, any nonzero picture goes to the full reconfiguration below.
    if ((!sizeChanged || adaptivePlayback) && width <= adaptiveMaxWidth && height <= adaptiveMaxHeight &&
        !formatChanged) {
        // The crop is reset only in kCropUnSet mode; the input buffer size is left as it is.
        updatePortDefinitions(cropSettingsMode == kCropUnSet, false);
        // updatePortDefinitions has just set stride and slice height to the buffer size;
        // fakeStride overrides them with the picture size.
        if (fakeStride) {
            OMX_PARAM_PORTDEFINITIONTYPE* outDef = &editPortInfo(kOutputPortIndex)->mDef;
            outDef->format.video.nStride = static_cast<OMX_S32>(pictureWidth);
            outDef->format.video.nSliceHeight = pictureHeight;
        }
        // Passing the crop index tells the client only the crop changed, so the existing output
        // buffers stay in use.
        notify(OMX_EventPortSettingsChanged, kOutputPortIndex, OMX_IndexConfigCommonOutputCrop, nullptr);
        return;
    }

    // The maxima grow to cover the new picture, so later pictures up to this size can take the
    // in-place path.
    if (adaptivePlayback) {
        adaptiveMaxWidth = std::max(width, adaptiveMaxWidth);
        adaptiveMaxHeight = std::max(height, adaptiveMaxHeight);
    }
    updatePortDefinitions(cropSettingsMode == kCropUnSet, false);
    // onPortEnableCompleted expects this state: the client must first disable and then re-enable
    // the output port.
    mOutputPortSettingsChange = AWAITING_DISABLED;
    // A data value of 0 rather than a config index signals a full change of the output port
    // definition.
    notify(OMX_EventPortSettingsChanged, kOutputPortIndex, 0, nullptr);
    *portWillReset = true;
}

// Copies a planar frame with any source strides into the output layout. The destination luma
// stride is outputBufferWidth times bytes per sample, and the U and V planes start at the luma
// size and at 5/4 of it. For 1920 x 1088 with 1 byte per sample: luma stride 1920, U at 2088960, V
// at 2611200, chroma stride 960.
bool ZvVideoDecoderOMXComponent::copyYV12FrameToOutputBuffer(uint8_t* dst, const uint8_t* srcY, const uint8_t* srcU,
                                                             const uint8_t* srcV, size_t srcYStride, size_t srcUStride,
                                                             size_t srcVStride)
{
    const uint64_t bytesPerSample = outputColorFormat == OMX_COLOR_FormatYUV420SemiPlanar ? 2 : 1;
    const uint64_t dstYStride = uint64_t{outputBufferWidth()} * bytesPerSample;
    const uint64_t dstUVStride = dstYStride / 2;
    const uint64_t dstHeight = outputBufferHeight();
    const uint64_t lumaRow = uint64_t{pictureWidth} * bytesPerSample;
    const uint64_t chromaRow = uint64_t{pictureWidth / 2} * bytesPerSample;
    // Sizes of rows and strides are 32-bit quantities; plane offsets 64-bit.
    if (dstYStride > UINT32_MAX || lumaRow > UINT32_MAX || dstYStride * dstHeight > UINT64_MAX / 5) {
        ALOGE("copyYV12FrameToOutputBuffer: %u x %u does not fit.", pictureWidth, pictureHeight);
        return false;
    }

    uint8_t* dstY = dst;
    // Only pictureHeight rows of pictureWidth samples are written; the rest of a larger adaptive
    // buffer is left as it was.
    for (uint32_t i = 0; i < pictureHeight; ++i) {
        std::memcpy(dstY, srcY, lumaRow);
        srcY += srcYStride;
        dstY += dstYStride;
    }
    // A one-row picture gets no chroma. Otherwise pictureHeight / 2 chroma rows of pictureWidth /
    // 2 samples are copied, both rounded down, so a 5-row picture copies 2 chroma rows.
    if (pictureHeight > 1) {
        uint8_t* dstU = dst + dstYStride * dstHeight;
        uint8_t* dstV = dst + dstYStride * dstHeight * 5 / 4;
        for (uint32_t i = 0; i < pictureHeight / 2; ++i) {
            std::memcpy(dstU, srcU, chromaRow);
            srcU += srcUStride;
            dstU += dstUVStride;
            std::memcpy(dstV, srcV, chromaRow);
            srcV += srcVStride;
            dstV += dstUVStride;
        }
    }
    return true;
}

// A null pointer, or a first 32-bit word (the structure's nSize) smaller than needed, fails; it is
// logged and written as an Android security event.
bool ZvVideoDecoderOMXComponent::isValidParams(const void* params, size_t needed)
{
    const OMX_U32 given = params != nullptr ? *static_cast<const OMX_U32*>(params) : 0;
    if (params != nullptr && given >= needed) return true;
    ALOGE("b/27207275: need %zu, got %u", needed, given);
    android_errorWriteLog(kSafetyNetTag, "27207275");
    return false;
}

OMX_ERRORTYPE ZvVideoDecoderOMXComponent::internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params)
{
    ALOGD("internalGetParameter, index %d.", static_cast<int>(index));
    // Casting to uint32_t lets the vendor extension indices, which lie outside the OMX enum, be
    // matched by the case labels.
    switch (static_cast<uint32_t>(index)) {
        case kGetAndroidNativeBufferUsageIndex: {
            auto* p = static_cast<GetAndroidNativeBufferUsageParams*>(params);
            if (!isValidParams(params, sizeof *p)) {
                ALOGE("invalid ANWBuffer usage parameters: %p", params);
                return OMX_ErrorBadParameter;
            }
            if (p->nPortIndex != kOutputPortIndex) {
                ALOGE("only support set ANWBuffer for output port");
                return OMX_ErrorBadPortIndex;
            }
            // The usage is left as the caller gave it.
            return OMX_ErrorNone;
        }

        case OMX_IndexParamVideoProfileLevelQuerySupported: {
            auto* p = static_cast<OMX_VIDEO_PARAM_PROFILELEVELTYPE*>(params);
            if (!isValidParams(params, sizeof *p)) return OMX_ErrorBadParameter;
            if (p->nPortIndex != kInputPortIndex) {
                ALOGE("Invalid port index: %u", p->nPortIndex);
                return OMX_ErrorUnsupportedIndex;
            }
            // Indices run from 0 to profileLevelCount - 1; with 3 entries, index 3 answers
            // OMX_ErrorNoMore, which ends the client's enumeration.
            if (p->nProfileIndex >= profileLevelCount) {
                ALOGE("No more profile/level, index=%u; numProfileLevels=%zu", p->nProfileIndex, profileLevelCount);
                return OMX_ErrorNoMore;
            }
            p->eProfile = profileLevels[p->nProfileIndex].mProfile;
            p->eLevel = profileLevels[p->nProfileIndex].mLevel;
            return OMX_ErrorNone;
        }

        case OMX_IndexParamVideoPortFormat: {
            auto* p = static_cast<OMX_VIDEO_PARAM_PORTFORMATTYPE*>(params);
            if (!isValidParams(params, sizeof *p)) return OMX_ErrorBadParameter;
            if (p->nPortIndex > kMaxPortIndex) return OMX_ErrorBadPortIndex;
            // Each port offers exactly one format, so enumeration stops after index 0.
            if (p->nIndex != 0) return OMX_ErrorNoMore;
            if (p->nPortIndex == kInputPortIndex) {
                p->eCompressionFormat = codingType;
                p->eColorFormat = OMX_COLOR_FormatUnused;
            } else {
                p->eCompressionFormat = OMX_VIDEO_CodingUnused;
                // Output advertises only semi-planar YUV 4:2:0, the one raw format
                // internalSetParameter accepts.
                p->eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
            }
            p->xFramerate = 0;
            return OMX_ErrorNone;
        }

        default:
            return ZvSimpleOMXComponent::internalGetParameter(index, params);
    }
}

// Checks the requested dimensions. For the output port, it then recomputes all port definitions
// from the new picture size and writes the resulting buffer size back into the caller's structure.
// For the input port, it stores the frame and display size directly. The base class then applies
// the remaining fields.
OMX_ERRORTYPE ZvVideoDecoderOMXComponent::setPortDefinition(const OMX_PARAM_PORTDEFINITIONTYPE* def)
{
    const uint32_t newWidth = def->format.video.nFrameWidth;
    const uint32_t newHeight = def->format.video.nFrameHeight;
    if (newWidth > kMaxPortDimension || newHeight > kMaxPortDimension ||
        def->format.video.nStride > static_cast<OMX_S32>(kMaxPortDimension) ||
        def->format.video.nSliceHeight > kMaxPortDimension) {
        ALOGE("invalid para, newWidth %d, newHeight %d, nStride %d, nSliceHeight %d.", newWidth, newHeight,
              def->format.video.nStride, def->format.video.nSliceHeight);
        return OMX_ErrorBadParameter;
    }
    if (def->nPortIndex > kMaxPortIndex) return OMX_ErrorBadPortIndex;

    OMX_PARAM_PORTDEFINITIONTYPE* portDef = &editPortInfo(def->nPortIndex)->mDef;
    // Nothing is recomputed when the frame size is unchanged; the base class still receives the
    // request.
    if (newWidth != portDef->format.video.nFrameWidth || newHeight != portDef->format.video.nFrameHeight) {
        if (def->nPortIndex == kOutputPortIndex) {
            uint32_t size = 0;
            // Uses the same 32-bit test as handlePortSettingsChange, over the picture widened to
            // the adaptive maxima, before any field is stored.
            if (!outputBufferSize(std::max(newWidth, adaptivePlayback ? adaptiveMaxWidth : 0u),
                                  std::max(newHeight, adaptivePlayback ? adaptiveMaxHeight : 0u), outputColorFormat,
                                  &size)) {
                ALOGE("invalid para, newWidth %d, newHeight %d, nStride %d, nSliceHeight %d.", newWidth, newHeight,
                      def->format.video.nStride, def->format.video.nSliceHeight);
                return OMX_ErrorBadParameter;
            }
            pictureWidth = newWidth;
            pictureHeight = newHeight;
            // Resets the crop to the new frame and lets the input buffer size grow to match the
            // larger output.
            updatePortDefinitions(true, true);
            // The caller learns the buffer size these dimensions need.
            const_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(def)->nBufferSize = portDef->nBufferSize;
        } else {
            portDef->format.video.nFrameWidth = newWidth;
            portDef->format.video.nFrameHeight = newHeight;
            displayWidth = newWidth;
            displayHeight = newHeight;
        }
    }
    // The base receives the caller's structure, including the nBufferSize written back above for
    // the output port.
    return ZvSimpleOMXComponent::internalSetParameter(OMX_IndexParamPortDefinition,
                                                      const_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(def));
}

OMX_ERRORTYPE ZvVideoDecoderOMXComponent::internalSetParameter(OMX_INDEXTYPE index, const OMX_PTR params)
{
    switch (static_cast<uint32_t>(index)) {
        case OMX_IndexParamStandardComponentRole: {
            const auto* p = static_cast<const OMX_PARAM_COMPONENTROLETYPE*>(params);
            if (!isValidParams(params, sizeof *p)) return OMX_ErrorBadParameter;
            // Compares at most OMX_MAX_STRINGNAME_SIZE - 1 characters. The role is only checked,
            // never stored; a different role answers OMX_ErrorUndefined.
            if (std::strncmp(reinterpret_cast<const char*>(p->cRole), componentRole.c_str(),
                             OMX_MAX_STRINGNAME_SIZE - 1) != 0) {
                return OMX_ErrorUndefined;
            }
            return OMX_ErrorNone;
        }

        case OMX_IndexParamPortDefinition: {
            const auto* p = static_cast<const OMX_PARAM_PORTDEFINITIONTYPE*>(params);
            if (!isValidParams(params, sizeof *p)) return OMX_ErrorBadParameter;
            return setPortDefinition(p);
        }

        case OMX_IndexParamVideoPortFormat: {
            const auto* p = static_cast<const OMX_VIDEO_PARAM_PORTFORMATTYPE*>(params);
            if (!isValidParams(params, sizeof *p)) return OMX_ErrorBadParameter;
            if (p->nPortIndex > kMaxPortIndex) return OMX_ErrorBadPortIndex;
            if (p->nPortIndex == kInputPortIndex) {
                // Input accepts only its own coding type with an unused colour format; output
                // accepts only raw semi-planar. Any other pairing answers
                // OMX_ErrorUnsupportedSetting.
                if (p->eCompressionFormat == codingType && p->eColorFormat == OMX_COLOR_FormatUnused) {
                    return OMX_ErrorNone;
                }
            } else if (p->eCompressionFormat == OMX_VIDEO_CodingUnused &&
                       p->eColorFormat == OMX_COLOR_FormatYUV420SemiPlanar) {
                return OMX_ErrorNone;
            }
            return OMX_ErrorUnsupportedSetting;
        }

        case kPrepareForAdaptivePlaybackIndex: {
            const auto* p = static_cast<const PrepareForAdaptivePlaybackParams*>(params);
            if (!isValidParams(params, sizeof *p)) return OMX_ErrorBadParameter;
            // Adaptive playback stays off whatever the request asks.
            adaptivePlayback = false;
            adaptiveMaxWidth = 0;
            adaptiveMaxHeight = 0;
            // With both maxima now zero, the output buffers are sized to the picture alone, the
            // crop is reset and the input size is re-derived.
            updatePortDefinitions(true, true);
            return OMX_ErrorNone;
        }

        case kEnableAndroidNativeBuffersIndex: {
            const auto* p = static_cast<const EnableAndroidNativeBuffersParams*>(params);
            if (!isValidParams(params, sizeof *p)) {
                ALOGE("invalid enable android native buffers parameter: %p", params);
                return OMX_ErrorBadParameter;
            }
            if (p->nPortIndex != kOutputPortIndex) {
                ALOGE("only support output port for enable ANWBuffers");
                return OMX_ErrorBadPortIndex;
            }
            ALOGD("use kEnableAndroidNativeBuffers.");
            // Every request turns native buffers on; the enable value is not read.
            nativeBuffers = true;
            return OMX_ErrorNone;
        }

        case kUseAndroidNativeBufferIndex: {
            const auto* p = static_cast<const UseAndroidNativeBufferParams*>(params);
            if (!isValidParams(params, sizeof *p)) {
                ALOGE("invalid use ANW buffers parameter:%p", params);
                return OMX_ErrorBadParameter;
            }
            if (p->nPortIndex != kOutputPortIndex) {
                ALOGE("only support output port for using ANWBuffers");
                return OMX_ErrorBadPortIndex;
            }
            ALOGD("not use kUseAndroidNativeBuffer, use kUseAndroidNativeBuffer2 instead");
            // Every valid request on the output port is still refused with OMX_ErrorBadParameter
            // after the log.
            return OMX_ErrorBadParameter;
        }

        case kConfigureVideoTunnelModeIndex: {
            const auto* p = static_cast<const ConfigureVideoTunnelModeParams*>(params);
            if (!isValidParams(params, sizeof *p)) {
                ALOGE("invalid tunnel parameters:%p", params);
                return OMX_ErrorBadParameter;
            }
            if (p->nPortIndex == kOutputPortIndex) {
                ALOGD("set tunnel mode, bTunneled: %d, nAudioHwSync: %d", p->bTunneled, p->nAudioHwSync);
            } else {
                ALOGE("only support output port be tunnel mode");
            }
            // Tunnel settings are only logged; every request, on either port, answers
            // OMX_ErrorBadParameter.
            return OMX_ErrorBadParameter;
        }

        case kAllocateNativeHandleIndex:
            // Native handle allocation is refused without looking at the parameters.
            return OMX_ErrorUndefined;

        default:
            return ZvSimpleOMXComponent::internalSetParameter(index, params);
    }
}

// Handles three indices; any other index answers OMX_ErrorUnsupportedIndex here and is not passed
// to a base class.
OMX_ERRORTYPE ZvVideoDecoderOMXComponent::getConfig(OMX_INDEXTYPE index, OMX_PTR params)
{
    switch (static_cast<uint32_t>(index)) {
        case kDescribeHdrStaticInfoIndex: {
            auto* p = static_cast<DescribeHDRStaticInfoParams*>(params);
            if (!isValidParams(params, sizeof *p)) return OMX_ErrorBadParameter;
            // supportDescribeHdrStaticInfo as defined in this file returns false, which makes the
            // request answer OMX_ErrorUnsupportedIndex.
            if (!supportDescribeHdrStaticInfo()) return OMX_ErrorUnsupportedIndex;
            if (p->nPortIndex != kOutputPortIndex) return OMX_ErrorBadPortIndex;
            p->sInfo = hdrStaticInfo;
            return OMX_ErrorNone;
        }

        case kDescribeColorAspectsIndex: {
            auto* p = static_cast<DescribeColorAspectsParams*>(params);
            if (!isValidParams(params, sizeof *p)) return OMX_ErrorBadParameter;
            if (!supportsDescribeColorAspects()) return OMX_ErrorUnsupportedIndex;
            if (p->nPortIndex != kOutputPortIndex) return OMX_ErrorBadParameter;
            {
                std::lock_guard<std::mutex> lock(colorAspectsLock);
                // Copied under the lock because updateFinalColorAspects replaces finalAspects
                // under it.
                p->sAspects = finalAspects;
            }
            // The aspects have already been filled in even when a data-space request makes the
            // answer OMX_ErrorUnsupportedSetting.
            if (p->bRequestingDataSpace || p->bDataSpaceChanged) return OMX_ErrorUnsupportedSetting;
            return OMX_ErrorNone;
        }

        case OMX_IndexConfigCommonOutputCrop: {
            auto* p = static_cast<OMX_CONFIG_RECTTYPE*>(params);
            if (!isValidParams(params, sizeof *p)) return OMX_ErrorBadParameter;
            if (p->nPortIndex != kOutputPortIndex) return OMX_ErrorUndefined;
            // Reports the crop kept by updatePortDefinitions, which is the full output frame after
            // a reset.
            p->nLeft = static_cast<OMX_S32>(cropLeft);
            p->nTop = static_cast<OMX_S32>(cropTop);
            p->nWidth = cropWidth;
            p->nHeight = cropHeight;
            return OMX_ErrorNone;
        }

        default:
            return OMX_ErrorUnsupportedIndex;
    }
}

OMX_ERRORTYPE ZvVideoDecoderOMXComponent::setConfig(OMX_INDEXTYPE index, const OMX_PTR params)
{
    switch (static_cast<uint32_t>(index)) {
        case kDescribeHdrStaticInfoIndex: {
            const auto* p = static_cast<const DescribeHDRStaticInfoParams*>(params);
            if (!isValidParams(params, sizeof *p)) return OMX_ErrorBadParameter;
            if (!supportDescribeHdrStaticInfo()) return OMX_ErrorUnsupportedIndex;
            if (p->nPortIndex != kOutputPortIndex) return OMX_ErrorBadPortIndex;
            hdrStaticInfo = p->sInfo;
            // Refreshes the output definition without touching the crop or the input buffer size.
            updatePortDefinitions(false, false);
            return OMX_ErrorNone;
        }

        case kDescribeColorAspectsIndex: {
            const auto* p = static_cast<const DescribeColorAspectsParams*>(params);
            if (!isValidParams(params, sizeof *p)) return OMX_ErrorBadParameter;
            if (!supportsDescribeColorAspects()) return OMX_ErrorUnsupportedIndex;
            if (p->nPortIndex != kOutputPortIndex) return OMX_ErrorBadParameter;
            // Identical aspects return at once, so repeating a request does not cause another
            // merge.
            if (!colorAspectsDiffer(p->sAspects, defaultAspects)) return OMX_ErrorNone;
            defaultAspects = p->sAspects;
            // defaultAspects is already stored when a merge that fails for an unsupported
            // preference is answered with OMX_ErrorUndefined.
            if (handleColorAspectsChange() != OMX_ErrorNone) return OMX_ErrorUndefined;
            return OMX_ErrorNone;
        }

        default:
            return OMX_ErrorUnsupportedIndex;
    }
}

// Two of the three names are mapped only when the matching support query is true. Unmatched names,
// and null arguments, fall through to the base class.
OMX_ERRORTYPE ZvVideoDecoderOMXComponent::getExtensionIndex(const char* name, OMX_INDEXTYPE* index)
{
    if (name != nullptr && index != nullptr) {
        if (std::strcmp(name, "OMX.google.android.index.prepareForAdaptivePlayback") == 0) {
            *index = static_cast<OMX_INDEXTYPE>(kPrepareForAdaptivePlaybackIndex);
            return OMX_ErrorNone;
        }
        if (std::strcmp(name, "OMX.google.android.index.describeColorAspects") == 0 && supportsDescribeColorAspects()) {
            *index = static_cast<OMX_INDEXTYPE>(kDescribeColorAspectsIndex);
            return OMX_ErrorNone;
        }
        if (std::strcmp(name, "OMX.google.android.index.describeHDRStaticInfo") == 0 &&
            supportDescribeHdrStaticInfo()) {
            *index = static_cast<OMX_INDEXTYPE>(kDescribeHdrStaticInfoIndex);
            return OMX_ErrorNone;
        }
    }
    return ZvSimpleOMXComponent::getExtensionIndex(name, index);
}

// getColorAspectPreference as defined here returns kNotSupported, which makes this false.
bool ZvVideoDecoderOMXComponent::supportsDescribeColorAspects() { return getColorAspectPreference() != kNotSupported; }

int ZvVideoDecoderOMXComponent::getColorAspectPreference() { return kNotSupported; }

bool ZvVideoDecoderOMXComponent::supportDescribeHdrStaticInfo() { return false; }

// The preference decides which set wins field by field. kPreferBitstream favours bitstreamAspects,
// with the client's defaultAspects filling unset fields; kPreferContainer does the reverse. Any
// other preference changes nothing.
OMX_ERRORTYPE ZvVideoDecoderOMXComponent::handleColorAspectsChange()
{
    const int preference = getColorAspectPreference();
    if (preference == kPreferBitstream) {
        updateFinalColorAspects(defaultAspects, bitstreamAspects);
    } else if (preference == kPreferContainer) {
        updateFinalColorAspects(bitstreamAspects, defaultAspects);
    } else {
        return OMX_ErrorUnsupportedSetting;
    }
    return OMX_ErrorNone;
}

void ZvVideoDecoderOMXComponent::updateFinalColorAspects(const ColorAspects& otherAspects,
                                                         const ColorAspects& preferredAspects)
{
    std::lock_guard<std::mutex> lock(colorAspectsLock);
    // Zero (Unspecified) counts as unset. For example, a preferred range of 0 with another range
    // of 2 gives 2, and preferred primaries of 1 give 1 whatever the other set holds.
    const auto pick = [](auto preferred, auto other) {
        return preferred != 0 ? preferred : other;
    };
    ColorAspects newAspects;
    newAspects.mRange = pick(preferredAspects.mRange, otherAspects.mRange);
    newAspects.mPrimaries = pick(preferredAspects.mPrimaries, otherAspects.mPrimaries);
    newAspects.mTransfer = pick(preferredAspects.mTransfer, otherAspects.mTransfer);
    newAspects.mMatrixCoeffs = pick(preferredAspects.mMatrixCoeffs, otherAspects.mMatrixCoeffs);
    // colorAspectsPending is raised only on a real change; handlePortSettingsChange sends the
    // event and clears the flag.
    if (colorAspectsDiffer(newAspects, finalAspects)) {
        finalAspects = newAspects;
        colorAspectsPending = true;
    }
}

bool ZvVideoDecoderOMXComponent::colorAspectsDiffer(const ColorAspects& a, const ColorAspects& b)
{
    return a.mRange != b.mRange || a.mPrimaries != b.mPrimaries || a.mTransfer != b.mTransfer ||
           a.mMatrixCoeffs != b.mMatrixCoeffs;
}

// Prints range, primaries, matrix and transfer, each as its number and its name; values past the
// name tables print "Other".
void ZvVideoDecoderOMXComponent::dumpColorAspects(const ColorAspects& aspects)
{
    ALOGD("dumpColorAspects: (R:%d(%s), P:%d(%s), M:%d(%s), T:%d(%s)) ", aspects.mRange, rangeName(aspects.mRange),
          aspects.mPrimaries, primariesName(aspects.mPrimaries), aspects.mMatrixCoeffs,
          matrixName(aspects.mMatrixCoeffs), aspects.mTransfer, transferName(aspects.mTransfer));
}

// Drops any unfinished disable/enable sequence, so the next enable or disable of the output port
// is not held to the old state.
void ZvVideoDecoderOMXComponent::onReset() { mOutputPortSettingsChange = NONE; }

// Only output-port events count. In AWAITING_DISABLED a disable moves the state to
// AWAITING_ENABLED; there, an enable returns it to NONE. An event in the wrong direction sends
// OMX_EventError and leaves the state unchanged. In NONE every event is ignored.
void ZvVideoDecoderOMXComponent::onPortEnableCompleted(OMX_U32 portIndex, bool enabled)
{
    if (portIndex != kOutputPortIndex) return;
    switch (mOutputPortSettingsChange) {
        case NONE:
            break;
        case AWAITING_DISABLED:
            if (enabled) {
                ALOGE(
                    "omx/media/libstagefrighthw/decoder/video/ZvVideoDecoderOMXComponent:814 CHECK(!enabled) failed.");
                notify(OMX_EventError, OMX_ErrorUndefined, 0, nullptr);
                return;
            }
            mOutputPortSettingsChange = AWAITING_ENABLED;
            break;
        default:
            // The default branch takes AWAITING_ENABLED and any other value; every value other
            // than AWAITING_ENABLED is reported as an error.
            if (mOutputPortSettingsChange != AWAITING_ENABLED) {
                ALOGE(
                    "omx/media/libstagefrighthw/decoder/video/ZvVideoDecoderOMXComponent:820 CHECK_EQ( "
                    "(int)mOutputPortSettingsChange,(int)AWAITING_ENABLED) failed: %d vs. %d",
                    static_cast<int>(mOutputPortSettingsChange), static_cast<int>(AWAITING_ENABLED));
                notify(OMX_EventError, OMX_ErrorUndefined, 0, nullptr);
                return;
            }
            if (!enabled) {
                ALOGE("omx/media/libstagefrighthw/decoder/video/ZvVideoDecoderOMXComponent:821 CHECK(enabled) failed.");
                notify(OMX_EventError, OMX_ErrorUndefined, 0, nullptr);
                return;
            }
            mOutputPortSettingsChange = NONE;
            break;
    }
}

}  // namespace android
