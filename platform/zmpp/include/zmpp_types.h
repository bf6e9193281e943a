/* Records shared by the video decoder and encoder libraries (libzmpp-dec,
 * libzmpp-enc): little-endian, packed, at fixed offsets. Handles are opaque
 * 64-bit values; results are signed 32-bit (0 success, positive warnings,
 * negative errors). */
#ifndef ZMPP_TYPES_H
#define ZMPP_TYPES_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
/* ZMPP_ASSERT picks static_assert in C++ and _Static_assert in C, so the layout checks at the end
   compile in both languages. */
#define ZMPP_ASSERT(cond, what) static_assert(cond, what)
/* C linkage in C++ keeps exported names unmangled, so C and C++ callers find the same symbols. */
#define ZMPP_EXTERN_C extern "C"
#else
#define ZMPP_ASSERT(cond, what) _Static_assert(cond, what)
#define ZMPP_EXTERN_C
#endif

#if defined(__GNUC__)
/* Under GCC and Clang, exported functions keep default visibility even in a library built with
   hidden visibility. */
#define ZMPP_EXPORT ZMPP_EXTERN_C __attribute__((visibility("default")))
#else
#define ZMPP_EXPORT ZMPP_EXTERN_C
#endif

#include <stddef.h>

/* A channel handle is a plain 64-bit number that callers store and pass back without reading it. */
typedef uint64_t zmppHandle;

/* Result codes the libraries answer. */
enum {
    /* Zero is success, positive values are warnings that leave the channel usable, and negative
       values are errors. */
    ZMPP_OK = 0,
    ZMPP_WARN_RESEND_STREAM = 10,
    ZMPP_WARN_NO_OUTPUT = 20,
    ZMPP_WARN_FLUSH_AGAIN = 21,
    ZMPP_WARN_RESEND_FRAME = 22,
    ZMPP_WARN_RESEND_FRAME_NO_OUTPUT = 23,
    ZMPP_WARN_AV1_NOT_SHOWN = 24,
    ZMPP_WARN_MORE_DATA = 100,
    ZMPP_WARN_EOS = 101,
    ZMPP_ERR_LOST_STREAM_CONFIG = -107,
    ZMPP_ERR_ENCODER_GONE = -202,
};

/* Log callback: context, level 0-5, tag, source file, function, line, message. */
typedef void (*zmppLogCallback)(void* context, int level, const char* tag, const char* file, const char* function,
                                int line, const char* message);

#pragma pack(push, 1)

/* The accelerator runtime's entry points, each in a 64-bit slot. */
typedef struct zmppRuntimeInstance {
    /* Every entry point takes a 64-bit slot whatever the pointer size, so the record is always 8 ×
       8 = 64 bytes. The assertion below checks this. */
    uint64_t library;          /* handle of the opened runtime library */
    uint64_t init;             /* zvccrt_init */
    uint64_t unused;           /* always 0 */
    uint64_t mallocVideo;      /* zvccrt_malloc_video */
    uint64_t freeVideo;        /* zvccrt_free_video */
    uint64_t getVideoReserved; /* zvccrt_get_video_reserver_ddr */
    uint64_t getCurrentPid;    /* zvccrt_get_current_pid */
    uint64_t getProcessStatus; /* zvccrt_get_process_status */
} zmppRuntimeInstance;

typedef struct zmppInitParam {
    /* The runtime fills offsets 0 to 63. reserved68 pads logEnable so logCallback lands at 72, and
       reserved84 takes the record from 84 up to 96. The 96-byte check holds only where a function
       pointer is 8 bytes. */
    zmppRuntimeInstance runtime; /* 0 */
    uint32_t logEnable;          /* 64 */
    uint32_t reserved68;
    zmppLogCallback logCallback; /* 72 */
    uint32_t logLevel;           /* 80 */
    uint8_t reserved84[12];
} zmppInitParam;

/* Under pack(1) nothing is padded implicitly, so the reserved fields keep 64-bit members on 8-byte
   offsets. For example, len at 8 plus reserved12 brings pts to 16, and info (16 × 4 bytes from 44)
   plus reserved108 brings extra to 112, ending at 160. */
typedef struct zmppStream {
    uint64_t stream; /* 0: bitstream address */
    uint32_t len;    /* 8 */
    uint32_t reserved12;
    uint64_t pts;   /* 16 */
    uint32_t flags; /* 24 */
    uint32_t reserved28;
    uint64_t remain;     /* 32: non-zero while a flush still holds frames */
    uint32_t sliceCount; /* 40 */
    uint32_t info[16];   /* 44 */
    uint32_t reserved108;
    uint64_t extra[6]; /* 112 */
} zmppStream;

/* Offsets follow the comments: planes takes 24 to 40, userData 40, reserved48 four bytes, so
   handle sits at 52 and stride at 60. gap76 moves pts to 80, and private152 ends the record at
   160. */
typedef struct zmppFrame {
    uint64_t data;       /* 0: picture data address */
    uint64_t dataExt;    /* 8 */
    uint64_t busAddress; /* 16 */
    uint64_t planes[2];  /* 24 */
    uint64_t userData;   /* 40 */
    uint32_t reserved48; /* 48: always 0 */
    uint64_t handle;     /* 52 */
    uint32_t stride;     /* 60 */
    uint32_t dataSize;   /* 64 */
    uint32_t width;      /* 68 */
    uint32_t height;     /* 72 */
    uint32_t gap76;
    uint64_t pts;         /* 80 */
    uint32_t pixelFormat; /* 88 */
    uint32_t bitDepth;    /* 92 */
    uint32_t eos;         /* 96: 2 requests an encoder flush */
    uint32_t field100;    /* 100 */
    uint32_t field104;    /* 104 */
    uint32_t frameType;   /* 108 */
    uint32_t viewId;      /* 112 */
    uint32_t cropWidth;   /* 116 */
    uint32_t cropHeight;  /* 120 */
    uint32_t cropXOffset; /* 124 */
    uint32_t cropYOffset; /* 128 */
    uint32_t gap132;
    uint64_t timestamp; /* 136 */
    uint32_t poc;       /* 144 */
    uint32_t gap148;
    uint64_t private152; /* 152 */
} zmppFrame;

/* Fourteen 32-bit fields give 56 bytes, one field every 4 bytes from device at 0 to apiMode at 52. */
typedef struct zmppDecChannelParam {
    uint32_t device;            /* 0: the opened video device descriptor */
    uint32_t codecType;         /* 4 */
    uint32_t sourceMode;        /* 8 */
    uint32_t decodeMode;        /* 12 */
    uint32_t pixelFormat;       /* 16 */
    uint32_t maxWidth;          /* 20 */
    uint32_t maxHeight;         /* 24 */
    uint32_t streamBufferSize;  /* 28 */
    uint32_t extraBufferNumber; /* 32 */
    uint32_t enProfiling;       /* 36 */
    uint32_t coreMode;          /* 40 */
    uint32_t memoryMode;        /* 44 */
    uint32_t outputAlign;       /* 48 */
    uint32_t apiMode;           /* 52 */
} zmppDecChannelParam;

/* For example, crf sits at 56 because the four size fields (16 bytes), frameRate (8) and eight
   more 32-bit fields (32) come before it. The remaining 32 fields of 4 bytes, floats included, end
   the record at 184. */
typedef struct zmppEncVideoConfig {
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
    uint32_t ltrInterval;
    int32_t ltrQpDelta;
    uint32_t ltrRefGap;
} zmppEncVideoConfig;

/* Four 32-bit fields take 16 bytes, so pCom lands on offset 16 and losslessEn ends the record at
   28. */
typedef struct zmppEncJpegConfig {
    uint32_t codingWidth, codingHeight, frameType, comLength;
    uint64_t pCom; /* address of the comment bytes */
    uint32_t losslessEn;
} zmppEncJpegConfig;

/* The five fields plus gap20 put the union at 24. The union is as large as its larger member, the
   184-byte video configuration, giving 208 bytes. */
typedef struct zmppEncChannelParam {
    uint32_t device;      /* 0 */
    uint32_t codecType;   /* 4 */
    uint32_t coreMode;    /* 8 */
    uint32_t outbufNum;   /* 12 */
    uint32_t enProfiling; /* 16 */
    uint32_t gap20;
    union {
        zmppEncVideoConfig videoConfig;
        zmppEncJpegConfig jpegConfig;
    }; /* 24 */
} zmppEncChannelParam;

/* 8 + 64 × 4 + 8 = 272 bytes, the same as ZMPP_STANDIN_RECORD_BYTES, so a whole frame-parameter
   record fits one recorded slot. */
typedef struct zmppEncFrameParam {
    uint32_t control; /* 0 */
    uint32_t reserved4;
    uint32_t words[64]; /* 8 */
    uint64_t reserved264;
} zmppEncFrameParam;

typedef struct zmppDecReceiveOption {
    uint32_t mode;
    uint32_t flags;
} zmppDecReceiveOption;

/* Ten 32-bit fields give 40 bytes. */
typedef struct zmppVideoInfo {
    uint32_t width, height, cropValid, cropWidth, cropHeight;
    uint32_t more[5];
} zmppVideoInfo;

/* The 16 header bytes put width at 16 and height at 20, for 24 bytes in all. */
typedef struct zmppJpegInfo {
    uint8_t header[16];
    uint32_t width, height;
} zmppJpegInfo;

typedef struct zmppStreamInfo {
    uint32_t words[4];
} zmppStreamInfo;

typedef struct zmppDecStatus {
    uint32_t state; /* 2: started */
    uint32_t more[7];
} zmppDecStatus;

/* formats (8), maxInstances (4), the two 16-bit fields and 100 bytes give 116. maxLevel sits right
   after maxInstances at 12. */
typedef struct zmppVideoCaps {
    uint64_t formats;
    uint32_t maxInstances;
    uint16_t maxLevel;
    uint16_t maxProfile;
    uint8_t more[100];
} zmppVideoCaps;

typedef struct zmppJpegCaps {
    uint8_t bytes[200];
} zmppJpegCaps;

#pragma pack(pop)

/* These checks fail the build if a field, its type or the packing moves an offset. For example,
   dropping reserved68 would put logCallback at 68 and fail the check on its offset. */
ZMPP_ASSERT(sizeof(zmppRuntimeInstance) == 64, "runtime instance");
ZMPP_ASSERT(sizeof(zmppInitParam) == 96, "init record");
ZMPP_ASSERT(offsetof(zmppInitParam, logEnable) == 64, "log enable");
ZMPP_ASSERT(offsetof(zmppInitParam, logCallback) == 72, "log callback");
ZMPP_ASSERT(offsetof(zmppInitParam, logLevel) == 80, "log level");
ZMPP_ASSERT(sizeof(zmppStream) == 160, "stream");
ZMPP_ASSERT(offsetof(zmppStream, len) == 8 && offsetof(zmppStream, pts) == 16, "stream fields");
ZMPP_ASSERT(offsetof(zmppStream, remain) == 32 && offsetof(zmppStream, info) == 44, "stream fields");
ZMPP_ASSERT(offsetof(zmppStream, extra) == 112, "stream fields");
ZMPP_ASSERT(sizeof(zmppFrame) == 160, "frame");
ZMPP_ASSERT(offsetof(zmppFrame, reserved48) == 48 && offsetof(zmppFrame, handle) == 52, "frame fields");
ZMPP_ASSERT(offsetof(zmppFrame, dataSize) == 64 && offsetof(zmppFrame, width) == 68, "frame fields");
ZMPP_ASSERT(offsetof(zmppFrame, height) == 72 && offsetof(zmppFrame, pts) == 80, "frame fields");
ZMPP_ASSERT(offsetof(zmppFrame, eos) == 96 && offsetof(zmppFrame, frameType) == 108, "frame fields");
ZMPP_ASSERT(offsetof(zmppFrame, cropWidth) == 116 && offsetof(zmppFrame, cropYOffset) == 128, "frame fields");
ZMPP_ASSERT(offsetof(zmppFrame, timestamp) == 136 && offsetof(zmppFrame, poc) == 144, "frame fields");
ZMPP_ASSERT(offsetof(zmppFrame, private152) == 152, "frame fields");
ZMPP_ASSERT(sizeof(zmppDecChannelParam) == 56, "decoder parameters");
ZMPP_ASSERT(offsetof(zmppDecChannelParam, maxWidth) == 20 && offsetof(zmppDecChannelParam, enProfiling) == 36,
            "decoder parameter fields");
ZMPP_ASSERT(offsetof(zmppDecChannelParam, apiMode) == 52, "decoder parameter fields");
ZMPP_ASSERT(sizeof(zmppEncVideoConfig) == 184, "video configuration");
ZMPP_ASSERT(offsetof(zmppEncVideoConfig, crf) == 56 && offsetof(zmppEncVideoConfig, aqStrength) == 108,
            "video configuration fields");
ZMPP_ASSERT(offsetof(zmppEncVideoConfig, sliceSize) == 168 && offsetof(zmppEncVideoConfig, ltrRefGap) == 180,
            "video configuration fields");
ZMPP_ASSERT(sizeof(zmppEncJpegConfig) == 28 && offsetof(zmppEncJpegConfig, pCom) == 16, "jpeg configuration");
ZMPP_ASSERT(sizeof(zmppEncChannelParam) == 208, "encoder parameters");
ZMPP_ASSERT(offsetof(zmppEncChannelParam, enProfiling) == 16 && offsetof(zmppEncChannelParam, videoConfig) == 24,
            "encoder parameter fields");
ZMPP_ASSERT(sizeof(zmppEncFrameParam) == 272 && offsetof(zmppEncFrameParam, words) == 8, "frame parameters");
ZMPP_ASSERT(sizeof(zmppDecReceiveOption) == 8, "receive option");
ZMPP_ASSERT(sizeof(zmppVideoInfo) == 40, "video information");
ZMPP_ASSERT(sizeof(zmppJpegInfo) == 24, "jpeg information");
ZMPP_ASSERT(sizeof(zmppStreamInfo) == 16, "stream information");
ZMPP_ASSERT(sizeof(zmppDecStatus) == 32, "decoder status");
ZMPP_ASSERT(sizeof(zmppVideoCaps) == 116 && offsetof(zmppVideoCaps, maxLevel) == 12, "video capabilities");
ZMPP_ASSERT(sizeof(zmppJpegCaps) == 200, "jpeg capabilities");

#endif
