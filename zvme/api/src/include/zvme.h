/* libzvme: the media codec API. Video and JPEG decoder and encoder channels
 * on the card's video cores, kept by caller-chosen ids (decoder and encoder
 * ids are separate name spaces).
 *
 * An application initialises libzvcm and sets its device first: a channel
 * opens the video node of the calling thread's device. Every function
 * returns 0 for success or a 40xxxx code (texts "ZVME_ERR: ..." in libzvcm's
 * error table). Records are packed, little-endian, at fixed offsets. */
#ifndef ZVME_H
#define ZVME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
/* Under C++ the layout checks below use static_assert, and under C (the other branch)
   _Static_assert, so a mismatched record fails to compile in either language. */
#define ZVME_ASSERT(cond, what) static_assert(cond, what)
#else
#define ZVME_ASSERT(cond, what) _Static_assert(cond, what)
#endif

#if defined(__GNUC__)
/* With GCC-style compilers each export gets default visibility, so it is exported from the shared
   library whatever default visibility the build sets; other compilers get an empty marker. */
#define ZVME_EXPORT __attribute__((visibility("default")))
#else
#define ZVME_EXPORT
#endif

/* Result codes of the library's own. */
enum {
    /* ZVME_SUCCESS is the only zero; every failure is a nonzero code in the 40xxxx range, so
       callers can test the result as a boolean. */
    ZVME_SUCCESS = 0,
    ZVME_ERR_DEC_RESEND_STREAM = 400010,
    /* zvmeReceiveStreamFromEncoder answers 401001 while nothing is queued and 401002 once the
       channel is stopped, so a caller loops on the first and ends on the second. */
    ZVME_ERR_MORE_DATA = 401001,
    ZVME_ERR_EOS = 401002,
    ZVME_ERR_INVALID_PARAM = 402001,
    ZVME_ERR_SYSTEM = 402008,
    /* The same value as kUnknownError in the API source, which the exception firewall returns for
       any escaping exception other than an allocation failure. */
    ZVME_ERR_UNKNOWN = 402009,
    ZVME_ERR_RUNTIME_INVALID = 402012,
    ZVME_ERR_DEC_INIT = 403004,
    ZVME_ERR_DEC_CHANNEL_ALLOC = 403007,
    ZVME_ERR_ENC_INIT = 404003,
    ZVME_ERR_ENC_QUEUE_FULL = 404007,
    ZVME_ERR_ENC_STATUS = 404009,
    ZVME_ERR_CHANNEL_CREATE = 405001,
    ZVME_ERR_CHANNEL_INVALID = 405003,
};

/* Decoder codec types (among others the library knows). */
enum {
    /* zvmeVideoDecGetCaps accepts only 1 and 2 from this list; VP9 (4) is turned away there with
       kInvalidParam. */
    ZVME_CODEC_DEC_H264 = 1,
    ZVME_CODEC_DEC_HEVC = 2,
    ZVME_CODEC_DEC_VP9 = 4,
};

/* Encoder codec types. */
enum {
    /* Encoder values begin at 100, so no encoder type equals a decoder type; zvmeEncoderVideoCaps
       accepts only 101, 102 and 103, not JPEG (100). */
    ZVME_CODEC_ENC_JPEG = 100,
    ZVME_CODEC_ENC_H264 = 101,
    ZVME_CODEC_ENC_HEVC = 102,
    ZVME_CODEC_ENC_AV1 = 103,
};

/* The upper end of zvmeEncChannelParam.outbufNum, whose stated range is 1 to 32. */
#define ZVME_ENC_MAX_OUTBUF_NUM 32
/* Video pictures range from 64 to 8192 in each dimension, while JPEG (the next four) ranges from
   32 to 16384. */
#define ZVME_ENC_VIDEO_MIN_WIDTH 64
#define ZVME_ENC_VIDEO_MAX_WIDTH 8192
#define ZVME_ENC_VIDEO_MIN_HEIGHT 64
#define ZVME_ENC_VIDEO_MAX_HEIGHT 8192
#define ZVME_ENC_JPEG_MIN_WIDTH 32
#define ZVME_ENC_JPEG_MAX_WIDTH 16384
#define ZVME_ENC_JPEG_MIN_HEIGHT 32
#define ZVME_ENC_JPEG_MAX_HEIGHT 16384

#pragma pack(push, 1)

/* A bitstream: input of the decoder, output of the encoder. */
typedef struct zvmeStream {
    /* Addresses are carried as 64-bit integers rather than pointers, so the record keeps the same
       160-byte layout on every target; zvmeSendStreamToDecoder rejects a zero address here and a
       zero length. */
    uint64_t stream; /* 0: address of the bitstream bytes */
    uint32_t len;    /* 8: bytes */
    /* Because the records are packed to 1 byte, no padding is inserted: explicit reserved words
       like this one keep each 64-bit field at a multiple of 8 (pts at 16). */
    uint32_t reserved12;
    uint64_t pts;   /* 16 */
    uint32_t flags; /* 24 */
    uint32_t reserved28;
    uint64_t remain;     /* 32 */
    uint32_t sliceCount; /* 40 */
    /* Sixteen 32-bit words span 44 to 107; reserved108 fills 108 to 111, and extra's six 64-bit
       words then run from 112 to 159, giving the asserted size of 160. */
    uint32_t info[16];   /* 44 */
    uint32_t reserved108;
    uint64_t extra[6]; /* 112 */
} zvmeStream;

typedef struct zvmeCropInfo {
    /* Four 32-bit values, 16 bytes: inside zvmeFrame it spans 108 to 123, and reserved124 moves
       timestamp up to 128. */
    uint32_t width, height, xOffset, yOffset;
} zvmeCropInfo;

/* A picture: output of the decoder, input of the encoder. */
typedef struct zvmeFrame {
    uint64_t data;         /* 0: picture data address */
    uint64_t dataExt;      /* 8 */
    uint64_t busAddress;   /* 16 */
    uint64_t planes[2];    /* 24 */
    uint64_t userData;     /* 40 */
    uint64_t handle;       /* 48 */
    uint32_t stride;       /* 56 */
    /* zvmeSendFrameToEncoder rejects a frame whose dataSize is 0 before the channel is reached. */
    uint32_t dataSize;     /* 60: picture bytes */
    uint32_t width;        /* 64 */
    uint32_t height;       /* 68 */
    uint64_t pts;          /* 72 */
    uint32_t pixelFormat;  /* 80 */
    uint32_t bitDepth;     /* 84 */
    uint32_t eos;          /* 88: end-of-stream marker */
    uint32_t field92;      /* 92 */
    uint32_t field96;      /* 96 */
    uint32_t frameType;    /* 100 */
    uint32_t viewId;       /* 104 */
    zvmeCropInfo cropInfo; /* 108 */
    uint32_t reserved124;
    uint64_t timestamp; /* 128 */
    uint32_t poc;       /* 136 */
    uint32_t reserved140;
    /* Its eight bytes end at 152, the asserted size of the record. */
    uint64_t private144; /* 144 */
} zvmeFrame;

typedef struct zvmeDecChannelParam {
    /* Ten 32-bit fields make 40 bytes; extraBufferNumber, the fifth, sits at 16 and apiMode, the
       tenth, at 36. */
    uint32_t codecType, sourceMode, decodeMode, pixelFormat, extraBufferNumber, enProfiling, coreMode, memoryMode,
        outputAlign, apiMode;
} zvmeDecChannelParam;

/* Worked layout: 16 bytes of profile to height, frameRate to 24, eight words to 56 (crf), then to
   108 (aqStrength), 120 (maxFrameSizeMultiple), 128, and eleven words ending at 172. */
typedef struct zvmeEncVideoConfig {
    uint32_t profile, level, width, height;
    struct {
        uint32_t numerator, denominator;
    } frameRate;
    uint32_t bitDepthLuma, bitDepthChroma, gopSize, gdrDuration, lookaheadDepth, qualityMode, tune, keyInt;
    int32_t crf;
    uint32_t cqp, llRc, bitRate, initQp, vbvBufSize, vbvMaxRate;
    int32_t intraQpDelta;
    uint32_t qpMinI, qpMaxI, qpMinPB, qpMaxPB, vbr;
    float aqStrength;
    uint32_t P2B, bBPyramid;
    float maxFrameSizeMultiple;
    int32_t maxFrameSize;
    uint32_t roiType, roiMapDeltaQpBlockUnit, roiMapQpDeltaVersion, maxBFrames, hrd, pictureSkip, vfr, svcTLayers,
        alignmentEnable, colorConversionType, sliceSize;
} zvmeEncVideoConfig;

/* Four words put pCom at 16, the 64-bit pCom ends at 24, and losslessEn ends the record at 28. */
typedef struct zvmeEncJpegConfig {
    uint32_t codingWidth, codingHeight, frameType, comLength;
    uint64_t pCom; /* address of the comment bytes */
    uint32_t losslessEn;
} zvmeEncJpegConfig;

typedef struct zvmeEncChannelParam {
    uint32_t codecType; /* ZVME_CODEC_ENC_* */
    uint32_t coreMode;
    /* zvmeSendFrameToEncoder waits up to its timeout while this many streams are out and not
       released with zvmeEncReleaseStream. */
    uint32_t outbufNum; /* streams handed out and not yet released, 1 to 32 */
    uint32_t enProfiling;
    /* Both views start at offset 16 and share storage, so writing one overwrites the start of the
       other; the union's size is that of the larger, 172, which ends at 188. */
    union {
        zvmeEncVideoConfig videoConfig;
        zvmeEncJpegConfig jpegConfig;
    };
    uint32_t reserved188;
} zvmeEncChannelParam;

/* control and reserved4 fill 8 bytes, words adds 256 to reach 264, and reserved264 brings the
   asserted size to 272. */
typedef struct zvmeEncFrameParam {
    uint32_t control;
    uint32_t reserved4;
    uint32_t words[64];
    uint64_t reserved264;
} zvmeEncFrameParam;

typedef struct zvmeDecReceiveOption {
    uint32_t mode;
    uint32_t flags;
} zvmeDecReceiveOption;

/* Ten 32-bit words, 40 bytes, with cropHeight as the fifth at offset 16. */
typedef struct zvmeVideoInfo {
    uint32_t width, height, cropValid, cropWidth, cropHeight;
    uint32_t more[5];
} zvmeVideoInfo;

/* The 16 header bytes put width at 16 and height at 20, for 24 bytes in all. */
typedef struct zvmeJpegInfo {
    uint8_t header[16];
    uint32_t width, height;
} zvmeJpegInfo;

typedef struct zvmeStreamInfo {
    uint32_t words[4];
} zvmeStreamInfo;

typedef struct zvmeDecStatus {
    uint32_t state; /* 2: started */
    uint32_t more[7];
} zvmeDecStatus;

/* formats takes 8 bytes, maxInstances 8 to 11, the two 16-bit fields 12 and 14, and the 100
   trailing bytes end the record at 116. */
typedef struct zvmeVideoCaps {
    uint64_t formats;
    uint32_t maxInstances;
    uint16_t maxLevel;
    uint16_t maxProfile;
    uint8_t more[100];
} zvmeVideoCaps;

/* An opaque block of 200 bytes; no field inside it is named here. */
typedef struct zvmeJpegCaps {
    uint8_t bytes[200];
} zvmeJpegCaps;

#pragma pack(pop)

/* Each size and offset the comments above give is checked here, so an edit that shifts any field
   stops the build instead of silently changing the binary interface. */
ZVME_ASSERT(sizeof(zvmeStream) == 160, "stream record");
ZVME_ASSERT(offsetof(zvmeStream, len) == 8 && offsetof(zvmeStream, pts) == 16, "stream fields");
ZVME_ASSERT(offsetof(zvmeStream, flags) == 24 && offsetof(zvmeStream, remain) == 32, "stream fields");
ZVME_ASSERT(offsetof(zvmeStream, sliceCount) == 40 && offsetof(zvmeStream, info) == 44, "stream fields");
ZVME_ASSERT(offsetof(zvmeStream, extra) == 112, "stream fields");
ZVME_ASSERT(sizeof(zvmeFrame) == 152, "frame record");
ZVME_ASSERT(offsetof(zvmeFrame, busAddress) == 16 && offsetof(zvmeFrame, planes) == 24, "frame fields");
ZVME_ASSERT(offsetof(zvmeFrame, userData) == 40 && offsetof(zvmeFrame, handle) == 48, "frame fields");
ZVME_ASSERT(offsetof(zvmeFrame, stride) == 56 && offsetof(zvmeFrame, dataSize) == 60, "frame fields");
ZVME_ASSERT(offsetof(zvmeFrame, width) == 64 && offsetof(zvmeFrame, height) == 68, "frame fields");
ZVME_ASSERT(offsetof(zvmeFrame, pts) == 72 && offsetof(zvmeFrame, pixelFormat) == 80, "frame fields");
ZVME_ASSERT(offsetof(zvmeFrame, bitDepth) == 84 && offsetof(zvmeFrame, eos) == 88, "frame fields");
ZVME_ASSERT(offsetof(zvmeFrame, frameType) == 100 && offsetof(zvmeFrame, viewId) == 104, "frame fields");
ZVME_ASSERT(offsetof(zvmeFrame, cropInfo) == 108 && offsetof(zvmeFrame, timestamp) == 128, "frame fields");
ZVME_ASSERT(offsetof(zvmeFrame, poc) == 136 && offsetof(zvmeFrame, private144) == 144, "frame fields");
ZVME_ASSERT(sizeof(zvmeDecChannelParam) == 40, "decoder parameters");
ZVME_ASSERT(offsetof(zvmeDecChannelParam, extraBufferNumber) == 16, "decoder parameter fields");
ZVME_ASSERT(offsetof(zvmeDecChannelParam, enProfiling) == 20, "decoder parameter fields");
ZVME_ASSERT(offsetof(zvmeDecChannelParam, apiMode) == 36, "decoder parameter fields");
ZVME_ASSERT(sizeof(zvmeEncVideoConfig) == 172, "video configuration");
ZVME_ASSERT(offsetof(zvmeEncVideoConfig, crf) == 56 && offsetof(zvmeEncVideoConfig, aqStrength) == 108,
            "video configuration fields");
ZVME_ASSERT(offsetof(zvmeEncVideoConfig, maxFrameSizeMultiple) == 120, "video configuration fields");
ZVME_ASSERT(offsetof(zvmeEncVideoConfig, sliceSize) == 168, "video configuration fields");
ZVME_ASSERT(sizeof(zvmeEncJpegConfig) == 28 && offsetof(zvmeEncJpegConfig, pCom) == 16, "jpeg configuration");
ZVME_ASSERT(sizeof(zvmeEncChannelParam) == 192, "encoder parameters");
ZVME_ASSERT(offsetof(zvmeEncChannelParam, outbufNum) == 8 && offsetof(zvmeEncChannelParam, enProfiling) == 12,
            "encoder parameter fields");
ZVME_ASSERT(offsetof(zvmeEncChannelParam, videoConfig) == 16 && offsetof(zvmeEncChannelParam, jpegConfig) == 16,
            "encoder parameter fields");
ZVME_ASSERT(offsetof(zvmeEncChannelParam, reserved188) == 188, "encoder parameter fields");
ZVME_ASSERT(sizeof(zvmeEncFrameParam) == 272 && offsetof(zvmeEncFrameParam, words) == 8, "frame parameters");
ZVME_ASSERT(sizeof(zvmeDecReceiveOption) == 8, "receive option");
ZVME_ASSERT(sizeof(zvmeVideoInfo) == 40 && offsetof(zvmeVideoInfo, cropHeight) == 16, "video information");
ZVME_ASSERT(sizeof(zvmeJpegInfo) == 24 && offsetof(zvmeJpegInfo, width) == 16, "jpeg information");
ZVME_ASSERT(sizeof(zvmeStreamInfo) == 16, "stream information");
ZVME_ASSERT(sizeof(zvmeDecStatus) == 32, "decoder status");
ZVME_ASSERT(sizeof(zvmeVideoCaps) == 116 && offsetof(zvmeVideoCaps, maxInstances) == 8, "video capabilities");
ZVME_ASSERT(offsetof(zvmeVideoCaps, maxLevel) == 12 && offsetof(zvmeVideoCaps, maxProfile) == 14, "video capabilities");
ZVME_ASSERT(sizeof(zvmeJpegCaps) == 200, "jpeg capabilities");

/* System */
ZVME_EXPORT uint32_t zvmeSystemInitialize(void);
/* Channel creation (decoder and encoder) returns 402002 until the library reports itself
   initialised; the other calls do not make that check. */
ZVME_EXPORT uint32_t zvmeSystemUninitialize(void);
/* *ver receives the library's version text (owned by the library). */
ZVME_EXPORT uint32_t zvmeGetVersion(char** ver, uint32_t* major, uint32_t* minor, uint32_t* patch, uint32_t* build);

/* Decoder */
ZVME_EXPORT uint32_t zvmeCreateDecoderChannel(zvmeDecChannelParam* param, uint32_t channelId);
ZVME_EXPORT uint32_t zvmeDestroyDecoderChannel(uint32_t channelId);
ZVME_EXPORT uint32_t zvmeStartDecoder(uint32_t channelId);
ZVME_EXPORT uint32_t zvmeResetDecoder(uint32_t channelId);
ZVME_EXPORT uint32_t zvmeStopDecoder(uint32_t channelId);
/* The stream pointer, its address and its length are all checked nonzero before the channel
   manager sees the call; timeout is passed on unchanged. */
ZVME_EXPORT uint32_t zvmeSendStreamToDecoder(uint32_t channelId, zvmeStream* inputStream, uint32_t timeout);
/* Both frame and opt must be non-null, or the call fails before reaching the channel. */
ZVME_EXPORT uint32_t zvmeReceiveFrameFromDecoder(uint32_t channelId, zvmeFrame* frame, zvmeDecReceiveOption* opt,
                                                 uint32_t timeout);
ZVME_EXPORT uint32_t zvmeJpegSyncDecoder(uint32_t channelId, zvmeStream* inputStream, zvmeFrame* frame,
                                         uint32_t timeout);
/* Any nonzero crop is taken as true. */
ZVME_EXPORT uint32_t zvmeTransferFrameFromDecoder(uint32_t channelId, zvmeFrame* frame, uint32_t crop);
ZVME_EXPORT uint32_t zvmeDecReleaseFrame(uint32_t channelId, zvmeFrame* frame, uint32_t timeout);
ZVME_EXPORT uint32_t zvmeGetJpegInfo(zvmeStream* inputStream, zvmeJpegInfo* jpegInfo);
/* Only videoInfo is checked for null here; inputStream and codecType are passed on as given. */
ZVME_EXPORT uint32_t zvmeGetVideoInfo(zvmeStream* inputStream, uint32_t codecType, zvmeVideoInfo* videoInfo);
ZVME_EXPORT uint32_t zvmeGetStreamInfoFromDecoder(uint32_t channelId, zvmeStreamInfo* streamInfo);
ZVME_EXPORT uint32_t zvmeGetDecoderStatus(uint32_t channelId, zvmeDecStatus* status);
ZVME_EXPORT uint32_t zvmeJpegDecGetCaps(zvmeJpegCaps* caps);
/* Codec types 1 and 2 only. */
ZVME_EXPORT uint32_t zvmeVideoDecGetCaps(uint32_t codecType, zvmeVideoCaps* caps);
ZVME_EXPORT uint32_t zvmeGetDecoderAvailableChannels(uint32_t codecType, uint32_t* channels);
ZVME_EXPORT uint32_t zvmeDecGetIdleDpbBufferCount(uint32_t channelId, uint32_t* bufferCount);

/* Encoder */
ZVME_EXPORT uint32_t zvmeCreateEncoderChannel(zvmeEncChannelParam* param, uint32_t channelId);
ZVME_EXPORT uint32_t zvmeDestroyEncoderChannel(uint32_t channelId);
ZVME_EXPORT uint32_t zvmeStartEncoder(uint32_t channelId);
ZVME_EXPORT uint32_t zvmeResetEncoder(uint32_t channelId);
/* Flushes the channel: the remaining streams are queued for receiving. */
ZVME_EXPORT uint32_t zvmeStopEncoder(uint32_t channelId);
/* frameParam may be null. Waits (up to `timeout` ms) while outbufNum streams
 * are out and not released. */
ZVME_EXPORT uint32_t zvmeSendFrameToEncoder(uint32_t channelId, zvmeFrame* inputFrame, zvmeEncFrameParam* frameParam,
                                            uint32_t timeout);
/* Never waits: 401001 while nothing is queued, 401002 once stopped. */
ZVME_EXPORT uint32_t zvmeReceiveStreamFromEncoder(uint32_t channelId, zvmeStream* outputStream, uint32_t timeout);
ZVME_EXPORT uint32_t zvmeJpegSyncEncoder(uint32_t channelId, zvmeFrame* inputFrame, zvmeStream* outputStream,
                                         zvmeEncFrameParam* frameParam, uint32_t timeout);
/* Returns a stream previously received, which counts against the channel's outbufNum limit. */
ZVME_EXPORT uint32_t zvmeEncReleaseStream(uint32_t channelId, zvmeStream* stream, uint32_t timeout);
ZVME_EXPORT uint32_t zvmeGetEncoderAvailableChannels(uint32_t* channels);
/* Codec types 101, 102 and 103 only. */
ZVME_EXPORT uint32_t zvmeEncoderVideoCaps(uint32_t codecType, zvmeVideoCaps* caps);

#ifdef __cplusplus
}
#endif

#endif
