// Channel methods for the hardware performance monitors, the firmware's
// profiling checkpoints, core time sync and debugger messages. They work on
// the channel's own descriptor with an application category (2, or 3 for the
// debugger messages).
#include <cstring>
#include <string>

#include "zvtools_exception.h"
#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"

namespace zvtools {
namespace {

// Category set through SetAppCategory before each request. Monitor and profiler calls use 2 and
// debugger messages use 3. If setting the category fails, the call returns 0 or false without
// sending anything.
constexpr int kCategoryProfiler = 2;
constexpr int kCategoryDebuggerMsg = 3;

// Monitor register layout.
constexpr uint64_t kMonControl = 0;
// Offsets from a monitor's base. Types 0 and 1 use control at +0, data select at +4 and timer at
// +8. Memory-controller monitors (type 2) use only one control register at +0x14.
constexpr uint64_t kMonDataSelect = 4;
constexpr uint64_t kMonTimer = 8;
constexpr uint64_t kMcControl = 0x14;
constexpr uint32_t kMonEnable = 1;
// Control values: enable is written first, start is written after timer and data select, and clear
// is written by StopPerfMon.
constexpr uint32_t kMonStart = 3;
constexpr uint32_t kMonClear = 5;
// Stopping keeps only the selection bits of the caller's word; the stop bits are added when flag
// is nonzero. Example: cfg[0] = 0x000FFFFF gives stop 0x000FF800 and stop2 0x000FFFC0.
constexpr uint32_t kMcSelectBits = 0x000FF800;  // bit 11 and bits 12-19
constexpr uint32_t kMcStopBits = 0x000007C0;    // bits 6-10

// Checkpoint area in device memory.
constexpr uint64_t kCheckpointCtrl = 0x8CF4200;
// Read requests require the caller's buffer to hold at least these sizes. The read/write-pointer
// area begins right after the 32-byte control area (0x8CF4200 + 0x20 = 0x8CF4220). Its 464 bytes
// hold 29 entries of 16 bytes each.
constexpr unsigned kCheckpointCtrlBytes = 32;
constexpr uint64_t kCheckpointRpWp = 0x8CF4220;
constexpr unsigned kCheckpointRpWpBytes = 464;
constexpr unsigned kCheckpointEntryBytes = 16;
// Enable and disable accept core indices 0 through 29 inclusive.
constexpr unsigned kCheckpointMaxCore = 29;

struct RingWindow {
    unsigned core;
    uint64_t base;
};
// Only cores 24 to 28 have a data window. READ_DATA adds the caller's offset to the window base,
// and for any other core it returns false without a request.
const RingWindow kRingWindows[] = {
    {24, ZVTOOLS_CKPT_VDSP_RING_ADDR},
    {25, ZVTOOLS_CKPT_VDSP_RING_ADDR + ZVTOOLS_CKPT_VDSP_RING_STEP},
    {26, ZVTOOLS_CKPT_VDSP_RING_ADDR + 2 * ZVTOOLS_CKPT_VDSP_RING_STEP},
    {27, ZVTOOLS_CKPT_VDSP_RING_ADDR + 3 * ZVTOOLS_CKPT_VDSP_RING_STEP},
    {28, ZVTOOLS_CKPT_CMCU_RING_ADDR},
};

// The chosen value is sent as rec.flag. The switch in ControlProflerCheckpoint checks parameters
// and sets address and buffers per type. A value above 9 goes out with only the flag set.
enum CheckpointType : unsigned {
    kDisable = 0,
    kEnable = 1,
    kReadRpWp = 2,
    kWriteRpWp = 3,
    kReadData = 4,
    kReadCtrl = 5,
    kReadDmaRecords = 6,
    kReadMsgRecords = 7,
    kRawWrite = 8,
    kReadAppRecords = 9,
};

// The type sits in bits 16 and up of nHWFlag; GetPerfMonBaseAddr takes the index from bits 0 to 3.
int MonitorType(int nHWFlag) { return nHWFlag >> 16; }

std::string Num(unsigned long long v) { return std::to_string(v); }

}  // namespace

// Example: nHWFlag 0x10003 is type 1, index 3, giving 0x700058 + 3 * 0x100000 = 0xA00058. For type
// 0, index 0 selects 0xF002D0 and any other index selects 0x10002D0. An unknown type, or an index
// past 7 for type 1 or past 3 for type 2, yields 0, which every caller treats as no monitor. Bits
// 4 to 15 are ignored.
unsigned long long CSMI::GetPerfMonBaseAddr(int nHWFlag)
{
    ZV_TRACE(TRACE, "  begin nHWFlag = %d ", nHWFlag);
    int index = nHWFlag & 0xF;
    int type = MonitorType(nHWFlag);
    ZV_TRACE(TRACE, "  nIndex = %d ,nType = %d ", index, type);
    unsigned long long base = 0;
    if (type == 0) {
        base = index == 0 ? 0xF002D0ULL : 0x10002D0ULL;
    } else if (type == 1) {
        if (index <= 7) base = 0x700058ULL + static_cast<unsigned long long>(index) * 0x100000ULL;
    } else if (type == 2) {
        if (index <= 3) base = 0x380058ULL + static_cast<unsigned long long>(index) * 0x100000ULL;
    }
    ZV_TRACE(INFO, " nBaseAddr = %llx !", base);
    return base;
}

namespace {

// One monitor register write (request 0xa151); true when the driver took it.
bool MonitorWrite(CSMI& smi, uint64_t addr, const void* value, uint32_t len)
{
    // The request carries only a pointer to the value, so the value must stay alive until IoCtl
    // returns. Every caller passes its own local.
    tAddrVal av;
    av.nAddr = addr;
    av.nLen = len;
    av.pcBuf = reinterpret_cast<uint64_t>(value);
    SMI_IOCTL_TRANS_DATA_s rec;
    memset(&rec, 0, sizeof rec);
    rec.device_id = smi.GetDevId();
    rec.die_id = smi.GetDieId();
    rec.die_index = smi.GetDieIndex();
    rec.write_buf.buf_size = sizeof av;
    rec.write_buf.buf = reinterpret_cast<uint64_t>(&av);
    // A negative result means the write was refused. Zero or positive counts as taken, which lets
    // callers chain writes with && and stop at the first refusal.
    int r = smi.IoCtl(static_cast<int>(req::kPerfMonitor), &rec, sizeof rec);
    if (r < 0)
        ZV_LOG(ERROR, "[%s:] monitor write at 0x%llx refused, ret=%d\n", static_cast<unsigned long long>(addr), r);
    return r >= 0;
}

bool MonitorWord(CSMI& smi, const char* fmt, uint64_t addr, uint32_t value)
{
    ZV_TRACE(INFO, fmt, static_cast<unsigned long long>(addr), 4u, value);
    return MonitorWrite(smi, addr, &value, 4);
}

// Differs from MonitorWord only in its trace arguments: the memory-controller formats also print
// the value's address.
bool McWord(CSMI& smi, const char* fmt, uint64_t addr, uint32_t value)
{
    ZV_TRACE(INFO, fmt, static_cast<unsigned long long>(addr), 4u, static_cast<void*>(&value), value);
    return MonitorWrite(smi, addr, &value, 4);
}

}  // namespace

// A single 12-byte write at base covers the words at +0, +4 and +8. The first word is the enable
// value or 0, and the other two are zero. Returns 1 when the write is taken and 0 otherwise,
// including when the base is 0.
int CSMI::ClearPerfMonFlag(int nHWFlag, bool flag)
{
    try {
        ZV_BEGIN();
        if (!SetAppCategory(kCategoryProfiler, 0)) return 0;
        unsigned long long base = GetPerfMonBaseAddr(nHWFlag);
        if (base == 0) {
            ZV_TRACE(ERROR, "  nBaseAddr is 0  nHWFlag = %d", nHWFlag);
            return 0;
        }
        uint32_t words[3] = {flag ? kMonEnable : 0u, 0, 0};
        return MonitorWrite(*this, base, words, sizeof words) ? 1 : 0;
    } catch (...) {
        ZV_CRASH();
        return 0;
    }
}

// Types 0 and 1 reset the monitor through ClearPerfMonFlag, then write enable, timer (cfg[2]),
// data select (cfg[1]) and start, in that order. Memory-controller monitors write three words to
// the one control register: the selection bits, then those bits with the stop bits, then the full
// cfg[0]. A refused write ends the chain, and later registers are left as they were. Returns 1
// only when every write is taken.
int CSMI::StartPerfMon(void* config, int length, int nHWFlag, int flag)
{
    try {
        ZV_BEGIN();
        if (config == nullptr || length == 0) return 0;
        bool mc = MonitorType(nHWFlag) == 2;
        // The words read below must lie inside the caller's configuration.
        int need = mc ? 4 : 12;
        if (length < need) {
            ZV_LOG(ERROR, "[%s:] monitor configuration of %d bytes, need %d\n", length, need);
            return 0;
        }
        if (!SetAppCategory(kCategoryProfiler, 0)) return 0;
        unsigned long long base = GetPerfMonBaseAddr(nHWFlag);
        if (base == 0) {
            ZV_TRACE(ERROR, "  nBaseAddr is error,nHWFlag = %d  ", nHWFlag);
            return 0;
        }
        uint32_t cfg[3] = {0, 0, 0};
        // Copying into a zeroed local avoids unaligned reads from the caller's buffer and reads
        // exactly need bytes.
        memcpy(cfg, config, static_cast<size_t>(need));
        bool ok;
        if (!mc) {
            ok = ClearPerfMonFlag(nHWFlag, true) == 1 &&
                 MonitorWord(*this, " PERFMON_EN tAddrVal.nAddr= %llx,tAddrVal.nLen =%u, tAddrVal.pcBuf = %u ",
                             base + kMonControl, kMonEnable) &&
                 MonitorWord(*this, " TIMER tAddrVal.nAddr= %llx,tAddrVal.nLen =%u, tAddrVal.pcBuf = %u ",
                             base + kMonTimer, cfg[2]) &&
                 MonitorWord(*this, " DATA_SEL tAddrVal.nAddr= %llx,tAddrVal.nLen =%u, tAddrVal.pcBuf = %u ",
                             base + kMonDataSelect, cfg[1]) &&
                 MonitorWord(*this, "  PERF_START tAddrVal.nAddr= %llx,tAddrVal.nLen =%u, tAddrVal.pcBuf = %u ",
                             base + kMonControl, kMonStart);
        } else {
            uint32_t stop = cfg[0] & kMcSelectBits;
            uint32_t stop2 = stop | (flag != 0 ? kMcStopBits : 0u);
            ok = McWord(*this,
                        "  MC stop tAddrVal.nAddr= %llx,tAddrVal.nLen =%u, tAddrVal.pcBuf-p = %p ,tAddrVal.pcBuf = %u ",
                        base + kMcControl, stop) &&
                 McWord(*this,
                        " MC stop tAddrVal.nAddr= %llx,tAddrVal.nLen =%u, tAddrVal.pcBuf-p = %p ,tAddrVal.pcBuf = %u ",
                        base + kMcControl, stop2) &&
                 McWord(*this,
                        " MC start tAddrVal.nAddr= %llx,tAddrVal.nLen =%u, tAddrVal.pcBuf-p = %p ,tAddrVal.pcBuf = %u ",
                        base + kMcControl, cfg[0]);
        }
        return ok ? 1 : 0;
    } catch (...) {
        ZV_CRASH();
        return 0;
    }
}

int CSMI::StopPerfMon(int nHWFlag)
{
    try {
        ZV_BEGIN();
        if (!SetAppCategory(kCategoryProfiler, 0)) return 0;
        unsigned long long base = GetPerfMonBaseAddr(nHWFlag);
        if (base == 0) {
            // No such monitor: nothing to stop, and nothing written at 0 or 0x14.
            ZV_TRACE(ERROR, "  nBaseAddr is error,nHWFlag = %d  ", nHWFlag);
            return 0;
        }
        // Types 0 and 1 write the clear value and then zero all three words through
        // ClearPerfMonFlag. Type 2 writes 0 to its control register.
        if (MonitorType(nHWFlag) != 2) {
            if (!MonitorWord(*this, "  clear tAddrVal.nAddr= %llx,tAddrVal.nLen =%u, tAddrVal.pcBuf = %u ",
                             base + kMonControl, kMonClear))
                return 0;
            return ClearPerfMonFlag(nHWFlag, false);
        }
        return MonitorWord(*this, "  stop tAddrVal.nAddr= %llx,tAddrVal.nLen =%u, tAddrVal.pcBuf = %u ",
                           base + kMcControl, 0)
                   ? 1
                   : 0;
    } catch (...) {
        ZV_CRASH();
        return 0;
    }
}

// Reads monitor data straight from the channel's descriptor and returns whatever zvtools_read
// returns. It returns -1 when the channel is closed, the buffer is null or the size is not
// positive.
int CSMI::GetPerfMon(void* buf, int size)
{
    try {
        ZV_BEGIN();
        if (IsOpen() && buf != nullptr && size > 0) {
            ZV_TRACE(TRACE, " Read file begin ");
            int r = zvtools_read(GetFid(), buf, static_cast<size_t>(size));
            ZV_TRACE(TRACE, " Read file end nRet = %d ", r);
            return r;
        }
        ZV_TRACE(ERROR, " file cannot Read ");
        return -1;
    } catch (...) {
        ZV_CRASH();
        return -1;
    }
}

// word is sent as the address and sub as the flag, and the reply lands in out. The dump is logged
// even when the request fails. The result is 1 for any nonzero IoCtl return and 0 for zero. Only
// CTextException is caught here.
int CSMI::CoreTimestampSync(void* out, int size, int sub, unsigned word, unsigned long long spare)
{
    try {
        if (!SetAppCategory(kCategoryProfiler, 0)) return 0;
        SMI_IOCTL_TRANS_DATA_s rec = MakeRecord();
        rec.addr = word;
        rec.flag = static_cast<uint32_t>(sub);
        rec.read_buf.buf_size = static_cast<uint32_t>(size);
        rec.read_buf.buf = reinterpret_cast<uint64_t>(out);
        int r = IoCtl(static_cast<int>(req::kCoreTimeSync), &rec, sizeof rec);
        log_dump_byte(DEBUG, "", 0, "CoreTimestampSync: ", out, size);
        return r != 0 ? 1 : 0;
    } catch (const CTextException& e) {
        ZV_TRACE(ERROR, " %s", e.what());
        return 0;
    }
}

bool CSMI::ControlProflerCheckpoint(void* data, unsigned length, unsigned type, unsigned core, unsigned long long addr)
{
    // The channel mutex is held for the whole call, including the IoCtl, so checkpoint requests
    // from different threads are serialised.
    std::lock_guard<std::mutex> lock(GetMutex());
    try {
        // Every parameter error below is thrown as a CTextException; the catch logs it and turns
        // it into false.
        if (!SetAppCategory(kCategoryProfiler, 0)) throw CTextException("set profiler category failed");
        SMI_IOCTL_TRANS_DATA_s rec = MakeRecord();
        rec.flag = type;
        // Points the read buffer at the caller's data with the size given. For the fixed areas the
        // size is the area's own size, not length.
        auto output = [&](unsigned size) {
            rec.read_buf.buf_size = size;
            rec.read_buf.buf = reinterpret_cast<uint64_t>(data);
        };
        // Address and length must both be multiples of 4. Example: an address of 6 is rejected
        // before any request.
        auto aligned = [&](unsigned long long a, unsigned len) {
            if (a % 4 != 0) throw CTextException("parameter nAddress[" + Num(a) + "] not 4 bytes align");
            if (len % 4 != 0) throw CTextException("parameter nLen[" + Num(len) + "] not 4 bytes align");
        };
        switch (type) {
            case kDisable:
            case kEnable:
                if (core > kCheckpointMaxCore)
                    throw CTextException("parameter nCoreIndex[" + Num(core) + "] larger than [" +
                                         Num(kCheckpointMaxCore) + "]");
                rec.addr = core;
                break;
            case kReadRpWp:
                // length only proves the caller's buffer is large enough; exactly 464 bytes are
                // requested whatever length is.
                if (length < kCheckpointRpWpBytes)
                    throw CTextException("parameter nLen[" + Num(length) + "] < transData.output_buf.buf_size[" +
                                         Num(kCheckpointRpWpBytes) + "]");
                rec.addr = kCheckpointRpWp;
                output(kCheckpointRpWpBytes);
                ZV_TRACE(TRACE, " [READ_RPWP] nCoreIndex=%d addr=0x%llx len=%d\n", core,
                         static_cast<unsigned long long>(rec.addr), length);
                break;
            case kWriteRpWp:
                if (length != 8)
                    throw CTextException("parameter nLen[" + Num(length) + "] != transData.input_buf.buf_size[8]");
                // Each core's entry is 16 bytes from the area start. Example: core 2 gives
                // 0x8CF4220 + 2 * 16 = 0x8CF4240. Only the low 28 bits of core are used, and no
                // upper bound is checked here.
                rec.addr = kCheckpointRpWp + static_cast<uint64_t>(core & 0xFFFFFFF) * kCheckpointEntryBytes;
                rec.write_buf.buf_size = 8;
                rec.write_buf.buf = reinterpret_cast<uint64_t>(data);
                ZV_TRACE(TRACE, " [WRITE_RPWP] nCoreIndex=%d addr=0x%llx len=%d\n", core,
                         static_cast<unsigned long long>(rec.addr), length);
                break;
            case kReadData: {
                aligned(addr, length);
                const RingWindow* w = nullptr;
                // The table's cores are distinct, so at most one window matches.
                for (const RingWindow& r : kRingWindows)
                    if (r.core == core) w = &r;
                if (w == nullptr) {
                    ZV_TRACE(ERROR, " core not support");
                    return false;
                }
                rec.addr = w->base + addr;
                output(length);
                ZV_TRACE(TRACE, " [READ_DATA] nCoreIndex=%d addr=0x%llx len=%d\n", core,
                         static_cast<unsigned long long>(rec.addr), length);
                break;
            }
            case kReadCtrl:
                if (length < kCheckpointCtrlBytes)
                    throw CTextException("parameter nLen[" + Num(length) + "] < transData.output_buf.buf_size[" +
                                         Num(kCheckpointCtrlBytes) + "]");
                rec.addr = kCheckpointCtrl;
                output(kCheckpointCtrlBytes);
                ZV_TRACE(TRACE, " [READ_CTRL] nCoreIndex=%d addr=0x%llx len=%d\n", core,
                         static_cast<unsigned long long>(rec.addr), length);
                break;
            case kRawWrite:
                // Address and length go out unchecked for a raw write.
                rec.addr = addr;
                rec.write_buf.buf_size = length;
                rec.write_buf.buf = reinterpret_cast<uint64_t>(data);
                break;
            case kReadDmaRecords:
            case kReadMsgRecords:
            case kReadAppRecords:
                aligned(addr, length);
                rec.addr = addr;
                output(length);
                break;
            default:
                break;
        }
        // Success means a non-negative IoCtl result.
        return IoCtl(static_cast<int>(req::kProfilerCheckpoint), &rec, sizeof rec) >= 0;
    } catch (const CTextException& e) {
        ZV_TRACE(ERROR, " %s", e.what());
        return false;
    }
}

namespace {

// Shared by send and receive, which differ only in the request code. A null buffer or a zero flag
// returns 0 without a request. Only word and buf are filled in. The result is 1 for any nonzero
// IoCtl return.
int DebuggerMessage(CSMI& smi, unsigned long request, void* buf, int nonzero, int word)
{
    try {
        if (buf == nullptr || nonzero == 0) return 0;
        if (!smi.SetAppCategory(kCategoryDebuggerMsg, 0)) return 0;
        zvtools_debugger_msg_s rec;
        rec.word = static_cast<uint32_t>(word);
        rec.buf = reinterpret_cast<uint64_t>(buf);
        return smi.IoCtl(static_cast<int>(request), &rec, sizeof rec) != 0 ? 1 : 0;
    } catch (...) {
        ZV_CRASH();
        return 0;
    }
}

}  // namespace

int CSMI::SendDebuggerTransMsg(void* buf, int nonzero, int word)
{
    return DebuggerMessage(*this, req::kDebuggerSend, buf, nonzero, word);
}

int CSMI::RecvDebggerTransMsg(void* buf, int nonzero, int word)
{
    return DebuggerMessage(*this, req::kDebuggerRecv, buf, nonzero, word);
}

}  // namespace zvtools
