// The storage a tensor takes and gives back: shared card memory on an
// explicit device, and host memory.
#ifndef ZVCM_TENSOR_STORAGE_H
#define ZVCM_TENSOR_STORAGE_H

#include <cstdint>

namespace tarnwick {
namespace zvcm {
namespace storage {

uint32_t mallocCard(uint32_t dev, uint64_t size, uint64_t* addr);
uint32_t freeCard(uint32_t dev, uint64_t addr);
uint32_t mallocHost(uint64_t size, void** ptr);
uint32_t freeHost(void* ptr);

}  // namespace storage
}  // namespace zvcm
}  // namespace tarnwick

#endif
