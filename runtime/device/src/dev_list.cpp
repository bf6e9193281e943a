// The runtime's entry: one-time set-up, the process-wide list of opened
// devices with their reference counts, the version texts and the device
// information exports.
#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt_api.h"
#include "rt_device.h"
#include "rt_driver.h"
#include "rt_error.h"
#include "rt_log.h"
#include "zvccrt.h"

// These checks pin the size and field offsets of the records handed to callers; resizing or moving
// a field in them stops the build.
static_assert(sizeof(zvccrt_dev_properties) == 382, "device properties record");
static_assert(offsetof(zvccrt_dev_properties, prop_value) == 280, "device properties record");
static_assert(offsetof(zvccrt_dev_properties, wdma_bud) == 296, "device properties record");
static_assert(offsetof(zvccrt_dev_properties, ssram_stride) == 352, "device properties record");
static_assert(sizeof(zvccrt_device_id_info) == 20, "device id record");
static_assert(sizeof(addr_ext) == 24 && sizeof(zvccrt_zone_entry) == 24, "memory records");

namespace {

#define LOG(level, ...) rt_log(RT_LOG_MODULE, (level), __func__, __FILE__, __LINE__, __VA_ARGS__)

// Once-control handles for the set-up and for registering the exit handler; exit_handler frees
// both and clears them.
rt_once_t g_setup_once = nullptr;
rt_once_t g_exit_once = nullptr;
// Set once by the set-up (under the once lock), read by every lookup.
std::atomic<rt_mutex_t> g_list_mutex{nullptr};
rt_list* g_dev_list = nullptr;  // guarded by g_list_mutex

// Static buffers returned by the version exports; each call rewrites them, and every caller sees
// the same memory.
char g_version[512];
char g_ai_version[12];
char g_shm_version[12];

// An equality predicate for the list, not an ordering: nonzero when the device's id equals the
// key.
int device_compare(void* item, void* key)
{
    return static_cast<device_info*>(item)->dev_id == *static_cast<uint32_t*>(key);
}

void first_setup(void)
{
    // Seeding with the process id gives separate processes different random sequences.
    std::srand(static_cast<unsigned>(getpid()));
    rt_logger_bind();
    rt_mutex_t mutex = nullptr;
    // If the mutex cannot be created nothing is published, g_list_mutex stays NULL, and every
    // later init fails with the device error.
    if (rt_mutex_create(&mutex) != 0) {
        return;
    }
    rt_mutex_lock(mutex);
    // Built with device_info_free and with device_compare, which every lookup by id uses.
    g_dev_list = rt_list_create(device_info_free, device_compare, nullptr);
    rt_mutex_unlock(mutex);
    // Published with release only after the list exists, so a reader that loads the mutex with
    // acquire also sees g_dev_list.
    g_list_mutex.store(mutex, std::memory_order_release);
}

// At process exit (or when the library is unloaded): every device still
// open is closed whatever its count.
void exit_handler(void)
{
    // Swapping in NULL first makes lookups and deinit that run afterwards return early instead of
    // touching the list being destroyed.
    rt_mutex_t mutex = g_list_mutex.exchange(nullptr);
    if (mutex != nullptr) {
        rt_mutex_lock(mutex);
        rt_list_destroy(g_dev_list);
        g_dev_list = nullptr;
        rt_mutex_unlock(mutex);
        rt_mutex_destroy(mutex);
    }
    rt_logger_unbind();
    rt_free(g_setup_once);
    rt_free(g_exit_once);
    g_setup_once = nullptr;
    g_exit_once = nullptr;
}

// Reached through the second once, so exit_handler is installed a single time however many devices
// are opened.
void register_exit(void) { std::atexit(exit_handler); }

device_info* init_device_info(uint32_t id)
{
    // The whole open happens under the list mutex, so two callers asking for the same id at once
    // cannot both open it; the second finds the first one's record.
    rt_mutex_t mutex = g_list_mutex.load(std::memory_order_acquire);
    if (mutex == nullptr) {
        return nullptr;
    }
    rt_mutex_lock(mutex);
    auto* d = static_cast<device_info*>(rt_list_find(g_dev_list, &id));
    // An open device just gains a reference: three inits of id 0 open the node once and leave the
    // count two above the value device_info_new gave it.
    if (d != nullptr) {
        ++d->ref;
        rt_mutex_unlock(mutex);
        return d;
    }
    dev_base* base = device_from_driver(id);
    if (base == nullptr) {
        LOG(RT_LOG_ERROR, "Failed to get device from driver with id %u ", id);
        rt_mutex_unlock(mutex);
        return nullptr;
    }
    d = device_info_new(id, base);
    // When building the record fails, the base is freed here; when appending fails, the record is
    // released with device_info_free instead.
    if (d == nullptr) {
        dev_base_free(base);
    } else if (rt_list_append(g_dev_list, d) != 0) {
        device_info_free(d);
        d = nullptr;
    }
    rt_mutex_unlock(mutex);
    return d;
}

// The device's record, or 500020 logged for the calling export.

}  // namespace

// The lock covers only the search, and no reference is added to the record returned.
device_info* g_dev_list_find(uint32_t id)
{
    rt_mutex_t mutex = g_list_mutex.load(std::memory_order_acquire);
    if (mutex == nullptr) {
        return nullptr;
    }
    rt_mutex_lock(mutex);
    auto* d = g_dev_list != nullptr ? static_cast<device_info*>(rt_list_find(g_dev_list, &id)) : nullptr;
    rt_mutex_unlock(mutex);
    return d;
}

// The key is zeroed first, so a NULL text or a failed copy returns -1 with an empty key.
int rt_model_key_parse(const char* text, model_key* key)
{
    std::memset(key, 0, sizeof *key);
    if (text == nullptr) {
        return -1;
    }
    char* copy = strdup(text);
    if (copy == nullptr) {
        return -1;
    }
    char* save = nullptr;
    bool name = false, second = false;
    int n = 0;
    // strtok_r skips runs of delimiters, so "a//b" yields two fields, not an empty middle one.
    for (char* tok = strtok_r(copy, "/:;", &save); tok != nullptr; tok = strtok_r(nullptr, "/:;", &save), ++n) {
        if (n == 0) {
            std::memcpy(key->name, tok, strnlen(tok, 32));
            name = true;
        } else if (n == 1) {
            // The second field is kept only as its MD5 digest, so lookups compare digests rather
            // than text.
            rt_md5(tok, std::strlen(tok), key->digest);
            second = true;
        } else if (n == 2) {
            // A third field is copied up to the size of third; any fields after it are ignored.
            std::memcpy(key->third, tok, strnlen(tok, sizeof key->third));
        }
    }
    std::free(copy);
    // The first two fields are both required: "net/abc" gives 0 with name "net" and the digest of
    // "abc", while "net" alone gives -1.
    return name && second ? 0 : -1;
}

namespace {

// The device and the parsed key of a model name string, or the error code.
uint32_t model_lookup(uint32_t dev_id, const char* name, device_info** device, model_key* key)
{
    // The device is checked before the name is parsed, so an unknown device reports the device
    // error even for a bad name.
    device_info* d = g_dev_list_find(dev_id);
    if (d == nullptr) {
        LOG(RT_LOG_ERROR, "[device:%u] %s", dev_id, rt_error_string(RT_ERR_DEVICE));
        return RT_ERR_DEVICE;
    }
    if (rt_model_key_parse(name, key) != 0) {
        LOG(RT_LOG_ERROR, "mod_name error. ");
        return 500080;
    }
    *device = d;
    return RT_SUCCESS;
}

}  // namespace

uint32_t get_model_info(uint32_t dev_id, const char* name, device_info** device, void** model)
{
    model_key key;
    const uint32_t rc = model_lookup(dev_id, name, device, &key);
    if (rc != RT_SUCCESS) {
        return rc;
    }
    *model = (*device)->ops.find_model(*device, &key);
    // The key goes to the device's own find_model, and *device is already set even when this
    // lookup fails.
    if (*model == nullptr) {
        LOG(RT_LOG_ERROR, "device:%u, model: %s, %s", dev_id, name, rt_error_string(500081));
        return 500081;
    }
    return RT_SUCCESS;
}

uint32_t get_model_node_info(uint32_t dev_id, const char* name, device_info** device, void** node)
{
    model_key key;
    const uint32_t rc = model_lookup(dev_id, name, device, &key);
    if (rc != RT_SUCCESS) {
        return rc;
    }
    *node = (*device)->ops.find_model_node(*device, &key);
    // Same path as get_model_info but through find_model_node, with 500082 when nothing matches.
    if (*node == nullptr) {
        LOG(RT_LOG_ERROR, "device:%u, model: %s, %s", dev_id, name, rt_error_string(500082));
        return 500082;
    }
    return RT_SUCCESS;
}

extern "C" {

ZVCCRT_EXPORT uint32_t zvccrt_init(uint32_t dev_id)
{
    return rt_api(__func__, [&]() -> uint32_t {
        // The set-up runs once per process before any open; the exit handler is registered after
        // the first open attempt, whether or not that open succeeded.
        rt_call_once(&g_setup_once, first_setup);
        device_info* d = init_device_info(dev_id);
        rt_call_once(&g_exit_once, register_exit);
        return d != nullptr ? RT_SUCCESS : RT_ERR_DEVICE;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_deinit(uint32_t dev_id)
{
    return rt_api(__func__, [&]() -> uint32_t {
        rt_mutex_t mutex = g_list_mutex.load(std::memory_order_acquire);
        // Before any set-up there is nothing to release, so this reports success.
        if (mutex == nullptr) {
            return RT_SUCCESS;
        }
        rt_mutex_lock(mutex);
        auto* d = static_cast<device_info*>(rt_list_find(g_dev_list, &dev_id));
        // An unknown id is only logged; the export still returns success.
        if (d == nullptr) {
            LOG(RT_LOG_ERROR, "Find device[%u] failed", dev_id);
        } else {
            bool last = true;
            // The count drops by one and the record leaves the list when it reaches 0, e.g. 2
            // becomes 1 and stays, 1 becomes 0 and goes; a record already at 0 is logged and
            // removed.
            if (d->ref > 0) {
                last = --d->ref == 0;
            } else {
                LOG(RT_LOG_ERROR, "Deinit device[%u] reference count error", dev_id);
            }
            if (last) {
                rt_list_remove(g_dev_list, &dev_id);
            }
        }
        rt_mutex_unlock(mutex);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT const char* get_version(void)
{
    // The text is assembled in a heap buffer and copied into g_version cut to 511 characters; if
    // malloc fails, the earlier contents of g_version are returned unchanged.
    char* text = static_cast<char*>(std::malloc(1024));
    if (text != nullptr) {
        std::snprintf(text, 1024, "%s%s%s%s", "libzvccrt.so 1.1.0 ", "rel_beta_2_1 63f95fbd", " ",
                      "Wed 31 Jan 2024 18:17:53");
        std::snprintf(g_version, sizeof g_version, "%.511s", text);
        std::free(text);
    }
    return g_version;
}

ZVCCRT_EXPORT const char* get_ai_version(void)
{
    // 12 bytes fit the longest result, "255.255.255" with its terminator.
    std::snprintf(g_ai_version, sizeof g_ai_version, "%hhu.%hhu.%hhu", static_cast<unsigned char>(RT_AI_VERSION_MAJOR),
                  static_cast<unsigned char>(RT_AI_VERSION_MINOR), static_cast<unsigned char>(RT_AI_VERSION_PATCH));
    return g_ai_version;
}

ZVCCRT_EXPORT const char* get_shm_version(void)
{
    std::snprintf(g_shm_version, sizeof g_shm_version, "%hhu.%hhu.%hhu", static_cast<unsigned char>(7),
                  static_cast<unsigned char>(0), static_cast<unsigned char>(0));
    return g_shm_version;
}

// Not wrapped in rt_api: an unknown device simply returns NULL.
ZVCCRT_EXPORT void* zvccrt_get_device_base(uint32_t dev_id)
{
    device_info* d = g_dev_list_find(dev_id);
    return d != nullptr ? d->base : nullptr;
}

ZVCCRT_EXPORT uint32_t zvccrt_get_device_id_info(uint32_t dev_id, zvccrt_device_id_info* info)
{
    return rt_api(__func__, [&]() -> uint32_t {
        RT_REQUIRE("zvccrt_get_device_id_info", info, "info");
        RT_FIND_DEVICE("zvccrt_get_device_id_info", dev_id, d);
        info->dev_id = dev_id;
        // Both id fields receive the same value, as do both render fields.
        info->zvcc_id = info->zvcc_id2 = d->base->soc.zvcc_id;
        info->render_id = info->render_id2 = d->base->soc.render_id;
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_get_current_pid(uint32_t dev_id, uint32_t* pid)
{
    return rt_api(__func__, [&]() -> uint32_t {
        RT_REQUIRE("zvccrt_get_current_pid", pid, "pid");
        RT_FIND_DEVICE("zvccrt_get_current_pid", dev_id, d);
        *pid = d->process.pid;
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_get_process_status(uint32_t dev_id, uint32_t pid, uint32_t* status)
{
    return rt_api(__func__, [&]() -> uint32_t {
        RT_REQUIRE("zvccrt_get_process_status", status, "status");
        RT_FIND_DEVICE("zvccrt_get_process_status", dev_id, d);
        zvcc_get_process_s r;
        std::memset(&r, 0, sizeof r);
        r.pid = pid;
        // Only the low two bits of the driver's status reach the caller, so the value is always 0
        // to 3.
        if (rt_driver::Request(d->base->fd, ZVCC_GET_PROCESS, &r) < 0) {
            LOG(RT_LOG_ERROR, "[device:%u] ioctl ZVCC_GET_PROCESS: %s", dev_id, std::strerror(errno));
            return 500024;
        }
        *status = r.status & 3;
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_get_fw_status(uint32_t dev_id, uint32_t* status)
{
    return rt_api(__func__, [&]() -> uint32_t {
        RT_REQUIRE("zvccrt_get_fw_status", status, "status");
        RT_FIND_DEVICE("zvccrt_get_fw_status", dev_id, d);
        // The driver writes the status word straight into the caller's variable.
        if (rt_driver::Request(d->base->fd, ZVCC_RD_FW_STATUS, status) < 0) {
            LOG(RT_LOG_ERROR, "ioctl ZVCC_RD_FW_STATUS: %s", std::strerror(errno));
            return 500025;
        }
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_get_dev_properties(uint32_t dev_id, zvccrt_dev_properties* p)
{
    return rt_api(__func__, [&]() -> uint32_t {
        RT_REQUIRE("zvccrt_get_dev_properties", p, "props");
        RT_FIND_DEVICE("zvccrt_get_dev_properties", dev_id, d);
        const dev_base* b = d->base;
        const soc_info& s = b->soc;
        // The name is cut to the size of p->name and always terminated.
        std::snprintf(p->name, sizeof p->name, "%s", b->name);
        p->dev_type = static_cast<uint16_t>(b->dev_type);
        p->prop_word1 = s.prop_word1;
        p->prop_word0 = s.prop_word0;
        p->zvcc_id = s.zvcc_id;
        p->core_num = s.core_num;
        p->vdsp_num = s.vdsp_num;
        p->prop_value = s.prop_value;
        p->alig_ssram = s.alig_ssram;
        p->alig_wdbuf_conv = s.alig_wdbuf_conv;
        p->alig_wdbuf_fc_gemm = s.alig_wdbuf_fc_gemm;
        p->wdma_bud = s.wdma_bud;
        p->odma_bud = s.odma_bud;
        p->wdbuf_broadcast_base = s.wdbuf_broadcast_base;
        p->ddr_total_size = s.ddr_total_size;
        p->ddr_2_bit_ecc_start = s.ddr_2_bit_ecc_start;
        p->video_phys_addr = s.video_phys_addr;
        p->video_soc_addr = s.video_soc_addr;
        p->video_size = s.video_size;
        p->ssram_stride = b->ssram_stride;
        p->ssram_base = b->ssram_base;
        p->ssram_bank4_base = b->ssram_bank4_base;
        p->ssram_bank_size = b->ssram_bank_size;
        p->dlc_align = b->dlc_align;
        // These three fields are fixed values, not read from the device.
        p->const_mask = 0xFFFF00FFu;
        p->const_255a = 255;
        p->const_255b = 255;
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_get_dev_count(int* count)
{
    return rt_api(__func__, [&]() -> uint32_t {
        if (count == nullptr) {
            LOG(RT_LOG_ERROR, "The param 'count' is NULL");
            return RT_ERR_ARGUMENT;
        }
        const char* dir_name = "/dev/";
        DIR* dir = opendir(dir_name);
        if (dir == nullptr) {
            LOG(RT_LOG_ERROR, "error opendir %s", dir_name);
            return RT_ERR_ARGUMENT;
        }
        int n = 0;
        // Every /dev entry whose name begins with "zvcc" counts, numbered or not, e.g. zvcc0 and
        // zvcc1 give 2; no device is opened.
        for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
            if (std::strncmp(e->d_name, "zvcc", 4) == 0) {
                ++n;
            }
        }
        closedir(dir);
        *count = n;
        return RT_SUCCESS;
    });
}

}  // extern "C"
