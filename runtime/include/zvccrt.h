// libzvccrt: the accelerator runtime's exported C API.
//
// Callers that bind the runtime by name (dlopen + dlsym) declare their
// function pointers with the typedefs below, so that the signatures live in
// one place. Status codes are 0 for success or 500000..500124.
#ifndef ZVCCRT_H
#define ZVCCRT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZVCCRT_EXPORT __attribute__((visibility("default")))
#else
#define ZVCCRT_EXPORT
#endif

// ---------------------------------------------------------------- status texts
// The constant text of a status code: "Success" for 0, "Ready" for 1, the
// table's text for 500000..500124 (NULL for a code of that range that has no
// text) and "undefined error" for every other code. Never freed by the caller.
ZVCCRT_EXPORT const char* zvccrt_error_string(uint32_t code);
typedef const char* (*zvccrt_error_string_t)(uint32_t code);

#ifdef __cplusplus
}
#endif

#endif
