// Stand-in of the video decoder library libzmpp-dec: a small working decoder
// (one frame per stream sent, end of stream once stopped and drained) with
// scripted results and a record of every call (zmpp_standin.h).
#include <cstring>
#include <deque>

#include "standin_core.h"
#include "zmpp_dec.h"

namespace {

using zmpp_standin::Call;

// A decoder channel, owned by g_state.channels from zmppDecCreateChannel until
// zmppDecDestroyChannel or a reset deletes it; its address is the handle callers hold.
struct DecChannel {
    zmppDecChannelParam param{};
    // Start and Stop set this without checking the current value, so Start after Stop goes back to
    // 2; only 3 turns an empty queue into end of stream.
    uint32_t state = 1;            // 1 created, 2 started, 3 stopped
    // Each accepted SendStream appends one pts and each decoding ReceiveFrame pops the front, so
    // frames come out in send order with the pts of their stream.
    std::deque<uint64_t> pending;  // pts of the streams not yet decoded
    // Taken from the "width" and "height" settings when the channel is created; later changes to
    // the settings do not reach an existing channel.
    uint32_t width = 1920, height = 1080;
};

zmpp_standin::State<DecChannel> g_state;

// Reported as both data and bus address of every decoded frame; no memory lies behind it here.
constexpr uint64_t kPictureBase = 0x40000000;

// In instant mode the frame and stream calls skip the lock, the delay, the scripts and the record
// altogether.
bool instant() { return g_state.instant.load(std::memory_order_relaxed); }

void fillFrame(zmppFrame* f, uint32_t width, uint32_t height, uint64_t pts)
{
    f->data = kPictureBase;
    f->busAddress = kPictureBase;
    f->width = width;
    f->height = height;
    f->stride = width;
    // For 1920x1080 this gives 1920*1080*3/2 = 3110400 bytes; stride and crop equal the full size.
    f->dataSize = width * height * 3 / 2;
    f->pts = pts;
    f->cropWidth = width;
    f->cropHeight = height;
}

// The start of a call on a channel: true when its result is already decided
// (a scripted non-zero result, or -1 for a handle that names no channel);
// otherwise *c is the channel and *forced tells a scripted 0.
bool decided(Call<DecChannel>& call, zmppHandle h, DecChannel** c, int32_t* r, bool* forced = nullptr)
{
    int32_t s = 0;
    // The script is consumed before the handle is checked, so a scripted non-zero result wins even
    // over a handle that names no channel.
    const bool scripted = call.scripted(&s);
    // A scripted 0 lets ReceiveFrame hand out a frame even when nothing is pending.
    if (forced != nullptr) *forced = scripted && s == 0;
    if (scripted && s != 0) {
        *r = s;
        return true;
    }
    *c = g_state.find(h);
    if (*c == nullptr) {
        *r = -1;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

// Defines the zmppDecStandin control functions (Reset, Script, Set, GetCall and the rest) over
// this library's g_state.
ZMPP_STANDIN_DEFINE(Dec, g_state)

int32_t zmppInitDecoder(const zmppInitParam* init)
{
    return zmpp_standin::initLibrary(g_state, "zmppInitDecoder", init);
}

int32_t zmppDecCreateChannel(zmppHandle* handle, const zmppDecChannelParam* param)
{
    // The setup runs inside createChannel while the Call holds g_state.mu, so it reads the
    // settings without a lock of its own.
    return zmpp_standin::createChannel(g_state, "zmppDecCreateChannel", handle, param, [](DecChannel& c) {
        c.width = static_cast<uint32_t>(g_state.value("width", 1920));
        c.height = static_cast<uint32_t>(g_state.value("height", 1080));
    });
}

int32_t zmppDecDestroyChannel(zmppHandle* handle)
{
    Call<DecChannel> call(g_state, "zmppDecDestroyChannel", handle != nullptr ? *handle : 0);
    DecChannel* c = nullptr;
    int32_t r = 0;
    // A null pointer returns before decided, so no scripted result is used up.
    if (handle == nullptr) return call.done(-1);
    if (decided(call, *handle, &c, &r)) return call.done(r);
    // Erased before being deleted so find never returns a freed channel; zeroing *handle makes a
    // second destroy get -1.
    g_state.channels.erase(c);
    delete c;
    *handle = 0;
    return call.done(0);
}

int32_t zmppDecGetAvailableChannels(int fd, uint32_t codecType, uint32_t* channels)
{
    Call<DecChannel> call(g_state, "zmppDecGetAvailableChannels", 0);
    call.value(fd).value(codecType).device(fd);
    // The result itself is the count, scripted or the "available" setting (default 8); the
    // channels pointer is not written.
    return call.done(call.scriptedOr(static_cast<int32_t>(g_state.value("available", 8))));
}

int32_t zmppDecStart(zmppHandle h)
{
    Call<DecChannel> call(g_state, "zmppDecStart", h);
    DecChannel* c = nullptr;
    int32_t r = 0;
    if (decided(call, h, &c, &r)) return call.done(r);
    c->state = 2;
    return call.done(0);
}

int32_t zmppDecStop(zmppHandle h)
{
    Call<DecChannel> call(g_state, "zmppDecStop", h);
    DecChannel* c = nullptr;
    int32_t r = 0;
    if (decided(call, h, &c, &r)) return call.done(r);
    c->state = 3;
    return call.done(0);
}

int32_t zmppDecSendStream(zmppHandle h, const zmppStream* stream, uint32_t timeout)
{
    if (instant()) return 0;
    // Sleeps before the Call takes the lock, so other calls proceed meanwhile and
    // zmppDecStandinBusy counts this one.
    g_state.delay();
    Call<DecChannel> call(g_state, "zmppDecSendStream", h);
    call.record(stream, sizeof *stream).value(timeout);
    DecChannel* c = nullptr;
    int32_t r = 0;
    if (decided(call, h, &c, &r)) return call.done(r);
    // Checked after decided, so a scripted result or a bad handle takes precedence over a null
    // stream.
    if (stream == nullptr) return call.done(-1);
    c->pending.push_back(stream->pts);
    return call.done(0);
}

int32_t zmppDecReceiveFrame(zmppHandle h, zmppFrame* frame, zmppDecReceiveOption* option, uint32_t timeout)
{
    if (instant()) {
        // The pts advances by one from whatever the caller left in the frame, e.g. 41 becomes 42,
        // and the size is always 1920x1080.
        fillFrame(frame, 1920, 1080, frame->pts + 1);
        return 0;
    }
    g_state.delay();
    Call<DecChannel> call(g_state, "zmppDecReceiveFrame", h);
    // Records the frame and option as passed in, before they are filled.
    call.record(frame, sizeof *frame).record(option, sizeof *option).value(timeout);
    DecChannel* c = nullptr;
    int32_t r = 0;
    bool forced = false;
    if (decided(call, h, &c, &r, &forced)) return call.done(r);
    if (frame == nullptr) return call.done(-1);
    // Trace: send pts 10 and 20, Stop, then receive gives 10, 20 and ZMPP_WARN_EOS; without Stop
    // the third receive gives ZMPP_WARN_MORE_DATA. A forced 0 skips this and yields pts 0.
    if (c->pending.empty() && !forced) return call.done(c->state == 3 ? ZMPP_WARN_EOS : ZMPP_WARN_MORE_DATA);
    uint64_t pts = 0;
    if (!c->pending.empty()) {
        pts = c->pending.front();
        c->pending.pop_front();
    }
    fillFrame(frame, c->width, c->height, pts);
    // Written after the records were taken, so the recorded option shows the caller's value.
    if (option != nullptr) option->flags = 0xdeadbeef;  // the library may write into its copy
    return call.done(0);
}

int32_t zmppDecReleaseFrame(zmppHandle h, const zmppFrame* frame, uint32_t timeout)
{
    if (instant()) return 0;
    Call<DecChannel> call(g_state, "zmppDecReleaseFrame", h);
    call.record(frame, sizeof *frame).value(timeout);
    DecChannel* c = nullptr;
    int32_t r = 0;
    if (decided(call, h, &c, &r)) return call.done(r);
    // Nothing is freed, since frames point at the fixed base; the call only checks the handle and
    // the pointer.
    return call.done(frame == nullptr ? -1 : 0);
}

int32_t zmppDecTransferFrame(zmppHandle h, zmppFrame* frame, bool crop)
{
    Call<DecChannel> call(g_state, "zmppDecTransferFrame", h);
    call.record(frame, sizeof *frame).value(crop ? 1 : 0);
    DecChannel* c = nullptr;
    int32_t r = 0;
    if (decided(call, h, &c, &r)) return call.done(r);
    if (frame == nullptr) return call.done(-1);
    // Only data moves; busAddress keeps the decoded frame's base.
    frame->data = kPictureBase + 0x1000000;  // the transferred copy
    // The crop fields equal the full size as fillFrame left them, so this changes the size only if
    // the caller changed them.
    if (crop) {
        frame->width = frame->cropWidth;
        frame->height = frame->cropHeight;
    }
    return call.done(0);
}

int32_t zmppDecGetStreamInfo(zmppHandle h, zmppStreamInfo* info)
{
    Call<DecChannel> call(g_state, "zmppDecGetStreamInfo", h);
    call.record(info, sizeof *info);
    DecChannel* c = nullptr;
    int32_t r = 0;
    if (decided(call, h, &c, &r)) return call.done(r);
    if (info == nullptr) return call.done(-1);
    info->words[0] = c->param.codecType;
    info->words[1] = c->width;
    info->words[2] = c->height;
    info->words[3] = static_cast<uint32_t>(c->pending.size());
    return call.done(0);
}

int32_t zmppDecGetStatus(zmppHandle h, zmppDecStatus* status)
{
    Call<DecChannel> call(g_state, "zmppDecGetStatus", h);
    call.record(status, sizeof *status);
    DecChannel* c = nullptr;
    int32_t r = 0;
    if (decided(call, h, &c, &r)) return call.done(r);
    if (status == nullptr) return call.done(-1);
    status->state = c->state;
    status->more[0] = static_cast<uint32_t>(c->pending.size());
    return call.done(0);
}

int32_t zmppDecGetIdleDpbBufferCount(zmppHandle h, uint32_t* count)
{
    Call<DecChannel> call(g_state, "zmppDecGetIdleDpbBufferCount", h);
    int32_t s = 0;
    // Any scripted value, zero included, is returned as is; otherwise the result is the "idle"
    // setting (default 4) and count is not written.
    if (call.scripted(&s)) return call.done(s);
    if (g_state.find(h) == nullptr) return call.done(-1);
    return call.done(static_cast<int32_t>(g_state.value("idle", 4)));
}

int32_t zmppDecGetJpegInfo(const zmppStream* stream, zmppJpegInfo* info)
{
    Call<DecChannel> call(g_state, "zmppDecGetJpegInfo", 0);
    call.record(stream, sizeof *stream);
    const int32_t r = call.scriptedOr(stream == nullptr || info == nullptr ? -1 : 0);
    if (r == 0) {
        // Copies the eight characters of the literal, without its terminating NUL.
        std::memcpy(info->header, "\xff\xd8\xff\xe0JFIF", 8);
        info->width = static_cast<uint32_t>(g_state.value("width", 1920));
        info->height = static_cast<uint32_t>(g_state.value("height", 1080));
    }
    return call.done(r);
}

int32_t zmppDecGetVideoInfo(const zmppStream* stream, uint32_t codecType, zmppVideoInfo* info)
{
    Call<DecChannel> call(g_state, "zmppDecGetVideoInfo", 0);
    call.record(stream, sizeof *stream).value(codecType);
    const int32_t r = call.scriptedOr(stream == nullptr || info == nullptr ? -1 : 0);
    if (r == 0) {
        info->width = static_cast<uint32_t>(g_state.value("width", 1920));
        info->height = static_cast<uint32_t>(g_state.value("height", 1080));
        info->cropValid = 1;
        info->cropWidth = info->width;
        // The crop is eight rows short of the height, e.g. 1080 gives 1072.
        info->cropHeight = info->height - 8;
        info->more[0] = codecType;
    }
    return call.done(r);
}

int32_t zmppDecGetJpegCaps(zmppJpegCaps* caps)
{
    Call<DecChannel> call(g_state, "zmppDecGetJpegCaps", 0);
    const int32_t r = call.scriptedOr(caps == nullptr ? -1 : 0);
    if (r == 0) {
        // Byte i holds i + 1 truncated to 8 bits.
        for (size_t i = 0; i < sizeof caps->bytes; ++i) caps->bytes[i] = static_cast<uint8_t>(i + 1);
    }
    return call.done(r);
}

int32_t zmppDecGetVideoCaps(uint32_t codecType, zmppVideoCaps* caps)
{
    Call<DecChannel> call(g_state, "zmppDecGetVideoCaps", 0);
    call.value(codecType);
    const int32_t r = call.scriptedOr(caps == nullptr ? -1 : 0);
    if (r == 0) {
        // Codec type 5, for example, gives 0x100000005; maxProfile echoes the codec type cut to 16
        // bits.
        caps->formats = 0x100000000ull | codecType;
        caps->maxInstances = 32;
        caps->maxLevel = 62;
        caps->maxProfile = static_cast<uint16_t>(codecType);
        caps->more[99] = 0x5a;
    }
    return call.done(r);
}

}  // extern "C"
