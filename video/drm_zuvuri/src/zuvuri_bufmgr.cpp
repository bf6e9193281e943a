// The buffer manager: managers per DRM descriptor over the one process-wide
// handle of the accelerator runtime, buffer objects in card video memory,
// imports by global name and PRIME descriptor, CPU domains, clients.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xf86drm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "zuvuri_internal.h"
#include "zuvuri_uapi.h"

using namespace zuvuri_drm;
namespace zr = zuvuri::req;

extern "C" {
int drm_log_level = 0;
char zuvuridrm_level[5][20] = {"ERROR: ", "WARNING: ", "INFO: ", "DEBUG: ", "TRACE: "};
}

namespace zuvuri_drm {

// Only logs the failed check at level 0 with the "ERROR: " prefix and returns, so every caller
// must still return its own failure value afterwards.
void FatalCheck(const char* function, const char* text)
{
    ZUVURI_LOG(0, "%s%s: check failed: %s\n", zuvuridrm_level[0], function, text);
}

// The request's first byte is 0 for a write and 1 for a read. The host buffer travels as an
// integer address. The result is drmIoctl's: 0 on success, -1 with errno set on failure.
int DeviceMemory(int fd, bool write, uint64_t address, void* host, uint32_t size)
{
    zuvuri::DeviceMemory r{static_cast<uint8_t>(write ? 0 : 1), address, reinterpret_cast<uintptr_t>(host), size};
    return drmIoctl(fd, zr::kDeviceMemory, &r);
}

}  // namespace zuvuri_drm

namespace {

constexpr const char kRuntimeLibrary[] = "libzvccrt.so";
// strncmp over sizeof compares all 24 bytes including the terminator, so only this exact text
// matches; "vaapi surface no buffer2" differs at the terminator and gets real memory.
constexpr const char kNoBuffer[] = "vaapi surface no buffer";  // 24 bytes with its terminator
// Every runtime allocation asks for this alignment; the alignment the caller passes is dropped.
constexpr uint32_t kRuntimeAlignment = 4096;
constexpr const char kAllocFunction[] = "drm_zuvuri_bo_gem_alloc";

// The one handle of the runtime library, and how many managers hold it.
std::mutex g_runtime_mu;
void* g_runtime = nullptr;
// Counts the managers bound to g_runtime; it is read and written only under g_runtime_mu.
int g_runtime_users = 0;

// The runtime's first use by a manager (tried again after a failure).
std::mutex g_init_mu;

// One entry point: its name, the message when missing, its slot.
struct EntryPoint {
    const char* name;
    const char* missing;
    // Pointer to one member of the manager, reinterpreted from the entry point's own
    // function-pointer type; BindRuntime writes through it with memcpy.
    void* drm_zuvuri_bufmgr::*slot;
};

// Erases each member's function-pointer type so one table can describe members of different types;
// every slot must hold something pointer-sized.
template <typename T>
void* drm_zuvuri_bufmgr::*Slot(T drm_zuvuri_bufmgr::*member)
{
    return reinterpret_cast<void * drm_zuvuri_bufmgr::*>(member);
}

// Bound in this order; the first entry point that cannot be found ends the bind, and the manager
// stays unbound.
const EntryPoint kEntryPoints[] = {
    {"zvccrt_init", "failed to dlsym zvccrt_init, err: %s\n", Slot(&drm_zuvuri_bufmgr::zvccrt_init)},
    {"zvccrt_malloc_video_32bit", "failed to dlsym zvccrt_malloc_video, err: %s\n",
     Slot(&drm_zuvuri_bufmgr::zvccrt_malloc_video_32bit)},
    {"zvccrt_free_video_32bit", "failed to dlsym zvccrt_free_video, err: %s\n",
     Slot(&drm_zuvuri_bufmgr::zvccrt_free_video_32bit)},
    {"zvccrt_get_current_pid", "failed to dlsym zvccrt_get_current_pid, err: %s\n",
     Slot(&drm_zuvuri_bufmgr::zvccrt_get_current_pid)},
    {"zvccrt_get_process_status", "failed to dlsym zvccrt_get_process_status, err: %s\n",
     Slot(&drm_zuvuri_bufmgr::zvccrt_get_process_status)},
    {"zvccrt_get_video_reserver_ddr", "failed to dlsym zvccrt_get_video_reserver_ddr, err: %s\n",
     Slot(&drm_zuvuri_bufmgr::zvccrt_get_video_reserver_ddr)},
};

// Binds the runtime for a manager: false (message printed) when the library
// or an entry point is missing; the library is closed again when no manager
// holds it.
bool BindRuntime(drm_zuvuri_bufmgr* m)
{
    std::lock_guard<std::mutex> lock(g_runtime_mu);
    if (g_runtime == nullptr) {
        g_runtime = dlopen(kRuntimeLibrary, RTLD_LAZY);
        if (g_runtime == nullptr) {
            ZUVURI_LOG(0, "failed to dlopen %s\n", kRuntimeLibrary);
            return false;
        }
    }
    m->runtime_library = g_runtime;
    for (const EntryPoint& e : kEntryPoints) {
        // Clears any earlier error first, so a stale message is not taken as the result of this
        // lookup.
        dlerror();
        void* sym = dlsym(g_runtime, e.name);
        const char* err = dlerror();
        if (err != nullptr || sym == nullptr) {
            ZUVURI_LOG(0, e.missing, err != nullptr ? err : "null symbol");
            // The library is closed only when no other manager holds it; otherwise managers bound
            // earlier keep valid entry points.
            if (g_runtime_users == 0) {
                dlclose(g_runtime);
                g_runtime = nullptr;
            }
            m->runtime_library = nullptr;
            return false;
        }
        // Copies the object pointer from dlsym into the function-pointer member byte for byte,
        // avoiding a cast between object and function pointers.
        std::memcpy(&(m->*e.slot), &sym, sizeof sym);
    }
    // Counted only after all six entry points are bound, so a failed bind never adds a user.
    ++g_runtime_users;
    return true;
}

// Reached through ReleaseRuntimeOf. The count stops at 0, so a surplus call leaves it at 0.
void ReleaseRuntime()
{
    std::lock_guard<std::mutex> lock(g_runtime_mu);
    if (g_runtime_users > 0) --g_runtime_users;  // the library stays mapped: pointers into it may live on
}

// The GEM handle is the hash key as it stands; each handle maps to at most one bo per manager.
unsigned long HandleKey(uint32_t handle) { return handle; }

// A bo with every field zero. The fields are cleared one by one: a bo is
// made and freed at video-frame rates, and the allocator's zeroing paths
// (calloc, a block clear) cost more than the rest of an allocation.
drm_zuvuri_bo* NewBo()
{
    // The nothrow form gives nullptr on allocation failure instead of throwing, which the caller
    // passes on as its own failure.
    auto* bo = new (std::nothrow) drm_zuvuri_bo;
    if (bo == nullptr) return nullptr;
    bo->size = 0;
    bo->named = 0;
    bo->bimported = 0;
    bo->virt = nullptr;
    bo->phys = 0;
    bo->bufmgr = nullptr;
    bo->handle = 0;
    bo->domain_dirty = 0;
    bo->refcnt = 0;
    bo->map_count = 0;
    bo->domain = 0;
    bo->domain_count = 0;
    bo->domain_held = 0;
    for (uint32_t& w : bo->meta_desc) w = 0;
    bo->metadata = nullptr;
    bo->flags = 0;
    bo->clear_on_free = nullptr;
    if (pthread_mutex_init(&bo->mutex, nullptr) != 0) {
        delete bo;
        return nullptr;
    }
    return bo;
}

// Clears the caller's pointer through clear_on_free before the bo goes away. metadata is released
// with free, so it must come from the C allocator or be null.
void FreeBo(drm_zuvuri_bo* bo)
{
    pthread_mutex_destroy(&bo->mutex);
    if (bo->clear_on_free != nullptr) *bo->clear_on_free = nullptr;
    std::free(bo->metadata);
    delete bo;
}

// The first allocation of a manager initialises the runtime for its device.
bool RuntimeReady(drm_zuvuri_bufmgr* m)
{
    // The fast path is an acquire load without the lock. The second check under g_init_mu keeps
    // two first allocations from initialising the device twice. A failure leaves runtime_ready at
    // 0, so the next allocation tries again.
    if (__atomic_load_n(&m->runtime_ready, __ATOMIC_ACQUIRE)) return true;
    std::lock_guard<std::mutex> lock(g_init_mu);
    if (m->runtime_ready) return true;
    const uint32_t dev = DeviceIndex(m);
    uint32_t rc = m->zvccrt_init(dev);
    if (rc != 0) {
        ZUVURI_LOG(0, "%s: failed to init mem device, ZvccError=%d\n", kAllocFunction, static_cast<int>(rc));
        return false;
    }
    uint32_t pid = 0;
    rc = m->zvccrt_get_current_pid(dev, &pid);
    if (rc != 0) {
        ZUVURI_LOG(0, "%s: failed to get pid from zvcc, ZvccError=%d\n", kAllocFunction, static_cast<int>(rc));
        return false;
    }
    m->pid = static_cast<int>(pid);
    ZUVURI_LOG(2, "%s: current pid : %d \n", kAllocFunction, m->pid);
    // The release store comes after m->pid is written, so a thread that sees 1 through the acquire
    // load above also sees the pid.
    __atomic_store_n(&m->runtime_ready, 1, __ATOMIC_RELEASE);
    return true;
}

// A bo found again by its GEM handle gains a reference (bo lock held).
drm_zuvuri_bo* Known(drm_zuvuri_bufmgr* m, uint32_t handle)
{
    void* found = nullptr;
    // drmHashLookup returns 0 on a hit. The caller must hold bo_lock, because the reference count
    // is raised here without another lock.
    if (drmHashLookup(m->handle_table, HandleKey(handle), &found) != 0) return nullptr;
    auto* bo = static_cast<drm_zuvuri_bo*>(found);
    ++bo->refcnt;
    return bo;
}

}  // namespace

extern "C" {

// Gives nullptr for a negative descriptor. calloc zeroes the manager, so runtime_ready starts at 0
// and the first allocation initialises the runtime. Each failure undoes the steps before it: the
// hash table, then the bo lock, then the memory.
drm_zuvuri_bufmgr* drm_zuvuri_bufmgr_open(int fd)
{
    return Firewall<drm_zuvuri_bufmgr*>(nullptr, [&]() -> drm_zuvuri_bufmgr* {
        if (fd < 0) return nullptr;
        const char* level = std::getenv("DRM_LOG_LEVEL");
        // Every open resets the process-wide level; an unset or non-numeric variable gives 0.
        drm_log_level = level != nullptr ? std::atoi(level) : 0;
        auto* m = static_cast<drm_zuvuri_bufmgr*>(std::calloc(1, sizeof(drm_zuvuri_bufmgr)));
        if (m == nullptr) return nullptr;
        if (pthread_mutex_init(&m->bo_lock, nullptr) != 0) {
            std::free(m);
            return nullptr;
        }
        m->fd = fd;
        m->debug = 0;
        m->handle_table = drmHashCreate();
        if (m->handle_table == nullptr || !BindRuntime(m)) {
            if (m->handle_table != nullptr) drmHashDestroy(m->handle_table);
            pthread_mutex_destroy(&m->bo_lock);
            std::free(m);
            return nullptr;
        }
        m->meta_list = nullptr;
        pthread_mutex_init(&m->meta_lock, nullptr);
        return m;
    });
}

void drm_zuvuri_bufmgr_set_debug(drm_zuvuri_bufmgr* m, int debug)
{
    // The value is only stored.
    if (m != nullptr) m->debug = static_cast<uint32_t>(debug);
}

drm_zuvuri_bo* drm_zuvuri_bo_gem_alloc(drm_zuvuri_bufmgr* m, const char* name, unsigned long size,
                                       unsigned long /*alignment: the runtime is asked for 4096*/)
{
    return Firewall<drm_zuvuri_bo*>(nullptr, [&]() -> drm_zuvuri_bo* {
        if (m == nullptr) {
            FatalCheck(kAllocFunction, "bufmgr");
            return nullptr;
        }
        // Initialisation runs before bo_lock is taken; it has its own lock.
        if (!RuntimeReady(m)) return nullptr;
        Lock lock(m->bo_lock);
        drm_zuvuri_bo* bo = NewBo();
        if (bo == nullptr) return nullptr;
        const uint32_t dev = DeviceIndex(m);
        uint64_t address = 0;
        // Comparing the first character first skips strncmp for most names.
        if (name != nullptr && name[0] == kNoBuffer[0] && std::strncmp(name, kNoBuffer, sizeof kNoBuffer) == 0) {
            // A bo without backing keeps phys 0, and unreference never hands it to the runtime.
            bo->flags |= DRM_ZUVURI_BO_NO_BACKING;
        } else {
            const uint32_t rc = m->zvccrt_malloc_video_32bit(dev, kRuntimeAlignment, size, &address);
            ZUVURI_LOG(3, "%s: zvcc malloc devid=%d, soc_addr=%llx\n", kAllocFunction, static_cast<int>(m->device),
                       static_cast<unsigned long long>(address));
            if (rc != 0) {
                ZUVURI_LOG(0, "%s: zvcc malloc failed, ret=%d\n", kAllocFunction, static_cast<int>(rc));
                FreeBo(bo);
                return nullptr;
            }
        }
        // The size asked for is kept even without backing. For example, alloc("vaapi surface no
        // buffer", 4096) gives flags 1, phys 0, size 4096, refcnt 1 and handle 0.
        bo->size = size;
        bo->bufmgr = m;
        bo->phys = address;
        bo->refcnt = 1;
        bo->map_count = 0;
        bo->handle = 0;
        bo->virt = nullptr;
        ZUVURI_LOG(3, "drm_zuvuri_bo_gem_alloc:bud_addr=%lx,offset=%lx", static_cast<unsigned long>(address), 0ul);
        return bo;
    });
}

// Takes the manager's bo_lock through bo->bufmgr, so that field must be set.
int drm_zuvuri_bo_reference(drm_zuvuri_bo* bo)
{
    if (bo == nullptr) {
        FatalCheck(__func__, "bo");
        return -1;
    }
    Lock lock(bo->bufmgr->bo_lock);
    ++bo->refcnt;
    return 0;
}

int drm_zuvuri_bo_unreference(drm_zuvuri_bo* bo)
{
    if (bo == nullptr) return 0;
    drm_zuvuri_bufmgr* m = bo->bufmgr;
    Lock lock(m->bo_lock);
    // Other holders remain, so the bo stays unchanged apart from its count.
    if (--bo->refcnt > 0) return 0;
    bo->map_count = 0;
    if (bo->virt != nullptr) bo->virt = nullptr;  // card memory is never mapped here
    // Only memory this process allocated goes back to the runtime; an imported
    // buffer belongs to its exporter.
    const bool ours = (bo->flags & DRM_ZUVURI_BO_NO_BACKING) == 0 && !bo->bimported && !bo->named;
    if (ours) {
        const uint32_t rc = m->zvccrt_free_video_32bit(DeviceIndex(m), bo->phys);
        if (rc != 0) {
            ZUVURI_LOG(0, "func:%s line:%d zvcc free buffer failed, ret=%d\n", "drm_zuvuri_bo_unreference", 503,
                       static_cast<int>(rc));
            bo->refcnt = 1;  // kept with its reference: a later release tries again
            return -1;
        }
    }
    // Imported and named bos leave the handle table, so a later import of the same handle builds a
    // new bo. For example, a PRIME import made twice gives one bo with refcnt 2; the first release
    // leaves 1, and the second deletes the entry and frees the bo without a runtime free.
    if (bo->bimported || bo->named) drmHashDelete(m->handle_table, HandleKey(bo->handle));
    FreeBo(bo);
    return 0;
}

// Only counts maps under bo_lock; virt stays null and write_enable is ignored.
int drm_zuvuri_bo_map(drm_zuvuri_bo* bo, int /*write_enable*/)
{
    if (bo == nullptr) return -1;
    Lock lock(bo->bufmgr->bo_lock);
    if (bo->map_count == 0) {
        bo->virt = nullptr;
        ZUVURI_LOG(2, "bo_gem: (virt=0x%llx size=%ld) mapped!\n",
                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bo->virt)), static_cast<long>(bo->size));
    }
    ++bo->map_count;
    return 0;
}

int drm_zuvuri_bo_unmap(drm_zuvuri_bo* bo)
{
    if (bo == nullptr) return -1;
    Lock lock(bo->bufmgr->bo_lock);
    int ret = 0;
    // An unmap without a map drives the count to -1, which is reset to 0 with result 0. munmap
    // runs only when virt is set.
    if (--bo->map_count <= 0) {
        ZUVURI_LOG(2, "bo_gem: (virt=0x%llx size=%ld) unmapped!\n",
                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bo->virt)), static_cast<long>(bo->size));
        if (bo->virt != nullptr) ret = munmap(bo->virt, bo->size);
        if (ret == 0) bo->virt = nullptr;
        bo->map_count = 0;
    }
    return ret;
}

int drm_zuvuri_bo_flink(drm_zuvuri_bo* bo, uint32_t* name)
{
    if (bo == nullptr || name == nullptr) return -1;
    Lock lock(bo->bufmgr->bo_lock);
    // Sends bo->handle, which is 0 for a bo from drm_zuvuri_bo_gem_alloc.
    zuvuri::GemName r{bo->handle, 0};
    if (drmIoctl(bo->bufmgr->fd, zr::kGemFlink, &r) != 0) return -1;
    *name = r.name;
    return 0;
}

drm_zuvuri_bo* drm_zuvuri_bo_gem_create_from_name(drm_zuvuri_bufmgr* m, const char* label, uint32_t name)
{
    return Firewall<drm_zuvuri_bo*>(nullptr, [&]() -> drm_zuvuri_bo* {
        if (m == nullptr) return nullptr;
        Lock lock(m->bo_lock);
        // The ioctl takes the global name and fills the handle and size.
        zuvuri::GemOpen r{name, 0, 0};
        if (drmIoctl(m->fd, zr::kGemOpen, &r) != 0) {
            ZUVURI_LOG(0, "Couldn't reference %s handle 0x%08x: %s\n", label != nullptr ? label : "(null)", name,
                       std::strerror(errno));
            return nullptr;
        }
        // The same buffer opened again is the bo already made for its handle.
        if (drm_zuvuri_bo* known = Known(m, r.handle)) return known;
        // Asks the driver for the card address of the handle; it becomes phys.
        zuvuri::GemAddress a{r.handle, 0, 0, 0};
        if (drmIoctl(m->fd, zr::kGemAddress, &a) != 0) {
            FatalCheck("drm_zuvuri_bo_gem_create_from_name", "ret == 0");
            return nullptr;
        }
        drm_zuvuri_bo* bo = NewBo();
        if (bo == nullptr) return nullptr;
        bo->size = r.size;
        bo->handle = r.handle;
        // named = 1 keeps unreference from freeing runtime memory and makes it delete the hash
        // entry.
        bo->named = 1;
        bo->bimported = 0;
        bo->refcnt = 1;
        bo->bufmgr = m;
        bo->phys = a.address;
        drmHashInsert(m->handle_table, HandleKey(bo->handle), bo);
        return bo;
    });
}

int drm_zuvuri_bo_busy(drm_zuvuri_bo* bo)
{
    if (bo == nullptr) return 0;
    zuvuri::GemBusy r{bo->handle, 0};
    const int ret = drmIoctl(bo->bufmgr->fd, zr::kGemBusy, &r);
    // Gives 1 only when the ioctl succeeds and reports busy as 0. A null bo, a failed ioctl or a
    // nonzero busy all give 0.
    return ret == 0 && r.busy == 0 ? 1 : 0;
}

drm_zuvuri_bo* drm_zuvuri_bo_gem_create_from_prime(drm_zuvuri_bufmgr* m, int prime_fd, int size)
{
    return Firewall<drm_zuvuri_bo*>(nullptr, [&]() -> drm_zuvuri_bo* {
        if (m == nullptr) return nullptr;
        Lock lock(m->bo_lock);
        zuvuri::PrimeHandle r{0, 0, prime_fd};
        if (drmIoctl(m->fd, zr::kPrimeImport, &r) != 0) {
            ZUVURI_LOG(0, "create_from_prime: failed to obtain handle from fd: %s\n", std::strerror(errno));
            return nullptr;
        }
        // A descriptor of a buffer imported before gives the existing bo with one more reference;
        // its size stays as first given.
        if (drm_zuvuri_bo* known = Known(m, r.handle)) return known;
        zuvuri::GemAddress a{r.handle, 0, 0, 0};
        if (drmIoctl(m->fd, zr::kGemAddress, &a) != 0) {
            ZUVURI_LOG(0, "fail to get imported bo's physical address: %s\n", std::strerror(errno));
            return nullptr;
        }
        drm_zuvuri_bo* bo = NewBo();
        if (bo == nullptr) return nullptr;
        // The size is the caller's, sign-extended from int: 4096 stays 4096.
        bo->size = static_cast<uint64_t>(static_cast<int64_t>(size));
        bo->named = 0;
        bo->bimported = 1;
        bo->handle = r.handle;
        bo->refcnt = 1;
        bo->bufmgr = m;
        bo->phys = a.address;
        drmHashInsert(m->handle_table, HandleKey(bo->handle), bo);
        return bo;
    });
}

int drm_zuvuri_bo_gem_export_to_prime(drm_zuvuri_bo* bo, int* prime_fd)
{
    if (bo == nullptr || prime_fd == nullptr) return -1;
    // The descriptor starts at -1 and is filled by the driver. No bo_lock is taken here.
    zuvuri::PrimeHandle r{bo->handle, zuvuri::kPrimeFlags, -1};
    if (drmIoctl(bo->bufmgr->fd, zr::kPrimeExport, &r) != 0) {
        *prime_fd = 0;
        return -1;
    }
    *prime_fd = r.fd;
    return 0;
}

// Guarded by the bo's own mutex, not bo_lock. Entering the held domain again nests; a different
// domain is refused. For example, enter(2), enter(2) gives count 2, then enter(3) gives -1, and
// two leaves release the domain.
int drm_zuvuri_bo_enter_domain(drm_zuvuri_bo* bo, int domain)
{
    if (bo == nullptr) return -1;
    Lock lock(bo->mutex);
    if (bo->domain_held) {
        if (bo->domain != domain) return -1;
        ++bo->domain_count;
        return 0;
    }
    bo->domain_dirty = 0;
    bo->domain = domain;
    bo->domain_count = 1;
    bo->domain_held = 1;
    return 0;
}

int drm_zuvuri_bo_leave_domain(drm_zuvuri_bo* bo)
{
    if (bo == nullptr) return -1;
    Lock lock(bo->mutex);
    // At 0 or below the domain is released. A leave without an enter takes the count to -1, and
    // the next enter sets it back to 1.
    if (--bo->domain_count <= 0) {
        bo->domain_dirty = 0;
        bo->domain_held = 0;
        bo->domain = 0;
    }
    return 0;
}

unsigned long drm_zuvuri_bo_fd2phys(drm_zuvuri_bo* bo, int fd)
{
    if (bo == nullptr) {
        FatalCheck(__func__, "bo");
        return static_cast<unsigned long>(-1);
    }
    // One 64-bit word carries the descriptor in and the card address out. Any ioctl failure gives
    // all ones.
    uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(fd));
    if (drmIoctl(bo->bufmgr->fd, zr::kFdAddress, &v) != 0) return static_cast<unsigned long>(-1);
    return v;
}

unsigned long drm_zuvuri_bo_ptr2phys(drm_zuvuri_bo* bo, unsigned long pointer)
{
    if (bo == nullptr) {
        FatalCheck(__func__, "bo");
        return static_cast<unsigned long>(-1);
    }
    // The same in-and-out word as drm_zuvuri_bo_fd2phys, with a pointer value going in.
    uint64_t v = pointer;
    if (drmIoctl(bo->bufmgr->fd, zr::kPtrAddress, &v) != 0) return static_cast<unsigned long>(-1);
    return v;
}

// Both pass the ioctl's result through unchanged, with no argument block.
int drm_zuvuri_get_hwcfg(int fd) { return drmIoctl(fd, zr::kHwConfig, nullptr); }
int drm_zuvuri_get_slice_nums(int fd) { return drmIoctl(fd, zr::kSliceCount, nullptr); }

int drm_zuvuri_add_client(int* record, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f)
{
    if (record == nullptr) return -1;
    // record[0] is the DRM descriptor. The arguments e and f are placed in the request in the
    // order f, e.
    zuvuri::ClientAdd r{a, b, c, d, f, e};
    return drmIoctl(record[0], zr::kClientAdd, &r);
}

int drm_zuvuri_remove_client(int* record, uint32_t id)
{
    if (record == nullptr) return -1;
    // The request is zeroed, so every field but id goes to the driver as 0.
    zuvuri::ClientRemove r{};
    r.id = id;
    return drmIoctl(record[0], zr::kClientRemove, &r);
}

}  // extern "C"

// drm_zuvuri_bufmgr_destroy lives with the metadata (it releases the nodes).
void zuvuri_drm::ReleaseRuntimeOf(drm_zuvuri_bufmgr*) { ReleaseRuntime(); }
