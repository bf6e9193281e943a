/* libzmpp-enc: the video and JPEG encoder library. */
#ifndef ZMPP_ENC_H
#define ZMPP_ENC_H

#include "zmpp_types.h"

/* Once per process, before any channel. Non-zero: the library is unusable. */
ZMPP_EXPORT int32_t zmppInitEncoder(const zmppInitParam* init);

/* 0 with a non-zero handle, else a failure. */
ZMPP_EXPORT int32_t zmppEncCreateChannel(zmppHandle* handle, const zmppEncChannelParam* param);
ZMPP_EXPORT int32_t zmppEncDestroyChannel(zmppHandle* handle);
/* The number of free encoder channels on the device (negative: failure). */
ZMPP_EXPORT int32_t zmppEncGetAvailableChannels(int fd, uint32_t* channels);

/* One frame in, at most one stream out: 0 a stream; 21 call again; a frame
 * whose end-of-stream marker is 2 flushes (streams, then 101); -202 the
 * channel is gone. frameParam may be null. */
ZMPP_EXPORT int32_t zmppEncEncodeFrame(zmppHandle handle, const zmppFrame* frame, const zmppEncFrameParam* frameParam,
                                       zmppStream* stream, uint32_t timeout);
/* Returns the buffer of a stream received from zmppEncEncodeFrame. */
ZMPP_EXPORT int32_t zmppEncReleaseStream(zmppHandle handle, const zmppStream* stream);
ZMPP_EXPORT int32_t zmppEncGetVideoCaps(uint32_t codecType, zmppVideoCaps* caps);

#endif
