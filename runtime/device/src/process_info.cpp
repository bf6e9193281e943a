// The calling process's record on a device: its identity in the driver's
// view, its four card-memory allocators and its streams with their output
// threads.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rt_device.h"
#include "rt_driver.h"
#include "rt_log.h"

namespace {

// Logs under the name of the function that expands it.
#define LOG(level, ...) rt_log(RT_LOG_MODULE, (level), __func__, __FILE__, __LINE__, __VA_ARGS__)

// The chunk units passed to the allocator setup: 2048 bytes for the stream allocator and 16 MiB
// (16,777,216 bytes) for the three DDR allocators.
constexpr uint64_t kStreamChunk = 2048;
constexpr uint64_t kDdrChunk = 16u << 20;

// Only the first line of /proc/self/cgroup is read. out is empty when the file cannot be opened or
// that line names no docker container.
void get_container_id(char out[13])
{
    out[0] = '\0';
    FILE* f = std::fopen("/proc/self/cgroup", "r");
    if (f == nullptr) {
        LOG(RT_LOG_ERROR, "open /proc/self/cgroup failed, %s", std::strerror(errno));
        return;
    }
    char line[1024];
    if (std::fgets(line, sizeof line, f) != nullptr) {
        rt_container_id(line, out);
    }
    std::fclose(f);
}

// The four allocators in table order, with their zones and chunk units.
struct AllocatorSlot {
    // Pointers to members let setup and teardown walk the same table: the stream allocator draws
    // on zone 0 and the other three on zone 3.
    shmth_allocator process_info::*allocator;
    uint32_t zone;
    uint64_t chunk;
};
const AllocatorSlot kAllocators[] = {{&process_info::stream_alloc, 0, kStreamChunk},
                                     {&process_info::inout_alloc, 3, kDdrChunk},
                                     {&process_info::video_alloc, 3, kDdrChunk},
                                     {&process_info::share_alloc, 3, kDdrChunk}};

void destroy_allocator(shmth_allocator* a)
{
    // process_info_init zeroes the record first, so a null mutex marks an allocator that setup
    // never reached, and teardown skips it.
    if (a->mutex == nullptr) {
        return;  // never set up
    }
    a->ops.shmth_destroy(a);
    std::free(a->context);
    a->context = nullptr;
    shmth_allocator_release(a);
}

// Stops a stream's output thread and joins it. The thread pointer is nulled afterwards, so a
// second call only sets the flag and notifies.
void stop_stream_thread(stream_info* s)
{
    s->stop.store(1);
    {
        std::lock_guard<std::mutex> lock(s->wake_mutex);  // a thread about to sleep sees the flag
    }
    // notify_all wakes the wait in stream_output_thread, whose predicate also checks the stop
    // flag.
    s->wake.notify_all();
    if (s->thread != nullptr) {
        rt_thread_join(s->thread);
        rt_thread_free(s->thread);
        s->thread = nullptr;
    }
}

// Frees only the record; the output thread must already have been stopped, because it reads the
// record.
void free_stream_record(stream_info* s)
{
    hashmap_destroy(s->built);
    rt_mutex_destroy(s->mutex);
    delete s;
}

// The stream list's release function. It stops the thread only when no one has yet, so a stream
// already stopped by remove_stream is not stopped twice.
void stream_item_free(void* item)
{
    auto* s = static_cast<stream_info*>(item);
    if (s->stop.load() == 0) {
        stop_stream_thread(s);
    }
    free_stream_record(s);
}

// Only the first four bytes are hashed and compared, which serves both the block-address set and
// DueLeft, whose id comes first.
uint64_t hash_block(const void* item, uint64_t seed0, uint64_t seed1)
{
    return hash_siphash24(item, sizeof(uint32_t), seed0, seed1);
}
int compare_block(const void* a, const void* b, void*)
{
    // Returns 0 on a match, as the hashmap expects; stream_compare below uses the opposite sense
    // for the list.
    return *static_cast<const uint32_t*>(a) == *static_cast<const uint32_t*>(b) ? 0 : 1;
}

// Runs still due for a stream id that has no stream listed, under the stream
// list mutex.
struct DueLeft {
    uint32_t id;  // first: hashed and compared as the block addresses are
    uint32_t count;
};

// Removes and returns the count kept for the id, or 0 when there is none.
uint32_t take_due_left(process_info* p, uint32_t id)
{
    const DueLeft key{id, 0};
    const auto* left = static_cast<const DueLeft*>(hashmap_remove(p->due_left, &key));
    return left != nullptr ? left->count : 0;
}

// Adds to any count already kept for the id: 2 left before plus 3 now is stored as 5, replacing
// the old item.
void leave_due(process_info* p, uint32_t id, uint32_t count)
{
    if (count == 0) {
        return;
    }
    const DueLeft key{id, 0};
    const auto* left = static_cast<const DueLeft*>(hashmap_find(p->due_left, &key));
    const DueLeft item{id, count + (left != nullptr ? left->count : 0)};
    hashmap_insert(p->due_left, &item);
    // When the insert fails for lack of memory those runs are lost, and their outputs will not be
    // waited for by a later stream.
    if (hashmap_oom(p->due_left)) {
        LOG(RT_LOG_WARN, "stream %u: %u runs still due are not remembered", id, count);
    }
}

// True when the block at firmware address `fw` is one the runtime built for
// this stream; it is then forgotten.
bool take_built_block(stream_info* s, uint32_t fw)
{
    // Uses the stream's own mutex, not the list mutex, because the output thread calls it.
    rt_mutex_lock(s->mutex);
    const bool built = hashmap_remove(s->built, &fw) != nullptr;
    rt_mutex_unlock(s->mutex);
    return built;
}

// The stream's destroy function: a stream that holds a VDSP core of its own
// (balance mode 0) gives it back to the driver.
void stream_destroy(stream_info* s)
{
    // A balanced stream only picked an index at random and holds nothing to give back.
    if (s->balance_mode == 0) {
        device_info* d = s->process->device;
        d->ops.put_vdsp(d, s->vdsp_index);
    }
}

int stream_compare(void* item, void* key)
{
    // Returns nonzero on a match, the rt_list convention, with the key being a stream id.
    return static_cast<stream_info*>(item)->stream_id == *static_cast<uint32_t*>(key);
}

void process_destroy(process_info* p)
{
    // The streams go first: their output threads free blocks of the stream
    // allocator until they are stopped and joined.
    rt_mutex_lock(p->stream_mutex);
    // The list's release function, stream_item_free, stops and joins every output thread before
    // its record is freed.
    rt_list_destroy(p->streams);
    p->streams = nullptr;
    hashmap_destroy(p->due_left);
    p->due_left = nullptr;
    rt_mutex_unlock(p->stream_mutex);
    rt_mutex_destroy(p->stream_mutex);
    p->stream_mutex = nullptr;
    // The allocators are torn down in table order; any that were never set up are skipped.
    for (const AllocatorSlot& slot : kAllocators) {
        destroy_allocator(&(p->*slot.allocator));
    }
}

// The list mutex is held only for the lookup.
stream_info* find_stream(process_info* p, uint32_t id)
{
    rt_mutex_lock(p->stream_mutex);
    auto* s = static_cast<stream_info*>(rt_list_find(p->streams, &id));
    rt_mutex_unlock(p->stream_mutex);
    return s;
}

// A stream id that is already listed returns the existing record, and the new mode, arguments and
// callback are ignored.
stream_info* _insert_stream(process_info* p, uint32_t id, uint32_t balance_mode, void* arg1, void* arg2,
                            rt_output_fn output)
{
    rt_mutex_lock(p->stream_mutex);
    auto* found = static_cast<stream_info*>(rt_list_find(p->streams, &id));
    if (found != nullptr) {
        rt_mutex_unlock(p->stream_mutex);
        return found;
    }
    auto* s = new (std::nothrow) stream_info{};
    if (s != nullptr) {
        s->built = hashmap_create(sizeof(uint32_t), 16, 0, 0, hash_block, compare_block, nullptr, nullptr);
    }
    // Any of the three setup failures frees what was built and returns null while still releasing
    // the list mutex.
    if (s == nullptr || s->built == nullptr || rt_mutex_create(&s->mutex) != 0) {
        if (s != nullptr) {
            hashmap_destroy(s->built);
        }
        delete s;
        rt_mutex_unlock(p->stream_mutex);
        LOG(RT_LOG_ERROR, "can not malloc stream_info");
        return nullptr;
    }
    s->process = p;
    s->stream_id = id;
    s->balance_mode = balance_mode;
    s->arg1 = arg1;
    s->arg2 = arg2;
    s->output = output;
    s->destroy = stream_destroy;
    const uint32_t vdsp_num = p->device->base->soc.vdsp_num;
    // A balanced stream picks a core at random: with 4 cores a draw of 10 gives index 2. A stream
    // in mode 0 is given a core by the driver and returns it in stream_destroy.
    if (balance_mode != 0) {
        s->vdsp_index = vdsp_num != 0 ? static_cast<uint32_t>(rt_rand()) % vdsp_num : 0;
    } else {
        s->vdsp_index = p->device->ops.get_vdsp(p->device);
    }
    // The thread may start at once, but due is still 0, so it waits until a run is counted or it
    // is stopped.
    if (rt_thread_create(&s->thread, stream_output_thread, s) != 0) {
        stream_destroy(s);
        free_stream_record(s);
        rt_mutex_unlock(p->stream_mutex);
        LOG(RT_LOG_ERROR, "create stream output thread failed");
        return nullptr;
    }
    // On failure the list mutex is released before the thread is stopped and joined; the record is
    // then destroyed and freed.
    if (rt_list_append(p->streams, s) != 0) {
        rt_mutex_unlock(p->stream_mutex);
        stop_stream_thread(s);
        if (s->destroy != nullptr) {
            s->destroy(s);
        }
        free_stream_record(s);
        LOG(RT_LOG_ERROR, "can not insert stream_info");
        return nullptr;
    }
    // Outputs of runs that an earlier stream of this id left behind come first.
    if (const uint32_t left = take_due_left(p, id); left != 0) {
        {
            std::lock_guard<std::mutex> lock(s->wake_mutex);
            // due is raised under wake_mutex so that the thread's wait predicate sees the new
            // count when notified.
            s->due += left;
        }
        s->wake.notify_all();
    }
    rt_mutex_unlock(p->stream_mutex);
    return s;
}

// Does nothing for an id that is not listed.
void remove_stream(process_info* p, uint32_t id)
{
    stream_info* s = find_stream(p, id);
    if (s == nullptr) {
        return;
    }
    // The thread is stopped and joined before the list mutex is taken, because it does not take
    // that mutex.
    stop_stream_thread(s);
    rt_mutex_lock(p->stream_mutex);
    if (s->destroy != nullptr) {
        s->destroy(s);
    }
    leave_due(p, id, s->due);  // the thread is joined; starts count under the list mutex
    // Removal frees the record through stream_item_free, which finds the stop flag already set and
    // does not stop the thread again.
    rt_list_remove(p->streams, &id);
    rt_mutex_unlock(p->stream_mutex);
}

// A card allocation that tells the driver when the zone has run out.
uint64_t with_overflow_notice(process_info* p, uint64_t addr)
{
    // Only a failed allocation (0) is reported to the driver; the address is returned unchanged
    // either way.
    if (addr == 0) {
        p->device->ops.ddr_overflow(p->device);
    }
    return addr;
}

uint64_t malloc_inout(process_info* p, uint32_t size)
{
    // The input/output allocator keeps each block within the ODMA boundary.
    return with_overflow_notice(
        p, p->inout_alloc.ops.shmth_malloc_boundary(&p->inout_alloc, size, p->device->base->soc.odma_bud));
}
void free_inout(process_info* p, uint32_t addr) { p->inout_alloc.ops.shmth_free(&p->inout_alloc, addr); }

uint64_t malloc_stream(process_info* p, uint32_t size)
{
    // Stream allocations are not reported to the driver when they fail.
    return p->stream_alloc.ops.shmth_malloc(&p->stream_alloc, size);
}
void free_stream(process_info* p, uint32_t addr) { p->stream_alloc.ops.shmth_free(&p->stream_alloc, addr); }

uint64_t malloc_video(process_info* p, uint64_t size)
{
    return with_overflow_notice(p, p->video_alloc.ops.shmth_malloc(&p->video_alloc, size));
}
void free_video(process_info* p, uint64_t addr) { p->video_alloc.ops.shmth_free(&p->video_alloc, addr); }

uint64_t malloc_ddr_share(process_info* p, uint32_t size)
{
    return with_overflow_notice(p, p->share_alloc.ops.shmth_malloc(&p->share_alloc, size));
}
void free_ddr_share(process_info* p, uint32_t addr) { p->share_alloc.ops.shmth_free(&p->share_alloc, addr); }

}  // namespace

// Finds "docker" in a cgroup line, skips the separator characters after it, and keeps the first 12
// characters of the next whitespace-free word. "docker/0123456789abcdef" gives "0123456789ab"; a
// line without "docker" gives an empty string.
void rt_container_id(const char* line, char out[13])
{
    out[0] = '\0';
    const char* docker = std::strstr(line, "docker");
    if (docker == nullptr) {
        return;
    }
    char id[1024];
    // Bounded by the line's own length (at most 1,023 characters).
    if (std::sscanf(docker, "docker%*[+-/]%1023s", id) == 1) {
        std::snprintf(out, 13, "%.12s", id);
    }
}

// Counts one more run due on a stream. When no stream with that id is listed, the run is kept in
// due_left for the next stream of that id.
void stream_run_started(process_info* p, uint32_t id)
{
    rt_mutex_lock(p->stream_mutex);
    auto* s = static_cast<stream_info*>(rt_list_find(p->streams, &id));
    if (s != nullptr) {
        {
            std::lock_guard<std::mutex> lock(s->wake_mutex);
            ++s->due;
        }
        s->wake.notify_all();
    } else {
        leave_due(p, id, 1);
    }
    rt_mutex_unlock(p->stream_mutex);
}

// Waits until a run is due, asks the driver for one output descriptor at a time, and passes each
// to the stream's callback. Returns 1 once stopped.
int stream_output_thread(void* arg)
{
    auto* s = static_cast<stream_info*>(arg);
    device_info* d = s->process->device;
    for (;;) {
        // With no run due there is nothing to ask the driver for.
        {
            std::unique_lock<std::mutex> lock(s->wake_mutex);
            s->wake.wait(lock, [s] { return s->due != 0 || s->stop.load() != 0; });
        }
        if (s->stop.load() != 0) {
            return 1;
        }
        zvcc_out_desc_s out;
        std::memset(&out, 0, sizeof out);
        out.stream_id = s->stream_id;
        // The stop flag is checked again after a failed request, so a stop that arrives during the
        // request ends the thread.
        if (rt_driver::Request(d->base->fd, ZVCC_GET_OUT_DESC, &out) < 0) {
            if (s->stop.load() != 0) {
                return 1;
            }
            if (errno == EAGAIN) {
                continue;  // the driver waits before it says "again"
            }
            LOG(RT_LOG_ERROR, "[device:%u] ioctl ZVCC_GET_OUT_DESC error : %s", d->dev_id, std::strerror(errno));
            // One second, in steps that notice the stop flag.
            for (int i = 0; i < 100 && s->stop.load() == 0; ++i) {
                rt_sleep_ms(10);
            }
            continue;
        }
        // A descriptor for another stream is dropped without touching the due count.
        if (out.stream_id != s->stream_id) {
            LOG(RT_LOG_ERROR, "[device:%u], stream id mismatch, in[%u], out[%u]", d->dev_id, s->stream_id,
                out.stream_id);
            continue;
        }
        // A negative final_mark marks the last output of a run, which ends one due run on the
        // stream and one run_out count on the device.
        if (out.final_mark < 0) {
            rt_atomic_sub(d->run_out, 1);
            std::lock_guard<std::mutex> lock(s->wake_mutex);
            --s->due;  // not 0 when the request was made, and only this thread counts down
        }
        if (s->output != nullptr) {
            zvccrt_stream_output record;
            static_assert(sizeof record == sizeof out, "output record");
            // The static_assert makes the driver's descriptor and the public record the same size,
            // so the bytes are copied across unchanged.
            std::memcpy(&record, &out, sizeof record);
            s->output(s->arg1, &record, s->arg2);
        }
        // Only blocks the runtime built for this stream are freed, and only on a run's last output
        // when free_desc is set.
        if (s->free_desc.load() != 0 && out.final_mark < 0 && take_built_block(s, out.desc_addr)) {
            const zvcc_zone_s& z0 = d->base->zones[0];
            // Turns the firmware address into a stream-allocator address: with zone 0's entry at
            // 0x1000 and bank 0 at 0x80000000, 0x1800 becomes 0x80000800.
            const uint64_t addr = out.desc_addr - z0.entry + z0.banks[0].base;
            s->process->stream_alloc.ops.shmth_free(&s->process->stream_alloc, addr);
        }
        if (s->stop.load() != 0) {
            return 1;  // a removal waits for no further output, however many are queued
        }
    }
}

// Returns 0 with all of the record set up, or -1; a failure after the lists exist tears down
// whatever was built.
int process_info_init(process_info* p, device_info* device)
{
    // Zeroing first lets destroy_allocator tell allocators that were never set up by their null
    // mutex.
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->ops = {process_destroy, _insert_stream, find_stream,  remove_stream, malloc_inout,     free_inout,
              malloc_stream,   free_stream,    malloc_video, free_video,    malloc_ddr_share, free_ddr_share};
    p->device = device;
    const dev_base* base = device->base;
    // The allocators use zones 0 and 3: a die that reports fewer zones cannot serve them.
    if (base->soc.zone_num < 4) {
        LOG(RT_LOG_ERROR, "[device:%u] the device reports %u zones, at least 4 are needed", device->dev_id,
            base->soc.zone_num);
        return -1;
    }
    char container[13];
    get_container_id(container);
    zvcc_current_pid_s who;
    std::memset(&who, 0, sizeof who);
    // A failed identity request is only logged. The pid, identity words and container id are then
    // left zeroed, and setup goes on.
    if (rt_driver::Request(base->fd, ZVCC_GET_CURRENT_PID, &who) < 0) {
        LOG(RT_LOG_ERROR, "[device:%u] ZVCC_GET_CURRENT_PID.", device->dev_id);
    } else {
        LOG(RT_LOG_INFO, "[device:%u] ZVCC_GET_CURRENT_PID, pid:%u", device->dev_id, who.pid);
        std::memcpy(p->container_id, container, sizeof container);
        p->pid = who.pid;
        p->identity_word1 = who.word1;
        p->identity = who.identity;
        p->identity_word4 = who.word4;
    }
    if (rt_mutex_create(&p->stream_mutex) != 0) {
        return -1;
    }
    // The list and map are created under the mutex that every later access of them holds.
    rt_mutex_lock(p->stream_mutex);
    p->streams = rt_list_create(stream_item_free, stream_compare, nullptr);
    p->due_left = hashmap_create(sizeof(DueLeft), 0, 0, 0, hash_block, compare_block, nullptr, nullptr);
    rt_mutex_unlock(p->stream_mutex);
    bool ok = p->streams != nullptr && p->due_left != nullptr;
    // The && chain stops at the first failure, so the allocators after it are never set up and are
    // skipped by process_destroy.
    for (const AllocatorSlot& slot : kAllocators) {
        ok = ok && device_thread_allocator_init(base->fd, slot.zone, &(p->*slot.allocator), slot.chunk,
                                                base->zones[slot.zone].alig_ddr_start) == 0;
    }
    if (!ok) {
        process_destroy(p);
        return -1;
    }
    return 0;
}
