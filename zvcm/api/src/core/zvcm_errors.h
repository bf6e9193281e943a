// The library's result codes and the one table of texts for every code of
// every component family that shares the code space.
#ifndef ZVCM_ERRORS_H
#define ZVCM_ERRORS_H

#include <cstddef>
#include <cstdint>

namespace tarnwick {
namespace zvcm {

enum : uint32_t {
    kZvcmSuccess = 0,
    kZvcmBadEnvironment = 101001,
    kZvcmBadErrorCode = 101002,
    kZvcmBadParameter = 101011,
    kZvcmBadContext = 101012,
    kZvcmBadDevice = 101013,
    kZvcmBadDataBuffer = 101014,
    kZvcmBadDatasetMode = 101016,
    kZvcmBadTensorConfig = 101018,
    kZvcmNoHostMemory = 101022,
    kZvcmBadHostMemory = 101024,
    kZvcmWaitTimeout = 101033,
    kZvcmBadMutex = 101034,
    kZvcmBadDataType = 101041,
    kZvcmBadFloat16 = 101042,
    kZvcmBadFloat32 = 101043,
    kZvceNotImplemented = 999991,
    kZvceUnknownError = 999999,
};

// Copies the text of `code` into `buf` (at most size - 1 characters and a
// terminating zero). False, with an empty text, when the code has no text.
// `buf` must not be null and `size` must be at least 1.
bool lookupErrorText(uint32_t code, char* buf, size_t size);

// Raw firmware status words (1..99999) become codes of the firmware family:
// a non-zero low byte gives 800000 + that byte, else a non-zero second byte
// gives 803000 + that byte. Every other code is returned unchanged.
uint32_t normalizeErrorCode(uint32_t code);

// The number of codes that have a text (for the golden test).
size_t errorTextCount();

}  // namespace zvcm
}  // namespace tarnwick

#endif
