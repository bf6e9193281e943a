// One encoding channel of the encoder library on one opened video device
// descriptor. The library encodes one frame per call; the channel turns that
// into a send/receive interface: its own state, a queue of eight produced
// streams, a count of streams handed out and not yet released (the
// back-pressure that `outbufNum` bounds), and the flush that drains the
// library when the channel stops.
#ifndef ZVME_ENCODER_H
#define ZVME_ENCODER_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "zmpp_types.h"
#include "zvme.h"

namespace tarnwick {
namespace zvme {

class EncoderChannel {
public:
    enum State : uint32_t { kConstructed = 0, kCreated = 1, kStarted = 2, kStopping = 4, kStopped = 5 };
    static constexpr size_t kQueueCapacity = 8;

    EncoderChannel();
    EncoderChannel(const EncoderChannel&) = delete;
    EncoderChannel& operator=(const EncoderChannel&) = delete;

    uint32_t create(const zvmeEncChannelParam* param, int device);
    uint32_t start();
    uint32_t stop();
    uint32_t sendFrame(const zvmeFrame* frame, const zvmeEncFrameParam* frameParam, uint32_t timeout);
    uint32_t receiveStream(zvmeStream* stream);
    uint32_t releaseStream(const zvmeStream* stream);
    uint32_t jpegSyncEncoder(const zvmeFrame* frame, zvmeStream* stream, const zvmeEncFrameParam* frameParam,
                             uint32_t timeout);
    uint32_t getStatus(uint32_t* state);
    uint32_t destroy();
    zvmeEncChannelParam savedParam() const { return saved_; }

    static uint32_t getEncAvailableChannels(int device, uint32_t* channels);
    static uint32_t getVideoCaps(uint32_t codecType, zvmeVideoCaps* caps);

    // For tests: streams handed out and not released, and streams queued.
    int32_t inFlight() const { return inFlight_.load(); }
    size_t queued();

private:
    using StreamRef = std::shared_ptr<zmppStream>;

    // Appends under the queue's lock while fewer than eight are queued,
    // trying 1,000 times 10 ms apart; false when it gave up.
    bool pushWithRetry(const StreamRef& stream);
    bool tryPush(const StreamRef& stream);
    StreamRef pop();

    zmppHandle handle_ = 0;
    zvmeEncChannelParam saved_{};
    std::atomic<uint32_t> state_{kConstructed};
    std::atomic<bool> valid_{false};
    std::atomic<bool> sentAny_{false};
    std::atomic<int32_t> inFlight_{0};
    uint32_t limit_ = 0;
    const bool dump_;

    std::mutex queueMu_;
    std::array<StreamRef, kQueueCapacity> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace zvme
}  // namespace tarnwick

#endif
