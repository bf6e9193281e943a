// Devices and contexts: the ids discovered from the runtime nodes in /dev,
// the devices an application has set (counted), each device's contexts and
// the binding of threads (by kernel thread id) to contexts. Every operation
// of the library acts on the calling thread's current device.
//
// Two rules keep stale state from reaching a new owner: a thread that ends
// leaves its context (a new thread that gets the same id inherits nothing),
// and the cell of a destroyed context is retired, never handed out again (a
// stale handle matches no context).
#ifndef ZVCM_DEVICE_H
#define ZVCM_DEVICE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace tarnwick {
namespace zvcm {

// "No device".
constexpr uint32_t kNoDevice = 0xFFFFFFFFu;

class Context;
class Device;

// The 8-byte cell an application holds for a context (`zvcmContext`).
struct ContextCell {
    Context* ptr_;
};
using ContextHandle = ContextCell*;

// The kernel id of the calling thread.
uint64_t currentThreadId();

class Context {
public:
    Context(Device* device, bool isDefault) : device_(device), default_(isDefault) {}

    bool bind(uint64_t threadId);
    void unbindCurrentThread();
    bool isBound(uint64_t threadId);
    Device* device() const { return device_; }
    bool isDefault() const { return default_; }

private:
    Device* const device_;
    std::unordered_set<uint64_t> threads_;
    std::mutex mutex_;  // guards threads_
    const bool default_;
};

class Device {
public:
    // Set count 1 and the default context, bound to the calling thread.
    explicit Device(uint32_t id);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    uint32_t id() const { return id_; }
    // A new context bound to the calling thread (which leaves its previous one).
    ContextHandle createContext(bool isDefault);
    // The context holding the thread: a non-default one wins over the default.
    ContextHandle boundContext(uint64_t threadId) const;
    ContextHandle boundContext() const { return boundContext(currentThreadId()); }
    bool bindCurrentThread(ContextHandle handle);
    bool removeContext(ContextHandle handle);
    ContextHandle defaultContext() const;
    bool unbind(uint64_t threadId);
    size_t contextCount() const { return contexts_.size(); }

    uint32_t raiseSetCount() { return ++setCount_; }
    uint32_t lowerSetCount() { return --setCount_; }
    uint32_t setCount() const { return setCount_; }

private:
    const uint32_t id_;
    std::vector<ContextHandle> contexts_;  // in creation order, owned
    std::atomic<uint32_t> setCount_{1};
};

class DeviceMgr {
public:
    // The one instance; it lives as long as the process.
    static DeviceMgr& instance();

    // first: discover the devices (count unchanged); else count one more.
    bool initialize(bool first);
    // Below 2: destroy every device and its contexts (true); else count one less (false).
    bool uninitialize();

    bool isValidDevice(uint32_t id);
    bool setDevice(uint32_t id);
    bool resetDevice(uint32_t id);
    ContextHandle createContext(uint32_t id);
    ContextHandle getCurrentContext();
    bool setCurrentContext(ContextHandle handle);
    // Removes the context, destroys it and retires its cell; false when no
    // device holds it.
    bool destroyContext(ContextHandle handle);
    bool unbindThread(uint64_t threadId);
    // The device of the calling thread's context, else kNoDevice.
    uint32_t getCurrentDevice();
    size_t discoveredCount();

    // For tests: the initialisation count and a device's set count (0: not set).
    uint32_t initCount() const { return initCount_; }
    uint32_t setCount(uint32_t id);

    // Used by Device: destroys the context and retires its cell.
    void retire(ContextHandle handle);

private:
    DeviceMgr() = default;
    // Every change that can move a thread's current context.
    void changed() { generation_.fetch_add(1, std::memory_order_release); }
    ContextHandle currentContextLocked(uint64_t threadId);

    std::map<uint32_t, std::unique_ptr<Device>> devices_;
    std::vector<uint32_t> discovered_;
    std::atomic<uint32_t> initCount_{1};
    std::recursive_mutex mutex_;
    std::atomic<uint64_t> generation_{1};
    std::vector<std::unique_ptr<ContextCell>> retired_;
};

// The ids of the runtime nodes ("zvcc<n>") in /dev, sorted; none when the
// configuration switches device initialisation off.
std::vector<uint32_t> getDevices();
// Starts the device in the runtime (when device initialisation is on) and sets it.
bool zvcmUtilsSetDevice(uint32_t id);

}  // namespace zvcm
}  // namespace tarnwick

#endif
