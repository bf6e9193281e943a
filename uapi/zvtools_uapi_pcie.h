// Answers of the PCIe sub-commands (request 0xa119, the fetch record's flag):
// the card-to-CPU topology (25), the DDR bandwidth (24) and DDR counters (29),
// the GPU figures (26) and the VF figures (30, 31), the PCIe bandwidth monitor
// (32), and the video (33) and diagnostic (34) commands. The RAS records (28)
// and the runtime records (21 to 23) have headers of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zv_uapi_layout.h"

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Card-to-CPU topology (PCIe sub-command 25)
// ---------------------------------------------------------------------------
struct zvtools_card_and_cpu_topo_s {
    char pci_name[32];
    char node_cpus[32];  // CPU list of the card's NUMA node, or "N/A"
    char numa_node[8];   // NUMA node number, or "N/A"
};
ZV_RECORD(zvtools_card_and_cpu_topo_s, 72, ZV_AT(node_cpus, 32), ZV_AT(numa_node, 64));

// ---------------------------------------------------------------------------
// DDR bandwidth, GPU and VF figures, video and diagnostic commands
// ---------------------------------------------------------------------------
struct zvtools_ddr_rate_s {
    uint64_t upstream;    // read from DDR
    uint64_t downstream;  // written to DDR
};
static_assert(sizeof(zvtools_ddr_rate_s) == 16, "rate pair");

constexpr unsigned ZVTOOLS_DDR_MC = 16;
constexpr unsigned ZVTOOLS_DDR_PORTS = 16;

// kx9 DDR bandwidth (sub-command 24).
struct zvtools_ddr_bandwidth_s {
    zvtools_ddr_rate_s mc[ZVTOOLS_DDR_MC];  // MB/s
    int64_t sample_interval_us;
    zvtools_ddr_rate_s first[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
    zvtools_ddr_rate_s second[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
};
ZV_RECORD(zvtools_ddr_bandwidth_s, 8456, ZV_AT(sample_interval_us, 256), ZV_AT(first, 264), ZV_AT(second, 4360));

// kx5 DDR counters (sub-command 29).
struct zvtools_ddr_bandwidth_kx5_s {
    uint64_t sample_interval_us;
    zvtools_ddr_rate_s first[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
    zvtools_ddr_rate_s second[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
};
ZV_RECORD(zvtools_ddr_bandwidth_kx5_s, 8200, ZV_AT(first, 8), ZV_AT(second, 4104));

// Rates computed from the kx5 counters (MB/s); controllers 0-3, ports 0-4 filled.
struct tarnwick_ddr_bandwidth_data_s {
    zvtools_ddr_rate_s rate[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
};
static_assert(sizeof(tarnwick_ddr_bandwidth_data_s) == 4096, "kx5 rate grid");

constexpr unsigned ZVTOOLS_GFX_PF_MAX = 128;

struct zvtools_gfx_pf_list_s {
    uint32_t count;
    uint32_t pf[ZVTOOLS_GFX_PF_MAX];
    uint8_t reserved[12];
};
static_assert(sizeof(zvtools_gfx_pf_list_s) == 528, "PF list");

struct zvtools_gfx_utilization_entry_s {
    uint32_t pf_index;
    uint32_t utilization;
};
struct zvtools_gfx_utilization_s {
    uint32_t pf_num;
    zvtools_gfx_utilization_entry_s entry[ZVTOOLS_GFX_PF_MAX];
};
static_assert(sizeof(zvtools_gfx_utilization_s) == 1028, "GPU utilisation record");

struct memory_usage_info_entry_s {
    uint32_t pf_index;
    int64_t MemoryTotal;
    int64_t MemoryUsageKMalloc;
    int64_t MemoryUsageKMallocMax;
    int64_t MemoryUsageVMalloc;
    int64_t MemoryUsageVMallocMax;
    int64_t MemoryUsageAllocPTu32_MemoryUMA;
    int64_t MemoryUsageAllocPTu32_MemoryUMAMax;
    int64_t MemoryUsageVMapPTUMA;
    int64_t MemoryUsageVMapPTUMAMax;
    int64_t MemoryUsageAllocPTu32_MemoryLMA;
    int64_t MemoryUsageAllocPTu32_MemoryLMAMax;
    int64_t MemoryUsageIORemapPTLMA;
    int64_t MemoryUsageIORemapPTLMAMax;
    int64_t MemoryUsageAllocGPUMemLMA;
    int64_t MemoryUsageAllocGPUMemLMAMax;
    int64_t MemoryUsageAllocGPUMemUMA;
    int64_t MemoryUsageAllocGPUMemUMAMax;
    int64_t MemoryUsageAllocGPUMemUMAPool;
    int64_t MemoryUsageAllocGPUMemUMAPoolMax;
    int64_t MemoryUsageMappedGPUMemUMA_LMA;
    int64_t MemoryUsageMappedGPUMemUMA_LMAMax;
    int64_t MemoryUsageDmaBufImport;
    int64_t MemoryUsageDmaBufImportMax;
    int64_t MemoryUsageDisplay_Heap_Size;
    int64_t MemoryUsageDisplay_Heap_Use;
};
static_assert(sizeof(memory_usage_info_entry_s) == 204, "GPU memory entry");
struct memory_usage_info_s {
    uint32_t pf_num;
    memory_usage_info_entry_s entry[ZVTOOLS_GFX_PF_MAX];
};
ZV_RECORD(memory_usage_info_s, 26116, ZV_AT(entry[0].MemoryTotal, 8), ZV_AT(entry[0].MemoryUsageAllocGPUMemLMA, 112));

struct zvtools_vf_perf_req_s {
    uint32_t reserved;
    uint32_t info_type;  // 0 graphics, 1 video
    uint32_t vf_mask;    // bit n = VF n
};
static_assert(sizeof(zvtools_vf_perf_req_s) == 12, "VF request");
constexpr unsigned ZVTOOLS_VF_PERF_HEAD = 12;
constexpr unsigned ZVTOOLS_VF_GFX_BYTES = 128;
constexpr unsigned ZVTOOLS_VF_VIDEO_BYTES = 1047552;  // 1 MiB less 1 KiB

struct zvtools_pcie_bw_link_s {
    int32_t up_result;
    uint64_t up_count;
    int32_t down_result;
    uint64_t down_count;
};
static_assert(sizeof(zvtools_pcie_bw_link_s) == 24, "PCIe link entry");
struct zvtools_pcie_bw_monitor_s {
    uint8_t reserved[8];
    uint64_t timestamp_ns;
    zvtools_pcie_bw_link_s link[3];  // 0 host, 1 previous, 2 next
};
ZV_RECORD(zvtools_pcie_bw_monitor_s, 88, ZV_AT(link, 16));

struct zvtools_video_cmd_s {
    uint32_t reserved0;
    uint32_t die_index;
    uint8_t reserved1[8];
    uint32_t sub_cmd;
    uint8_t body[18432];
};
ZV_RECORD(zvtools_video_cmd_s, 18452, ZV_AT(die_index, 4), ZV_AT(sub_cmd, 16));

struct zvtools_diag_cmd_s {
    uint32_t reserved0;
    uint32_t die_index;
    uint32_t sub_cmd;
    uint32_t reserved1;
};
ZV_FIELDS(zvtools_diag_cmd_s, ZV_AT(die_index, 4), ZV_AT(sub_cmd, 8));

#pragma pack(pop)
