// PCIe-path services of the firmware command catalogue and the runtime
// bookkeeping: tool command 241 operations, runtime information (21),
// current process (22), heartbeat history (23) and the ring-buffer area (27).
// The PCIe dispatcher hands a request to CatalogueFetch when CatalogueServes
// says the sub-command is one of these.
#pragma once

#include <cstdint>

#include "runtime.h"
#include "wire.h"

namespace zvsim {

bool CatalogueServes(uint32_t sub);

// Answers one 0xa119 request whose record was read into rec; head is the 241
// header when one was sent. Writes the record back; returns 0 or -errno.
int CatalogueFetch(Call& call, wire::TransData& rec, const wire::CmdHeader* head);

}  // namespace zvsim
