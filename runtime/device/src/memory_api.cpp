// Card memory not tied to a model: shared DDR, input/output, stream and video
// buffers, host buffers the card reaches by DMA, copies and fills, the video
// region, bus addresses, zones and the classification of addresses and keys.
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "rt_api.h"
#include "rt_device.h"
#include "rt_driver.h"
#include "rt_error.h"
#include "rt_log.h"
#include "zvccrt.h"

namespace {

#define LOG_AT(function, level, ...) rt_log(RT_LOG_MODULE, (level), (function), __FILE__, __LINE__, __VA_ARGS__)

// Error codes returned by the calls below; each is also passed to rt_error_string to word the log
// line of the failing step.
enum : uint32_t {
    kStorageType = 500021,
    kShareFailed = 500041,
    kInoutFailed = 500044,
    kVideoFailed = 500045,
    kStreamFailed = 500046,
    kHostFailed = 500047,
    kToDevice = 500048,
    kFromDevice = 500049,
    kBarFailed = 500051,
};

// The first address that no longer fits 32 bits; calls that hand back a uint32_t address refuse
// anything at or above it.
constexpr uint64_t k4GiB = 1ull << 32;

// Rounds up to a whole number of pages with a mask, which works because the page size is a power
// of two. With a 4096-byte page, 5000 becomes 8192 and 4096 stays 4096.
uint64_t page_round(uint64_t size)
{
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) & ~(page - 1);
}

// Zero also passes, since 0 & (0 - 1) is 0; the callers take alignment 0 to mean none, and
// align_round leaves the size as it is then.
bool power_of_two(uint32_t v) { return (v & (v - 1)) == 0; }

// 0 when the rounded size does not fit 64 bits (no allocation is that large).
uint64_t align_round(uint64_t size, uint32_t alignment)
{
    if (alignment == 0) {
        return size;
    }
    // Keeps size + alignment - 1 from wrapping. A wrapped sum would mask down to a small size and
    // hand out less than was asked.
    if (size > UINT64_MAX - (alignment - 1)) {
        return 0;
    }
    // For example, size 100 with alignment 64 gives (100 + 63) & ~63 = 128.
    return (size + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
}

// The page-rounded size of a dma buffer for `size` bytes, or 0 when it does
// not fit the 32 bits a dma buffer's size has.
uint32_t dma_size(uint64_t size)
{
    // A size of 0 also yields 0 here, which the callers treat the same as a size that does not
    // fit.
    const uint64_t rounded = page_round(size);
    return rounded <= UINT32_MAX ? static_cast<uint32_t>(rounded) : 0;
}

// The largest memory range the card has: a bank of a zone or an SSRAM bank.
// No copy or fill can be longer.
uint64_t largest_range(const dev_base* b)
{
    uint64_t largest = 0;
    for (unsigned z = 0; z < b->soc.zone_num; ++z) {
        // Each zone is read through at most its first four banks, the same cap that every bank
        // walk in this file keeps.
        for (unsigned k = 0; k < b->zones[z].bank_num && k < 4; ++k) {
            largest = b->zones[z].banks[k].size > largest ? b->zones[z].banks[k].size : largest;
        }
    }
    for (unsigned i = 0; i < b->soc.ssram_num; ++i) {
        largest = b->ssram[i].size > largest ? b->ssram[i].size : largest;
    }
    return largest;
}

// Ordinary memory handed out by the host-buffer fallback: only these are
// released as ordinary memory by zvccrt_free_host.
rt_once_t g_fallback_once = nullptr;
// The mutex guards g_fallback. Both are created once by fallback_setup, and either stays null if
// its creation failed.
rt_mutex_t g_fallback_mutex = nullptr;
rt_list* g_fallback = nullptr;

// Items match by pointer identity, so only the exact pointer fallback_alloc returned is found
// again.
int same_pointer(void* item, void* key) { return item == key; }
void release_pointer(void* item) { std::free(item); }
void fallback_setup(void)
{
    rt_mutex_create(&g_fallback_mutex);
    g_fallback = rt_list_create(release_pointer, same_pointer, nullptr);
}

void* fallback_alloc(uint64_t size)
{
    // Runs fallback_setup once however many threads arrive; if setup failed, every later call gets
    // null instead of memory the list cannot track.
    rt_call_once(&g_fallback_once, fallback_setup);
    if (g_fallback_mutex == nullptr || g_fallback == nullptr) {
        return nullptr;
    }
    void* p = nullptr;
    // The memory is page-aligned, like the dma buffers this path stands in for.
    if (posix_memalign(&p, static_cast<size_t>(sysconf(_SC_PAGESIZE)), size) != 0) {
        return nullptr;
    }
    rt_mutex_lock(g_fallback_mutex);
    const int rc = rt_list_append(g_fallback, p);
    rt_mutex_unlock(g_fallback_mutex);
    // Memory that could not be recorded is freed at once, because zvccrt_free_host would otherwise
    // refuse to release it later.
    if (rc != 0) {
        std::free(p);
        return nullptr;
    }
    return p;
}

// Releases a fallback pointer; anything else is logged and left alone.
void fallback_free(const char* function, uint32_t dev_id, void* p)
{
    rt_call_once(&g_fallback_once, fallback_setup);
    int rc = -1;
    if (g_fallback_mutex != nullptr) {
        rt_mutex_lock(g_fallback_mutex);
        rc = rt_list_remove(g_fallback, p);
        rt_mutex_unlock(g_fallback_mutex);
    }
    // rc stays -1 when setup failed, so the pointer is then only logged.
    if (rc != 0) {
        LOG_AT(function, RT_LOG_WARN, "[device:%u] %p was not allocated by the runtime; left alone", dev_id, p);
    }
}

// True when [addr, addr + size) lies wholly inside one bank of one zone.
bool in_one_ddr_bank(const dev_base* b, uint64_t addr, uint64_t size)
{
    for (unsigned z = 0; z < b->soc.zone_num; ++z) {
        const zvcc_zone_s& zone = b->zones[z];
        for (unsigned k = 0; k < zone.bank_num && k < 4; ++k) {
            const zvcc_bank_s& bank = zone.banks[k];
            // The test is written as addr - base <= bank.size - size rather than addr + size <=
            // base + bank.size, so nothing wraps. With a bank at 0x1000 of 0x1000 bytes, addr
            // 0x1800 passes with size 0x800 (0x800 <= 0x800) and fails with size 0x801.
            if (addr >= bank.base && size <= bank.size && addr - bank.base <= bank.size - size) {
                return true;
            }
        }
    }
    return false;
}

// A single address test; a range is judged only by its two ends in ddr_range.
bool in_ssram(const dev_base* b, uint64_t addr)
{
    for (unsigned i = 0; i < b->soc.ssram_num; ++i) {
        if (addr >= b->ssram[i].base && addr - b->ssram[i].base < b->ssram[i].size) {
            return true;
        }
    }
    return false;
}

// A copy range of card DDR: both ends outside SSRAM and the whole range in one bank.
bool ddr_range(const dev_base* b, uint64_t addr, uint64_t size)
{
    // The callers reject size 0 first, so addr + size - 1 is the last byte of the range and does
    // not fall below addr.
    return !in_ssram(b, addr) && !in_ssram(b, addr + size - 1) && in_one_ddr_bank(b, addr, size);
}

// Classifies one card address: null gives NONE without a device lookup, and an unknown device
// gives NONE with an error log.
uint32_t storage_type64(uint32_t dev_id, uint64_t addr)
{
    if (addr == 0) {
        LOG_AT("zvccrt_get_storage_type64", RT_LOG_WARN, "The param 'addr' is NULL");
        return ZVCCRT_STORAGE_NONE;
    }
    device_info* d = g_dev_list_find(dev_id);
    if (d == nullptr) {
        LOG_AT("zvccrt_get_storage_type64", RT_LOG_ERROR, "Failed to get device with id %u.", dev_id);
        return ZVCCRT_STORAGE_NONE;
    }
    const dev_base* b = d->base;
    // SSRAM is tested first, so an address that also lies in a DDR bank is reported as SSRAM.
    if (in_ssram(b, addr)) {
        return ZVCCRT_STORAGE_SSRAM;
    }
    for (unsigned z = 0; z < b->soc.zone_num; ++z) {
        for (unsigned k = 0; k < b->zones[z].bank_num && k < 4; ++k) {
            const zvcc_bank_s& bank = b->zones[z].banks[k];
            if (addr >= bank.base && addr - bank.base < bank.size) {
                return ZVCCRT_STORAGE_DDR;
            }
        }
    }
    return ZVCCRT_STORAGE_NONE;
}

// The macro returns from the enclosing function, so it fits only bodies whose return type is
// uint32_t, such as the rt_api lambdas below.
#define REQUIRE_SIZE(function, size)     \
    if ((size) == 0) {                   \
        RT_PARAM_ZERO(function, "size"); \
        return RT_ERR_ARGUMENT;          \
    }

// A 32-bit card address out of a 64-bit allocation: one at or above 4 GiB
// goes back and the call fails with its code.
template <typename Free>
uint32_t store_low(const char* function, uint32_t dev_id, uint64_t addr, uint32_t* out, uint32_t code, Free give_back)
{
    // A failed allocation (0) returns the code without a log line and without calling give_back.
    if (addr == 0) {
        return code;
    }
    // The block is given back here so that a refused address is not left allocated with no caller
    // holding it. For example, 0x100000000 is freed and the call fails with its code.
    if (addr >= k4GiB) {
        LOG_AT(function, RT_LOG_ERROR, "[device:%u] address 0x%llx does not fit 32 bits", dev_id,
               static_cast<unsigned long long>(addr));
        give_back(addr);
        return code;
    }
    *out = static_cast<uint32_t>(addr);
    return RT_SUCCESS;
}

// Copies between a host pointer and a card address in the direction that `type` names.
uint32_t memcpy_host_card(const char* function, device_info* d, uint64_t host, uint64_t card, uint32_t size,
                          uint32_t type)
{
    // The failure code follows the direction: kToDevice toward the card and kFromDevice back to
    // the host.
    const uint32_t code = type == ZVCCRT_HOST_TO_DEVICE ? kToDevice : kFromDevice;
    rt_mutex_lock(d->host_mutex);
    // Only the lookup and the buffer's fd and size are read under host_mutex; the transfer itself
    // runs after the mutex is released.
    dma_buf_info* buf = d->ops.find_host_buf(d->host_bufs, reinterpret_cast<void*>(host));
    const int fd = buf != nullptr ? static_cast<int>(buf->fd) : -1;
    const bool fits = buf != nullptr && size <= buf->size;
    rt_mutex_unlock(d->host_mutex);
    // A host pointer that is a registered dma buffer big enough for the copy goes by DMA, with
    // direction flag 0 toward the card and 1 from it.
    if (fits) {
        if (d->ops.trigger_dma_buf(d, fd, card, size, type == ZVCCRT_HOST_TO_DEVICE ? 0 : 1) != 0) {
            LOG_AT(function, RT_LOG_ERROR, "[device:%u] trigger_dma_buf failed. %s", d->dev_id, rt_error_string(code));
            return code;
        }
        return RT_SUCCESS;
    }
    // Any other host pointer goes through memcpy_ddr, with card and host swapped in the argument
    // order and the flag set to match the direction.
    const int rc = type == ZVCCRT_HOST_TO_DEVICE ? d->ops.memcpy_ddr(d, host, size, card, 0)
                                                 : d->ops.memcpy_ddr(d, card, size, host, 1);
    if (rc != 0) {
        LOG_AT(function, RT_LOG_ERROR, "[device:%u] %s", d->dev_id, rt_error_string(code));
        return code;
    }
    return RT_SUCCESS;
}

uint32_t copy_in_device(const char* function, device_info* d, uint64_t src, uint64_t dst, uint32_t size)
{
    // Both ranges must be DDR, each inside a single bank with neither end in SSRAM; anything else
    // fails with kStorageType before any buffer is taken.
    if (!ddr_range(d->base, src, size) || !ddr_range(d->base, dst, size)) {
        LOG_AT(function, RT_LOG_ERROR, "[device:%u] unsupported storage memory copy.", d->dev_id);
        return kStorageType;
    }
    // The copy bounces through a temporary host dma buffer, so a range whose page-rounded size
    // does not fit 32 bits fails here as kToDevice.
    const uint32_t buffer = dma_size(size);
    dma_buf_info* buf = buffer != 0 ? d->ops.alloc_dma_buf(d, buffer) : nullptr;
    if (buf == nullptr) {
        return kToDevice;
    }
    uint32_t result = RT_SUCCESS;
    // First leg: card src into the buffer (flag 1). The second leg runs only when this one
    // succeeds.
    if (d->ops.trigger_dma_buf(d, static_cast<int>(buf->fd), src, size, 1) != 0) {
        LOG_AT(function, RT_LOG_ERROR, "[device:%u] trigger_dma_buf failed. %s", d->dev_id,
               rt_error_string(kFromDevice));
        result = kFromDevice;
    } else if (d->ops.trigger_dma_buf(d, static_cast<int>(buf->fd), dst, size, 0) != 0) {
        LOG_AT(function, RT_LOG_ERROR, "[device:%u] trigger_dma_buf failed. %s", d->dev_id, rt_error_string(kToDevice));
        result = kToDevice;
    }
    // The buffer is freed on success and after either leg fails.
    d->ops.free_dma_buf(buf);
    return result;
}

// Gives a card block back to the process allocator `op` frees into.
template <typename Addr, typename Op>
uint32_t free_card(const char* function, uint32_t dev_id, Addr addr, Op op)
{
    // `op` is a pointer to a member of process_ops; any result of the allocator's free is not
    // looked at, so a known device and a nonzero address are enough for RT_SUCCESS.
    RT_REQUIRE(function, addr, "addr");
    RT_FIND_DEVICE(function, dev_id, d);
    (d->process.ops.*op)(&d->process, addr);
    return RT_SUCCESS;
}

}  // namespace

extern "C" {

// The second parameter is unnamed and ignored. The card address comes back as 32 bits.
ZVCCRT_EXPORT uint32_t zvccrt_malloc_ddr_share(uint32_t dev_id, uint32_t, uint32_t size, uint32_t* addr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_malloc_ddr_share";
        REQUIRE_SIZE(fn, size);
        RT_REQUIRE(fn, addr, "addr");
        RT_FIND_DEVICE(fn, dev_id, d);
        // The process record's ops route this to the share allocator, which tells the driver when
        // the zone has run out.
        const uint64_t a = d->process.ops.malloc_ddr_share(&d->process, size);
        return store_low(fn, dev_id, a, addr, kShareFailed,
                         [&](uint64_t x) { d->process.share_alloc.ops.shmth_free(&d->process.share_alloc, x); });
    });
}

// A zero addr is refused by free_card before the device is looked up.
ZVCCRT_EXPORT uint32_t zvccrt_free_ddr_share(uint32_t dev_id, uint32_t addr)
{
    return rt_api(__func__,
                  [&] { return free_card("zvccrt_free_ddr_share", dev_id, addr, &process_ops::free_ddr_share); });
}

ZVCCRT_EXPORT uint32_t zvccrt_malloc_inout(uint32_t dev_id, uint32_t, uint32_t size, uint32_t* addr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_malloc_inout";
        RT_REQUIRE(fn, addr, "addr");
        RT_FIND_DEVICE(fn, dev_id, d);
        // A size of 0 is rejected with kInoutFailed rather than RT_ERR_ARGUMENT, and only after
        // the device has been found.
        if (size == 0) {
            LOG_AT(fn, RT_LOG_WARN, "[device:%u] The total size is 0", dev_id);
            return kInoutFailed;
        }
        // The ODMA boundary limits both the total size here and the boundary that the input/output
        // allocator is asked to keep.
        if (size > d->base->soc.odma_bud) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] The total size is 0x%zx, it's greater than ODMA boundary 0x%x",
                   dev_id, static_cast<size_t>(size), d->base->soc.odma_bud);
            return kInoutFailed;
        }
        const uint64_t a = d->process.ops.malloc_inout(&d->process, size);
        if (a == 0) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] Failed to allocate 0x%zx bytes input/output", dev_id,
                   static_cast<size_t>(size));
            return kInoutFailed;
        }
        // An address at or above 4 GiB goes straight back to the inout allocator, bypassing the
        // process ops.
        return store_low(fn, dev_id, a, addr, kInoutFailed,
                         [&](uint64_t x) { d->process.inout_alloc.ops.shmth_free(&d->process.inout_alloc, x); });
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_free_inout(uint32_t dev_id, uint32_t addr)
{
    return rt_api(__func__, [&] { return free_card("zvccrt_free_inout", dev_id, addr, &process_ops::free_inout); });
}

// The video and stream allocations take an alignment (a power of two, 0 none).
#define REQUIRE_ALIGNMENT(function, alignment)                                                         \
    if (!power_of_two(alignment)) {                                                                    \
        LOG_AT(function, RT_LOG_ERROR, "The param 'alignment' 0x%x is not a power of two", alignment); \
        return RT_ERR_ARGUMENT;                                                                        \
    }

// This is the 64-bit form: the address is returned whole, with no 4 GiB check.
ZVCCRT_EXPORT uint32_t zvccrt_malloc_video_32bit(uint32_t dev_id, uint32_t alignment, uint64_t size, uint64_t* addr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_malloc_video_32bit";
        REQUIRE_SIZE(fn, size);
        RT_REQUIRE(fn, addr, "addr");
        REQUIRE_ALIGNMENT(fn, alignment);
        RT_FIND_DEVICE(fn, dev_id, d);
        // align_round gives 0 only when the rounded size would overflow, since size is not 0 here.
        // Size 100 with alignment 64 asks the allocator for 128 bytes. Only the size is rounded;
        // the alignment itself is not passed on.
        const uint64_t rounded = align_round(size, alignment);
        const uint64_t a = rounded != 0 ? d->process.ops.malloc_video(&d->process, rounded) : 0;
        if (a == 0) {
            return kVideoFailed;
        }
        *addr = a;
        return RT_SUCCESS;
    });
}

// The same rounding as the 64-bit form, but the address must fit 32 bits or it is freed again
// through free_video.
ZVCCRT_EXPORT uint32_t zvccrt_malloc_video(uint32_t dev_id, uint32_t alignment, uint32_t size, uint32_t* addr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_malloc_video";
        REQUIRE_SIZE(fn, size);
        RT_REQUIRE(fn, addr, "addr");
        REQUIRE_ALIGNMENT(fn, alignment);
        RT_FIND_DEVICE(fn, dev_id, d);
        const uint64_t rounded = align_round(size, alignment);
        const uint64_t a = rounded != 0 ? d->process.ops.malloc_video(&d->process, rounded) : 0;
        return store_low(fn, dev_id, a, addr, kVideoFailed,
                         [&](uint64_t x) { d->process.ops.free_video(&d->process, x); });
    });
}

// Both video frees reach the same allocator; this one takes the full 64-bit address.
ZVCCRT_EXPORT uint32_t zvccrt_free_video_32bit(uint32_t dev_id, uint64_t addr)
{
    return rt_api(__func__,
                  [&] { return free_card("zvccrt_free_video_32bit", dev_id, addr, &process_ops::free_video); });
}

ZVCCRT_EXPORT uint32_t zvccrt_free_video(uint32_t dev_id, uint32_t addr)
{
    return rt_api(__func__, [&] { return free_card("zvccrt_free_video", dev_id, addr, &process_ops::free_video); });
}

ZVCCRT_EXPORT uint32_t zvccrt_malloc_stream(uint32_t dev_id, uint32_t alignment, uint32_t size, uint32_t* addr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_malloc_stream";
        REQUIRE_SIZE(fn, size);
        RT_REQUIRE(fn, addr, "addr");
        REQUIRE_ALIGNMENT(fn, alignment);
        RT_FIND_DEVICE(fn, dev_id, d);
        // A 32-bit size can round past 32 bits. For example, 0xFFFFFFF0 with alignment 0x100
        // rounds to 0x100000000, which is refused before it is narrowed.
        const uint64_t rounded = align_round(size, alignment);
        if (rounded >= k4GiB) {
            return kStreamFailed;
        }
        // The stream allocator gives no overflow notice to the driver, unlike the DDR allocators.
        const uint64_t a = d->process.ops.malloc_stream(&d->process, static_cast<uint32_t>(rounded));
        return store_low(fn, dev_id, a, addr, kStreamFailed,
                         [&](uint64_t x) { d->process.stream_alloc.ops.shmth_free(&d->process.stream_alloc, x); });
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_free_stream(uint32_t dev_id, uint32_t addr)
{
    return rt_api(__func__, [&] { return free_card("zvccrt_free_stream", dev_id, addr, &process_ops::free_stream); });
}

// A dma-mapped buffer is tried first; when none is available, page-aligned ordinary memory is used
// instead, and the caller cannot tell which it got.
ZVCCRT_EXPORT uint32_t zvccrt_malloc_host(uint32_t dev_id, uint32_t size, void** addr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_malloc_host";
        REQUIRE_SIZE(fn, size);
        RT_REQUIRE(fn, addr, "addr");
        // Rounded to whole pages the size must still fit the 32 bits of a
        // buffer's size: a wrapped size would hand out less than was asked.
        const uint64_t rounded = page_round(size);
        if (rounded >= k4GiB) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] 0x%x bytes rounded to whole pages do not fit 32 bits.", dev_id, size);
            return kHostFailed;
        }
        // An unknown device is not an error here: it only selects the ordinary-memory path.
        device_info* d = g_dev_list_find(dev_id);
        if (d != nullptr) {
            dma_buf_info* buf = d->ops.alloc_dma_buf(d, static_cast<uint32_t>(rounded));
            if (buf != nullptr) {
                // Listed buffers are what memcpy_host_card finds for its DMA path and what
                // zvccrt_free_host releases.
                rt_mutex_lock(d->host_mutex);
                const int rc = rt_list_append(d->host_bufs, buf);
                rt_mutex_unlock(d->host_mutex);
                if (rc == 0) {
                    *addr = reinterpret_cast<void*>(buf->addr);
                    return RT_SUCCESS;
                }
                // A buffer that could not be listed is freed, and the call falls through to
                // ordinary memory.
                d->ops.free_dma_buf(buf);
            }
            LOG_AT(fn, RT_LOG_WARN, "[device:%u] alloc_dma_buf error.", dev_id);
        } else if (d == nullptr) {
            LOG_AT(fn, RT_LOG_WARN, "[device:%u] %s", dev_id, rt_error_string(RT_ERR_DEVICE));
        }
        // The page-rounded size is used here too, so both paths give at least the asked size in
        // whole pages.
        void* p = fallback_alloc(rounded);
        if (p == nullptr) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] memalign failed.", dev_id);
            return kHostFailed;
        }
        *addr = p;
        return RT_SUCCESS;
    });
}

// Returns RT_SUCCESS even for a pointer that neither list knows; such a pointer is only logged.
ZVCCRT_EXPORT uint32_t zvccrt_free_host(uint32_t dev_id, void* addr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_free_host";
        RT_REQUIRE(fn, addr, "addr");
        device_info* d = g_dev_list_find(dev_id);
        // Without the device only the ordinary-memory list can hold the pointer.
        if (d == nullptr) {
            LOG_AT(fn, RT_LOG_WARN, "[device:%u] %s", dev_id, rt_error_string(RT_ERR_DEVICE));
            fallback_free(fn, dev_id, addr);
            return RT_SUCCESS;
        }
        rt_mutex_lock(d->host_mutex);
        const int rc = rt_list_remove(d->host_bufs, addr);  // unmaps, closes and frees
        rt_mutex_unlock(d->host_mutex);
        // A pointer that is not a listed dma buffer may still be fallback memory from a call whose
        // dma allocation failed.
        if (rc != 0) {
            LOG_AT(fn, RT_LOG_WARN, "host_alloc_node is not found.");
            fallback_free(fn, dev_id, addr);
        }
        return RT_SUCCESS;
    });
}

// The card side of each copy must be a DDR range within one bank; host pointers are used as given.
ZVCCRT_EXPORT uint32_t zvccrt_memcpy(uint32_t dev_id, void* addr_from, uint32_t size, void* addr_to, uint32_t type)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "__zvccrt_memcpy";
        RT_REQUIRE(fn, addr_from, "addr_from");
        RT_REQUIRE(fn, addr_to, "addr_to");
        REQUIRE_SIZE(fn, size);
        RT_FIND_DEVICE(fn, dev_id, d);
        const uint64_t from = reinterpret_cast<uint64_t>(addr_from);
        const uint64_t to = reinterpret_cast<uint64_t>(addr_to);
        switch (type) {
            // Host-to-host needs the device only to exist and is a plain memcpy.
            case ZVCCRT_HOST_TO_HOST:
                std::memcpy(addr_to, addr_from, size);
                return RT_SUCCESS;
            case ZVCCRT_HOST_TO_DEVICE:
            case ZVCCRT_DEVICE_TO_HOST: {
                // Only the card address is checked here; the size limit of the DMA path is checked
                // against the host buffer in memcpy_host_card.
                const uint64_t card = type == ZVCCRT_HOST_TO_DEVICE ? to : from;
                if (!ddr_range(d->base, card, size)) {
                    LOG_AT(fn, RT_LOG_ERROR, "[device:%u] unsupported storage memory copy.", dev_id);
                    return kStorageType;
                }
                return memcpy_host_card(fn, d, type == ZVCCRT_HOST_TO_DEVICE ? from : to, card, size, type);
            }
            // Card-to-card checks both ranges inside copy_in_device.
            case ZVCCRT_DEVICE_TO_DEVICE:
                return copy_in_device("__zvccrt_copy_in_device", d, from, to, size);
            // An unknown type is reported as RT_ERR_DEVICE, not as an argument error.
            default:
                LOG_AT(fn, RT_LOG_ERROR, "[device:%u] unsupported copy type %u", dev_id, type);
                return RT_ERR_DEVICE;
        }
    });
}

// Fills card memory by filling a host dma buffer and moving it to the card with one DMA toward the
// card.
ZVCCRT_EXPORT uint32_t zvccrt_memset(uint32_t dev_id, uint32_t addr, int value, uint32_t size)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "__zvccrt_memset";
        RT_REQUIRE(fn, addr, "addr");
        REQUIRE_SIZE(fn, size);
        RT_FIND_DEVICE(fn, dev_id, d);
        // A fill longer than any memory range of the card cannot land anywhere:
        // refused before a host buffer of its size is taken.
        if (size > largest_range(d->base)) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] 0x%x bytes are more than any memory range of the card. %s", dev_id,
                   size, rt_error_string(kToDevice));
            return kToDevice;
        }
        // After the largest-range check the size is at most one bank, but its page-rounded size
        // must still fit 32 bits.
        const uint32_t buffer = dma_size(size);
        dma_buf_info* buf = buffer != 0 ? d->ops.alloc_dma_buf(d, buffer) : nullptr;
        if (buf == nullptr) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] alloc_dma_buf failed. %s", dev_id, rt_error_string(kToDevice));
            return kToDevice;
        }
        // Only the low byte of value is used, so 0x1FF fills with 0xFF.
        std::memset(reinterpret_cast<void*>(buf->addr), value & 0xFF, size);
        uint32_t result = RT_SUCCESS;
        if (d->ops.trigger_dma_buf(d, static_cast<int>(buf->fd), addr, size, 0) != 0) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] trigger_dma_buf failed. %s", dev_id, rt_error_string(kToDevice));
            result = kToDevice;
        }
        // The temporary buffer is freed whether or not the DMA succeeded.
        d->ops.free_dma_buf(buf);
        return result;
    });
}

// Reports the video region in three address spaces, read from the device record without a driver
// request.
ZVCCRT_EXPORT uint32_t zvccrt_get_video_reserver_ddr(uint32_t dev_id, addr_ext* ext)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_get_video_reserver_ddr";
        RT_REQUIRE(fn, ext, "addr_ext");
        RT_FIND_DEVICE(fn, dev_id, d);
        ext->soc_addr = d->base->soc.video_soc_addr;
        ext->bar_addr = d->base->soc.video_phys_addr;
        ext->vir_addr = d->base->video;
        // An unmapped region is only a warning; the two bus-side addresses are still returned and
        // the call succeeds.
        if (ext->vir_addr == nullptr) {
            LOG_AT(fn, RT_LOG_WARN, "[device:%u] the video region is not mapped", dev_id);
        }
        LOG_AT(fn, RT_LOG_INFO, "addr_ext->soc_addr=0x%llx", static_cast<unsigned long long>(ext->soc_addr));
        LOG_AT(fn, RT_LOG_INFO, "addr_ext->bar_addr=0x%llx", static_cast<unsigned long long>(ext->bar_addr));
        LOG_AT(fn, RT_LOG_INFO, "addr_ext->vir_addr=%p", ext->vir_addr);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_query_bar_addr(uint32_t dev_id, uint32_t addr, uint32_t* bar_addr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_query_bar_addr";
        RT_REQUIRE(fn, addr, "addr");
        RT_REQUIRE(fn, bar_addr, "bar_addr");
        RT_FIND_DEVICE(fn, dev_id, d);
        // The request structure is zeroed so that only ddr_addr is passed in.
        zvcc_ddr_to_bar_s r;
        std::memset(&r, 0, sizeof r);
        r.ddr_addr = addr;
        // Asks the driver to translate the card DDR address into a bus address.
        if (rt_driver::Request(d->base->fd, ZVCC_DDR_TO_BAR, &r) != 0) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] ioctl ZVCC_DDR_TO_BAR: %s", dev_id, std::strerror(errno));
            return kBarFailed;
        }
        // The driver answering 0 counts as a failed translation.
        if (r.bar_addr == 0) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] %s", dev_id, rt_error_string(kBarFailed));
            return kBarFailed;
        }
        // Refused rather than truncated, because the caller's slot is 32 bits.
        if (r.bar_addr >= k4GiB) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] bus address 0x%llx does not fit 32 bits", dev_id,
                   static_cast<unsigned long long>(r.bar_addr));
            return kBarFailed;
        }
        *bar_addr = static_cast<uint32_t>(r.bar_addr);
        return RT_SUCCESS;
    });
}

// On success info->entries is a calloc'd array that the caller must hand to zvccrt_free_zone_info.
ZVCCRT_EXPORT uint32_t zvccrt_get_zone_info(uint32_t dev_id, uint32_t kind, zvccrt_zone_info* info)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_get_zone_info";
        RT_REQUIRE(fn, info, "zone_info");
        RT_FIND_DEVICE(fn, dev_id, d);
        // The output is cleared before any check, so every failure leaves count 0 and entries
        // null.
        info->count = 0;
        info->entries = nullptr;
        // The kind selects the zone: kind 0 is zone 0, kind 1 is zone 1, kind 2 is zone 3.
        static const uint32_t kZoneOfKind[] = {0, 1, 3};
        if (kind > 2) {
            return RT_ERR_ARGUMENT;
        }
        const dev_base* b = d->base;
        const uint32_t zone = kZoneOfKind[kind];
        // The count is the zone's banks capped at four; a zone the device does not have, or one
        // with no banks, gives 0.
        const uint32_t count = zone < b->soc.zone_num ? (b->zones[zone].bank_num < 4 ? b->zones[zone].bank_num : 4) : 0;
        if (count == 0) {
            return RT_ERR_DEVICE;
        }
        auto* entries = static_cast<zvccrt_zone_entry*>(std::calloc(count, sizeof(zvccrt_zone_entry)));
        if (entries == nullptr) {
            return RT_ERR_NO_MEMORY;
        }
        const zvcc_zone_s& z = b->zones[zone];
        for (uint32_t i = 0; i < count; ++i) {
            entries[i].size = z.banks[i].size;
            entries[i].base = z.banks[i].base;
            // Every entry takes the zone's entry, except bank 1 of kind 1, which takes entry2.
            entries[i].entry = kind == 1 && i == 1 ? z.entry2 : z.entry;
        }
        info->count = count;
        info->entries = entries;
        return RT_SUCCESS;
    });
}

// Accepts null. entries is nulled, so a second call frees nothing; count is left as it was.
ZVCCRT_EXPORT uint32_t zvccrt_free_zone_info(zvccrt_zone_info* info)
{
    if (info != nullptr) {
        std::free(info->entries);
        info->entries = nullptr;
    }
    return RT_SUCCESS;
}

// The 32-bit address is widened and classified as in the 64-bit form.
ZVCCRT_EXPORT uint32_t zvccrt_get_storage_type(uint32_t dev_id, uint32_t addr)
{
    return rt_api(__func__, [&]() -> uint32_t { return storage_type64(dev_id, addr); });
}

// Classifies a key by its two 32-bit halves alone, without a device.
ZVCCRT_EXPORT uint32_t zvccrt_is_ddr(uint64_t key)
{
    const uint32_t high = static_cast<uint32_t>(key >> 32);
    const uint32_t low = static_cast<uint32_t>(key);
    // Returns 1 when the high half is 0xFFFF and the low half is not all ones, or when the high
    // half lies from 0xA000 to 0xFFFE. For example, 0x0000FFFF00001234 gives 1 and
    // 0x0000FFFFFFFFFFFF gives 0.
    return (high == 0xFFFF && low != 0xFFFFFFFFu) || (high >= 0xA000 && high <= 0xFFFE) ? 1 : 0;
}

}  // extern "C"
