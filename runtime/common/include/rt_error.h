// Status codes of the accelerator runtime and their texts.
#ifndef RT_ERROR_H
#define RT_ERROR_H

#include <stdint.h>

enum rt_status : uint32_t {
    RT_SUCCESS = 0,
    RT_READY = 1,
    RT_ERR_NO_MEMORY = 500000,
    RT_ERR_ASSERT = 500001,
    RT_ERR_ARGUMENT = 500002,
    RT_ERR_BATCH_SIZE = 500003,
    RT_ERR_PTHREAD = 500004,
    RT_ERR_PTHREAD_CREATE = 500005,
    RT_ERR_LIST_NODE = 500006,
    RT_ERR_DLC_SIMULATOR = 500007,
    RT_ERR_INVALID_KEY = 500008,
    RT_ERR_DEVICE = 500020,
    RT_ERR_FIRST = 500000,
    RT_ERR_LAST = 500124,
};

// The text of a status code, as zvccrt_error_string gives it: NULL for a code
// of 500000..500124 without a text, so a caller that prints it must guard.
const char* rt_error_string(uint32_t code);

#endif
