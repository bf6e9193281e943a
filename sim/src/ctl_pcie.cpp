// PCIe path (request 0xa119): services the driver answers itself, selected
// by the fetch record's flag (the sub-command). Tool operations arrive with
// a command header of code 241 in write_buf.
#include "ctl_pcie.h"

namespace zvsim {
namespace {

constexpr size_t kVersionBlock = 4096;
constexpr size_t kVersionSlot = 64;

// 5: the die's firmware version block, 64-byte text slots from byte 0.
int FwVersion(PcieCall& c)
{
    std::vector<uint8_t> block(kVersionBlock, 0);
    for (size_t s = 0; s < c.die.versions.size() && (s + 1) * kVersionSlot <= kVersionBlock; ++s) {
        const std::string& v = c.die.versions[s];
        std::memcpy(block.data() + s * kVersionSlot, v.data(), std::min(v.size(), kVersionSlot - 1));
    }
    Deliver(c, block);
    return 0;
}

// 9: CSRAM utilisation snapshot (512 bytes on kx5, 256 on kx9). With the
// die's "csram_step" words every read advances each counter by its step
// (32-bit wrap), so that two reads show busy cycles.
int Csram(PcieCall& c)
{
    constexpr int kCsramReads = -9;  // read count, kept with the die's stored values
    const size_t size = c.device.chip == Chip::kKx9 ? 256 : 512;
    const std::vector<uint64_t> words =
        SteppedWords(c, JsonWords(c.die.raw, "csram"), "csram_step", kCsramReads, size / 4);
    Deliver(c, WordBytes(words, size / 4));
    return 0;
}

// 11 / 12: video multi-core word, set from and returned in addr.
int SetVideoMultiCore(PcieCall& c)
{
    std::lock_guard<std::mutex> lock(c.state.mu);
    c.state.video_multicore = c.rec.addr;
    return 0;
}

int GetVideoMultiCore(PcieCall& c)
{
    std::lock_guard<std::mutex> lock(c.state.mu);
    c.rec.addr = c.state.video_multicore;
    return 0;
}

// 15: heartbeat words from byte 0 (17 on kx9, 30 on kx5). Fixed words from
// the description model stalled cores; otherwise every core counts up.
int Heartbeat(PcieCall& c)
{
    const size_t count = c.device.chip == Chip::kKx9 ? 17 : 30;
    std::vector<uint64_t> words = JsonWords(c.die.raw, "heartbeat");
    if (words.empty()) {
        std::lock_guard<std::mutex> lock(c.state.mu);
        words.assign(count, ++c.state.heartbeat_tick);
    }
    Deliver(c, WordBytes(words, count));
    return 0;
}

const PcieRow kPcieSubRows[] = {
    {fw::kToolFwVersion, "firmware version", FwVersion},
    {fw::kPcieCsram, "csram utilisation", Csram},
    {fw::kPcieVideoMultiCoreSet, "set video multi-core", SetVideoMultiCore},
    {fw::kPcieVideoMultiCoreGet, "get video multi-core", GetVideoMultiCore},
    {fw::kToolHeartBeat, "heartbeat", Heartbeat},
};

const PcieSubRegistrar kRegisterPcieSubs(kPcieSubRows);

// An injected malformed reply. A reply that begins with a command header
// (tool command 241) gets the header's data_len halved (the bytes behind it
// cleared), claiming 8 bytes more than read_buf holds, or not echoing the
// command and unit. A reply without a header, "short": only the first half of
// read_buf is delivered (the rest keeps what the caller had there).
void MangleReply(Call& call, const SMI_IOCTL_TRANS_DATA_s& rec, bool with_header, FaultSpec::Reply how,
                 const std::vector<uint8_t>& before)
{
    if (rec.read_buf.buf == 0) return;
    uint8_t* out = static_cast<uint8_t*>(Ptr(rec.read_buf.buf));
    const size_t size = rec.read_buf.buf_size;
    if (!with_header) {
        if (how != FaultSpec::Reply::kShort) return;
        std::memcpy(out + size / 2, before.data() + size / 2, size - size / 2);
        call.note = "reply=short";
        return;
    }
    if (size < sizeof(s_SIM_CMD_REQ)) return;
    s_SIM_CMD_REQ h;
    std::memcpy(&h, out, sizeof h);
    const size_t room = size - sizeof h;
    switch (how) {
        case FaultSpec::Reply::kShort: {
            const size_t had = std::min<size_t>(h.data_len, room);
            h.data_len = static_cast<uint16_t>(had / 2);
            std::memset(out + sizeof h + h.data_len, 0, had - h.data_len);
            call.note = "reply=short";
            break;
        }
        case FaultSpec::Reply::kLong:
            h.data_len = static_cast<uint16_t>(std::min<size_t>(room + 8, UINT16_MAX));
            call.note = "reply=long";
            break;
        case FaultSpec::Reply::kBadHeader:
            h.cmd = static_cast<uint8_t>(~h.cmd);
            h.unit = ~h.unit;
            call.note = "reply=bad_header";
            break;
        case FaultSpec::Reply::kNone:
            return;
    }
    std::memcpy(out, &h, sizeof h);
}

const PcieRow* FindSub(uint32_t sub)
{
    auto it = PcieSubTable().find(sub);
    return it == PcieSubTable().end() ? nullptr : it->second;
}

int PcieFetch(Call& call)
{
    SMI_IOCTL_TRANS_DATA_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    call.Field("index=" + Hex8(rec.die_index));
    call.Field("sub=" + std::to_string(rec.flag));
    call.Field("addr=" + Hex(rec.addr));
    s_SIM_CMD_REQ head{};
    const s_SIM_CMD_REQ* hp = nullptr;
    if (rec.write_buf.buf != 0 && rec.write_buf.buf_size >= sizeof head) {
        std::memcpy(&head, Ptr(rec.write_buf.buf), sizeof head);
        if (head.cmd == fw::kToolCommand) {
            hp = &head;
            call.Field("cmd=" + std::to_string(head.cmd));
            call.Field("len=" + std::to_string(head.data_len));
        }
    }
    const PcieRow* row = FindSub(rec.flag);
    if (row == nullptr) {
        call.Field("unknown");
        return -ENOTTY;
    }
    const DeviceSpec* device = nullptr;
    const DieSpec* die = call.rt.host().FindDie(rec.die_index, &device);
    // Die index 0xFFFFFFFF asks for all dies: the handler runs with the first die.
    if (die == nullptr && rec.die_index == 0xFFFFFFFFu && !call.rt.host().devices.empty() &&
        !call.rt.host().devices[0].dies.empty()) {
        device = &call.rt.host().devices[0];
        die = &device->dies[0];
    }
    if (die == nullptr) return -ENODEV;
    std::optional<int> cmd;
    if (hp != nullptr) cmd = fw::kToolCommand;
    std::optional<FaultSpec> fault =
        call.rt.TakeFault(call.request, cmd, static_cast<int>(rec.flag), rec.die_index, rec.addr);
    if (fault && fault->err != 0) return -fault->err;
    rec.errcode = 0;
    if (fault && fault->errcode) {
        rec.errcode = *fault->errcode;
        call.note = "errcode=" + std::to_string(rec.errcode);
    } else if (fault && fault->reply_flag && hp != nullptr) {
        s_SIM_CMD_REQ reply = head;
        reply.flag = static_cast<uint8_t>(*fault->reply_flag);
        reply.data_len = 0;
        if (rec.read_buf.buf != 0 && rec.read_buf.buf_size >= sizeof reply) {
            std::memcpy(Ptr(rec.read_buf.buf), &reply, sizeof reply);
        }
        call.note = "reply_flag=" + std::to_string(reply.flag);
    } else {
        const bool mangle = fault && fault->reply != FaultSpec::Reply::kNone;
        std::vector<uint8_t> before;
        if (mangle && hp == nullptr && rec.read_buf.buf != 0) {
            const uint8_t* in = static_cast<const uint8_t*>(Ptr(rec.read_buf.buf));
            before.assign(in, in + rec.read_buf.buf_size);
        }
        PcieCall pc{call, rec, hp, *device, *die, call.rt.State(*die)};
        int r = row->handler(pc);
        if (r < 0) return r;
        if (mangle) MangleReply(call, rec, hp != nullptr, fault->reply, before);
    }
    WriteArg(call, rec);
    return 0;
}

const RequestRow kPcieRows[] = {
    {req::kPcieFetch, "pcie command", PcieFetch},
};
const RequestRegistrar kRegisterPcieRows("ctl", kPcieRows);

}  // namespace

std::map<uint32_t, const PcieRow*>& PcieSubTable()
{
    static auto* t = new std::map<uint32_t, const PcieRow*>;
    return *t;
}

}  // namespace zvsim
