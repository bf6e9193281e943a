// Stand-in of the video encoder library libzmpp-enc: one stream per encoded
// frame, a flush (a frame whose end-of-stream marker is 2) answered with a
// few streams and then 101, scripted results and a record of every call
// (zmpp_standin.h).
#include <cstring>

#include "standin_core.h"
#include "zmpp_enc.h"

namespace {

using zmpp_standin::Call;

// An encoder channel, owned by g_state.channels from creation until destroy or reset; its address
// is the handle.
struct EncChannel {
    zmppEncChannelParam param{};
    int64_t flushLeft = -1;  // streams the running flush still yields; -1: no flush running
    // Counts ordinary frames only; flush streams use it as their pts, so after three frames each
    // flush stream has pts 3.
    uint64_t encoded = 0;
    // Every stream of the channel points into this array, so its bytes are reachable only while
    // the channel exists.
    uint8_t bitstream[64] = {0, 0, 0, 1, 0x67};
};

zmpp_standin::State<EncChannel> g_state;

// The frame's eos value that starts or continues a flush.
constexpr uint32_t kFlushMarker = 2;

void fillStream(zmppStream* s, const EncChannel* c, uint64_t pts, uint32_t len)
{
    s->stream = reinterpret_cast<uintptr_t>(c->bitstream);
    s->len = len;
    s->pts = pts;
}

}  // namespace

extern "C" {

ZMPP_STANDIN_DEFINE(Enc, g_state)

int32_t zmppInitEncoder(const zmppInitParam* init)
{
    return zmpp_standin::initLibrary(g_state, "zmppInitEncoder", init);
}

int32_t zmppEncCreateChannel(zmppHandle* handle, const zmppEncChannelParam* param)
{
    return zmpp_standin::createChannel(g_state, "zmppEncCreateChannel", handle, param, [](EncChannel&) {});
}

int32_t zmppEncDestroyChannel(zmppHandle* handle)
{
    // The script is consumed before the handle is looked up; a scripted 0 still destroys the
    // channel.
    Call<EncChannel> call(g_state, "zmppEncDestroyChannel", handle != nullptr ? *handle : 0);
    if (handle == nullptr) return call.done(-1);
    int32_t s = 0;
    if (call.scripted(&s) && s != 0) return call.done(s);
    EncChannel* c = g_state.find(*handle);
    if (c == nullptr) return call.done(-1);
    g_state.channels.erase(c);
    delete c;
    *handle = 0;
    return call.done(0);
}

int32_t zmppEncGetAvailableChannels(int fd, uint32_t* channels)
{
    Call<EncChannel> call(g_state, "zmppEncGetAvailableChannels", 0);
    call.value(fd).device(fd);
    return call.done(call.scriptedOr(static_cast<int32_t>(g_state.value("available", 8))));
}

int32_t zmppEncEncodeFrame(zmppHandle h, const zmppFrame* frame, const zmppEncFrameParam* frameParam,
                           zmppStream* stream, uint32_t timeout)
{
    // The handle is converted without a lookup; a flush frame ends at once and other frames get a
    // 64-byte stream without counting in encoded.
    if (g_state.instant.load(std::memory_order_relaxed)) {
        auto* c = reinterpret_cast<EncChannel*>(static_cast<uintptr_t>(h));
        if (frame->eos == kFlushMarker) return ZMPP_WARN_EOS;
        fillStream(stream, c, frame->pts, 64);
        return 0;
    }
    // Sleeps before the Call takes the lock, so other calls go on and the busy count includes this
    // one.
    g_state.delay();
    Call<EncChannel> call(g_state, "zmppEncEncodeFrame", h);
    call.record(frame, sizeof *frame).record(frameParam, sizeof *frameParam).record(stream, sizeof *stream);
    call.value(timeout);
    int32_t s = 0;
    const bool scripted = call.scripted(&s);
    if (scripted && s != 0) {
        // A scripted end of stream or error ends any running flush, so the next flush frame starts
        // a fresh count.
        if (s == ZMPP_WARN_EOS || s < 0) {
            if (EncChannel* c = g_state.find(h)) c->flushLeft = -1;
        }
        return call.done(s);
    }
    EncChannel* c = g_state.find(h);
    if (c == nullptr || frame == nullptr || stream == nullptr) return call.done(-1);
    if (frame->eos == kFlushMarker) {
        // Trace with the default 2: the flush frames give a stream with remain 2, one with remain
        // 1, then ZMPP_WARN_EOS, leaving flushLeft at -1.
        if (c->flushLeft < 0) c->flushLeft = g_state.value("flushStreams", 2);
        // A scripted 0 at a count of 0 gives one more stream with remain 1 and leaves the flush
        // running.
        if (c->flushLeft == 0 && !scripted) {
            c->flushLeft = -1;
            return call.done(ZMPP_WARN_EOS);
        }
        if (c->flushLeft > 0) --c->flushLeft;
        fillStream(stream, c, c->encoded, 32);
        // Counts this stream plus those still to come.
        stream->remain = static_cast<uint64_t>(c->flushLeft) + 1;
        return call.done(0);
    }
    ++c->encoded;
    // Length follows the frame size, e.g. dataSize 3110400 gives 388816.
    fillStream(stream, c, frame->pts, frame->dataSize / 8 + 16);
    return call.done(0);
}

int32_t zmppEncReleaseStream(zmppHandle h, const zmppStream* stream)
{
    if (g_state.instant.load(std::memory_order_relaxed)) return 0;
    Call<EncChannel> call(g_state, "zmppEncReleaseStream", h);
    call.record(stream, sizeof *stream);
    int32_t s = 0;
    // Any scripted value, zero included, is returned without checking the handle or stream.
    if (call.scripted(&s)) return call.done(s);
    if (g_state.find(h) == nullptr || stream == nullptr) return call.done(-1);
    return call.done(0);
}

int32_t zmppEncGetVideoCaps(uint32_t codecType, zmppVideoCaps* caps)
{
    Call<EncChannel> call(g_state, "zmppEncGetVideoCaps", 0);
    call.value(codecType);
    const int32_t r = call.scriptedOr(caps == nullptr ? -1 : 0);
    if (r == 0) {
        // Codec type 5, for example, gives 0x200000005.
        caps->formats = 0x200000000ull | codecType;
        caps->maxInstances = 16;
        caps->maxLevel = 51;
        caps->maxProfile = static_cast<uint16_t>(codecType);
        caps->more[0] = 0xa5;
    }
    return call.done(r);
}

}  // extern "C"
