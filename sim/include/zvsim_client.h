// Test-side access to the preloaded card simulator.
//
// Header only: the functions are looked up in the running process with
// dlsym(RTLD_DEFAULT, ...), so a test binary links without libzvsim.so and
// finds it when the simulator is preloaded (LD_PRELOAD or zvsim-run).
// Every call except Available() throws std::runtime_error when the
// simulator is not loaded or refuses the request.
#ifndef ZVSIM_CLIENT_H
#define ZVSIM_CLIENT_H

#include <dlfcn.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvsim {
namespace detail {

template <typename Fn>
Fn Lookup(const char* name)
{
    void* sym = dlsym(RTLD_DEFAULT, name);
    if (sym == nullptr) {
        throw std::runtime_error(std::string("zvsim: simulator not loaded (") + name +
                                 " not found; run under zvsim-run or preload libzvsim.so)");
    }
    return reinterpret_cast<Fn>(sym);
}

inline std::string LastError()
{
    using Fn = const char* (*)();
    const char* msg = Lookup<Fn>("zvsim_last_error")();
    return msg != nullptr ? msg : "";
}

}  // namespace detail

// True when the simulator library is present in this process.
inline bool Available() { return dlsym(RTLD_DEFAULT, "zvsim_load_config") != nullptr; }

// Replace the simulated host with a JSON description.
inline void LoadHost(const std::string& json)
{
    using Fn = int (*)(const char*);
    if (detail::Lookup<Fn>("zvsim_load_config")(json.c_str()) != 0) {
        throw std::runtime_error(detail::LastError());
    }
}

// Replace the simulated host with the description stored in a file.
inline void LoadHostFile(const std::string& path)
{
    using Fn = int (*)(const char*);
    if (detail::Lookup<Fn>("zvsim_load_config_file")(path.c_str()) != 0) {
        throw std::runtime_error(detail::LastError());
    }
}

// The in-memory request trace: one line per driver request.
inline std::string Trace()
{
    using Fn = size_t (*)(char*, size_t);
    Fn copy = detail::Lookup<Fn>("zvsim_trace_copy");
    size_t need = copy(nullptr, 0);
    for (;;) {
        std::vector<char> buf(need + 1);
        size_t full = copy(buf.data(), buf.size());
        if (full <= need) {
            return std::string(buf.data(), full);
        }
        need = full;  // grew in between: try again with the new size
    }
}

// Forget the in-memory trace.
inline void ClearTrace()
{
    using Fn = void (*)();
    detail::Lookup<Fn>("zvsim_trace_clear")();
}

// Back to the loaded host's initial state.
inline void Reset()
{
    using Fn = void (*)();
    detail::Lookup<Fn>("zvsim_reset_state")();
}

}  // namespace zvsim

#endif  // ZVSIM_CLIENT_H
