// Translation of the codec libraries' results into API codes.
#ifndef ZVME_RESULT_H
#define ZVME_RESULT_H

#include <cstddef>
#include <cstdint>

namespace tarnwick {
namespace zvme {

// The API code of a codec-library result; a result the map lacks is logged
// and becomes 402001.
uint32_t convertZmppErrorCode2ZvmeErrorCode(int32_t result);

// A library answer that is a count: stored when not negative (0), else a
// failure through the map; *count is then left alone.
uint32_t countOrFailure(int32_t answer, uint32_t* count);

}  // namespace zvme
}  // namespace tarnwick

#endif
