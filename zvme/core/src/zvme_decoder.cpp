/*
 * Wraps one channel of the decoder library behind the public decoder API. Each instance method
 * checks its public arguments, converts public records to library records with toLibrary, calls
 * the matching library function on handle_, logs the outcome, and turns the signed library result
 * into the API's unsigned code, copying outputs back with fromLibrary or memcpy. create must
 * succeed first, because it fills the handle_ that every other instance method passes on, and
 * saved_ only holds parameters once create has succeeded. The static queries need no channel and
 * take a stream, codec type or device directly. The helpers above them share the failure logging,
 * the frame and crop checks, and the zero-then-copy pattern of the info queries.
 */
#include "zvme_decoder.h"

#include <cstring>
#include <string>

#include "zmpp_dec.h"
#include "zvme_log.h"
#include "zvme_records.h"
#include "zvme_result.h"
#include "zvme_system.h"

namespace tarnwick {
namespace zvme {
namespace {

// create returns this when the library reports success but leaves the handle at 0.
constexpr uint32_t kChannelAllocationError = 403007;

// A library failure: its line (with the code) as an error, and the API code.
uint32_t failed(const char* func, const char* text, int32_t r)
{
    // text is a format whose one %d receives the library result r, so every caller's message must
    // carry exactly one %d.
    ZVME_LOG(kLevelError, func, text, r);
    // The caller returns this converted code unchanged, so the API never sees the library's signed
    // value.
    return convertZmppErrorCode2ZvmeErrorCode(r);
}

// Extra picture buffers: at most 8, or at most 64 for codec types 1 and 2
// (any count for the other types above 0).
uint32_t checkExtraBuffers(const zvmeDecChannelParam& p)
{
    constexpr uint32_t kDefaultLimit = 8;
    constexpr uint32_t kVideoLimit = 64;
    const uint32_t n = p.extraBufferNumber;
    // Counts up to 8 pass for every codec type, so the branches below only see larger counts.
    if (n <= kDefaultLimit) return 0;
    uint32_t limit = 0;
    // Codec type 0 above 8 is refused with the limit 8 in the message.
    if (p.codecType == 0) {
        limit = kDefaultLimit;
    } else if (n > kVideoLimit && (p.codecType == ZVME_CODEC_DEC_H264 || p.codecType == ZVME_CODEC_DEC_HEVC)) {
        // H264 and HEVC are refused only above 64.
        limit = kVideoLimit;
    } else {
        // Every other case passes: 20 buffers pass for H264 but fail for codec type 0, and 100
        // buffers pass for a codec type other than 0, H264 or HEVC.
        return 0;
    }
    ZVME_LOG(kLevelError, "create", "ExtraBufferNumber must less than %d. your value = %d", static_cast<int>(limit),
             static_cast<int>(n));
    return kInvalidParam;
}

// Builds one trace-level text from the converted library record, so the dump shows exactly what
// the library receives, including the device and the forced profiling setting.
void dumpParam(const zmppDecChannelParam& p)
{
    struct Line {
        const char* label;
        // The pointer to member picks which field a line prints; every field listed must be a
        // uint32_t of zmppDecChannelParam.
        uint32_t zmppDecChannelParam::*field;
    };
    static const Line kLines[] = {
        {"  codecType: ", &zmppDecChannelParam::codecType},
        {"  sourceMode: ", &zmppDecChannelParam::sourceMode},
        {"  decodeMode: ", &zmppDecChannelParam::decodeMode},
        {"  pixelFormat: ", &zmppDecChannelParam::pixelFormat},
        {"  maxWidth: ", &zmppDecChannelParam::maxWidth},
        {"  maxHeight: ", &zmppDecChannelParam::maxHeight},
        {"  streamBufferSize: ", &zmppDecChannelParam::streamBufferSize},
        {"  extraBufferNumber: ", &zmppDecChannelParam::extraBufferNumber},
        {"  enProfiling: ", &zmppDecChannelParam::enProfiling},
        {"  coreMode: ", &zmppDecChannelParam::coreMode},
        {"  memoryMode: ", &zmppDecChannelParam::memoryMode},
        {"  outputAlign: ", &zmppDecChannelParam::outputAlign},
        {"  apiMode: ", &zmppDecChannelParam::apiMode},
    };
    std::string text = "Dec Channel Param: KX9 2.5.7 (" + std::to_string(sizeof p) + " bytes)\n";
    // device is printed on its own, cast to a signed value, because it is not one of the uint32_t
    // fields the table can point at.
    text += "  device: " + std::to_string(static_cast<int32_t>(p.device)) + "\n";
    // p.*l.field reads the field that each table entry names, in the table's order.
    for (const Line& l : kLines) text += l.label + std::to_string(p.*l.field) + "\n";
    ZVME_LOG(kLevelTrace, "dumpParam", "%s", text.c_str());
}

// The checks of a frame handed back or transferred, in order.
uint32_t checkFrame(const char* func, const zvmeFrame* f)
{
    // Each check logs through invalidParameter and returns at once, so only the first failing
    // condition is reported.
    if (f == nullptr) return invalidParameter(func, "nullptr != frame");
    if (f->dataSize == 0) return invalidParameter(func, "0 < frame->dataSize");
    if (f->width == 0) return invalidParameter(func, "0 < frame->width");
    if (f->height == 0) return invalidParameter(func, "0 < frame->height");
    return 0;
}

// The crop checks of a transfer, in order. Offset and size are added
// without wrapping, so a huge width cannot pass as a small sum.
uint32_t checkCrop(const zvmeFrame& f)
{
    const zvmeCropInfo& c = f.cropInfo;
    // Zero crop sizes are refused first; this also means an offset equal to the frame width always
    // fails the sum check below.
    if (c.width == 0) return invalidParameter("transferFrame", "0 < frame->cropInfo.width");
    if (c.height == 0) return invalidParameter("transferFrame", "0 < frame->cropInfo.height");
    // Example: width 1920, xOffset 1900 and crop width 40 pass this check but fail the next, since
    // 1940 is more than 1920.
    if (c.xOffset > f.width) {
        return invalidParameter("transferFrame",
                                "(0 <= frame->cropInfo.xOffset && frame->cropInfo.xOffset <= frame->width)");
    }
    if (c.yOffset > f.height) {
        return invalidParameter("transferFrame",
                                "(0 <= frame->cropInfo.yOffset && frame->cropInfo.yOffset <= frame->height)");
    }
    // In 32 bits, xOffset 16 plus crop width 4294967290 would wrap to 10; widened to 64 bits the
    // sum is 4294967306 and is refused.
    if (uint64_t{c.xOffset} + c.width > f.width) {
        return invalidParameter("transferFrame", "(frame->cropInfo.xOffset + frame->cropInfo.width <= frame->width)");
    }
    if (uint64_t{c.yOffset} + c.height > f.height) {
        return invalidParameter("transferFrame", "(frame->cropInfo.yOffset + frame->cropInfo.height <= frame->height)");
    }
    return 0;
}

// The checks of a stream handed to an information query, in order.
uint32_t checkQueryStream(const char* func, const zvmeStream* stream)
{
    if (stream == nullptr) return invalidParameter(func, "nullptr != stream");
    if (stream->stream == 0) return invalidParameter(func, "nullptr != stream->stream");
    return 0;
}

// A query into a zeroed library record, copied out on success.
template <typename Lib, typename Pub, typename Call>
uint32_t query(const char* func, const char* failText, const char* okText, Pub* out, Call call)
{
    // Only the sizes are compared; the plain byte copy below relies on both records also sharing
    // one layout.
    static_assert(sizeof(Lib) == sizeof(Pub), "records copied unchanged");
    Lib lib;
    // Zeroed first, so any field the library leaves unset reaches the caller as 0.
    std::memset(&lib, 0, sizeof lib);
    // call receives only the zeroed record; the lambdas capture the handle or the converted stream
    // they need.
    const int32_t r = call(&lib);
    // On failure out is left untouched and the converted library code is returned.
    if (r != 0) return failed(func, failText, r);
    ZVME_LOG(kLevelDebug, func, "%s", okText);
    std::memcpy(out, &lib, sizeof lib);
    return 0;
}

}  // namespace

// dump_ is read once, when the object is constructed; later changes to ZVME_DUMP_CFG do not affect
// this channel.
DecoderChannel::DecoderChannel() : dump_(envSwitchOn("ZVME_DUMP_CFG")) {}

uint32_t DecoderChannel::create(const zvmeDecChannelParam* param, int device)
{
    if (param == nullptr) return invalidParameter("create", "nullptr != param");
    // A non-zero code from the buffer check is returned before any conversion or library call.
    if (const uint32_t r = checkExtraBuffers(*param)) return r;
    zmppDecChannelParam lib;
    // forcedProfiling() goes into the conversion, so the library record can differ from the
    // caller's parameters.
    toLibrary(*param, device, forcedProfiling(), &lib);
    if (dump_) dumpParam(lib);
    const int32_t r = zmppDecCreateChannel(&handle_, &lib);
    if (r != 0 || handle_ == 0) {
        ZVME_LOG(kLevelError, "create", " Create zmpp decoder channel failed! error code = %d", r);
        // A library that answers success without a channel has allocated none.
        return r == 0 ? kChannelAllocationError : convertZmppErrorCode2ZvmeErrorCode(r);
    }
    ZVME_LOG(kLevelDebug, "create", " Create zmpp decoder channel success!");
    // saved_ changes only after success, so savedParam returns the value-initialized record until
    // a create succeeds.
    saved_ = *param;
    return 0;
}

uint32_t DecoderChannel::start()
{
    // No local state check: whether start is allowed is left to the library, through handle_.
    const int32_t r = zmppDecStart(handle_);
    if (r != 0) return failed("start", " Start zmpp decoder channel failed! error code = %d", r);
    ZVME_LOG(kLevelDebug, "start", " Start zmpp decoder channel success!");
    return 0;
}

uint32_t DecoderChannel::stop()
{
    const int32_t r = zmppDecStop(handle_);
    if (r != 0) return failed("stop", " Stop zmpp decoder channel failed! error code = %d", r);
    ZVME_LOG(kLevelDebug, "stop", " Stop zmpp decoder channel success!");
    return 0;
}

uint32_t DecoderChannel::sendStream(const zvmeStream* stream, uint32_t timeout)
{
    if (stream == nullptr) return invalidParameter("sendStream", "nullptr != stream");
    if (stream->stream == 0) return invalidParameter("sendStream", "nullptr != stream->stream");
    // An empty stream is refused before the library is called.
    if (stream->len == 0) return invalidParameter("sendStream", "0 < stream->len");
    zmppStream lib;
    toLibrary(*stream, &lib);
    const int32_t r = zmppDecSendStream(handle_, &lib, timeout);
    // Negative results are errors and are logged as such.
    if (r < 0) return failed("sendStream", " Zmpp decoder channel send frame failed! error code = %d", r);
    // Positive results are returned as converted codes without an error log and without the
    // success log.
    if (r > 0) return convertZmppErrorCode2ZvmeErrorCode(r);
    ZVME_LOG(kLevelDebug, "sendStream", " Zmpp decoder channel send stream success!");
    return 0;
}

uint32_t DecoderChannel::receiveFrame(zvmeFrame* frame, const zvmeDecReceiveOption* option, uint32_t timeout)
{
    if (frame == nullptr) return invalidParameter("receiveFrame", "nullptr != frame");
    zmppFrame lib;
    // The caller's frame is converted in as well, so its fields reach the library as input.
    toLibrary(*frame, &lib);
    // With no option, the library gets an all-zero option record.
    zmppDecReceiveOption copy{};
    // The copy is the size of the library record, so the public option record must be at least
    // that large.
    if (option != nullptr) std::memcpy(&copy, option, sizeof copy);
    const int32_t r = zmppDecReceiveFrame(handle_, &lib, &copy, timeout);
    if (r < 0) return failed("receiveFrame", " Zmpp decoder channel receive frame failed! error code = %d", r);
    if (r > 0) return convertZmppErrorCode2ZvmeErrorCode(r);
    ZVME_LOG(kLevelDebug, "receiveFrame", " Zmpp decoder channel receive frame success!");
    // frame is written only on result 0; with a positive result it stays as the caller passed it.
    fromLibrary(lib, frame);
    return 0;
}

uint32_t DecoderChannel::transferFrame(zvmeFrame* frame, bool crop)
{
    if (const uint32_t c = checkFrame("transferFrame", frame)) return c;
    if (crop) {
        // The crop fields are checked only when crop is set; crop itself is passed on to the
        // library.
        if (const uint32_t c = checkCrop(*frame)) return c;
    }
    zmppFrame lib;
    toLibrary(*frame, &lib);
    const int32_t r = zmppDecTransferFrame(handle_, &lib, crop);
    if (r != 0) return failed("transferFrame", " Zmpp decoder channel transfer frame failed! error code = %d", r);
    ZVME_LOG(kLevelDebug, "transferFrame", " Zmpp decoder channel transfer frame success!");
    fromLibrary(lib, frame);
    return 0;
}

uint32_t DecoderChannel::releaseFrame(const zvmeFrame* frame, uint32_t timeout)
{
    // The same frame checks as a transfer, with no crop check; frame is read only and never
    // written back.
    if (const uint32_t c = checkFrame("releaseFrame", frame)) return c;
    zmppFrame lib;
    toLibrary(*frame, &lib);
    const int32_t r = zmppDecReleaseFrame(handle_, &lib, timeout);
    if (r != 0) return failed("releaseFrame", " Zmpp decoder channel release frame failed! error code = %d", r);
    ZVME_LOG(kLevelDebug, "releaseFrame", " Zmpp decoder channel release frame success!");
    return 0;
}

uint32_t DecoderChannel::getStreamInfo(zvmeStreamInfo* info)
{
    if (info == nullptr) return invalidParameter("getStreamInfo", "nullptr != streamInfo");
    // The handle is copied so the lambda captures it by value.
    const zmppHandle h = handle_;
    return query<zmppStreamInfo>("getStreamInfo", " Get zmpp decoder stream info failed! error code = %d",
                                 " Get zmpp decoder stream info success!", info,
                                 [h](zmppStreamInfo* lib) { return zmppDecGetStreamInfo(h, lib); });
}

uint32_t DecoderChannel::getStatus(zvmeDecStatus* status)
{
    if (status == nullptr) return invalidParameter("getStatus", "nullptr != state");
    const zmppHandle h = handle_;
    return query<zmppDecStatus>("getStatus", " Get zmpp decoder channel status failed! error code = %d",
                                " Get zmpp decoder channel status success!", status,
                                [h](zmppDecStatus* lib) { return zmppDecGetStatus(h, lib); });
}

uint32_t DecoderChannel::getIdleDpbBufferCount(uint32_t* count)
{
    if (count == nullptr) return invalidParameter("getIdleDpbBufferCount", "nullptr != count");
    return countOrFailure(zmppDecGetIdleDpbBufferCount(handle_, count), count);
}

uint32_t DecoderChannel::destroy()
{
    // handle_ is passed by address, as in create.
    const int32_t r = zmppDecDestroyChannel(&handle_);
    if (r != 0) return failed("destroy", " Destroy zmpp decoder channel failed! error code = %d", r);
    ZVME_LOG(kLevelDebug, "destroy", " Destroy zmpp decoder channel success!");
    return 0;
}

uint32_t DecoderChannel::getJpegInfo(const zvmeStream* stream, zvmeJpegInfo* info)
{
    // info is checked before stream, so a null info is the failure reported when both are wrong.
    if (info == nullptr) return invalidParameter("getJpegInfo", "nullptr != jpegInfo");
    if (const uint32_t c = checkQueryStream("getJpegInfo", stream)) return c;
    zmppStream lib;
    toLibrary(*stream, &lib);
    // The lambda captures lib by reference; query calls it at once, while lib is still alive.
    return query<zmppJpegInfo>("getJpegInfo", " Get zmpp decoder jpeg info failed! error code = %d",
                               " Get zmpp decoder jpeg info success!", info,
                               [&lib](zmppJpegInfo* out) { return zmppDecGetJpegInfo(&lib, out); });
}

uint32_t DecoderChannel::getVideoInfo(const zvmeStream* stream, uint32_t codecType, zvmeVideoInfo* info)
{
    if (info == nullptr) return invalidParameter("getVideoInfo", "nullptr != videoInfo");
    if (const uint32_t c = checkQueryStream("getVideoInfo", stream)) return c;
    zmppStream lib;
    toLibrary(*stream, &lib);
    return query<zmppVideoInfo>(
        "getVideoInfo", " Get zmpp decoder video info failed! error code = %d", " Get zmpp decoder video info success!",
        info, [&lib, codecType](zmppVideoInfo* out) { return zmppDecGetVideoInfo(&lib, codecType, out); });
}

uint32_t DecoderChannel::getDecAvailableChannels(int device, uint32_t codecType, uint32_t* channels)
{
    // A negative device is refused before the library is called.
    if (device < 0) return invalidParameter("getDecAvailableChannels", "devFd >= 0");
    if (channels == nullptr) return invalidParameter("getDecAvailableChannels", "channels != nullptr");
    return countOrFailure(zmppDecGetAvailableChannels(device, codecType, channels), channels);
}

uint32_t DecoderChannel::getJpegCaps(zvmeJpegCaps* caps)
{
    zmppJpegCaps lib;
    // Zeroed, so whatever the library leaves unset reads as 0.
    std::memset(&lib, 0, sizeof lib);
    (void)zmppDecGetJpegCaps(&lib);
    // caps may be null: the library is still called and the copy is skipped; the method returns 0
    // in every case.
    if (caps != nullptr) std::memcpy(caps, &lib, sizeof lib);
    return 0;
}

uint32_t DecoderChannel::getVideoCaps(uint32_t codecType, zvmeVideoCaps* caps)
{
    zmppVideoCaps lib;
    std::memset(&lib, 0, sizeof lib);
    (void)zmppDecGetVideoCaps(codecType, &lib);
    // As in getJpegCaps: a null caps skips only the copy, and 0 is returned in every case.
    if (caps != nullptr) std::memcpy(caps, &lib, sizeof lib);
    return 0;
}

}  // namespace zvme
}  // namespace tarnwick
