// The zvme* exports. Each writes its trace line (module 11, level 0, built
// only when that level is enabled), checks its pointer arguments and hands
// the call on, behind one firewall that turns an escaping exception into an
// error code: nothing ends the process.
#include <exception>
#include <new>

#include "zvme.h"
#include "zvme_channel_manager.h"
#include "zvme_log.h"
#include "zvme_system.h"

using tarnwick::zvme::ChannelManager;
using tarnwick::zvme::DecoderChannel;
using tarnwick::zvme::EncoderChannel;
using tarnwick::zvme::invalidParameter;

namespace {

// The exports and their trace formats.
enum Api {
    // Each value indexes kApi, so the order here must match the order of the rows there; the check
    // after the table compares counts, not order.
    kSystemInitialize,
    kSystemUninitialize,
    kGetVersion,
    kCreateDecoderChannel,
    kDestroyDecoderChannel,
    kStartDecoder,
    kResetDecoder,
    kStopDecoder,
    kSendStreamToDecoder,
    kReceiveFrameFromDecoder,
    kJpegSyncDecoder,
    kTransferFrameFromDecoder,
    kDecReleaseFrame,
    kGetJpegInfo,
    kGetVideoInfo,
    kGetStreamInfoFromDecoder,
    kGetDecoderStatus,
    kJpegDecGetCaps,
    kVideoDecGetCaps,
    kGetDecoderAvailableChannels,
    kDecGetIdleDpbBufferCount,
    kCreateEncoderChannel,
    kDestroyEncoderChannel,
    kStartEncoder,
    kResetEncoder,
    kStopEncoder,
    kSendFrameToEncoder,
    kReceiveStreamFromEncoder,
    kJpegSyncEncoder,
    kEncReleaseStream,
    kGetEncoderAvailableChannels,
    kEncoderVideoCaps,
    kApiCount,
};

struct ApiRow {
    const char* name;
    const char* format;
};

// Every format starts with %s, filled with the row's own name by trace, and then one conversion
// per traced argument in the export's order; pointers are traced with %p after passing through
// p().
constexpr ApiRow kApi[] = {
    {"zvmeSystemInitialize", "ZV_API: %s Args:[]"},
    {"zvmeSystemUninitialize", "ZV_API: %s Args:[]"},
    {"zvmeGetVersion", "ZV_API: %s Args:[%p,%p,%p,%p,%p]"},
    {"zvmeCreateDecoderChannel", "ZV_API: %s Args:[%p,%u]"},
    {"zvmeDestroyDecoderChannel", "ZV_API: %s Args:[%u]"},
    {"zvmeStartDecoder", "ZV_API: %s Args:[%u]"},
    {"zvmeResetDecoder", "ZV_API: %s Args:[%u]"},
    {"zvmeStopDecoder", "ZV_API: %s Args:[%u]"},
    {"zvmeSendStreamToDecoder", "ZV_API: %s Args:[%u,%p,%u]"},
    {"zvmeReceiveFrameFromDecoder", "ZV_API: %s Args:[%u,%p,%p,%u]"},
    {"zvmeJpegSyncDecoder", "ZV_API: %s Args:[%u, %p, %p, %u]"},
    {"zvmeTransferFrameFromDecoder", "ZV_API: %s Args:[%u, %p, %u]"},
    {"zvmeDecReleaseFrame", "ZV_API: %s Args:[%u, %p, %u]"},
    {"zvmeGetJpegInfo", "ZV_API: %s Args:[%p, %p]"},
    {"zvmeGetVideoInfo", "ZV_API: %s Args:[%p,%u,%p]"},
    {"zvmeGetStreamInfoFromDecoder", "ZV_API: %s Args:[%u, %p]"},
    {"zvmeGetDecoderStatus", "ZV_API: %s Args:[%u,%p]"},
    {"zvmeJpegDecGetCaps", "ZV_API: %s Args:[%p]"},
    {"zvmeVideoDecGetCaps", "ZV_API: %s Args:[%u, %p]"},
    {"zvmeGetDecoderAvailableChannels", "ZV_API: %s Args:[%p]"},
    {"zvmeDecGetIdleDpbBufferCount", "ZV_API: %s Args:[%u,%p]"},
    {"zvmeCreateEncoderChannel", "ZV_API: %s Args:[%p,%u]"},
    {"zvmeDestroyEncoderChannel", "ZV_API: %s Args:[%u]"},
    {"zvmeStartEncoder", "ZV_API: %s Args:[%u]"},
    {"zvmeResetEncoder", "ZV_API: %s Args:[%u]"},
    {"zvmeStopEncoder", "ZV_API: %s Args:[%u]"},
    {"zvmeSendFrameToEncoder", "ZV_API: %s Args:[%u, %p, %p, %u]"},
    {"zvmeReceiveStreamFromEncoder", "ZV_API: %s Args:[%u, %p, %u]"},
    {"zvmeJpegSyncEncoder", "ZV_API: %s Args:[%u, %p, %p, %p, %u]"},
    {"zvmeEncReleaseStream", "ZV_API: %s Args:[%u, %p, %u]"},
    {"zvmeGetEncoderAvailableChannels", "ZV_API: %s Args:[%p]"},
    {"zvmeEncoderVideoCaps", "ZV_API: %s Args:[%u,%p]"},
};
// Catches a row added or removed without its enum value, but not two rows swapped, which would
// keep the count and trace under the wrong name.
static_assert(sizeof(kApi) / sizeof(kApi[0]) == kApiCount, "one row per export");

// kNoMemory is returned for std::bad_alloc, kNotInitialized by checkInitialized and kUnknownError
// for any other escaping exception.
constexpr uint32_t kNoMemory = 402004;
constexpr uint32_t kNotInitialized = 402002;
constexpr uint32_t kUnknownError = 402009;

// Turns any object pointer, char** or uint32_t* alike, into const void*, the type %p requires when
// passed through the variadic log call.
const void* p(const void* ptr) { return ptr; }

template <typename... Args>
void trace(Api api, Args... args)
{
    // If the level query fails or reports the level off, trace returns before touching the format,
    // so a disabled trace costs one query per call.
    int enabled = 0;
    if (zvcmLogLevelEnabled(tarnwick::zvme::kTraceModule, tarnwick::zvme::kLevelTrace, &enabled) != 0 || !enabled) {
        return;
    }
    // The format comes from the table rather than a literal, so the nonliteral-format warning is
    // silenced just around the log call.
    const ApiRow& row = kApi[api];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    (void)zvcmLogMessage(tarnwick::zvme::kTraceModule, tarnwick::zvme::kLevelTrace, row.name, __FILE__, __LINE__,
                         row.format, row.name, args...);
#pragma GCC diagnostic pop
}

// The export's work; an exception that escapes it is logged and answered.
template <typename F>
uint32_t firewall(Api api, F&& work) noexcept
{
    // noexcept plus catch-all means no exception leaves an extern "C" export, where it would
    // otherwise end the process.
    try {
        return work();
    } catch (const std::bad_alloc&) {
        ZVME_LOG(tarnwick::zvme::kLevelError, kApi[api].name, "Out of memory.");
        return kNoMemory;
    } catch (const std::exception& e) {
        // Logs the exception's text and falls through to the final return, as the catch-all below
        // does.
        ZVME_LOG(tarnwick::zvme::kLevelError, kApi[api].name, "Unexpected failure: %s", e.what());
    } catch (...) {
        ZVME_LOG(tarnwick::zvme::kLevelError, kApi[api].name, "Unexpected failure.");
    }
    return kUnknownError;
}

// Every channel call goes through the one instance ChannelManager::instance() returns.
ChannelManager& manager() { return ChannelManager::instance(); }

// A channel is made only after the system initialisation: the codec
// libraries take their runtime entry points from it, and a channel of a
// library that never got them would reach a runtime that is not there.
uint32_t checkInitialized(Api api)
{
    // Returns 0 when initialised, so callers write if (const uint32_t r = checkInitialized(...))
    // return r; and go on only on zero.
    if (tarnwick::zvme::initialized()) return 0;
    ZVME_LOG(tarnwick::zvme::kLevelError, kApi[api].name, "zvme has not been initialized");
    return kNotInitialized;
}

}  // namespace

extern "C" {

uint32_t zvmeSystemInitialize(void)
{
    // The trace is written inside the firewall, so an exception raised while tracing is also
    // turned into a code.
    return firewall(kSystemInitialize, [] {
        trace(kSystemInitialize);
        return tarnwick::zvme::zvmeUtilsSystemInitialize();
    });
}

uint32_t zvmeSystemUninitialize(void)
{
    return firewall(kSystemUninitialize, [] {
        trace(kSystemUninitialize);
        return tarnwick::zvme::zvmeUtilsSystemUninitialize();
    });
}

uint32_t zvmeGetVersion(char** ver, uint32_t* major, uint32_t* minor, uint32_t* patch, uint32_t* build)
{
    // The lambda captures the arguments by reference; it runs within this call, so the references
    // stay valid.
    return firewall(kGetVersion, [&] {
        trace(kGetVersion, p(ver), p(major), p(minor), p(patch), p(build));
        // Only ver is required; the four number pointers are handed to versionNumbers as given.
        if (ver == nullptr) return invalidParameter(kApi[kGetVersion].name, "nullptr != ver");
        *ver = const_cast<char*>(tarnwick::zvme::versionString());
        tarnwick::zvme::versionNumbers(major, minor, patch, build);
        // 0u rather than 0, because every return in the lambda must deduce one type, and the other
        // returns are of the unsigned result type.
        return 0u;
    });
}

uint32_t zvmeCreateDecoderChannel(zvmeDecChannelParam* param, uint32_t channelId)
{
    return firewall(kCreateDecoderChannel, [&] {
        trace(kCreateDecoderChannel, p(param), channelId);
        // The null check comes before the initialisation check, so a null param is reported as an
        // invalid parameter even before the system is initialised.
        if (param == nullptr) return invalidParameter(kApi[kCreateDecoderChannel].name, "nullptr != param");
        if (const uint32_t r = checkInitialized(kCreateDecoderChannel)) return r;
        return manager().createDecoderChannel(param, channelId);
    });
}

uint32_t zvmeDestroyDecoderChannel(uint32_t channelId)
{
    return firewall(kDestroyDecoderChannel, [&] {
        trace(kDestroyDecoderChannel, channelId);
        // Destroy, start, reset and stop take only an id and make no initialisation check; the
        // manager answers for an unknown id.
        return manager().DestroyDecoderChannel(channelId);
    });
}

uint32_t zvmeStartDecoder(uint32_t channelId)
{
    return firewall(kStartDecoder, [&] {
        trace(kStartDecoder, channelId);
        return manager().startDecoder(channelId);
    });
}

uint32_t zvmeResetDecoder(uint32_t channelId)
{
    return firewall(kResetDecoder, [&] {
        trace(kResetDecoder, channelId);
        return manager().resetDecoder(channelId);
    });
}

uint32_t zvmeStopDecoder(uint32_t channelId)
{
    return firewall(kStopDecoder, [&] {
        trace(kStopDecoder, channelId);
        return manager().stopDecoder(channelId);
    });
}

uint32_t zvmeSendStreamToDecoder(uint32_t channelId, zvmeStream* inputStream, uint32_t timeout)
{
    return firewall(kSendStreamToDecoder, [&] {
        const char* name = kApi[kSendStreamToDecoder].name;
        trace(kSendStreamToDecoder, channelId, p(inputStream), timeout);
        if (inputStream == nullptr) return invalidParameter(name, "inputStream != nullptr");
        // A record that exists but has a zero address or a zero length is refused here, in that
        // order, so the first failing check is the one logged.
        if (inputStream->stream == 0) return invalidParameter(name, "inputStream->stream != nullptr");
        if (inputStream->len == 0) return invalidParameter(name, "inputStream->len > 0");
        return manager().sendStream(channelId, inputStream, timeout);
    });
}

uint32_t zvmeReceiveFrameFromDecoder(uint32_t channelId, zvmeFrame* frame, zvmeDecReceiveOption* opt, uint32_t timeout)
{
    return firewall(kReceiveFrameFromDecoder, [&] {
        const char* name = kApi[kReceiveFrameFromDecoder].name;
        trace(kReceiveFrameFromDecoder, channelId, p(frame), p(opt), timeout);
        if (frame == nullptr) return invalidParameter(name, "frame != nullptr");
        if (opt == nullptr) return invalidParameter(name, "opt != nullptr");
        return manager().receiveFrame(channelId, frame, opt, timeout);
    });
}

uint32_t zvmeJpegSyncDecoder(uint32_t channelId, zvmeStream* inputStream, zvmeFrame* frame, uint32_t timeout)
{
    return firewall(kJpegSyncDecoder, [&] {
        const char* name = kApi[kJpegSyncDecoder].name;
        trace(kJpegSyncDecoder, channelId, p(inputStream), p(frame), timeout);
        if (inputStream == nullptr) return invalidParameter(name, "inputStream != nullptr");
        if (frame == nullptr) return invalidParameter(name, "frame != nullptr");
        return manager().jpegSyncDecode(channelId, inputStream, frame, timeout);
    });
}

uint32_t zvmeTransferFrameFromDecoder(uint32_t channelId, zvmeFrame* frame, uint32_t crop)
{
    return firewall(kTransferFrameFromDecoder, [&] {
        trace(kTransferFrameFromDecoder, channelId, p(frame), crop);
        if (frame == nullptr) return invalidParameter(kApi[kTransferFrameFromDecoder].name, "frame != nullptr");
        // The 32-bit crop flag becomes a bool: 0 is false, any other value true.
        return manager().transferFrame(channelId, frame, crop != 0);
    });
}

uint32_t zvmeDecReleaseFrame(uint32_t channelId, zvmeFrame* frame, uint32_t timeout)
{
    return firewall(kDecReleaseFrame, [&] {
        trace(kDecReleaseFrame, channelId, p(frame), timeout);
        if (frame == nullptr) return invalidParameter(kApi[kDecReleaseFrame].name, "frame != nullptr");
        return manager().releaseFrame(channelId, frame, timeout);
    });
}

uint32_t zvmeGetJpegInfo(zvmeStream* inputStream, zvmeJpegInfo* jpegInfo)
{
    return firewall(kGetJpegInfo, [&] {
        const char* name = kApi[kGetJpegInfo].name;
        trace(kGetJpegInfo, p(inputStream), p(jpegInfo));
        // jpegInfo is checked before inputStream, so when both are null the error names jpegInfo.
        if (jpegInfo == nullptr) return invalidParameter(name, "nullptr != jpegInfo");
        if (inputStream == nullptr) return invalidParameter(name, "nullptr != inputStream");
        return DecoderChannel::getJpegInfo(inputStream, jpegInfo);
    });
}

uint32_t zvmeGetVideoInfo(zvmeStream* inputStream, uint32_t codecType, zvmeVideoInfo* videoInfo)
{
    return firewall(kGetVideoInfo, [&] {
        trace(kGetVideoInfo, p(inputStream), codecType, p(videoInfo));
        if (videoInfo == nullptr) return invalidParameter(kApi[kGetVideoInfo].name, "nullptr != videoInfo");
        // These information and capability calls are static on DecoderChannel and need no channel
        // id or manager.
        return DecoderChannel::getVideoInfo(inputStream, codecType, videoInfo);
    });
}

uint32_t zvmeGetStreamInfoFromDecoder(uint32_t channelId, zvmeStreamInfo* streamInfo)
{
    return firewall(kGetStreamInfoFromDecoder, [&] {
        trace(kGetStreamInfoFromDecoder, channelId, p(streamInfo));
        if (streamInfo == nullptr) {
            return invalidParameter(kApi[kGetStreamInfoFromDecoder].name, "streamInfo != nullptr");
        }
        return manager().getStreamInfo(channelId, streamInfo);
    });
}

uint32_t zvmeGetDecoderStatus(uint32_t channelId, zvmeDecStatus* status)
{
    return firewall(kGetDecoderStatus, [&] {
        trace(kGetDecoderStatus, channelId, p(status));
        if (status == nullptr) return invalidParameter(kApi[kGetDecoderStatus].name, "status != nullptr");
        return manager().getDecoderStatus(channelId, status);
    });
}

uint32_t zvmeJpegDecGetCaps(zvmeJpegCaps* caps)
{
    return firewall(kJpegDecGetCaps, [&] {
        trace(kJpegDecGetCaps, p(caps));
        if (caps == nullptr) return invalidParameter(kApi[kJpegDecGetCaps].name, "nullptr != caps");
        return DecoderChannel::getJpegCaps(caps);
    });
}

uint32_t zvmeVideoDecGetCaps(uint32_t codecType, zvmeVideoCaps* caps)
{
    return firewall(kVideoDecGetCaps, [&] {
        trace(kVideoDecGetCaps, codecType, p(caps));
        if (caps == nullptr) return invalidParameter(kApi[kVideoDecGetCaps].name, "nullptr != caps");
        // Only H.264 (1) and HEVC (2) pass; for example VP9 (4) is logged under the utility's name
        // and answered with kInvalidParam before DecoderChannel is asked.
        if (codecType != ZVME_CODEC_DEC_H264 && codecType != ZVME_CODEC_DEC_HEVC) {
            ZVME_LOG(tarnwick::zvme::kLevelError, "zvmeUtilsVideoDecGetCaps",
                     "zvmeUtilsVideoDecGetCaps only support type H264, HEVC, or AV1");
            return tarnwick::zvme::kInvalidParam;
        }
        return DecoderChannel::getVideoCaps(codecType, caps);
    });
}

uint32_t zvmeGetDecoderAvailableChannels(uint32_t codecType, uint32_t* channels)
{
    return firewall(kGetDecoderAvailableChannels, [&] {
        trace(kGetDecoderAvailableChannels, p(channels));
        if (channels == nullptr) return invalidParameter(kApi[kGetDecoderAvailableChannels].name, "channels != NULL");
        // codecType is passed to the manager but is not among the traced arguments, whose format
        // has a single %p.
        return manager().getDecoderAvailableChannels(codecType, channels);
    });
}

uint32_t zvmeDecGetIdleDpbBufferCount(uint32_t channelId, uint32_t* bufferCount)
{
    return firewall(kDecGetIdleDpbBufferCount, [&] {
        trace(kDecGetIdleDpbBufferCount, channelId, p(bufferCount));
        if (bufferCount == nullptr) {
            return invalidParameter(kApi[kDecGetIdleDpbBufferCount].name, "bufferCount != NULL");
        }
        return manager().getIdleDpbBufferCount(channelId, bufferCount);
    });
}

uint32_t zvmeCreateEncoderChannel(zvmeEncChannelParam* param, uint32_t channelId)
{
    return firewall(kCreateEncoderChannel, [&] {
        trace(kCreateEncoderChannel, p(param), channelId);
        if (param == nullptr) return invalidParameter(kApi[kCreateEncoderChannel].name, "nullptr != param");
        // As for decoders, param is checked first and the initialisation second, before the
        // manager creates the channel.
        if (const uint32_t r = checkInitialized(kCreateEncoderChannel)) return r;
        return manager().createEncoderChannel(param, channelId);
    });
}

uint32_t zvmeDestroyEncoderChannel(uint32_t channelId)
{
    return firewall(kDestroyEncoderChannel, [&] {
        trace(kDestroyEncoderChannel, channelId);
        return manager().DestroyEncoderChannel(channelId);
    });
}

uint32_t zvmeStartEncoder(uint32_t channelId)
{
    return firewall(kStartEncoder, [&] {
        trace(kStartEncoder, channelId);
        return manager().startEncoder(channelId);
    });
}

uint32_t zvmeResetEncoder(uint32_t channelId)
{
    return firewall(kResetEncoder, [&] {
        trace(kResetEncoder, channelId);
        return manager().resetEncoder(channelId);
    });
}

uint32_t zvmeStopEncoder(uint32_t channelId)
{
    return firewall(kStopEncoder, [&] {
        trace(kStopEncoder, channelId);
        return manager().stopEncoder(channelId);
    });
}

uint32_t zvmeSendFrameToEncoder(uint32_t channelId, zvmeFrame* inputFrame, zvmeEncFrameParam* frameParam,
                                uint32_t timeout)
{
    return firewall(kSendFrameToEncoder, [&] {
        const char* name = kApi[kSendFrameToEncoder].name;
        trace(kSendFrameToEncoder, channelId, p(inputFrame), p(frameParam), timeout);
        if (inputFrame == nullptr) return invalidParameter(name, "inputFrame != nullptr");
        // A frame with no data bytes is refused before the channel is reached; frameParam may be
        // null and is passed on as given.
        if (inputFrame->dataSize == 0) return invalidParameter(name, "inputFrame->dataSize > 0");
        return manager().sendFrame(channelId, inputFrame, frameParam, timeout);
    });
}

uint32_t zvmeReceiveStreamFromEncoder(uint32_t channelId, zvmeStream* outputStream, uint32_t timeout)
{
    return firewall(kReceiveStreamFromEncoder, [&] {
        trace(kReceiveStreamFromEncoder, channelId, p(outputStream), timeout);
        if (outputStream == nullptr) {
            return invalidParameter(kApi[kReceiveStreamFromEncoder].name, "outputStream != nullptr");
        }
        return manager().receiveStream(channelId, outputStream);
    });
}

uint32_t zvmeJpegSyncEncoder(uint32_t channelId, zvmeFrame* inputFrame, zvmeStream* outputStream,
                             zvmeEncFrameParam* frameParam, uint32_t timeout)
{
    return firewall(kJpegSyncEncoder, [&] {
        const char* name = kApi[kJpegSyncEncoder].name;
        trace(kJpegSyncEncoder, channelId, p(inputFrame), p(outputStream), p(frameParam), timeout);
        if (inputFrame == nullptr) return invalidParameter(name, "inputFrame != nullptr");
        if (outputStream == nullptr) return invalidParameter(name, "outputStream != nullptr");
        // frameParam is not checked, matching zvmeSendFrameToEncoder, where the header allows it
        // to be null.
        return manager().jpegSyncEncode(channelId, inputFrame, outputStream, frameParam, timeout);
    });
}

uint32_t zvmeEncReleaseStream(uint32_t channelId, zvmeStream* stream, uint32_t timeout)
{
    return firewall(kEncReleaseStream, [&] {
        trace(kEncReleaseStream, channelId, p(stream), timeout);
        if (stream == nullptr) return invalidParameter(kApi[kEncReleaseStream].name, "stream != nullptr");
        return manager().releaseStream(channelId, stream);
    });
}

uint32_t zvmeGetEncoderAvailableChannels(uint32_t* channels)
{
    return firewall(kGetEncoderAvailableChannels, [&] {
        trace(kGetEncoderAvailableChannels, p(channels));
        if (channels == nullptr) return invalidParameter(kApi[kGetEncoderAvailableChannels].name, "channels != NULL");
        return manager().getEncoderAvailableChannels(channels);
    });
}

uint32_t zvmeEncoderVideoCaps(uint32_t codecType, zvmeVideoCaps* caps)
{
    return firewall(kEncoderVideoCaps, [&] {
        trace(kEncoderVideoCaps, codecType, p(caps));
        if (caps == nullptr) return invalidParameter(kApi[kEncoderVideoCaps].name, "nullptr != caps");
        // Only 101, 102 and 103 pass; for example JPEG (100) is logged under the utility's name
        // and answered with kInvalidParam.
        if (codecType != ZVME_CODEC_ENC_H264 && codecType != ZVME_CODEC_ENC_HEVC && codecType != ZVME_CODEC_ENC_AV1) {
            ZVME_LOG(tarnwick::zvme::kLevelError, "zvmeUtilsGetEncoderVideoCaps",
                     "zvmeUtilsGetEncoderVideoCaps only support type H264, HEVC or AV1");
            return tarnwick::zvme::kInvalidParam;
        }
        // A static call on EncoderChannel, like the decoder capability calls, with no channel id
        // involved.
        return EncoderChannel::getVideoCaps(codecType, caps);
    });
}

}  // extern "C"
