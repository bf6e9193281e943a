// The Zuvuri video driver's requests on the card video node /dev/zv_video<a>
// and the DRM render node: raw request numbers (passed to ioctl exactly as
// written here, without direction or size bits) and the records they carry,
// defined once for the video libraries and the simulator. Little-endian;
// every record is packed with its size and offsets checked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zv_uapi_layout.h"

#ifdef __cplusplus
namespace zuvuri {

// ---- buffer manager requests ----
namespace req {
inline constexpr unsigned long kGemFlink = 0x640a;      // GemName
inline constexpr unsigned long kGemOpen = 0x640b;       // GemOpen
inline constexpr unsigned long kPrimeExport = 0x642d;   // PrimeHandle (fd out)
inline constexpr unsigned long kPrimeImport = 0x642e;   // PrimeHandle (handle out)
inline constexpr unsigned long kGemAddress = 0x6441;    // GemAddress
inline constexpr unsigned long kHwConfig = 0x6442;      // argument 0; the result is the answer
inline constexpr unsigned long kGemBusy = 0x6443;       // GemBusy
inline constexpr unsigned long kFdAddress = 0x6448;     // u64: descriptor in, address out
inline constexpr unsigned long kPtrAddress = 0x6449;    // u64: pointer in, address out
inline constexpr unsigned long kMetaQuery = 0x644a;     // GemMeta (descriptor out)
inline constexpr unsigned long kMetaUpdate = 0x644b;    // GemMeta (descriptor in)
inline constexpr unsigned long kClientAdd = 0x644c;     // ClientAdd
inline constexpr unsigned long kClientRemove = 0x644d;  // ClientRemove
inline constexpr unsigned long kSliceCount = 0x6461;    // argument 0; the result is the answer
inline constexpr unsigned long kDeviceMemory = 0x762c;  // DeviceMemory

// ---- encoder ----
inline constexpr unsigned long kEncCoreCount = 0x645a;
inline constexpr unsigned long kEncRegBase = 0x6451;  // u64: core in, window base out
inline constexpr unsigned long kEncRegSize = 0x6452;  // u32: core in, window size out
inline constexpr unsigned long kEncReserve = 0x6458;
inline constexpr unsigned long kEncRelease = 0x6459;

// ---- decoder ----
inline constexpr unsigned long kDecRegSize = 0x6b04;  // RegSize
inline constexpr unsigned long kDecMulticoreBase = 0x6b07;
inline constexpr unsigned long kDecCoreCount = 0x6b08;
inline constexpr unsigned long kDecPushRegs = 0x6b09;  // RegTransfer
inline constexpr unsigned long kDecReserve = 0x6b0b;   // u32 value
inline constexpr unsigned long kDecRelease = 0x6b0c;
inline constexpr unsigned long kDecWaitPull = 0x6b0f;  // RegTransfer
inline constexpr unsigned long kDecPullRegs = 0x6b11;  // RegTransfer
inline constexpr unsigned long kDecWaitIrq = 0x6b13;
inline constexpr unsigned long kDecAsicId = 0x6b14;  // AsicId
inline constexpr unsigned long kDecCoreId = 0x6b15;
inline constexpr unsigned long kDecWriteRegs = 0x6b16;
inline constexpr unsigned long kDecReadRegs = 0x6b17;  // RegRead
inline constexpr unsigned long kDecHwBuildId = 0x6b18;
inline constexpr unsigned long kDecPollIrq = 0x6b1a;

// ---- command buffers (VCMD) and per-die channels ----
inline constexpr unsigned long kVcmdSetDecoder = 0x7613;  // no record
inline constexpr unsigned long kVcmdBufParams = 0x7614;
inline constexpr unsigned long kVcmdParams = 0x7618;
inline constexpr unsigned long kVcmdReserve = 0x7619;
inline constexpr unsigned long kVcmdLinkRun = 0x761a;
inline constexpr unsigned long kVcmdWait = 0x761b;
inline constexpr unsigned long kVcmdRelease = 0x761c;
inline constexpr unsigned long kVcmdPoll = 0x7628;
inline constexpr unsigned long kVcmdConfig = 0x7629;  // u32 out (first word)
inline constexpr unsigned long kVcmdFrameBuf = 0x762a;
inline constexpr unsigned long kVcmdIdParams = 0x762b;
inline constexpr unsigned long kChannelConfig = 0x762d;
inline constexpr unsigned long kDieId = 0x762e;
inline constexpr unsigned long kWorkMode = 0x7630;
inline constexpr unsigned long kChannelRelease = 0x7631;  // the value itself

// ---- cache cores ----
inline constexpr unsigned long kCacheIoConfig = 0x648b;
inline constexpr unsigned long kCacheMulticoreBase = 0x6490;
inline constexpr unsigned long kCacheRegSize = 0x6491;    // the core itself; the result is the size
inline constexpr unsigned long kCacheReserve = 0x6493;    // u64 (a | b << 32)
inline constexpr unsigned long kCacheRelease = 0x6494;    // the value itself
inline constexpr unsigned long kCacheCoreCount = 0x6495;  // the value itself
inline constexpr unsigned long kCacheAbortWait = 0x6496;  // the value itself

// ---- DEC400 compression cores ----
inline constexpr unsigned long kDec400RegSize = 0x649a;   // u32: core in, window size out
inline constexpr unsigned long kDec400WriteReg = 0x649b;  // Dec400Reg
inline constexpr unsigned long kDec400ReadReg = 0x649c;   // Dec400Reg
inline constexpr unsigned long kDec400PushReg = 0x649d;   // Dec400Push
inline constexpr unsigned long kDec400RegBase = 0x649e;   // u64: core in, window base out
}  // namespace req

// Flags of a PRIME export: close-on-exec and read-write.
inline constexpr uint32_t kPrimeFlags = 0x80002;

// One metadata record and the buffers that hold them.
inline constexpr uint32_t kMetaMagic = 0x4d564956;  // "VIVM"
inline constexpr size_t kMetaRecordSize = 176;
inline constexpr size_t kMetaSlots = 64;
inline constexpr size_t kMetaBufferSize = kMetaRecordSize * kMetaSlots;  // 11,264
// Words of a metadata descriptor: [1] the PRIME descriptor of the metadata
// buffer, [2] the key, [3] the slot's byte offset in that buffer.
inline constexpr size_t kMetaDescWords = 5;
inline constexpr size_t kMetaDescFd = 1, kMetaDescKey = 2, kMetaDescOffset = 3;

#pragma pack(push, 1)
struct GemName {
    uint32_t handle;
    uint32_t name;  // out
};
static_assert(sizeof(GemName) == 8, "flink record");

struct GemOpen {
    uint32_t name;
    uint32_t handle;  // out
    uint64_t size;    // out
};
static_assert(sizeof(GemOpen) == 16, "open-by-name record");

struct PrimeHandle {
    uint32_t handle;  // export: in; import: out
    uint32_t flags;
    int32_t fd;  // export: out; import: in
};
static_assert(sizeof(PrimeHandle) == 12, "PRIME record");

struct GemAddress {
    uint32_t handle;
    uint32_t pad;
    uint64_t unused;
    uint64_t address;  // out
};
ZV_RECORD(GemAddress, 24, ZV_AT(address, 16));

struct GemBusy {
    uint32_t handle;
    uint32_t busy;  // out
};
static_assert(sizeof(GemBusy) == 8, "busy record");

struct GemMeta {
    uint32_t handle;
    uint32_t desc[kMetaDescWords];
};
static_assert(sizeof(GemMeta) == 24, "metadata record");

struct ClientAdd {
    uint32_t a;
    uint32_t b;
    uint64_t c;
    uint64_t d;
    uint32_t f;
    uint32_t e;
};
ZV_RECORD(ClientAdd, 32, ZV_AT(c, 8), ZV_AT(d, 16), ZV_AT(f, 24), ZV_AT(e, 28));

struct ClientRemove {
    uint32_t id;
    uint8_t zero[28];
};
static_assert(sizeof(ClientRemove) == 32, "remove-client record");

// Direction 0 writes host memory to the device, 1 reads the device.
struct DeviceMemory {
    uint8_t direction;
    uint64_t device_address;
    uint64_t host_pointer;
    uint32_t size;
};
ZV_RECORD(DeviceMemory, 21, ZV_AT(device_address, 1), ZV_AT(host_pointer, 9), ZV_AT(size, 17));

// Push, pull and wait-and-pull of a register array.
struct RegTransfer {
    uint32_t a;
    uint32_t c;
    uint64_t regs;
    uint32_t b;
    uint32_t pad;
};
ZV_RECORD(RegTransfer, 24, ZV_AT(b, 16));

struct RegRead {
    uint32_t a;
    uint32_t d;
    uint64_t regs;
    uint32_t c;
    uint32_t b;
};
ZV_RECORD(RegRead, 24, ZV_AT(b, 20));

struct AsicId {
    uint32_t zero;
    uint32_t a;
    uint32_t b;
    uint32_t unused;
    uint32_t id;  // out
};
ZV_RECORD(AsicId, 20, ZV_AT(id, 16));

struct RegSize {
    uint32_t unused;
    uint32_t a;
    uint32_t b;
    uint32_t size;  // out
};
static_assert(sizeof(RegSize) == 16, "register-size record");

struct Dec400Reg {
    uint32_t a;
    uint32_t pad;
    uint64_t pointer;
    uint32_t pad2;
    uint32_t v;
};
static_assert(sizeof(Dec400Reg) == 24 && offsetof(Dec400Reg, v) == 20, "DEC400 register record");

struct Dec400Push {
    uint32_t a;
    uint32_t pad;
    uint64_t pointer;
};
static_assert(sizeof(Dec400Push) == 16, "DEC400 push record");
#pragma pack(pop)

}  // namespace zuvuri
#endif
