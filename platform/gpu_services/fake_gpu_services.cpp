// The stand-in services library (see fake_gpu_services.h).
#include <gpu_services/fake_gpu_services.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace gpusvc {

// Memory known to the services: its own descriptor of the dma-buf, the size,
// the import id and device address, and a CPU mapping made on first use.
struct MemDescRecord {
    // A duplicate owned by the record, which free_device_memory closes. The caller's descriptor
    // stays the caller's.
    int fd = -1;
    uint64_t size = 0;
    // The low 31 bits of the pid go in the high word and the import counter in the low word, so
    // pid 1234's third import is (1234 << 32) | 3.
    uint64_t id = 0;
    // kFakeDeviceBase plus 64 MiB per import: the first import gets 0x104000000.
    uint64_t paddr = 0;
    // Made lazily by map_of and unmapped only in free_device_memory.
    void* map = nullptr;
};

// A single static instance, handed out by connect to every caller and every FakeGpuServices.
struct Connection {
    int dummy = 0;
};

namespace {

constexpr uint64_t kFakeDeviceBase = 0x100000000ull;  // fake device addresses start at 4 GiB
constexpr uint64_t kFakeDeviceStride = 0x04000000ull;

// Contexts the fake hands out: distinct non-null addresses.
char g_task_ctx, g_devmem_ctx, g_heap, g_event, g_dma_ctx, g_hints;

// Maps the whole size shared and read-write, at most once. On failure the map stays null, so a
// later call tries again, and a zero size is never mapped. The mapping is made without the mutex.
void* map_of(MemDescRecord* m)
{
    if (m->map == nullptr && m->size > 0) {
        void* p = mmap(nullptr, m->size, PROT_READ | PROT_WRITE, MAP_SHARED, m->fd, 0);
        if (p != MAP_FAILED) m->map = p;
    }
    return m->map;
}

}  // namespace

FakeGpuServices::FakeGpuServices() = default;

// Queued copy threads are joined before the fences close. A joinable std::thread that is destroyed
// ends the process, and the copies still write to memory and eventfds. Memory records still alive
// are not freed here.
FakeGpuServices::~FakeGpuServices()
{
    drain();
    for (auto& [f, fd] : fences_) close(fd);
}

void FakeGpuServices::fail(const std::string& name, int result, int skip, bool always)
{
    std::lock_guard<std::mutex> g(mutex_);
    // Replaces any earlier script for the same name.
    failures_[name] = Failure{result, skip, always};
}

void FakeGpuServices::clear_failures()
{
    std::lock_guard<std::mutex> g(mutex_);
    failures_.clear();
}

void FakeGpuServices::set_hint(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> g(mutex_);
    hints_[name] = value;
}

void FakeGpuServices::clear_hints()
{
    std::lock_guard<std::mutex> g(mutex_);
    hints_.clear();
}

void FakeGpuServices::set_device_info(const std::string& text)
{
    std::lock_guard<std::mutex> g(mutex_);
    device_info_ = text;
}

// Setting nullopt makes current_process_name return null, which differs from never setting a name:
// that reads /proc.
void FakeGpuServices::set_process_name(std::optional<std::string> name)
{
    std::lock_guard<std::mutex> g(mutex_);
    process_name_set_ = true;
    process_name_ = std::move(name);
}

void FakeGpuServices::set_dma_delay_ms(int ms)
{
    std::lock_guard<std::mutex> g(mutex_);
    dma_delay_ms_ = ms;
}

// The threads are taken out under the lock and joined outside it, so running copies and other
// calls can still take the mutex. Copies queued meanwhile wait for the next drain.
void FakeGpuServices::drain()
{
    std::vector<std::thread> pending;
    {
        std::lock_guard<std::mutex> g(mutex_);
        pending.swap(pending_);
    }
    for (auto& t : pending) t.join();
}

std::vector<Call> FakeGpuServices::calls() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return calls_;
}

std::vector<Call> FakeGpuServices::calls(const std::string& name) const
{
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_)
        if (c.name == name) out.push_back(c);
    return out;
}

void FakeGpuServices::clear_calls()
{
    std::lock_guard<std::mutex> g(mutex_);
    calls_.clear();
}

std::vector<std::string> FakeGpuServices::log() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return log_;
}

void FakeGpuServices::clear_log()
{
    std::lock_guard<std::mutex> g(mutex_);
    log_.clear();
}

// Each scripted skip absorbs one call. fail("x", -5, 2) gives 0, 0, -5, and then 0 again, because
// a one-shot entry is erased once it fires. Every call is recorded with the result it returned.
int FakeGpuServices::record(const std::string& name, uint64_t flags, const char* annotation, int64_t size)
{
    std::lock_guard<std::mutex> g(mutex_);
    int result = 0;
    const auto it = failures_.find(name);
    if (it != failures_.end()) {
        if (it->second.skip > 0) {
            --it->second.skip;
        } else {
            result = it->second.result;
            if (!it->second.always) failures_.erase(it);
        }
    }
    calls_.push_back(Call{name, flags, annotation != nullptr ? annotation : "", size, result});
    return result;
}

int FakeGpuServices::connect(Connection** out)
{
    static Connection conn;
    if (const int r = record("connect")) return r;
    *out = &conn;
    return 0;
}

int FakeGpuServices::disconnect(Connection*) { return record("disconnect"); }

int FakeGpuServices::acquire_task_context(Connection*, void** out)
{
    if (const int r = record("acquire_task_context")) return r;
    *out = &g_task_ctx;
    return 0;
}

int FakeGpuServices::release_task_context(Connection*, void*) { return record("release_task_context"); }
int FakeGpuServices::flush_task_context(Connection*, void*) { return record("flush_task_context"); }

int FakeGpuServices::create_devmem_context(Connection*, void** out)
{
    if (const int r = record("create_devmem_context")) return r;
    *out = &g_devmem_ctx;
    return 0;
}

int FakeGpuServices::destroy_devmem_context(void*) { return record("destroy_devmem_context"); }

int FakeGpuServices::find_heap(void*, const char* name, void** heap)
{
    if (const int r = record("find_heap", 0, name)) return r;
    *heap = &g_heap;
    return 0;
}

// Reports support only while a failure is scripted for it, so scripting is how a test turns SVM
// on.
bool FakeGpuServices::svm_supported(Connection*) { return record("svm_supported") != 0; }

int FakeGpuServices::acquire_event_object(Connection*, void** out)
{
    if (const int r = record("acquire_event_object")) return r;
    *out = &g_event;
    return 0;
}

int FakeGpuServices::release_event_object(Connection*, void*) { return record("release_event_object"); }

uint32_t FakeGpuServices::log2_page_size()
{
    record("log2_page_size");
    // Trailing zeros of the page size: 4096 gives 12.
    return static_cast<uint32_t>(__builtin_ctzl(static_cast<unsigned long>(sysconf(_SC_PAGESIZE))));
}

// Not recorded as a call of its own. It duplicates the descriptor, numbers the import under the
// lock and counts the record as live until free_device_memory.
int FakeGpuServices::import_fd(int fd, uint64_t size, MemDesc* mem)
{
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -EBADF;
    auto* m = new MemDescRecord;
    m->fd = own;
    m->size = size;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const uint32_t n = ++next_import_;
        m->id = (static_cast<uint64_t>(getpid() & 0x7fffffff) << 32) | n;
        m->paddr = kFakeDeviceBase + kFakeDeviceStride * n;
    }
    ++live_;
    *mem = m;
    return 0;
}

int FakeGpuServices::dmabuf_alloc(Connection* conn, int64_t size, uint32_t, uint32_t, uint64_t flags,
                                  const char* annotation, int* fd, MemDesc* mem)
{
    // The call is recorded before the arguments are checked, so calls rejected with -EINVAL still
    // appear in calls().
    if (const int r = record("dmabuf_alloc", flags, annotation, size)) return r;
    if (conn == nullptr || size <= 0) return -EINVAL;
    const int mfd = memfd_create(annotation != nullptr ? annotation : "devmem", MFD_CLOEXEC);
    if (mfd < 0) return -errno;
    if (ftruncate(mfd, size) != 0) {
        close(mfd);
        return -ENOMEM;
    }
    // On success the caller gets mfd and the record holds its own duplicate, so each must be
    // closed separately.
    const int r = import_fd(mfd, static_cast<uint64_t>(size), mem);
    if (r != 0) {
        close(mfd);
        return r;
    }
    *fd = mfd;
    return 0;
}

bool FakeGpuServices::free_device_memory(Connection*, MemDesc mem)
{
    // A scripted failure is reported after the release, so that callers'
    // clean-up can be checked descriptor by descriptor.
    const bool failed = record("free_device_memory") != 0;
    if (mem == nullptr) return false;
    if (mem->map != nullptr) munmap(mem->map, mem->size);
    close(mem->fd);
    delete mem;
    --live_;
    return !failed;
}

int FakeGpuServices::dmabuf_import(Connection*, int fd, uint64_t flags, MemDesc* mem, uint64_t* size,
                                   const char* annotation)
{
    struct stat st {};
    if (const int r = record("dmabuf_import", flags, annotation)) return r;
    if (fstat(fd, &st) != 0) return -EBADF;
    const int r = import_fd(fd, static_cast<uint64_t>(st.st_size), mem);
    if (r == 0 && size != nullptr) *size = static_cast<uint64_t>(st.st_size);
    return r;
}

int FakeGpuServices::dmabuf_sparse_import(Connection*, int fd, uint64_t flags, uint64_t page_size, uint32_t phys_chunks,
                                          uint32_t virt_chunks, const uint32_t* mapping, MemDesc* mem, uint64_t* size,
                                          const char* annotation)
{
    // The recorded size and the record's size are both page_size * virt_chunks, for example 4096 *
    // 8 = 32768. The mapping table is checked for null but its entries are not read.
    if (const int r = record("dmabuf_sparse_import", flags, annotation, static_cast<int64_t>(page_size * virt_chunks)))
        return r;
    if (mapping == nullptr || phys_chunks == 0 || virt_chunks < phys_chunks) return -EINVAL;
    const uint64_t virt = page_size * virt_chunks;
    const int r = import_fd(fd, virt, mem);
    if (r == 0 && size != nullptr) *size = virt;
    return r;
}

int FakeGpuServices::acquire_cpu_mapping(MemDesc mem, void** addr)
{
    if (const int r = record("acquire_cpu_mapping")) return r;
    // The mapping persists after release_cpu_mapping, which only records the call, until the
    // memory is freed.
    void* p = mem != nullptr ? map_of(mem) : nullptr;
    if (p == nullptr) return -ENOMEM;
    *addr = p;
    return 0;
}

void FakeGpuServices::release_cpu_mapping(MemDesc) { record("release_cpu_mapping"); }

int FakeGpuServices::get_import_id(MemDesc mem, uint64_t* id)
{
    if (const int r = record("get_import_id")) return r;
    *id = mem->id;
    return 0;
}

int FakeGpuServices::get_device_phys_addr(MemDesc mem, uint64_t* addr)
{
    if (const int r = record("get_device_phys_addr")) return r;
    *addr = mem->paddr;
    return 0;
}

int FakeGpuServices::create_dma_context(Connection*, void** ctx)
{
    if (const int r = record("create_dma_context")) return r;
    *ctx = &g_dma_ctx;
    return 0;
}

int FakeGpuServices::destroy_dma_context(Connection*, void*) { return record("destroy_dma_context"); }

int FakeGpuServices::dma_transfer(Connection*, void* ctx, uint32_t direction, uint32_t count,
                                  const DmaElement* elements, Fence, Fence* update_fence, const char* timeline)
{
    // Only one element is accepted, and check_fence is ignored. The recorded size is the first
    // element's byte count.
    if (const int r = record("dma_transfer", direction, timeline,
                             count > 0 && elements != nullptr ? static_cast<int64_t>(elements[0].bytes) : 0))
        return r;
    if (ctx == nullptr || count != 1 || elements == nullptr) return -EINVAL;
    const DmaElement e = elements[0];
    void* card = map_of(e.card.mem);
    void* shadow = map_of(e.shadow.mem);
    if (card == nullptr || shadow == nullptr) return -EFAULT;
    // Clamped to both buffers: 8192 bytes requested with a 4096-byte card buffer copies 4096.
    const uint64_t bytes = std::min({e.bytes, e.card.mem->size, e.shadow.mem->size});
    // With bit 0 of direction set, shadow is copied to card. With it clear, card is copied to
    // shadow.
    void* dst = (direction & 1) ? card : shadow;
    const void* src = (direction & 1) ? shadow : card;
    const int efd = eventfd(0, EFD_CLOEXEC);
    if (efd < 0) return -errno;
    int delay;
    {
        std::lock_guard<std::mutex> g(mutex_);
        delay = dma_delay_ms_;
        if (update_fence != nullptr) {
            *update_fence = next_fence_++;
            fences_[*update_fence] = fcntl(efd, F_DUPFD_CLOEXEC, 0);
        }
    }
    // Everything is captured by value, so a queued copy does not depend on the caller's stack.
    auto copy = [dst, src, bytes, efd, delay] {
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::memcpy(dst, src, bytes);
        const uint64_t one = 1;
        (void)!write(efd, &one, sizeof one);
        close(efd);
    };
    // With a delay the copy runs on a thread kept in pending_ for drain, and its fence signals
    // later. Without one the copy is done, and its fence signalled, before the call returns.
    if (delay > 0) {
        std::lock_guard<std::mutex> g(mutex_);
        pending_.emplace_back(copy);
    } else {
        copy();
    }
    return 0;
}

int FakeGpuServices::fence_import(Connection*, int fd, int, Fence* out)
{
    if (const int r = record("fence_import")) return r;
    // The fence holds a duplicate, so the caller keeps and closes its own fd.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -EBADF;
    std::lock_guard<std::mutex> g(mutex_);
    *out = next_fence_++;
    fences_[*out] = own;
    return 0;
}

int FakeGpuServices::fence_wait(Connection*, Fence fence, int timeout_ms)
{
    if (const int r = record("fence_wait", 0, nullptr, timeout_ms)) return r;
    int fd;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const auto it = fences_.find(fence);
        if (it == fences_.end()) return -EINVAL;
        fd = it->second;
    }
    // poll does not read the eventfd's count, so once signalled the fence stays signalled for
    // every later wait. An interrupted poll restarts with the full timeout.
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = poll(&p, 1, timeout_ms);
        if (n > 0) return 0;
        if (n == 0) return -ETIME;
        if (errno != EINTR) return -errno;
    }
}

int FakeGpuServices::fence_export(Connection*, Fence fence, int, int* fd, void*)
{
    if (const int r = record("fence_export")) return r;
    std::lock_guard<std::mutex> g(mutex_);
    const auto it = fences_.find(fence);
    if (it == fences_.end()) return -EINVAL;
    *fd = fcntl(it->second, F_DUPFD_CLOEXEC, 0);
    return *fd >= 0 ? 0 : -EBADF;
}

int FakeGpuServices::fence_destroy(Connection*, Fence fence)
{
    // As with free_device_memory, a scripted result is returned only after the descriptor is
    // closed. An unknown fence returns -EINVAL instead.
    const int r = record("fence_destroy");
    std::lock_guard<std::mutex> g(mutex_);
    const auto it = fences_.find(fence);
    if (it == fences_.end()) return -EINVAL;
    close(it->second);
    fences_.erase(it);
    return r;
}

void* FakeGpuServices::create_app_hint_state(int module)
{
    record("create_app_hint_state", static_cast<uint64_t>(module));
    return &g_hints;
}

bool FakeGpuServices::get_app_hint(void*, const char* name, int type, const void* def, void* value, size_t value_size)
{
    record("get_app_hint", static_cast<uint64_t>(type), name);
    std::optional<std::string> text;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const auto it = hints_.find(name);
        if (it != hints_.end()) text = it->second;
    }
    // Unsigned hints parse with base 0, so "0x10" gives 16. Without a set hint the default is
    // written. The result is true only when the test set the hint.
    if (type == kHintUint) {
        uint32_t v = *static_cast<const uint32_t*>(def);
        if (text) v = static_cast<uint32_t>(std::strtoul(text->c_str(), nullptr, 0));
        *static_cast<uint32_t*>(value) = v;
        return text.has_value();
    }
    // Text hints are truncated to value_size - 1 and terminated, so "hello" into 4 bytes gives
    // "hel".
    if (value_size == 0) return false;
    const std::string s = text ? *text : std::string(static_cast<const char*>(def));
    const size_t n = std::min(s.size(), value_size - 1);
    std::memcpy(value, s.data(), n);
    static_cast<char*>(value)[n] = '\0';
    return text.has_value();
}

void FakeGpuServices::free_app_hint_state(void*) { record("free_app_hint_state"); }

const char* FakeGpuServices::current_thread_name()
{
    // PR_GET_NAME writes up to 16 bytes including its terminator. The buffer is per thread, so the
    // returned pointer is not shared between threads.
    thread_local char name[17];
    if (prctl(PR_GET_NAME, name) != 0) name[0] = '\0';
    name[16] = '\0';
    return name;
}

int FakeGpuServices::current_thread_id() { return static_cast<int>(syscall(SYS_gettid)); }

const char* FakeGpuServices::current_process_name()
{
    std::lock_guard<std::mutex> g(mutex_);
    // Without an override, argv[0] is read from /proc/self/cmdline once and cached.
    if (process_name_set_) return process_name_ ? process_name_->c_str() : nullptr;
    if (real_process_name_.empty()) {
        std::ifstream in("/proc/self/cmdline");
        std::getline(in, real_process_name_, '\0');
    }
    return real_process_name_.c_str();
}

int FakeGpuServices::device_info(Connection*, char* buf, size_t size)
{
    if (const int r = record("device_info", 0, nullptr, static_cast<int64_t>(size))) return r;
    if (buf == nullptr || size == 0) return -EINVAL;
    std::lock_guard<std::mutex> g(mutex_);
    // Truncated to size - 1 bytes and always terminated.
    const size_t n = std::min(device_info_.size(), size - 1);
    std::memcpy(buf, device_info_.data(), n);
    buf[n] = '\0';
    return 0;
}

const char* FakeGpuServices::error_text(int code) { return code == 0 ? "OK" : "services error"; }

void FakeGpuServices::vprint(int level, const char*, int, const char* fmt, va_list args)
{
    char text[512];
    // Messages over 511 characters are cut, and level, file and line are dropped.
    std::vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> g(mutex_);
    log_.push_back(text);
    (void)level;
}

FakeGpuServices& process_fake()
{
    // Never deleted, so no destructor runs at exit while other static destructors may still call
    // into it.
    static FakeGpuServices* fake = new FakeGpuServices;  // lives until the process ends
    return *fake;
}

GpuServices& process_services() { return process_fake(); }

}  // namespace gpusvc
