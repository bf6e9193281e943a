// One decoding channel of the decoder library on one opened video device
// descriptor: parameter checks, the fixed library settings, the parameter
// dump and the translation of library results. The channel keeps no state
// of its own beyond the library handle; the manager owns and calls it.
#ifndef ZVME_DECODER_H
#define ZVME_DECODER_H

#include <cstdint>

#include "zmpp_types.h"
#include "zvme.h"

namespace tarnwick {
namespace zvme {

class DecoderChannel {
public:
    DecoderChannel();
    DecoderChannel(const DecoderChannel&) = delete;
    DecoderChannel& operator=(const DecoderChannel&) = delete;

    uint32_t create(const zvmeDecChannelParam* param, int device);
    uint32_t start();
    uint32_t stop();
    uint32_t sendStream(const zvmeStream* stream, uint32_t timeout);
    uint32_t receiveFrame(zvmeFrame* frame, const zvmeDecReceiveOption* option, uint32_t timeout);
    uint32_t transferFrame(zvmeFrame* frame, bool crop);
    uint32_t releaseFrame(const zvmeFrame* frame, uint32_t timeout);
    uint32_t getStreamInfo(zvmeStreamInfo* info);
    uint32_t getStatus(zvmeDecStatus* status);
    uint32_t getIdleDpbBufferCount(uint32_t* count);
    uint32_t destroy();
    zvmeDecChannelParam savedParam() const { return saved_; }

    static uint32_t getJpegInfo(const zvmeStream* stream, zvmeJpegInfo* info);
    static uint32_t getVideoInfo(const zvmeStream* stream, uint32_t codecType, zvmeVideoInfo* info);
    static uint32_t getDecAvailableChannels(int device, uint32_t codecType, uint32_t* channels);
    static uint32_t getJpegCaps(zvmeJpegCaps* caps);
    static uint32_t getVideoCaps(uint32_t codecType, zvmeVideoCaps* caps);

private:
    zmppHandle handle_ = 0;
    zvmeDecChannelParam saved_{};
    const bool dump_;
};

}  // namespace zvme
}  // namespace tarnwick

#endif
