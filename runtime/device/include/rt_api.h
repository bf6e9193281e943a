// The firewall of the exported C functions: nothing thrown inside the
// runtime leaves through an export; the message is logged and the call
// fails with the runtime's out-of-memory status (the only thing the
// runtime's own code can throw is an allocation failure of the C++ library).
#ifndef RT_API_H
#define RT_API_H

#include <stdint.h>

#include "rt_device.h"
#include "rt_error.h"
#include "rt_log.h"

template <typename Fn>
uint32_t rt_api(const char* function, Fn fn)
{
    try {
        return fn();
    } catch (...) {
        RT_LOG(function, RT_LOG_ERROR, "unexpected failure");
        return RT_ERR_NO_MEMORY;
    }
}

// "The param '<name>' is NULL" / "is 0", logged for the named function.
#define RT_PARAM_NULL(function, name) RT_LOG((function), RT_LOG_ERROR, "The param '%s' is NULL", (name))
#define RT_PARAM_ZERO(function, name) RT_LOG((function), RT_LOG_ERROR, "The param '%s' is 0", (name))

// The device's record into `d`, or 500020 logged for the calling export.
#define RT_FIND_DEVICE(function, id, d)                                                             \
    device_info* d = g_dev_list_find(id);                                                           \
    if (d == nullptr) {                                                                             \
        rt_log(RT_LOG_MODULE, RT_LOG_ERROR, (function), __FILE__, __LINE__, "[device:%u] %s", (id), \
               rt_error_string(RT_ERR_DEVICE));                                                     \
        return RT_ERR_DEVICE;                                                                       \
    }

// A pointer (or card address) argument that is NULL (0): 500002, logged.
#define RT_REQUIRE(function, param, name) \
    if ((param) == 0) {                   \
        RT_PARAM_NULL(function, name);    \
        return RT_ERR_ARGUMENT;           \
    }

#endif
