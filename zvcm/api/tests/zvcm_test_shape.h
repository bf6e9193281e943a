// Shapes for tensor tests: zvcmShape from a list of dimensions.
#pragma once

#include <cstring>
#include <initializer_list>

#include "zvcm_data.h"

namespace zvcm_test {

inline zvcmShape shapeOf(std::initializer_list<int64_t> dims)
{
    zvcmShape s;
    std::memset(&s, 0, sizeof(s));
    s.ndims = static_cast<int32_t>(dims.size());
    int i = 0;
    for (int64_t d : dims) s.shapes[i++] = d;
    return s;
}

}  // namespace zvcm_test
