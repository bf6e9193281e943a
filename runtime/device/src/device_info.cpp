// The device record: host buffers, stream ids, VDSP round robin and the
// operations through which the other parts reach the card.
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt_device.h"
#include "rt_driver.h"
#include "rt_file.h"
#include "rt_log.h"
#include "rt_operator.h"

namespace {

// The function, file and line of the caller go into each message; LOG_DMA files the same message
// under the DMA module.
#define LOG(level, ...) rt_log(RT_LOG_MODULE, (level), __func__, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_DMA(level, ...) rt_log(RT_LOG_MODULE_DMA, (level), __func__, __FILE__, __LINE__, __VA_ARGS__)

// This is the most bytes one pread or pwrite in memcpy_ddr is asked to move, so a longer copy is
// split into chunks of this size.
constexpr uint64_t kMaxTransfer = 0xFFFFF000ull;

// This adapter fits the device-operation signature and copies through the card descriptor held by
// the device's base record. The direction is the same as in memcpy_ddr.
int dev_memcpy_ddr(device_info* d, uint64_t src, uint64_t size, uint64_t dst, uint32_t direction)
{
    return memcpy_ddr(d->base->fd, src, size, dst, direction);
}

// Unmaps the host mapping, closes the descriptor and then frees the record. A zero addr or fd is
// taken as never set, so a record filled only partly after calloc can be passed. Null is ignored.
void free_dma_buf(dma_buf_info* buf)
{
    if (buf == nullptr) {
        return;
    }
    if (buf->addr != 0) {
        munmap(reinterpret_cast<void*>(buf->addr), buf->size);
    }
    if (buf->fd != 0) {
        close(static_cast<int>(buf->fd));
    }
    std::free(buf);
}

// Asks the driver for a DMA buffer of size bytes and maps the descriptor it returns into this
// process for reading and writing. Returns a heap record that owns both, to be released with
// free_dma_buf. On a calloc, request or mmap failure it returns null with nothing left open.
dma_buf_info* _alloc_dma_buf(device_info* d, uint32_t size)
{
    auto* buf = static_cast<dma_buf_info*>(std::calloc(1, sizeof(dma_buf_info)));
    if (buf == nullptr) {
        LOG_DMA(RT_LOG_ERROR, "[device:%u] calloc failed.", d->dev_id);
        return nullptr;
    }
    zvcc_alloc_dma_buf_s r;
    // Zeroed so that every request field not set here reaches the driver as zero.
    std::memset(&r, 0, sizeof r);
    r.size = size;
    const int ret = rt_driver::Request(d->base->fd, ZVCC_ALLOC_DMA_BUF, &r);
    if (ret < 0) {
        LOG_DMA(RT_LOG_ERROR, "ioctl failed, ret = %d, dev_base->fd = %d, %s\n", ret, d->base->fd,
                std::strerror(errno));
        std::free(buf);
        return nullptr;
    }
    // The int descriptor is sign-extended through int64_t before it is widened into the record.
    buf->fd = static_cast<uint64_t>(static_cast<int64_t>(r.fd));
    buf->size = size;
    buf->device = d;
    // Shared rather than private, so stores through the mapping are not held in a private copy of
    // the pages.
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
    if (map == MAP_FAILED) {
        LOG_DMA(RT_LOG_ERROR, "[device:%u] mmap failed.", d->dev_id);
        close(r.fd);
        std::free(buf);
        return nullptr;
    }
    buf->addr = reinterpret_cast<uint64_t>(map);
    if (ret != 0) {
        free_dma_buf(buf);
        return nullptr;
    }
    return buf;
}

// Asks the driver to move size bytes between the DMA buffer behind fd and card DDR address addr.
// The direction is passed on unchanged, and the request's own return code is the result.
int trigger_dma_buf(device_info* d, int fd, uint64_t addr, uint32_t size, uint32_t direction)
{
    zvcc_trigger_dma_buf_s r;
    std::memset(&r, 0, sizeof r);
    r.direction = direction;
    r.fd = fd;
    r.ddr_addr = addr;
    r.size = size;
    return rt_driver::Request(d->base->fd, ZVCC_TRIGGER_DMA_BUF, &r);
}

// Finds the host buffer record whose mapped address equals addr, using the list's compare callback
// host_buf_compare; gives null when there is none.
dma_buf_info* find_host_buf(rt_list* list, void* addr) { return static_cast<dma_buf_info*>(rt_list_find(list, addr)); }

// Tells the driver that a card DDR allocation has run out. A failed request is only logged, since
// callers go on to their own error path.
void _ddr_overflow(device_info* d)
{
    if (rt_driver::Request(d->base->fd, ZVCC_DDR_OVERFLOW, nullptr) != 0) {
        LOG(RT_LOG_ERROR, "ioctl ZVCC_DDR_OVERFLOW: %s", std::strerror(errno));
    }
}

// Asks the driver which VDSP to use next. If the request fails it logs and returns index 0, so a
// caller always receives some index.
uint32_t _get_vdsp_by_balance_mode(device_info* d)
{
    uint32_t index = 0;
    if (rt_driver::Request(d->base->fd, ZVCC_VDSP_GET, &index) != 0) {
        LOG(RT_LOG_ERROR, "ioctl ZVCC_VDSP_GET: %s", std::strerror(errno));
        return 0;
    }
    return index;
}

// Hands a VDSP index back to the driver. A nonzero result is logged and also returned.
int _put_vdsp_by_balance_mode(device_info* d, uint32_t index)
{
    const int ret = rt_driver::Request(d->base->fd, ZVCC_VDSP_PUT, &index);
    if (ret != 0) {
        LOG(RT_LOG_ERROR, "ioctl ZVCC_VDSP_PUT: %s", std::strerror(errno));
    }
    return ret;
}

// List match callback that is nonzero when the item's mapped address equals the numeric value of
// the key pointer.
int host_buf_compare(void* item, void* key)
{
    return static_cast<dma_buf_info*>(item)->addr == reinterpret_cast<uint64_t>(key);
}

// List free callback, so destroying host_bufs also unmaps and closes every buffer still in the
// list.
void host_buf_free(void* item) { free_dma_buf(static_cast<dma_buf_info*>(item)); }

}  // namespace

// A nonzero direction preads card offset src into host address dst, and zero pwrites host src to
// card offset dst. A short transfer carries on from the byte where it stopped, and EINTR retries
// the same chunk. A request of zero bytes is refused with -1.
int memcpy_ddr(int fd, uint64_t src, uint64_t size, uint64_t dst, uint32_t direction)
{
    if (size == 0) {
        LOG(RT_LOG_WARN, "The size to copy is 0");
        return -1;
    }
    uint64_t done = 0;
    while (done < size) {
        // For a size of 0x100000000, the first chunk is 0xFFFFF000 bytes and the second is 0x1000.
        const size_t chunk = static_cast<size_t>(size - done < kMaxTransfer ? size - done : kMaxTransfer);
        ssize_t n;
        if (direction != 0) {
            n = pread(fd, reinterpret_cast<void*>(dst + done), chunk, static_cast<off_t>(src + done));
        } else {
            n = pwrite(fd, reinterpret_cast<const void*>(src + done), chunk, static_cast<off_t>(dst + done));
        }
        // An interrupted call moved nothing, so it retries without advancing done.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A transfer that moves nothing would never end: it fails the copy.
            const char* why = n < 0 ? std::strerror(errno) : "no bytes moved";
            if (direction != 0) {
                LOG(RT_LOG_ERROR, "pread(0x%llx, 0x%llx, 0x%llx) error : %s.",
                    static_cast<unsigned long long>(dst + done), static_cast<unsigned long long>(chunk),
                    static_cast<unsigned long long>(src + done), why);
            } else {
                LOG(RT_LOG_ERROR, "pwrite(0x%llx, 0x%llx, 0x%llx) error : %s.",
                    static_cast<unsigned long long>(src + done), static_cast<unsigned long long>(chunk),
                    static_cast<unsigned long long>(dst + done), why);
            }
            return -1;
        }
        // Advances by what was actually moved, so a partial transfer resumes at the next byte.
        done += static_cast<uint64_t>(n);
    }
    return 0;
}

// A nonzero direction loads the file at path into card memory at addr. Zero reads size bytes from
// the card into a zeroed, 4096-byte aligned host buffer and writes them to path. Returns 0 only
// when every step succeeds, fclose included; otherwise -1.
int zvccrt_dump_data(int fd, uint64_t addr, uint64_t size, const char* path, uint32_t direction)
{
    if (size == 0) {
        LOG(RT_LOG_INFO, "dump size is 0");
        return -1;
    }
    if (direction != 0) {
        // File to card: the file is read whole, and only when it is a regular
        // file that fits the card range (a longer one is refused, not cut).
        LOG(RT_LOG_INFO, "dumping data to (address:%p, size:0x%zx) from file:%s", reinterpret_cast<void*>(addr),
            static_cast<size_t>(size), path);
        void* data = nullptr;
        uint64_t n = 0;
        // size is passed as the limit. n is the byte count actually read, and exactly that many
        // bytes go to the card.
        if (rt_read_file(__func__, path, size, &data, &n) != 0) {
            LOG(RT_LOG_ERROR, "file:%s error", path);
            return -1;
        }
        int result = 0;
        // data is host memory, so its pointer value serves as the source address; direction 0
        // writes to the card.
        if (memcpy_ddr(fd, reinterpret_cast<uint64_t>(data), n, addr, 0) != 0) {
            LOG(RT_LOG_ERROR, "pwrite(%p, 0x%zx, %p) error: %s.\n", data, static_cast<size_t>(n),
                reinterpret_cast<void*>(addr), std::strerror(errno));
            result = -1;
        }
        std::free(data);
        return result;
    }
    void* buf = nullptr;
    // On an allocation failure it returns -1 without logging.
    if (posix_memalign(&buf, 4096, size) != 0) {
        return -1;
    }
    std::memset(buf, 0, size);
    int result = -1;
    LOG(RT_LOG_INFO, "dumping data from (address:%p, size:0x%zx) to file:%s", reinterpret_cast<void*>(addr),
        static_cast<size_t>(size), path);
    if (memcpy_ddr(fd, addr, size, reinterpret_cast<uint64_t>(buf), 1) != 0) {
        LOG(RT_LOG_ERROR, "pread(%p, 0x%zx, %p) error: %s.\n", buf, static_cast<size_t>(size),
            reinterpret_cast<void*>(addr), std::strerror(errno));
    } else {
        // Written without following a link and without waiting on what is
        // not a regular file; an existing dump is replaced.
        const int out = rt_create_file(__func__, path);
        // fdopen takes ownership of out, so out must be closed here only when fdopen fails.
        FILE* f = out < 0 ? nullptr : fdopen(out, "wb");
        if (f == nullptr) {
            if (out >= 0) {
                close(out);
            }
            perror("fopen error\n");
        } else {
            if (std::fwrite(buf, 1, size, f) != size) {
                perror("fwrite error\n");
            } else {
                result = 0;
            }
            // A failed fclose can mean buffered bytes never reached the file, so it fails the dump
            // even after fwrite succeeded.
            if (std::fclose(f) != 0) {
                result = -1;
            }
        }
    }
    std::free(buf);
    return result;
}

// Backing callback of the chunk allocator. It asks the driver for size bytes in the binding's
// zone, with the given alignment and boundary, and returns the card address. Returns
// SHMTH_BACKING_FAILED when the request fails.
uint64_t dev_alloc(uint64_t size, uint64_t alignment, uint64_t boundary, void* binding)
{
    const auto* b = static_cast<const dev_alloc_info*>(binding);
    zvcc_shmre_alloc_s r;
    std::memset(&r, 0, sizeof r);
    r.zone = b->zone;
    r.size = size;
    r.boundary = boundary;
    r.alignment = alignment;
    const int ret = rt_driver::Request(b->fd, ZVCC_SHMRE_ALLOC, &r);
    if (ret != 0) {
        LOG(RT_LOG_ERROR, "ZVCC_SHMRE_ALLOC failed. ret = %d", ret);
        return SHMTH_BACKING_FAILED;
    }
    return r.addr;
}

// Backing callback that returns addr to the binding's zone. A failure can only be logged, because
// the callback has no result.
void dev_free(uint64_t addr, void* binding)
{
    const auto* b = static_cast<const dev_alloc_info*>(binding);
    zvcc_shmre_free_s r;
    std::memset(&r, 0, sizeof r);
    r.zone = b->zone;
    r.addr = addr;
    const int ret = rt_driver::Request(b->fd, ZVCC_SHMRE_FREE, &r);
    if (ret != 0) {
        LOG(RT_LOG_ERROR, "ZVCC_SHMRE_FREE Failed, ret = %d.", ret);
    }
}

// Builds a chunk allocator whose chunks come from the given zone through fd. The heap binding is
// handed to shmth_allocator_init and is freed here only when that init fails.
int device_thread_allocator_init(int fd, uint32_t zone, shmth_allocator* a, uint64_t chunk_unit, uint32_t granularity)
{
    auto* binding = static_cast<dev_alloc_info*>(std::calloc(1, sizeof(dev_alloc_info)));
    if (binding == nullptr) {
        LOG(RT_LOG_ERROR, "dev_alloc_info calloc failed : %s", std::strerror(errno));
        return -1;
    }
    binding->fd = fd;
    binding->zone = zone;
    if (shmth_allocator_init(a, dev_alloc, dev_free, binding, chunk_unit, granularity) != 0) {
        std::free(binding);
        return -1;
    }
    return 0;
}

// Creates a device record holding one reference. It builds the host mutex and buffer list, the
// stream id range and the process record; if any of these fails, all that was made is undone and
// null is returned. It then fills the model and operator slots and the operation table, and starts
// the VDSP round robin at a random VDSP.
device_info* device_info_new(uint32_t id, dev_base* base)
{
    auto* d = static_cast<device_info*>(std::calloc(1, sizeof(device_info)));
    if (d == nullptr) {
        return nullptr;
    }
    d->dev_id = id;
    d->base = base;
    if (rt_mutex_create(&d->host_mutex) != 0) {
        std::free(d);
        return nullptr;
    }
    rt_mutex_lock(d->host_mutex);
    d->host_bufs = rt_list_create(host_buf_free, host_buf_compare, nullptr);
    rt_mutex_unlock(d->host_mutex);
    // Stream ids are handed out from 0x80000000 to 0xFFFFFFFF, so every stream id has its top bit
    // set.
    const bool ids = rt_id_manager_init(&d->stream_ids, "StreamId", 0x80000000u, 0xFFFFFFFFu) == 0;
    if (d->host_bufs == nullptr || !ids || process_info_init(&d->process, d) != 0) {
        LOG(RT_LOG_ERROR, "[device:%u] failed to initialize the current process", id);
        rt_list_destroy(d->host_bufs);
        // The id range is destroyed only when it was created.
        if (ids) {
            rt_id_manager_destroy(&d->stream_ids);
        }
        rt_mutex_destroy(d->host_mutex);
        std::free(d);
        return nullptr;
    }
    rt_mutex_create(&d->model_mutex);
    rt_mutex_lock(d->model_mutex);
    // The model slots are filled while model_mutex is held.
    rt_device_model_slots(d);
    rt_mutex_unlock(d->model_mutex);
    // Other parts reach the card through this table instead of calling the file-local functions.
    d->ops.memcpy_ddr = dev_memcpy_ddr;
    d->ops.alloc_dma_buf = _alloc_dma_buf;
    d->ops.trigger_dma_buf = trigger_dma_buf;
    d->ops.free_dma_buf = free_dma_buf;
    d->ops.find_host_buf = find_host_buf;
    d->ops.ddr_overflow = _ddr_overflow;
    d->ops.get_vdsp = _get_vdsp_by_balance_mode;
    d->ops.put_vdsp = _put_vdsp_by_balance_mode;
    rt_device_operator_slots(d);
    d->ref = 1;
    rt_atomic_create(&d->run_out, 0);
    d->vdsp_mode = 1;
    // With vdsp_num 4 and rt_rand() returning 10, next_vdsp is 2. With no VDSP it stays 0, which
    // avoids a modulo by zero.
    d->next_vdsp = base->soc.vdsp_num != 0 ? static_cast<uint32_t>(rt_rand()) % base->soc.vdsp_num : 0;
    rt_mutex_create(&d->vdsp_mutex);
    return d;
}

// Takes void* so it can serve as a list free callback. It warns when runs and outputs are
// unbalanced. It then destroys the models, operators, process record, host buffers (unmapping each
// one), stream ids, base record and mutexes. Null is ignored.
void device_info_free(void* record)
{
    auto* d = static_cast<device_info*>(record);
    if (d == nullptr) {
        return;
    }
    // A null counter is read as zero runs.
    const int runs = d->run_out != nullptr ? rt_atomic_read(d->run_out) : 0;
    if (runs != 0) {
        LOG(RT_LOG_WARN, "the number of run(model or stream) is not equal to outputs, run_out_record[%d]", runs);
    }
    rt_mutex_lock(d->model_mutex);
    rt_list_destroy(d->models);
    rt_mutex_unlock(d->model_mutex);
    rt_mutex_lock(d->operator_mutex);
    rt_list_destroy(d->operators);
    rt_mutex_unlock(d->operator_mutex);
    // The process record is torn down through its own operations table.
    d->process.ops.destroy(&d->process);
    rt_mutex_lock(d->host_mutex);
    rt_list_destroy(d->host_bufs);
    rt_mutex_unlock(d->host_mutex);
    rt_mutex_destroy(d->host_mutex);
    rt_id_manager_destroy(&d->stream_ids);
    // The device owns its base record, so the base goes with it.
    dev_base_free(d->base);
    rt_mutex_destroy(d->vdsp_mutex);
    rt_free(d->run_out);
    rt_mutex_destroy(d->model_mutex);
    rt_mutex_destroy(d->operator_mutex);
    std::free(d);
}
