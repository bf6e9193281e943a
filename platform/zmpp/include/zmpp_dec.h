/* libzmpp-dec: the video and JPEG decoder library. */
#ifndef ZMPP_DEC_H
#define ZMPP_DEC_H

#include "zmpp_types.h"

/* Once per process, before any channel. Non-zero: the library is unusable. */
ZMPP_EXPORT int32_t zmppInitDecoder(const zmppInitParam* init);

/* 0 with a non-zero handle, else a failure. */
ZMPP_EXPORT int32_t zmppDecCreateChannel(zmppHandle* handle, const zmppDecChannelParam* param);
ZMPP_EXPORT int32_t zmppDecDestroyChannel(zmppHandle* handle);
/* The number of free channels of this codec type on the device (negative: failure). */
ZMPP_EXPORT int32_t zmppDecGetAvailableChannels(int fd, uint32_t codecType, uint32_t* channels);

ZMPP_EXPORT int32_t zmppDecStart(zmppHandle handle);
/* Ends input; decoded frames stay receivable. */
ZMPP_EXPORT int32_t zmppDecStop(zmppHandle handle);
/* 0 accepted; 10 send the same stream again after receiving; -107 the
 * channel lost its stream configuration. */
ZMPP_EXPORT int32_t zmppDecSendStream(zmppHandle handle, const zmppStream* stream, uint32_t timeout);
/* 0 fills the frame; 100 no frame ready; 101 end of stream. */
ZMPP_EXPORT int32_t zmppDecReceiveFrame(zmppHandle handle, zmppFrame* frame, zmppDecReceiveOption* option,
                                        uint32_t timeout);
ZMPP_EXPORT int32_t zmppDecReleaseFrame(zmppHandle handle, const zmppFrame* frame, uint32_t timeout);
ZMPP_EXPORT int32_t zmppDecTransferFrame(zmppHandle handle, zmppFrame* frame, bool crop);
ZMPP_EXPORT int32_t zmppDecGetStreamInfo(zmppHandle handle, zmppStreamInfo* info);
ZMPP_EXPORT int32_t zmppDecGetStatus(zmppHandle handle, zmppDecStatus* status);
/* The number of idle picture buffers (negative: failure). */
ZMPP_EXPORT int32_t zmppDecGetIdleDpbBufferCount(zmppHandle handle, uint32_t* count);

ZMPP_EXPORT int32_t zmppDecGetJpegInfo(const zmppStream* stream, zmppJpegInfo* info);
ZMPP_EXPORT int32_t zmppDecGetVideoInfo(const zmppStream* stream, uint32_t codecType, zmppVideoInfo* info);
ZMPP_EXPORT int32_t zmppDecGetJpegCaps(zmppJpegCaps* caps);
ZMPP_EXPORT int32_t zmppDecGetVideoCaps(uint32_t codecType, zmppVideoCaps* caps);

#endif
