// DSP operator records for the scheduling tests: a header of `len` bytes
// (operator word, 0, len, input count, 0, output count) followed by the
// input and then the output descriptors, 72 bytes each; a length that is
// not a multiple of 8 leaves the descriptors unaligned, as the packers may.
#ifndef SCHEDULE_TEST_RECORD_H
#define SCHEDULE_TEST_RECORD_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model_data_operations.h"

namespace sched_test {

// malloc'ed; the layer that takes it owns it.
inline void* DspRecord(const std::vector<addr_desc>& in, const std::vector<addr_desc>& out, uint32_t word = 0xFF,
                       uint32_t len = 30)
{
    auto* rec = static_cast<uint8_t*>(std::calloc(1, len + (in.size() + out.size()) * sizeof(addr_desc)));
    if (rec == nullptr) {
        std::abort();
    }
    const uint32_t head[6] = {word, 0, len, static_cast<uint32_t>(in.size()), 0, static_cast<uint32_t>(out.size())};
    std::memcpy(rec, head, sizeof head);
    uint8_t* at = rec + len;
    for (const auto* v : {&in, &out}) {
        for (const addr_desc& d : *v) {
            std::memcpy(at, &d, sizeof d);
            at += sizeof d;
        }
    }
    return rec;
}

}  // namespace sched_test

#endif
