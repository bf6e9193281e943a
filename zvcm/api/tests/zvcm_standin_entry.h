// An entry of the test interface of a stand-in library the process has
// loaded. A library that is not loaded, or lacks the entry, fails the test
// with an exception instead of a call through a null pointer.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace zvcm_test {

template <typename F>
F StandInEntry(const char* lib, const char* name)
{
    void* handle = dlopen(lib, RTLD_NOLOAD | RTLD_LAZY);
    void* sym = handle != nullptr ? dlsym(handle, name) : nullptr;
    if (sym == nullptr) throw std::runtime_error(std::string(lib) + " is not loaded or has no entry " + name);
    return reinterpret_cast<F>(sym);
}

}  // namespace zvcm_test
