// RAS error-information batches as the driver returns them: any record count
// and any packed component, cause and payload words.
#include <cstring>
#include <memory>

#include "zv_fuzz.h"
#include "zvtools_ras.h"

// Seeds: batches of each component with small and full counts.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    // The components that seed records cycle through, one per record index, and each is packed
    // into the top four bits of the record's word.
    const unsigned components[] = {0, 1, 2, 5, 6, 7, 9};
    for (unsigned count : {1u, 3u, 100u}) {
        auto batch = std::make_unique<zvtools_err_info_t>();
        memset(batch.get(), 0, sizeof(*batch));
        batch->max_count = 100;
        // err_count is a byte, so counts must stay under 256; the largest seed, 100, equals
        // max_count and makes a full batch.
        batch->err_count = static_cast<uint8_t>(count);
        for (unsigned i = 0; i < count; ++i) {
            tarnwick_ras_err_info& r = batch->records[i];
            const unsigned c = components[i % (sizeof(components) / sizeof(components[0]))];
            // Four fields are packed by shifts; for i = 5 the component is components[5 % 7] = 6,
            // giving (6<<28)|(5<<20)|(5<<12)|(1<<8).
            r.word = (c << 28) | ((i % 32) << 20) | ((i % 16) << 12) | ((i % 4) << 8);
            // Every byte after the first eight of the record gets the value i, so records differ
            // beyond the packed word.
            memset(reinterpret_cast<uint8_t*>(&r) + 8, static_cast<int>(i), sizeof(r) - 8);
        }
        seeds.Add("batch-" + std::to_string(count), batch.get(), sizeof(*batch));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto in = std::make_unique<zvtools_err_info_t>();
    memset(in.get(), 0, sizeof(*in));
    // Short inputs leave the tail of the batch zero and long inputs are cut to the batch size, so
    // err_count and max_count come straight from fuzz bytes with no check.
    memcpy(in.get(), data, size < sizeof(*in) ? size : sizeof(*in));
    auto out = std::make_unique<zvtools_err_info_parse_t>();
    memset(out.get(), 0, sizeof(*out));
    if (zvtools::ParseErrInfoBatch(in.get(), out.get()) == 0) {
        // A successful parse must never report more records than the parsed table holds; the trap
        // makes the fuzzer record the input as a crash.
        if (out->count > kRasParsedRecords) __builtin_trap();
        // Only the first count records are checked; the rest of the table stays zeroed from the
        // memset.
        for (unsigned i = 0; i < out->count; ++i) {
            const zvtools_ras_err_info_parse& r = out->records[i];
            // Every text of a parsed record is terminated inside its field.
            if (strnlen(r.time, sizeof(r.time)) == sizeof(r.time) ||
                strnlen(r.component, sizeof(r.component)) == sizeof(r.component) ||
                strnlen(r.subcomp, sizeof(r.subcomp)) == sizeof(r.subcomp) ||
                strnlen(r.severity, sizeof(r.severity)) == sizeof(r.severity) ||
                strnlen(r.cause, sizeof(r.cause)) == sizeof(r.cause) || strnlen(r.pc, sizeof(r.pc)) == sizeof(r.pc) ||
                strnlen(r.ps, sizeof(r.ps)) == sizeof(r.ps) || strnlen(r.text, sizeof(r.text)) == sizeof(r.text))
                __builtin_trap();
        }
    }
    return 0;
}
