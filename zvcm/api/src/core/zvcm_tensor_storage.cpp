// Interim: card memory straight through the runtime module, host memory from
// the heap (4096-byte aligned), until the runtime call layer provides both.
#include "zvcm_tensor_storage.h"

#include <cstdlib>

#include "zvcm_module.h"

namespace tarnwick {
namespace zvcm {
namespace storage {

uint32_t mallocCard(uint32_t dev, uint64_t size, uint64_t* addr) {
    *addr = 0;
    if (dev == 0xFFFFFFFFu) return 101013;
    return RTModule::instance().malloc(dev, size, addr);
}

uint32_t freeCard(uint32_t dev, uint64_t addr) {
    if (dev == 0xFFFFFFFFu) return 101013;
    return RTModule::instance().free(dev, addr);
}

uint32_t mallocHost(uint64_t size, void** ptr) {
    *ptr = nullptr;
    if (posix_memalign(ptr, 4096, size) != 0) {
        *ptr = nullptr;
        return 101022;
    }
    return 0;
}

uint32_t freeHost(void* ptr) {
    std::free(ptr);
    return 0;
}

}  // namespace storage
}  // namespace zvcm
}  // namespace tarnwick
