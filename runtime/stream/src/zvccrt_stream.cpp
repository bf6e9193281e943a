// Streams: creating and destroying them, the run descriptor block, the four
// ways to start a run, the wait for one run's output, the die-to-die copy
// and the hand-out of a model node's VDSP pipe descriptors.
#include <errno.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rt_api.h"
#include "rt_device.h"
#include "rt_driver.h"
#include "rt_error.h"
#include "rt_log.h"
#include "rt_model.h"
#include "rt_stream.h"
#include "zvccrt.h"

namespace {

// Status codes of this file's exports besides the shared RT_ERR ones; rt_run_block_size also
// returns kNoStreamMemory when a block exceeds its limit.
enum : uint32_t {
    kNoStreamMemory = 500046,
    kCopyFailed = 500048,
    kDie2DieFailed = 500050,
    kStreamFailed = 500085,
    kRunFailed = 500086,
};

constexpr uint32_t kBlockMagic = ZVCC_RUN_BLOCK_MAGIC;
// OR'd into the index word at header offset 12 of the final item only, e.g. the third of three
// items gets 0x80000002.
constexpr uint32_t kLastItem = 0x80000000u;
// The die index of a device that cannot be found; as the largest uint32 it never compares lower,
// so such a device ends up as the remote side in zvccrt_copy_die2die.
constexpr uint32_t kNoDie = 0xFFFFFFFFu;
// Die-to-die addresses travel as five bytes, so each must lie below 2^40.
constexpr uint64_t kAddr40 = 1ull << 40;
// Blocks of at most this many bytes are built in a stack buffer instead of heap memory.
constexpr uint32_t kSmallBlock = 1024;

// "[device:%u] <text of code>." for the calling export; the code.
uint32_t fail(const char* function, uint32_t dev_id, uint32_t code)
{
    RT_LOG(function, RT_LOG_ERROR, "[device:%u] %s.", dev_id, rt_error_string(code));
    return code;
}

// The device's record into `d`, or the failure "[device:%u] <500020 text>.".
#define FIND_DEVICE(function, id, d)              \
    device_info* d = g_dev_list_find(id);         \
    if (d == nullptr) {                           \
        return fail(function, id, RT_ERR_DEVICE); \
    }

// Rounds up to a multiple of 4: 25 becomes 28, 28 stays 28, 0 stays 0.
uint32_t pad4(uint32_t n) { return (n + 3u) & ~3u; }

// Writes v byte by byte in little-endian order, whatever the host's byte order or the pointer's
// alignment, as the block layout requires.
void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

bool copies_subs(const zvccrt_run_item& item)
{
    // Both rt_run_block_size and rt_run_block_fill ask this, so the size counted and the bytes
    // written follow the same layout.
    return item.op_kind != ZVCCRT_OP_NO_SUB_BUFFERS && item.sub_count != 0;
}

// Firmware address of a card address in zone 0's bank 0.
uint64_t stream_fw_addr(const dev_base* b, uint64_t card)
{
    // Rebases from bank 0's base onto the zone's entry: with base 0x80000000 and entry 0x1000,
    // card address 0x80000400 gives 0x1400.
    const zvcc_zone_s& z = b->zones[0];
    return card - z.banks[0].base + z.entry;
}

// The largest block the stream memory (zone 0's bank 0) can hold: no run's
// descriptor block is built, in host or card memory, beyond it.
uint64_t stream_room(const dev_base* b) { return b->soc.zone_num != 0 ? b->zones[0].banks[0].size : 0; }

// The run's VDSP core for the synchronous forms: the device's round robin.
uint32_t device_vdsp(device_info* d)
{
    // The lock makes reading and advancing one step, so in mode 1 concurrent synchronous runs take
    // consecutive cores; in any other mode every run gets the same index. sync_run checks has_vdsp
    // first, so the modulo never divides by zero.
    rt_mutex_lock(d->vdsp_mutex);
    const uint32_t index = d->next_vdsp;
    if (d->vdsp_mode == 1) {
        d->next_vdsp = (index + 1) % d->base->soc.vdsp_num;
    }
    rt_mutex_unlock(d->vdsp_mutex);
    return index;
}

// Runs fn(stream) under the stream list mutex, so that a concurrent removal
// cannot free the stream meanwhile; false when no stream has the id.
template <typename Fn>
bool with_stream(device_info* d, uint32_t id, Fn fn)
{
    process_info* p = &d->process;
    rt_mutex_lock(p->stream_mutex);
    // Streams are looked up by id; the pointer is used only inside fn, while the mutex is still
    // held.
    auto* s = static_cast<stream_info*>(rt_list_find(p->streams, &id));
    if (s != nullptr) {
        fn(s);
    }
    rt_mutex_unlock(p->stream_mutex);
    return s != nullptr;
}

// The VDSP core of a run on the stream (moving on with balance mode 1); an
// asynchronous run also sets the stream's free-descriptor flag.
bool stream_vdsp(device_info* d, uint32_t id, bool free_desc, uint32_t* vdsp)
{
    // The run gets the index before the move: with 4 cores and index 3, it gets 3 and the stream
    // moves on to 0. The n != 0 guard matters because the asynchronous forms call this before
    // has_vdsp.
    return with_stream(d, id, [&](stream_info* s) {
        if (free_desc) {
            s->free_desc.store(1);
        }
        *vdsp = s->vdsp_index;
        const uint32_t n = d->base->soc.vdsp_num;
        if (s->balance_mode == 1 && n != 0) {
            s->vdsp_index = (s->vdsp_index + 1) % n;
        }
    });
}

// Lists (or forgets) a block the runtime built for a run on the stream: the
// stream's output thread frees only listed blocks. 0, 500085 when the stream
// is gone, 500000 when the list cannot grow.
uint32_t mark_built(device_info* d, uint32_t id, uint32_t fw, bool listed)
{
    uint32_t rc = RT_SUCCESS;
    const bool found = with_stream(d, id, [&](stream_info* s) {
        // The stream's own mutex guards `built`, which the output thread also reads when it frees
        // blocks.
        rt_mutex_lock(s->mutex);
        if (listed) {
            hashmap_insert(s->built, &fw);
            // hashmap_oom is asked right after the insert to learn whether it could not grow the
            // map.
            rc = hashmap_oom(s->built) ? uint32_t{RT_ERR_NO_MEMORY} : uint32_t{RT_SUCCESS};
        } else {
            hashmap_remove(s->built, &fw);
        }
        rt_mutex_unlock(s->mutex);
    });
    return found ? rc : uint32_t{kStreamFailed};
}

// A device without VDSP cores refuses every run.
bool has_vdsp(const char* function, device_info* d)
{
    if (d->base->soc.vdsp_num == 0) {
        RT_LOG(function, RT_LOG_ERROR, "[device:%u] valid vdsp num is 0.", d->dev_id);
        return false;
    }
    return true;
}

// ZVCC_RUN_STREAM; on success one more run awaits its output. A refusal is
// logged in the words of the forms that build their block or of those that
// run the caller's.
bool start_run(const char* function, device_info* d, zvcc_run_stream_s* run, bool built)
{
    // errno is read right after the failed request, before logging can change it; run->word[2] is
    // the stream id or run tag. The counter rises only on success, and get_runstream_result lowers
    // it on each final output.
    if (rt_driver::Request(d->base->fd, ZVCC_RUN_STREAM, run) != 0) {
        const char* why = std::strerror(errno);
        if (built) {
            RT_LOG(function, RT_LOG_ERROR, "[device:%u] ioctl ZVCC_RUN_STREAM stream_id:%u, :%s", d->dev_id,
                   run->word[2], why);
        } else {
            RT_LOG(function, RT_LOG_ERROR, "[device:%u] ioctl ZVCC_RUN_STREAM stream_id:%u, error : %s", d->dev_id,
                   run->word[2], why);
        }
        return false;
    }
    rt_atomic_add(d->run_out, 1);
    return true;
}

// A descriptor block in card memory: built, copied to the card and given back
// to the stream memory when it is not handed to the output thread.
struct CardBlock {
    // The device whose stream memory holds the block; card stays 0 until malloc_stream succeeds,
    // and keep is set only once the output thread owns the block.
    device_info* d;
    uint64_t card = 0;
    bool keep = false;
    explicit CardBlock(device_info* device) : d(device) {}
    ~CardBlock()
    {
        // Any early return after a successful malloc_stream, including a failed copy or start,
        // gives the card memory back here.
        if (card != 0 && !keep) {
            d->process.ops.free_stream(&d->process, static_cast<uint32_t>(card));
        }
    }
    // Builds the block of `items` for `id` and stores its firmware address in
    // word 4 of `run`; 0 or the status code (logged).
    uint32_t build(const char* function, const zvccrt_run_item* items, uint32_t count, zvcc_run_stream_s* run)
    {
        uint32_t size = 0;
        // The stream memory size caps the block, so a block that cannot fit is refused before any
        // memory is taken.
        const uint32_t rc = rt_run_block_size(function, items, count, &size, stream_room(d->base));
        if (rc != RT_SUCCESS) {
            // Argument errors were already logged by rt_run_block_size; others, such as 500046,
            // are logged here.
            return rc == RT_ERR_ARGUMENT ? rc : fail(function, d->dev_id, rc);
        }
        // Small blocks are built on the stack, larger ones in zeroed heap memory.
        uint8_t small[kSmallBlock];
        // rt_run_block_fill skips header bytes 24, 32, 40 and 52-63 and the padding, so the buffer
        // must start zeroed: calloc zeroes the heap, memset the used part of the stack buffer.
        uint8_t* host = size <= sizeof small ? small : static_cast<uint8_t*>(std::calloc(1, size));
        if (host == nullptr) {
            return fail(function, d->dev_id, RT_ERR_NO_MEMORY);
        }
        if (host == small) {
            std::memset(small, 0, size);
        }
        const auto release = [&]() {
            if (host != small) {
                std::free(host);
            }
        };
        // card is kept even when the firmware address turns out too large, so the destructor frees
        // it.
        card = d->process.ops.malloc_stream(&d->process, size);
        const uint64_t fw = card != 0 ? stream_fw_addr(d->base, card) : 0;
        // The firmware address must fit word 4 and the 32-bit addresses written into the block.
        if (card == 0 || fw > UINT32_MAX) {
            release();
            return fail(function, d->dev_id, kNoStreamMemory);
        }
        // word 4 is set before filling so the block's internal addresses use the same base the run
        // will point at.
        run->word[4] = static_cast<uint32_t>(fw);
        rt_run_block_fill(host, items, count, run->word[2], run->word[4]);
        // The host buffer is released whether or not the copy succeeds; after a failed copy the
        // destructor frees the card memory, as keep is still false.
        const int copied = d->ops.memcpy_ddr(d, reinterpret_cast<uint64_t>(host), size, card, 0);
        release();
        return copied == 0 ? uint32_t{RT_SUCCESS} : fail(function, d->dev_id, kCopyFailed);
    }
};

// Steps shared by both synchronous forms: a run tag of its own, the device's
// VDSP core, the block (built here when `items` is given, else the caller's
// at `block`), the start and the wait.
uint32_t sync_run(const char* function, uint32_t dev_id, const zvccrt_run_item* items, uint32_t count, uint32_t block,
                  uint32_t timeout, uint32_t* result)
{
    FIND_DEVICE(function, dev_id, d);
    if (!has_vdsp(function, d)) {
        return kRunFailed;
    }
    uint32_t tag = 0;
    // The tag comes from the device's stream id pool and goes back at the end on every path after
    // this point.
    if (rt_id_get(&d->stream_ids, &tag) != 0) {
        RT_LOG(function, RT_LOG_ERROR, "device:%u, rt_id_get failed.", dev_id);
        return kRunFailed;
    }
    zvcc_run_stream_s run;
    std::memset(&run, 0, sizeof run);
    run.word[0] = device_vdsp(d);
    run.word[2] = tag;
    // For the caller's block this address is used as is; when items are given, build overwrites
    // it.
    run.word[4] = block;
    uint32_t rc = RT_SUCCESS;
    {
        // The block's scope ends before the tag is put back, so the card memory is freed only
        // after the wait.
        CardBlock built(d);
        if (items != nullptr) {
            rc = built.build(function, items, count, &run);
        }
        if (rc == RT_SUCCESS && !start_run(function, d, &run, items != nullptr)) {
            rc = kRunFailed;
        }
        // Errors from the build or start were already logged, so only a failed wait is logged
        // here.
        if (rc == RT_SUCCESS && get_runstream_result(d, timeout, tag, result) != 0) {
            RT_LOG(function, RT_LOG_ERROR, "[device:%u] fail to get_runstream_result.", dev_id);
            rc = kRunFailed;
        }
    }
    rt_id_put(&d->stream_ids, tag);
    return rc;
}

}  // namespace

uint32_t rt_run_block_size(const char* function, const zvccrt_run_item* items, uint32_t count, uint32_t* size,
                           uint64_t limit)
{
    // The limit is clamped so the final total always fits 32 bits.
    limit = limit < UINT32_MAX - 3 ? limit : UINT32_MAX - 3;
    uint64_t total = uint64_t{RT_BLOCK_HEADER_SIZE} * count;
    // The loop stops reading items once the total is already over the limit.
    for (uint32_t i = 0; i < count && total <= limit; ++i) {
        const zvccrt_run_item& item = items[i];
        const bool subs = copies_subs(item);
        // subs is required only when copies_subs holds, so an item of op kind 20000 may leave it
        // null.
        if (item.param == nullptr || (subs && item.subs == nullptr)) {
            RT_PARAM_NULL(function, item.param == nullptr ? "param" : "subs");
            return RT_ERR_ARGUMENT;
        }
        // The parameters hold their fixed part and the sub-buffers' addresses.
        const uint64_t need = RT_BLOCK_PARAM_MIN + (subs ? 8ull * item.sub_count : 0);
        if (item.param_size < need) {
            RT_LOG(function, RT_LOG_ERROR, "item %u: %u parameter bytes, at least %llu needed", i, item.param_size,
                   static_cast<unsigned long long>(need));
            return RT_ERR_ARGUMENT;
        }
        // Two items, 30 parameter bytes without sub-buffers and 40 with sub-buffers of 5 and 0
        // bytes, total 128 + 32 + 40 + 8 + 0 = 208.
        total += pad4(item.param_size);
        for (uint32_t j = 0; subs && j < item.sub_count && total <= limit; ++j) {
            // A null address is accepted for an empty sub-buffer, which copies nothing.
            if (item.subs[j].addr == nullptr && item.subs[j].size != 0) {
                RT_PARAM_NULL(function, "subs[].addr");
                return RT_ERR_ARGUMENT;
            }
            total += pad4(item.subs[j].size);
        }
    }
    if (total > limit) {
        RT_LOG(function, RT_LOG_ERROR, "the run's descriptor block of 0x%llx bytes exceeds the stream memory of 0x%llx",
               static_cast<unsigned long long>(total), static_cast<unsigned long long>(limit));
        return kNoStreamMemory;
    }
    *size = static_cast<uint32_t>(total);
    return RT_SUCCESS;
}

void rt_run_block_fill(uint8_t* block, const zvccrt_run_item* items, uint32_t count, uint32_t id, uint32_t fw_addr)
{
    // Data starts after all headers; the caller must pass a zeroed block sized by
    // rt_run_block_size for the same items.
    uint32_t offset = RT_BLOCK_HEADER_SIZE * count;
    for (uint32_t i = 0; i < count; ++i) {
        const zvccrt_run_item& item = items[i];
        uint8_t* h = block + RT_BLOCK_HEADER_SIZE * i;
        put32(h + 0, kBlockMagic);
        put32(h + 4, id);
        put32(h + 8, i);
        put32(h + 12, i + 1 == count ? i | kLastItem : i);
        put32(h + 16, item.op_kind);
        put32(h + 20, item.word1);
        // With the 208-byte example at fw_addr 0x1000, item 0's parameters lie at 0x1080 and item
        // 1's at 0x10A0.
        put32(h + 28, fw_addr + offset);
        // The parameter bytes beyond their fixed 24, e.g. 16 for 40 bytes; rt_run_block_size has
        // checked that param_size is at least 24.
        put32(h + 36, item.param_size - RT_BLOCK_PARAM_MIN);
        put32(h + 44, item.word2);
        put32(h + 48, count);
        uint8_t* param = block + offset;
        std::memcpy(param, item.param, item.param_size);
        offset += pad4(item.param_size);
        for (uint32_t j = 0; copies_subs(item) && j < item.sub_count; ++j) {
            if (item.subs[j].size != 0) {
                std::memcpy(block + offset, item.subs[j].addr, item.subs[j].size);
            }
            // These words overwrite whatever the caller put there: in the example, sub-buffer 0
            // gets 0x10C8 and the empty sub-buffer 1 gets 0x10D0, the next free offset.
            put32(param + RT_BLOCK_PARAM_MIN + 8 * j, fw_addr + offset);
            put32(param + RT_BLOCK_PARAM_MIN + 8 * j + 4, 0);
            offset += pad4(item.subs[j].size);
        }
    }
}

int get_runstream_result(device_info* d, uint32_t timeout, uint32_t tag, uint32_t* result)
{
    // With timeout below 10 the loop below would make no request, so it fails at once without a
    // log.
    if (timeout < 10) {
        return -1;
    }
    // For example a timeout of 55 allows 5 requests; an EAGAIN answer uses up one of them.
    for (uint32_t tries = timeout / 10; tries > 0; --tries) {
        zvcc_out_desc_s out;
        std::memset(&out, 0, sizeof out);
        out.stream_id = tag;
        if (rt_driver::Request(d->base->fd, ZVCC_GET_OUT_DESC, &out) != 0) {
            if (errno == EAGAIN) {
                continue;
            }
            RT_LOG(__func__, RT_LOG_ERROR, "[device:%u] ioctl ZVCC_GET_OUT_DESC error : %s", d->dev_id,
                   std::strerror(errno));
            return -1;
        }
        // Any final output lowers the run-out counter, even one that belongs to another tag.
        if (out.final_mark < 0) {
            rt_atomic_sub(d->run_out, 1);
        }
        // An output for another tag uses up a try, and its result is not kept.
        if (out.stream_id == tag) {
            *result = out.result;
            return 0;
        }
    }
    RT_LOG(__func__, RT_LOG_ERROR, "[device:%u] wait runstream result timeout.", d->dev_id);
    return -1;
}

extern "C" {

ZVCCRT_EXPORT uint32_t zvccrt_create_stream(uint32_t dev_id, const zvccrt_stream_param* param)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_create_stream";
        RT_REQUIRE(fn, param, "param");
        RT_LOG(fn, RT_LOG_INFO, "[device:%u] create stream stream_id: %d. blance_mode: %d", dev_id, param->stream_id,
               static_cast<int>(param->balance_mode));
        // Negative ids are refused with 500085 before the device is looked up.
        if (param->stream_id < 0) {
            RT_LOG(fn, RT_LOG_ERROR, "[device:%u] stream_id occupy in range of sync_stream_id, %s.", dev_id,
                   rt_error_string(kStreamFailed));
            return kStreamFailed;
        }
        // Only modes 0 and 1 are known; mode 1 makes stream_vdsp move each run to the next core.
        if (param->balance_mode > 1) {
            return fail(fn, dev_id, kStreamFailed);
        }
        FIND_DEVICE(fn, dev_id, d);
        // The device id itself is passed as the stream's opaque device argument.
        void* device_arg = reinterpret_cast<void*>(static_cast<uintptr_t>(dev_id));
        stream_info* s =
            d->process.ops.insert_stream(&d->process, static_cast<uint32_t>(param->stream_id), param->balance_mode,
                                         device_arg, param->user_data, param->callback);
        return s != nullptr ? uint32_t{RT_SUCCESS} : fail(fn, dev_id, kStreamFailed);
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_destroy_stream(uint32_t dev_id, int32_t stream_id)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_destroy_stream";
        RT_LOG(fn, RT_LOG_INFO, "[device:%u] destroy stream stream_id: %d.", dev_id, stream_id);
        FIND_DEVICE(fn, dev_id, d);
        // The outcome of remove_stream is not checked, so an unknown stream id also returns 0.
        d->process.ops.remove_stream(&d->process, static_cast<uint32_t>(stream_id));
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_async_run_stream(uint32_t dev_id, const zvccrt_run_record* run,
                                               const zvccrt_run_item* items, uint32_t count)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_async_run_stream";
        RT_REQUIRE(fn, run, "run");
        RT_REQUIRE(fn, items, "items");
        if (count == 0) {
            RT_PARAM_ZERO(fn, "count");
            return RT_ERR_ARGUMENT;
        }
        FIND_DEVICE(fn, dev_id, d);
        // A copy is sent because words 0 and 4 are overwritten with the core and the built block's
        // address.
        zvcc_run_stream_s copy;
        static_assert(sizeof copy == sizeof *run, "run record");
        std::memcpy(&copy, run, sizeof copy);
        // The free-descriptor flag is set and the round robin advances even if has_vdsp then
        // refuses the run.
        if (!stream_vdsp(d, copy.word[2], true, &copy.word[0])) {
            return fail(fn, dev_id, kStreamFailed);
        }
        if (!has_vdsp(fn, d)) {
            return kRunFailed;
        }
        CardBlock block(d);
        uint32_t rc = block.build(fn, items, count, &copy);
        if (rc == RT_SUCCESS) {
            // The block is listed before the start, so the output thread can free it as soon as
            // output arrives.
            rc = mark_built(d, copy.word[2], copy.word[4], true);
            if (rc != RT_SUCCESS) {
                return fail(fn, dev_id, rc);
            }
        }
        if (rc != RT_SUCCESS) {
            // The build already logged its error.
            return rc;
        }
        if (!start_run(fn, d, &copy, true)) {
            // The unlisted block is then freed by the CardBlock destructor, since keep is still
            // false.
            mark_built(d, copy.word[2], copy.word[4], false);
            return kRunFailed;
        }
        block.keep = true;  // the output thread gives it back with the run's final output
        stream_run_started(&d->process, copy.word[2]);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_sync_run_stream(uint32_t dev_id, const zvccrt_run_item* items, uint32_t count,
                                              uint32_t timeout, uint32_t* result)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_sync_run_stream";
        // count is checked before the pointers, so a zero count is reported even when items is
        // null.
        if (count == 0) {
            RT_PARAM_ZERO(fn, "count");
            return RT_ERR_ARGUMENT;
        }
        RT_REQUIRE(fn, items, "items");
        RT_REQUIRE(fn, result, "result");
        return sync_run(fn, dev_id, items, count, 0, timeout, result);
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_run_stream(uint32_t dev_id, const zvccrt_run_record* run)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_run_stream";
        if (run == nullptr) {
            RT_PARAM_NULL(fn, "run");
            // A null record is refused with 500086 rather than an argument error.
            return kRunFailed;
        }
        FIND_DEVICE(fn, dev_id, d);
        zvcc_run_stream_s copy;
        std::memcpy(&copy, run, sizeof copy);
        if (!stream_vdsp(d, copy.word[2], false, &copy.word[0])) {
            return fail(fn, dev_id, kStreamFailed);
        }
        if (!has_vdsp(fn, d)) {
            return kRunFailed;
        }
        // The caller's block at word 4 is not listed, so the output thread never frees it, and
        // free_desc stays unset.
        if (!start_run(fn, d, &copy, false)) {
            return kRunFailed;
        }
        stream_run_started(&d->process, copy.word[2]);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_run_stream_sync(uint32_t dev_id, uint32_t block, uint32_t timeout, uint32_t* result)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_run_stream_sync";
        RT_REQUIRE(fn, result, "result");
        // No items are given, so the caller's block at firmware address `block` is run as is.
        return sync_run(fn, dev_id, nullptr, 0, block, timeout, result);
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_copy_die2die(const zvccrt_die2die_copy* copy)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_copy_die2die";
        RT_REQUIRE(fn, copy, "copy");
        uint32_t index[2];
        const uint32_t ids[2] = {copy->dev_a, copy->dev_b};
        for (int k = 0; k < 2; ++k) {
            const auto* base = static_cast<const dev_base*>(zvccrt_get_device_base(ids[k]));
            if (base == nullptr) {
                RT_LOG(fn, RT_LOG_WARN, "[device:%u] Can't find the device.", ids[k]);
            }
            index[k] = base != nullptr ? base->dev_id : kNoDie;
        }
        // The device with the lower die index is local and receives the request: with dev_a on die
        // 2 and dev_b on die 1, b is local, a is remote, and direction is 0.
        const int local = index[0] < index[1] ? 0 : 1;
        const int remote = 1 - local;
        const uint64_t addr[2] = {copy->addr_a, copy->addr_b};
        RT_LOG(fn, RT_LOG_INFO, "[device:%u] .", ids[local]);
        // A device missing in the loop above is looked up again; if the local one is missing, this
        // fails with 500020.
        const auto* base = static_cast<const dev_base*>(zvccrt_get_device_base(ids[local]));
        if (base == nullptr) {
            return fail(fn, ids[local], RT_ERR_DEVICE);
        }
        if (addr[0] >= kAddr40 || addr[1] >= kAddr40) {
            RT_LOG(fn, RT_LOG_ERROR, "[device:%u] card address above 40 bits, %s.", ids[local],
                   rt_error_string(kDie2DieFailed));
            return kDie2DieFailed;
        }
        zvcc_cp_die2die_s r;
        std::memset(&r, 0, sizeof r);
        r.remote_die = index[remote];
        r.size = copy->size;
        r.direction = local == 0 ? 1 : 0;
        for (int b = 0; b < 5; ++b) {
            // Each address is split into five little-endian bytes, lowest first.
            r.local_addr[b] = static_cast<uint8_t>(addr[local] >> (8 * b));
            r.remote_addr[b] = static_cast<uint8_t>(addr[remote] >> (8 * b));
        }
        if (rt_driver::Request(base->fd, ZVCC_CP_DIE2DIE, &r) != 0) {
            RT_LOG(fn, RT_LOG_ERROR, "[device:%u] ioctl ZVCC_CP_DIE2DIE error : %s", ids[local], std::strerror(errno));
            return kDie2DieFailed;
        }
        uint64_t back[2] = {0, 0};
        // The addresses are rebuilt from the request's bytes after the call, for the log only.
        for (int b = 4; b >= 0; --b) {
            back[0] = back[0] << 8 | r.local_addr[b];
            back[1] = back[1] << 8 | r.remote_addr[b];
        }
        RT_LOG(
            fn, RT_LOG_INFO,
            "ZVCC_CP_DIE2DIE, from dev:%u, to dev:%u, size:0x%x, direction:%u, addr_local:0x%llx, addr_remote:0x%llx",
            ids[local], ids[remote], r.size, static_cast<unsigned>(r.direction),
            static_cast<unsigned long long>(back[0]), static_cast<unsigned long long>(back[1]));
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_get_vdsp_ops(uint32_t dev_id, const char* model_name, zvccrt_vdsp_ops* ops)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = "zvccrt_get_vdsp_ops";
        RT_REQUIRE(fn, ops, "ops");
        RT_LOG(fn, RT_LOG_INFO, "[device:%u] mod_name: %s.", dev_id, model_name != nullptr ? model_name : "(null)");
        // The list is emptied first, so the caller sees an empty list on every failure path.
        ops->count = 0;
        ops->buffer = nullptr;
        device_info* d = nullptr;
        void* node = nullptr;
        const uint32_t rc = get_model_node_info(dev_id, model_name, &d, &node);
        if (rc != RT_SUCCESS) {
            const char* text = rt_error_string(rc);
            RT_LOG(fn, RT_LOG_ERROR, "device:%u, model: %s, %s.", dev_id, model_name != nullptr ? model_name : "(null)",
                   text != nullptr ? text : "");
            return rc;
        }
        // A missing node is logged but still returns 0, with the list empty.
        if (node == nullptr) {
            RT_LOG(fn, RT_LOG_ERROR, "model_info is not found.");
            return RT_SUCCESS;
        }
        // The node's pipes, newest first; a node without pipes leaves the list empty.
        auto* n = static_cast<model_node_info*>(node);
        vdsp_pipe_list list{0, nullptr};
        // A failing _get_vdsp_pipe also leaves the list empty and still returns 0. On success the
        // caller owns the buffer and gives it back through zvccrt_free_vdsp_ops.
        if (n->ops._get_vdsp_pipe(n, &list) == 0) {
            ops->count = list.count;
            ops->buffer = list.buffer;
        }
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT void zvccrt_free_vdsp_ops(zvccrt_vdsp_ops* ops)
{
    rt_api(__func__, [&]() -> uint32_t {
        RT_LOG("zvccrt_free_vdsp_ops", RT_LOG_INFO, "zvccrt_free_vdsp_ops.");
        // A null ops or null buffer is accepted; std::free on null does nothing.
        if (ops != nullptr) {
            std::free(ops->buffer);
            ops->buffer = nullptr;
        }
        return RT_SUCCESS;
    });
}

}  // extern "C"
