// The firmware and PCIe command paths of the control node (requests 0xa116
// and 0xa119): the request and reply header of a firmware command, the fetch
// record that carries it, the reply flags, the firmware command codes and the
// sub-commands of the PCIe path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zv_uapi_layout.h"

#pragma pack(push, 1)

// Request and reply header of a firmware command; the payload follows it.
struct s_SIM_CMD_REQ {
    uint32_t unit;      // unit or sensor selector
    uint16_t data_len;  // payload bytes after the header
    uint8_t flag;       // request: variant; reply: 3 answered, else firmware error
    uint8_t cmd;        // command code
    uint64_t addr;      // register or memory address, else 0
};
typedef s_SIM_CMD_REQ T_SMI_CMD_REQ;
ZV_RECORD(s_SIM_CMD_REQ, 16, ZV_AT(data_len, 4), ZV_AT(flag, 6), ZV_AT(cmd, 7), ZV_AT(addr, 8));

// A buffer descriptor of the fetch record (not aligned: the driver reads bytes).
struct SMI_IOCTL_BUF_s {
    uint32_t buf_size;
    uint64_t buf;  // address of the buffer
};
static_assert(sizeof(SMI_IOCTL_BUF_s) == 12, "buffer descriptor");

// Fetch record of requests 0xa116 and 0xa119.
struct SMI_IOCTL_TRANS_DATA_s {
    uint32_t block_id;
    uint32_t device_id;
    uint32_t die_id;
    uint32_t die_index;
    uint64_t addr;  // PCIe path: argument in, result out
    uint32_t flag;  // firmware path: header flag; PCIe path: sub-command
    SMI_IOCTL_BUF_s read_buf;
    SMI_IOCTL_BUF_s write_buf;
    int32_t errcode;
};
ZV_RECORD(SMI_IOCTL_TRANS_DATA_s, 56, ZV_AT(device_id, 4), ZV_AT(die_id, 8), ZV_AT(die_index, 12), ZV_AT(addr, 16),
          ZV_AT(flag, 24), ZV_AT(read_buf, 28), ZV_AT(write_buf, 40), ZV_AT(errcode, 52));

#pragma pack(pop)

namespace zvtools {
// Header size and reply flags of the firmware path.
constexpr unsigned kCmdHeadSize = sizeof(s_SIM_CMD_REQ);  // 16
constexpr uint8_t kReplyAnswered = 3;                     // reply flag: answered
constexpr uint8_t kReplyUnsupported = 0x84;               // reply flag: command unknown
}  // namespace zvtools

// ---------------------------------------------------------------------------
// Firmware command codes
// ---------------------------------------------------------------------------
namespace zvtools {
namespace fw {

// Firmware commands: the cmd byte of the request header on the firmware path
// (request 0xa116). Getters answer with one word per selected unit bit.
enum Cmd : int {
    kRegRead = 2,
    kPeriAccess = 3,
    kPvtVoltage = 6,
    kTemperature = 7,
    kFrequency = 8,
    kPll = kFrequency,  // the PLL dump reads through the frequency command
    kEnableControl = 15,
    kRegWriteTest = 16,
    kAicPinVoltage = 17,  // a master/slave pair of words per unit
    kPinVoltage = 18,
    kPowerVoltage = 19,
    kPowerCurrent = 20,
    kPower = 21,
    kBatchRead = 22,
    kBatchWrite = 23,
    kSetTemperatureTh = 24,
    kBmcu = 25,
    kGetFanMode = 26,
    kSetFanMode = 27,
    kGetFanSpeed = 28,
    kSetFanSpeed = 29,
    kControlStatus = 31,
    kSpiProtect = 32,
    kSpiRead = 33,
    kSetPsmModel = 35,
    kDisablePsm = 36,
    kGetPsm = 37,
    kGetPowerCurrentTh = 38,
    kTopTest = 39,
    kFctTest = 40,
    kVccProcess = 41,
    kGetUserConfig = 48,
    kSetUserConfig = 49,
    kRegWrite = 130,
    kSetRegField = 131,
    kSetFrequency = 136,
    kDisableControl = 143,
    kSetAicPinVoltage = 145,
    kSetPinVoltage = 146,
    kGetTemperatureTh = 152,
    kSpiWrite = 161,
    kSetPowerCurrentTh = 166,
    // Tool commands travel on the PCIe path (request 0xa119) behind a request
    // header whose flag carries the sub-command (ToolSub).
    kToolCommand = 241,
};

// Sub-commands of the PCIe path: the fetch record's flag. The kTool ones are
// also the sub-commands of the tool command (its header's flag).
enum ToolSub : int {
    kToolBandwidth = 1,
    kToolPcieReset = 2,
    kToolPcieReboot = 3,
    kToolPcieExec = 4,
    kToolFwVersion = 5,
    kToolEcc1Bit = 6,
    kToolEcc2Bit = 7,
    kPcieRingCounters = 8,
    kPcieCsram = 9,
    kToolPerformance = 10,
    kPcieVideoMultiCoreSet = 11,
    kPcieVideoMultiCoreGet = 12,
    kPcieBboxInfo = 14,
    kToolHeartBeat = 15,
    kToolPcieBoot = 16,
    kToolBarReset = 17,
    kToolBarStatus = 18,
    kToolRebootDdrbw = 19,
    kToolBandwidthTest = 20,
    kPcieRuntimeInfo = 21,
    kPcieCurrentProcess = 22,
    kPcieHeartbeatCounts = 23,
    kPcieDdrBandwidth = 24,
    kPcieTopology = 25,
    kPcieGfxFigures = 26,
    kPcieRingBuffer = 27,
    kPcieRasRecords = 28,
    kPcieDdrCountersKx5 = 29,
    kPcieVfGfxFigures = 30,
    kPcieVfVideoFigures = 31,
    kPcieBwMonitor = 32,
    kPcieVideoCommand = 33,
    kPcieDiagCommand = 34,
};

}  // namespace fw
}  // namespace zvtools

// ---------------------------------------------------------------------------
// Device-information records (requests 0xa213, 0xa202, 0xa12d)
// ---------------------------------------------------------------------------
