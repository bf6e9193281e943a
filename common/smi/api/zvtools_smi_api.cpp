// Flat management C API over the device tree and the die channels.
#include "zvtools_smi_api.h"

#include <cstring>
#include <vector>

#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

using namespace zvtools;

namespace {

// Return codes of the C API: zero for success and a negative value for each kind of failure. The
// parameter checks below also answer kNoDie for a bad address, alignment or length, not only for
// an unknown die.
constexpr int kOk = 0;
constexpr int kNoDie = -2;
constexpr int kNullRecord = -3;
constexpr int kNoBuffer = -5;
constexpr int kDeviceFailed = -6;
// Bytes of a firmware version reply. zvsmiGetFwVersion needs a caller buffer at least this large
// and clears exactly this many bytes. zvsmiGetReleaseVersion reads into a scratch block of this
// size.
constexpr unsigned kVersionBlock = 4096;
// Smallest text buffer zvsmiGetReleaseVersion accepts, checked before any fetch.
constexpr unsigned kReleaseMin = 64;
// zvpcieBandWithRead compares the record length plus its 16-byte header against this, so the
// largest length it accepts is 1,048,559 bytes.
constexpr uint64_t kPcieReadLimit = 1048576;  // reads of 1 MiB or more are refused by the channel

// Success of a channel transfer in this build's convention.
bool ChannelOk(int result) { return kIsProfiler ? result == 1 : result >= 0; }

// Every entry point reaches the device tree through this one process-wide instance, so init, the
// queries and deinit all act on the same tree.
CDeviceFileManage* Manager() { return CSingleton<CDeviceFileManage>::GetInstance(); }

// Builds the tree the way this carrier's manager does (libzvml's takes no
// argument record).
int BuildTree()
{
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
    return Manager()->Init();
#else
    return Manager()->Init(nullptr);
#endif
}

// The firewall: no exception leaves the C API; it becomes `fallback`.
template <typename Fn>
auto Firewall(decltype(std::declval<Fn>()()) fallback, Fn&& fn) noexcept -> decltype(fn())
{
    // An exception of any type thrown inside fn ends here, and the caller gets the fallback
    // instead. Each wrapper picks its own fallback: 0 for the counts, -1 for the die lookup, and
    // kNoDie or kDeviceFailed for the transfers.
    try {
        return fn();
    } catch (...) {
        return fallback;
    }
}

// The direct fetches of this API: libzvml's carrier sends them through its
// own single PCIe exchange.
int DirectFetch(SMI_IOCTL_TRANS_DATA_s* rec)
{
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
    return zvtools_ioctl_pcie_fetch_once(rec);
#else
    return zvtools_pcie_fetch_buf_once(rec);
#endif
}

// Resolves a die index to its channel object, or null when the tree has no die of that index.
// Every caller turns that null into UnknownDie or its own kNoDie.
CSMI* DieSmi(int die_index)
{
    CDie* die = Manager()->GetDiePtrByIndex(die_index);
    return die != nullptr ? die->GetSmi() : nullptr;
}

int UnknownDie(int die_index)
{
    ZV_LOG(ERROR, "[%s:] parameter error: die_index =%d.\n", die_index);
    return kNoDie;
}

int NullRecord()
{
    ZV_LOG(ERROR, "[%s:] parameter error: null.\n");
    return kNullRecord;
}

// A PCIe read of the record's length with one sub-command, straight into the data.
int PcieRecordRead(int die_index, zvsmi_data_record_s* record, unsigned sub, const char* error)
{
    return Firewall(kNoDie, [&] {
        // The record is checked before the die, so a null record reports kNullRecord even for an
        // unknown die index.
        if (record == nullptr) return NullRecord();
        CSMI* smi = DieSmi(die_index);
        if (smi == nullptr) return UnknownDie(die_index);
        // Here success is a result of exactly 1 in every build, unlike the SPI and clock calls,
        // which go through ChannelOk.
        if (smi->PcieReadData(record->address, reinterpret_cast<char*>(record->data), record->length, sub) != 1) {
            ZV_LOG(ERROR, error);
            return kDeviceFailed;
        }
        return kOk;
    });
}

using SpiOp = int (CSMI::*)(uint64_t, char*, unsigned, unsigned);

// Shared body of the SPI register and EROM entry points. op picks read or write on CSMI, and
// checks turns on 4-byte alignment of address and length, which only the register pair asks for.
// For example, address 0x1002 is refused by zvsmiSpiRead but passed on by zvsmiERomRead.
int SpiCall(int die_index, zvsmi_data_record_s* record, unsigned unit, SpiOp op, bool checks, const char* error)
{
    return Firewall(kNoDie, [&] {
        if (record == nullptr) return NullRecord();
        if (checks && record->address % 4 != 0) {
            ZV_LOG(ERROR, "[%s:] parameter error: address must be multiple of 4.\n");
            return kNoDie;
        }
        if (checks && record->length % 4 != 0) {
            ZV_LOG(ERROR, "[%s:] parameter error: length must be multiple of 4.\n");
            return kNoDie;
        }
        CSMI* smi = DieSmi(die_index);
        if (smi == nullptr) return UnknownDie(die_index);
        // Calls op through the member pointer on the resolved die. The record's data is the buffer
        // read into or written from, and unit passes through unchanged.
        if (!ChannelOk((smi->*op)(record->address, reinterpret_cast<char*>(record->data), record->length, unit))) {
            ZV_LOG(ERROR, error);
            return kDeviceFailed;
        }
        return kOk;
    });
}

// Builds a firmware-version request. The device and die ids are split out of die_index by the
// library helpers, and the reply lands in buffer, which must hold kVersionBlock bytes.
SMI_IOCTL_TRANS_DATA_s VersionRecord(uint32_t die_index, void* buffer)
{
    SMI_IOCTL_TRANS_DATA_s rec;
    memset(&rec, 0, sizeof rec);
    rec.device_id = zvtools_die_index_dev_id(die_index);
    rec.die_id = zvtools_die_index_die_id(die_index);
    rec.die_index = die_index;
    rec.flag = zvtools::fw::kToolFwVersion;
    rec.read_buf.buf_size = kVersionBlock;
    rec.read_buf.buf = reinterpret_cast<uint64_t>(buffer);
    return rec;
}

}  // namespace

extern "C" {

int zvsmiInit(void)
{
    return Firewall(0, [] { return BuildTree(); });
}

int zvsmiDeInit(void)
{
    return Firewall(0, [] { return Manager()->DeInit(); });
}

int zvsmiDevNum(void)
{
    return Firewall(0, [] { return Manager()->GetDeviceNum(); });
}

int zvsmiFindDevIndex(int die_index)
{
    // Gives kOk when the index resolves to a die with a channel object; otherwise it logs and
    // returns kNoDie.
    return Firewall(kNoDie, [&] { return DieSmi(die_index) != nullptr ? kOk : UnknownDie(die_index); });
}

int zvsmiFindDieIndex(int device_id, int die_position)
{
    return Firewall(-1, [&] { return Manager()->GetDieIndxByID(device_id, die_position); });
}

int zvsmiGetDieNumByDevID(int device_id)
{
    return Firewall(0, [&] { return Manager()->GetDieNumByDevID(device_id); });
}

int zvsmiGetCardCategoryByDevID(int device_id)
{
    return Firewall(0, [&] {
        CDevice* dev = Manager()->GetDevicePtrByID(device_id);
        if (dev == nullptr) {
            ZV_LOG(ERROR, "[%s:] Unknown device id : %d.\n", device_id);
            return 0;
        }
        // Category 1 only for board type 1. Every other board type, and an unknown device id, give
        // 0.
        return dev->GetDeviceInfo().board_type == 1 ? 1 : 0;
    });
}

int zvsmiGetPllClocks(int die_index, zvsmi_data_record_s* record)
{
    return Firewall(kNoDie, [&] {
        if (record == nullptr) return NullRecord();
        CSMI* smi = DieSmi(die_index);
        if (smi == nullptr) return UnknownDie(die_index);
        // The unit 0xFFFFFFFF is passed as is to GetPllClocks. Success follows this build's
        // channel convention.
        if (!ChannelOk(smi->GetPllClocks(record->address, reinterpret_cast<char*>(record->data), record->length,
                                         0xFFFFFFFF))) {
            ZV_LOG(ERROR, "[%s:] zvsmiGetPllClocks error.\n");
            return kDeviceFailed;
        }
        return kOk;
    });
}

int zvpcieBandWithRead(int die_index, zvsmi_data_record_s* record)
{
    return Firewall(kNoDie, [&] {
        if (record == nullptr) return NullRecord();
        CSMI* smi = DieSmi(die_index);
        if (smi == nullptr) {
            ZV_LOG(ERROR, "[%s:] parameter error: die_index=0x%x \n", static_cast<unsigned>(die_index));
            return kNoDie;
        }
        // The reply carries a 16-byte header before the counters.
        uint64_t total = static_cast<uint64_t>(record->length) + 16;
        // When the total reaches the limit, the scratch vector stays empty and the condition below
        // refuses before any read, so no oversized buffer is allocated. Example: a length of 64
        // reads 80 bytes and copies bytes 16 to 79 into the record.
        std::vector<char> scratch(total < kPcieReadLimit ? total : 0, 0);
        if (total >= kPcieReadLimit ||
            smi->PcieReadData(record->address, scratch.data(), static_cast<unsigned>(total), 1) != 1) {
            ZV_LOG(ERROR, "[%s:] zvpcieBandWithRead error.\n");
            return kDeviceFailed;
        }
        // Only the counters after the header reach the caller, exactly record->length bytes.
        memcpy(record->data, scratch.data() + 16, record->length);
        return kOk;
    });
}

int zvpcieRingCntRead(int die_index, zvsmi_data_record_s* record)
{
    // Sub-command 8 reads the ring counters; the AI utilization read below uses 9.
    return PcieRecordRead(die_index, record, 8, "[%s:] zvpcieRingCntRead error.\n");
}

int zvpcieAIUtilizationRead(int die_index, zvsmi_data_record_s* record)
{
    return PcieRecordRead(die_index, record, 9, "[%s:] zvpcieAIUtilizationRead error.\n");
}

int zvsmiSpiRead(int die_index, zvsmi_data_record_s* record, unsigned int unit)
{
    return SpiCall(die_index, record, unit, &CSMI::SpiRegRead, true, "[%s:] SpiRegRead error.\n");
}

int zvsmiSpiWrite(int die_index, zvsmi_data_record_s* record, unsigned int unit)
{
    return SpiCall(die_index, record, unit, &CSMI::SpiRegWrite, true, "[%s:] SpiRegWrite error.\n");
}

int zvsmiERomRead(int die_index, zvsmi_data_record_s* record, unsigned int unit)
{
    return SpiCall(die_index, record, unit, &CSMI::SpiRegRead, false, "[%s:] SpiRegRead error.\n");
}

int zvsmiERomWrite(int die_index, zvsmi_data_record_s* record, unsigned int unit)
{
    return SpiCall(die_index, record, unit, &CSMI::SpiRegWrite, false, "[%s:] SpiRegWrite error.\n");
}

int zvsmiGetFwVersion(unsigned int die_index, void* buffer, unsigned int size)
{
    return Firewall(kDeviceFailed, [&] {
        // A buffer that is missing or too small is rejected before anything is touched. After
        // that, the first kVersionBlock bytes are zeroed before the fetch, so a short reply leaves
        // zeros after it.
        if (buffer == nullptr || size < kVersionBlock) return kNoBuffer;
        SMI_IOCTL_TRANS_DATA_s rec = VersionRecord(die_index, buffer);
        memset(buffer, 0, kVersionBlock);
        int ret = DirectFetch(&rec);
        // A non-negative fetch result is passed back as is; every negative one becomes
        // kDeviceFailed.
        return ret < 0 ? kDeviceFailed : ret;
    });
}

int zvsmiGetReleaseVersion(char* text, unsigned int size)
{
    return Firewall(kDeviceFailed, [&] {
        // The reply goes into this local block, not into text, so only a terminated string that
        // fits is ever copied out.
        std::vector<char> block(kVersionBlock, 0);
        if (text == nullptr || size < kReleaseMin) return kNoBuffer;
        SMI_IOCTL_TRANS_DATA_s rec = VersionRecord(0, block.data());
        // The device and die ids are forced to 0 whatever the helpers derived from index 0.
        rec.device_id = 0;
        rec.die_id = 0;
        int ret = DirectFetch(&rec);
        if (ret < 0) return kDeviceFailed;
        // Example: a 20-character version gives len 20, needs a size of at least 21 (always met
        // once size passes kReleaseMin), and copies 21 bytes including the NUL.
        size_t len = strnlen(block.data(), block.size());
        if (len >= block.size() || len + 1 > size) return kDeviceFailed;  // unterminated, or no room for the NUL
        memset(text, 0, size);
        memcpy(text, block.data(), len + 1);
        return ret;
    });
}

int zvsmiGetBboxInfo(int device_id, int32_t* answer)
{
    return Firewall(kDeviceFailed, [&] {
        if (answer == nullptr) return kNoBuffer;
        SMI_IOCTL_TRANS_DATA_s rec;
        memset(&rec, 0, sizeof rec);
        // Only the low 16 bits of the id go into the die index; for example, device 3 gives
        // die_index 0x300.
        rec.device_id = static_cast<uint32_t>(device_id);
        // The fetch derives the device id from the die index: the index of
        // the card's die 0 keeps the card the caller named.
        rec.die_index = (static_cast<uint32_t>(device_id) & 0xFFFFu) << 8;
        rec.flag = zvtools::fw::kPcieBboxInfo;
        int ret = DirectFetch(&rec);
        // The answer is the low 32 bits of the reply's addr field, reinterpreted as signed.
        if (ret < 0) return kDeviceFailed;
        *answer = static_cast<int32_t>(static_cast<uint32_t>(rec.addr & 0xFFFFFFFFu));
        return ret;
    });
}

int zvsmiRegRead(uint64_t address, void* destination, int length, int die_index)
{
    return Firewall(kNoDie, [&] {
        CSMI* smi = DieSmi(die_index);
        if (smi == nullptr) return UnknownDie(die_index);
        if (destination == nullptr) return NullRecord();
        if (length < 1 || length > 4) {
            ZV_LOG(ERROR, "[%s:] parameter error: length must be 1 to 4.\n");
            return kNoDie;
        }
        // Always reads 4 bytes, whatever length was asked for. PackU8ToU32 builds the value, and
        // its first length bytes in this machine's memory order go to destination.
        std::vector<uint8_t> bytes = smi->RegRead(address, 4);
        if (bytes.size() < 4) {
            ZV_LOG(ERROR, "[%s:] SpiRegWrite error.\n");
            return kDeviceFailed;
        }
        uint32_t value = PackU8ToU32(bytes.data(), 0);
        memcpy(destination, &value, static_cast<size_t>(length));
        return kOk;
    });
}

int zvsmiRegWrite(uint64_t address, uint32_t* value, int length, unsigned int die_index)
{
    return Firewall(kNoDie, [&] {
        CSMI* smi = DieSmi(static_cast<int>(die_index));
        if (smi == nullptr) return UnknownDie(static_cast<int>(die_index));
        if (value == nullptr) return NullRecord();
        if (length < 1 || length > 4) {
            ZV_LOG(ERROR, "[%s:] parameter error: length must be 1 to 4.\n");
            return kNoDie;
        }
        // Splits the value little-endian, so bytes[0] is the lowest byte, and RegWrite gets only
        // the first length of them. For example, 0x11223344 with length 2 writes 0x44 then 0x33.
        uint8_t bytes[4] = {static_cast<uint8_t>(*value), static_cast<uint8_t>(*value >> 8),
                            static_cast<uint8_t>(*value >> 16), static_cast<uint8_t>(*value >> 24)};
        if (smi->RegWrite(address, static_cast<unsigned>(length), bytes) != 0) {
            ZV_LOG(ERROR, "[%s:] SpiRegWrite error.\n");
            return kDeviceFailed;
        }
        return kOk;
    });
}

int zvsmiGetVideoSeq(char* entries, unsigned int capacity)
{
    return Firewall(0, [&] {
        // Quiet while listing; the caller's threshold comes back afterwards.
        int level = LogSink()->GetLogLevel();
        SetLogLevel(LOG_OFF);
        // The guard restores the saved level on every exit from the lambda, including the early
        // return and an exception.
        struct Restore {
            int level;
            ~Restore() { SetLogLevel(level); }
        } restore{level};
        CDeviceFileManage* mgr = Manager();
        // A tree someone else built stays; only a tree built here is torn down.
        bool built_here = !mgr->IsInited();
        // If this call had to build the tree and the build returns 0, nothing is listed and 0 is
        // returned.
        if (built_here && BuildTree() == 0) return 0;
        std::vector<zvtools_video_node> nodes = mgr->GetVideoNodeList();
        // At most capacity entries are copied, each sizeof(zvtools_video_node) bytes at
        // consecutive offsets. A null entries copies none and returns 0.
        size_t n = nodes.size() < capacity ? nodes.size() : capacity;
        if (entries == nullptr) n = 0;
        for (size_t i = 0; i < n; ++i) memcpy(entries + i * sizeof(zvtools_video_node), &nodes[i], sizeof nodes[i]);
        // Torn down only after the list was taken, and only when this call built it.
        if (built_here) mgr->DeInit();
        return static_cast<int>(n);
    });
}

int zvtools_profiler_timeline_app_checkpoint(uint64_t address, void* data, int size, int die_index)
{
    return Firewall(kNoDie, [&] {
        CSMI* smi = DieSmi(die_index);
        if (smi == nullptr) return UnknownDie(die_index);
        const uint64_t end = kAppCheckpointBase + kAppCheckpointBytes;
        // The write must lie wholly inside the application checkpoint window: the address in
        // [base, end) and the size no larger than the bytes left before end. For example, an
        // address 16 bytes before end accepts a size of up to 16.
        if (data == nullptr || size <= 0 || address < kAppCheckpointBase || address >= end ||
            static_cast<uint64_t>(size) > end - address) {
            ZV_LOG(ERROR, "[%s:] parameter error: checkpoint outside the application window.\n");
            return kNoDie;
        }
        // 8 and 0 are passed unchanged to ControlProflerCheckpoint, whose false return is reported
        // as kDeviceFailed.
        if (!smi->ControlProflerCheckpoint(data, static_cast<unsigned>(size), 8, 0, address)) {
            ZV_LOG(ERROR, "[%s:] ControlProflerCheckpoint: write app error.\n");
            return kDeviceFailed;
        }
        return kOk;
    });
}

}  // extern "C"

std::vector<zvtools_video_node> zvsmiGetVideoNodeList()
{
    // These C++ list calls catch every exception and return an empty list, so an empty result can
    // also mean a failure.
    try {
        return Manager()->GetVideoNodeList();
    } catch (...) {
        return {};
    }
}

std::vector<zvtools_zvcc_node> zvsmiGetZvccNodeList()
{
    try {
        return Manager()->GetZvccNodeList();
    } catch (...) {
        return {};
    }
}
