// Making and copying the tools' argument record.
#include "zvtools_arg_info.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zvtools {
namespace {

// Copies a text list's count and its entries in use, and clears the entries
// the destination used beyond them.
template <typename List>
void CopyTextList(List& dst, const List& src)
{
    const int cap = List::kCapacity;
    const int used = std::clamp(src.nCnt, 0, cap);
    const int had = std::clamp(dst.nCnt, 0, cap);
    std::memcpy(&dst.atItems[0], &src.atItems[0], sizeof(src.atItems[0]) * used);
    if (had > used) std::memset(&dst.atItems[used], 0, sizeof(dst.atItems[0]) * (had - used));
    dst.nCnt = src.nCnt;
}

}  // namespace

T_ARG_INFO* NewArgRecord()
{
    void* p = std::calloc(1, sizeof(T_ARG_INFO));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T_ARG_INFO*>(p);
}

void DeleteArgRecord(T_ARG_INFO* record) { std::free(record); }

void CopyArgInfo(T_ARG_INFO& dst, const T_ARG_INFO& src)
{
    if (&dst == &src) return;
    // Everything before the first text list, between the two lists and after
    // the second is small and copied whole.
    const auto* s = reinterpret_cast<const unsigned char*>(&src);
    auto* d = reinterpret_cast<unsigned char*>(&dst);
    constexpr std::size_t kPcis = offsetof(T_ARG_INFO, strPcis);
    constexpr std::size_t kParams = offsetof(T_ARG_INFO, strParams);
    constexpr std::size_t kAfter = kParams + sizeof(T_ARG_INFO::strParams);
    static_assert(kPcis + sizeof(T_ARG_INFO::strPcis) == kParams, "the two text lists are adjacent");
    std::memcpy(d, s, kPcis);
    std::memcpy(d + kAfter, s + kAfter, sizeof(T_ARG_INFO) - kAfter);
    CopyTextList(dst.strPcis, src.strPcis);
    CopyTextList(dst.strParams, src.strParams);
}

}  // namespace zvtools
