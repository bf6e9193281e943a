// OpenMAX IL basic types, Android flavour: every integer type has a fixed
// width (OMX_U32 is 32 bits on every ABI), so the records built from them
// have the same sizes on 32-bit and 64-bit builds; only pointer members grow.
#ifndef ZV_OMX_TYPES_H
#define ZV_OMX_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t OMX_U8;
typedef int8_t OMX_S8;
typedef uint16_t OMX_U16;
typedef int16_t OMX_S16;
typedef uint32_t OMX_U32;
typedef int32_t OMX_S32;
typedef uint64_t OMX_U64;
typedef int64_t OMX_S64;

typedef enum OMX_BOOL { OMX_FALSE = 0, OMX_TRUE = 1, OMX_BOOL_MAX = 0x7FFFFFFF } OMX_BOOL;

typedef void* OMX_PTR;
typedef char* OMX_STRING;
typedef unsigned char* OMX_BYTE;
typedef void* OMX_HANDLETYPE;
typedef void* OMX_NATIVE_WINDOWTYPE;
typedef void* OMX_NATIVE_DEVICETYPE;

// Timestamps in microseconds.
typedef int64_t OMX_TICKS;

// Port index that addresses every port of a component in a command.
#define OMX_ALL 0xFFFFFFFFu

#define OMX_MAX_STRINGNAME_SIZE 128

// Records cross the client/component boundary byte for byte: their sizes are
// checked where they are declared (pointer-holding ones on 64-bit builds).
#ifdef __cplusplus
#define ZV_OMX_CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#else
#define ZV_OMX_CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#endif

// Direction of a port.
typedef enum OMX_DIRTYPE { OMX_DirInput = 0, OMX_DirOutput = 1, OMX_DirMax = 0x7FFFFFFF } OMX_DIRTYPE;

// Version of the IL a record was written for; the whole word is compared.
typedef union OMX_VERSIONTYPE {
    struct {
        OMX_U8 nVersionMajor;
        OMX_U8 nVersionMinor;
        OMX_U8 nRevision;
        OMX_U8 nStep;
    } s;
    OMX_U32 nVersion;
} OMX_VERSIONTYPE;

ZV_OMX_CHECK_SIZE(OMX_U32, 4);
ZV_OMX_CHECK_SIZE(OMX_BOOL, 4);
ZV_OMX_CHECK_SIZE(OMX_VERSIONTYPE, 4);

#ifdef __cplusplus
}
#endif

#endif
