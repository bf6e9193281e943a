// Test access to the stand-in accelerator runtime that the process loaded
// from the library path: counters and configuration through dlsym.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "zvccrt_stub.h"

namespace zvcctest {

class Stub {
public:
    Stub()
    {
        // Holding a handle keeps the stand-in (and its counters) loaded
        // across the manager's own load and release.
        m_handle = dlopen("libzvccrt.so", RTLD_NOW);
        if (m_handle == nullptr) throw std::runtime_error(std::string("stand-in runtime: ") + dlerror());
    }
    ~Stub() { dlclose(m_handle); }

    template <typename Fn>
    Fn Get(const char* name) const
    {
        void* p = dlsym(m_handle, name);
        if (p == nullptr) throw std::runtime_error(std::string("stand-in runtime lacks ") + name);
        return reinterpret_cast<Fn>(p);
    }

    int Calls(int entry) const { return Get<int (*)(int)>("zvccrt_stub_calls")(entry); }
    int DeviceCalls(int entry, unsigned dev) const
    {
        return Get<int (*)(int, unsigned)>("zvccrt_stub_device_calls")(entry, dev);
    }
    void Reset() const { Get<void (*)()>("zvccrt_stub_reset")(); }
    void SetResult(int entry, int result) const { Get<void (*)(int, int)>("zvccrt_stub_set_result")(entry, result); }

private:
    void* m_handle;
};

}  // namespace zvcctest
