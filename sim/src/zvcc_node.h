// What other nodes share with the runtime node: a die by its position among
// all dies of the host, and the die's card memory (the memfd that the runtime
// node's descriptors are, at offset = card address).
#pragma once

#include <cstdint>
#include <memory>

#include "runtime.h"

namespace zvsim {

// The die at position ai_id among all dies of the host; null when none.
const DieSpec* DieAt(const Host& host, uint32_t ai_id);

// The die's card memory, made on first use (null with *err = errno on failure).
std::shared_ptr<ZvccDie> DieMemory(HostRuntime& rt, const DieSpec& die, int* err);

// The memfd of a die's card memory (valid while the pointer is held).
int CardMemoryFd(const ZvccDie& die);

}  // namespace zvsim
