/*
 * Wraps one channel of the encoder library and adds its own state machine and output queue.
 * sendFrame encodes a frame into a fresh shared zmppStream, counts it in inFlight_ and pushes it
 * into the fixed ring guarded by queueMu_. receiveStream pops from that ring, and releaseStream
 * hands the buffer back to the library and lowers inFlight_, which lets a blocked sendFrame go on
 * once fewer than outbufNum streams are out. state_ is set to kCreated by create and to kStarted
 * by start, and sendFrame needs kStarted; stop moves through kStopping to kStopped, draining the
 * library with end-of-stream frames whose outputs join the same ring. jpegSyncEncoder skips the
 * ring and the counter and writes the result straight into the caller's stream.
 */
#include "zvme_encoder.h"

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>

#include "zmpp_enc.h"
#include "zvme_log.h"
#include "zvme_records.h"
#include "zvme_result.h"
#include "zvme_system.h"
#include "zvme_waits.h"

namespace tarnwick {
namespace zvme {
namespace {

// Returned when sendFrame's wait reaches its time-out, or when the ring stays full after every
// retry in sendFrame or stop.
constexpr uint32_t kQueueFull = 404007;
// Returned by sendFrame and stop when state_ is not kStarted.
constexpr uint32_t kStatusInvalid = 404009;
// create returns this when the library reports success but gives no handle.
constexpr uint32_t kChannelCreateError = 405001;
// stop returns this when the library keeps asking for the flush to be repeated.
constexpr uint32_t kFlushTimeout = 402007;
// receiveStream finds the ring empty while state_ is below kStopped.
constexpr uint32_t kWaitMoreData = 401001;
// receiveStream finds the ring empty once state_ is at or above kStopped.
constexpr uint32_t kEndOfStream = 401002;
// The time-out handed to each flush encode call in stop.
constexpr uint32_t kFlushTimeoutMs = 4000;

// Both bounds are inclusive.
bool inRange(uint32_t v, uint32_t low, uint32_t high) { return v >= low && v <= high; }

uint32_t checkParam(const zvmeEncChannelParam* p)
{
    if (p == nullptr) return invalidParameter("create", "nullptr != param");
    // Counts above the maximum are refused before the zero check, so that message comes first.
    if (p->outbufNum > ZVME_ENC_MAX_OUTBUF_NUM) {
        return invalidParameter("create", "param->outbufNum <= ZVME_ENC_MAX_OUTBUF_NUM");
    }
    // No stream could ever be handed out: every send would wait.
    if (p->outbufNum == 0) return invalidParameter("create", "param->outbufNum > 0");
    const uint32_t codec = p->codecType;
    if (codec != ZVME_CODEC_ENC_JPEG && codec != ZVME_CODEC_ENC_H264 && codec != ZVME_CODEC_ENC_HEVC &&
        codec != ZVME_CODEC_ENC_AV1) {
        return invalidParameter("create",
                                "param->codecType == ZVME_CODEC_ENC_JPEG || param->codecType == ZVME_CODEC_ENC_HEVC "
                                "|| param->codecType == ZVME_CODEC_ENC_H264 || ZVME_CODEC_ENC_AV1 == "
                                "param->codecType");
    }
    // Only HEVC and AV1 get the video size check here; H264 passes the codec check with no size
    // check in this function.
    if (codec == ZVME_CODEC_ENC_HEVC || codec == ZVME_CODEC_ENC_AV1) {
        const zvmeEncVideoConfig& v = p->videoConfig;
        if (!inRange(v.width, ZVME_ENC_VIDEO_MIN_WIDTH, ZVME_ENC_VIDEO_MAX_WIDTH) ||
            !inRange(v.height, ZVME_ENC_VIDEO_MIN_HEIGHT, ZVME_ENC_VIDEO_MAX_HEIGHT)) {
            return invalidParameter("create",
                                    "param->videoConfig.width >= ZVME_ENC_VIDEO_MIN_WIDTH && param->videoConfig.width "
                                    "<= ZVME_ENC_VIDEO_MAX_WIDTH && param->videoConfig.height >= "
                                    "ZVME_ENC_VIDEO_MIN_HEIGHT && param->videoConfig.height <= "
                                    "ZVME_ENC_VIDEO_MAX_HEIGHT");
        }
    }
    // JPEG is checked on its coding size, not on videoConfig.
    if (codec == ZVME_CODEC_ENC_JPEG) {
        const zvmeEncJpegConfig& j = p->jpegConfig;
        if (!inRange(j.codingWidth, ZVME_ENC_JPEG_MIN_WIDTH, ZVME_ENC_JPEG_MAX_WIDTH) ||
            !inRange(j.codingHeight, ZVME_ENC_JPEG_MIN_HEIGHT, ZVME_ENC_JPEG_MAX_HEIGHT)) {
            return invalidParameter("create",
                                    "param->jpegConfig.codingWidth >= ZVME_ENC_JPEG_MIN_WIDTH && "
                                    "param->jpegConfig.codingWidth <= ZVME_ENC_JPEG_MAX_WIDTH && "
                                    "param->jpegConfig.codingHeight >= ZVME_ENC_JPEG_MIN_HEIGHT && "
                                    "param->jpegConfig.codingHeight <= ZVME_ENC_JPEG_MAX_HEIGHT");
        }
    }
    return 0;
}

// The lines of the video configuration in the dump: label, offset in the
// library's configuration, and how the word prints.
enum class Print { kUnsigned, kSigned, kFloat };
struct DumpLine {
    const char* label;
    // Byte offset of the line's 32-bit word inside the library's videoConfig.
    uint16_t offset;
    Print print;
};
// Offsets step by 4 bytes from 0 to 180, one word per line.
constexpr DumpLine kVideoLines[] = {
    {"    profile: ", 0, Print::kUnsigned},
    {"    level: ", 4, Print::kUnsigned},
    {"    width: ", 8, Print::kUnsigned},
    {"    height: ", 12, Print::kUnsigned},
    {"    frameRate.numerator: ", 16, Print::kUnsigned},
    {"    frameRate.denominator: ", 20, Print::kUnsigned},
    {"    bitDepthLuma: ", 24, Print::kUnsigned},
    {"    bitDepthChroma: ", 28, Print::kUnsigned},
    {"    gopSize: ", 32, Print::kUnsigned},
    {"    gdrDuration: ", 36, Print::kUnsigned},
    {"    lookaheadDepth: ", 40, Print::kUnsigned},
    {"    qualityMode: ", 44, Print::kUnsigned},
    {"    tune: ", 48, Print::kUnsigned},
    {"    keyInt: ", 52, Print::kUnsigned},
    {"    crf: ", 56, Print::kSigned},
    {"    cqp: ", 60, Print::kUnsigned},
    {"    llRc: ", 64, Print::kUnsigned},
    {"    bitRate: ", 68, Print::kUnsigned},
    {"    initQp: ", 72, Print::kUnsigned},
    {"    vbvBufSize: ", 76, Print::kUnsigned},
    {"    vbvMaxRate: ", 80, Print::kUnsigned},
    {"    intraQpDelta: ", 84, Print::kSigned},
    {"    qpMinI: ", 88, Print::kUnsigned},
    {"    qpMaxI: ", 92, Print::kUnsigned},
    {"    qpMinPB: ", 96, Print::kUnsigned},
    {"    qpMaxPB: ", 100, Print::kUnsigned},
    {"    vbr: ", 104, Print::kUnsigned},
    {"    aqStrength: ", 108, Print::kFloat},
    {"    P2B: ", 112, Print::kUnsigned},
    {"    bBPyramid: ", 116, Print::kUnsigned},
    {"    maxFrameSizeMultiple: ", 120, Print::kFloat},
    {"    maxFrameSize: ", 124, Print::kSigned},
    {"    roiType: ", 128, Print::kUnsigned},
    {"    roiMapDeltaQpBlockUnit: ", 132, Print::kUnsigned},
    {"    roiMapQpDeltaVersion: ", 136, Print::kUnsigned},
    {"    maxBFrames: ", 140, Print::kUnsigned},
    {"    hrd: ", 144, Print::kUnsigned},
    {"    pictureSkip: ", 148, Print::kUnsigned},
    {"    vfr: ", 152, Print::kUnsigned},
    {"    svcTLayers: ", 156, Print::kUnsigned},
    {"    alignmentEnable: ", 160, Print::kUnsigned},
    {"    colorConversionType: ", 164, Print::kUnsigned},
    {"    sliceSize: ", 168, Print::kUnsigned},
    {"    ltrInterval: ", 172, Print::kUnsigned},
    {"    ltrQpDelta: ", 176, Print::kSigned},
    {"    ltrRefGap: ", 180, Print::kUnsigned},
};
// The assert checks only the number of entries, not that each offset matches the record's layout.
static_assert(sizeof(kVideoLines) / sizeof(kVideoLines[0]) == 46, "every field of the library's configuration");

void dumpParam(const zmppEncChannelParam& p)
{
    std::ostringstream out;
    out << "Enc Channel Param: KX9 2.5.7 (" << sizeof p << " bytes)\n";
    out << "  device: " << static_cast<int32_t>(p.device) << "\n";
    out << "  codecType: " << p.codecType << "\n";
    out << "  coreMode: " << p.coreMode << "\n";
    out << "  outbufNum: " << p.outbufNum << "\n";
    out << "  enProfiling: " << p.enProfiling << "\n";
    // Every codec other than JPEG prints videoConfig through the table.
    if (p.codecType != ZVME_CODEC_ENC_JPEG) {
        out << "  videoConfig: \n";
        const auto* base = reinterpret_cast<const uint8_t*>(&p.videoConfig);
        for (const DumpLine& l : kVideoLines) {
            uint32_t word = 0;
            // memcpy reads the word at any offset without relying on its alignment or type.
            std::memcpy(&word, base + l.offset, sizeof word);
            out << l.label;
            if (l.print == Print::kSigned) {
                out << static_cast<int32_t>(word);
            } else if (l.print == Print::kFloat) {
                float f = 0;
                // The bits are copied, not converted: a word holding the bits of 1.0f prints as 1,
                // not as 1065353216.
                std::memcpy(&f, &word, sizeof f);
                out << f;
            } else {
                out << word;
            }
            out << "\n";
        }
    } else {
        const zmppEncJpegConfig& j = p.jpegConfig;
        out << "  jpegConfig: \n";
        out << "    codingWidth: " << j.codingWidth << "\n";
        out << "    codingHeight: " << j.codingHeight << "\n";
        out << "    frameType: " << j.frameType << "\n";
        out << "    comLength: " << j.comLength << "\n";
        out << "    pCom: ";
        // The comment is read no further than its stated length.
        if (j.pCom != 0) {
            // pCom holds the address as an integer and is turned back into a pointer here.
            const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(j.pCom));
            // strnlen stops at the first NUL or at comLength: with comLength 5 and the text "hello
            // world", "hello" is printed.
            out << std::string(text, strnlen(text, j.comLength));
        }
        out << "\n";
        out << "    losslessEn: " << j.losslessEn << "\n";
    }
    ZVME_LOG(kLevelTrace, "dumpParam", "%s", out.str().c_str());
}

// Turns the integer handle into a pointer only so it can be printed with %p.
void* handleText(zmppHandle h) { return reinterpret_cast<void*>(static_cast<uintptr_t>(h)); }

}  // namespace

EncoderChannel::EncoderChannel() : dump_(envSwitchOn("ZVME_DUMP_CFG")) {}

uint32_t EncoderChannel::create(const zvmeEncChannelParam* param, int device)
{
    if (const uint32_t c = checkParam(param)) return c;
    zmppEncChannelParam lib;
    toLibrary(*param, device, forcedProfiling(), &lib);
    if (dump_) dumpParam(lib);
    // A local handle keeps handle_ unchanged unless creation succeeds.
    zmppHandle handle = 0;
    const int32_t r = zmppEncCreateChannel(&handle, &lib);
    if (r != 0 || handle == 0) {
        ZVME_LOG(kLevelError, "create", " Create zmpp enccoder channel failed! error code = %d", r);
        // A library that answers success without a channel has created none.
        return r == 0 ? kChannelCreateError : convertZmppErrorCode2ZvmeErrorCode(r);
    }
    handle_ = handle;
    // limit_ is the bound on streams out at once that sendFrame waits on.
    limit_ = param->outbufNum;
    ZVME_LOG(kLevelDebug, "create", " Create zmpp encoder channel success!");
    saved_ = *param;
    state_.store(kCreated);
    // valid_ lets destroy call the library; sendFrame clears it when the library reports the
    // encoder gone.
    valid_.store(true);
    return 0;
}

uint32_t EncoderChannel::start()
{
    // No library call and no state check: any state is overwritten with kStarted, which is what
    // sendFrame requires.
    state_.store(kStarted);
    return 0;
}

bool EncoderChannel::tryPush(const StreamRef& stream)
{
    std::lock_guard<std::mutex> lock(queueMu_);
    if (count_ >= kQueueCapacity) return false;
    // The new entry goes after the last one, wrapping round: if kQueueCapacity were 4, head_ 3 and
    // count_ 2 would put it in slot 1.
    ring_[(head_ + count_) % kQueueCapacity] = stream;
    ++count_;
    return true;
}

bool EncoderChannel::pushWithRetry(const StreamRef& stream)
{
    // Up to kPushTries attempts, with a pollPause after each one that fails.
    for (int tries = 0; tries < kPushTries; ++tries) {
        if (tryPush(stream)) return true;
        pollPause();
    }
    return false;
}

EncoderChannel::StreamRef EncoderChannel::pop()
{
    std::lock_guard<std::mutex> lock(queueMu_);
    if (count_ == 0) return nullptr;
    // Moving out leaves the slot empty, so the ring keeps no extra reference to a popped stream.
    StreamRef s = std::move(ring_[head_]);
    head_ = (head_ + 1) % kQueueCapacity;
    --count_;
    return s;
}

size_t EncoderChannel::queued()
{
    std::lock_guard<std::mutex> lock(queueMu_);
    // The count can change as soon as the lock is released.
    return count_;
}

uint32_t EncoderChannel::sendFrame(const zvmeFrame* frame, const zvmeEncFrameParam* frameParam, uint32_t timeout)
{
    if (frame == nullptr) return invalidParameter("sendFrame", "nullptr != frame");
    const uint32_t state = state_.load();
    if (state != kStarted) {
        ZVME_LOG(kLevelError, "sendFrame", " Zmpp encoder channel status error, status: %d", static_cast<int>(state));
        return kStatusInvalid;
    }
    // Back-pressure: wait while `outbufNum` streams are out, no longer than
    // the call's time-out, and no longer than the channel runs (a stop, and
    // so a destroy, from another thread ends the wait).
    const auto begin = std::chrono::steady_clock::now();
    // The counter is read again on each pass; the wait ends as soon as fewer than limit_ streams
    // are out.
    for (int32_t out = inFlight_.load(); static_cast<int64_t>(limit_) <= out; out = inFlight_.load()) {
        ZVME_LOG(kLevelWarn, "sendFrame", "Zmpp encoder channel send stream %u block (%d/%d)!",
                 static_cast<unsigned>(frame->pts), out, static_cast<int>(limit_));
        const uint32_t now = state_.load();
        // A stop from another thread sets kStopping, which ends the wait here.
        if (now != kStarted) {
            ZVME_LOG(kLevelError, "sendFrame", " Zmpp encoder channel status error, status: %d", static_cast<int>(now));
            return kStatusInvalid;
        }
        // With timeout 0, the first blocked pass returns kQueueFull, since the elapsed time is
        // already at least 0 ms.
        if (std::chrono::steady_clock::now() - begin >= std::chrono::milliseconds(timeout)) {
            ZVME_LOG(kLevelError, "sendFrame", "Zmpp encoder channel send stream %u timed out after %u ms (%d/%d)",
                     static_cast<unsigned>(frame->pts), timeout, out, static_cast<int>(limit_));
            return kQueueFull;
        }
        pollPause();
    }
    zmppFrame libFrame;
    toLibrary(*frame, &libFrame);
    zmppEncFrameParam libParam;
    // libParam is only filled, and only passed on, when frameParam is given.
    if (frameParam != nullptr) toLibrary(*frameParam, &libParam);
    auto stream = std::make_shared<zmppStream>();  // zeroed
    const int32_t r =
        zmppEncEncodeFrame(handle_, &libFrame, frameParam != nullptr ? &libParam : nullptr, stream.get(), timeout);
    if (r == 0) {
        // The stream is counted before it becomes visible in the ring, so a releaseStream on
        // another thread cannot lower inFlight_ before it was raised.
        inFlight_.fetch_add(1);
        // Tells stop that the library may hold frames that need flushing.
        sentAny_.store(true);
        if (pushWithRetry(stream)) {
            ZVME_LOG(kLevelDebug, "sendFrame", "Zmpp encode channel send stream success!");
            return 0;
        }
        // Nobody will receive it: its buffer goes back to the library and it
        // no longer counts as handed out.
        (void)zmppEncReleaseStream(handle_, stream.get());
        inFlight_.fetch_sub(1);
        ZVME_LOG(kLevelDebug, "sendFrame", "encoder input frame queue full");
        return kQueueFull;
    }
    if (r < 0) {
        ZVME_LOG(kLevelError, "sendFrame", " Zmpp encoder channel send frame failed! error code = %d", r);
        // Once the library reports the encoder gone, destroy no longer calls the library.
        if (r == ZMPP_ERR_ENCODER_GONE) valid_.store(false);
    } else {
        // Positive results are logged as warnings and returned converted, as negative ones are.
        ZVME_LOG(kLevelWarn, "sendFrame", " Zmpp encoder channel send frame warning code = %d", r);
    }
    return convertZmppErrorCode2ZvmeErrorCode(r);
}

uint32_t EncoderChannel::receiveStream(zvmeStream* stream)
{
    if (stream == nullptr) return invalidParameter("receiveStream", "nullptr != stream");
    StreamRef s = pop();
    if (!s) {
        // An empty ring means wait until the state reaches kStopped, and end of stream from then
        // on.
        if (state_.load() < kStopped) {
            ZVME_LOG(kLevelDebug, "receiveStream", "encoder wait more data");
            return kWaitMoreData;
        }
        ZVME_LOG(kLevelDebug, "receiveStream", "encoder in stopped state");
        return kEndOfStream;
    }
    // Zeroed first, so fields the conversion does not set reach the caller as 0.
    std::memset(stream, 0, sizeof *stream);
    // The stream stays counted in inFlight_ until the caller passes it to releaseStream.
    fromLibrary(*s, stream);
    return 0;
}

uint32_t EncoderChannel::releaseStream(const zvmeStream* stream)
{
    if (stream == nullptr) return invalidParameter("releaseStream", "nullptr != stream");
    zmppStream lib;
    toLibrary(*stream, &lib);
    const int32_t r = zmppEncReleaseStream(handle_, &lib);
    // The counter is lowered only when the library accepts the release, so a failed release keeps
    // holding back sendFrame.
    if (r != 0) return convertZmppErrorCode2ZvmeErrorCode(r);
    inFlight_.fetch_sub(1);
    return 0;
}

uint32_t EncoderChannel::jpegSyncEncoder(const zvmeFrame* frame, zvmeStream* stream,
                                         const zvmeEncFrameParam* frameParam, uint32_t timeout)
{
    // No state check, no ring and no inFlight_ change; the caller's stream is converted in as the
    // output record and written back on success.
    if (frame == nullptr) return invalidParameter("jpegSyncEncoder", "nullptr != frame");
    if (stream == nullptr) return invalidParameter("jpegSyncEncoder", "nullptr != stream");
    zmppFrame libFrame;
    toLibrary(*frame, &libFrame);
    zmppStream libStream;
    toLibrary(*stream, &libStream);
    zmppEncFrameParam libParam;
    if (frameParam != nullptr) toLibrary(*frameParam, &libParam);
    const int32_t r =
        zmppEncEncodeFrame(handle_, &libFrame, frameParam != nullptr ? &libParam : nullptr, &libStream, timeout);
    if (r != 0) {
        ZVME_LOG(kLevelError, "jpegSyncEncoder", " Zmpp encoder channel jpeg encode failed! error code = %d", r);
        return convertZmppErrorCode2ZvmeErrorCode(r);
    }
    // A later stop will then flush.
    sentAny_.store(true);
    fromLibrary(libStream, stream);
    return 0;
}

uint32_t EncoderChannel::stop()
{
    const uint32_t state = state_.load();
    if (state != kStarted) {
        ZVME_LOG(kLevelError, "stop", " Zmpp encoder channel status error, status: %d", static_cast<int>(state));
        return kStatusInvalid;
    }
    // kStopping at once makes a sendFrame blocked on another thread give up with kStatusInvalid.
    state_.store(kStopping);
    // With no frame ever encoded there is nothing to flush.
    if (!sentAny_.load()) {
        state_.store(kStopped);
        return 0;
    }
    zmppFrame flush;
    std::memset(&flush, 0, sizeof flush);
    // An all-zero frame carrying only the end-of-stream marker.
    flush.eos = kFlushMarker;
    int repeats = 0;
    for (;;) {
        auto stream = std::make_shared<zmppStream>();
        const int32_t r = zmppEncEncodeFrame(handle_, &flush, nullptr, stream.get(), kFlushTimeoutMs);
        // The end-of-stream answer carries nothing to queue and ends the flush.
        if (r == ZMPP_WARN_EOS) {
            ZVME_LOG(kLevelDebug, "stop", "zmpp_RSLT_WARN_EOS: total output %p", handleText(handle_));
            break;
        }
        if (stream->remain != 0) {
            ZVME_LOG(kLevelDebug, "stop", "[%p] Do flush job for remained frame", handleText(handle_));
        }
        if (r == ZMPP_WARN_FLUSH_AGAIN) {
            // The library may ask again, but not for ever.
            if (++repeats < kPushTries) continue;
            ZVME_LOG(kLevelError, "stop", "[%p] encoder flush still asked to repeat after %d calls",
                     handleText(handle_), repeats);
            // This return, like the kQueueFull one below, leaves state_ at kStopping, so a second
            // stop call returns kStatusInvalid.
            return kFlushTimeout;
        }
        repeats = 0;
        ZVME_LOG(kLevelDebug, "stop", "[%p]zmppEncodeFrame, Done: %d, stream size: %d", handleText(handle_), r,
                 static_cast<int>(stream->len));
        // Any other non-zero answer also ends the flush and the state still reaches kStopped.
        if (r != 0) break;
        // Each flushed output joins the ring, so receiveStream hands it out before reporting end
        // of stream.
        if (!pushWithRetry(stream)) {
            (void)zmppEncReleaseStream(handle_, stream.get());
            ZVME_LOG(kLevelDebug, "stop", "encoder flush input frame queue full");
            return kQueueFull;
        }
    }
    state_.store(kStopped);
    return 0;
}

uint32_t EncoderChannel::getStatus(uint32_t* state)
{
    if (state == nullptr) return invalidParameter("getStatus", "nullptr != state");
    *state = state_.load();
    return 0;
}

uint32_t EncoderChannel::destroy()
{
    // When valid_ is false the library is not called, and success is still logged and returned.
    if (valid_.load()) {
        const int32_t r = zmppEncDestroyChannel(&handle_);
        if (r != 0) {
            ZVME_LOG(kLevelError, "destroy", " Destroy zmpp enccoder channel failed! error code = %d", r);
            return convertZmppErrorCode2ZvmeErrorCode(r);
        }
    }
    ZVME_LOG(kLevelDebug, "destroy", " Destroy zmpp encoder channel success!");
    return 0;
}

uint32_t EncoderChannel::getEncAvailableChannels(int device, uint32_t* channels)
{
    // A negative device is refused before the library is called.
    if (device < 0) return invalidParameter("getEncAvailableChannels", "devFd >= 0");
    if (channels == nullptr) return invalidParameter("getEncAvailableChannels", "channels != nullptr");
    return countOrFailure(zmppEncGetAvailableChannels(device, channels), channels);
}

uint32_t EncoderChannel::getVideoCaps(uint32_t codecType, zvmeVideoCaps* caps)
{
    zmppVideoCaps lib;
    std::memset(&lib, 0, sizeof lib);
    (void)zmppEncGetVideoCaps(codecType, &lib);
    // A null caps skips only the copy; 0 is returned in every case.
    if (caps != nullptr) std::memcpy(caps, &lib, sizeof lib);
    return 0;
}

}  // namespace zvme
}  // namespace tarnwick
