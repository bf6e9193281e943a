// The driver interface of a die's runtime node /dev/zvcc<N>: request numbers
// (type letter 'V') and the packed little-endian records the accelerator
// runtime exchanges with the driver. Shared by the runtime (runtime/) and the
// card simulator (sim/).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zv_uapi_layout.h"

#define ZVCC_NODE_PREFIX "/dev/zvcc"

// _IOC(dir, 'V', nr, size): dir 1 write, 2 read, 3 both, 0 none.
constexpr unsigned long zvcc_ioc(unsigned dir, unsigned nr, unsigned size)
{
    return (static_cast<unsigned long>(dir) << 30) | (static_cast<unsigned long>(size) << 16) | (0x56ul << 8) | nr;
}

constexpr unsigned long ZVCC_RUN_MODEL = 0x40205602;
constexpr unsigned long ZVCC_RUN_STREAM = 0x40205603;
constexpr unsigned long ZVCC_LOAD_MODEL = 0x40205604;
constexpr unsigned long ZVCC_GET_CURRENT_PID = 0x80205608;
constexpr unsigned long ZVCC_GET_PROCESS = 0xc0205609;
constexpr unsigned long ZVCC_GET_OUT_DESC = 0xc0205611;
constexpr unsigned long ZVCC_CP_DIE2DIE = 0x40205613;
constexpr unsigned long ZVCC_RD_VERSION = 0x80045614;
constexpr unsigned long ZVCC_RD_FW_STATUS = 0x80045615;
constexpr unsigned long ZVCC_RD_SOC = 0x80985621;
constexpr unsigned long CMD_RD_ZONE = 0xc0585622;
constexpr unsigned long ZVCC_RD_VDSP = 0xc0185623;
constexpr unsigned long CMD_RD_DLC = 0xc0405624;
constexpr unsigned long CMD_RD_SSRAM = 0xc0185625;
constexpr unsigned long CMD_RD_ODAM = 0xc0185626;
constexpr unsigned long CMD_RD_BAR = 0xc0205628;
constexpr unsigned long ZVCC_RD_ODSP = 0xc0185629;
constexpr unsigned long ZVCC_DDR_OVERFLOW = 0x00005630;
constexpr unsigned long ZVCC_DDR_TO_BAR = 0xc0105631;
constexpr unsigned long ZVCC_SHMRE_ALLOC = 0xc0245681;
constexpr unsigned long ZVCC_SHMRE_FREE = 0xc0145682;
constexpr unsigned long ZVCC_VDSP_GET = 0xc0045683;
constexpr unsigned long ZVCC_VDSP_PUT = 0xc0045684;
constexpr unsigned long ZVCC_REGISTER_OPERATOR = 0xc0285685;
constexpr unsigned long ZVCC_UNREGISTER_OPERATOR = 0xc0185686;
constexpr unsigned long ZVCC_LOAD_OPERATOR = 0xc0385687;
constexpr unsigned long ZVCC_ALLOC_DMA_BUF = 0xc01056a0;
constexpr unsigned long ZVCC_TRIGGER_DMA_BUF = 0xc01856a1;

#pragma pack(push, 1)

// ZVCC_RD_SOC: the die's SOC record.
struct soc_info {
    uint16_t dev_type;  // 0 kx5, 1 kx5 harvest, 2 kx9
    uint16_t zvcc_id;
    uint16_t render_id;
    uint32_t harvest_core_flag;
    uint8_t enabled_core_num;
    uint8_t core_num;
    uint8_t bar_num;
    uint8_t zone_num;
    uint8_t vdsp_num;
    uint8_t ssram_num;
    uint8_t odma_num;
    uint8_t odma_snum;
    uint8_t odma_bnum;
    uint8_t ctrans_bnum;
    uint16_t alig_ssram;
    uint16_t alig_wdbuf_conv;
    uint16_t alig_wdbuf_fc_gemm;
    uint32_t wdma_bud;
    uint32_t odma_bud;
    uint32_t throttle_max_bound;
    uint32_t capacity_ratio;
    uint32_t capacity_base;
    uint64_t wdbuf_broadcast_base;
    uint64_t ddr_total_size;
    uint64_t ddr_2_bit_ecc_start;
    uint64_t video_phys_addr;
    uint64_t video_soc_addr;
    uint64_t video_size;
    uint16_t prop_word0;  // passed on by zvccrt_get_dev_properties
    uint16_t prop_word1;
    uint64_t prop_value;
    uint8_t reserved[46];
};
ZV_RECORD(soc_info, 152, ZV_AT(harvest_core_flag, 6), ZV_AT(enabled_core_num, 10), ZV_AT(ctrans_bnum, 19),
          ZV_AT(alig_ssram, 20), ZV_AT(wdma_bud, 26), ZV_AT(odma_bud, 30), ZV_AT(capacity_base, 42),
          ZV_AT(wdbuf_broadcast_base, 46), ZV_AT(ddr_total_size, 54), ZV_AT(video_phys_addr, 70),
          ZV_AT(video_soc_addr, 78), ZV_AT(video_size, 86), ZV_AT(prop_word0, 94), ZV_AT(prop_word1, 96),
          ZV_AT(prop_value, 98), ZV_AT(reserved, 106));

struct zvcc_bank_s {
    uint64_t base;
    uint64_t size;
};
static_assert(sizeof(zvcc_bank_s) == 16, "bank");

// CMD_RD_ZONE (in: zone index in `id`).
struct zvcc_zone_s {
    uint32_t id;
    uint32_t zone_type;
    uint32_t alig_ddr_start;
    uint32_t entry;
    uint8_t bank_num;
    uint32_t entry2;  // firmware address of bank 1
    uint8_t unused[3];
    zvcc_bank_s banks[4];
};
ZV_RECORD(zvcc_zone_s, 88, ZV_AT(bank_num, 16), ZV_AT(entry2, 17), ZV_AT(banks, 24));

// CMD_RD_DLC (in: core index in `id`).
struct zvcc_dlc_s {
    uint32_t id;
    uint32_t core_flag;
    uint32_t wdma_fw_entry;
    uint32_t unused0;
    uint64_t csr_base;
    uint64_t csr_size;
    uint32_t wdbuf_bank_num;
    uint32_t unused1;
    uint64_t wdbuf_bank_size;
    uint64_t wdbuf_base;
    uint64_t wdbuf_size;
};
ZV_RECORD(zvcc_dlc_s, 64, ZV_AT(csr_base, 16), ZV_AT(wdbuf_bank_num, 32), ZV_AT(wdbuf_bank_size, 40),
          ZV_AT(wdbuf_size, 56));

// CMD_RD_SSRAM, CMD_RD_ODAM, ZVCC_RD_VDSP, ZVCC_RD_ODSP (in: index in `id`).
struct zvcc_range_s {
    uint32_t id;
    uint32_t unused;
    uint64_t base;
    uint64_t size;
};
ZV_RECORD(zvcc_range_s, 24, ZV_AT(base, 8));

// CMD_RD_BAR (in: index in `id`).
struct zvcc_bar_s {
    uint32_t id;
    uint32_t unused;
    uint64_t ddr_base;
    uint64_t base;  // bus address
    uint64_t size;
};
ZV_RECORD(zvcc_bar_s, 32, ZV_AT(ddr_base, 8), ZV_AT(base, 16));

struct zvcc_shmre_alloc_s {
    uint32_t zone;  // 0, 1 or 3
    uint64_t addr;  // out
    uint64_t size;
    uint64_t boundary;   // 0 none
    uint64_t alignment;  // 0 none
};
ZV_RECORD(zvcc_shmre_alloc_s, 36, ZV_AT(addr, 4), ZV_AT(size, 12), ZV_AT(boundary, 20), ZV_AT(alignment, 28));

struct zvcc_shmre_free_s {
    uint32_t zone;
    uint64_t addr;
    uint64_t zero;
};
ZV_RECORD(zvcc_shmre_free_s, 20, ZV_AT(addr, 4));

struct zvcc_ddr_to_bar_s {
    uint64_t ddr_addr;
    uint64_t bar_addr;  // out; 0 none
};
static_assert(sizeof(zvcc_ddr_to_bar_s) == 16, "ddr to bar");

// ZVCC_GET_CURRENT_PID (out).
struct zvcc_current_pid_s {
    uint32_t pid;
    uint32_t word1;
    uint64_t identity;
    uint32_t word4;
    uint8_t unused[12];
};
ZV_RECORD(zvcc_current_pid_s, 32, ZV_AT(identity, 8), ZV_AT(word4, 16));

// ZVCC_GET_PROCESS (in: pid; out: status word, bits 0-1 the status).
struct zvcc_get_process_s {
    uint32_t pid;
    uint8_t unused0[16];
    uint32_t status;
    uint8_t unused1[8];
};
ZV_RECORD(zvcc_get_process_s, 32, ZV_AT(status, 20));

// ZVCC_GET_OUT_DESC (in: stream id at word 2).
struct zvcc_out_desc_s {
    uint32_t word0;
    uint32_t word1;
    uint32_t stream_id;
    uint32_t word3;
    uint32_t desc_addr;  // firmware-side address of the run's descriptor block
    int32_t final_mark;  // negative: last output of its run
    uint32_t result;
    uint32_t word7;
};
ZV_RECORD(zvcc_out_desc_s, 32, ZV_AT(stream_id, 8), ZV_AT(final_mark, 20));

// ZVCC_RUN_STREAM: u32 words; 0 VDSP index, 2 stream id or run tag, 4 the
// firmware address of the run's descriptor block, the others the caller's.
struct zvcc_run_stream_s {
    uint32_t word[8];
};
static_assert(sizeof(zvcc_run_stream_s) == 32, "run stream");

// ZVCC_LOAD_MODEL: the entry address (the card's view) of a model info image
// whose bytes are already in card memory.
struct zvcc_load_model_s {
    uint8_t zero0[16];
    uint32_t entry;
    uint8_t zero1[12];
};
ZV_RECORD(zvcc_load_model_s, 32, ZV_AT(entry, 16));

// ZVCC_RUN_MODEL: one run of a loaded model; its output carries the run id.
struct zvcc_run_model_s {
    uint32_t zero0[2];
    uint32_t run_id;
    uint32_t zero1;
    uint32_t entry;
    uint8_t zero2[12];
};
ZV_RECORD(zvcc_run_model_s, 32, ZV_AT(run_id, 8), ZV_AT(entry, 16));

// The first word of every item header of a run descriptor block.
constexpr uint32_t ZVCC_RUN_BLOCK_MAGIC = 0x26252423;

// ZVCC_CP_DIE2DIE: direction 1 copies local to remote, 0 remote to local;
// card addresses are 40-bit little-endian.
struct zvcc_cp_die2die_s {
    uint32_t remote_die;  // the remote die's runtime-node number
    uint32_t size;
    uint8_t direction;
    uint8_t zero;
    uint8_t local_addr[5];
    uint8_t remote_addr[5];
    uint8_t unused[12];
};
ZV_RECORD(zvcc_cp_die2die_s, 32, ZV_AT(local_addr, 10), ZV_AT(remote_addr, 15));

// Operator kinds: 0 VDSP (zone 2), 1 ODSP (zone 4).
struct zvcc_register_operator_s {
    uint32_t kind;
    uint32_t id[4];
    uint32_t status;    // out: 3 = the device was reset before this registration
    uint64_t dev_addr;  // out
    uint64_t size;      // in: image size
};
ZV_RECORD(zvcc_register_operator_s, 40, ZV_AT(status, 20), ZV_AT(dev_addr, 24));

struct zvcc_unregister_operator_s {
    uint32_t kind;
    uint32_t id[4];
    uint32_t zero;
};
static_assert(sizeof(zvcc_unregister_operator_s) == 24, "unregister operator");

struct zvcc_load_operator_s {
    uint32_t zero0;
    uint32_t pid;  // out
    uint32_t kind;
    uint32_t zero1;
    uint32_t op_addr;
    uint32_t size;
    uint64_t src;  // host address of the bytes
    uint64_t dst;  // card address they go to
    uint32_t id[4];
};
ZV_RECORD(zvcc_load_operator_s, 56, ZV_AT(op_addr, 16), ZV_AT(src, 24), ZV_AT(id, 40));

struct zvcc_alloc_dma_buf_s {
    uint32_t size;
    int32_t fd;  // out
    uint64_t zero;
};
ZV_RECORD(zvcc_alloc_dma_buf_s, 16, ZV_AT(fd, 4));

// ZVCC_TRIGGER_DMA_BUF: direction 0 buffer to card, 1 card to buffer.
struct zvcc_trigger_dma_buf_s {
    uint32_t direction;
    int32_t fd;
    uint64_t ddr_addr;
    uint32_t size;
    uint32_t zero;
};
ZV_RECORD(zvcc_trigger_dma_buf_s, 24, ZV_AT(ddr_addr, 8), ZV_AT(size, 16));

#pragma pack(pop)

// Every request's size and direction agree with its record.
ZV_PINS("zvcc requests: size and direction agree with the record", {ZVCC_RD_VERSION, zvcc_ioc(2, 0x14, 4)},
        {ZVCC_RD_FW_STATUS, zvcc_ioc(2, 0x15, 4)}, {ZVCC_RD_SOC, zvcc_ioc(2, 0x21, sizeof(soc_info))},
        {CMD_RD_ZONE, zvcc_ioc(3, 0x22, sizeof(zvcc_zone_s))}, {ZVCC_RD_VDSP, zvcc_ioc(3, 0x23, sizeof(zvcc_range_s))},
        {CMD_RD_DLC, zvcc_ioc(3, 0x24, sizeof(zvcc_dlc_s))}, {CMD_RD_SSRAM, zvcc_ioc(3, 0x25, sizeof(zvcc_range_s))},
        {CMD_RD_ODAM, zvcc_ioc(3, 0x26, sizeof(zvcc_range_s))}, {CMD_RD_BAR, zvcc_ioc(3, 0x28, sizeof(zvcc_bar_s))},
        {ZVCC_RD_ODSP, zvcc_ioc(3, 0x29, sizeof(zvcc_range_s))}, {ZVCC_DDR_OVERFLOW, zvcc_ioc(0, 0x30, 0)},
        {ZVCC_DDR_TO_BAR, zvcc_ioc(3, 0x31, sizeof(zvcc_ddr_to_bar_s))},
        {ZVCC_SHMRE_ALLOC, zvcc_ioc(3, 0x81, sizeof(zvcc_shmre_alloc_s))},
        {ZVCC_SHMRE_FREE, zvcc_ioc(3, 0x82, sizeof(zvcc_shmre_free_s))}, {ZVCC_VDSP_GET, zvcc_ioc(3, 0x83, 4)},
        {ZVCC_VDSP_PUT, zvcc_ioc(3, 0x84, 4)}, {ZVCC_GET_CURRENT_PID, zvcc_ioc(2, 0x08, sizeof(zvcc_current_pid_s))},
        {ZVCC_GET_PROCESS, zvcc_ioc(3, 0x09, sizeof(zvcc_get_process_s))},
        {ZVCC_GET_OUT_DESC, zvcc_ioc(3, 0x11, sizeof(zvcc_out_desc_s))},
        {ZVCC_ALLOC_DMA_BUF, zvcc_ioc(3, 0xa0, sizeof(zvcc_alloc_dma_buf_s))},
        {ZVCC_TRIGGER_DMA_BUF, zvcc_ioc(3, 0xa1, sizeof(zvcc_trigger_dma_buf_s))},
        {ZVCC_RUN_MODEL, zvcc_ioc(1, 0x02, 32)}, {ZVCC_LOAD_MODEL, zvcc_ioc(1, 0x04, 32)},
        {ZVCC_RUN_STREAM, zvcc_ioc(1, 0x03, sizeof(zvcc_run_stream_s))},
        {ZVCC_CP_DIE2DIE, zvcc_ioc(1, 0x13, sizeof(zvcc_cp_die2die_s))},
        {ZVCC_REGISTER_OPERATOR, zvcc_ioc(3, 0x85, sizeof(zvcc_register_operator_s))},
        {ZVCC_UNREGISTER_OPERATOR, zvcc_ioc(3, 0x86, sizeof(zvcc_unregister_operator_s))},
        {ZVCC_LOAD_OPERATOR, zvcc_ioc(3, 0x87, sizeof(zvcc_load_operator_s))});
