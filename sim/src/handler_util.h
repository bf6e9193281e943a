// Helpers shared by the request handlers.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime.h"
#include "zvtools_uapi.h"

namespace zvsim {

// The driver interface's request numbers and firmware command codes.
namespace req = zvtools::req;
namespace fw = zvtools::fw;

// Copies the request's argument record in; false (EFAULT) for a null pointer.
template <typename T>
bool ReadArg(const Call& call, T* out)
{
    if (call.arg == nullptr) return false;
    std::memcpy(out, call.arg, sizeof(T));
    return true;
}

template <typename T>
void WriteArg(const Call& call, const T& in)
{
    std::memcpy(call.arg, &in, sizeof(T));
}

inline void* Ptr(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

// Copies a text into a fixed-width field, always terminated.
template <size_t N>
void SetText(char (&field)[N], const std::string& s)
{
    std::memset(field, 0, N);
    std::memcpy(field, s.data(), std::min(N - 1, s.size()));
}

inline void SetNode(node_base_info_s& n, const NodeSpec& spec)
{
    SetText(n.name, spec.name);
    n.majormin = zvtools_node_majormin(spec.major, spec.minor);
}

// Payload words for the trace: little-endian u32, 8 hex digits, blank-separated.
inline std::string Words(const uint8_t* p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    const size_t words = n / 4;
    std::string out(words == 0 ? 0 : words * 9 - 1, ' ');
    for (size_t k = 0; k < words; ++k) {
        const uint8_t* b = p + 4 * k;
        char* d = &out[k * 9];
        for (int byte = 3; byte >= 0; --byte) {  // most significant byte first
            *d++ = kDigits[b[byte] >> 4];
            *d++ = kDigits[b[byte] & 0xf];
        }
    }
    return out;
}

}  // namespace zvsim
