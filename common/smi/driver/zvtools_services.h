// Driver services of the common library: register blocks, DMA transfers,
// card-to-CPU topology, network counters, firmware upgrade, DDR bandwidth,
// GPU and VF figures, video and diagnostic commands and the DDR test.
//
// Plain functions carry the prefix zvtools_ and C linkage; each opens the
// control node, issues its request(s) and closes it again. Records that cross
// the driver boundary are packed, with their sizes and offsets pinned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zvtools_pcie_api.h"
#include "zvtools_ras.h"

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Register blocks (requests 0xa121, 0xa122, 0xa133, 0xa134)
// ---------------------------------------------------------------------------
struct zvtools_reg_buf_s {
    uint32_t die_index;
    uint64_t addr;  // card-side address of this chunk
    uint32_t len;   // bytes in this chunk
    uint64_t buf;   // host buffer address of this chunk
    uint64_t reserved;
};
static_assert(sizeof(zvtools_reg_buf_s) == 32, "register-block record");
static_assert(offsetof(zvtools_reg_buf_s, addr) == 4, "register-block record");
static_assert(offsetof(zvtools_reg_buf_s, len) == 12, "register-block record");
static_assert(offsetof(zvtools_reg_buf_s, buf) == 16, "register-block record");
static_assert(offsetof(zvtools_reg_buf_s, reserved) == 24, "register-block record");

// ---------------------------------------------------------------------------
// DMA (requests 0xa11f, 0xa120, 0xa132)
// ---------------------------------------------------------------------------
struct zvtools_dma_alloc_s {
    uint32_t length;     // page-rounded transfer length
    int32_t dma_buf_fd;  // -1 going in; the driver's dma-buf descriptor coming back
    uint32_t die_index;
    uint8_t reserved[20];
};
static_assert(sizeof(zvtools_dma_alloc_s) == 32, "DMA allocation record");
static_assert(offsetof(zvtools_dma_alloc_s, dma_buf_fd) == 4, "DMA allocation record");
static_assert(offsetof(zvtools_dma_alloc_s, die_index) == 8, "DMA allocation record");

struct zvtools_dma_start_s {
    uint32_t direction;  // 1 card to host, 0 host to card
    int32_t dma_buf_fd;
    uint64_t card_addr;  // 4 KiB aligned
    uint32_t length;     // page-rounded length
    uint32_t die_index;
};
static_assert(sizeof(zvtools_dma_start_s) == 24, "DMA start record");
static_assert(offsetof(zvtools_dma_start_s, card_addr) == 8, "DMA start record");
static_assert(offsetof(zvtools_dma_start_s, length) == 16, "DMA start record");
static_assert(offsetof(zvtools_dma_start_s, die_index) == 20, "DMA start record");

struct zvtools_dma_trans_s {
    uint32_t direction;  // 1 read, 0 write
    uint64_t host_buf;   // host buffer of `length` bytes
    uint64_t card_addr;  // as given (not aligned down)
    uint32_t length;     // ((card_addr mod 4096) + size) rounded up to pages
    uint32_t die_index;
    int32_t dma_buf_fd;  // -1: no dma-buf
};
static_assert(sizeof(zvtools_dma_trans_s) == 32, "direct DMA record");
static_assert(offsetof(zvtools_dma_trans_s, host_buf) == 4, "direct DMA record");
static_assert(offsetof(zvtools_dma_trans_s, card_addr) == 12, "direct DMA record");
static_assert(offsetof(zvtools_dma_trans_s, length) == 20, "direct DMA record");
static_assert(offsetof(zvtools_dma_trans_s, die_index) == 24, "direct DMA record");
static_assert(offsetof(zvtools_dma_trans_s, dma_buf_fd) == 28, "direct DMA record");

// ---------------------------------------------------------------------------
// Card-to-CPU topology (PCIe sub-command 25)
// ---------------------------------------------------------------------------
struct zvtools_card_and_cpu_topo_s {
    char pci_name[32];
    char node_cpus[32];  // CPU list of the card's NUMA node, or "N/A"
    char numa_node[8];   // NUMA node number, or "N/A"
};
static_assert(sizeof(zvtools_card_and_cpu_topo_s) == 72, "topology record");
static_assert(offsetof(zvtools_card_and_cpu_topo_s, node_cpus) == 32, "topology record");
static_assert(offsetof(zvtools_card_and_cpu_topo_s, numa_node) == 64, "topology record");

// ---------------------------------------------------------------------------
// Performance monitors and debugger messages (requests 0xa151, 0xa182, 0xa183)
// ---------------------------------------------------------------------------
struct tAddrVal {
    uint64_t nAddr;  // register address
    uint32_t nLen;   // bytes to write
    uint64_t pcBuf;  // address of the value bytes
};
static_assert(sizeof(tAddrVal) == 20, "monitor write descriptor");
static_assert(offsetof(tAddrVal, nLen) == 8, "monitor write descriptor");
static_assert(offsetof(tAddrVal, pcBuf) == 12, "monitor write descriptor");

struct zvtools_debugger_msg_s {
    uint32_t word;
    uint64_t buf;
};
static_assert(sizeof(zvtools_debugger_msg_s) == 12, "debugger record");

// ---------------------------------------------------------------------------
// DDR bandwidth, GPU and VF figures, video and diagnostic commands, DDR test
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
static_assert(sizeof(zvtools_ddr_bandwidth_s) == 8456, "kx9 DDR bandwidth record");
static_assert(offsetof(zvtools_ddr_bandwidth_s, sample_interval_us) == 256, "kx9 DDR bandwidth record");
static_assert(offsetof(zvtools_ddr_bandwidth_s, first) == 264, "kx9 DDR bandwidth record");
static_assert(offsetof(zvtools_ddr_bandwidth_s, second) == 4360, "kx9 DDR bandwidth record");

// kx5 DDR counters (sub-command 29).
struct zvtools_ddr_bandwidth_kx5_s {
    uint64_t sample_interval_us;
    zvtools_ddr_rate_s first[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
    zvtools_ddr_rate_s second[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
};
static_assert(sizeof(zvtools_ddr_bandwidth_kx5_s) == 8200, "kx5 DDR counter record");
static_assert(offsetof(zvtools_ddr_bandwidth_kx5_s, first) == 8, "kx5 DDR counter record");
static_assert(offsetof(zvtools_ddr_bandwidth_kx5_s, second) == 4104, "kx5 DDR counter record");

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
static_assert(sizeof(memory_usage_info_s) == 26116, "GPU memory record");
static_assert(offsetof(memory_usage_info_s, entry) + offsetof(memory_usage_info_entry_s, MemoryTotal) == 8,
              "MemoryTotal of the first entry at 8");
static_assert(offsetof(memory_usage_info_s, entry) + offsetof(memory_usage_info_entry_s, MemoryUsageAllocGPUMemLMA) ==
                  112,
              "MemoryUsageAllocGPUMemLMA of the first entry at 112");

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
static_assert(sizeof(zvtools_pcie_bw_monitor_s) == 88, "PCIe bandwidth monitor record");
static_assert(offsetof(zvtools_pcie_bw_monitor_s, link) == 16, "PCIe bandwidth monitor record");

struct zvtools_video_cmd_s {
    uint32_t reserved0;
    uint32_t die_index;
    uint8_t reserved1[8];
    uint32_t sub_cmd;
    uint8_t body[18432];
};
static_assert(sizeof(zvtools_video_cmd_s) == 18452, "video command record");
static_assert(offsetof(zvtools_video_cmd_s, die_index) == 4, "video command record");
static_assert(offsetof(zvtools_video_cmd_s, sub_cmd) == 16, "video command record");

struct zvtools_diag_cmd_s {
    uint32_t reserved0;
    uint32_t die_index;
    uint32_t sub_cmd;
    uint32_t reserved1;
};
static_assert(offsetof(zvtools_diag_cmd_s, die_index) == 4, "diagnostic record");
static_assert(offsetof(zvtools_diag_cmd_s, sub_cmd) == 8, "diagnostic record");

struct zvtools_ddr_test_block_s {
    uint32_t die_index;
    uint32_t size;
    uint32_t arg;       // descriptor or argument
    uint64_t dev_addr;  // device address
    uint8_t reserved[12];
    uint32_t word32;
    uint32_t word36;
};
static_assert(sizeof(zvtools_ddr_test_block_s) == 40, "DDR test block");
static_assert(offsetof(zvtools_ddr_test_block_s, dev_addr) == 12, "DDR test block");
static_assert(offsetof(zvtools_ddr_test_block_s, word32) == 32, "DDR test block");

struct zvtools_ddr_test_cmd_s {
    uint32_t reserved0;
    uint32_t kind;  // 1 allocate, 3 start, 4 peer-to-peer, 5 device-to-device
    uint8_t reserved1[16];
    uint32_t arg;
    uint32_t suc_cnt;
    uint32_t fail_cnt;
    uint8_t reserved2[256];
    zvtools_ddr_test_block_s a;
    zvtools_ddr_test_block_s b;
};
static_assert(sizeof(zvtools_ddr_test_cmd_s) == 372, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, kind) == 4, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, arg) == 24, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, suc_cnt) == 28, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, fail_cnt) == 32, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, a) == 292, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, b) == 332, "DDR test command");
constexpr unsigned ZVTOOLS_DDR_TEST_BUF = 512;
constexpr unsigned ZVTOOLS_DDR_TEST_FD_OFFSET = 300;

// ---------------------------------------------------------------------------
// Firmware upgrade (requests 0xa128-0xa12b, 0xa20b, 0xa11e)
// ---------------------------------------------------------------------------
struct bmcu_xspi_ver {
    uint32_t buf_size;
    uint32_t die_index;
    char bmcu_active[32];
    char bmcu_backup[32];
    uint32_t die_num;
    char xpi_ver1[32];
    char xpi_ver2[32];
};
static_assert(offsetof(bmcu_xspi_ver, bmcu_active) == 8, "version record");
static_assert(offsetof(bmcu_xspi_ver, bmcu_backup) == 40, "version record");
static_assert(offsetof(bmcu_xspi_ver, die_num) == 72, "version record");
static_assert(offsetof(bmcu_xspi_ver, xpi_ver1) == 76, "version record");
static_assert(offsetof(bmcu_xspi_ver, xpi_ver2) == 108, "version record");

// Image record handed over for every upgrade; buf_size image bytes follow.
struct flash_bmcu_xspi {
    uint32_t die_index;
    uint32_t buf_size;
    uint8_t image[1];
};
static_assert(offsetof(flash_bmcu_xspi, image) == 8, "image record");

struct zvtools_upgrade_status_s {
    uint32_t die_index;
    uint32_t kind;    // 0 BMCU, 1 XSPI
    uint32_t status;  // filled by the driver
};
static_assert(sizeof(zvtools_upgrade_status_s) == 12, "upgrade-status record");

struct zvtools_fw_update_s {
    uint32_t type;  // 5 PMCU, 6 BL0 (full image)
    uint32_t die_index;
    uint8_t reserved0[36];
    uint32_t length;
    uint64_t image;
    uint8_t reserved1[60];
};
static_assert(sizeof(zvtools_fw_update_s) == 116, "firmware upgrade record");
static_assert(offsetof(zvtools_fw_update_s, length) == 44, "firmware upgrade record");
static_assert(offsetof(zvtools_fw_update_s, image) == 48, "firmware upgrade record");

struct zvtools_log_status_s {
    uint32_t die_index;
    uint32_t size;   // 500
    uint32_t flags;  // 0x80000000
    uint64_t buf;
};
static_assert(sizeof(zvtools_log_status_s) == 20, "log-status record");
static_assert(offsetof(zvtools_log_status_s, buf) == 12, "log-status record");

#pragma pack(pop)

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
constexpr unsigned kTopoSubCommand = 25;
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
