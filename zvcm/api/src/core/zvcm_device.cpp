/*
 * Tracks which discovered devices are set, the contexts each one holds and the threads bound to
 * each context, all behind one DeviceMgr that is never destroyed. The manager guards its state
 * with a recursive mutex and calls changed() on every change; each thread caches its current
 * context and device in a thread-local ThreadBinding and reuses that answer while generation_
 * still equals the value it saw, so repeated lookups take no lock. The first setDevice of an id
 * creates the Device with a default context bound to the caller, and later calls raise a count and
 * rebind the caller. Every bind first removes the thread from the context it was in. Destroyed
 * contexts are retired: their object is freed but the cell is kept with a null ptr_.
 */
#include "zvcm_device.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zvcm_config.h"
#include "zvcm_module.h"
#include "zvcm_utils.h"

namespace tarnwick {
namespace zvcm {
namespace {

// What a thread knows of its own binding: whether it ever joined a context
// (so that it leaves it when it ends) and the last answer to "which context
// is current", valid while the manager's generation has not moved.
struct ThreadBinding {
    // Set by the first bind and never cleared; only such a thread leaves a context when it ends.
    bool joined = false;
    // The manager's generation at the time context and device were cached.
    uint64_t generation = 0;
    ContextHandle context = nullptr;
    uint32_t device = kNoDevice;

    // Runs at thread exit and goes through the manager, which is never destroyed, so a thread
    // ending late in process exit can still do this.
    ~ThreadBinding()
    {
        if (joined) DeviceMgr::instance().unbindThread(currentThreadId());
    }
};

thread_local ThreadBinding t_binding;

// The kernel id of this thread, asked once. The thread that forks carries on
// in the child under another id, with nothing cached.
thread_local uint64_t t_threadId = 0;
// Registered as the pthread_atfork child handler: clears the id so the child's thread asks gettid
// again, and resets the cached generation.
void forgetThreadInChild()
{
    t_threadId = 0;
    t_binding.generation = 0;
}

// Binds the calling thread to the context.
bool bindCallingThread(Context* context)
{
    // Marked before binding, so the destructor unbinds the thread even if it binds only once.
    t_binding.joined = true;
    return context->bind(currentThreadId());
}

}  // namespace

uint64_t currentThreadId()
{
    // 0 marks "not yet asked"; the kernel never gives a thread id of 0.
    if (t_threadId == 0) {
        // A function-local static, so the fork handler is registered once per process, by the
        // first thread that asks for its id.
        static const int registered = pthread_atfork(nullptr, nullptr, forgetThreadInChild);
        (void)registered;
        t_threadId = static_cast<uint64_t>(syscall(SYS_gettid));
    }
    return t_threadId;
}

// ------------------------------------------------------------------ Context

bool Context::bind(uint64_t threadId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A set: binding the same thread twice keeps one entry.
    threads_.insert(threadId);
    return true;
}

// Removes the calling thread's id; every shown path into Device::unbind passes the id of the
// calling thread.
void Context::unbindCurrentThread()
{
    const uint64_t self = currentThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.erase(self);
}

bool Context::isBound(uint64_t threadId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.count(threadId) != 0;
}

// ------------------------------------------------------------------- Device

Device::Device(uint32_t id) : id_(id) { createContext(true); }

// Contexts are retired rather than just deleted, so their handles stay pointing at live cells with
// a null ptr_.
Device::~Device()
{
    for (ContextHandle h : contexts_) DeviceMgr::instance().retire(h);
}

ContextHandle Device::createContext(bool isDefault)
{
    ContextHandle h = new ContextCell{new Context(this, isDefault)};
    // Through the manager, so the thread first leaves a context on any other set device; the
    // recursive mutex lets this run while setDevice or createContext already holds it.
    DeviceMgr::instance().unbindThread(currentThreadId());
    bindCallingThread(h->ptr_);
    contexts_.push_back(h);
    return h;
}

// A bound non-default context wins over the default one. Example: a thread bound to both the
// default and a created context gets the created one; bound only to the default, it gets the
// default.
ContextHandle Device::boundContext(uint64_t threadId) const
{
    ContextHandle fallback = nullptr;
    for (ContextHandle h : contexts_) {
        if (!h->ptr_->isBound(threadId)) continue;
        if (!h->ptr_->isDefault()) return h;
        if (fallback == nullptr) fallback = h;
    }
    return fallback;
}

bool Device::bindCurrentThread(ContextHandle handle)
{
    // A handle of another device gives false with nothing unbound, which lets setCurrentContext
    // try each device in turn.
    if (std::find(contexts_.begin(), contexts_.end(), handle) == contexts_.end()) return false;
    DeviceMgr::instance().unbindThread(currentThreadId());
    return bindCallingThread(handle->ptr_);
}

// Only takes the handle out of the list; destroyContext retires it afterwards.
bool Device::removeContext(ContextHandle handle)
{
    auto it = std::find(contexts_.begin(), contexts_.end(), handle);
    if (it == contexts_.end()) return false;
    contexts_.erase(it);
    return true;
}

ContextHandle Device::defaultContext() const
{
    for (ContextHandle h : contexts_)
        if (h->ptr_->isDefault()) return h;
    return nullptr;
}

// Stops at the first context that holds the thread.
bool Device::unbind(uint64_t threadId)
{
    for (ContextHandle h : contexts_) {
        if (h->ptr_->isBound(threadId)) {
            h->ptr_->unbindCurrentThread();
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- DeviceMgr

DeviceMgr& DeviceMgr::instance()
{
    // Never destroyed: threads that end after the process began to exit
    // still leave their contexts through it.
    static DeviceMgr* mgr = new DeviceMgr;
    return *mgr;
}

// Without first, the call only counts. With first, the devices are discovered again and the call
// fails only when none is found; initCount_ is not changed on that path.
bool DeviceMgr::initialize(bool first)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!first) {
        const uint32_t count = ++initCount_;
        ZVCM_LOG(ZVCM_LOG_TRACE, "initialize", "DeviceMgr initialize[1]: ref count: %u.", count);
        return true;
    }
    ZVCM_LOG(ZVCM_LOG_TRACE, "initialize", "DeviceMgr initialize[0]: ref count: %u.", initCount_.load());
    // Sorted by getDevices, which the binary search in isValidDevice needs.
    discovered_ = getDevices();
    if (discovered_.empty()) {
        ZVCM_LOG(ZVCM_LOG_ERROR, "initialize", "No device found.");
        return false;
    }
    ZVCM_LOG(ZVCM_LOG_INFO, "initialize", "Total %u device(s) found.", static_cast<unsigned>(discovered_.size()));
    return true;
}

bool DeviceMgr::uninitialize()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Example: a count of 3 becomes 2 and the answer is false (not the last stop); at 1 or 0 every
    // device is torn down.
    if (initCount_ >= 2) {
        const uint32_t count = --initCount_;
        ZVCM_LOG(ZVCM_LOG_TRACE, "uninitialize", "DeviceMgr uninitialize: ref count: %u.", count);
        return false;
    }
    ZVCM_LOG(ZVCM_LOG_TRACE, "uninitialize", "DeviceMgr uninitialized: uninit");
    // The runtime's devices stay open: this library never stops them.
    devices_.clear();
    // Every thread's cached binding is now stale and is read again on the next lookup.
    changed();
    return true;
}

bool DeviceMgr::isValidDevice(uint32_t id)
{
    if (id == kNoDevice) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only ids found under /dev at the last discovery count.
    if (std::binary_search(discovered_.begin(), discovered_.end(), id)) return true;
    ZVCM_LOG(ZVCM_LOG_ERROR, "isValidDevice", "Device %u not found!", id);
    return false;
}

bool DeviceMgr::setDevice(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!isValidDevice(id)) return false;
    auto it = devices_.find(id);
    if (it == devices_.end()) {
        // The new Device creates its default context and binds the caller to it; its set count
        // starts at 1.
        devices_.emplace(id, std::make_unique<Device>(id));
        changed();
        ZVCM_LOG(ZVCM_LOG_TRACE, "setDevice", "DeviceMgr setDevice[0] %u: ref count: %u.", id, 1u);
        return true;
    }
    Device& dev = *it->second;
    const uint32_t count = dev.raiseSetCount();
    ZVCM_LOG(ZVCM_LOG_TRACE, "setDevice", "DeviceMgr setDevice[1] %u: ref count: %u.", id, count);
    ContextHandle h = dev.boundContext();
    // With no context bound, the caller is bound to the default context.
    if (h == nullptr) h = dev.defaultContext();
    if (h == nullptr) return false;
    const bool bound = dev.bindCurrentThread(h);
    changed();
    return bound;
}

bool DeviceMgr::resetDevice(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!isValidDevice(id)) return false;
    auto it = devices_.find(id);
    // A device that was never set cannot be reset.
    if (it == devices_.end()) return false;
    // Example: set twice gives a count of 2, lowered to 1 with the device kept; a reset at 1
    // erases the device and retires its contexts.
    if (it->second->setCount() >= 2) {
        const uint32_t count = it->second->lowerSetCount();
        ZVCM_LOG(ZVCM_LOG_TRACE, "resetDevice", "DeviceMgr resetDevice %u: ref count: %u.", id, count);
        return true;
    }
    devices_.erase(it);
    changed();
    ZVCM_LOG(ZVCM_LOG_TRACE, "resetDevice", "DeviceMgr resetDevice: reset.");
    return true;
}

ContextHandle DeviceMgr::createContext(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!isValidDevice(id)) return nullptr;
    auto it = devices_.find(id);
    if (it == devices_.end()) {
        ZVCM_LOG(ZVCM_LOG_ERROR, "createContext", "Device %u not set.", id);
        return nullptr;
    }
    // The new context becomes the caller's, since Device::createContext binds the calling thread.
    ContextHandle h = it->second->createContext(false);
    changed();
    return h;
}

// Called with mutex_ held. A thread bound nowhere still gets the default context of the first
// entry of devices_, if any device is set.
ContextHandle DeviceMgr::currentContextLocked(uint64_t threadId)
{
    for (const auto& entry : devices_)
        if (ContextHandle h = entry.second->boundContext(threadId)) return h;
    return devices_.empty() ? nullptr : devices_.begin()->second->defaultContext();
}

ContextHandle DeviceMgr::getCurrentContext()
{
    ThreadBinding& b = t_binding;
    // Fast path with no lock while nothing has changed since this thread last looked.
    if (b.generation == generation_.load(std::memory_order_acquire)) return b.context;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A relaxed load is enough here: every shown call to changed() runs under mutex_, which is
    // held now.
    b.generation = generation_.load(std::memory_order_relaxed);
    b.context = currentContextLocked(currentThreadId());
    b.device = b.context != nullptr ? b.context->ptr_->device()->id() : kNoDevice;
    return b.context;
}

uint32_t DeviceMgr::getCurrentDevice()
{
    ThreadBinding& b = t_binding;
    // On a stale cache the refresh below also fills b.device.
    if (b.generation == generation_.load(std::memory_order_acquire)) return b.device;
    getCurrentContext();
    return b.device;
}

bool DeviceMgr::setCurrentContext(ContextHandle handle)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& entry : devices_) {
        if (entry.second->bindCurrentThread(handle)) {
            changed();
            return true;
        }
    }
    return false;
}

bool DeviceMgr::destroyContext(ContextHandle handle)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& entry : devices_) {
        if (entry.second->removeContext(handle)) {
            // Retired only after it is out of the device's list, so no list ever holds a context
            // with a null ptr_.
            retire(handle);
            changed();
            return true;
        }
    }
    return false;
}

void DeviceMgr::retire(ContextHandle handle)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The cell is kept in retired_ rather than freed, so a stale handle still points at valid
    // memory whose ptr_ is null.
    delete handle->ptr_;
    handle->ptr_ = nullptr;
    retired_.emplace_back(handle);
}

bool DeviceMgr::unbindThread(uint64_t threadId)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& entry : devices_) {
        if (entry.second->unbind(threadId)) {
            changed();
            return true;
        }
    }
    return false;
}

size_t DeviceMgr::discoveredCount()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return discovered_.size();
}

uint32_t DeviceMgr::setCount(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = devices_.find(id);
    return it == devices_.end() ? 0 : it->second->setCount();
}

// -------------------------------------------------------------- utilities

std::vector<uint32_t> getDevices()
{
    std::vector<uint32_t> ids;
    // With initDevice off the list is empty, so DeviceMgr::initialize then reports that no device
    // was found.
    if (!Config::instance().initDevice) return ids;
    DIR* dir = opendir("/dev");
    if (dir == nullptr) {
        char err[256] = {0};
        // The GNU form of strerror_r is used: its result may point to static text rather than to
        // err, so the returned pointer is what gets logged.
        const char* text = strerror_r(errno, err, sizeof(err));
        ZVCM_LOG(ZVCM_LOG_ERROR, "getDevices", "Failed to open device '/dev'. (%s).", text);
        return ids;
    }
    while (const dirent* e = readdir(dir)) {
        // Only names beginning with "zvcc" count, and the number after the prefix is the id; for
        // example "zvcc12" gives 12.
        if (std::strncmp(e->d_name, "zvcc", 4) != 0) continue;
        const uint32_t id = static_cast<uint32_t>(std::strtoul(e->d_name + 4, nullptr, 10));
        ZVCM_LOG(ZVCM_LOG_TRACE, "getDevices", "Found device: %u.", id);
        ids.push_back(id);
    }
    closedir(dir);
    // Sorted so that isValidDevice can use a binary search.
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool zvcmUtilsSetDevice(uint32_t id)
{
    if (id == kNoDevice) return false;
    if (Config::instance().initDevice) {
        RTModule& rt = RTModule::instance();
        // With initDevice on, the runtime must bring the device up first; the id mapping is only
        // logged.
        if (rt.init(id) != 0) return false;
        int32_t host = -1, render = -1, video = -1;
        if (rt.getDeviceIdInfo(id, &host, &render, &video) == 0)
            ZVCM_LOG(ZVCM_LOG_DEBUG, "zvcmUtilsSetDevice",
                     "Device mapping: devId: %d, hostDevId: %d, renderId: %d, videoId: %d.", static_cast<int>(id), host,
                     render, video);
    }
    // The manager still requires the id among the discovered ones, and that list is empty if
    // initDevice was off at discovery.
    return DeviceMgr::instance().setDevice(id);
}

}  // namespace zvcm
}  // namespace tarnwick
