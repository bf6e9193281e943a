// The model memory exports: each checks its arguments, finds the model or
// model node by the model name string and calls one operation of it.
#include "rt_api.h"
#include "rt_model.h"
#include "zvccrt.h"

namespace {

// Failure codes the exports return after a lookup succeeds: kModelMemory when a model node
// allocation or free operation fails, kWeight when weight allocation fails, and kToDevice or
// kFromDevice when a copy fails, chosen by its direction.
enum : uint32_t { kModelMemory = 500040, kWeight = 500042, kToDevice = 500048, kFromDevice = 500049 };

// Parameter checks in order: the first failing one logs its message at its
// level and the call returns 500002.
struct Check {
    bool failed;
    const char* message;
    // True logs the message at RT_LOG_ERROR, false at RT_LOG_WARN.
    bool error;
};

// N is deduced from the braced list of Check values at each call, so a call can list any number of
// checks.
template <size_t N>
bool refused(const char* fn, const Check (&checks)[N])
{
    // Every condition is already computed when the Check list is built, so order only decides
    // which message is logged. With model_name NULL and core_num 0, zvccrt_malloc_weight logs only
    // the name message.
    for (const Check& c : checks) {
        if (c.failed) {
            RT_LOG(fn, c.error ? RT_LOG_ERROR : RT_LOG_WARN, "%s", c.message);
            return true;
        }
    }
    return false;
}

// Shared by every export, since each one checks model_name first.
const char kNameNull[] = "The param 'model_name' is NULL";

// The model node of a name, or the lookup's code.
#define FIND_NODE(id, name, node)                                               \
    device_info* device_ = nullptr;                                             \
    void* record_ = nullptr;                                                    \
    if (uint32_t rc_ = get_model_node_info((id), (name), &device_, &record_)) { \
        return rc_;                                                             \
    }                                                                           \
    auto* node = static_cast<model_node_info*>(record_);                        \
    (void)device_;

// Like FIND_NODE, but looks the name up with get_model_info and yields a model_info. Both macros
// declare device_ and record_ in the enclosing scope, so only one of them can be used per scope,
// and their return leaves the enclosing lambda.
#define FIND_MODEL(id, name, model)                                        \
    device_info* device_ = nullptr;                                        \
    void* record_ = nullptr;                                               \
    if (uint32_t rc_ = get_model_info((id), (name), &device_, &record_)) { \
        return rc_;                                                        \
    }                                                                      \
    auto* model = static_cast<model_info*>(record_);

// The exports that check only the name: find the node and run `op` on it.
template <typename Op>
uint32_t with_node(const char* fn, uint32_t dev_id, const char* model_name, Op op)
{
    // The lambda captures by reference, so op and the arguments are used in place inside rt_api.
    return rt_api(fn, [&]() -> uint32_t {
        if (refused(fn, {Check{model_name == nullptr, kNameNull, false}})) {
            return RT_ERR_ARGUMENT;
        }
        FIND_NODE(dev_id, model_name, n);
        // Whatever op returns becomes the export's result.
        return op(n);
    });
}

}  // namespace

extern "C" {

// Works on the model record rather than the model node. A failing _malloc_weight is logged with
// the text of kWeight, which is also returned.
ZVCCRT_EXPORT uint32_t zvccrt_malloc_weight(uint32_t dev_id, const char* model_name, uint64_t key, uint32_t core_num,
                                            uint32_t* size_arr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        if (refused(fn, {Check{model_name == nullptr, kNameNull, false},
                         Check{core_num == 0, "The param 'core_num' is 0", false},
                         Check{size_arr == nullptr, "The param 'size_arr' is NULL", false}})) {
            return RT_ERR_ARGUMENT;
        }
        FIND_MODEL(dev_id, model_name, m);
        if (m->ops._malloc_weight(m, key, core_num, size_arr) != 0) {
            RT_LOG(fn, RT_LOG_ERROR, "[device:%u] %s", dev_id, rt_error_string(kWeight));
            return kWeight;
        }
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_copy_weight(uint32_t dev_id, const char* model_name, uint64_t key, void* addr_host,
                                          uint32_t size, uint32_t direction)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        // Here a NULL name and a zero size log at error level, while a NULL addr_host logs only a
        // warning. direction is not checked.
        if (refused(fn, {Check{model_name == nullptr, kNameNull, true},
                         Check{addr_host == nullptr, "The param 'addr_host' is NULL", false},
                         Check{size == 0, "The param 'size' is 0", true}})) {
            return RT_ERR_ARGUMENT;
        }
        FIND_MODEL(dev_id, model_name, m);
        if (m->ops._copy_weight(m, key, addr_host, size, direction) != 0) {
            // Direction 0 maps to kToDevice, and any other value maps to kFromDevice.
            const uint32_t code = direction == 0 ? kToDevice : kFromDevice;
            RT_LOG(fn, RT_LOG_ERROR, "[device:%u] %s", dev_id, rt_error_string(code));
            return code;
        }
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_malloc_inout_model(uint32_t dev_id, const char* model_name, uint32_t core_num,
                                                 uint32_t* size_arr, uint64_t* key)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        // The checks run in a different order from zvccrt_malloc_weight: size_arr is checked
        // before core_num, and key is checked last.
        if (refused(fn, {Check{model_name == nullptr, kNameNull, false},
                         Check{size_arr == nullptr, "The param 'size_arr' is NULL", false},
                         Check{core_num == 0, "The param 'core_num' is 0", false},
                         Check{key == nullptr, "The param 'key' is NULL", false}})) {
            return RT_ERR_ARGUMENT;
        }
        FIND_NODE(dev_id, model_name, n);
        if (n->ops._malloc_model_inout(n, core_num, size_arr, key) != 0) {
            RT_LOG(fn, RT_LOG_ERROR, "device: %u, model: %s, malloc inout core info failed", dev_id, model_name);
            return kModelMemory;
        }
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_free_inout_model(uint32_t dev_id, const char* model_name, uint64_t key)
{
    // The result of _free_model_inout is not read, so once the node is found the call returns
    // RT_SUCCESS.
    return with_node(__func__, dev_id, model_name, [&](model_node_info* n) -> uint32_t {
        n->ops._free_model_inout(n, key);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_copy_inout_model(uint32_t dev_id, const char* model_name, uint64_t key, uint32_t batch,
                                               void* addr_host, uint32_t size, uint32_t direction)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        // batch and direction are passed through unchecked. Only the name, host pointer and size
        // are validated.
        if (refused(fn, {Check{model_name == nullptr, kNameNull, true},
                         Check{addr_host == nullptr, "The param 'addr_host' is NULL", false},
                         Check{size == 0, "The param 'size' is 0", true}})) {
            return RT_ERR_ARGUMENT;
        }
        FIND_NODE(dev_id, model_name, n);
        if (n->ops._copy_model_inout(n, key, batch, addr_host, size, direction) != 0) {
            const uint32_t code = direction == 0 ? kToDevice : kFromDevice;
            RT_LOG(fn, RT_LOG_ERROR, "[device:%u] %s", dev_id, rt_error_string(code));
            return code;
        }
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_dlc_new_pipeline_group_set(uint32_t dev_id, const char* model_name)
{
    // The call returns RT_SUCCESS whenever the lookup succeeds, because nothing from
    // _new_pipeline_group is checked.
    return with_node(__func__, dev_id, model_name, [&](model_node_info* n) -> uint32_t {
        n->ops._new_pipeline_group(n);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_malloc_dlc(uint32_t dev_id, const char* model_name, uint32_t core_num, uint32_t* size_arr,
                                         int32_t group_id, uint32_t flags, uint64_t* key)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        if (refused(fn, {Check{model_name == nullptr, kNameNull, false},
                         Check{core_num == 0, "The param 'core_num' is 0", false},
                         Check{size_arr == nullptr, "The param 'size_arr' is NULL", false},
                         Check{key == nullptr, "The param 'key' is NULL", false}})) {
            return RT_ERR_ARGUMENT;
        }
        FIND_NODE(dev_id, model_name, n);
        // group_id and flags go through untouched, and flags is included in the failure message.
        if (n->ops._malloc_dlc_memory(n, core_num, size_arr, group_id, flags, key) != 0) {
            // This failure is logged as a warning, unlike the other allocation failures in this
            // file, which log errors.
            RT_LOG(fn, RT_LOG_WARN, "device: %u, model: %s, malloc dlc memory failed, flag:%u", dev_id, model_name,
                   flags);
            return kModelMemory;
        }
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_free_dlc(uint32_t dev_id, const char* model_name, uint64_t key)
{
    return with_node(__func__, dev_id, model_name, [&](model_node_info* n) -> uint32_t {
        n->ops._free_dlc_memory(n, key);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_reset_dlc(uint32_t dev_id, const char* model_name)
{
    return with_node(__func__, dev_id, model_name, [&](model_node_info* n) -> uint32_t {
        // Any nonzero result from the reset maps to RT_ERR_NO_MEMORY, not kModelMemory.
        return n->ops._reset_dlc_memory(n) == 0 ? RT_SUCCESS : RT_ERR_NO_MEMORY;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_malloc_batch_model(uint32_t dev_id, const char* model_name, uint32_t batch_size)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        if (refused(fn, {Check{model_name == nullptr, kNameNull, false},
                         Check{batch_size == 0, "The param 'batch_size' is 0", false}})) {
            return RT_ERR_ARGUMENT;
        }
        // Valid sizes are 1 to 255. Zero logs a warning through refused, while a size such as 256
        // logs an error here. Both are rejected before the lookup, so a bad size never touches the
        // model list.
        if (batch_size > 255) {
            RT_LOG(
                fn, RT_LOG_ERROR,
                "The batch size is too large, please use a smaller batch size. set batch size: %u max batch size: %u",
                batch_size, 255u);
            return RT_ERR_ARGUMENT;
        }
        FIND_NODE(dev_id, model_name, n);
        if (n->ops._try_malloc_batch(n, batch_size) != 0) {
            RT_LOG(fn, RT_LOG_ERROR, "device: %u, model: %s, malloc batch model failed", dev_id, model_name);
            return kModelMemory;
        }
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_malloc_weight_in_ssram(uint32_t dev_id, const char* model_name, uint64_t value,
                                                     uint32_t core_num, uint32_t* size_arr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        if (refused(fn, {Check{model_name == nullptr, kNameNull, false},
                         Check{size_arr == nullptr, "The param 'size_arr' is NULL", false},
                         Check{core_num == 0, "The param 'core_num' is 0", false}})) {
            return RT_ERR_ARGUMENT;
        }
        FIND_NODE(dev_id, model_name, n);
        // value is passed last to the operation, even though it comes second in the export's
        // parameters.
        if (n->ops._malloc_weight_in_ssram(n, core_num, size_arr, value) != 0) {
            RT_LOG(fn, RT_LOG_ERROR, "device: %u, model: %s, malloc weight in ssram failed", dev_id, model_name);
            return kModelMemory;
        }
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_malloc_model_bin(uint32_t dev_id, const char* model_name, uint32_t size,
                                               zvccrt_model_bin_entry* modelz_entry)
{
    return rt_api(__func__, [&]() -> uint32_t {
        if (refused(__func__, {Check{model_name == nullptr, kNameNull, true},
                               Check{modelz_entry == nullptr, "The param 'modelz_entry' is NULL", true}})) {
            return RT_ERR_ARGUMENT;
        }
        FIND_NODE(dev_id, model_name, n);
        model_bin_record r{};
        // The sense is inverted compared with the other operations: a zero return from
        // _malloc_model_bin is treated as failure and returns kModelMemory without logging.
        // modelz_entry stays unchanged in that case.
        if (n->ops._malloc_model_bin(n, size, 2, &r) == 0) {
            return kModelMemory;
        }
        modelz_entry->addr = r.addr;
        // The record's fw_addr is reported to the caller as the entry's offset.
        modelz_entry->offset = r.fw_addr;
        modelz_entry->size = r.size;
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_free_model_bin(uint32_t dev_id, const char* model_name, uint32_t modelz_soc_addr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        if (refused(__func__, {Check{model_name == nullptr, kNameNull, true},
                               Check{modelz_soc_addr == 0, "The param 'modelz_soc_addr' is NULL", true}})) {
            return RT_ERR_ARGUMENT;
        }
        FIND_NODE(dev_id, model_name, n);
        // A zero result from free_model_bin means success here, the opposite of the convention in
        // zvccrt_malloc_model_bin.
        return n->ops.free_model_bin(n, modelz_soc_addr) == 0 ? uint32_t{RT_SUCCESS} : uint32_t{kModelMemory};
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_get_malloc_addr(uint32_t dev_id, const char* model_name, uint64_t key, uint32_t* addr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        if (refused(fn, {Check{model_name == nullptr, kNameNull, true},
                         Check{addr == nullptr, "The param 'addr' is NULL", true}})) {
            return RT_ERR_ARGUMENT;
        }
        *addr = 0;
        // *addr was cleared before the lookup, so a failed lookup, an out-of-range key or a failed
        // query leaves the caller with 0.
        FIND_NODE(dev_id, model_name, n);
        // The upper 32 bits of the key choose which record owns the memory. For example, key
        // 0x0000900000000010 has high part 0x9000 and is resolved by the node.
        const uint32_t high = static_cast<uint32_t>(key >> 32);
        mem_core_info info{};
        int rc;
        // Keys with a high part from 0x1000 to 0x8FFF belong to the model and are queried through
        // the node's model pointer.
        if (high >= 0x1000 && high <= 0x8FFF) {
            rc = n->model->ops._get_mem_core_info(n->model, key, 0, &info);
        } else if (high >= 0x9000 && high <= 0xFFFF) {
            rc = n->ops._get_node_mem_core_info(n, key, 0, &info);
        } else {
            // A high part below 0x1000, such as that of a key under 2^32, falls outside both
            // ranges and is rejected.
            RT_LOG(fn, RT_LOG_ERROR, "The param 'key' is out of range");
            return RT_ERR_ARGUMENT;
        }
        if (rc != 0) {
            // A nonzero query result is passed back to the caller unchanged as the export's code.
            return static_cast<uint32_t>(rc);
        }
        *addr = static_cast<uint32_t>(info.addr);
        return RT_SUCCESS;
    });
}

}  // extern "C"
