/* Control of this machine's stand-ins of libzmpp-dec and libzmpp-enc, for
 * tests and benchmarks. Each library has its own state and its own set of
 * these functions: zmppDecStandin* in libzmpp-dec, zmppEncStandin* in
 * libzmpp-enc.
 *
 * Every call of a library function is recorded (name, handle, scalar
 * arguments, the input records byte for byte, the result) unless the
 * library is in instant mode, from the program's first call of one of these
 * functions on: a program that never calls one (a player over the installed
 * libraries) keeps no record. Results can be scripted per function: each
 * call takes the next scripted result, and without one the library behaves
 * as a small working codec (frames per sent stream, one stream per encoded
 * frame, a flush answered with a few streams and then 101). */
#ifndef ZMPP_STANDIN_H
#define ZMPP_STANDIN_H

#include "zmpp_types.h"

#define ZMPP_STANDIN_MAX_RECORDS 3
#define ZMPP_STANDIN_RECORD_BYTES 272

typedef struct zmppStandinCall {
    char function[40];
    uint64_t handle;   /* the handle argument (create: the handle answered) */
    int64_t values[3]; /* scalar arguments in order (descriptor, codec type, time-out, crop) */
    uint32_t valueCount;
    uint32_t recordCount;
    uint32_t recordSize[ZMPP_STANDIN_MAX_RECORDS];
    uint8_t records[ZMPP_STANDIN_MAX_RECORDS][ZMPP_STANDIN_RECORD_BYTES]; /* input records as received */
    uint64_t deviceRdev; /* calls given a descriptor: its st_rdev (0 when it was not open) */
    int32_t result;
} zmppStandinCall;

#define ZMPP_STANDIN_DECLARE(P)                                                                        \
    /* Forgets calls, scripts, values and channels; instant mode off. */                               \
    ZMPP_EXPORT void zmpp##P##StandinReset(void);                                                      \
    /* Queues results for the named function (appended to those queued). */                            \
    ZMPP_EXPORT void zmpp##P##StandinScript(const char* function, const int32_t* results, uint32_t n); \
    /* Creates answer 0 with a null handle while on. */                                                \
    ZMPP_EXPORT void zmpp##P##StandinNullHandle(int on);                                               \
    /* Instant mode: a frame or stream per call, nothing recorded, no locks. */                        \
    ZMPP_EXPORT void zmpp##P##StandinInstant(int on);                                                  \
    /* Named settings: "available" (free channels, default 8), "idle" (idle                            \
     * buffers, 4), "flushStreams" (streams a flush yields before 101, 2),                             \
     * "width", "height" (decoded size, 1920 x 1080), "delayUs" (time every                            \
     * frame or stream call takes, 0). */                                                              \
    ZMPP_EXPORT void zmpp##P##StandinSet(const char* name, int64_t value);                             \
    ZMPP_EXPORT uint32_t zmpp##P##StandinCallCount(void);                                              \
    /* Copies call `index` (0 oldest); 0, or -1 past the end. */                                       \
    ZMPP_EXPORT int zmpp##P##StandinGetCall(uint32_t index, zmppStandinCall* call);                    \
    /* The initialisation record last received; 0, or -1 when none. */                                 \
    ZMPP_EXPORT int zmpp##P##StandinInitRecord(zmppInitParam* init);                                   \
    /* Calls the log callback of the initialisation record; -1 when none. */                           \
    ZMPP_EXPORT int zmpp##P##StandinLog(int level, const char* tag, const char* message);              \
    /* Calls inside their "delayUs" now. */                                                            \
    ZMPP_EXPORT uint32_t zmpp##P##StandinBusy(void);                                                   \
    /* Channels created and not destroyed. */                                                          \
    ZMPP_EXPORT uint32_t zmpp##P##StandinOpenChannels(void);

ZMPP_STANDIN_DECLARE(Dec)
ZMPP_STANDIN_DECLARE(Enc)

#endif
