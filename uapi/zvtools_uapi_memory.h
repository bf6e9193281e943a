// Card memory through the control node: register blocks (requests 0xa121,
// 0xa122, 0xa133, 0xa134), DMA (requests 0xa11f, 0xa120, 0xa132) and the DDR
// test (request 0xa215).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zv_uapi_layout.h"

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
ZV_RECORD(zvtools_reg_buf_s, 32, ZV_AT(addr, 4), ZV_AT(len, 12), ZV_AT(buf, 16), ZV_AT(reserved, 24));

// ---------------------------------------------------------------------------
// DMA (requests 0xa11f, 0xa120, 0xa132)
// ---------------------------------------------------------------------------
struct zvtools_dma_alloc_s {
    uint32_t length;     // page-rounded transfer length
    int32_t dma_buf_fd;  // -1 going in; the driver's dma-buf descriptor coming back
    uint32_t die_index;
    uint8_t reserved[20];
};
ZV_RECORD(zvtools_dma_alloc_s, 32, ZV_AT(dma_buf_fd, 4), ZV_AT(die_index, 8));

struct zvtools_dma_start_s {
    uint32_t direction;  // 1 card to host, 0 host to card
    int32_t dma_buf_fd;
    uint64_t card_addr;  // 4 KiB aligned
    uint32_t length;     // page-rounded length
    uint32_t die_index;
};
ZV_RECORD(zvtools_dma_start_s, 24, ZV_AT(card_addr, 8), ZV_AT(length, 16), ZV_AT(die_index, 20));

struct zvtools_dma_trans_s {
    uint32_t direction;  // 1 read, 0 write
    uint64_t host_buf;   // host buffer of `length` bytes
    uint64_t card_addr;  // as given (not aligned down)
    uint32_t length;     // ((card_addr mod 4096) + size) rounded up to pages
    uint32_t die_index;
    int32_t dma_buf_fd;  // -1: no dma-buf
};
ZV_RECORD(zvtools_dma_trans_s, 32, ZV_AT(host_buf, 4), ZV_AT(card_addr, 12), ZV_AT(length, 20), ZV_AT(die_index, 24),
          ZV_AT(dma_buf_fd, 28));

// ---------------------------------------------------------------------------
// DDR test (request 0xa215)
// ---------------------------------------------------------------------------
struct zvtools_ddr_test_block_s {
    uint32_t die_index;
    uint32_t size;
    uint32_t arg;       // descriptor or argument
    uint64_t dev_addr;  // device address
    uint8_t reserved[12];
    uint32_t word32;
    uint32_t word36;
};
ZV_RECORD(zvtools_ddr_test_block_s, 40, ZV_AT(dev_addr, 12), ZV_AT(word32, 32));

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
ZV_RECORD(zvtools_ddr_test_cmd_s, 372, ZV_AT(kind, 4), ZV_AT(arg, 24), ZV_AT(suc_cnt, 28), ZV_AT(fail_cnt, 32),
          ZV_AT(a, 292), ZV_AT(b, 332));
constexpr unsigned ZVTOOLS_DDR_TEST_BUF = 512;
constexpr unsigned ZVTOOLS_DDR_TEST_FD_OFFSET = 300;

#pragma pack(pop)
