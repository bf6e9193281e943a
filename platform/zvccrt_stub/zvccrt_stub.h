// Control interface of the stand-in accelerator runtime (tests only).
//
// Tests look these functions up with dlsym in the libzvccrt.so that the
// process has loaded, so they link without the stand-in. A whole process is
// given models through ZVCCRT_STUB_MODELS, the path of a file with one model
// a line: "<dev> <md5> <total bytes> <active bytes> <name>".
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Process entry of the process-list entry point (32 bytes).
struct ZvccStubProc {
    uint32_t host_pid;
    uint32_t container_pid;
    char container_id[16];
    uint64_t ddr_bytes;
};
static_assert(sizeof(ZvccStubProc) == 32, "process entry");

// Model entry of the model-list entry point (344 bytes).
struct ZvccStubModel {
    char md5[33];
    char name[295];
    uint64_t total;
    uint64_t active;
};
static_assert(sizeof(ZvccStubModel) == 344, "model entry");

// Entry points by index, in the order the host tools look them up.
enum ZvccStubEntry {
    ZVCC_STUB_INIT = 0,
    ZVCC_STUB_DEINIT,
    ZVCC_STUB_GET_PROCESS_NUM,
    ZVCC_STUB_GET_PROCESS_IDS,
    ZVCC_STUB_GET_DDR_OF_PROCESS,
    ZVCC_STUB_DESTROY_ALL_PROC_DDR,
    ZVCC_STUB_GET_ALL_PROC_DDR,
    ZVCC_STUB_GET_DDR_USAGE,
    ZVCC_STUB_GET_DDR_SIZE,
    ZVCC_STUB_GET_VERSION,
    ZVCC_STUB_GET_ALL_MODEL_NODE,
    ZVCC_STUB_DESTROY_ALL_MODEL_NODE,
    ZVCC_STUB_ENTRY_COUNT
};

// Calls of one entry point (any device) since the last reset.
int zvccrt_stub_calls(int entry);
// Calls of zvccrt_init / zvccrt_deinit for one device.
int zvccrt_stub_device_calls(int entry, unsigned dev);
// Forget the counters and the configured figures; results back to 0.
void zvccrt_stub_reset(void);
// Force the result of one entry point (0 = success).
void zvccrt_stub_set_result(int entry, int result);
// Figures served by the full build for one device.
void zvccrt_stub_set_ddr_size(unsigned dev, uint64_t physical, uint64_t reserved);
void zvccrt_stub_set_ddr_usage(unsigned dev, const uint64_t pairs[10]);
void zvccrt_stub_set_processes(unsigned dev, const ZvccStubProc* procs, size_t count);
void zvccrt_stub_set_models(unsigned dev, const ZvccStubModel* models, size_t count);
// Lists handed out and not yet destroyed.
int zvccrt_stub_live_lists(void);
}
