// Driver access through the control node /dev/zvtools: node wrappers, the
// table of driver requests, single-request services, the firmware command
// exchange (request 0xa116, in blocks) and the PCIe exchange (request 0xa119).
//
// Plain functions carry the prefix zvtools_ and C linkage. Result convention:
// 0 or a positive count on success, a negative value on failure; a failed
// system call yields the negated errno and errno is reset to 0 afterwards.
//
// More plain driver functions join this header in their own sections below;
// records that cross the driver boundary are packed with their size and
// offsets checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Control node and request numbers
// ---------------------------------------------------------------------------

#define ZVTOOLS_NODE_PATH "/dev/zvtools"

namespace zvtools {

// Request numbers exactly as they are passed to ioctl. 0xa111 to 0xa215 are
// plain numbers (type 0xa1/0xa2 in bits 8-15, number in bits 0-7).
namespace req {
constexpr unsigned long kSetAppCategory = 0xa111;
constexpr unsigned long kDeviceNumber = 0xa112;
constexpr unsigned long kIoctlRead = 0xa114;
constexpr unsigned long kIoctlWrite = 0xa115;
constexpr unsigned long kFetch = 0xa116;            // firmware command path
constexpr unsigned long kPcieFetch = 0xa119;        // PCIe command path
constexpr unsigned long kDeviceCapability = 0xa11d;
constexpr unsigned long kLogStatus = 0xa11e;
constexpr unsigned long kDmaAlloc = 0xa11f;
constexpr unsigned long kDmaTransfer = 0xa120;
constexpr unsigned long kRegBufRead = 0xa121;
constexpr unsigned long kRegBufWrite = 0xa122;
constexpr unsigned long kCoreTimeSync = 0xa127;
constexpr unsigned long kBmcuXspiVersion = 0xa128;
constexpr unsigned long kBmcuUpdate = 0xa129;
constexpr unsigned long kXspiUpdate = 0xa12a;
constexpr unsigned long kUpgradeStatus = 0xa12b;
constexpr unsigned long kV1DeviceInfo = 0xa12d;
constexpr unsigned long kPollEvent = 0xa12e;
constexpr unsigned long kSriovNumber = 0xa12f;
constexpr unsigned long kPollEventSelect = 0xa130;
constexpr unsigned long kDirectDma = 0xa132;
constexpr unsigned long kRegBufRead2 = 0xa133;
constexpr unsigned long kRegBufWrite2 = 0xa134;
constexpr unsigned long kPerfMonitor = 0xa151;
constexpr unsigned long kProfilerCheckpoint = 0xa152;
constexpr unsigned long kDebuggerSend = 0xa182;
constexpr unsigned long kDebuggerRecv = 0xa183;
constexpr unsigned long kDeviceInfo = 0xa202;
constexpr unsigned long kFwUpdate = 0xa20b;
constexpr unsigned long kBaseInfo = 0xa213;
constexpr unsigned long kDdrTest = 0xa215;
// Standard Linux encoding: read-write, type 0xa1, number 0x63, record size
// 0x48; the 0x38 form is tried when the first is refused.
constexpr unsigned long kSharedMem = 0xc048a163;
constexpr unsigned long kSharedMemOld = 0xc038a163;
}  // namespace req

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

// Application categories of request 0xa111.
enum AppCategory : int {
    kCategoryPerfMonitor = 2,
    kCategoryDebugger = 3,
    kCategoryLogStatus = 4,
    kCategorySharedMem = 6,
    kCategoryEvent = 7,
};

}  // namespace zvtools

// ---------------------------------------------------------------------------
// Records of the control-node services
// ---------------------------------------------------------------------------

// Packed die index: bits 0-7 die id, bits 8-23 device id, bits 24-31 sequence.
union zvtools_die_index_data_u {
    uint32_t value;
    struct {
        uint32_t die_id : 8;
        uint32_t dev_id : 16;
        uint32_t seq : 8;
    } bits;
};
static_assert(sizeof(zvtools_die_index_data_u) == 4, "die index is one word");

inline constexpr uint32_t zvtools_die_index_dev_id(uint32_t index) { return (index >> 8) & 0xffffu; }
inline constexpr uint32_t zvtools_die_index_die_id(uint32_t index) { return index & 0xffu; }
inline constexpr uint32_t zvtools_make_die_index(uint32_t dev_id, uint32_t die_id, uint32_t seq = 0)
{
    return ((seq & 0xffu) << 24) | ((dev_id & 0xffffu) << 8) | (die_id & 0xffu);
}

// A channel's device: device (card) id, then die id.
struct s_device {
    uint32_t dev_id;
    uint32_t die_id;
};
static_assert(sizeof(s_device) == 8, "device id and die id");

#pragma pack(push, 1)

// Application-category record of request 0xa111.
struct SMI_IOCTL_TRANS_CATEGORY_s {
    int32_t category;
    int32_t mode;  // 2 when the category is 3, else 0
    uint32_t dev_id;
    uint32_t die_id;
    uint32_t die_index;
};
static_assert(sizeof(SMI_IOCTL_TRANS_CATEGORY_s) == 20, "category record");
static_assert(offsetof(SMI_IOCTL_TRANS_CATEGORY_s, mode) == 4, "category record");
static_assert(offsetof(SMI_IOCTL_TRANS_CATEGORY_s, dev_id) == 8, "category record");
static_assert(offsetof(SMI_IOCTL_TRANS_CATEGORY_s, die_id) == 12, "category record");
static_assert(offsetof(SMI_IOCTL_TRANS_CATEGORY_s, die_index) == 16, "category record");

// Device-count record of request 0xa112 (cleared before the call).
struct zvtools_device_number_s {
    uint32_t count;
    uint32_t reserved[3];
};
static_assert(sizeof(zvtools_device_number_s) == 16, "device-count record");

// Device-capability record of request 0xa11d: the first 8 bytes are the
// caller's, the driver fills the type (byte 8) and the bits (byte 9).
struct zvtools_device_capability_s {
    uint8_t caller[8];
    uint8_t type;
    uint8_t bits;
    uint8_t reserved[6];
};
static_assert(sizeof(zvtools_device_capability_s) == 16, "capability record");
static_assert(offsetof(zvtools_device_capability_s, type) == 8, "capability record");
static_assert(offsetof(zvtools_device_capability_s, bits) == 9, "capability record");

// SR-IOV count of request 0xa12f.
struct sriov_number_s {
    uint32_t dev_id;  // in
    uint32_t number;  // out: enabled virtual functions
};
static_assert(sizeof(sriov_number_s) == 8, "sriov record");

// One device event: the last word is the event code.
struct zvtools_event_entry_s {
    uint32_t data[4];
    uint32_t code;
};
static_assert(sizeof(zvtools_event_entry_s) == 20, "event entry");
static_assert(offsetof(zvtools_event_entry_s, code) == 16, "event entry");

// Event buffer of requests 0xa12e / 0xa130: a count, then the entries from
// offset 4. The record fills the 2 MiB that callers pass.
constexpr size_t ZVTOOLS_EVENT_BUFFER_BYTES = 2u * 1024u * 1024u;
constexpr uint32_t ZVTOOLS_EVENT_MAX = (ZVTOOLS_EVENT_BUFFER_BYTES - 4) / sizeof(zvtools_event_entry_s);
struct event_data_s {
    uint32_t count;
    zvtools_event_entry_s entries[ZVTOOLS_EVENT_MAX];
};
static_assert(offsetof(event_data_s, entries) == 4, "first event entry at offset 4");
static_assert(sizeof(event_data_s) <= ZVTOOLS_EVENT_BUFFER_BYTES, "event buffer");

// ---------------------------------------------------------------------------
// Firmware command records
// ---------------------------------------------------------------------------

// Request and reply header of a firmware command; the payload follows it.
struct s_SIM_CMD_REQ {
    uint32_t unit;      // unit or sensor selector
    uint16_t data_len;  // payload bytes after the header
    uint8_t flag;       // request: variant; reply: 3 answered, else firmware error
    uint8_t cmd;        // command code
    uint64_t addr;      // register or memory address, else 0
};
typedef s_SIM_CMD_REQ T_SMI_CMD_REQ;
static_assert(sizeof(s_SIM_CMD_REQ) == 16, "command header");
static_assert(offsetof(s_SIM_CMD_REQ, data_len) == 4, "command header");
static_assert(offsetof(s_SIM_CMD_REQ, flag) == 6, "command header");
static_assert(offsetof(s_SIM_CMD_REQ, cmd) == 7, "command header");
static_assert(offsetof(s_SIM_CMD_REQ, addr) == 8, "command header");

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
static_assert(sizeof(SMI_IOCTL_TRANS_DATA_s) == 56, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, device_id) == 4, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, die_id) == 8, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, die_index) == 12, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, addr) == 16, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, flag) == 24, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, read_buf) == 28, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, write_buf) == 40, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, errcode) == 52, "fetch record");

#pragma pack(pop)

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
constexpr unsigned kCmdHeadSize = sizeof(s_SIM_CMD_REQ);  // 16
constexpr unsigned kFetchBlockPayload = 1000;              // payload bytes per block
constexpr unsigned kFetchBlockBuffer = 1040;               // stack buffer per block
constexpr uint8_t kReplyAnswered = 3;                      // reply flag: answered
constexpr uint8_t kReplyUnsupported = 0x84;                // reply flag: command unknown
constexpr int kResultUnsupported = -4228;                  // -(0x84 | 0x1000)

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
