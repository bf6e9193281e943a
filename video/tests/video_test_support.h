// Helpers of the video tests: the simulator's trace lines, little-endian
// record bytes as the trace prints them, captured standard output and the
// controls of the test-built runtime.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace videotest {

// Little-endian bytes of values as hex, as the trace prints records.
class Bytes {
public:
    Bytes& u8(uint8_t v) { return Put(v, 1); }
    Bytes& u32(uint32_t v) { return Put(v, 4); }
    Bytes& u64(uint64_t v) { return Put(v, 8); }
    Bytes& zero(size_t n) { return Put(0, n); }
    std::string hex() const { return hex_; }

private:
    Bytes& Put(uint64_t v, size_t n)
    {
        static const char kDigits[] = "0123456789abcdef";
        for (size_t i = 0; i < n; ++i) {
            const unsigned b = i < 8 ? (v >> (8 * i)) & 0xff : 0;
            hex_ += kDigits[b >> 4];
            hex_ += kDigits[b & 0xf];
        }
        return *this;
    }
    std::string hex_;
};

inline std::string HexArg(uint64_t v)
{
    std::ostringstream o;
    o << "arg=0x" << std::hex << v;
    return o.str();
}

// Trace lines that begin with the request number (0x<hex> followed by a blank).
inline std::vector<std::string> LinesOf(const std::string& trace, unsigned long request)
{
    std::ostringstream prefix;
    prefix << "0x" << std::hex << request << ' ';
    std::vector<std::string> out;
    std::istringstream in(trace);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind(prefix.str(), 0) == 0) out.push_back(l);
    }
    return out;
}

// Standard output written while the object lives (printf is flushed first).
class Stdout {
public:
    Stdout()
    {
        std::fflush(stdout);
        testing::internal::CaptureStdout();
    }
    std::string Text()
    {
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

// A descriptor opened for the test's lifetime.
class Node {
public:
    explicit Node(const char* path) : fd_(::open(path, O_RDWR | O_CLOEXEC)) {}
    ~Node()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Controls of the test-built runtime the process has loaded (null when none).
template <typename Fn>
Fn RuntimeControl(const char* name)
{
    void* lib = dlopen("libzvccrt.so", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return nullptr;
    void* sym = dlsym(lib, name);
    dlclose(lib);
    return reinterpret_cast<Fn>(sym);
}

}  // namespace videotest
