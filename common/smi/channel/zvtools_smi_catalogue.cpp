// Firmware command catalogue of the per-die channel: one method per firmware
// operation, each a fixed combination of command code, flag, payload length,
// path and result shape over ProcessCmd or the PCIe fetch.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "zvtools_log.h"
#include "zvtools_smi.h"

namespace zvtools {

namespace catalogue {

// Leaves the vector untouched when it has fewer than four values, or when the card text is empty
// outside the zvml flavour. Otherwise the card text's prefix is compared case-insensitively with
// each kPowerModels name over that model's length; in zvml only four-character models take part. A
// match returns unchanged. With no match, kPowerOffset is taken off values[0] and values[3],
// clamped at zero. Because the test is a strict greater-than, a value equal to the offset also
// becomes 0.
void AdjustPower(const std::string& card, std::vector<unsigned>& values)
{
    if (values.size() < 4 || (card.empty() && !kIsZvml)) return;
    for (const PowerModel& m : kPowerModels) {
        if (kIsZvml && m.length != 4) continue;
        if (card.size() < m.length) continue;
        bool same = true;
        for (size_t i = 0; i < m.length && same; ++i)
            same = std::tolower(static_cast<unsigned char>(card[i])) ==
                   std::tolower(static_cast<unsigned char>(m.name[i]));
        if (same) return;
    }
    for (size_t i : {size_t(0), size_t(3)}) values[i] = values[i] > kPowerOffset ? values[i] - kPowerOffset : 0;
}

// Bit n is set when core n's counter is nonzero and equal in samples 0, 1 and 20, i.e. it did not
// move across those samples. For example, counts 7, 7, 7 on core 2 give mask 4. A core whose
// counter is still 0 is never marked.
int HeartbeatStallMask(const zvtools_heartbeat_count_s& counts)
{
    unsigned mask = 0;
    for (int core = 0; core < ZVTOOLS_HEARTBEAT_CORES; ++core) {
        uint32_t c0 = counts.count[0][core];
        if (c0 != 0 && c0 == counts.count[1][core] && c0 == counts.count[20][core]) mask |= 1u << core;
    }
    return static_cast<int>(mask);
}

namespace {

// Word positions inside a 452-byte video-channel record.
enum VideoWord : size_t {
    kDieId = 3,
    kDevId = 4,
    kChnFlag = 6,
    kCoreId = 7,
    kModuleType = 9,
    kWidth = 64,
    kHeight = 65,
    kFrameRate = 72,
    kFactorA = 85,
    kFactorB = 86,
};

// memcpy rather than a pointer cast, so records at any byte alignment can be read; the word comes
// out in host byte order.
inline uint32_t Word(const unsigned char* record, size_t index)
{
    uint32_t v;
    std::memcpy(&v, record + index * 4, sizeof(v));
    return v;
}

// Dividing a summed load by this gives the share of one core; a load equal to kFullLoad ends as
// kFullUtil after the scaling in EncodeUtilization.
constexpr uint64_t kFullLoad = 1244160000000ULL;  // one encoder core at 100 %
// Utilization in hundredths of a percent, so 10000 means 100.00 %; larger results are clamped to
// it.
constexpr unsigned kFullUtil = 10000;

}  // namespace

// Always yields four entries, one per encoder core 0 to 3; a null buffer gives four zeros. Only
// whole 452-byte records are walked, so a trailing partial record is ignored. A record counts for
// a core only when its module type is 0, its device, die and core ids match, and its channel flag
// is nonzero.
std::vector<unsigned> EncodeUtilization(const unsigned char* records, size_t bytes, unsigned dev_id, unsigned die_id)
{
    size_t count = records != nullptr ? bytes / kVideoRecordBytes : 0;
    std::vector<unsigned> util;
    for (unsigned core = 0; core < 4; ++core) {
        uint64_t load = 0;
        for (size_t i = 0; i < count; ++i) {
            const unsigned char* r = records + i * kVideoRecordBytes;
            if (Word(r, kModuleType) != 0 || Word(r, kDevId) != dev_id || Word(r, kDieId) != die_id ||
                Word(r, kCoreId) != core || Word(r, kChnFlag) == 0)
                continue;
            // Width and height are read as signed 32-bit values before they are multiplied, so
            // their product is a signed 64-bit value. The load then multiplies pixels, frame rate
            // and the two factor words.
            int64_t pixels = static_cast<int64_t>(static_cast<int32_t>(Word(r, kWidth))) *
                             static_cast<int64_t>(static_cast<int32_t>(Word(r, kHeight)));
            load += static_cast<uint64_t>(pixels) * Word(r, kFrameRate) * Word(r, kFactorA) * Word(r, kFactorB);
        }
        // q is in thousandths of a percent and u rounds it half-up to hundredths. For example,
        // half of kFullLoad gives q = 50000 and u = (50000 + 5) / 10 = 5000.
        uint32_t q = static_cast<uint32_t>((load * 100000ULL) / kFullLoad);
        uint32_t u = (q + 5) / 10;
        if (u > kFullUtil) {
            if (LogEnabled(WARN)) {
                std::printf("utilize = %d more than 10000\n", static_cast<int>(u));
                std::printf("\n");
            }
            u = kFullUtil;
        }
        util.push_back(u);
    }
    return util;
}

}  // namespace catalogue

using namespace catalogue;

namespace {

// Both the request and the reply of VccProcess are this long, in the same caller buffer.
constexpr unsigned kVccBytes = 48;
constexpr unsigned kFwVersionBytes = 4096;

// Result of a getter whose reply carried fewer bytes than asked for.
constexpr int kResultShortReply = -EBADMSG;

// The generic getter: count elements of T with command cmd (flag 1) on the
// firmware path; an empty vector when the command failed. A reply shorter
// than asked for is a failure too: the missing values were never read.
template <typename T>
std::vector<T> GetData(CSMI& smi, int cmd, unsigned unit, unsigned count, int* result = nullptr)
try {
    // The vector is allocated before anything is sent. A failed allocation lands in the catch
    // below, which returns empty with result -1 and sends nothing.
    std::vector<T> values(count);
    const unsigned len = static_cast<unsigned>(count * sizeof(T));
    SMI_TRANS_DATA_S data{};
    data.cmd = static_cast<uint32_t>(cmd);
    data.unit = unit;
    data.data_len = len;
    data.flag = 1;
    data.tReq.tbuf = {len, nullptr};
    // A zero count sends a null reply buffer, so the empty vector's data pointer is never handed
    // out.
    data.tResp.tbuf = {len, count != 0 ? values.data() : nullptr};
    int ret = smi.TransStatus(data, false, true);
    // After TransStatus returns, the reply's buf_size is compared with the requested length. A
    // successful call that delivered fewer bytes is turned into kResultShortReply, so the caller
    // gets an empty vector instead of partly zero values.
    if (ret == 0 && data.tResp.tbuf.buf_size < len) {
        ZV_LOG(ERROR, "[%s:] cmd %d answered %u of %u bytes.\n", cmd, data.tResp.tbuf.buf_size, len);
        ret = kResultShortReply;
    }
    // Only the SMI flavour records the result in m_nLastResult, including the short-reply code.
    if constexpr (kIsSmi) smi.m_nLastResult.store(ret, std::memory_order_relaxed);
    if (result != nullptr) *result = ret;
    if (ret != 0) {
        if (ret == kResultUnsupported) ZV_LOG(ERROR, "[%s:] Failed! The device does not support this option.\n");
        values.clear();
    }
    // The dump runs after a failure has cleared the vector, so on failure it dumps zero bytes.
    if (LogEnabled(DEBUG))
        log_dump_byte(DEBUG, "", 0, " Data", values.data(), static_cast<int>(values.size() * sizeof(T)));
    return values;
} catch (...) {
    // No room for the reply: nothing was read.
    ZV_LOG(ERROR, "[%s:] the function catch\n");
    if (result != nullptr) *result = -1;
    return {};
}

// A one-word read: the word, or a negative result when the read failed.
int GetWord(CSMI& smi, int cmd, unsigned unit, int failure)
{
    // With failure set to 0, the caller gets the negative result from GetData, or -1 if that
    // result was not negative. Any nonzero failure value replaces whatever result the read
    // produced.
    int ret = 0;
    std::vector<unsigned> v = GetData<unsigned>(smi, cmd, unit, 1, &ret);
    if (v.empty()) return failure != 0 ? failure : (ret < 0 ? ret : -1);
    return static_cast<int>(v[0]);
}

int SetWords(CSMI& smi, int cmd, unsigned unit, unsigned count, const unsigned* data)
{
    // A null pointer is accepted only with a zero count, which sends an empty payload. The payload
    // length is count times 4 bytes.
    if (data == nullptr && count != 0) {
        ZV_LOG(ERROR, "[%s:] the param is error\n");
        return -1;
    }
    return smi.ProcessCmd(cmd, static_cast<int>(unit), 1, const_cast<unsigned*>(data), count * 4, nullptr, false, true);
}

// The plain messages of the tool operations go to standard output when the
// log threshold lets warnings through.
void FailLine(const char* text)
{
    // puts appends its own newline, so each message is followed by a blank line.
    if (!LogEnabled(WARN)) return;
    std::puts(text);
    std::puts("");
}

// A fetch record for the channel's die with the given sub-command.
SMI_IOCTL_TRANS_DATA_s Record(const CSMI& smi, uint32_t sub, void* buf, uint32_t size)
{
    // The record is zeroed first, so fields not set here reach the fetch as zero. The device and
    // die ids are derived from the channel's die index, and the sub-command travels in flag. The
    // buffer address is stored as a 64-bit integer.
    SMI_IOCTL_TRANS_DATA_s rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.die_index = smi.GetDieIndex();
    rec.device_id = zvtools_die_index_dev_id(rec.die_index);
    rec.die_id = zvtools_die_index_die_id(rec.die_index);
    rec.flag = sub;
    rec.read_buf.buf_size = size;
    rec.read_buf.buf = reinterpret_cast<uint64_t>(buf);
    return rec;
}

// A channel counts as the admin PF only when system config entries 1 and 3 are both zero.
bool IsAdminPf(const CSMI& smi) { return smi.m_zcSysCfg[1] == 0 && smi.m_zcSysCfg[3] == 0; }

// Reset-type operation: sub-command with 16 raw reply bytes discarded.
int ToolReset(CSMI& smi, int sub, unsigned unit, bool admin_only)
{
    // The admin check runs before anything is sent, so a non-admin channel gets kNotAdminPf and
    // the device sees no command.
    if (admin_only && !IsAdminPf(smi)) return kNotAdminPf;
    unsigned char scratch[16] = {};
    return smi.ProcessCmd(kToolCommand, static_cast<int>(unit), sub, nullptr, sizeof(scratch), scratch, true, false);
}

// Tool operation answering one signed 64-bit word.
long long ToolWord(CSMI& smi, int sub, unsigned unit, const char* fail)
{
    // The scratch buffer has 64 bytes, but only 8 are requested. Those first 8 bytes are
    // reinterpreted as a signed 64-bit value in host byte order.
    unsigned char scratch[64] = {};
    int ret = smi.ProcessCmd(kToolCommand, static_cast<int>(unit), sub, nullptr, 8, scratch, true, false);
    if (ret < 0) {
        FailLine(fail);
        return -1;
    }
    long long v;
    std::memcpy(&v, scratch, sizeof(v));
    return v;
}

int CsramSnapshot(CSMI& smi, void* target, size_t size)
{
    try {
        // The reply is staged in a separate buffer. The caller's target is written only after both
        // the fetch return and the record's errcode are non-negative, so on failure it keeps its
        // old contents.
        if (target == nullptr) {
            ZV_LOG(ERROR, "[%s:] the param is error\n");
            return -1;
        }
        std::vector<unsigned char> buf(size, 0);
        SMI_IOCTL_TRANS_DATA_s rec = Record(smi, kPcieCsram, buf.data(), static_cast<uint32_t>(size));
        int ret = zvtools_pcie_fetch_buf_once(&rec);
        if (ret < 0 || rec.errcode < 0) return -1;
        std::memcpy(target, buf.data(), size);
        return 0;
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return -1;
    }
}

}  // namespace

// ---- sensors, clocks, power ----

std::vector<unsigned> CSMI::GetPvtVoltage(unsigned unit, unsigned count)
{
    // The sensor getters below all go through GetData with flag 1. Each returns count values on
    // success and an empty vector on any failure, including a short reply.
    return GetData<unsigned>(*this, kPvtVoltage, unit, count);
}
std::vector<unsigned> CSMI::GetTemperature(unsigned unit, unsigned count)
{
    return GetData<unsigned>(*this, kTemperature, unit, count);
}
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
std::vector<unsigned long long> CSMI::GetFrequecy(unsigned unit, unsigned count)
{
    return GetData<unsigned long long>(*this, kFrequency, unit, count);
}
#else
std::vector<unsigned long long> CSMI::GetFrequecy(unsigned unit, unsigned count, int* result)
{
    return GetData<unsigned long long>(*this, kFrequency, unit, count, result);
}
#endif
std::vector<unsigned> CSMI::GetAicPinVoltage(unsigned unit, unsigned count)
{
    return GetData<unsigned>(*this, kAicPinVoltage, unit, count);
}
std::vector<unsigned> CSMI::GetPinVoltage(unsigned unit, unsigned count)
{
    return GetData<unsigned>(*this, kPinVoltage, unit, count);
}
std::vector<unsigned> CSMI::GetPowerVoltage(unsigned unit, unsigned count)
{
    return GetData<unsigned>(*this, kPowerVoltage, unit, count);
}
std::vector<unsigned> CSMI::GetPowerCurrent(unsigned unit, unsigned count)
{
    std::vector<unsigned> v = GetData<unsigned>(*this, kPowerCurrent, unit, count);
    // libzvml's copy: a KT3N card reports its second current alone.
    if (kIsZvml && v.size() >= 2 && strcasecmp(GetCardText().c_str(), "KT3N") == 0) v = {v[1]};
    return v;
}
std::vector<unsigned> CSMI::GetPower(unsigned unit, unsigned count)
{
    // The raw power values pass through AdjustPower. Values [0] and [3] may be reduced by
    // kPowerOffset unless the card text matches a known power model.
    std::vector<unsigned> v = GetData<unsigned>(*this, kPower, unit, count);
    AdjustPower(GetCardText(), v);
    return v;
}
std::vector<unsigned> CSMI::GetBmcuStatus(unsigned unit, unsigned count)
{
    return GetData<unsigned>(*this, kBmcu, unit, count);
}
std::vector<unsigned char> CSMI::GetBmcuVersion(unsigned unit, unsigned len)
{
    // Uses the same command code as GetBmcuStatus, but reads len raw bytes instead of words.
    return GetData<unsigned char>(*this, kBmcu, unit, len);
}
std::vector<unsigned> CSMI::GetPsm(unsigned unit, unsigned count)
{
    return GetData<unsigned>(*this, kGetPsm, unit, count);
}
std::vector<unsigned> CSMI::GetPowerCurrentThreshold(unsigned unit, unsigned count)
{
    return GetData<unsigned>(*this, kGetPowerCurrentTh, unit, count);
}
// Unlike its neighbours, this getter takes the count before the unit.
std::vector<unsigned> CSMI::GetUserConfig(unsigned count, unsigned unit)
{
    return GetData<unsigned>(*this, kGetUserConfig, unit, count);
}
std::vector<unsigned> CSMI::GetTemperatureTh(unsigned unit, unsigned count)
{
    return GetData<unsigned>(*this, kGetTemperatureTh, unit, count);
}
// The fan-speed reply is fixed at two words.
std::vector<unsigned> CSMI::GetFanSpeed(unsigned unit) { return GetData<unsigned>(*this, kGetFanSpeed, unit, 2); }

// ---- one-word getters ----

int CSMI::GetFanSpeedMode(unsigned unit) { return GetWord(*this, kGetFanMode, unit, 0); }
// Like GetFanSpeedMode, this uses failure 0, so a failed read returns the read's own negative
// result. The three control calls below return -1 on any failure.
int CSMI::SpiProtectControl(unsigned unit) { return GetWord(*this, kSpiProtect, unit, 0); }
int CSMI::EnableControl(unsigned unit) { return GetWord(*this, kEnableControl, unit, -1); }
int CSMI::DisableControl(unsigned unit) { return GetWord(*this, kDisableControl, unit, -1); }
int CSMI::GetControlStatus(unsigned unit) { return GetWord(*this, kControlStatus, unit, -1); }

// ---- setters ----

int CSMI::SetTemperatureTh(unsigned unit, unsigned count, const unsigned* data)
{
    return SetWords(*this, kSetTemperatureTh, unit, count, data);
}
int CSMI::SetFanSpeedMode(unsigned unit, unsigned count, const unsigned* data)
{
    return SetWords(*this, kSetFanMode, unit, count, data);
}
int CSMI::SetFanSpeed(unsigned unit, unsigned count, const unsigned* data)
{
    return SetWords(*this, kSetFanSpeed, unit, count, data);
}
int CSMI::SetPsmModel(unsigned unit, unsigned count, const unsigned* data)
{
    return SetWords(*this, kSetPsmModel, unit, count, data);
}
int CSMI::DisablePsm(unsigned unit, unsigned count, const unsigned* data)
{
    return SetWords(*this, kDisablePsm, unit, count, data);
}
// Takes the data pointer first and the unit last, unlike the other setters. The order is reordered
// here for SetWords.
int CSMI::SetUserConfig(const unsigned* data, unsigned count, unsigned unit)
{
    return SetWords(*this, kSetUserConfig, unit, count, data);
}
int CSMI::SetFrequecy(unsigned unit, unsigned count, const unsigned* data)
{
    return SetWords(*this, kSetFrequency, unit, count, data);
}
int CSMI::SetAicPinVoltage(unsigned unit, unsigned count, const unsigned* data)
{
    return SetWords(*this, kSetAicPinVoltage, unit, count, data);
}
int CSMI::SetPinVoltage(unsigned unit, unsigned count, const unsigned* data)
{
    return SetWords(*this, kSetPinVoltage, unit, count, data);
}
int CSMI::SetPowerCurrentThreshold(unsigned unit, unsigned count, const unsigned* data)
{
    return SetWords(*this, kSetPowerCurrentTh, unit, count, data);
}

int CSMI::VccProcess(unsigned unit, void* buf)
{
    if (buf == nullptr) return -1;
    // The same buffer is both request and reply. Its 48 bytes are sent and then overwritten by the
    // answer.
    return ProcessCmd(kVccProcess, static_cast<int>(unit), 1, buf, kVccBytes, buf, false, true);
}

// ---- tool command 241 ----

std::vector<unsigned long long> CSMI::GetPcieBandWidth(unsigned unit)
{
    // Two 64-bit counters, 16 bytes. Unlike GetData, this calls TransStatus with true as its first
    // flag argument and with the bandwidth sub-command as flag.
    std::vector<unsigned long long> v(2, 0);
    const unsigned len = static_cast<unsigned>(v.size() * sizeof(v[0]));
    SMI_TRANS_DATA_S data{};
    data.cmd = kToolCommand;
    data.unit = unit;
    data.data_len = len;
    data.flag = kToolBandwidth;
    data.tReq.tbuf = {len, nullptr};
    data.tResp.tbuf = {len, v.data()};
    int ret = TransStatus(data, true, true);
    // Both counters or none: a shorter answer never read the second.
    if (ret == 0 && data.tResp.tbuf.buf_size < len) {
        ZV_LOG(ERROR, "[%s:] bandwidth answered %u of %u bytes.\n", data.tResp.tbuf.buf_size, len);
        ret = kResultShortReply;
    }
    if constexpr (kIsSmi) m_nLastResult.store(ret, std::memory_order_relaxed);
    if (ret != 0) v.clear();
    return v;
}

int CSMI::SetPcieReset(unsigned unit) { return ToolReset(*this, kToolPcieReset, unit, true); }
int CSMI::SetPcieReboot(unsigned unit) { return ToolReset(*this, kToolPcieReboot, unit, true); }
// The other three reset operations are limited to the admin PF; this execute operation is sent
// from any channel.
int CSMI::SetPcieExec(unsigned unit) { return ToolReset(*this, kToolPcieExec, unit, false); }
int CSMI::SetPcieBoot(unsigned unit) { return ToolReset(*this, kToolPcieBoot, unit, true); }

int CSMI::GetFwVersionPcie(void* dst, unsigned unit)
{
    if (dst == nullptr) return -1;
    // dst must hold kFwVersionBytes (4096) bytes; the reply is written straight into it.
    return ProcessCmd(kToolCommand, static_cast<int>(unit), kToolFwVersion, nullptr, kFwVersionBytes, dst, true, false);
}

std::vector<zvtools_ecc_entry> CSMI::GetEcc1Bit() { return GetEccBit(kToolEcc1Bit); }
std::vector<zvtools_ecc_entry> CSMI::GetEcc2Bit() { return GetEccBit(kToolEcc2Bit); }

// The request always goes to unit 0. The reply starts with a 32-bit entry count, and the entries
// themselves begin at kEccEntryOffset. A count above kEccMaxEntries is rejected, so the copy never
// reads past the reply buffer. A failed allocation or command gives an empty list.
std::vector<zvtools_ecc_entry> CSMI::GetEccBit(int sub)
{
    std::vector<zvtools_ecc_entry> list;
    try {
        std::unique_ptr<unsigned char, void (*)(void*)> buf(static_cast<unsigned char*>(std::calloc(1, kEccReplyBytes)),
                                                            std::free);
        if (!buf) return list;
        int ret = ProcessCmd(kToolCommand, 0, sub, nullptr, kEccReplyBytes, buf.get(), true, true);
        if (ret != 0) return list;
        uint32_t count;
        std::memcpy(&count, buf.get(), sizeof(count));
        if (count > kEccMaxEntries) {
            ZV_LOG(ERROR, "[%s:] ECC entry count %u exceeds the reply room of %u entries.\n", count, kEccMaxEntries);
            return list;
        }
        list.resize(count);
        if (count != 0) std::memcpy(list.data(), buf.get() + kEccEntryOffset, count * sizeof(zvtools_ecc_entry));
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        list.clear();
    }
    return list;
}

std::vector<unsigned char> CSMI::GetPerformanceCnt(unsigned unit, int len)
try {
    // A negative length returns empty without sending. A zero length sends with a null reply
    // buffer. A failure message goes to standard output regardless of the log level.
    if (len < 0) return {};
    std::vector<unsigned char> v(static_cast<size_t>(len), 0);
    int ret = ProcessCmd(kToolCommand, static_cast<int>(unit), kToolPerformance, nullptr, static_cast<unsigned>(len),
                         len != 0 ? v.data() : nullptr, true, true);
    if (ret != 0) {
        std::printf("get data failed [%d]\n", ret);
        v.clear();
    }
    if (LogEnabled(DEBUG)) log_dump_byte(DEBUG, "", 0, "Data", v.data(), static_cast<int>(v.size()));
    return v;
} catch (...) {
    ZV_LOG(ERROR, "[%s:] the function catch\n");
    return {};
}

int CSMI::GetPerformanceCnt(unsigned, TARNWICK_FIFO_HEADER* area)
{
    // The unit argument is not used. The ring-buffer header is fetched for the channel's own die,
    // directly into the caller's area.
    if (area == nullptr) return -1;
    SMI_IOCTL_TRANS_DATA_s rec = Record(*this, kPcieRingBuffer, area, sizeof(*area));
    int ret = zvtools_pcie_fetch_buf_once(&rec);
    if (ret < 0) ZV_LOG(ERROR, "[%s:] Get ring buffer utilization failed, ret=%d\n", ret);
    return ret;
}

std::vector<unsigned> CSMI::GetHeartBeat(unsigned unit)
{
    // The number of heartbeat words depends on the channel's chip type, via HeartBeatWords.
    std::vector<unsigned> words(HeartBeatWords(m_nChipType), 0);
    int ret = ProcessCmd(kToolCommand, static_cast<int>(unit), kToolHeartBeat, nullptr,
                         static_cast<unsigned>(words.size() * sizeof(unsigned)), words.data(), true, false);
    if (ret < 0) {
        FailLine("GetHeartBeat fail in ProcessCmd");
        // Counters that were never read are not handed out as zeros.
        words.clear();
    }
    return words;
}

long long CSMI::SetBarReset(unsigned unit)
{
    // These three tool operations return the device's 64-bit answer, or -1 after a failure line.
    return ToolWord(*this, kToolBarReset, unit, "SetBarReset fail in ProcessCmd");
}
long long CSMI::SetPcieRebootDdrbw(unsigned unit)
{
    return ToolWord(*this, kToolRebootDdrbw, unit, "SetPcieRebootDdrbw fail in ProcessCmd");
}
long long CSMI::SetPcieBandwidthTest(unsigned unit)
{
    return ToolWord(*this, kToolBandwidthTest, unit, "SetPcieBandwidthTest fail in ProcessCmd");
}

std::vector<unsigned long long> CSMI::GetBarStatus(unsigned unit)
{
    // The reply fills kKx5BarBytes divided into 64-bit words. On failure the vector is cleared
    // instead of returning zeros.
    std::vector<unsigned long long> words(kKx5BarBytes / sizeof(unsigned long long), 0);
    int ret = ProcessCmd(kToolCommand, static_cast<int>(unit), kToolBarStatus, nullptr, kKx5BarBytes, words.data(),
                         true, false);
    if (ret < 0) {
        FailLine("GetBarStatus fail in ProcessCmd");
        words.clear();
    }
    return words;
}

std::vector<zvtools_kx9_bar_status_s> CSMI::GetKx9BarStatus(unsigned unit)
{
    // Same sub-command as GetBarStatus, but the reply is laid out as kx9 status records filling
    // kKx9BarBytes.
    std::vector<zvtools_kx9_bar_status_s> records(kKx9BarBytes / sizeof(zvtools_kx9_bar_status_s));
    std::memset(records.data(), 0, kKx9BarBytes);
    int ret = ProcessCmd(kToolCommand, static_cast<int>(unit), kToolBarStatus, nullptr, kKx9BarBytes, records.data(),
                         true, false);
    if (ret < 0) {
        FailLine("GetBarStatus fail in ProcessCmd");
        records.clear();
    }
    return records;
}

// ---- snapshots ----

int CSMI::GetAIUtilize(zvtools_csramInfo_s& info) { return CsramSnapshot(*this, &info, sizeof(info)); }
// Both overloads read the same CSRAM sub-command. The size of the structure passed in selects how
// many bytes are fetched and copied.
int CSMI::GetAIUtilize(zvtools_kx9_csramInfo_s& info) { return CsramSnapshot(*this, &info, sizeof(info)); }

// ---- heartbeat and die status ----

int CSMI::GetCardStatus(unsigned die_index, zvtools_heartbeat_count_s* counts)
{
    // Passes the die index and buffer straight to the library, with no check of the reply's die
    // index (GetDieStatus does check it).
    return zvtools_get_heartbeat_counts(die_index, counts);
}

int CSMI::GetDieStatus(int& stalled)
{
    try {
        // The counts structure is allocated on the heap and released by unique_ptr. A failed
        // allocation ends in the catch with -1.
        std::unique_ptr<zvtools_heartbeat_count_s> counts(new zvtools_heartbeat_count_s());
        int ret = zvtools_get_heartbeat_counts(GetDieIndex(), counts.get());
        if (ret < 0) {
            ZV_LOG(ERROR, "[%s:] zvtools_get_heartbeat_counts called for die_index=%x failed, ret=%d.\n", GetDieIndex(),
                   ret);
            return ret;
        }
        // A reply for another die is refused. stalled is written only on the success path, so the
        // caller's value is kept on every failure.
        if (counts->die_index != GetDieIndex()) {
            ZV_LOG(ERROR, "[%s:] zvtools_get_heartbeat_counts die_index(%x) mismatch heartbeat_count die_index(%x).\n",
                   GetDieIndex(), counts->die_index);
            return -1;
        }
        int answer = HeartbeatStallMask(*counts);
        if (LogEnabled(INFO)) {
            std::printf(
                " The compare result between current and previous 3th second or (1 minutues\xEF\xBC\x89 heart beat "
                "counts is %d.\n",
                answer);
            std::printf("\n");
        }
        stalled = answer;
        return 0;
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return -1;
    }
}

std::vector<unsigned> CSMI::GetEncodeUtilize()
{
    // The window is zero-filled. The number of bytes the read reports is what EncodeUtilization
    // walks, so a short read yields fewer records. A result of zero or less gives an empty vector,
    // not four zeros.
    std::unique_ptr<unsigned char, void (*)(void*)> buf(static_cast<unsigned char*>(std::calloc(1, kEncodeWindowBytes)),
                                                        std::free);
    if (!buf) return {};
    int n = zvtools_read_device_sharedmem_once(buf.get(), static_cast<int>(kEncodeWindowBytes), 0);
    if (n <= 0) return {};
    return EncodeUtilization(buf.get(), static_cast<size_t>(n), GetDevId(), GetDieId());
}

// Returns 0 without touching either argument.
int CSMI::GetCardAndCpuTopo(zvtools_card_and_cpu_topo_s*, char*) { return 0; }

}  // namespace zvtools
