/*
 * Maps codec-library results to API codes through a constant table searched by halves.
 * Compile-time checks make sure the table holds 45 pairs in strictly rising order of library
 * result. An unmapped result is logged and becomes the invalid-parameter code. Library answers
 * that are counts, and refused arguments, come out as the same kind of codes.
 */
#include "zvme_result.h"

#include <algorithm>
#include <iterator>

#include "zvme_log.h"

namespace tarnwick {
namespace zvme {
namespace {

struct ResultPair {
    int32_t library;
    uint32_t api;
};

// Sorted by library result for the binary search.
constexpr ResultPair kResultMap[] = {
    {-209, 404015}, {-208, 404014}, {-207, 404012}, {-206, 404010}, {-205, 404006}, {-204, 404005}, {-203, 404004},
    {-202, 404003}, {-201, 404002}, {-200, 404001}, {-107, 403008}, {-106, 403007}, {-105, 403006}, {-104, 403005},
    {-103, 403004}, {-102, 403003}, {-101, 403002}, {-100, 403001}, {-14, 402014},  {-13, 402013},  {-12, 402012},
    {-11, 402011},  {-10, 402010},  {-9, 402009},   {-8, 402008},   {-7, 402007},   {-6, 402006},   {-5, 402005},
    {-4, 402004},   {-3, 402003},   {-2, 402002},   {-1, 402001},   {0, 0},         {10, 400010},   {20, 400020},
    {21, 400021},   {22, 400022},   {23, 400023},   {24, 400024},   {100, 401001},  {101, 401002},  {102, 401003},
    {103, 401004},  {104, 401005},  {105, 401006},
};
static_assert(std::size(kResultMap) == 45, "45 pairs");

constexpr bool sorted()
{
    for (size_t i = 1; i < std::size(kResultMap); ++i) {
        if (kResultMap[i - 1].library >= kResultMap[i].library) return false;
    }
    return true;
}
// Strictly rising order is what lower_bound needs, and it also rules out two API codes for one
// library result.
static_assert(sorted(), "the map is searched by halves");

}  // namespace

uint32_t convertZmppErrorCode2ZvmeErrorCode(int32_t result)
{
    // Success is answered before the search even though 0 is also in the table.
    if (result == 0) return 0;
    const auto* end = std::end(kResultMap);
    // The pair found is the first one not below result, and it counts only when its library value
    // equals result. For example, -107 gives 403008. For -15 the search stops at the pair for -14,
    // so -15 is logged and becomes 402001.
    const auto* it = std::lower_bound(std::begin(kResultMap), end, result,
                                      [](const ResultPair& p, int32_t r) { return p.library < r; });
    if (it != end && it->library == result) return it->api;
    ZVME_LOG(kLevelError, "convertZmppErrorCode2ZvmeErrorCode",
             "zmppResult %d has not be define in map. you should add it!", result);
    return kInvalidParam;
}

uint32_t countOrFailure(int32_t answer, uint32_t* count)
{
    // A negative answer goes through the map and leaves *count untouched. Zero and positive
    // answers are stored as counts.
    if (answer < 0) return convertZmppErrorCode2ZvmeErrorCode(answer);
    *count = static_cast<uint32_t>(answer);
    return 0;
}

uint32_t invalidParameter(const char* func, const char* condition)
{
    ZVME_LOG(kLevelError, func, "Invalid parameter: %s", condition);
    return kInvalidParam;
}

}  // namespace zvme
}  // namespace tarnwick
