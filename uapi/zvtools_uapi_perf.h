// Performance and profiling through the control node: the performance-monitor
// writes (request 0xa151), the debugger messages (0xa182, 0xa183), the core
// time sync (0xa127) and the profiler checkpoints (0xa152): their control
// block, ring table and ring records in card memory, and the host-side
// checkpoints of the PCIe link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zv_uapi_layout.h"

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Performance monitors and debugger messages (requests 0xa151, 0xa182, 0xa183)
// ---------------------------------------------------------------------------
struct tAddrVal {
    uint64_t nAddr;  // register address
    uint32_t nLen;   // bytes to write
    uint64_t pcBuf;  // address of the value bytes
};
ZV_RECORD(tAddrVal, 20, ZV_AT(nLen, 8), ZV_AT(pcBuf, 12));

struct zvtools_debugger_msg_s {
    uint32_t word;
    uint64_t buf;
};
static_assert(sizeof(zvtools_debugger_msg_s) == 12, "debugger record");

// ---------------------------------------------------------------------------
// Core time sync (request 0xa127)
// ---------------------------------------------------------------------------

// Answer of the core time sync (0xa127): per core 0 to 28 the reference
// ticks (100 ns), the cycle counter, its frequency (Hz) and the packed time
// (seconds << 16 | milliseconds); the host time of the synchronisation (ns);
// the host times of units 24 to 28, which the host derives (0 as answered).
constexpr int ZVTOOLS_TIME_SYNC_CORES = 29;
struct core_time_sync_core_s {
    uint32_t t0;
    uint32_t counter;
    uint32_t freq;
    uint32_t packed_time;
};
struct core_time_sync_data_s {
    core_time_sync_core_s core[ZVTOOLS_TIME_SYNC_CORES];
    uint8_t reserved[184];
    uint64_t host_ns;
    uint64_t unit_host_ns[5];
};
static_assert(sizeof(core_time_sync_core_s) == 16, "time-sync core entry");
ZV_RECORD(core_time_sync_data_s, 696, ZV_AT(reserved, 464), ZV_AT(host_ns, 648), ZV_AT(unit_host_ns, 656));

// ---------------------------------------------------------------------------
// Profiler checkpoints (request 0xa152)
// ---------------------------------------------------------------------------

// Profiler checkpoints in card memory: the control block (byte c bit 0: core
// c's checkpoints on), the ring pointer table (entry c: u64 lap counter, u64
// write offset) and the CMCU's checkpoint ring (core 28) of 220-byte records.
constexpr uint64_t ZVTOOLS_CKPT_CTRL_ADDR = 0x8CF4200;
constexpr uint64_t ZVTOOLS_CKPT_TABLE_ADDR = 0x8CF4220;
constexpr uint32_t ZVTOOLS_CKPT_TABLE_BYTES = 464;
constexpr uint32_t ZVTOOLS_CKPT_CMCU_CORE = 28;
constexpr uint64_t ZVTOOLS_CKPT_CMCU_RING_ADDR = 0x812480000ULL;
constexpr uint32_t ZVTOOLS_CMCU_RECORD_BYTES = 220;
constexpr uint32_t ZVTOOLS_CMCU_RING_BYTES = 524260;  // 2,383 records

struct s_profiler_cmcu_model {  // model start and end
    int32_t model_name;
    uint32_t model_id[4];
    int32_t layer_count;
    uint16_t batch_size;
    uint16_t req_src;  // 0 invalid, 1 host, 2 + n VDSP n
    uint16_t vdsp_total_msg_index;
    uint16_t reserved;
    char name_text[164];
};
struct s_profiler_cmcu_layer {  // layer start and end
    int32_t model_name;
    uint32_t model_id[4];
    uint16_t real_layer_id;
    uint16_t pipeline_id;
    uint8_t group_id;
    uint8_t group_flag;
    uint8_t batch_id;
    uint8_t reserved[169];
};
struct s_profiler_cmcu_opcode {  // micro-operations
    uint8_t reserved[5];
    uint16_t cycles;
    uint8_t count;
    uint8_t bytes[188];
};
struct s_profiler_cmcu_section {
    uint8_t reserved0;
    uint8_t kind;
    uint16_t reserved1;
    uint32_t counter;
    uint32_t counter_after;  // 0: not given
    uint32_t sn;
    int32_t pid;
    uint32_t packed_time;  // seconds << 16 | milliseconds
    union {
        s_profiler_cmcu_model model;
        s_profiler_cmcu_layer layer;
        s_profiler_cmcu_opcode op;
        uint8_t raw[196];
    };
};
ZV_RECORD(s_profiler_cmcu_section, ZVTOOLS_CMCU_RECORD_BYTES, ZV_AT(kind, 1), ZV_AT(counter, 4),
          ZV_AT(counter_after, 8), ZV_AT(sn, 12), ZV_AT(pid, 16), ZV_AT(packed_time, 20), ZV_AT(model.model_id, 28),
          ZV_AT(model.layer_count, 44), ZV_AT(model.batch_size, 48), ZV_AT(model.req_src, 50),
          ZV_AT(model.vdsp_total_msg_index, 52), ZV_AT(model.name_text, 56), ZV_AT(layer.real_layer_id, 44),
          ZV_AT(layer.pipeline_id, 46), ZV_AT(layer.group_id, 48), ZV_AT(layer.batch_id, 50), ZV_AT(op.cycles, 29),
          ZV_AT(op.count, 31), ZV_AT(op.bytes, 32));

// The checkpoint areas of the VDSP cores (cores 24 to 27): 80-byte sections.
constexpr unsigned ZVTOOLS_CKPT_VDSP_FIRST_CORE = 24;
constexpr unsigned ZVTOOLS_CKPT_VDSP_CORES = 4;
constexpr uint32_t ZVTOOLS_VDSP_RECORD_BYTES = 80;
constexpr uint32_t ZVTOOLS_VDSP_AREA_BYTES = 0x7ffd0;  // 6,553 sections
// The card address of VDSP core c's area: base + (c - 24) x step.
constexpr uint64_t ZVTOOLS_CKPT_VDSP_RING_ADDR = 0x813C80000ULL;
constexpr uint64_t ZVTOOLS_CKPT_VDSP_RING_STEP = 0x100000ULL;
struct s_profiler_vdsp_section {
    uint8_t unused0;
    uint8_t kind;  // 4 host->VDSP, 5 VDSP->host, 6/7 opcode start/end, 8 VDSP->CMCU, 9 CMCU->VDSP
    uint16_t unused2;
    uint32_t counter;
    uint32_t counter2;
    uint32_t sn;
    uint32_t pid;
    uint32_t packed_time;
    uint32_t data_id;
    uint32_t stream_id;
    uint32_t word32;           // kind 4: message ring index; others: context id
    uint32_t word36;           // kinds 5, 8, 9: message ring index; kind 7: operator id
    uint16_t loop_index;       // kinds 8, 9; kind 7: low half of the loop count
    uint16_t total_msg_index;  // kinds 8, 9; kind 7: high half of the loop count
    uint8_t unused44[36];
};
ZV_RECORD(s_profiler_vdsp_section, ZVTOOLS_VDSP_RECORD_BYTES, ZV_AT(kind, 1), ZV_AT(counter, 4), ZV_AT(sn, 12),
          ZV_AT(pid, 16), ZV_AT(packed_time, 20), ZV_AT(data_id, 24), ZV_AT(stream_id, 28), ZV_AT(word32, 32),
          ZV_AT(word36, 36), ZV_AT(loop_index, 40), ZV_AT(total_msg_index, 42));

// The host-side checkpoints of the PCIe link (checkpoint kinds 6, 7 and 9 on
// core 29): a poll fills bytes 4-7 with the payload's byte count and the
// whole records from byte 8; nothing else of the buffer is written.
constexpr unsigned ZVTOOLS_CKPT_PCIE_CORE = 29;
constexpr uint32_t ZVTOOLS_CKPT_POLL_HEAD_BYTES = 8;
constexpr uint32_t ZVTOOLS_CKPT_POLL_COUNT_OFFSET = 4;
struct s_profiler_dma_checkpoint {
    uint32_t unused0;
    int32_t pid;
    uint32_t unused8;
    uint32_t dev_id;
    uint32_t die_id;
    uint32_t die_index;
    uint64_t recv_ns;     // the driver received the request
    uint64_t trigger_ns;  // the host triggered the transfer
    uint32_t tick_start;  // card ticks at the start and the end of the transfer
    uint32_t tick_end;
    uint64_t notify_ns;  // the driver told the host the transfer was done
    uint64_t axi_addr;
    uint32_t direction;  // 0 host to card, else card to host
    uint32_t data_size;
    uint8_t unused72[16];
};
ZV_RECORD(s_profiler_dma_checkpoint, 88, ZV_AT(pid, 4), ZV_AT(dev_id, 12), ZV_AT(die_index, 20), ZV_AT(recv_ns, 24),
          ZV_AT(trigger_ns, 32), ZV_AT(tick_start, 40), ZV_AT(tick_end, 44), ZV_AT(notify_ns, 48), ZV_AT(axi_addr, 56),
          ZV_AT(direction, 64), ZV_AT(data_size, 68));

struct s_profiler_msg_checkpoint {
    uint32_t unused0;
    int32_t pid;
    uint32_t unused8;
    uint32_t dev_id;
    uint32_t die_id;
    uint32_t die_index;
    uint64_t send_ns;    // the host sent the message
    uint64_t recv_ns;    // the firmware received it
    uint32_t core_bits;  // receiving core: bit 0 CMCU, bits 8-11 VDSP0-3
    uint32_t cmd;
    uint8_t unused48[16];
};
ZV_RECORD(s_profiler_msg_checkpoint, 64, ZV_AT(pid, 4), ZV_AT(dev_id, 12), ZV_AT(die_index, 20), ZV_AT(send_ns, 24),
          ZV_AT(recv_ns, 32), ZV_AT(core_bits, 40), ZV_AT(cmd, 44));

struct s_profiler_app_checkpoint {
    uint32_t unused0;
    uint64_t pid;
    uint32_t tid;
    uint64_t ns;
    uint32_t level;
    uint64_t time_ns;  // the checkpoint's time
    uint32_t sn;
    uint32_t die_index;
    uint32_t file_node_id;
    uint8_t unused48[32];
    uint32_t subtype;
    uint32_t json_str_len;  // declared payload length
    uint8_t payload[256];
};
ZV_RECORD(s_profiler_app_checkpoint, 344, ZV_AT(pid, 4), ZV_AT(tid, 12), ZV_AT(ns, 16), ZV_AT(level, 24),
          ZV_AT(time_ns, 28), ZV_AT(sn, 36), ZV_AT(die_index, 40), ZV_AT(file_node_id, 44), ZV_AT(subtype, 80),
          ZV_AT(json_str_len, 84), ZV_AT(payload, 88));

#pragma pack(pop)
