// The C library entry points the simulator takes over. Calls on simulated
// paths and descriptors are answered here; everything else goes on to the
// next definition (normally libc) unchanged.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "die_extra.h"
#include "devfs.h"
#include "real.h"
#include "runtime.h"
#include "sync_node.h"

// Entry points run before the sanitizer runtimes have started (ThreadSanitizer
// calls mmap and open while it initialises), so they are not instrumented
// themselves and reach instrumented code only for simulated paths and
// descriptors, which cannot exist that early.
#define ZVSIM_NO_TSAN __attribute__((no_sanitize_thread))
// C linkage and default visibility export these definitions so the program's calls resolve to
// them; the definitions they replace are reached through RTLD_NEXT.
#define ZVSIM_ENTRY extern "C" __attribute__((visibility("default"))) ZVSIM_NO_TSAN

namespace zvsim {
namespace {

// Looks the next definition up once. No function-local static (its guard
// would run through the sanitizer runtimes, which call some of these
// functions while they start up).
// (Compiler builtins rather than std::atomic: nothing here may call out.)
#define ZVSIM_NEXT(name, type)                                      \
    static void* next_slot = nullptr;                               \
    void* next_raw = __atomic_load_n(&next_slot, __ATOMIC_RELAXED); \
    if (next_raw == nullptr) {                                      \
        next_raw = dlsym(RTLD_NEXT, #name);                         \
        __atomic_store_n(&next_slot, next_raw, __ATOMIC_RELAXED);   \
    }                                                               \
    type next_fn = reinterpret_cast<type>(next_raw)

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using CloseFn = int (*)(int);
using DupFn = int (*)(int);
using FcntlFn = int (*)(int, int, ...);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);
using CloseRangeFn = int (*)(unsigned, unsigned, int);
using ClosefromFn = void (*)(int);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using IoctlFn = int (*)(int, unsigned long, ...);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using StatFn = int (*)(const char*, struct stat*);
using FstatFn = int (*)(int, struct stat*);
using FstatatFn = int (*)(int, const char*, struct stat*, int);
using StatxFn = int (*)(int, const char*, int, unsigned, struct statx*);
using OpendirFn = DIR* (*)(const char*);
using ReaddirFn = struct dirent* (*)(DIR*);
using Readdir64Fn = struct dirent64* (*)(DIR*);
using ClosedirFn = int (*)(DIR*);
using ReadlinkFn = ssize_t (*)(const char*, char*, size_t);
using RewinddirFn = void (*)(DIR*);
using ScandirFn = int (*)(const char*, struct dirent***, int (*)(const struct dirent*),
                          int (*)(const struct dirent**, const struct dirent**));
using Scandir64Fn = int (*)(const char*, struct dirent64***, int (*)(const struct dirent64*),
                            int (*)(const struct dirent64**, const struct dirent64**));

// True while some simulated descriptor is open; nothing else is touched.
ZVSIM_NO_TSAN inline bool AnySimFds(int fd)
{
    // Negative descriptors are never simulated; the atomic read of the open count lets every
    // passthrough call skip the table lookup and its lock while no simulated descriptor exists.
    return fd >= 0 && __atomic_load_n(&FdTable::g_simulated_fds, __ATOMIC_ACQUIRE) != 0;
}

// The simulated descriptor fd, or null.
std::shared_ptr<FdState> SimFd(int fd) { return GlobalFds().Get(fd); }

// Compared character by character without library calls; each test only runs when the one before
// it matched a non-zero character, so reads never pass the terminator.
ZVSIM_NO_TSAN inline bool MayBeDevPath(const char* path)
{
    return path != nullptr && path[0] == '/' && path[1] == 'd' && path[2] == 'e' && path[3] == 'v' && path[4] == '/';
}

// Matches only "/dev" and "/dev/" themselves, the directory whose listing gets extended.
ZVSIM_NO_TSAN inline bool IsDevDirPath(const char* path)
{
    return path != nullptr && path[0] == '/' && path[1] == 'd' && path[2] == 'e' && path[3] == 'v' &&
           (path[4] == '\0' || (path[4] == '/' && path[5] == '\0'));
}

// O_TMPFILE shares bits with O_DIRECTORY, so all of its bits must be present; only in these two
// cases does the caller pass the variadic mode.
ZVSIM_NO_TSAN inline bool NeedsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Opens a simulated node when path names one: returns true and sets *result.
bool OpenNode(const char* path, int flags, int* result)
{
    // Returning false lets the call go on to the next open; a true return always comes with
    // *result set.
    if (!MayBeDevPath(path)) return false;
    uint32_t minor = 0;
    const NodeType* node = Registry::Get().MatchNode(path, &minor);
    if (node == nullptr) return false;
    Sim& sim = Sim::Get();
    std::shared_ptr<HostRuntime> rt = sim.Current();
    // A matched node path never reaches the real /dev: with no current runtime the open fails with
    // ENODEV, and with the driver marked absent it fails with ENOENT.
    if (!rt) {
        errno = ENODEV;
        *result = -1;
        return true;
    }
    if (!rt->host().driver.present) {
        errno = ENOENT;
        *result = -1;
        return true;
    }
    int fd = -1;
    // A node's open hook returns either a descriptor or a negative errno.
    if (node->open != nullptr) {
        fd = node->open(*rt, minor, flags);
        if (fd < 0) {
            errno = -fd;
            *result = -1;
            return true;
        }
    } else {
        // Nodes without an open hook get an eventfd, a real kernel descriptor, so the number is
        // unique and the real close frees it; O_CLOEXEC is carried over.
        fd = eventfd(0, (flags & O_CLOEXEC) ? EFD_CLOEXEC : 0);
        if (fd < 0) {
            *result = -1;
            return true;
        }
    }
    auto st = std::make_shared<FdState>();
    st->node = node;
    st->minor = minor;
    // bind runs before Add, so the state is complete before any other thread can find it by
    // number.
    if (node->bind != nullptr) node->bind(*rt, minor, *st);
    GlobalFds().Add(fd, std::move(st));
    *result = fd;
    return true;
}

ZVSIM_NO_TSAN inline bool IsCgroupPath(const char* path)
{
    // The check on the first two characters skips the strcmp for most paths.
    return path != nullptr && path[0] == '/' && path[1] == 'p' && std::strcmp(path, "/proc/self/cgroup") == 0;
}

// /proc/self/cgroup as the host description gives it: returns true and sets
// *result to a descriptor of that text; false when the real file applies.
bool OpenCgroup(int* result)
{
    std::shared_ptr<HostRuntime> rt = Sim::Get().Current();
    // False when there is no runtime or no cgroup text, so the real file is opened instead.
    if (!rt || !rt->host().cgroup) return false;
    const std::string& text = *rt->host().cgroup;
    // A memory file holds the text. The write loop retries on EINTR and stops on an error or a
    // zero-byte write.
    int fd = memfd_create("cgroup", MFD_CLOEXEC);
    if (fd < 0) {
        *result = -1;
        return true;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = real::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The writes moved the offset to the end, so it is rewound for the reader to start at byte 0.
    lseek(fd, 0, SEEK_SET);
    *result = fd;
    return true;
}

// A descriptor of a node that maps like a file (the runtime node) passes mmap on.
bool RefusesMap(int fd)
{
    // Descriptors that are not simulated return false, so mmap goes on to the next definition.
    std::shared_ptr<FdState> st = SimFd(fd);
    return st && !st->node->maps;
}

// stat of a simulated node path; returns true when answered.
bool StatNode(const char* path, struct stat* buf)
{
    if (!MayBeDevPath(path) || buf == nullptr) return false;
    return DevStat(path, buf);
}

ZVSIM_NO_TSAN inline bool EmptyPath(const char* path) { return path != nullptr && path[0] == '\0'; }

ZVSIM_NO_TSAN inline bool AbsoluteOrCwd(int dirfd, const char* path)
{
    return path != nullptr && (path[0] == '/' || dirfd == AT_FDCWD);
}

void ToStatx(const struct stat& st, unsigned mask, struct statx* out)
{
    std::memset(out, 0, sizeof *out);
    // The expression always equals STATX_BASIC_STATS, so every basic field is reported whatever
    // mask is asked; times and size stay zero.
    out->stx_mask = STATX_BASIC_STATS & (mask | STATX_BASIC_STATS);
    out->stx_blksize = static_cast<uint32_t>(st.st_blksize);
    out->stx_nlink = static_cast<uint32_t>(st.st_nlink);
    out->stx_uid = st.st_uid;
    out->stx_gid = st.st_gid;
    out->stx_mode = static_cast<uint16_t>(st.st_mode);
    out->stx_ino = st.st_ino;
    out->stx_rdev_major = major(st.st_rdev);
    out->stx_rdev_minor = minor(st.st_rdev);
    out->stx_dev_major = major(st.st_dev);
    out->stx_dev_minor = minor(st.st_dev);
}

bool FstatNode(int fd, struct stat* buf)
{
    if (buf == nullptr) return false;
    std::shared_ptr<FdState> st = SimFd(fd);
    if (!st) return false;
    // A descriptor with its own numbers reports those; otherwise it reports kZvtoolsMajor with the
    // node's minor.
    if (st->own_numbers) {
        FillCharStat(st->rdev_major, st->rdev_minor, buf);
    } else {
        FillCharStat(kZvtoolsMajor, st->minor, buf);
    }
    return true;
}

// ---- /dev listing --------------------------------------------------------

struct DirState {
    // Names from DevEntries not yet returned, minus those the real listing has already produced.
    std::vector<std::string> extra;  // synthesised names still to return
    // Index of the next name in extra, also used for the synthesised inode and offset.
    size_t next = 0;
    // Per-stream storage that NextExtra returns, so an entry stays valid until the next read on
    // that stream, as with readdir.
    struct dirent ent;
    struct dirent64 ent64;
};

// Guards Dirs() and each DirState in it.
std::mutex g_dir_mu;
// Kept equal to the number of tracked streams so readdir, rewinddir and closedir can skip the lock
// while it is zero.
size_t g_tracked_dirs = 0;  // directory streams of /dev being extended (atomic builtins)

ZVSIM_NO_TSAN inline bool AnyTrackedDirs() { return __atomic_load_n(&g_tracked_dirs, __ATOMIC_ACQUIRE) != 0; }
std::unordered_map<DIR*, DirState>& Dirs()
{
    // Allocated on the heap and never destroyed, so calls made during static destruction still
    // find the map.
    static auto* m = new std::unordered_map<DIR*, DirState>;
    return *m;
}

template <typename Ent>
void FillEntry(Ent* e, const std::string& name, size_t index)
{
    std::memset(e, 0, sizeof *e);
    // Synthesised inodes are a fixed base plus the index; d_off is index + 1.
    e->d_ino = 0x7a100000u + index;
    e->d_off = static_cast<decltype(e->d_off)>(index + 1);
    e->d_reclen = sizeof *e;
    e->d_type = DT_CHR;
    // snprintf cuts a name that is too long for d_name and always ends it with a zero.
    std::snprintf(e->d_name, sizeof e->d_name, "%s", name.c_str());
}

// Next synthesised entry after the real ones ran out (null at the end).
template <typename Ent, typename Pick>
Ent* NextExtra(DIR* dir, Pick pick)
{
    std::lock_guard<std::mutex> lock(g_dir_mu);
    auto it = Dirs().find(dir);
    if (it == Dirs().end()) return nullptr;
    DirState& s = it->second;
    if (s.next >= s.extra.size()) return nullptr;
    Ent* e = pick(s);
    FillEntry(e, s.extra[s.next], s.next);
    ++s.next;
    return e;
}

// A real entry that a synthesised one would repeat is dropped from the extras.
void SeenReal(DIR* dir, const char* name)
{
    std::lock_guard<std::mutex> lock(g_dir_mu);
    auto it = Dirs().find(dir);
    if (it == Dirs().end()) return;
    auto& v = it->second.extra;
    // Real entries all come before any extra, so every real name is removed here before the extras
    // are handed out and none appears twice.
    v.erase(std::remove(v.begin(), v.end(), std::string(name)), v.end());
}

bool Tracked(DIR* dir)
{
    std::lock_guard<std::mutex> lock(g_dir_mu);
    return Dirs().count(dir) != 0;
}

template <typename Ent, typename RealScan, typename Filter, typename Compar>
int ScanDev(RealScan real_scan, const char* dir, Ent*** namelist, Filter filter, Compar compar)
{
    Ent** real_list = nullptr;
    // The real scan gets the filter but no comparator; sorting happens below, after the merge, so
    // synthesised names are ordered together with the real ones.
    int n = real_scan(dir, &real_list, filter, nullptr);
    if (n < 0) return n;
    // The vector takes over the entry pointers; only the real list's array itself is freed.
    std::vector<Ent*> all(real_list, real_list + n);
    std::free(real_list);
    std::vector<std::string> extra = DevEntries();
    size_t index = 0;
    for (const std::string& name : extra) {
        // Checked against all entries so far, including extras already added, so duplicates in
        // DevEntries are also skipped.
        bool dup = std::any_of(all.begin(), all.end(), [&](Ent* e) { return name == e->d_name; });
        if (dup) continue;
        // Each entry is malloc'ed on its own because the caller frees every entry and then the
        // array, as it does with scandir's result.
        Ent* e = static_cast<Ent*>(std::malloc(sizeof(Ent)));
        if (e == nullptr) break;
        FillEntry(e, name, index++);
        if (filter != nullptr && filter(e) == 0) {
            std::free(e);
            continue;
        }
        all.push_back(e);
    }
    if (compar != nullptr) {
        // The comparator takes pointers to entry pointers, so the addresses of the sorting
        // lambda's arguments are passed.
        std::sort(all.begin(), all.end(),
                  [&](Ent* a, Ent* b) { return compar(const_cast<const Ent**>(&a), const_cast<const Ent**>(&b)) < 0; });
    }
    // The spare slot keeps the allocation non-zero when the list is empty.
    Ent** out = static_cast<Ent**>(std::malloc(sizeof(Ent*) * (all.size() + 1)));
    if (out == nullptr) {
        // On failure every merged entry is freed and the call reports ENOMEM with -1.
        for (Ent* e : all) std::free(e);
        errno = ENOMEM;
        return -1;
    }
    std::copy(all.begin(), all.end(), out);
    *namelist = out;
    return static_cast<int>(all.size());
}

// Slow paths, reached only for simulated paths and descriptors.

bool SimIoctl(int fd, unsigned long request, void* arg, int* result)
{
    // Dispatch's return value becomes the ioctl return value unchanged.
    std::shared_ptr<FdState> st = SimFd(fd);
    if (!st) return false;
    *result = Dispatch(fd, st, request, arg);
    return true;
}

bool SimRead(int fd, void* buf, size_t n, ssize_t* result)
{
    // Every read is traced with its category and die; the bytes and the count come from
    // PerfMonitorSamples.
    std::shared_ptr<FdState> st = SimFd(fd);
    if (!st) return false;
    // Monitor samples on a category-2 descriptor; other categories read nothing.
    Sim::Get().trace().Add("read len=" + std::to_string(n) + " category=" + std::to_string(st->category.load()) +
                           " index=" + Hex8(st->category_die.load()));
    *result = PerfMonitorSamples(*st, buf, n);
    return true;
}

bool SimWrite(int fd, size_t n, ssize_t* result)
{
    // Written data is discarded, but the full length is reported so callers see a complete write.
    std::shared_ptr<FdState> st = SimFd(fd);
    if (!st) return false;
    Sim::Get().trace().Add("write len=" + std::to_string(n));
    *result = static_cast<ssize_t>(n);
    return true;
}

// A node that opens like a file (the runtime node) shows its closes in the
// trace; a timeline of the sync node that closes signals what it still owes.
void ForgetFd(int fd)
{
    // The table entry goes first, then SyncNodeClosed runs; the close entry point calls this
    // before the real close, so the number cannot be reused while its state is still registered.
    std::shared_ptr<FdState> st = SimFd(fd);
    if (!st) return;
    if (st->node->maps) {
        Sim::Get().trace().Add(std::string("close ") + st->node->name + std::to_string(st->minor));
    }
    GlobalFds().Remove(fd);
    SyncNodeClosed(fd, *st);
}

// The sync-file requests (info, merge, older info) that fences answer.
ZVSIM_NO_TSAN inline bool MaybeSyncFileRequest(int fd, unsigned long request)
{
    // Request numbers are checked before any lookup, so other ioctls go straight to the next
    // definition.
    return fd >= 0 && (request == 0xc0383e04ul || request == 0xc0303e03ul || request == 0xc0283e02ul);
}

ZVSIM_NO_TSAN inline bool MaybeProcFdPath(const char* path)
{
    // A cheap prefix test for "/proc/self/fd/" before the sync-file readlink lookup.
    return path != nullptr && path[0] == '/' && path[1] == 'p' && path[2] == 'r' && path[3] == 'o' && path[4] == 'c' &&
           path[5] == '/' && path[6] == 's' && path[7] == 'e' && path[8] == 'l' && path[9] == 'f' && path[10] == '/' &&
           path[11] == 'f' && path[12] == 'd' && path[13] == '/';
}

void TrackDevDir(DIR* dir)
{
    // With no extras the stream is not tracked, and readdir passes straight through.
    std::vector<std::string> extra = DevEntries();
    if (extra.empty()) return;
    std::lock_guard<std::mutex> lock(g_dir_mu);
    // A DIR* address that is still in the map gets its state reset; the counter rises only on a
    // new insert, so it stays equal to the map size.
    auto inserted = Dirs().emplace(dir, DirState{});
    inserted.first->second.extra = std::move(extra);
    inserted.first->second.next = 0;
    if (inserted.second) __atomic_add_fetch(&g_tracked_dirs, 1, __ATOMIC_RELEASE);
}

void UntrackDir(DIR* dir)
{
    std::lock_guard<std::mutex> lock(g_dir_mu);
    // The counter drops only when an entry was actually removed.
    if (Dirs().erase(dir) != 0) __atomic_sub_fetch(&g_tracked_dirs, 1, __ATOMIC_RELEASE);
}

void RewindDevDir(DIR* dir)
{
    std::lock_guard<std::mutex> lock(g_dir_mu);
    auto it = Dirs().find(dir);
    if (it != Dirs().end()) {
        // The list is rebuilt from DevEntries, so the real names seen on the next pass are removed
        // again.
        it->second.extra = DevEntries();
        it->second.next = 0;
    }
}

struct dirent* ReadDevDir(DIR* dir, ReaddirFn next_fn)
{
    // The end of the real entries is not the end of the stream, so errno is put back to its value
    // before the call.
    int saved = errno;
    struct dirent* e = next_fn(dir);
    if (e != nullptr) {
        SeenReal(dir, e->d_name);
        return e;
    }
    errno = saved;
    return NextExtra<struct dirent>(dir, [](DirState& s) { return &s.ent; });
}

struct dirent64* ReadDevDir64(DIR* dir, Readdir64Fn next_fn)
{
    int saved = errno;
    struct dirent64* e = next_fn(dir);
    if (e != nullptr) {
        SeenReal(dir, e->d_name);
        return e;
    }
    errno = saved;
    return NextExtra<struct dirent64>(dir, [](DirState& s) { return &s.ent64; });
}

// Returns 1 when the simulator does not answer, so the caller goes on to the real statx; with
// AT_EMPTY_PATH and an empty path the descriptor itself is looked at, otherwise the path.
int StatxNode(int dirfd, const char* path, int flags, unsigned mask, struct statx* out)
{
    struct stat st;
    bool hit = false;
    if ((flags & AT_EMPTY_PATH) && EmptyPath(path)) {
        hit = FstatNode(dirfd, &st);
    } else if (AbsoluteOrCwd(dirfd, path)) {
        hit = StatNode(path, &st);
    }
    if (!hit) return 1;
    ToStatx(st, mask, out);
    return 0;
}

}  // namespace

namespace real {

// These call the next definitions directly, for simulator code that must not come back through its
// own entry points.
int open(const char* path, int flags, mode_t mode)
{
    ZVSIM_NEXT(open, OpenFn);
    return next_fn(path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, mode_t mode)
{
    ZVSIM_NEXT(openat, OpenatFn);
    return next_fn(dirfd, path, flags, mode);
}
int close(int fd)
{
    ZVSIM_NEXT(close, CloseFn);
    return next_fn(fd);
}
ssize_t read(int fd, void* buf, size_t n)
{
    ZVSIM_NEXT(read, ReadFn);
    return next_fn(fd, buf, n);
}
ssize_t write(int fd, const void* buf, size_t n)
{
    ZVSIM_NEXT(write, WriteFn);
    return next_fn(fd, buf, n);
}
int ioctl(int fd, unsigned long request, void* arg)
{
    ZVSIM_NEXT(ioctl, IoctlFn);
    return next_fn(fd, request, arg);
}
// F_DUPFD_CLOEXEC gives the lowest free number at or above low, with close-on-exec set.
int dup_cloexec(int fd, int low)
{
    ZVSIM_NEXT(fcntl, FcntlFn);
    return next_fn(fd, F_DUPFD_CLOEXEC, low);
}

}  // namespace real

// Returns a descriptor, or a negative errno on failure.
int MemoryFile(const char* name, off_t size, bool cloexec)
{
    if (size < 0) return -EINVAL;
    // Writes into the memory (pwrite on a node, the simulator's own copies)
    // count against the file-size limit as for any file: a limit below the
    // memory's size is raised to it, never past the hard limit.
    {
        // The mutex makes reading and raising the limit one step; otherwise two concurrent calls
        // for 10 and 20 bytes could leave the lower limit in place.
        static std::mutex limit_mutex;
        std::lock_guard<std::mutex> lock(limit_mutex);
        struct rlimit lim;
        // For example, a soft limit of 4096 with an unlimited hard limit and size 8192 raises the
        // soft limit to 8192; a hard limit of 6000 gives -EFBIG.
        if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
            static_cast<rlim_t>(size) > lim.rlim_cur) {
            if (lim.rlim_max != RLIM_INFINITY && static_cast<rlim_t>(size) > lim.rlim_max) return -EFBIG;
            lim.rlim_cur = static_cast<rlim_t>(size);
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return -EFBIG;
        }
    }
    const int fd = memfd_create(name, cloexec ? MFD_CLOEXEC : 0);
    if (fd < 0) return -errno;
    if (ftruncate(fd, size) != 0) {
        const int err = errno;
        // real::close skips the entry point's descriptor and fence bookkeeping for this private
        // descriptor.
        real::close(fd);
        return -err;
    }
    return fd;
}

}  // namespace zvsim

using namespace zvsim;

// ---- open / close --------------------------------------------------------

#define ZVSIM_OPEN_BODY(nextname)                                    \
    mode_t mode = 0;                                                 \
    if (NeedsMode(flags)) {                                          \
        va_list ap;                                                  \
        va_start(ap, flags);                                         \
        mode = static_cast<mode_t>(va_arg(ap, int));                 \
        va_end(ap);                                                  \
    }                                                                \
    int fd = -1;                                                     \
    if (MayBeDevPath(path) && OpenNode(path, flags, &fd)) return fd; \
    if (IsCgroupPath(path) && OpenCgroup(&fd)) return fd;            \
    ZVSIM_NEXT(nextname, OpenFn);                                    \
    return next_fn(path, flags, mode)

// The mode is read from the variadic arguments only when NeedsMode says the caller passed one;
// otherwise 0 goes on.
ZVSIM_ENTRY int open(const char* path, int flags, ...) { ZVSIM_OPEN_BODY(open); }
ZVSIM_ENTRY int open64(const char* path, int flags, ...) { ZVSIM_OPEN_BODY(open64); }

#define ZVSIM_OPENAT_BODY(nextname)                                                                \
    mode_t mode = 0;                                                                               \
    if (NeedsMode(flags)) {                                                                        \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode = static_cast<mode_t>(va_arg(ap, int));                                               \
        va_end(ap);                                                                                \
    }                                                                                              \
    int fd = -1;                                                                                   \
    if (MayBeDevPath(path) && AbsoluteOrCwd(dirfd, path) && OpenNode(path, flags, &fd)) return fd; \
    if (IsCgroupPath(path) && OpenCgroup(&fd)) return fd;                                          \
    ZVSIM_NEXT(nextname, OpenatFn);                                                                \
    return next_fn(dirfd, path, flags, mode)

// A relative path with a real dirfd is never treated as a node path.
ZVSIM_ENTRY int openat(int dirfd, const char* path, int flags, ...) { ZVSIM_OPENAT_BODY(openat); }
ZVSIM_ENTRY int openat64(int dirfd, const char* path, int flags, ...) { ZVSIM_OPENAT_BODY(openat64); }

// Fortified forms (_FORTIFY_SOURCE): no mode argument.
#define ZVSIM_OPEN2_BODY(nextname)                                   \
    int fd = -1;                                                     \
    if (MayBeDevPath(path) && OpenNode(path, flags, &fd)) return fd; \
    if (IsCgroupPath(path) && OpenCgroup(&fd)) return fd;            \
    using Fn = int (*)(const char*, int);                            \
    ZVSIM_NEXT(nextname, Fn);                                        \
    return next_fn(path, flags)

#define ZVSIM_OPENAT2_BODY(nextname)                                                               \
    int fd = -1;                                                                                   \
    if (MayBeDevPath(path) && AbsoluteOrCwd(dirfd, path) && OpenNode(path, flags, &fd)) return fd; \
    if (IsCgroupPath(path) && OpenCgroup(&fd)) return fd;                                          \
    using Fn = int (*)(int, const char*, int);                                                     \
    ZVSIM_NEXT(nextname, Fn);                                                                      \
    return next_fn(dirfd, path, flags)

// Fortified callers pass no mode, so these forward only path and flags.
ZVSIM_ENTRY int __open_2(const char* path, int flags) { ZVSIM_OPEN2_BODY(__open_2); }
ZVSIM_ENTRY int __open64_2(const char* path, int flags) { ZVSIM_OPEN2_BODY(__open64_2); }
ZVSIM_ENTRY int __openat_2(int dirfd, const char* path, int flags) { ZVSIM_OPENAT2_BODY(__openat_2); }
ZVSIM_ENTRY int __openat64_2(int dirfd, const char* path, int flags) { ZVSIM_OPENAT2_BODY(__openat64_2); }

ZVSIM_ENTRY int close(int fd)
{
    // Forget the descriptor before the number can be handed out again.
    if (AnySimFds(fd)) ForgetFd(fd);
    // Fence bookkeeping hears about the closing number only once some fence has been made.
    if (AnyFencesMade()) FenceNumberGoing(fd);
    ZVSIM_NEXT(close, CloseFn);
    return next_fn(fd);
}

ZVSIM_ENTRY int dup(int fd)
{
    ZVSIM_NEXT(dup, DupFn);
    const int copy = next_fn(fd);
    // Only a successful copy is reported, and only when fences exist.
    if (copy >= 0 && AnyFencesMade()) FenceCopied(fd, copy);
    return copy;
}

// The third argument is read as a pointer whatever cmd is and forwarded unchanged; only the
// F_DUPFD forms report a new number.
#define ZVSIM_FCNTL_BODY(name)                                                          \
    va_list ap;                                                                         \
    va_start(ap, cmd);                                                                  \
    void* arg = va_arg(ap, void*);                                                      \
    va_end(ap);                                                                         \
    ZVSIM_NEXT(name, FcntlFn);                                                          \
    const int result = next_fn(fd, cmd, arg);                                           \
    if ((cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) && result >= 0 && AnyFencesMade()) { \
        FenceCopied(fd, result);                                                        \
    }                                                                                   \
    return result

ZVSIM_ENTRY int fcntl(int fd, int cmd, ...) { ZVSIM_FCNTL_BODY(fcntl); }
ZVSIM_ENTRY int fcntl64(int fd, int cmd, ...) { ZVSIM_FCNTL_BODY(fcntl64); }

// Calls that close a number as a side effect let an owed fence there keep
// a descriptor of the driver's first.
ZVSIM_ENTRY int dup2(int from, int to)
{
    // When from equals to, dup2 closes nothing, so nothing is reported.
    if (from != to && AnyFencesMade()) FenceNumberGoing(to);
    ZVSIM_NEXT(dup2, Dup2Fn);
    return next_fn(from, to);
}

ZVSIM_ENTRY int dup3(int from, int to, int flags)
{
    if (from != to && AnyFencesMade()) FenceNumberGoing(to);
    ZVSIM_NEXT(dup3, Dup3Fn);
    return next_fn(from, to, flags);
}

ZVSIM_NO_TSAN void FencesInRangeGoing(unsigned first, unsigned last)
{
    if (!AnyFencesMade()) return;
    // Only numbers below kMarkedFenceNumbers are visited, which also bounds closefrom's range that
    // ends at ~0u.
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(kMarkedFenceNumbers); ++fd) {
        FenceNumberGoing(static_cast<int>(fd));
    }
}

ZVSIM_ENTRY int close_range(unsigned first, unsigned last, int flags)
{
    // CLOSE_RANGE_CLOEXEC only marks descriptors and does not close them, so no number is going.
    if ((flags & CLOSE_RANGE_CLOEXEC) == 0) FencesInRangeGoing(first, last);
    ZVSIM_NEXT(close_range, CloseRangeFn);
    // When no next close_range is found, the system call is made directly.
    if (next_fn == nullptr) return static_cast<int>(syscall(SYS_close_range, first, last, flags));
    return next_fn(first, last, flags);
}

ZVSIM_ENTRY void closefrom(int first)
{
    // Negative starts are skipped here; when no next closefrom is found, nothing is closed.
    if (first >= 0) FencesInRangeGoing(static_cast<unsigned>(first), ~0u);
    ZVSIM_NEXT(closefrom, ClosefromFn);
    if (next_fn != nullptr) next_fn(first);
}

// ---- ioctl / read / write / mmap -----------------------------------------

ZVSIM_ENTRY int ioctl(int fd, unsigned long request, ...)
{
    // A single pointer argument is read. Simulated descriptors go first, then the sync-file
    // requests, then the next definition.
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    int result = 0;
    if (AnySimFds(fd) && SimIoctl(fd, request, arg, &result)) return result;
    if (MaybeSyncFileRequest(fd, request) && SyncFileIoctl(fd, request, arg, &result)) return result;
    ZVSIM_NEXT(ioctl, IoctlFn);
    return next_fn(fd, request, arg);
}

ZVSIM_ENTRY ssize_t read(int fd, void* buf, size_t n)
{
    ssize_t result = 0;
    // Only simulated descriptors are answered here; others go to the next read with the same
    // arguments.
    if (AnySimFds(fd) && SimRead(fd, buf, n, &result)) return result;
    ZVSIM_NEXT(read, ReadFn);
    return next_fn(fd, buf, n);
}

ZVSIM_ENTRY ssize_t write(int fd, const void* buf, size_t n)
{
    ssize_t result = 0;
    // Only simulated descriptors are answered here; others go to the next write with the same
    // arguments.
    if (AnySimFds(fd) && SimWrite(fd, n, &result)) return result;
    ZVSIM_NEXT(write, WriteFn);
    return next_fn(fd, buf, n);
}

ZVSIM_ENTRY void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off)
{
    if (AnySimFds(fd) && RefusesMap(fd)) {
        errno = ENODEV;  // the control node has nothing to map
        return MAP_FAILED;
    }
    ZVSIM_NEXT(mmap, MmapFn);
    return next_fn(addr, len, prot, flags, fd, off);
}
// Same handling as mmap.
ZVSIM_ENTRY void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off_t off)
{
    if (AnySimFds(fd) && RefusesMap(fd)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    ZVSIM_NEXT(mmap64, MmapFn);
    return next_fn(addr, len, prot, flags, fd, off);
}

// ---- readlink of a fence's /proc/self/fd entry ---------------------------

ZVSIM_ENTRY ssize_t readlink(const char* path, char* buf, size_t size)
{
    ssize_t result = 0;
    // Only /proc/self/fd paths that the sync-file code answers are served; all others go through
    // unchanged.
    if (MaybeProcFdPath(path) && SyncFileReadlink(path, buf, size, &result)) return result;
    ZVSIM_NEXT(readlink, ReadlinkFn);
    return next_fn(path, buf, size);
}

// ---- fopen of /proc/self/cgroup --------------------------------------------

using FopenFn = FILE* (*)(const char*, const char*);

// Only modes starting with 'r' are served from the memory file. A true OpenCgroup with fd -1
// yields null, with errno from memfd_create; when fdopen fails, the descriptor is closed through
// the interposed close.
#define ZVSIM_FOPEN_BODY(nextname)                                                    \
    int fd = -1;                                                                      \
    if (IsCgroupPath(path) && mode != nullptr && mode[0] == 'r' && OpenCgroup(&fd)) { \
        if (fd < 0) return nullptr;                                                   \
        FILE* f = fdopen(fd, "r");                                                    \
        if (f == nullptr) close(fd);                                                  \
        return f;                                                                     \
    }                                                                                 \
    ZVSIM_NEXT(nextname, FopenFn);                                                    \
    return next_fn(path, mode)

ZVSIM_ENTRY FILE* fopen(const char* path, const char* mode) { ZVSIM_FOPEN_BODY(fopen); }
ZVSIM_ENTRY FILE* fopen64(const char* path, const char* mode) { ZVSIM_FOPEN_BODY(fopen64); }

// ---- stat family ----------------------------------------------------------

#define ZVSIM_STAT_PATH(nextname)                            \
    if (MayBeDevPath(path) && StatNode(path, buf)) return 0; \
    ZVSIM_NEXT(nextname, StatFn);                            \
    return next_fn(path, buf)

// lstat is answered like stat, since a simulated node is never a link.
ZVSIM_ENTRY int stat(const char* path, struct stat* buf) { ZVSIM_STAT_PATH(stat); }
ZVSIM_ENTRY int lstat(const char* path, struct stat* buf) { ZVSIM_STAT_PATH(lstat); }
ZVSIM_ENTRY int stat64(const char* path, struct stat64* b64)
{
    // The caller's stat64 buffer is filled as a struct stat.
    auto* buf = reinterpret_cast<struct stat*>(b64);
    ZVSIM_STAT_PATH(stat64);
}
ZVSIM_ENTRY int lstat64(const char* path, struct stat64* b64)
{
    auto* buf = reinterpret_cast<struct stat*>(b64);
    ZVSIM_STAT_PATH(lstat64);
}

ZVSIM_ENTRY int fstat(int fd, struct stat* buf)
{
    // Descriptors not in the table go to the next fstat.
    if (AnySimFds(fd) && FstatNode(fd, buf)) return 0;
    ZVSIM_NEXT(fstat, FstatFn);
    return next_fn(fd, buf);
}
ZVSIM_ENTRY int fstat64(int fd, struct stat64* b64)
{
    auto* buf = reinterpret_cast<struct stat*>(b64);
    if (AnySimFds(fd) && FstatNode(fd, buf)) return 0;
    ZVSIM_NEXT(fstat64, FstatFn);
    return next_fn(fd, buf);
}

// AT_EMPTY_PATH with an empty path looks at dirfd itself; otherwise only /dev paths that are
// absolute or relative to the current directory are answered.
#define ZVSIM_FSTATAT_BODY(nextname)                                                               \
    if ((flags & AT_EMPTY_PATH) && EmptyPath(path) && AnySimFds(dirfd) && FstatNode(dirfd, buf)) { \
        return 0;                                                                                  \
    }                                                                                              \
    if (MayBeDevPath(path) && AbsoluteOrCwd(dirfd, path) && StatNode(path, buf)) return 0;         \
    ZVSIM_NEXT(nextname, FstatatFn);                                                               \
    return next_fn(dirfd, path, buf, flags)

ZVSIM_ENTRY int fstatat(int dirfd, const char* path, struct stat* buf, int flags) { ZVSIM_FSTATAT_BODY(fstatat); }
ZVSIM_ENTRY int fstatat64(int dirfd, const char* path, struct stat64* b64, int flags)
{
    auto* buf = reinterpret_cast<struct stat*>(b64);
    ZVSIM_FSTATAT_BODY(fstatat64);
}

ZVSIM_ENTRY int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out)
{
    // by_fd covers AT_EMPTY_PATH with an empty path on a simulated descriptor; StatxNode answers
    // only when it returns 0.
    const bool by_fd = (flags & AT_EMPTY_PATH) && EmptyPath(path) && AnySimFds(dirfd);
    if ((by_fd || MayBeDevPath(path)) && StatxNode(dirfd, path, flags, mask, out) == 0) return 0;
    ZVSIM_NEXT(statx, StatxFn);
    // When the C library has no statx, the call fails with ENOSYS.
    if (next_fn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next_fn(dirfd, path, flags, mask, out);
}

// Old versioned entry points (binaries built against glibc before 2.33). The
// struct layout of the current version is that of struct stat.
ZVSIM_ENTRY int __xstat(int ver, const char* path, struct stat* buf) { return stat(path, buf); }
// ver is ignored; these go through this library's own stat entry points, so simulated paths are
// served here too.
ZVSIM_ENTRY int __xstat64(int ver, const char* path, struct stat64* buf)
{
    return stat(path, reinterpret_cast<struct stat*>(buf));
}
ZVSIM_ENTRY int __lxstat(int ver, const char* path, struct stat* buf) { return lstat(path, buf); }
ZVSIM_ENTRY int __lxstat64(int ver, const char* path, struct stat64* buf)
{
    return lstat(path, reinterpret_cast<struct stat*>(buf));
}
ZVSIM_ENTRY int __fxstat(int ver, int fd, struct stat* buf) { return fstat(fd, buf); }
ZVSIM_ENTRY int __fxstat64(int ver, int fd, struct stat64* buf)
{
    return fstat(fd, reinterpret_cast<struct stat*>(buf));
}
ZVSIM_ENTRY int __fxstatat(int ver, int dirfd, const char* path, struct stat* buf, int flags)
{
    return fstatat(dirfd, path, buf, flags);
}
ZVSIM_ENTRY int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* buf, int flags)
{
    return fstatat(dirfd, path, reinterpret_cast<struct stat*>(buf), flags);
}

// ---- /dev listing ---------------------------------------------------------

ZVSIM_ENTRY DIR* opendir(const char* name)
{
    // Only streams on "/dev" or "/dev/" are tracked, and only after the real opendir succeeds.
    ZVSIM_NEXT(opendir, OpendirFn);
    DIR* dir = next_fn(name);
    if (dir != nullptr && IsDevDirPath(name)) TrackDevDir(dir);
    return dir;
}

ZVSIM_ENTRY struct dirent* readdir(DIR* dir)
{
    ZVSIM_NEXT(readdir, ReaddirFn);
    // Untracked streams go straight to the real readdir; the counter check avoids taking the lock
    // when nothing is tracked.
    if (!AnyTrackedDirs() || !Tracked(dir)) return next_fn(dir);
    return ReadDevDir(dir, next_fn);
}

ZVSIM_ENTRY struct dirent64* readdir64(DIR* dir)
{
    ZVSIM_NEXT(readdir64, Readdir64Fn);
    if (!AnyTrackedDirs() || !Tracked(dir)) return next_fn(dir);
    return ReadDevDir64(dir, next_fn);
}

ZVSIM_ENTRY void rewinddir(DIR* dir)
{
    // The synthesised list is refreshed before the real rewind.
    if (AnyTrackedDirs()) RewindDevDir(dir);
    ZVSIM_NEXT(rewinddir, RewinddirFn);
    next_fn(dir);
}

ZVSIM_ENTRY int closedir(DIR* dir)
{
    // Untracking comes before the real closedir frees the DIR, so a new stream at the same address
    // does not inherit the old state.
    if (AnyTrackedDirs()) UntrackDir(dir);
    ZVSIM_NEXT(closedir, ClosedirFn);
    return next_fn(dir);
}

ZVSIM_ENTRY int scandir(const char* dir, struct dirent*** namelist, int (*filter)(const struct dirent*),
                        int (*compar)(const struct dirent**, const struct dirent**))
{
    ZVSIM_NEXT(scandir, ScandirFn);
    // Only the /dev directory itself gets the merged listing; every other directory is passed
    // through unchanged.
    if (!IsDevDirPath(dir)) return next_fn(dir, namelist, filter, compar);
    return ScanDev<struct dirent>(next_fn, dir, namelist, filter, compar);
}

ZVSIM_ENTRY int scandir64(const char* dir, struct dirent64*** namelist, int (*filter)(const struct dirent64*),
                          int (*compar)(const struct dirent64**, const struct dirent64**))
{
    ZVSIM_NEXT(scandir64, Scandir64Fn);
    if (!IsDevDirPath(dir)) return next_fn(dir, namelist, filter, compar);
    return ScanDev<struct dirent64>(next_fn, dir, namelist, filter, compar);
}
