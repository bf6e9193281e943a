// The device request wrappers: each passes its arguments to one request on a
// descriptor and returns what the request returns (0, a count, or -1 with
// errno). "pair" wrappers issue the request on the pair's first descriptor
// and map register windows through its second.
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <cerrno>
#include <mutex>

#include "zuvuri_drm.h"
#include "zuvuri_uapi.h"

namespace zr = zuvuri::req;

namespace {

// Io and IoValue differ only in the third ioctl argument. Io passes the address of a record that
// the request reads and may fill. IoValue passes a plain number by value.
int Io(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
int IoValue(int fd, unsigned long request, unsigned long value) { return ioctl(fd, request, value); }

// Gives the same shape as a failed request, -1 with errno set to EFAULT, without calling ioctl.
// The wrappers use it when a pointer they need is null.
int BadPointer()
{
    errno = EFAULT;
    return -1;
}

// A register window: base and size asked for one core (both primed with the
// core number), then mapped on the pair's mapping descriptor at the base.
void* MapWindow(int* pair, int core, uint64_t* base, uint32_t* size, unsigned long base_request,
                unsigned long size_request)
{
    // Any null pointer, failed request or failed mmap yields null. In those cases base and size
    // may still hold the primed core number or a partial answer.
    if (pair == nullptr || base == nullptr || size == nullptr) return nullptr;
    *base = static_cast<uint64_t>(static_cast<uint32_t>(core));
    *size = static_cast<uint32_t>(core);
    // Each request reads the core number from the field it is given and leaves its answer there.
    // Core 2 goes in as *base == 2 and *size == 2 and comes back as that core's window base and
    // length.
    if (Io(pair[0], base_request, base) == -1) return nullptr;
    if (Io(pair[0], size_request, size) == -1) return nullptr;
    // The base doubles as the mmap offset on the mapping descriptor pair[1]. The window is shared
    // read-write, so register stores reach the device.
    void* window = mmap(nullptr, *size, PROT_READ | PROT_WRITE, MAP_SHARED, pair[1], static_cast<off_t>(*base));
    return window == MAP_FAILED ? nullptr : window;
}

int Transfer(int* pair, unsigned long request, uint32_t* regs, uint32_t a, uint32_t b, uint32_t c)
{
    if (pair == nullptr) return BadPointer();
    // The record is filled in the order a, c, the regs address, b, then zero. The arguments are
    // therefore not in record order, and swapping them changes what the request receives.
    zuvuri::RegTransfer r{a, c, reinterpret_cast<uintptr_t>(regs), b, 0};
    return Io(pair[0], request, &r);
}

int Dec400Register(int fd, unsigned long request, uint32_t a, uint64_t pointer, uint32_t v)
{
    zuvuri::Dec400Reg r{a, 0, pointer, 0, v};
    return Io(fd, request, &r);
}

// The command-buffer configuration: asked once per process, then answered
// from memory (a failed first request is reported and asked again next time).
std::mutex g_vcmd_mu;
// Guarded by g_vcmd_mu. It turns true only after a successful request, so a failed first call
// leaves it false.
bool g_vcmd_known = false;
uint32_t g_vcmd_cfg = 0;

}  // namespace

// Wrappers that pass the caller's record through unchanged.
#define ZUVURI_FD_PASS(fn, request) \
    int fn(int fd, void* arg) { return Io(fd, request, arg); }
// Pair wrappers check the pair pointer before indexing pair[0]. The fd wrappers hand fd and arg to
// ioctl untouched.
#define ZUVURI_PAIR_PASS(fn, request) \
    int fn(int* pair, void* arg) { return pair == nullptr ? BadPointer() : Io(pair[0], request, arg); }
#define ZUVURI_PAIR_VALUE(fn, request) \
    int fn(int* pair, uint32_t value) { return pair == nullptr ? BadPointer() : IoValue(pair[0], request, value); }

extern "C" {

// Each line expands to one exported C function, named by the first argument, that issues the
// request named by the second.
ZUVURI_PAIR_PASS(drm_zuvuri_enc_reserve_hw, zr::kEncReserve)
ZUVURI_PAIR_PASS(drm_zuvuri_enc_release_hw, zr::kEncRelease)
ZUVURI_FD_PASS(drm_zuvuri_dec_get_corenum, zr::kDecCoreCount)
ZUVURI_FD_PASS(drm_zuvuri_dec_get_coreid, zr::kDecCoreId)
ZUVURI_FD_PASS(drm_zuvuri_dec_get_core_hwbuildid, zr::kDecHwBuildId)
ZUVURI_FD_PASS(drm_zuvuri_dec_get_multicore_base, zr::kDecMulticoreBase)
ZUVURI_PAIR_PASS(drm_zuvuri_dec_release_hw, zr::kDecRelease)
ZUVURI_PAIR_PASS(drm_zuvuri_dec_wait_interrupt, zr::kDecWaitIrq)
ZUVURI_PAIR_PASS(drm_zuvuri_dec_poll_interrupt, zr::kDecPollIrq)
ZUVURI_FD_PASS(drm_zuvuri_dec_get_vcmd_params, zr::kVcmdParams)
ZUVURI_FD_PASS(drm_zuvuri_dec_get_vcmdbuf_params, zr::kVcmdBufParams)
ZUVURI_FD_PASS(drm_zuvuri_dec_polling_vcmdbuf, zr::kVcmdPoll)
ZUVURI_FD_PASS(drm_zuvuri_dec_reserve_cmdbuf, zr::kVcmdReserve)
ZUVURI_FD_PASS(drm_zuvuri_dec_link_run_cmdbuf, zr::kVcmdLinkRun)
ZUVURI_FD_PASS(drm_zuvuri_dec_wait_vcmdbuf, zr::kVcmdWait)
ZUVURI_FD_PASS(drm_zuvuri_dec_release_vcmdbuf, zr::kVcmdRelease)
ZUVURI_FD_PASS(drm_zuvuri_dec_get_iocfg, zr::kCacheIoConfig)
ZUVURI_FD_PASS(drm_zuvuri_dec_write_hwreg, zr::kDecWriteRegs)
ZUVURI_FD_PASS(drm_zuvuri_dec_get_framebuf, zr::kVcmdFrameBuf)
ZUVURI_FD_PASS(drm_zuvuri_dec_get_vcmd_idparams, zr::kVcmdIdParams)
ZUVURI_FD_PASS(drm_zuvuri_dec_get_work_mode, zr::kWorkMode)
ZUVURI_FD_PASS(drm_zuvuri_dec_readwrite_devicemem, zr::kDeviceMemory)
ZUVURI_FD_PASS(drm_zuvuri_dec_config_core_channel, zr::kChannelConfig)
ZUVURI_FD_PASS(drm_zuvuri_dec_get_die_id, zr::kDieId)
ZUVURI_FD_PASS(drm_zuvuri_cache_get_multicore_base, zr::kCacheMulticoreBase)
ZUVURI_PAIR_VALUE(drm_zuvuri_cache_release_hw, zr::kCacheRelease)
ZUVURI_PAIR_VALUE(drm_zuvuri_cache_abort_wait, zr::kCacheAbortWait)

int drm_zuvuri_enc_get_corenum(int fd, void* arg) { return fd < 0 ? 0 : Io(fd, zr::kEncCoreCount, arg); }

// Maps encoder core `core`'s register window. The window's bus address and length are left in
// *base and *size for the caller.
void* drm_zuvuri_enc_map_registers(int* pair, int core, uint64_t* base, uint32_t* size)
{
    return MapWindow(pair, core, base, size, zr::kEncRegBase, zr::kEncRegSize);
}

void* drm_zuvuri_dec400_map_registers(int* pair, int core, uint64_t* base, uint32_t* size)
{
    return MapWindow(pair, core, base, size, zr::kDec400RegBase, zr::kDec400RegSize);
}

int drm_zuvuri_dec_push_hwreg(int* pair, uint32_t* regs, uint32_t a, uint32_t b, uint32_t c)
{
    return Transfer(pair, zr::kDecPushRegs, regs, a, b, c);
}
int drm_zuvuri_dec_pull_hwreg(int* pair, uint32_t* regs, uint32_t a, uint32_t b, uint32_t c)
{
    return Transfer(pair, zr::kDecPullRegs, regs, a, b, c);
}
int drm_zuvuri_dec_wait_interrupt_and_pull_hwreg(int* pair, uint32_t* regs, uint32_t a, uint32_t b, uint32_t c)
{
    return Transfer(pair, zr::kDecWaitPull, regs, a, b, c);
}

// Same record shape as Transfer, but filled with a, d, the regs address, c, then b.
int drm_zuvuri_dec_read_hwreg(int* pair, uint32_t* regs, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    if (pair == nullptr) return BadPointer();
    zuvuri::RegRead r{a, d, reinterpret_cast<uintptr_t>(regs), c, b};
    return Io(pair[0], zr::kDecReadRegs, &r);
}

// *id is written only when the request returns 0. On failure it keeps whatever it held before.
int drm_zuvuri_dec_get_asicid(int fd, uint32_t a, uint32_t b, uint32_t* id)
{
    if (id == nullptr) return BadPointer();
    zuvuri::AsicId r{0, a, b, 0, 0};
    const int ret = Io(fd, zr::kDecAsicId, &r);
    if (ret == 0) *id = r.id;
    return ret;
}

// Returns the size the request wrote into the record, or -1 when the request fails.
int drm_zuvuri_dec_get_regsize(int fd, uint32_t a, uint32_t b)
{
    zuvuri::RegSize r{0, a, b, 0};
    return Io(fd, zr::kDecRegSize, &r) == -1 ? -1 : static_cast<int>(r.size);
}

// The request receives the address of this function's own copy of value.
int drm_zuvuri_dec_reserve_hw(int* pair, uint32_t value)
{
    return pair == nullptr ? BadPointer() : Io(pair[0], zr::kDecReserve, &value);
}

void drm_zuvuri_dec_write_reg(uint32_t* window, uint32_t offset, uint32_t value)
{
    // offset is in bytes and indexes 32-bit words, so offset 0x10 writes word 4. The low two bits
    // are dropped, so 0x13 also hits word 4. volatile keeps each store a real access, and a null
    // window makes the call do nothing.
    if (window != nullptr) *(reinterpret_cast<volatile uint32_t*>(window) + offset / 4) = value;
}

uint32_t drm_zuvuri_dec_read_reg(uint32_t* window, uint32_t offset)
{
    // Uses the same word indexing as the write. A null window reads as 0, which looks the same as
    // a register holding 0.
    return window == nullptr ? 0 : *(reinterpret_cast<volatile uint32_t*>(window) + offset / 4);
}

int drm_zuvuri_dec_get_vcmdcfg(int fd, uint32_t* cfg)
{
    if (cfg == nullptr) return BadPointer();
    // The lock is held across the first request, so a caller arriving meanwhile waits and then
    // takes the remembered answer.
    std::lock_guard<std::mutex> lock(g_vcmd_mu);
    if (!g_vcmd_known) {
        // On the first call the request fills the caller's buffer. Only cfg[0] is remembered, and
        // later calls write just that one word.
        if (Io(fd, zr::kVcmdConfig, cfg) == -1) return -1;
        g_vcmd_cfg = cfg[0];
        g_vcmd_known = true;
        return 0;
    }
    *cfg = g_vcmd_cfg;
    return 0;
}

int drm_zuvuri_dec_set_decoder(int fd) { return IoValue(fd, zr::kVcmdSetDecoder, 0); }
int drm_zuvuri_dec_release_core_channel(int fd, uint32_t value) { return IoValue(fd, zr::kChannelRelease, value); }
int drm_zuvuri_cache_get_corenum(int fd, uint32_t value) { return IoValue(fd, zr::kCacheCoreCount, value); }

int drm_zuvuri_cache_get_regsize(int fd, uint32_t core)
{
    const int ret = IoValue(fd, zr::kCacheRegSize, core);
    // Any negative result, not only -1, is reported as -1. Otherwise the request's return value
    // itself is the size.
    return ret < 0 ? -1 : ret;
}

int drm_zuvuri_cache_reserve_hw(int* pair, uint32_t a, uint32_t b)
{
    if (pair == nullptr) return BadPointer();
    // a goes in the low 32 bits and b in the high 32 bits. For example, a = 3 and b = 1 give
    // 0x0000000100000003.
    uint64_t v = static_cast<uint64_t>(a) | static_cast<uint64_t>(b) << 32;
    return Io(pair[0], zr::kCacheReserve, &v);
}

int drm_zuvuri_dec400_get_corebase(int fd, uint32_t core, uint64_t* base)
{
    // Primed with the core number, which the request replaces with that core's base.
    if (base == nullptr) return BadPointer();
    *base = core;
    return Io(fd, zr::kDec400RegBase, base);
}

int drm_zuvuri_dec400_get_iosize(int fd, uint32_t core, uint32_t* size)
{
    if (size == nullptr) return BadPointer();
    *size = core;
    return Io(fd, zr::kDec400RegSize, size);
}

int drm_zuvuri_dec400_writereg(int fd, uint32_t a, uint64_t pointer, uint32_t v)
{
    // The write and read wrappers build the same record (a, zero, the pointer, zero, v) and differ
    // only in the request.
    return Dec400Register(fd, zr::kDec400WriteReg, a, pointer, v);
}
int drm_zuvuri_dec400_readreg(int fd, uint32_t a, uint64_t pointer, uint32_t v)
{
    return Dec400Register(fd, zr::kDec400ReadReg, a, pointer, v);
}

int drm_zuvuri_dec400_pushreg(int fd, uint32_t a, uint64_t pointer)
{
    zuvuri::Dec400Push r{a, 0, pointer};
    return Io(fd, zr::kDec400PushReg, &r);
}

}  // extern "C"
