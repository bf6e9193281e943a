// Driver access through the control node /dev/zvtools: node wrappers, the
// table of driver requests, single-request services, the firmware command
// exchange (request 0xa116, in blocks) and the PCIe exchange (request 0xa119).
//
// Plain functions carry the prefix zvtools_ and C linkage. Result convention:
// 0 or a positive count on success, a negative value on failure; a failed
// system call yields the negated errno and errno is reset to 0 afterwards.
//
// More plain driver functions join this header in their own sections below.
// The request numbers, the records that cross the driver boundary and the
// firmware command codes live in the driver interface header zvtools_uapi.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvtools_uapi.h"

// ---------------------------------------------------------------------------
// Request table
// ---------------------------------------------------------------------------

namespace zvtools {

// One row of the request table: the number and the service that issues it.
struct RequestInfo {
    unsigned long request;
    const char* name;
};

inline constexpr RequestInfo kRequestTable[] = {
    {req::kSetAppCategory, "set application category"},
    {req::kDeviceNumber, "device count"},
    {req::kIoctlRead, "read"},
    {req::kIoctlWrite, "write"},
    {req::kFetch, "firmware command fetch"},
    {req::kPcieFetch, "PCIe command fetch"},
    {req::kDeviceCapability, "device capability"},
    {req::kLogStatus, "firmware log status"},
    {req::kDmaAlloc, "DMA buffer set-up"},
    {req::kDmaTransfer, "DMA transfer"},
    {req::kRegBufRead, "register buffer read"},
    {req::kRegBufWrite, "register buffer write"},
    {req::kCoreTimeSync, "core time sync"},
    {req::kBmcuXspiVersion, "BMCU/XSPI version"},
    {req::kBmcuUpdate, "BMCU upgrade"},
    {req::kXspiUpdate, "XSPI upgrade"},
    {req::kUpgradeStatus, "upgrade status"},
    {req::kV1DeviceInfo, "version-1 device information"},
    {req::kPollEvent, "device event poll"},
    {req::kSriovNumber, "SR-IOV count"},
    {req::kPollEventSelect, "device event poll with filter"},
    {req::kDirectDma, "direct DMA"},
    {req::kRegBufRead2, "register buffer read 2"},
    {req::kRegBufWrite2, "register buffer write 2"},
    {req::kPerfMonitor, "performance monitor"},
    {req::kProfilerCheckpoint, "profiler checkpoint"},
    {req::kDebuggerSend, "debugger message send"},
    {req::kDebuggerRecv, "debugger message receive"},
    {req::kDeviceInfo, "device information"},
    {req::kFwUpdate, "firmware upgrade"},
    {req::kBaseInfo, "base information"},
    {req::kDdrTest, "DDR test"},
    {req::kSharedMem, "shared-memory read"},
    {req::kSharedMemOld, "shared-memory read (short record)"},
};

// The service name of a request number, or nullptr when it is not in the table.
constexpr const char* RequestName(unsigned long request)
{
    for (const auto& row : kRequestTable)
        if (row.request == request) return row.name;
    return nullptr;
}

}  // namespace zvtools

// A channel's device: device (card) id, then die id.
struct s_device {
    uint32_t dev_id;
    uint32_t die_id;
};
static_assert(sizeof(s_device) == 8, "device id and die id");

// In-process command record that the channel fills for one exchange.
struct SMI_TRANS_BUF_S {
    uint32_t buf_size;
    void* buf;
};
struct SMI_TRANS_DATA_S {
    uint32_t cmd;       // header cmd
    uint32_t unit;      // header unit
    uint64_t addr;      // header addr
    uint32_t data_len;  // header data_len (payload length)
    uint32_t flag;      // header flag
    struct {
        SMI_TRANS_BUF_S tbuf;  // input payload (size, pointer; may be null)
    } tReq;
    int32_t result;
    struct {
        SMI_TRANS_BUF_S tbuf;  // output buffer; size set to the bytes delivered
    } tResp;
};

namespace zvtools {
// Firmware-path constants.
constexpr unsigned kFetchBlockPayload = 1000;  // payload bytes per block
constexpr unsigned kFetchBlockBuffer = 1040;   // stack buffer per block
constexpr int kResultUnsupported = -4228;      // -(0x84 | 0x1000)

// Keeps the entries of the event buffer that the filter type selects:
// 1 reset events (codes 0 and 1), 2 video events (12-47 and 62-70), any other
// type keeps all. Order is kept; the count is bounded by the buffer first.
void FilterDeviceEvents(event_data_s* events, int type);
}  // namespace zvtools

// ---------------------------------------------------------------------------
// Node and plain wrappers
// ---------------------------------------------------------------------------
extern "C" {

int zvtools_open(void);
int zvtools_close(int fd);
int zvtools_ioctl(int fd, unsigned long request, const void* arg);
int zvtools_read(int fd, void* buf, size_t size);
int zvtools_write(int fd, const void* buf, size_t size);
int zvtools_read_once(void* buf, size_t size);
int zvtools_write_once(const void* buf, size_t size);
int zvtools_ioctl_read(int fd, void* arg);
int zvtools_ioctl_write(int fd, const void* arg);
int zvtools_ioctl_fetch(int fd, void* arg);
int zvtools_set_app_category(int fd, const SMI_IOCTL_TRANS_CATEGORY_s* arg);
int zvtools_ioctl_read_once(void* arg);
int zvtools_ioctl_write_once(const void* arg);
int zvtools_ioctl_fetch_once__only_1_block(void* arg);
int zvtools_ioctl_once(unsigned request, void* arg, int length);

// ---------------------------------------------------------------------------
// Single-request services
// ---------------------------------------------------------------------------
unsigned zvtools_get_device_number(void);
int zvtools_get_device_capability(zvtools_device_capability_s* record);
int zvtools_get_sriov_enable_number(sriov_number_s* number);
int zvtools_poll_device_event_once(event_data_s* events);
int zvtools_poll_device_event_once_select(event_data_s* events, int type);
int zvtools_poll_device_event(int fd, event_data_s* events);

// ---------------------------------------------------------------------------
// Chip tables and version checks
// ---------------------------------------------------------------------------
// Core identifier of a firmware core index; kind 1 is kx9, any other kx5;
// 255 past the end of the table.
unsigned zvtools_get_core_id(unsigned index, int kind);
// 1 for the PCI identifiers of the graphics-capable parts, else 0.
int zvtools_pci_id_trans_to_icname(unsigned pci_id);
bool zvtools_check_func_support_by_pciid(unsigned pci_id, int flag);
bool zvtools_check_driver_version_compatible(unsigned a, unsigned b, unsigned c);
// 0 compatible, -1 older (warning). A driver too new for the tool prints
// "[System error] Please update tools version" and, in the management tool,
// ends the process with status 1; the library carriers get
// ZVTOOLS_DRIVER_TOO_NEW instead.
int zvtools_driver_version_check(unsigned major, unsigned middle, unsigned minor);

// ---------------------------------------------------------------------------
// Firmware command exchange
// ---------------------------------------------------------------------------
// Firmware path: the request in blocks of at most 1,000 payload bytes through
// 0xa116 on one descriptor, replies spliced behind one assembled header.
int zvtools_smi_fetch_buf_once(SMI_IOCTL_TRANS_DATA_s* record);
int zvtools_ioctl_fetch_once(SMI_IOCTL_TRANS_DATA_s* record);
// PCIe path: one request 0xa119 with the caller's buffers.
int zvtools_pcie_fetch_buf_once(SMI_IOCTL_TRANS_DATA_s* record);
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
// libzvml's single PCIe exchange: a refusal with EPERM counts as done and the
// driver status word is the result; another failure is -errno.
int zvtools_ioctl_pcie_fetch_once(SMI_IOCTL_TRANS_DATA_s* record);
#endif

}  // extern "C"

constexpr int ZVTOOLS_DRIVER_TOO_NEW = -2;

// Header copy to and from a message buffer; 16, or -1 for a null pointer or a
// buffer shorter than the header.
int PackHeadToBuffer(s_SIM_CMD_REQ* header, unsigned char* buffer, unsigned size);
int ExtractHeadFromBuffer(s_SIM_CMD_REQ* header, unsigned char* buffer, unsigned size);

// Prints "Received signal: <n>" and ends the process at once with status 0.
// Safe inside a signal handler.
extern "C" void signal_handler(int signal);
