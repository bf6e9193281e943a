// Core of the firmware command channel: identity, lifecycle, application
// category, the generic command exchange and the core PCIe services.
#include "zvtools_smi.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace zvtools {

namespace {

// Messages up to one firmware block stay on the stack; larger ones go to the heap.
constexpr size_t kStackMessage = kFetchBlockBuffer;

// A message buffer of `size` bytes, cleared.
class MessageBuffer {
public:
    // Sizes of up to kStackMessage bytes use the inline array. Larger sizes use nothrow new, so a
    // failed allocation leaves m_data null and ok() false instead of throwing. The inline array is
    // part of every object, even when the heap is used.
    explicit MessageBuffer(size_t size)
    {
        if (size <= kStackMessage) {
            m_data = m_stack;
        } else {
            m_heap.reset(new (std::nothrow) unsigned char[size]);
            m_data = m_heap.get();
        }
        // Only the first `size` bytes are cleared, and only when there is storage. This zeroing is
        // what leaves the unused tail of a request, and any part of a response the driver does not
        // write, as zeros.
        if (m_data != nullptr) memset(m_data, 0, size);
    }
    unsigned char* data() { return m_data; }
    // False only when the heap allocation for a large message failed.
    bool ok() const { return m_data != nullptr; }

private:
    unsigned char m_stack[kStackMessage];
    std::unique_ptr<unsigned char[]> m_heap;
    // Stays null only when the heap allocation failed; the constructor sets it in every other
    // case.
    unsigned char* m_data = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle and identity
// ---------------------------------------------------------------------------

CSMI::CSMI() { Init(); }

// Goes through DeInit so that destroying an open channel closes its descriptor and no exception
// leaves the destructor.
CSMI::~CSMI() { DeInit(); }

// Uses delete this, so it is only valid for a channel created with new. The object must not be
// touched after the call.
void CSMI::Destroy() { delete this; }

// Resets the identity, descriptor, open flag, parent and card text. The master, admin, die count,
// VF flag and last result keep their values.
int CSMI::Init()
{
    m_tDevinfo = T_SMI_DEV_INFO{};
    m_nFid = -1;
    m_bOpen = false;
    m_pParent = nullptr;
    m_strCard.clear();
    return 1;
}

// The ids and die index stored here go into every fetch record (MakeRecord) and into
// SetAppCategory's record, so they must be set before commands are sent.
int CSMI::SetDev(s_device dev, unsigned die_index)
{
    m_tDevinfo.dev_id = dev.dev_id;
    m_tDevinfo.die_id = dev.die_id;
    m_tDevinfo.die_index = die_index;
    return 1;
}

// A null node is refused with 0 and the previous parent is kept.
int CSMI::SetParentNode(void* node)
{
    if (node == nullptr) {
        ZV_LOG(ERROR, "[%s:] ptParent buf is null.\n");
        return 0;
    }
    m_pParent = node;
    return 1;
}

// A null admin is refused with 0 and the previous admin is kept.
int CSMI::SetAdminSMI(CSMI* admin)
{
    if (admin == nullptr) {
        ZV_LOG(ERROR, "[%s:] ptMasterSmi buf is null.\n");
        return 0;
    }
    m_pAdmin = admin;
    return 1;
}

// A null master is refused and nothing changes. On success a null text is stored as an empty card
// text.
int CSMI::SetMasterSMI(CSMI* master, int die_count, char* text)
{
    if (master == nullptr) {
        ZV_LOG(ERROR, "[%s:] ptMasterSmi buf is null.\n");
        return 0;
    }
    m_pMaster = master;
    m_nDieCount = die_count;
    m_strCard = text != nullptr ? text : "";
    return 1;
}

// Reopening an open channel closes the old descriptor first, so a channel holds at most one
// descriptor. The result is 1 on success and 0 on failure.
int CSMI::Open()
{
    try {
        if (m_bOpen) Close();
        int fd = zvtools_open();
        if (fd < 0) {
            ZV_LOG(ERROR, "[%s:] open node failed ret = %lld\n", static_cast<long long>(fd));
            return 0;
        }
        m_nFid = fd;
        m_bOpen = true;
        ZV_LOG(TRACE, "[%s:] open node succeed m_nFid = %lld\n", static_cast<long long>(m_nFid));
        return 1;
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return 0;
    }
}

// Safe to repeat. The descriptor is forgotten even when the close reports an error, so a later
// Open never reuses it.
int CSMI::Close()
{
    if (!m_bOpen) return 1;
    if (zvtools_close(m_nFid) != 0)
        ZV_LOG(ERROR, "[%s:] close node failed m_nFid = %lld.\n", static_cast<long long>(m_nFid));
    m_nFid = -1;
    m_bOpen = false;
    return 1;
}

// Exceptions are swallowed and 1 is reported, because this runs from the destructor.
int CSMI::DeInit()
{
    try {
        return Close();
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return 1;
    }
}

// ---------------------------------------------------------------------------
// Application category and requests on the channel's own descriptor
// ---------------------------------------------------------------------------

int CSMI::SetAppCategory(int category, int force)
{
    try {
        ZV_TRACE(TRACE, "  begin ");
        ZV_TRACE(TRACE, "  m_tDevinfo.dev_id = %u \n", m_tDevinfo.dev_id);
        ZV_TRACE(TRACE, "  m_tDevinfo.die_id = %u \n", m_tDevinfo.die_id);
        ZV_TRACE(TRACE, "  m_tDevinfo.die_index = %u \n", m_tDevinfo.die_index);
        SMI_IOCTL_TRANS_CATEGORY_s record;
        record.category = category;
        // Mode 2 is used only for the debugger category; every other category gets mode 0.
        record.mode = category == kCategoryDebugger ? 2 : 0;
        record.dev_id = m_tDevinfo.dev_id;
        record.die_id = m_tDevinfo.die_id;
        record.die_index = m_tDevinfo.die_index;
        // A closed channel is opened here and force becomes 1, so a freshly opened descriptor
        // always gets its category, whatever the caller passed.
        if (!m_bOpen) {
            if (Open() == 0) return 0;
            force = 1;
        }
        // With force 0 on a channel that is already open, nothing is sent and the call still
        // returns 1.
        if (force != 0 && zvtools_set_app_category(m_nFid, &record) < 0) return 0;
        ZV_TRACE(TRACE, "  end ");
        return 1;
    } catch (...) {
        ZV_CRASH();
        return 0;
    }
}

// Sends the caller's record as it is; its identity fields are whatever the caller put there.
int CSMI::SetAppCategory(SMI_IOCTL_TRANS_CATEGORY_s& record, int force)
{
    try {
        ZV_TRACE(TRACE, "  begin ");
        if (!m_bOpen) {
            if (Open() == 0) return 0;
            force = 1;
        }
        if (force != 0 && zvtools_set_app_category(m_nFid, &record) < 0) return 0;
        ZV_TRACE(TRACE, "  end ");
        return 1;
    } catch (...) {
        ZV_CRASH();
        return 0;
    }
}

// `length` is ignored. On a closed channel the call returns 0 without issuing any request.
int CSMI::IoCtl(int request, void* arg, int length)
{
    (void)length;
    try {
        ZV_TRACE(TRACE, " IoCtl file begin %p ", static_cast<void*>(this));
        if (!m_bOpen) {
            ZV_TRACE(ERROR, " file cannot open IOCtl error. ");
            return 0;
        }
        ZV_TRACE(TRACE, " file [%s] IOCtl nCommand = %d ", ZVTOOLS_NODE_PATH, request);
        // The request goes through unsigned first, so a negative request is not sign-extended. For
        // example, -1 becomes 0xffffffff, not an all-ones 64-bit value.
        int r = zvtools_ioctl(m_nFid, static_cast<unsigned long>(static_cast<unsigned>(request)), arg);
        if (r < 0)
            ZV_TRACE(ERROR, " file [%s] cannot ioctl cmd= %d m_nFid= %lld nRet= %d, errno=%d", ZVTOOLS_NODE_PATH,
                     request, static_cast<long long>(m_nFid), r, errno);
        ZV_TRACE(TRACE, " IoCtl file end ");
        return r;
    } catch (...) {
        ZV_CRASH();
        return -1;
    }
}

// ---------------------------------------------------------------------------
// Command exchange
// ---------------------------------------------------------------------------

int CSMI::ProcessCmd(int cmd, int unit, int flag, unsigned long long addr, void* in, unsigned len, void* out,
                     bool IsPcie, bool IsRespMsgHead)
{
    // `len` is both the payload sent and the capacity offered for the reply, since the request and
    // response buffers share one size.
    SMI_TRANS_DATA_S data;
    data.cmd = static_cast<uint32_t>(cmd);
    data.unit = static_cast<uint32_t>(unit);
    data.addr = addr;
    data.data_len = len;
    data.flag = static_cast<uint32_t>(flag);
    data.tReq.tbuf.buf_size = len;
    data.tReq.tbuf.buf = in;
    data.result = 0;
    data.tResp.tbuf.buf_size = len;
    data.tResp.tbuf.buf = out;
    int r = TransStatus(data, IsPcie, IsRespMsgHead);
    // Only zvsmi's channel records the status. A relaxed store is enough because readers only need
    // the last value written.
    if constexpr (kIsSmi) m_nLastResult.store(r, std::memory_order_relaxed);
    ZV_LOG(DEBUG,
           "[%s:] SMI ProcessCmd: cmd=0x%x nRet=%d (0x%x) | unit=0x%x flag=0x%x addr=0x%llx buf=0x%llx len=%d "
           "outbuf=0x%llxx IsPcie=%d IsRespMsgHead=%d \n",
           static_cast<unsigned>(cmd), r, static_cast<unsigned>(std::abs(r)), static_cast<unsigned>(unit),
           static_cast<unsigned>(flag), addr, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(in)),
           static_cast<int>(len), static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(out)), IsPcie ? 1 : 0,
           IsRespMsgHead ? 1 : 0);
    return r;
}

int CSMI::ProcessCmd(int cmd, int unit, int flag, void* in, unsigned len, void* out, bool IsPcie, bool IsRespMsgHead)
{
    return ProcessCmd(cmd, unit, flag, 0ULL, in, len, out, IsPcie, IsRespMsgHead);
}

// The memset also clears padding and every field not set below, such as the buffers, flag and
// addr.
SMI_IOCTL_TRANS_DATA_s CSMI::MakeRecord() const
{
    SMI_IOCTL_TRANS_DATA_s record;
    memset(&record, 0, sizeof(record));
    record.device_id = m_tDevinfo.dev_id;
    record.die_id = m_tDevinfo.die_id;
    record.die_index = m_tDevinfo.die_index;
    return record;
}

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI
// In zvsmi's channel, Exchange's status is the result: 0 when delivered, otherwise negative.
int CSMI::TransData(SMI_TRANS_DATA_S& data, bool IsPcie, bool IsRespMsgHead)
{
    return Exchange(data, IsPcie, IsRespMsgHead);
}

int CSMI::TransStatus(SMI_TRANS_DATA_S& data, bool IsPcie, bool IsRespMsgHead)
{
    return TransData(data, IsPcie, IsRespMsgHead);
}
#else
// A negative status means not delivered. A non-negative status counts as delivered only on PCIe or
// when a payload was asked for.
bool CSMI::TransData(SMI_TRANS_DATA_S& data, bool IsPcie, bool IsRespMsgHead)
{
    const int status = Exchange(data, IsPcie, IsRespMsgHead);
    if (status < 0) {
        // A refusal or an undelivered reply leaves the driver's errcode in
        // the result field; when that reports no failure, the field says -1
        // so that no caller takes the failure for success.
        if (data.result >= 0) data.result = -1;
        return false;
    }
    // On the firmware path only a reply with payload counts as delivered; an
    // empty command's result field keeps the driver's status.
    return IsPcie || data.data_len != 0;
}

int CSMI::TransStatus(SMI_TRANS_DATA_S& data, bool IsPcie, bool IsRespMsgHead)
{
    // Worked case: an empty firmware command accepted with errcode 0 makes TransData false, so
    // this returns data.result, which is 0. A refused one returns its negative result.
    return TransData(data, IsPcie, IsRespMsgHead) ? 0 : data.result;
}
#endif

int CSMI::Exchange(SMI_TRANS_DATA_S& data, bool IsPcie, bool IsRespMsgHead)
{
    try {
        // The firmware header carries the payload length in 16 bits.
        if (!IsPcie && data.data_len > 0xffffu) {
            ZV_LOG(ERROR, "[%s:] data_len %u larger than %u\n", data.data_len, 0xffffu);
            data.result = -1;
            return -1;
        }
        // Both directions use header plus payload bytes.
        const size_t s = static_cast<size_t>(data.data_len) + kCmdHeadSize;
        MessageBuffer request(s);
        MessageBuffer response(s);
        // An allocation failure returns -1 and leaves data.result as the caller set it. The
        // non-zvsmi TransData then turns a non-negative result into -1.
        if (!request.ok() || !response.ok()) return -1;

        s_SIM_CMD_REQ head;
        head.unit = data.unit;
        head.data_len = static_cast<uint16_t>(data.data_len);
        head.flag = static_cast<uint8_t>(data.flag);
        head.cmd = static_cast<uint8_t>(data.cmd);
        head.addr = data.addr;
        memcpy(request.data(), &head, kCmdHeadSize);
        // At most data_len bytes are copied; any shorter input leaves the cleared tail as zeros.
        if (data.tReq.tbuf.buf != nullptr && data.tReq.tbuf.buf_size != 0) {
            size_t n = std::min<size_t>(data.tReq.tbuf.buf_size, data.data_len);
            memcpy(request.data() + kCmdHeadSize, data.tReq.tbuf.buf, n);
        }

        SMI_IOCTL_TRANS_DATA_s record = MakeRecord();
        record.flag = data.flag;
        record.read_buf.buf_size = static_cast<uint32_t>(s);
        record.read_buf.buf = reinterpret_cast<uintptr_t>(response.data());
        record.write_buf.buf_size = static_cast<uint32_t>(s);
        record.write_buf.buf = reinterpret_cast<uintptr_t>(request.data());

        int r;
        int result;
        // On PCIe a negative driver errcode wins over the call's return. On the firmware path a
        // negative return wins over the errcode.
        if (IsPcie) {
            r = zvtools_pcie_fetch_buf_once(&record);
            result = record.errcode < 0 ? record.errcode : r;
        } else {
            r = SmiFetch(record);
            result = r < 0 ? r : record.errcode;
        }
        data.result = result;
        // When either the call or the errcode is negative, nothing is copied to the caller's
        // buffer.
        if (r < 0 || record.errcode < 0) return result;

        void* out = data.tResp.tbuf.buf;
        const size_t outSize = data.tResp.tbuf.buf_size;
        // Without a reply header, the firmware path always fails here. PCIe copies the raw
        // response, header bytes included, up to the caller's size.
        if (!IsRespMsgHead) {
            if (!IsPcie) return -1;
            if (out != nullptr) memcpy(out, response.data(), std::min(outSize, s));
            return 0;
        }
        if (IsPcie) {
            // A tool command is answered behind its own header: a refusal, a
            // foreign answer or one claiming more bytes than were asked for
            // is not a reading.
            s_SIM_CMD_REQ answer;
            memcpy(&answer, response.data(), kCmdHeadSize);
            // Only tool commands are checked. The claimed length may not exceed what was asked
            // for, capped to 16 bits.
            if (head.cmd == fw::kToolCommand &&
                (answer.flag != kReplyAnswered || answer.cmd != head.cmd || answer.unit != head.unit ||
                 answer.data_len > std::min<uint32_t>(data.data_len, 0xffffu))) {
                ZV_LOG(ERROR, "[%s:] malformed reply: flag=%u cmd=%u unit=0x%x data_len=%u (asked %u)\n",
                       static_cast<unsigned>(answer.flag), static_cast<unsigned>(answer.cmd), answer.unit,
                       static_cast<unsigned>(answer.data_len), static_cast<unsigned>(data.data_len));
                data.result = kResultBadReply;
                return kResultBadReply;
            }
            // The whole payload area is copied, capped by the caller's size. The claimed length is
            // only reported through buf_size.
            if (out != nullptr) memcpy(out, response.data() + kCmdHeadSize, std::min(outSize, s - kCmdHeadSize));
            // What the answer delivered, for readers of a fixed size.
            if (head.cmd == fw::kToolCommand) data.tResp.tbuf.buf_size = answer.data_len;
            return 0;
        }

        s_SIM_CMD_REQ reply;
        memcpy(&reply, response.data(), kCmdHeadSize);
        // A refusal flag f becomes -(f | 0x1000). For example, f = 3 gives -0x1003, which is
        // -4099.
        if (reply.flag != kReplyAnswered) {
            result = -static_cast<int>(reply.flag | 0x1000u);
            // zvsmi's channel reports the refusal flag; the older channels
            // keep the driver's errcode in the result field.
            if constexpr (kIsSmi) data.result = result;
            return result;
        }
        ZV_TRACE(TRACE, " ptCmdReq->flag = %d nOutputLen = %d\n", reply.flag, static_cast<int>(s));
        // Here result is the driver's non-negative errcode, and data.result keeps it.
        if (data.data_len == 0) return result;
        data.result = 0;
        if (out == nullptr) return 0;
        ZV_TRACE(TRACE, " tData.tResp.tbuf.buf_size = %d,ptCmdReq->data_len = %d\n", static_cast<int>(outSize),
                 reply.data_len);
        // The reply must fit both the caller's buffer and the response. For example, len 64 with a
        // claimed 80 gives 64 < 80, so the result is kResultReplyTooLong.
        if (outSize >= reply.data_len && reply.data_len <= s - kCmdHeadSize) {
            memcpy(out, response.data() + kCmdHeadSize, reply.data_len);
            data.tResp.tbuf.buf_size = reply.data_len;
            return 0;
        }
        // A reply that does not fit is not delivered, and that is a failure.
        data.result = kResultReplyTooLong;
        return kResultReplyTooLong;
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return -1;
    }
}

int CSMI::SmiFetch(SMI_IOCTL_TRANS_DATA_s& record) { return zvtools_smi_fetch_buf_once(&record); }

int CSMI::PcieFetch(SMI_IOCTL_TRANS_DATA_s& record) { return zvtools_pcie_fetch_buf_once(&record); }

// Sends count*4 bytes with no output buffer, so an accepted reply returns 0 without copying
// anything. More than 16383 words exceeds the 16-bit limit and is refused.
int CSMI::SetCmdWords(int cmd, int unit, unsigned count, const unsigned* words)
{
    return ProcessCmd(cmd, unit, 1, const_cast<unsigned*>(words), count * 4u, nullptr, false, true);
}

// ---------------------------------------------------------------------------
// PCIe services of the core
// ---------------------------------------------------------------------------

namespace {
constexpr unsigned kFwVersionBlock = 4096;
}  // namespace

// `len` must be at least 4096. Exactly 4096 bytes are cleared and offered to the driver, however
// large the buffer is.
int CSMI::GetFwVersion(void* buf, unsigned len)
{
    if (buf == nullptr || len < kFwVersionBlock) return -1;
    memset(buf, 0, kFwVersionBlock);
    SMI_IOCTL_TRANS_DATA_s record = MakeRecord();
    record.flag = fw::kToolFwVersion;
    record.read_buf.buf_size = kFwVersionBlock;
    record.read_buf.buf = reinterpret_cast<uintptr_t>(buf);
    return zvtools_pcie_fetch_buf_once(&record);
}

int CSMI::GetVideoMultiCore(unsigned& high, unsigned& low)
{
    SMI_IOCTL_TRANS_DATA_s record = MakeRecord();
    record.flag = fw::kPcieVideoMultiCoreGet;
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
    int r = zvtools_ioctl_pcie_fetch_once(&record);
#else
    int r = zvtools_pcie_fetch_buf_once(&record);
#endif
    // The 64-bit addr is split into two halves; for example 0x0000000300000005 gives high 3 and
    // low 5. On failure both outputs are left untouched.
    if (r >= 0) {
        high = static_cast<unsigned>(record.addr >> 32);
        low = static_cast<unsigned>(record.addr & 0xffffffffu);
    }
    return r;
}

int CSMI::SetVideoMultiCore(unsigned value)
{
    SMI_IOCTL_TRANS_DATA_s record = MakeRecord();
    record.flag = fw::kPcieVideoMultiCoreSet;
    // The value travels in the record's addr field, with no data buffer.
    record.addr = value;
    return zvtools_pcie_fetch_buf_once(&record);
}

int CSMI::GetEvent(unsigned unused, event_data_s* events, int type)
{
    (void)unused;
    // The first argument is ignored, and the poll takes no identity from this channel.
    return zvtools_poll_device_event_once_select(events, type);
}

int CSMI::GetSriovEnableNumber(sriov_number_s& number)
{
    // Only dev_id comes from this channel; the other fields of `number` are passed as the caller
    // left them.
    number.dev_id = m_tDevinfo.dev_id;
    return zvtools_get_sriov_enable_number(&number);
}

}  // namespace zvtools
