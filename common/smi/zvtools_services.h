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

#pragma pack(pop)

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
int zvtools_pcie_read_reg_buf2(uint64_t addr, uint64_t buf, int len, int die_index);
int zvtools_pcie_write_reg_buf2(uint64_t addr, uint64_t buf, int len, int die_index);

// DMA through a dma-buf: one allocation, one mapping, one copy. The read takes
// any address and size; the write needs both 4 KiB aligned.
int zvtools_pcie_dma_read_buf(uint64_t addr, void* buf, int size, int die_index);
int zvtools_pcie_dma_write_buf(uint64_t addr, const void* buf, int size, int die_index);
// Direct transfers (request 0xa132) through a bounce buffer of the page-rounded
// length, so the driver never touches memory past the caller's buffer.
int zvtools_pcie_dma_trans_read_buf(uint64_t addr, void* buf, int size, int die_index);
int zvtools_pcie_dma_trans_write_buf(uint64_t addr, const void* buf, int size, int die_index);

// Network information.
int zvtools_get_mac_address(const char* name, unsigned char* mac);
int zvtools_get_rdma_bytes(const char* name, uint64_t* rx, uint64_t* tx);
int zvtools_read_netdev_counters(FILE* stream, const char* name, uint64_t* first, uint64_t* second);

}  // extern "C"
