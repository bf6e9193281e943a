// Driver services of the common library: register blocks, DMA transfers,
// card-to-CPU topology, network counters, firmware upgrade, DDR bandwidth,
// GPU and VF figures, video and diagnostic commands and the DDR test.
//
// Plain functions carry the prefix zvtools_ and C linkage; each opens the
// control node, issues its request(s) and closes it again. The records that
// cross the driver boundary are in the driver interface zvtools_uapi.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zvtools_pcie_api.h"
#include "zvtools_ras.h"

// Link-ECC scan result, owned and cleared by the caller.
struct tarnwick_ecc_error_count_s {
    uint32_t ranks;        // 0, 1 or 2
    uint32_t row;          // controller row used: 0 (eight) or 1 (four)
    uint32_t controllers;  // 8, 4, or 0 when the configuration is not supported
    uint32_t samples;      // 4
    uint32_t lo[2][8][4];
    uint32_t hi[2][8][4];
    uint32_t link[2][8][2];  // count A, count B
    uint32_t mr43[2][8][2];  // MR43 bit 7, bit 23
    uint32_t lo_flag;
    uint32_t hi_flag;
};

namespace zvtools {
constexpr uint32_t kRegChunkBytes = 4u * 1024u * 1024u;  // one register-block request
constexpr uint64_t kCardPageBytes = 4096;                // alignment of card addresses
constexpr unsigned kTopoTextBytes = 10240;               // reply of the topology fetch
constexpr unsigned kIfNameMax = 31;                      // longest interface name taken

// Parses the driver's topology text into at most `capacity` records (cleared
// by the caller). Entries are separated by ";" (a trailing empty piece does
// not count), groups by "*", each group is key "[" value "]". Returns 0 and
// sets *count (when not null) to the number of entries; -1 for an unknown key,
// more entries than records or a value longer than its field.
int ParseCardCpuTopo(const char* text, zvtools_card_and_cpu_topo_s* records, unsigned capacity, int* count);

// True for an interface name of 1 to 31 characters from [A-Za-z0-9_.:-] that
// does not begin with '-'.
bool IsSafeIfName(const char* name);
}  // namespace zvtools

extern "C" {

// Register blocks: one request per 4 MiB chunk; 0 or the first failing
// request's -errno; -1 when the node cannot be opened, the buffer is null or
// len is not a multiple of 4.
int zvtools_pcie_read_reg_buf(uint64_t addr, void* buf, int len, int die_index);
int zvtools_pcie_write_reg_buf(uint64_t addr, void* buf, int len, int die_index);
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
int zvtools_pcie_read_reg_buf2(uint64_t addr, uint64_t buf, int len, int die_index);
int zvtools_pcie_write_reg_buf2(uint64_t addr, uint64_t buf, int len, int die_index);
#endif

// DMA through a dma-buf: one allocation, one mapping, one copy. The read takes
// any address and size; the write needs both 4 KiB aligned.
int zvtools_pcie_dma_read_buf(uint64_t addr, void* buf, int size, int die_index);
int zvtools_pcie_dma_write_buf(uint64_t addr, const void* buf, int size, int die_index);
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
// Direct transfers (request 0xa132) through a bounce buffer of the page-rounded
// length, so the driver never touches memory past the caller's buffer.
int zvtools_pcie_dma_trans_read_buf(uint64_t addr, void* buf, int size, int die_index);
int zvtools_pcie_dma_trans_write_buf(uint64_t addr, const void* buf, int size, int die_index);

// Network information.
int zvtools_get_mac_address(const char* name, unsigned char* mac);
int zvtools_get_rdma_bytes(const char* name, uint64_t* rx, uint64_t* tx);
int zvtools_read_netdev_counters(FILE* stream, const char* name, uint64_t* first, uint64_t* second);
#endif

// Firmware upgrade. Every refusal, EPERM included, is reported as -errno.
int zvtools_get_bmcu_xspi_version(bmcu_xspi_ver* record);
int zvtools_update_bmcu_xspi_version(int kind, flash_bmcu_xspi* image);
int zvtools_get_bmcu_upgrade_status(zvtools_upgrade_status_s* record);
int zvtools_get_xspi_upgrade_status(zvtools_upgrade_status_s* record);
int zvtools_update_fw_version(int die_index, uint32_t type, flash_bmcu_xspi* image);
int zvtools_get_log_status(void* buffer, int die_index);

// DDR bandwidth, GPU and VF figures, video and diagnostic commands, DDR test.
int zvtools_get_ddr_bandwidth(uint32_t die_index, zvtools_ddr_bandwidth_s* record, uint64_t word);
int zvtools_get_ddr_bandwidth_kx5(uint32_t die_index, zvtools_ddr_bandwidth_kx5_s* record, uint64_t word);
int zvtools_get_gfx_utilization(uint32_t die_index, uint32_t pf_index, zvtools_gfx_utilization_s* record);
int zvtools_get_gfx_memory_usage(uint32_t die_index, uint32_t pf_index, memory_usage_info_s* record);
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
int zvtools_vf_perf_read(uint32_t die_index, zvtools_vf_perf_req_s* request, void* buffer, unsigned size);
int zvtools_get_pcie_bw_monitor(uint32_t die_index, zvtools_pcie_bw_monitor_s* record);
int zvtools_get_sharememory(uint32_t die_index, int type, void* buffer, unsigned length, const uint32_t* words);
int zvtools_video_command(uint32_t die_index, zvtools_video_cmd_s* record);
int zvtools_diag_command(uint32_t die_index, zvtools_diag_cmd_s* record);
#endif
int zvtools_ddr_test_dma(SMI_IOCTL_TRANS_DATA_s* record);

}  // extern "C"
