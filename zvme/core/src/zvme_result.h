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

}  // namespace zvme
}  // namespace tarnwick

#endif
