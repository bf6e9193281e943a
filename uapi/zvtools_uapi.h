// The driver interface of the control node /dev/zvtools, whole: one header per
// request family, all of them included here.
//
//   zvtools_uapi_ctl.h      the node, its request numbers, the application
//                           categories, the die index and the small requests
//   zvtools_uapi_fetch.h    the firmware and PCIe command paths, the firmware
//                           command codes and the PCIe sub-commands
//   zvtools_uapi_devinfo.h  the device-information records (v2 in its two
//                           layouts, v1.5, v1)
//   zvtools_uapi_memory.h   register blocks, DMA and the DDR test
//   zvtools_uapi_pcie.h     answers of the PCIe sub-commands
//   zvtools_uapi_ras.h      RAS event records
//   zvtools_uapi_runtime.h  the runtime's zones, processes and heartbeats
//   zvtools_uapi_upgrade.h  firmware upgrade and the firmware log status
//   zvtools_uapi_perf.h     performance monitors, debugger messages, core
//                           time sync and the profiler checkpoints
//
// Every record is little-endian and packed exactly; the table after each
// record (zv_uapi_layout.h) pins its size and every documented offset. The
// common library and the card simulator both build on these headers, so the
// two sides cannot drift apart.
#pragma once

#include "zvtools_uapi_ctl.h"
#include "zvtools_uapi_devinfo.h"
#include "zvtools_uapi_fetch.h"
#include "zvtools_uapi_memory.h"
#include "zvtools_uapi_pcie.h"
#include "zvtools_uapi_perf.h"
#include "zvtools_uapi_ras.h"
#include "zvtools_uapi_runtime.h"
#include "zvtools_uapi_upgrade.h"
