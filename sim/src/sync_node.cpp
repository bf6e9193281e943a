// /dev/zv_sync and its fences (see sync_node.h).
//
// Shared registry: one file per user in /dev/shm, mapped by every process;
// records are fixed slots indexed by eventfd id (fences) or timeline uid
// (timelines). A record is filled before its key is published. Every field
// of a record is written and read as whole atomic words, names included: a
// slot is reused when the kernel hands its id to a new descriptor, which
// orders the reuse after the last reader of the old record without any
// ordering a reader here could see, and a slot may be read by another
// process. Creating and signalling a fence writes these words only; no file
// is rewritten.
#include "sync_node.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <pthread.h>
#include <linux/kcmp.h>
#include <linux/sync_file.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "real.h"
#include "runtime.h"
#include "sync_legacy_uapi.h"
#include "zv_sync_uapi.h"

namespace zvsim {
namespace {

constexpr uint32_t kRegistryMagic = 0x7a53594eu;  // "zSYN"
constexpr uint32_t kRegistryVersion = 1;
constexpr size_t kFenceSlots = 16384;
constexpr size_t kTimelineSlots = 4096;
constexpr size_t kMaxPoints = 16;
constexpr size_t kName = zvsync::kNameSize;

static_assert(kName % 8 == 0, "names are copied as whole words");

struct PointRec {
    uint64_t tl_uid;
    uint32_t tl_id;  // the timeline descriptor's eventfd id (driver data "id")
    uint32_t seqno;
    int32_t status;  // as last recorded here: 1, 0 or negative
    uint32_t pad;
    uint64_t timestamp_ns;
    alignas(8) char tl_name[kName];
};

struct FenceRec {
    uint32_t key;  // eventfd id; 0: empty
    uint32_t npoints;
    int32_t error;
    uint32_t merged;  // 1: made by a merge (signalled by the merge watcher)
    alignas(8) char name[kName];
    PointRec pts[kMaxPoints];
};

struct TimelineRec {
    uint64_t uid;  // 0: empty
    uint32_t value;
    uint32_t taken;
    int32_t error;
    uint32_t pad;
    alignas(8) char name[kName];
};

struct RegistryFile {
    uint32_t magic;
    uint32_t version;
    FenceRec fences[kFenceSlots];
    TimelineRec timelines[kTimelineSlots];
};

template <typename T>
T Load(const T& v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
template <typename T>
void Store(T& v, T x)
{
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}

uint64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

using NameWord = uint64_t __attribute__((may_alias));

// Stores src, cut to kName - 1 characters and zero-filled, into a name field.
void CopyName(char (&dst)[kName], const char* src)
{
    char text[kName] = {};
    if (src != nullptr) std::memcpy(text, src, strnlen(src, kName - 1));
    for (size_t i = 0; i < kName; i += sizeof(NameWord)) {
        NameWord w;
        std::memcpy(&w, text + i, sizeof w);
        __atomic_store_n(reinterpret_cast<NameWord*>(dst + i), w, __ATOMIC_RELAXED);
    }
}

// Copies a name field out (kName bytes).
void LoadName(char* out, const char (&src)[kName])
{
    for (size_t i = 0; i < kName; i += sizeof(NameWord)) {
        const NameWord w = __atomic_load_n(reinterpret_cast<const NameWord*>(src + i), __ATOMIC_RELAXED);
        std::memcpy(out + i, &w, sizeof w);
    }
}

// The shared registry of this user; null when it cannot be mapped.
RegistryFile* Registry()
{
    static RegistryFile* reg = [] {
        char path[64];
        std::snprintf(path, sizeof path, "/dev/shm/zvsim-sync-%u", static_cast<unsigned>(geteuid()));
        int fd = real::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return static_cast<RegistryFile*>(nullptr);
        struct stat st {};
        RegistryFile* out = nullptr;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            (static_cast<size_t>(st.st_size) >= sizeof(RegistryFile) || ftruncate(fd, sizeof(RegistryFile)) == 0)) {
            void* p = mmap(nullptr, sizeof(RegistryFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) out = static_cast<RegistryFile*>(p);
        }
        real::close(fd);
        if (out != nullptr && Load(out->magic) != kRegistryMagic) {
            Store(out->version, kRegistryVersion);
            Store(out->magic, kRegistryMagic);
        }
        return out;
    }();
    return reg;
}

// This process's /proc/self/fdinfo, kept open so that reading a
// descriptor's information looks up one name rather than the whole path
// (a large part of what a fence costs). It sits at a descriptor number
// above those programs use, so it shifts none of theirs; a child of fork
// opens its own. -1: not open yet, -2: cannot be kept.
constexpr int kFdinfoDirLow = 900;
std::atomic<int> g_fdinfo_dir{-1};
std::mutex g_fdinfo_mu;

// The information files of the descriptor numbers read most, kept open too:
// the kernel writes a file's text anew at every read from its start, for
// whatever file the number holds then, so a second read of the same number
// costs one pread instead of an open, a read and a close. One slot per
// number modulo kFdinfoSlots, above the directory.
constexpr int kFdinfoSlots = 16;
struct FdinfoSlot {
    int number = -1;  // the descriptor number whose information `file` reads
    int file = -1;
    dev_t dev = 0;  // what `file` was when opened: a program may put a
    ino_t ino = 0;  // descriptor of its own at that number
};
FdinfoSlot g_fdinfo_slots[kFdinfoSlots];  // under g_fdinfo_mu

// Closes a slot's file when it is still the one kept there; empties the slot.
void CloseSlot(FdinfoSlot& slot)
{
    struct stat st {};
    if (slot.file >= 0 && fstat(slot.file, &st) == 0 && st.st_dev == slot.dev && st.st_ino == slot.ino) {
        real::close(slot.file);
    }
    slot = FdinfoSlot{};
}

std::atomic<pid_t> g_pid{0};  // this process, for kcmp

void ForgetFdinfoDirInChild()
{
    const int d = g_fdinfo_dir.load(std::memory_order_relaxed);
    if (d >= 0) real::close(d);
    g_fdinfo_dir.store(-1, std::memory_order_relaxed);
    for (FdinfoSlot& slot : g_fdinfo_slots) CloseSlot(slot);
    g_pid.store(0, std::memory_order_relaxed);
}

bool RegisterForkHandler()
{
    static const bool done = pthread_atfork(nullptr, nullptr, ForgetFdinfoDirInChild) == 0;
    return done;
}

// A descriptor moved to kFdinfoDirLow or above (the low one closed); -1
// when it cannot be moved.
int MoveHigh(int low)
{
    if (low < 0) return -1;
    const int high = real::dup_cloexec(low, kFdinfoDirLow);
    real::close(low);
    return high;
}

int FdinfoDir()
{
    int d = g_fdinfo_dir.load(std::memory_order_acquire);
    if (d != -1) return d;
    std::lock_guard<std::mutex> lock(g_fdinfo_mu);
    d = g_fdinfo_dir.load(std::memory_order_acquire);
    if (d != -1) return d;
    static const bool registered = RegisterForkHandler();
    const int high = registered ? MoveHigh(real::open("/proc/self/fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)) : -1;
    d = high >= 0 ? high : -2;
    g_fdinfo_dir.store(d, std::memory_order_release);
    return d;
}

// Reads what `in` holds from its start; 0 when nothing was read.
ssize_t ReadWhole(int in, char* text, size_t size)
{
    const ssize_t n = pread(in, text, size - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    return n;
}

// Reads fd's information through its kept file; -1 when fd has no kept
// file yet (then one is opened for it where the directory allows), 0 when
// the kept file answers nothing (fd is not open).
ssize_t ReadKeptFdinfo(int fd, char* text, size_t size)
{
    const int dir = FdinfoDir();
    if (dir < 0 || fd < 0) return -1;
    std::lock_guard<std::mutex> lock(g_fdinfo_mu);
    FdinfoSlot& slot = g_fdinfo_slots[fd % kFdinfoSlots];
    if (slot.number != fd || slot.file < 0) {
        char name[16];
        std::snprintf(name, sizeof name, "%d", fd);
        const int file = MoveHigh(real::openat(dir, name, O_RDONLY | O_CLOEXEC, 0));
        struct stat st {};
        if (file >= 0 && fstat(file, &st) != 0) {
            real::close(file);
            return -1;
        }
        if (file < 0) return -1;
        CloseSlot(slot);
        slot = FdinfoSlot{fd, file, st.st_dev, st.st_ino};
    }
    const ssize_t n = pread(slot.file, text, size - 1, 0);
    if (n > 0) text[n] = '\0';
    // Every information text starts with the file position.
    if (n > 0 && std::strncmp(text, "pos:", 4) == 0) return n;
    if (n < 0 && errno == ENOENT) return 0;  // fd is not open
    // The kept file is gone, or the program put a descriptor of its own at
    // its number: the slot is given up and the descriptor left alone.
    slot = FdinfoSlot{};
    return -1;
}

// Reads /proc/self/fdinfo/<fd> into text (at most size - 1 bytes and a
// zero); the bytes read, 0 when it cannot be read.
ssize_t ReadFdinfo(int fd, char* text, size_t size)
{
    const ssize_t kept = ReadKeptFdinfo(fd, text, size);
    if (kept >= 0) return kept;
    int in = -1;
    const int dir = FdinfoDir();
    if (dir >= 0) {
        char name[16];
        std::snprintf(name, sizeof name, "%d", fd);
        in = real::openat(dir, name, O_RDONLY | O_CLOEXEC, 0);
        // A program that closed every descriptor took it away: opened anew.
        int expected = dir;
        if (in < 0 && (errno == EBADF || errno == ENOTDIR)) g_fdinfo_dir.compare_exchange_strong(expected, -1);
    }
    if (in < 0) {
        char path[48];
        std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
        in = real::open(path, O_RDONLY | O_CLOEXEC, 0);
    }
    if (in < 0) return 0;
    const ssize_t n = ReadWhole(in, text, size);
    real::close(in);
    return n;
}

// Whether descriptors a and b of this process are the same open file; false
// also when the kernel cannot tell (then never asked again).
std::atomic<bool> g_kcmp_works{true};
bool SameFile(int a, int b)
{
    if (!g_kcmp_works.load(std::memory_order_relaxed) || !RegisterForkHandler()) return false;
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    const long r = syscall(SYS_kcmp, pid, pid, KCMP_FILE, a, b);
    if (r < 0 && errno != EBADF) g_kcmp_works.store(false, std::memory_order_relaxed);
    return r == 0;
}

// The eventfd id of fd, and whether it is in semaphore mode (how fences are
// made); 0 when fd is not an eventfd.
uint32_t EventfdId(int fd, bool* semaphore)
{
    char text[512];
    if (ReadFdinfo(fd, text, sizeof text) == 0) return 0;
    const char* id = std::strstr(text, "eventfd-id:");
    if (id == nullptr) return 0;
    const char* sem = std::strstr(text, "eventfd-semaphore:");
    if (semaphore != nullptr) *semaphore = sem != nullptr && std::atoi(sem + 18) == 1;
    return static_cast<uint32_t>(std::strtoul(id + 11, nullptr, 10));
}

FenceRec* FenceSlot(uint32_t key)
{
    RegistryFile* reg = Registry();
    if (reg == nullptr || key == 0) return nullptr;
    return &reg->fences[key % kFenceSlots];
}

// The registry record of a fence descriptor, or null when fd is no fence.
FenceRec* FindFence(int fd, uint32_t* key_out = nullptr)
{
    bool semaphore = false;
    uint32_t key = EventfdId(fd, &semaphore);
    if (key == 0 || !semaphore) return nullptr;
    FenceRec* r = FenceSlot(key);
    if (r == nullptr || Load(r->key) != key) return nullptr;
    if (key_out != nullptr) *key_out = key;
    return r;
}

// The fence a sync-file request was recognised by, while its handler runs
// on this thread: the handler need not read the descriptor's id again.
struct Recognised {
    int fd = -1;
    FenceRec* rec = nullptr;
    uint32_t key = 0;
};
thread_local Recognised t_recognised;

// FindFence for the descriptor of the request being handled.
FenceRec* RequestFence(int fd, uint32_t* key_out = nullptr)
{
    const Recognised& r = t_recognised;
    if (r.rec == nullptr || r.fd != fd) return FindFence(fd, key_out);
    if (Load(r.rec->key) != r.key) return nullptr;
    if (key_out != nullptr) *key_out = r.key;
    return r.rec;
}

class RecognisedScope {
public:
    RecognisedScope(int fd, FenceRec* rec, uint32_t key) : outer_(t_recognised) { t_recognised = {fd, rec, key}; }
    ~RecognisedScope() { t_recognised = outer_; }
    RecognisedScope(const RecognisedScope&) = delete;
    RecognisedScope& operator=(const RecognisedScope&) = delete;

private:
    Recognised outer_;
};

TimelineRec* TimelineSlot(uint64_t uid)
{
    RegistryFile* reg = Registry();
    if (reg == nullptr || uid == 0) return nullptr;
    return &reg->timelines[(uid ^ (uid >> 29)) % kTimelineSlots];
}

TimelineRec* FindTimeline(uint64_t uid)
{
    TimelineRec* t = TimelineSlot(uid);
    return (t != nullptr && Load(t->uid) == uid) ? t : nullptr;
}

// Copies a point, word by word.
void CopyPoint(PointRec& dst, const PointRec& src)
{
    Store(dst.tl_uid, Load(src.tl_uid));
    Store(dst.tl_id, Load(src.tl_id));
    Store(dst.seqno, Load(src.seqno));
    char name[kName];
    LoadName(name, src.tl_name);
    CopyName(dst.tl_name, name);
    Store(dst.status, Load(src.status));
    Store(dst.timestamp_ns, Load(src.timestamp_ns));
}

// Publishes a fence record: contents first, key last.
FenceRec* PublishFence(uint32_t key, const char* name, const PointRec* pts, uint32_t n, bool merged)
{
    FenceRec* r = FenceSlot(key);
    if (r == nullptr) return nullptr;
    Store(r->key, 0u);
    CopyName(r->name, name);
    Store(r->error, 0);
    Store(r->merged, merged ? 1u : 0u);
    Store(r->npoints, n);
    for (uint32_t i = 0; i < n; ++i) CopyPoint(r->pts[i], pts[i]);
    Store(r->key, key);
    return r;
}

// State of one point now: the timeline's value decides while its record
// exists, the point's own record otherwise.
int32_t PointStatus(const PointRec& p)
{
    if (const TimelineRec* t = FindTimeline(Load(p.tl_uid))) {
        if (Load(t->value) >= Load(p.seqno)) return 1;
        int32_t err = Load(t->error);
        return err < 0 ? err : 0;
    }
    return Load(p.status);
}

bool Readable(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN) != 0;
}

int32_t FenceStatus(int fd, const FenceRec& r)
{
    int32_t err = Load(r.error);
    if (err < 0) return err;
    // A fence made on a timeline that still exists is signalled once the
    // timeline's value reached its point, as the driver keeps it; the
    // descriptor is asked only for merged fences and those whose timeline
    // went away.
    if (Load(r.merged) == 0 && Load(r.npoints) == 1 && FindTimeline(Load(r.pts[0].tl_uid)) != nullptr) {
        return PointStatus(r.pts[0]) == 1 ? 1 : 0;
    }
    return Readable(fd) ? 1 : 0;
}

// A new fence descriptor (semaphore-mode eventfd, so it can be told from
// other eventfds) and its id.
int NewFenceFd(uint32_t* key)
{
    int fd = eventfd(0, EFD_CLOEXEC | EFD_SEMAPHORE);
    if (fd < 0) return -1;
    *key = EventfdId(fd, nullptr);
    if (*key == 0) {
        real::close(fd);
        errno = ENOTSUP;
        return -1;
    }
    return fd;
}

void Signal(int fd)
{
    uint64_t one = 1;
    while (real::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// ---- fences made ahead --------------------------------------------------------------

// A kernel makes a fence in one request; here a new fence is an eventfd and
// the read of its id. A helper thread makes a few ahead in a descriptor
// table of its own, with their ids read, and a create request takes one into
// the program's table with one call, at the lowest free number as a new
// eventfd would be: the program's numbers are never touched by the thread.
//
// The thread is ended before a fork (its table and the fences in it go with
// it) and started again by the parent's next fence, so that no thread of
// ours runs while a program forks; a child makes its fences directly. The
// thread uses raw system calls: its descriptor numbers are not the
// program's, and nothing that follows the program's descriptors may see them.
class FenceStock {
public:
    static FenceStock& Get()
    {
        static FenceStock* s = new FenceStock;  // never destroyed: its thread may run to exit
        return *s;
    }

    // A new fence descriptor (close-on-exec, at the lowest free number) and its
    // id from those made ahead; -1 when none is ready (*err 0: the caller makes
    // one itself) or the program's table is full (*err the error).
    int Take(uint32_t* key, int* err)
    {
        *err = 0;
        bool ask = false;
        int fd = -1;
        {
            // Held while the fence is taken across: the thread closes its copy
            // only once it was taken (its number then holds the next fence it
            // makes), and a fork ends the thread only between two takes.
            std::lock_guard<std::mutex> lock(mu_);
            if (direct_) return -1;
            if (!thread_.joinable()) {
                Start();
                return -1;
            }
            if (pidfd_ < 0) {
                if (tid_ == 0) return -1;  // not ready yet
                OpenThread();
                if (pidfd_ < 0) return -1;
            }
            if (!spares_.empty()) {
                const Spare spare = spares_.back();
                spares_.pop_back();
                taken_.push_back(spare.fd);
                fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd_, spare.fd, 0));
                if (fd >= 0) {
                    *key = spare.key;
                } else if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
                    *err = errno;  // what a new eventfd would have answered
                } else {
                    direct_ = true;  // no taking across tables here (or the program closed our handle)
                }
            }
            if (spares_.size() < kLow && !asked_ && !direct_) ask = asked_ = true;
        }
        // Woken after the unlock, so that it does not wait for the lock.
        if (ask) wake_.notify_one();
        return fd;
    }

private:
    struct Spare {
        int fd;  // in the thread's table
        uint32_t key;
    };
    static constexpr size_t kSpares = 64;
    static constexpr size_t kLow = 32;  // refilled when fewer are left

    FenceStock() { pthread_atfork(&BeforeFork, &AfterForkParent, &AfterForkChild); }

    void Start()
    {  // under mu_
        // Its first stock is made as soon as it runs, unasked: a take before
        // its table is ready cannot ask.
        asked_ = true;
        try {
            thread_ = std::thread(&FenceStock::Loop, this);
        } catch (const std::system_error&) {
            direct_ = true;
        }
    }

    // A handle on the thread in the program's table, moved above the
    // program's numbers (as the driver's other own descriptors).
    void OpenThread()
    {  // under mu_
#ifdef SYS_pidfd_open
        constexpr unsigned kPidfdThread = O_EXCL;  // a handle on the thread, not the process
        const int low = static_cast<int>(syscall(SYS_pidfd_open, tid_, kPidfdThread));
        pidfd_ = MoveHigh(low);
#endif
        if (pidfd_ < 0) direct_ = true;
    }

    static long Raw(long number, long a = 0, long b = 0, long c = 0, long d = 0) { return syscall(number, a, b, c, d); }

    // The information files of the thread's low descriptor numbers, kept open
    // once read: a number's file tells of whatever the number holds at each
    // read, and only this thread puts descriptors in its table.
    static constexpr int kKeptInfo = 256;

    // One fence made ahead in the thread's table; false when none can be.
    static bool Make(int info_dir, int (&kept)[kKeptInfo], Spare* out)
    {
        const int fd = static_cast<int>(Raw(SYS_eventfd2, 0, EFD_CLOEXEC | EFD_SEMAPHORE));
        if (fd < 0) return false;
        int in = fd < kKeptInfo ? kept[fd] : -1;
        if (in < 0) {
            char name[16];
            std::snprintf(name, sizeof name, "%d", fd);
            in = static_cast<int>(Raw(SYS_openat, info_dir, reinterpret_cast<long>(name), O_RDONLY | O_CLOEXEC));
            if (in >= 0 && fd < kKeptInfo) kept[fd] = in;
        }
        char text[512];
        ssize_t n = 0;
        if (in >= 0) {
            n = Raw(SYS_pread64, in, reinterpret_cast<long>(text), sizeof text - 1, 0);
            if (fd >= kKeptInfo) Raw(SYS_close, in);
        }
        const char* id = nullptr;
        if (n > 0) {
            text[n] = '\0';
            id = std::strstr(text, "eventfd-id:");
        }
        const uint32_t key = id != nullptr ? static_cast<uint32_t>(std::strtoul(id + 11, nullptr, 10)) : 0;
        if (key == 0) {
            Raw(SYS_close, fd);
            return false;
        }
        *out = {fd, key};
        return true;
    }

    void Loop()
    {
        // A table of its own: a copy of the program's, whose copies are closed
        // at once (standard error stays, for diagnostics); nothing is closed
        // unless the kernel tells that the table is no longer the program's.
        int info_dir = -1;
        const long self = Raw(SYS_gettid);
        const long leader = Raw(SYS_getpid);
        if (Raw(SYS_unshare, CLONE_FILES) == 0 && Raw(SYS_kcmp, leader, self, KCMP_FILES, 0) != 0 &&
            Raw(SYS_close_range, 0, 1, 0) == 0 && Raw(SYS_close_range, 3, ~0u, 0) == 0) {
            static constexpr char kInfo[] = "/proc/thread-self/fdinfo";
            info_dir = static_cast<int>(
                Raw(SYS_openat, AT_FDCWD, reinterpret_cast<long>(kInfo), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        int kept[kKeptInfo];
        std::fill(std::begin(kept), std::end(kept), -1);
        std::unique_lock<std::mutex> lock(mu_);
        if (info_dir < 0) {
            direct_ = true;
        } else {
            tid_ = static_cast<pid_t>(self);
        }
        for (;;) {
            wake_.wait(lock, [this] { return asked_ || stop_; });
            std::vector<int> taken;
            taken.swap(taken_);
            lock.unlock();
            for (int fd : taken) Raw(SYS_close, fd);
            lock.lock();
            // Made without the lock and handed over at once, so that a take
            // meets the lock held for a moment only.
            const size_t want = stop_ || direct_ ? 0 : kSpares - std::min(kSpares, spares_.size());
            lock.unlock();
            std::vector<Spare> made;
            Spare s{-1, 0};
            while (made.size() < want && Make(info_dir, kept, &s)) made.push_back(s);
            lock.lock();
            spares_.insert(spares_.begin(), made.begin(), made.end());  // older ones are taken first
            asked_ = false;
            if (stop_) return;  // its table goes with it
        }
    }

    static void BeforeFork()
    {
        FenceStock& s = Get();
        std::unique_lock<std::mutex> lock(s.mu_);
        if (s.thread_.joinable()) {
            s.stop_ = true;
            lock.unlock();
            s.wake_.notify_one();
            s.thread_.join();
            lock.lock();
            s.stop_ = false;
            s.spares_.clear();
            s.taken_.clear();
            s.tid_ = 0;
            if (s.pidfd_ >= 0) real::close(s.pidfd_);
            s.pidfd_ = -1;
        }
        lock.release();  // held across the fork
    }
    static void AfterForkParent() { Get().mu_.unlock(); }
    static void AfterForkChild()
    {
        FenceStock& s = Get();
        s.direct_ = true;
        s.mu_.unlock();
    }

    std::mutex mu_;  // the members below
    std::condition_variable wake_;
    std::thread thread_;
    pid_t tid_ = 0;   // the thread, once its table is ready
    int pidfd_ = -1;  // handle on it in the program's table
    std::vector<Spare> spares_;
    std::vector<int> taken_;  // the thread's copies of fences taken, to close
    bool asked_ = false;
    bool stop_ = false;
    bool direct_ = false;  // fences are made directly: none can be taken across, or a child of fork
};

// ---- timelines of this process ------------------------------------------------

// A fence a timeline owes. It is signalled through the program's own
// descriptor while that is open (`number`, marked: see Mark);
// before the program closes or replaces that number, the driver takes a
// duplicate of its own (`fd`), as a kernel keeps its fence whatever the
// program does with its descriptors. So making and signalling a fence costs
// no descriptor of the driver's while the program keeps the fence open.
struct Pending {
    uint32_t seqno;
    int fd;      // our duplicate of the fence, or -1
    int number;  // the program's descriptor while fd is -1
    uint32_t key;
};

// The descriptor a pending fence is signalled through.
int Handle(const Pending& p) { return p.fd >= 0 ? p.fd : p.number; }

// The marked numbers: bit n of word n / 64 (see kMarkedFenceNumbers).
uint64_t g_marked_numbers[kMarkedFenceNumbers / 64];

void Mark(int number, bool on)
{
    const uint64_t bit = uint64_t{1} << (number % 64);
    if (on) {
        if (__atomic_load_n(&g_fences_made, __ATOMIC_RELAXED) == 0)
            __atomic_store_n(&g_fences_made, 1, __ATOMIC_RELAXED);
        __atomic_fetch_or(&g_marked_numbers[number / 64], bit, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_and(&g_marked_numbers[number / 64], ~bit, __ATOMIC_RELEASE);
    }
}

// A mark is cleared after the last signal through its number: reading it
// orders the program's close after that write.
bool Marked(int number)
{
    return number >= 0 && number < kMarkedFenceNumbers &&
           (__atomic_load_n(&g_marked_numbers[number / 64], __ATOMIC_ACQUIRE) >> (number % 64) & 1u) != 0;
}

// Called under the timeline's lock once p is signalled or handed over:
// our duplicate to close afterwards (or -1), the program's number unmarked.
int Settle(const Pending& p)
{
    if (p.fd < 0) Mark(p.number, false);
    return p.fd;
}

// Each timeline has its own lock, so timelines of one process never wait
// for each other; it is held while fences are signalled (in order), not
// while descriptors are made or closed.
struct Timeline {
    std::mutex mu;
    uint64_t uid = 0;
    uint32_t id = 0;  // eventfd id of the timeline descriptor
    std::string name = "zv_sync";
    bool sw_only = false;
    uint32_t value = 0;
    uint32_t taken = 0;
    std::deque<Pending> pending;
    bool closed = false;  // its descriptor was closed while a request held it
};

std::mutex g_tl_mu;  // guards the map below, not the timelines in it
std::unordered_map<int, std::shared_ptr<Timeline>>& Timelines()
{
    static auto* m = new std::unordered_map<int, std::shared_ptr<Timeline>>;
    return *m;
}

uint64_t NewTimelineUid()
{
    static uint32_t counter = 0;
    return (static_cast<uint64_t>(getpid()) << 32) | ++counter;
}

// Counts the changes of the map (under g_tl_mu), which a thread's last
// answer (LastEntry) stands by.
uint64_t g_tl_changes;

// A new timeline for a sync-node descriptor, with its shared record; the
// caller holds g_tl_mu and adds it to the map.
std::shared_ptr<Timeline> MakeTimeline(int fd)
{
    __atomic_fetch_add(&g_tl_changes, 1, __ATOMIC_ACQ_REL);
    auto t = std::make_shared<Timeline>();
    t->uid = NewTimelineUid();
    t->id = EventfdId(fd, nullptr);
    if (TimelineRec* r = TimelineSlot(t->uid)) {
        Store(r->uid, uint64_t{0});
        CopyName(r->name, t->name.c_str());
        Store(r->value, 0u);
        Store(r->taken, 0u);
        Store(r->error, 0);
        Store(r->uid, t->uid);
    }
    return t;
}

thread_local LastEntry<Timeline> t_last_timeline;

// The timeline of a sync-node descriptor (created on first use).
std::shared_ptr<Timeline> TimelineOf(int fd)
{
    auto& m = Timelines();
    const uint64_t changes = __atomic_load_n(&g_tl_changes, __ATOMIC_ACQUIRE);
    if (const auto* entry = t_last_timeline.Find(&m, fd, changes)) return *entry;
    std::lock_guard<std::mutex> lock(g_tl_mu);
    auto it = m.find(fd);
    if (it == m.end()) it = m.emplace(fd, MakeTimeline(fd)).first;
    // As the map stood before the look-up: an insert just made counts as a
    // change, so the next request looks up once more.
    t_last_timeline = {&m, fd, changes, &it->second};
    return it->second;
}

void SetTimelineName(Timeline& t, const char* name)
{
    t.name = name;
    if (TimelineRec* r = FindTimeline(t.uid)) {
        // Readers copy the name while it may change; a rename happens before use.
        CopyName(r->name, name);
    }
}

// The fence this thread made last. A request on it usually follows (its
// status, asked through a duplicate): while the timeline still owes it, the
// timeline's own handle tells whether a descriptor is that fence with one
// comparison, instead of reading the descriptor's id; the program's number
// and a copy the program made of it since need not even that, as long as no
// marked number went in between.
struct Made {
    std::weak_ptr<Timeline> timeline;
    uint32_t seqno = 0;
    uint32_t key = 0;
    int number = -1;    // the program's descriptor
    int copy = -1;      // the program's last copy of it, or -1
    uint64_t gone = 0;  // g_marked_numbers_gone when the number or copy was marked
};
thread_local Made t_made;

// How many times a marked number (an owed fence or a copy of a fence just
// made) was closed or replaced in this process.
uint64_t g_marked_numbers_gone;

uint64_t MarkedNumbersGone() { return __atomic_load_n(&g_marked_numbers_gone, __ATOMIC_ACQUIRE); }

FenceRec* MadeHere(int fd, uint32_t* key_out)
{
    std::shared_ptr<Timeline> t = t_made.timeline.lock();
    if (!t) return nullptr;
    const bool known = (fd == t_made.number || fd == t_made.copy) && MarkedNumbersGone() == t_made.gone;
    std::lock_guard<std::mutex> lock(t->mu);
    for (auto it = t->pending.rbegin(); it != t->pending.rend(); ++it) {
        if (it->seqno != t_made.seqno) continue;
        if (it->key != t_made.key || (!known && !SameFile(fd, Handle(*it)))) return nullptr;
        FenceRec* r = FenceSlot(it->key);
        if (r == nullptr || Load(r->key) != it->key) return nullptr;
        *key_out = it->key;
        return r;
    }
    return nullptr;
}

// ---- merge watcher --------------------------------------------------------------

struct MergeJob {
    int out;  // our duplicate of the merged fence
    uint32_t out_key;
    std::vector<int> srcs;  // our duplicates of the sources
};

class MergeWatcher {
public:
    static MergeWatcher& Get()
    {
        static MergeWatcher* w = new MergeWatcher;  // never destroyed: its thread runs to exit
        return *w;
    }

    void Add(MergeJob job)
    {
        std::lock_guard<std::mutex> lock(mu_);
        jobs_.push_back(std::move(job));
        if (!started_) {
            started_ = true;
            std::thread(&MergeWatcher::Loop, this).detach();
        }
        Signal(wake_);
    }

private:
    MergeWatcher() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void Loop()
    {
        for (;;) {
            std::vector<pollfd> set{{wake_, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(mu_);
                for (const MergeJob& j : jobs_) {
                    for (int s : j.srcs) set.push_back({s, POLLIN, 0});
                }
            }
            if (poll(set.data(), set.size(), -1) < 0 && errno != EINTR) return;
            uint64_t drained = 0;
            while (real::read(wake_, &drained, sizeof drained) > 0) {
            }
            std::vector<MergeJob> done;
            {
                std::lock_guard<std::mutex> lock(mu_);
                auto ready = [](const MergeJob& j) {
                    return std::all_of(j.srcs.begin(), j.srcs.end(), Readable);
                };
                auto split =
                    std::stable_partition(jobs_.begin(), jobs_.end(), [&](const MergeJob& j) { return !ready(j); });
                done.assign(std::make_move_iterator(split), std::make_move_iterator(jobs_.end()));
                jobs_.erase(split, jobs_.end());
            }
            for (MergeJob& j : done) Finish(j);
        }
    }

    // All sources signalled: the merged fence signals, with the first error.
    static void Finish(MergeJob& j)
    {
        int32_t err = 0;
        for (int s : j.srcs) {
            if (FenceRec* r = FindFence(s)) {
                int32_t e = Load(r->error);
                if (e < 0 && err == 0) err = e;
            }
            real::close(s);
        }
        FenceRec* out = FenceSlot(j.out_key);
        if (out != nullptr && Load(out->key) == j.out_key) {
            const uint64_t now = NowNs();
            uint32_t n = Load(out->npoints);
            for (uint32_t i = 0; i < n && i < kMaxPoints; ++i) {
                if (Load(out->pts[i].status) == 0) {
                    Store(out->pts[i].timestamp_ns, now);
                    Store(out->pts[i].status, err < 0 ? err : 1);
                }
            }
            if (err < 0) Store(out->error, err);
        }
        Signal(j.out);
        real::close(j.out);
    }

    std::mutex mu_;
    std::vector<MergeJob> jobs_;
    bool started_ = false;
    int wake_;
};

// ---- sync-node requests ----------------------------------------------------------

bool MatchSync(const char* path, uint32_t* minor)
{
    if (std::strcmp(path, zvsync::kSyncNodePath) != 0) return false;
    *minor = 0;
    return true;
}

const NodeType kSyncNode = {"zv_sync", MatchSync, nullptr, false};
const NodeRegistrar kRegisterSyncNode(&kSyncNode);

int Rename(Call& call)
{
    if (call.arg == nullptr) return -EFAULT;
    zvsync::RenameArg arg;
    std::memcpy(&arg, call.arg, sizeof arg);
    arg.name[kName - 1] = '\0';
    call.Field(std::string("name=") + arg.name);
    std::shared_ptr<Timeline> t = TimelineOf(call.fd);
    std::lock_guard<std::mutex> lock(t->mu);
    SetTimelineName(*t, arg.name);
    return 0;
}

int ForceSwOnly(Call& call)
{
    std::shared_ptr<Timeline> t = TimelineOf(call.fd);
    std::lock_guard<std::mutex> lock(t->mu);
    t->sw_only = true;
    return 0;
}

int CreateFence(Call& call)
{
    if (call.arg == nullptr) return -EFAULT;
    zvsync::CreateFenceArg arg;
    std::memcpy(&arg, call.arg, sizeof arg);
    arg.name[kName - 1] = '\0';
    if (call.tracing) call.Field(std::string("name=") + arg.name);
    for (uint8_t b : arg.reserved) {
        if (b != 0) return -EINVAL;
    }
    std::shared_ptr<Timeline> timeline = TimelineOf(call.fd);
    // The descriptors first: they need no timeline state.
    uint32_t key = 0;
    int err = 0;
    int fence = FenceStock::Get().Take(&key, &err);
    if (err != 0) return -err;
    if (fence < 0) fence = NewFenceFd(&key);
    if (fence < 0) return -errno;
    // Beyond the marked numbers the driver keeps a duplicate from the start.
    int mine = -1;
    if (fence >= kMarkedFenceNumbers && (mine = real::dup_cloexec(fence, 0)) < 0) {
        const int dup_err = errno;
        real::close(fence);
        return -dup_err;
    }
    Timeline& t = *timeline;
    std::unique_lock<std::mutex> lock(t.mu);
    if (t.closed) {
        lock.unlock();
        real::close(fence);
        if (mine >= 0) real::close(mine);
        return -EBADF;
    }
    // It signals at the next advance after every fence made before it.
    const uint32_t seqno = std::max(t.taken, t.value) + 1;
    t.taken = seqno;
    PointRec pt{};
    pt.tl_uid = t.uid;
    pt.tl_id = t.id;
    pt.seqno = seqno;
    CopyName(pt.tl_name, t.name.c_str());
    if (PublishFence(key, arg.name, &pt, 1, false) == nullptr) {
        lock.unlock();
        real::close(fence);
        if (mine >= 0) real::close(mine);
        return -ENOMEM;
    }
    if (TimelineRec* r = FindTimeline(t.uid)) Store(r->taken, t.taken);
    if (mine < 0) Mark(fence, true);
    t.pending.push_back({seqno, mine, fence, key});
    lock.unlock();
    t_made = {timeline, seqno, key, mine < 0 ? fence : -1, -1, MarkedNumbersGone()};
    arg.fence = fence;
    std::memcpy(call.arg, &arg, sizeof arg);
    if (call.tracing) call.Field("fence=" + std::to_string(fence) + " seqno=" + std::to_string(seqno));
    return 0;
}

// Marks a pending fence signalled (status 1, or the error) and wakes it,
// under its timeline's lock; the caller closes what Settle returns after.
void SignalPending(const Pending& p, int32_t status)
{
    FenceRec* r = FenceSlot(p.key);
    if (r != nullptr && Load(r->key) == p.key) {
        Store(r->pts[0].timestamp_ns, NowNs());
        Store(r->pts[0].status, status);
        if (status < 0) Store(r->error, status);
    }
    Signal(Handle(p));
}

int TimelineInc(Call& call)
{
    std::shared_ptr<Timeline> timeline = TimelineOf(call.fd);
    Timeline& t = *timeline;
    std::vector<int> done;  // our duplicates of the fences signalled
    std::string signalled;  // their points, for the trace
    uint32_t value = 0;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        if (t.closed) return -EBADF;
        value = ++t.value;
        if (TimelineRec* r = FindTimeline(t.uid)) Store(r->value, t.value);
        while (!t.pending.empty() && t.pending.front().seqno <= t.value) {
            if (call.tracing) {
                signalled += (signalled.empty() ? "" : ",") + std::to_string(t.pending.front().seqno);
            }
            SignalPending(t.pending.front(), 1);
            const int mine = Settle(t.pending.front());
            if (mine >= 0) done.push_back(mine);
            t.pending.pop_front();
        }
    }
    for (int fd : done) real::close(fd);
    if (call.tracing) {
        call.Field("value=" + std::to_string(value));
        if (!signalled.empty()) call.Field("signalled=" + signalled);
    }
    if (call.arg != nullptr) {
        uint64_t v = value;
        std::memcpy(call.arg, &v, sizeof v);
    }
    return 0;
}

const RequestRow kSyncRows[] = {
    {zvsync::kIocRename, "rename the timeline", Rename},
    {zvsync::kIocForceSwOnly, "software-only timeline", ForceSwOnly},
    {zvsync::kIocCreateFence, "create a fence", CreateFence},
    {zvsync::kIocTimelineInc, "advance the timeline", TimelineInc},
};
const RequestRegistrar kRegisterSyncRows("zv_sync", kSyncRows);

// ---- sync-file requests -----------------------------------------------------------

bool NeverByPath(const char*, uint32_t*) { return false; }
const NodeType kSyncFileNode = {"sync_file", NeverByPath, nullptr, false};

int FileInfo(Call& call)
{
    FenceRec* r = RequestFence(call.fd);
    if (r == nullptr) return -EINVAL;
    if (call.arg == nullptr) return -EFAULT;
    struct sync_file_info info;
    std::memcpy(&info, call.arg, sizeof info);
    const uint32_t n = std::min<uint32_t>(Load(r->npoints), kMaxPoints);
    static_assert(sizeof info.name == kName, "a fence name fills the answer's name");
    LoadName(info.name, r->name);
    info.status = FenceStatus(call.fd, *r);
    if (call.tracing) call.Field("num_fences=" + std::to_string(info.num_fences));
    if (info.flags != 0 || info.pad != 0) return -EINVAL;
    if (info.num_fences == 0) {
        info.num_fences = n;
    } else if (info.num_fences < n) {
        return -EINVAL;
    } else {
        auto* out = reinterpret_cast<struct sync_fence_info*>(static_cast<uintptr_t>(info.sync_fence_info));
        if (out == nullptr) return -EFAULT;
        for (uint32_t i = 0; i < n; ++i) {
            struct sync_fence_info f {};
            const PointRec& p = r->pts[i];
            static_assert(sizeof f.obj_name == kName, "a timeline name fills the point's name");
            LoadName(f.obj_name, p.tl_name);
            std::memcpy(f.driver_name, zvsync::kZvSyncDriverName, sizeof zvsync::kZvSyncDriverName);
            f.status = PointStatus(p);
            f.timestamp_ns = f.status != 0 ? Load(p.timestamp_ns) : 0;
            std::memcpy(out + i, &f, sizeof f);
        }
        info.num_fences = n;
    }
    std::memcpy(call.arg, &info, sizeof info);
    if (call.tracing) call.Field("status=" + std::to_string(info.status));
    return 0;
}

int LegacyInfo(Call& call)
{
    FenceRec* r = RequestFence(call.fd);
    if (r == nullptr) return -EINVAL;
    if (call.arg == nullptr) return -EFAULT;
    sync_fence_info_data head;
    std::memcpy(&head, call.arg, sizeof head);
    const uint32_t n = std::min<uint32_t>(Load(r->npoints), kMaxPoints);
    const size_t words = zvsync::kZvSyncDriverWords * sizeof(uint32_t);
    const size_t need = sizeof head + n * (sizeof(struct sync_pt_info) + words);
    call.Field("len=" + std::to_string(head.len));
    if (head.len < need) return -ENOMEM;
    auto* base = static_cast<uint8_t*>(call.arg);
    size_t at = sizeof head;
    for (uint32_t i = 0; i < n; ++i) {
        const PointRec& p = r->pts[i];
        struct sync_pt_info pt {};
        pt.len = static_cast<uint32_t>(sizeof pt + words);
        static_assert(sizeof pt.obj_name == kName, "a timeline name fills the point's name");
        LoadName(pt.obj_name, p.tl_name);
        std::memcpy(pt.driver_name, zvsync::kZvSyncDriverName, sizeof zvsync::kZvSyncDriverName);
        pt.status = PointStatus(p);
        pt.timestamp_ns = pt.status != 0 ? Load(p.timestamp_ns) : 0;
        const TimelineRec* t = FindTimeline(Load(p.tl_uid));
        const uint32_t seqno = Load(p.seqno);
        // id, fw_addr (no firmware address on this timeline), curr, next, tl_taken
        const uint32_t data[zvsync::kZvSyncDriverWords] = {
            Load(p.tl_id), 0, t != nullptr ? Load(t->value) : (pt.status == 1 ? seqno : seqno - 1), seqno,
            t != nullptr ? Load(t->taken) : seqno};
        std::memcpy(base + at, &pt, sizeof pt);
        std::memcpy(base + at + sizeof pt, data, words);
        at += pt.len;
    }
    static_assert(sizeof head.name == kName, "a fence name fills the answer's name");
    LoadName(head.name, r->name);
    head.status = FenceStatus(call.fd, *r);
    head.len = static_cast<uint32_t>(at);
    std::memcpy(call.arg, &head, sizeof head);
    call.Field("points=" + std::to_string(n) + " status=" + std::to_string(head.status));
    return 0;
}

int Merge(Call& call)
{
    uint32_t key1 = 0;
    FenceRec* a = RequestFence(call.fd, &key1);
    if (a == nullptr) return -EINVAL;
    if (call.arg == nullptr) return -EFAULT;
    struct sync_merge_data data;
    std::memcpy(&data, call.arg, sizeof data);
    data.name[sizeof data.name - 1] = '\0';
    call.Field(std::string("name=") + data.name + " fd2=" + std::to_string(data.fd2));
    if (data.flags != 0 || data.pad != 0) return -EINVAL;
    FenceRec* b = FindFence(data.fd2);
    if (b == nullptr) return -EINVAL;
    // One point per timeline, the later one where both fences have one.
    std::vector<PointRec> pts;
    for (const FenceRec* src : {a, b}) {
        const uint32_t n = std::min<uint32_t>(Load(src->npoints), kMaxPoints);
        for (uint32_t i = 0; i < n; ++i) {
            PointRec p{};
            CopyPoint(p, src->pts[i]);
            p.status = PointStatus(src->pts[i]);
            auto same = std::find_if(pts.begin(), pts.end(), [&](const PointRec& q) { return q.tl_uid == p.tl_uid; });
            if (same == pts.end()) {
                pts.push_back(p);
            } else if (p.seqno > same->seqno) {
                *same = p;
            }
        }
    }
    if (pts.size() > kMaxPoints) return -ENOMEM;
    uint32_t key = 0;
    int fence = NewFenceFd(&key);
    if (fence < 0) return -errno;
    FenceRec* out = PublishFence(key, data.name, pts.data(), static_cast<uint32_t>(pts.size()), true);
    if (out == nullptr) {
        real::close(fence);
        return -ENOMEM;
    }
    const bool ready_a = Readable(call.fd);
    const bool ready_b = Readable(data.fd2);
    if (ready_a && ready_b) {
        int32_t err = std::min(Load(a->error), Load(b->error));
        if (err < 0) Store(out->error, err);
        Signal(fence);
    } else {
        MergeJob job{real::dup_cloexec(fence, 0), key, {}};
        if (!ready_a) job.srcs.push_back(real::dup_cloexec(call.fd, 0));
        if (!ready_b) job.srcs.push_back(real::dup_cloexec(data.fd2, 0));
        if (job.out < 0 || std::count(job.srcs.begin(), job.srcs.end(), -1) != 0) {
            int err = errno;
            for (int s : job.srcs) {
                if (s >= 0) real::close(s);
            }
            if (job.out >= 0) real::close(job.out);
            real::close(fence);
            return -err;
        }
        MergeWatcher::Get().Add(std::move(job));
    }
    data.fence = fence;
    std::memcpy(call.arg, &data, sizeof data);
    call.Field("fence=" + std::to_string(fence));
    return 0;
}

const RequestRow kSyncFileRows[] = {
    {SYNC_IOC_FILE_INFO, "sync-file information", FileInfo},
    {SYNC_IOC_MERGE, "merge sync files", Merge},
    {SYNC_IOC_LEGACY_FENCE_INFO, "sync-file information with driver data", LegacyInfo},
};
const RequestRegistrar kRegisterSyncFileRows("sync_file", kSyncFileRows);

static_assert(SYNC_IOC_FILE_INFO == 0xc0383e04 && SYNC_IOC_MERGE == 0xc0303e03, "sync-file request numbers");

}  // namespace

bool SyncFileIoctl(int fd, unsigned long request, void* arg, int* result)
{
    uint32_t key = 0;
    FenceRec* rec = MadeHere(fd, &key);
    if (rec == nullptr) rec = FindFence(fd, &key);
    if (rec == nullptr) return false;
    static const auto* st = [] {
        auto* s = new std::shared_ptr<FdState>(std::make_shared<FdState>());
        (*s)->node = &kSyncFileNode;
        return s;
    }();
    RecognisedScope scope(fd, rec, key);
    *result = Dispatch(fd, *st, request, arg);
    return true;
}

bool SyncFileReadlink(const char* path, char* buf, size_t size, ssize_t* result)
{
    static constexpr char kPrefix[] = "/proc/self/fd/";
    if (std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char* digits = path + sizeof kPrefix - 1;
    char* end = nullptr;
    long fd = std::strtol(digits, &end, 10);
    if (end == digits || *end != '\0' || fd < 0 || fd > 0x7fffffff) return false;
    if (FindFence(static_cast<int>(fd)) == nullptr) return false;
    const size_t n = std::min(size, sizeof zvsync::kSyncFileLink - 1);
    std::memcpy(buf, zvsync::kSyncFileLink, n);
    *result = static_cast<ssize_t>(n);
    return true;
}

void SyncNodeClosed(int fd, const FdState& st)
{
    if (st.node != &kSyncNode) return;
    std::shared_ptr<Timeline> t;
    {
        std::lock_guard<std::mutex> lock(g_tl_mu);
        auto it = Timelines().find(fd);
        if (it == Timelines().end()) return;
        t = std::move(it->second);
        Timelines().erase(it);
        __atomic_fetch_add(&g_tl_changes, 1, __ATOMIC_ACQ_REL);
    }
    // A timeline that goes away signals what it still owes, with an error.
    std::lock_guard<std::mutex> lock(t->mu);
    t->closed = true;
    if (TimelineRec* r = FindTimeline(t->uid)) Store(r->error, -ENOENT);
    for (const Pending& p : t->pending) {
        SignalPending(p, -ENOENT);
        const int mine = Settle(p);
        if (mine >= 0) real::close(mine);
    }
    t->pending.clear();
}

int g_fences_made;

// Where the driver's copies of owed fences go (below its kept information
// files).
constexpr int kOwnCopiesLow = 600;

void FenceCopied(int from, int to)
{
    if (from < 0 || from != t_made.number || to < 0 || to >= kMarkedFenceNumbers) return;
    Mark(to, true);
    t_made.copy = to;
    t_made.gone = MarkedNumbersGone();
}

void FenceNumberGoing(int fd)
{
    if (!Marked(fd)) return;
    __atomic_fetch_add(&g_marked_numbers_gone, 1, __ATOMIC_ACQ_REL);
    std::vector<std::shared_ptr<Timeline>> timelines;
    {
        std::lock_guard<std::mutex> lock(g_tl_mu);
        for (const auto& entry : Timelines()) timelines.push_back(entry.second);
    }
    for (const std::shared_ptr<Timeline>& t : timelines) {
        std::lock_guard<std::mutex> lock(t->mu);
        for (auto it = t->pending.begin(); it != t->pending.end(); ++it) {
            Pending& p = *it;
            if (p.fd >= 0 || p.number != fd) continue;
            Mark(fd, false);
            // Above the numbers a program uses, so that its next descriptor
            // comes out where it would without the copy.
            int mine = real::dup_cloexec(fd, kOwnCopiesLow);
            if (mine < 0) mine = real::dup_cloexec(fd, 0);
            if (mine >= 0) {
                p.fd = mine;
                return;
            }
            // No descriptor left for a copy: the fence is signalled with the
            // error now, while the number still holds it, and owed no longer.
            const int err = errno;
            SignalPending(p, -err);
            t->pending.erase(it);
            return;
        }
    }
    // A copy's mark: the number goes, the mark with it.
    Mark(fd, false);
}

}  // namespace zvsim
