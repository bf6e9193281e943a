// The process-wide registry of decoder and encoder channels, kept by
// caller-chosen ids in two separate name spaces. Each channel has its own
// video device descriptor, opened for the calling thread's device.
//
// Entries are shared and counted: an operation holds its channel only for
// the duration of the call, without the map's lock, and a destroy first
// removes the entry and then waits until no other thread is inside the
// channel before ending it. Threads remember the entries they looked up, so
// steady-state calls take no lock shared between channels.
#ifndef ZVME_CHANNEL_MANAGER_H
#define ZVME_CHANNEL_MANAGER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "zvme.h"
#include "zvme_decoder.h"
#include "zvme_encoder.h"

namespace tarnwick {
namespace zvme {

// Opens the video node of the calling thread's device: /dev/zv_video<n>, or
// the render node when the device has no video node. 0 with the device and
// descriptor; 405001 when libzvcm cannot tell the device, 402008 when the
// node does not open.
uint32_t openDevice(uint32_t* devId, int* devFd);

// Opens a device node for reading and writing: never blocks in the open,
// and takes only a character device (a FIFO, a directory, a regular file or
// a link to one is refused). The descriptor, or -1 with errno set.
int openVideoNode(const char* path);

// One name space of channels (decoder or encoder).
template <typename Channel>
class ChannelMap {
public:
    struct Slot {
        uint32_t devId = 0;
        int devFd = -1;
        std::unique_ptr<Channel> channel;
        std::atomic<int> users{0};       // threads inside the channel now
        std::atomic<bool> dying{false};  // removed from the map; its destroy waits for the users
        std::mutex mu;
        std::condition_variable idle;
    };

    // A channel held for one call.
    class Ref {
    public:
        Ref() = default;
        explicit Ref(Slot* s) : slot_(s) {}
        Ref(Ref&& o) noexcept : slot_(o.slot_) { o.slot_ = nullptr; }
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        Ref& operator=(Ref&&) = delete;
        ~Ref() { release(slot_); }
        explicit operator bool() const { return slot_ != nullptr && slot_->channel != nullptr; }
        Channel* operator->() const { return slot_->channel.get(); }

    private:
        Slot* slot_ = nullptr;
    };

    std::recursive_mutex mu;
    std::map<uint32_t, std::shared_ptr<Slot>> map;
    // Moves on every removal; a thread's remembered entries are valid only
    // while it has not moved.
    std::atomic<uint64_t> generation{1};

    static void release(Slot* s)
    {
        if (s == nullptr) return;
        if (s->users.fetch_sub(1) == 1 && s->dying.load()) {
            std::lock_guard<std::mutex> lock(s->mu);
            s->idle.notify_all();
        }
    }
};

class ChannelManager {
public:
    static ChannelManager& instance();

    uint32_t createDecoderChannel(const zvmeDecChannelParam* param, uint32_t id);
    uint32_t DestroyDecoderChannel(uint32_t id);
    uint32_t startDecoder(uint32_t id);
    uint32_t stopDecoder(uint32_t id);
    uint32_t resetDecoder(uint32_t id);
    uint32_t sendStream(uint32_t id, const zvmeStream* stream, uint32_t timeout);
    uint32_t receiveFrame(uint32_t id, zvmeFrame* frame, const zvmeDecReceiveOption* option, uint32_t timeout);
    uint32_t jpegSyncDecode(uint32_t id, const zvmeStream* stream, zvmeFrame* frame, uint32_t timeout);
    uint32_t transferFrame(uint32_t id, zvmeFrame* frame, bool crop);
    uint32_t releaseFrame(uint32_t id, const zvmeFrame* frame, uint32_t timeout);
    uint32_t getStreamInfo(uint32_t id, zvmeStreamInfo* info);
    uint32_t getDecoderStatus(uint32_t id, zvmeDecStatus* status);
    uint32_t getIdleDpbBufferCount(uint32_t id, uint32_t* count);
    uint32_t getDecoderAvailableChannels(uint32_t codecType, uint32_t* channels);

    uint32_t createEncoderChannel(const zvmeEncChannelParam* param, uint32_t id);
    uint32_t DestroyEncoderChannel(uint32_t id);
    uint32_t startEncoder(uint32_t id);
    uint32_t stopEncoder(uint32_t id);
    uint32_t resetEncoder(uint32_t id);
    uint32_t sendFrame(uint32_t id, const zvmeFrame* frame, const zvmeEncFrameParam* frameParam, uint32_t timeout);
    uint32_t receiveStream(uint32_t id, zvmeStream* stream);
    uint32_t releaseStream(uint32_t id, const zvmeStream* stream);
    uint32_t jpegSyncEncode(uint32_t id, const zvmeFrame* frame, zvmeStream* stream,
                            const zvmeEncFrameParam* frameParam, uint32_t timeout);
    uint32_t getEncoderAvailableChannels(uint32_t* channels);

    // Destroys every channel (ids in ascending order, results ignored); 0.
    uint32_t uninitialize();

    // For tests: the number of channels of each kind.
    size_t decoderCount();
    size_t encoderCount();

    // The channel of an id held for one call (null after the look-up's
    // error line when the id is not registered). Public for tests.
    ChannelMap<DecoderChannel>::Ref decoder(uint32_t id);
    ChannelMap<EncoderChannel>::Ref encoder(uint32_t id);

private:
    ChannelManager() = default;

    ChannelMap<DecoderChannel> dec_;
    ChannelMap<EncoderChannel> enc_;
};

}  // namespace zvme
}  // namespace tarnwick

#endif
