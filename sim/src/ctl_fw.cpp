// Firmware path (request 0xa116): one block of a firmware command exchange.
// The request message is a command header plus payload in write_buf; the
// answer is a reply header (flag 3 when answered) plus data in read_buf.
#include <algorithm>
#include <vector>

#include "handler_util.h"
#include "state_file.h"

namespace zvsim {
namespace {

constexpr size_t kFlashLimit = 16u << 20;

struct FwCall {
    const s_SIM_CMD_REQ& head;
    const uint8_t* payload;  // the payload bytes actually present in write_buf
    size_t payload_len;
    const DeviceSpec& device;
    const DieSpec& die;
    DieState& state;
    std::vector<uint8_t> reply;  // reply data, at most head.data_len bytes
};

using FwHandler = void (*)(FwCall& c, int code);

struct FwRow {
    int cmd;
    const char* name;
    FwHandler handler;
    int getter;  // for setters: the command whose values they replace (-1 none)
    // Words the reply carries for each set bit of the unit (a getter's values
    // are kept flat: the words of bit b sit at b * words_per_unit onwards).
    size_t words_per_unit = 1;
};

const FwRow* FindRow(int cmd);

size_t WordsPerUnit(int code)
{
    const FwRow* row = FindRow(code);
    return row != nullptr ? row->words_per_unit : 1;
}

void PutValue(std::vector<uint8_t>& out, size_t slot, uint64_t v, size_t width)
{
    for (size_t b = 0; b < width; ++b) out[slot * width + b] = static_cast<uint8_t>(v >> (8 * b));
}

// Values of a getter: what a setter stored, else the description's values.
// Each set bit of the unit picks its words (ascending bits); unit 0 takes the
// values in order. The reply always has the requested length.
void Values(FwCall& c, int code)
{
    const size_t width = IsWideCommand(code) ? 8 : 4;
    const size_t per_unit = WordsPerUnit(code);
    const size_t n = c.head.data_len;
    c.reply.assign(n, 0);
    std::vector<uint64_t> values;
    {
        std::lock_guard<std::mutex> lock(c.state.mu);
        auto s = c.state.stored.find(code);
        if (s != c.state.stored.end()) values = s->second;
    }
    if (values.empty()) StateFileLoad(c.die.die_index, code, &values);
    if (values.empty()) {
        auto f = c.die.firmware.find(code);
        if (f != c.die.firmware.end()) values = f->second;
    }
    const size_t slots = n / width;
    size_t slot = 0;
    if (c.head.unit == 0) {
        for (; slot < slots && slot < values.size(); ++slot) PutValue(c.reply, slot, values[slot], width);
        return;
    }
    for (uint32_t bit = 0; bit < 32 && slot < slots; ++bit) {
        if ((c.head.unit >> bit & 1u) == 0) continue;
        for (size_t w = 0; w < per_unit && slot < slots; ++w) {
            const size_t i = bit * per_unit + w;
            PutValue(c.reply, slot++, i < values.size() ? values[i] : 0, width);
        }
    }
}

// A setter stores its words so that the matching getter returns them.
void StoreSetting(FwCall& c, int code)
{
    const FwRow* row = FindRow(code);
    if (row == nullptr || row->getter < 0) return;
    std::vector<uint64_t> words;
    for (size_t i = 0; i + 4 <= c.payload_len; i += 4) {
        words.push_back(static_cast<uint64_t>(c.payload[i]) | static_cast<uint64_t>(c.payload[i + 1]) << 8 |
                        static_cast<uint64_t>(c.payload[i + 2]) << 16 | static_cast<uint64_t>(c.payload[i + 3]) << 24);
    }
    std::lock_guard<std::mutex> lock(c.state.mu);
    std::vector<uint64_t>& dst = c.state.stored[row->getter];
    if (dst.empty()) StateFileLoad(c.die.die_index, row->getter, &dst);
    if (dst.empty()) {
        auto f = c.die.firmware.find(row->getter);
        if (f != c.die.firmware.end()) dst = f->second;
    }
    struct Persist {  // written to the state file once dst holds the new words
        const FwCall& c;
        int code;
        const std::vector<uint64_t>& dst;
        ~Persist() { StateFileStore(c.die.die_index, code, dst); }
    } persist{c, row->getter, dst};
    if (c.head.unit == 0) {
        dst = words;
        return;
    }
    const size_t per_unit = WordsPerUnit(row->getter);
    size_t w = 0;
    for (uint32_t bit = 0; bit < 32 && w < words.size(); ++bit) {
        if ((c.head.unit >> bit & 1u) == 0) continue;
        for (size_t k = 0; k < per_unit && w < words.size(); ++k) {
            const size_t i = bit * per_unit + k;
            if (dst.size() <= i) dst.resize(i + 1, 0);
            dst[i] = words[w++];
        }
    }
}

// Commands that answer with what they were sent (tests and scratch areas).
void Echo(FwCall& c, int)
{
    c.reply.assign(c.head.data_len, 0);
    std::copy(c.payload, c.payload + std::min(c.payload_len, c.reply.size()), c.reply.begin());
}

void Ack(FwCall&, int) {}

// Register words at addr, addr + 4, ...: written values or 0.
void RegRead(FwCall& c, int)
{
    c.reply.assign(c.head.data_len, 0);
    std::lock_guard<std::mutex> lock(c.state.mu);
    for (size_t i = 0; i + 4 <= c.reply.size(); i += 4) {
        auto it = c.state.registers.find(c.head.addr + i);
        if (it != c.state.registers.end()) PutValue(c.reply, i / 4, it->second, 4);
    }
}

void RegWrite(FwCall& c, int)
{
    std::lock_guard<std::mutex> lock(c.state.mu);
    for (size_t i = 0; i + 4 <= c.payload_len; i += 4) {
        uint32_t w = static_cast<uint32_t>(c.payload[i]) | static_cast<uint32_t>(c.payload[i + 1]) << 8 |
                     static_cast<uint32_t>(c.payload[i + 2]) << 16 | static_cast<uint32_t>(c.payload[i + 3]) << 24;
        c.state.registers[c.head.addr + i] = w;
    }
}

// Flash (SPI / EEPROM-ROM) read: bytes at addr of the image the unit word
// selects (the die's inventory image until that unit is written); past the
// image the flash reads as unburned.
// The image of a unit as this process sees it: its own writes, else what an
// earlier process wrote (state file), else nothing (caller holds state.mu).
std::vector<uint8_t>* WrittenFlash(FwCall& c)
{
    auto unit = c.state.flash.find(c.head.unit);
    if (unit != c.state.flash.end()) return &unit->second;
    std::vector<uint8_t> image;
    if (!StateFileLoadFlash(c.die.die_index, c.head.unit, &image)) return nullptr;
    return &c.state.flash.emplace(c.head.unit, std::move(image)).first->second;
}

void FlashRead(FwCall& c, int)
{
    c.reply.assign(c.head.data_len, 0xFF);
    std::lock_guard<std::mutex> lock(c.state.mu);
    const std::vector<uint8_t>* written = WrittenFlash(c);
    const std::vector<uint8_t>& f = written != nullptr ? *written : c.die.flash;
    if (c.head.addr >= f.size()) return;
    size_t avail = std::min<size_t>(c.reply.size(), f.size() - c.head.addr);
    std::copy(f.begin() + static_cast<long>(c.head.addr), f.begin() + static_cast<long>(c.head.addr + avail),
              c.reply.begin());
}

void FlashWrite(FwCall& c, int)
{
    if (c.head.addr >= kFlashLimit || c.payload_len > kFlashLimit - c.head.addr) return;
    std::lock_guard<std::mutex> lock(c.state.mu);
    std::vector<uint8_t>* written = WrittenFlash(c);
    if (written == nullptr) {
        written = &c.state.flash.emplace(c.head.unit, c.die.flash).first->second;
        written->resize(std::max(written->size(), c.die.flash_size), 0xFF);  // the whole image, unburned rest
    }
    std::vector<uint8_t>& f = *written;
    if (f.size() < c.head.addr + c.payload_len) f.resize(c.head.addr + c.payload_len, 0xFF);
    std::copy(c.payload, c.payload + c.payload_len, f.begin() + static_cast<long>(c.head.addr));
    StateFileStoreFlash(c.die.die_index, c.head.unit, f);
}

// Every firmware command the simulated firmware knows. A code missing here
// but given values in the description answers as a getter; any other code
// is refused with flag 0x84 (unsupported).
const FwRow kFwRows[] = {
    {fw::kRegRead, "RegRead", RegRead, -1},
    {fw::kPeriAccess, "PeriRegAccess", Echo, -1},
    {fw::kPvtVoltage, "GetPvtVoltage", Values, -1},
    {fw::kTemperature, "GetTemperature", Values, -1},
    {fw::kFrequency, "GetFrequecy", Values, -1},
    {fw::kEnableControl, "EnableControl", Values, -1},
    {fw::kRegWriteTest, "RegWriteTest", Echo, -1},
    {fw::kAicPinVoltage, "GetAicPinVoltage", Values, -1, 2},  // M/S pair per unit
    {fw::kPinVoltage, "GetPinVoltage", Values, -1},
    {fw::kPowerVoltage, "GetPowerVoltage", Values, -1},
    {fw::kPowerCurrent, "GetPowerCurrent", Values, -1},
    {fw::kPower, "GetPower", Values, -1},
    {fw::kBatchRead, "RegBatchRead", Echo, -1},
    {fw::kBatchWrite, "RegBatchWrite", Echo, -1},
    {fw::kSetTemperatureTh, "SetTemperatureTh", StoreSetting, fw::kGetTemperatureTh},
    {fw::kBmcu, "GetBmcuStatus", Values, -1},
    {fw::kGetFanMode, "GetFanSpeedMode", Values, -1},
    {fw::kSetFanMode, "SetFanSpeedMode", StoreSetting, fw::kGetFanMode},
    {fw::kGetFanSpeed, "GetFanSpeed", Values, -1},
    {fw::kSetFanSpeed, "SetFanSpeed", StoreSetting, fw::kGetFanSpeed},
    {fw::kControlStatus, "GetControlStatus", Values, -1},
    {fw::kSpiProtect, "SpiProtectControl", Values, -1},
    {fw::kSpiRead, "SpiRegRead", FlashRead, -1},
    {fw::kSetPsmModel, "SetPsmModel", StoreSetting, fw::kGetPsm},
    {fw::kDisablePsm, "DisablePsm", Ack, -1},
    {fw::kGetPsm, "GetPsm", Values, -1},
    {fw::kGetPowerCurrentTh, "GetPowerCurrentThreshold", Values, -1},
    {fw::kTopTest, "TopTest", Echo, -1},
    {fw::kFctTest, "FctTest", Echo, -1},
    {fw::kVccProcess, "VccProcess", Echo, -1},
    {fw::kGetUserConfig, "GetUserConfig", Values, -1},
    {fw::kSetUserConfig, "SetUserConfig", StoreSetting, fw::kGetUserConfig},
    {fw::kRegWrite, "RegWrite", RegWrite, -1},
    {fw::kSetRegField, "SetRegField", Ack, -1},
    {fw::kSetFrequency, "SetFrequecy", StoreSetting, fw::kFrequency},
    {fw::kDisableControl, "DisableControl", Values, -1},
    {fw::kSetAicPinVoltage, "SetAicPinVoltage", StoreSetting, fw::kAicPinVoltage},
    {fw::kSetPinVoltage, "SetPinVoltage", StoreSetting, fw::kPinVoltage},
    {fw::kGetTemperatureTh, "GetTemperatureTh", Values, -1},
    {fw::kSpiWrite, "SpiRegWrite", FlashWrite, -1},
    {fw::kSetPowerCurrentTh, "SetPowerCurrentThreshold", StoreSetting, fw::kGetPowerCurrentTh},
};

const FwRow* FindRow(int cmd)
{
    for (const FwRow& r : kFwRows) {
        if (r.cmd == cmd) return &r;
    }
    return nullptr;
}

int Fetch(Call& call)
{
    SMI_IOCTL_TRANS_DATA_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    call.Field("index=" + Hex8(rec.die_index));
    if (rec.write_buf.buf == 0 || rec.write_buf.buf_size < sizeof(s_SIM_CMD_REQ)) {
        call.Field("write_buf.buf_size=" + std::to_string(rec.write_buf.buf_size));
        return -EINVAL;
    }
    s_SIM_CMD_REQ head;
    std::memcpy(&head, Ptr(rec.write_buf.buf), sizeof head);
    const uint8_t* payload = static_cast<const uint8_t*>(Ptr(rec.write_buf.buf)) + sizeof head;
    // Only the bytes the caller really passed are read.
    const size_t payload_len = std::min<size_t>(head.data_len, rec.write_buf.buf_size - sizeof head);
    call.Field("cmd=" + std::to_string(head.cmd));
    call.Field("unit=" + Hex8(head.unit));
    call.Field("flag=" + std::to_string(head.flag));
    call.Field("len=" + std::to_string(head.data_len));
    call.Field("addr=" + Hex(head.addr));
    call.Field("data=" + Words(payload, payload_len));

    const DeviceSpec* device = nullptr;
    const DieSpec* die = call.rt.host().FindDie(rec.die_index, &device);
    if (die == nullptr) return -ENODEV;
    if (rec.read_buf.buf == 0 || rec.read_buf.buf_size < sizeof(s_SIM_CMD_REQ)) return -EINVAL;

    s_SIM_CMD_REQ reply = head;
    reply.flag = zvtools::kReplyAnswered;
    reply.data_len = 0;
    FwCall fc{head, payload, payload_len, *device, *die, call.rt.State(*die), {}};
    std::optional<FaultSpec> fault = call.rt.TakeFault(call.request, head.cmd, std::nullopt, rec.die_index, head.addr);
    if (fault && fault->err != 0) return -fault->err;
    if (fault && fault->reply_flag) {
        reply.flag = static_cast<uint8_t>(*fault->reply_flag);
        call.note = "reply_flag=" + std::to_string(reply.flag);
    } else if (const FwRow* row = FindRow(head.cmd)) {
        row->handler(fc, head.cmd);
    } else if (die->firmware.count(head.cmd) != 0) {
        Values(fc, head.cmd);
    } else {
        reply.flag = zvtools::kReplyUnsupported;
        call.note = "reply_flag=" + std::to_string(reply.flag);
    }
    const size_t room = rec.read_buf.buf_size - sizeof reply;
    size_t m = std::min(fc.reply.size(), room);
    reply.data_len = static_cast<uint16_t>(m);
    if (fault && fault->reply != FaultSpec::Reply::kNone) {
        switch (fault->reply) {
            case FaultSpec::Reply::kShort:  // half the data, and the header says so
                m /= 2;
                reply.data_len = static_cast<uint16_t>(m);
                call.note = "reply=short";
                break;
            case FaultSpec::Reply::kLong:  // the header claims more than the buffer holds
                reply.data_len = static_cast<uint16_t>(std::min<size_t>(room + 8, UINT16_MAX));
                call.note = "reply=long";
                break;
            case FaultSpec::Reply::kBadHeader:  // neither command nor unit echoed
                reply.cmd = static_cast<uint8_t>(~head.cmd);
                reply.unit = ~head.unit;
                call.note = "reply=bad_header";
                break;
            case FaultSpec::Reply::kNone:
                break;
        }
    }
    uint8_t* out = static_cast<uint8_t*>(Ptr(rec.read_buf.buf));
    std::memcpy(out, &reply, sizeof reply);
    if (m > 0) std::memcpy(out + sizeof reply, fc.reply.data(), m);
    rec.errcode = fault && fault->errcode ? *fault->errcode : 0;
    if (fault && fault->errcode) call.note = "errcode=" + std::to_string(rec.errcode);
    WriteArg(call, rec);
    return 0;
}

const RequestRow kFwRequestRows[] = {
    {req::kFetch, "firmware command", Fetch},
};
const RequestRegistrar kRegisterFwRows("ctl", kFwRequestRows);

}  // namespace
}  // namespace zvsim
