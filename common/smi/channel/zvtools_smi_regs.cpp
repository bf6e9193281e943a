// Channel methods for registers, SPI flash, EEPROM-ROM, peripheral registers
// and the DDR-controller procedures (mode registers, ECC state, link-ECC scan).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "zvtools_exception.h"
#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace zvtools {
namespace {

// Sends register, batch, test, SPI-flash, EEPROM, PLL and peripheral requests over the firmware
// command channel, and runs DDR-controller procedures built from single 32-bit register reads and
// writes. Plain register calls go straight to ProcessCmd. Each SmiFetch-family call is described
// by a FetchOp entry: FetchPieces checks it and splits it, FetchOnce sends each request, and
// FetchFamily maps the result to the caller's convention. DDR helpers address a controller through
// DdrBlock and wait on status bits with PollRegister. CheckLinkErrorCount fills row, controllers
// and ranks in the record, and CheckLinkEccErrorCountRank then reads those fields for each rank.
constexpr unsigned kFetchMaxLen = 1048559;  // len + 16 stays below 1 MiB
// Largest len PcieReadData accepts; a longer request returns 0 without touching the device.
constexpr unsigned kPcieReadMax = 1048575;
// Size of every PLL reply, and also the fixed header data_len of the PLL op, which makes
// FetchPieces send PLL requests whole.
constexpr unsigned kPllBytes = 96;
// The header's data_len is 16 bits wide: longer SPI transfers go out as
// several requests of this many bytes (a multiple of the 1,000-byte block
// and of 4).
constexpr unsigned kSpiPiece = 64000;
// FetchOnce maps this errcode to 0; any other errcode is returned unchanged.
constexpr int kErrcodeWriteDone = 4099;  // the firmware's "written" status

// DDR controller registers (offsets from the controller's block).
constexpr uint32_t kDdrRankCfg = 0x000;
// ReadMrRangForEcc writes the rank into bits 4 and up of this register, with bit 0 set and, for
// the second write, bit 31.
constexpr uint32_t kDdrMrCtrl = 0x080;
constexpr uint32_t kDdrMrNumber = 0x084;
// Bit 0 is polled until it reads 0 before and after each mode-register request.
constexpr uint32_t kDdrMrBusy = 0x090;
constexpr uint32_t kDdrMrData = 0x094;
constexpr uint32_t kDdrEccCtrl = 0x984;
// The low bits pick counter 0 to 3 and bit 4 picks the rank; the mask 0x37 clears both before they
// are set.
constexpr uint32_t kDdrCntSelect = 0x990;
constexpr uint32_t kDdrCntData = 0x994;
// Written 0 and then 1 to take a new counter sample; kDdrCntDone bit 0 then goes to 1.
constexpr uint32_t kDdrCntCapture = 0xC80;
constexpr uint32_t kDdrCntDone = 0xC84;
// Bits 2-3 of this register pick the layout: 0 means row 0 with eight controllers, 1 means row 1
// with four, and anything else means no scan.
constexpr uint64_t kDdrConfigAddr = 0x208174;
// A link-ECC counter at or above this value clears that controller's ECC error state and raises
// the record's flag.
constexpr unsigned kLinkEccThreshold = 200;
// PollRegister sleeps 1 ms between reads, so one poll takes roughly this many reads at most.
constexpr int kPollLimitMs = 500;  // one register poll waits at most this long
// Wait between the end of a mode-register request and reading its data.
constexpr int kMrSettleMs = 50;
// Only printed to the log file, next to each nonzero counter value.
constexpr unsigned kCounterDataOffset = 0x10994;  // counter data from the controller's window start

// Controller numbers for each row, in scan order; only the first `controllers` entries of a row
// are read, so row 1 gives 2, 3, 6, 7.
const uint32_t kControllerRows[4][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7},
    {2, 3, 6, 7, 0, 0, 0, 0},
    {2, 6, 0, 0, 0, 0, 0, 0},
    {2, 0, 0, 0, 0, 0, 0, 0},
};

// Relative name, so the log lands in the process's working folder.
const char* const kLinkEccFile = "save_ecc_link_error_msg.txt";

// Each block has a 4 MiB window starting at block 18, and the sum is cut to 32 bits; block 0,
// offset 0x10 gives 18<<22 + 0x10 = 0x4800010.
uint64_t WindowAddr(unsigned block, unsigned offset) { return static_cast<uint32_t>(offset + ((block + 18u) << 22)); }

// Controller registers sit 0x10000 into the controller's window; controller 2 gives (20<<22) +
// 0x10000 = 0x5010000.
uint64_t DdrBlock(unsigned n) { return static_cast<uint32_t>(((n + 18u) << 22) + 0x10000u); }

// Description of one request of the SmiFetch family.
struct FetchOp {
    // Firmware command, cut to 8 bits when it is written into the header.
    int cmd;
    bool send_payload;  // the buffer's len bytes follow the header
    bool reads;         // the reply data lands in the buffer
    unsigned data_len;  // header data_len; 0 means len
    // printf format logged when len exceeds kFetchMaxLen; some formats print len as well.
    const char* len_msg;
};

const FetchOp kPllOp = {fw::kPll, false, true, kPllBytes, "[%s:] the len too larger\n"};
const FetchOp kSpiReadOp = {fw::kSpiRead, false, true, 0, "[%s:] the len too larger = %u\n"};
const FetchOp kSpiWriteOp = {fw::kSpiWrite, true, false, 0, "[%s:] the len too larger\n"};
// Sends buf and also reads into it, so the reply overwrites the caller's request bytes.
const FetchOp kPeri = {fw::kPeriAccess, true, true, 0, "[%s:] the len too larger = %u\n"};

}  // namespace

// Straight pass-through; len and x are narrowed to int.
int CSMI::PcieReadReg(unsigned long long addr, unsigned len, void* buf, unsigned x)
{
    return zvtools_pcie_read_reg_buf(addr, buf, static_cast<int>(len), static_cast<int>(x));
}

int CSMI::PcieWriteReg(unsigned long long addr, unsigned len, void* buf, unsigned x)
{
    return zvtools_pcie_write_reg_buf(addr, buf, static_cast<int>(len), static_cast<int>(x));
}

// An empty vector means failure; with len 0 the result is empty either way.
std::vector<uint8_t> CSMI::RegRead(uint64_t addr, unsigned len)
{
    std::vector<uint8_t> out(len);
    if (ProcessCmd(fw::kRegRead, 0, 1, addr, nullptr, len, out.data(), false, true) != 0) out.clear();
    return out;
}

// The firmware reply fills the returned vector, which is emptied on any nonzero status.
std::vector<uint8_t> CSMI::RegWriteTest(unsigned unit, uint64_t addr, unsigned len, void* data)
{
    std::vector<uint8_t> out(len);
    if (ProcessCmd(fw::kRegWriteTest, static_cast<int>(unit), 1, addr, data, len, out.data(), false, true) != 0)
        out.clear();
    return out;
}

std::vector<uint8_t> CSMI::RegBatchRead(void* list, unsigned len)
{
    std::vector<uint8_t> out(len);
    if (ProcessCmd(fw::kBatchRead, 0, 1, 0ULL, list, len, out.data(), false, true) != 0) out.clear();
    return out;
}

// The reply lands in scratch and is discarded; only the status reaches the caller.
int CSMI::RegBatchWrite(void* list, unsigned len)
{
    std::vector<uint8_t> scratch(len);
    return ProcessCmd(fw::kBatchWrite, 0, 1, 0ULL, list, len, scratch.data(), false, true);
}

std::vector<uint8_t> CSMI::FctTest(unsigned unit, void* data, unsigned len)
{
    std::vector<uint8_t> out(len);
    if (ProcessCmd(fw::kFctTest, static_cast<int>(unit), 1, 0ULL, data, len, out.data(), false, true) != 0) out.clear();
    return out;
}

int CSMI::TopTest(unsigned unit, void* data, unsigned len)
{
    // Always eight bytes, whatever len says.
    uint8_t in[8] = {};
    // A null data sends eight zero bytes; otherwise exactly eight bytes are copied, so data must
    // hold at least eight.
    if (data != nullptr) memcpy(in, data, sizeof in);
    uint8_t scratch[8];
    return ProcessCmd(fw::kTopTest, static_cast<int>(unit), 1, 0ULL, in, sizeof in, scratch, false, true);
}

int CSMI::SetRegField(uint64_t addr, void* field)
{
    uint8_t in[8] = {};
    // The same eight-byte rule as TopTest: a null field sends zeros.
    if (field != nullptr) memcpy(in, field, sizeof in);
    uint8_t scratch[8];
    return ProcessCmd(fw::kSetRegField, 0, 1, addr, in, sizeof in, scratch, false, true);
}

int CSMI::RegWrite(uint64_t addr, unsigned len, void* data)
{
    std::vector<uint8_t> scratch(len);
    return ProcessCmd(fw::kRegWrite, 0, 1, addr, data, len, scratch.data(), false, true);
}

// The ProcessCmd status is not checked; the bytes start at zero, so a read that leaves them
// untouched yields 0.
unsigned CSMI::ReadRegister(uint64_t addr)
{
    uint8_t bytes[4] = {0, 0, 0, 0};
    ProcessCmd(fw::kRegRead, 0, 1, addr, nullptr, sizeof bytes, bytes, false, true);
    unsigned value = PackU8ToU32(bytes, 0);
    ZV_LOG(DEBUG, "[%s:] read addr:0x%llx, value:0x%08x\n", static_cast<unsigned long long>(addr), value);
    return value;
}

int CSMI::writeRegister(uint64_t addr, unsigned value)
{
    ZV_LOG(DEBUG, "[%s:] write addr:0x%llx, value:0x%08x\n", static_cast<unsigned long long>(addr), value);
    // Little-endian byte order: 0x12345678 is sent as 78 56 34 12.
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    uint8_t scratch[4];
    return ProcessCmd(fw::kRegWrite, 0, 1, addr, bytes, sizeof bytes, scratch, false, true);
}

unsigned CSMI::ReadRegisterByOffset(unsigned block, unsigned offset) { return ReadRegister(WindowAddr(block, offset)); }

int CSMI::WriteRegisterByOffset(unsigned block, unsigned offset, unsigned value)
{
    return writeRegister(WindowAddr(block, offset), value);
}

namespace {

// One request of the SmiFetch family for `len` bytes at `addr`.
int FetchOnce(CSMI& smi, const FetchOp& op, uint64_t addr, char* buf, unsigned len, unsigned unit)
{
    unsigned data_len = op.data_len != 0 ? op.data_len : len;
    // Only ops that send a payload carry len bytes after the header.
    unsigned req_size = kCmdHeadSize + (op.send_payload ? len : 0);
    // The PLL reply is always 96 bytes: take all of it, hand over what fits.
    unsigned reply_len = op.cmd == fw::kPll && len < kPllBytes ? kPllBytes : len;
    unsigned reply_cap = kCmdHeadSize + (op.reads ? reply_len : 0);
    std::vector<uint8_t> request(req_size, 0);
    std::vector<uint8_t> reply(reply_cap, 0);
    s_SIM_CMD_REQ head;
    memset(&head, 0, sizeof head);
    head.unit = unit;
    // Safe from truncation only because FetchPieces keeps split requests at or below kSpiPiece and
    // PLL uses 96.
    head.data_len = static_cast<uint16_t>(data_len);
    head.flag = 1;
    head.cmd = static_cast<uint8_t>(op.cmd);
    head.addr = addr;
    memcpy(request.data(), &head, sizeof head);
    if (op.send_payload) memcpy(request.data() + kCmdHeadSize, buf, len);

    SMI_IOCTL_TRANS_DATA_s rec;
    memset(&rec, 0, sizeof rec);
    rec.device_id = smi.GetDevId();
    rec.die_id = smi.GetDieId();
    rec.die_index = smi.GetDieIndex();
    rec.write_buf.buf_size = req_size;
    rec.write_buf.buf = reinterpret_cast<uint64_t>(request.data());
    rec.read_buf.buf_size = reply_cap;
    rec.read_buf.buf = reinterpret_cast<uint64_t>(reply.data());
    // SmiFetch fills the reply buffer and rec.errcode.
    int fetched = smi.SmiFetch(rec);

    s_SIM_CMD_REQ answer;
    // The header is copied even after a failed fetch, but it is only read when fetched is
    // nonnegative.
    memcpy(&answer, reply.data(), sizeof answer);
    int result;
    if (fetched < 0) {
        result = fetched;
    } else if (answer.flag != kReplyAnswered) {
        // Nothing was read or written: report the firmware's refusal.
        result = -static_cast<int>(answer.flag | 0x1000);
    } else {
        unsigned n = op.cmd == fw::kPll ? (len < kPllBytes ? len : kPllBytes) : len;
        if (op.reads) {
            // Bytes past n stay zero, so a short PLL reply never leaves stale caller data.
            memset(buf, 0, len);
            memcpy(buf, reply.data() + kCmdHeadSize, n);
        }
        result = rec.errcode == kErrcodeWriteDone ? 0 : rec.errcode;
        // A read answered with fewer bytes than asked for left the rest unread.
        if (op.reads && result >= 0 && answer.data_len < n) {
            ZV_LOG(ERROR, "[%s:] cmd %d answered %u of %u bytes.\n", static_cast<int>(op.cmd),
                   static_cast<unsigned>(answer.data_len), n);
            memset(buf, 0, len);
            result = kResultBadReply;
        }
    }
    // Set on every piece, so after a split transfer it holds the result of the last piece sent.
    smi.m_nLastResult = result;
    // After a failed fetch the reply header may be unfilled, so the sent header is logged instead.
    const s_SIM_CMD_REQ& shown = fetched >= 0 ? answer : head;
    ZV_LOG(DEBUG,
           "[%s:] SMI TRANS_DATA: cmd=0x%x nRet=%d (0x%x) | unit=0x%x flag=0x%x rw_addr=0x%llx data_len=%d "
           "inbuf_addr=0x%llx inbuf_size=%d outbuf_addr=0x%llx outbuf_size=%d dev_id=%d die_id=%d die_index=0x%x \n",
           shown.cmd, result, result < 0 ? 0u - static_cast<unsigned>(result) : static_cast<unsigned>(result),
           shown.unit, shown.flag, static_cast<unsigned long long>(shown.addr), shown.data_len,
           static_cast<unsigned long long>(rec.write_buf.buf), static_cast<int>(req_size),
           static_cast<unsigned long long>(rec.read_buf.buf), static_cast<int>(reply_cap), smi.GetDevId(),
           smi.GetDieId(), smi.GetDieIndex());
    return result;
}

int FetchPieces(CSMI& smi, const FetchOp& op, uint64_t addr, char* buf, unsigned len, unsigned unit)
{
    if (buf == nullptr || len == 0) {
        ZV_LOG(ERROR, "[%s:] the param is error\n");
        return -1;
    }
    if (len > kFetchMaxLen) {
        ZV_LOG(ERROR, op.len_msg, len);
        return -1;
    }
    // Ops with a fixed data_len (PLL here) go out as one request with no splitting.
    if (op.data_len != 0) return FetchOnce(smi, op, addr, buf, len, unit);
    // Pieces that fit the 16-bit data_len, addresses advanced.
    int last = 0;
    // For example, len 150000 goes out as 64000, 64000 and 22000 bytes at addr, addr+64000 and
    // addr+128000; the first negative result stops the loop.
    for (unsigned done = 0; done < len;) {
        unsigned n = len - done < kSpiPiece ? len - done : kSpiPiece;
        last = FetchOnce(smi, op, addr + done, buf + done, n, unit);
        if (last < 0) return last;
        done += n;
    }
    return last;
}

// The management tool's channel answers the status (negative on failure);
// the profiler's answers 1 for success and 0 for failure.
int FetchFamily(CSMI& smi, const FetchOp& op, uint64_t addr, char* buf, unsigned len, unsigned unit)
{
    int result;
    try {
        result = FetchPieces(smi, op, addr, buf, len, unit);
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        result = -1;
    }
    // Chosen at compile time; in the profiler, any nonnegative status, including positive
    // errcodes, becomes 1.
    if constexpr (kIsProfiler) return result >= 0 ? 1 : 0;
    return result;
}

}  // namespace

int CSMI::GetPllClocks(uint64_t addr, char* buf, unsigned len, unsigned unit)
{
    return FetchFamily(*this, kPllOp, addr, buf, len, unit);
}

int CSMI::SpiRegRead(uint64_t addr, char* buf, unsigned len, unsigned unit)
{
    return FetchFamily(*this, kSpiReadOp, addr, buf, len, unit);
}

int CSMI::SpiRegWrite(uint64_t addr, char* buf, unsigned len, unsigned unit)
{
    return FetchFamily(*this, kSpiWriteOp, addr, buf, len, unit);
}

// Uses the same op as SPI reads; only addr and unit tell the requests apart.
int CSMI::ERomRegRead(uint64_t addr, char* buf, unsigned len, unsigned unit)
{
    return FetchFamily(*this, kSpiReadOp, addr, buf, len, unit);
}

int CSMI::ERomRegWrite(uint64_t addr, char* buf, unsigned len, unsigned unit)
{
    return FetchFamily(*this, kSpiWriteOp, addr, buf, len, unit);
}

int CSMI::PeriRegAccess(uint64_t addr, char* buf, unsigned len, unsigned unit)
{
    return FetchFamily(*this, kPeri, addr, buf, len, unit);
}

// Returns 1 or 0; the data goes into tmp first, so dst is only written after a successful fetch.
int CSMI::PcieReadData(uint64_t addr, char* dst, unsigned len, unsigned sub)
{
    try {
        if (dst == nullptr || len == 0) {
            ZV_LOG(ERROR, "[%s:] the param is error\n");
            return 0;
        }
        if (len > kPcieReadMax) {
            ZV_LOG(ERROR, "[%s:] the len too larger\n");
            return 0;
        }
        std::vector<char> tmp(len, 0);
        SMI_IOCTL_TRANS_DATA_s rec = MakeRecord();
        rec.addr = addr;
        rec.flag = sub;
        rec.read_buf.buf_size = len;
        rec.read_buf.buf = reinterpret_cast<uint64_t>(tmp.data());
        int r = zvtools_pcie_fetch_buf_once(&rec);
        if (r < 0 || rec.errcode < 0) return 0;
        memcpy(dst, tmp.data(), len);
        return 1;
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return 0;
    }
}

namespace {

// Polls `addr` until (value & mask) == want or the time limit passes.
bool PollRegister(CSMI& smi, uint64_t addr, unsigned mask, unsigned want)
{
    // The deadline is measured from the first read, and the register is always read at least once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollLimitMs);
    for (;;) {
        if ((smi.ReadRegister(addr) & mask) == want) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            ZV_LOG(ERROR, "[%s:] register 0x%llx poll timed out\n", static_cast<unsigned long long>(addr));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

unsigned CSMI::ReadMrRangForEcc(unsigned controller, unsigned mr, unsigned rank, int* status)
{
    uint64_t d = DdrBlock(controller);
    // Sets bit 24 while keeping the other bits, then waits for the busy bit to clear before
    // starting the request.
    writeRegister(d + kDdrMrCtrl, ReadRegister(d + kDdrMrCtrl) | (1u << 24));
    bool ok = PollRegister(*this, d + kDdrMrBusy, 1, 0);
    if (ok) {
        writeRegister(d + kDdrMrCtrl, ((rank + 1) << 4) | 1u);
        writeRegister(d + kDdrMrNumber, mr << 8);
        // The same rank and enable fields with bit 31 added; the busy poll that follows waits for
        // this request to finish.
        writeRegister(d + kDdrMrCtrl, ((rank + 1) << 4) | 0x80000001u);
        ok = PollRegister(*this, d + kDdrMrBusy, 1, 0);
    }
    // status is written only on timeout and never reset, so a caller's earlier error survives
    // later calls; the result is then 0.
    if (!ok) {
        if (status != nullptr) *status = -ETIMEDOUT;
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kMrSettleMs));
    return ReadRegister(d + kDdrMrData);
}

int CSMI::ClearEcc1BitError(unsigned controller)
{
    uint64_t a = DdrBlock(controller) + kDdrEccCtrl;
    // Read-modify-write that sets bit 2 of the ECC control register.
    return writeRegister(a, ReadRegister(a) | 0x4u);
}

int CSMI::ClearEcc2BitError(unsigned controller)
{
    uint64_t a = DdrBlock(controller) + kDdrEccCtrl;
    // Read-modify-write that sets bit 6 of the same register.
    return writeRegister(a, ReadRegister(a) | 0x40u);
}

int CSMI::CheckLinkEccErrorCountRank(int row, int rank, tarnwick_ecc_error_count_s* record)
{
    // Rows 0-3 and ranks 0-1 match the kControllerRows table; controllers is capped at 8, the
    // length of a row.
    if (record == nullptr || row < 0 || row > 3 || rank < 0 || rank > 1 || record->controllers > 8) return -1;
    // Appended in the working folder; a link planted at the name is not followed.
    int fd = zvtools::OpenRegularFile(kLinkEccFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW);
    // If the file cannot be opened, the scan still runs and only the logging is skipped.
    FILE* file = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (file == nullptr && fd >= 0) close(fd);
    int status = 0;
    const unsigned r = static_cast<unsigned>(rank);
    // s is the slot in the record and n is the controller number taken from the row.
    for (unsigned s = 0; s < record->controllers && status == 0; ++s) {
        unsigned n = kControllerRows[row][s];
        uint64_t d = DdrBlock(n);
        for (unsigned i = 0; i < 4; ++i) {
            writeRegister(d + kDdrCntCapture, 0);
            unsigned sel = ReadRegister(d + kDdrCntSelect);
            // For counter i = 2 on rank 1, the low bits become 0x12.
            writeRegister(d + kDdrCntSelect, (sel & ~0x37u) | i | (r << 4));
            writeRegister(d + kDdrCntCapture, 1);
            if (!PollRegister(*this, d + kDdrCntDone, 1, 1)) {
                status = -ETIMEDOUT;
                break;
            }
            unsigned g = ReadRegister(d + kDdrCntData);
            // Byte 2 and byte 3 of the sample; for example g = 0xC8050000 gives lo 5 and hi 200,
            // and only hi reaches the threshold.
            unsigned lo = (g >> 16) & 0xFF;
            unsigned hi = (g >> 24) & 0xFF;
            if (lo >= kLinkEccThreshold) {
                ClearEcc1BitError(n);
                record->lo_flag = 1;
            }
            if (hi >= kLinkEccThreshold) {
                ClearEcc2BitError(n);
                record->hi_flag = 1;
            }
            record->lo[r][s][i] = lo;
            record->hi[r][s][i] = hi;
            if ((lo != 0 || hi != 0) && file != nullptr)
                fprintf(file, "Register offset: %u ,value: %d\n", kCounterDataOffset, static_cast<int>(g));
        }
        if (status != 0) break;
        // Bits 7 and 23 of the MR43 value are stored as two flags for this controller and rank.
        unsigned f = ReadMrRangForEcc(n, 43, r, &status);
        record->mr43[r][s][0] = (f >> 7) & 1;
        record->mr43[r][s][1] = (f >> 23) & 1;
        if ((record->mr43[r][s][0] || record->mr43[r][s][1]) && file != nullptr)
            fprintf(file, "MR43 register value: %u\n", f);
        // Both reads are made before status is checked, so a timeout in either one ends the scan
        // here.
        unsigned l = ReadMrRangForEcc(n, 44, r, &status);
        unsigned o = ReadMrRangForEcc(n, 45, r, &status);
        if (status != 0) break;
        // Bit 7 of MR45 is added as bit 8 above MR44's low byte; l = 0x03 and o = 0x80 give vA =
        // 0x103, and vB does the same with the upper halfwords.
        unsigned vA = (l & 0xFF) | ((o >> 7) & 1) << 8;
        unsigned vB = ((l >> 16) & 0xFF) | ((o >> 23) & 1) << 8;
        // Each link entry is written only when its condition holds; otherwise the record keeps its
        // previous value.
        if ((f & 0x3F) != 0 && (vA != 0 || (o & 0x3F) != 0)) record->link[r][s][0] = f & 0x3F;
        if (((f >> 16) & 0x3F) != 0 && (vB != 0 || ((o >> 16) & 0x3F) != 0)) record->link[r][s][1] = (f >> 16) & 0x3F;
        if ((record->link[r][s][0] > 0 || record->link[r][s][1] > 0) && file != nullptr)
            fprintf(file, "MR44 register value: %u\nMR45 register value: %u\n", l, o);
    }
    if (file != nullptr) fclose(file);
    return status;
}

int CSMI::CheckLinkErrorCount(tarnwick_ecc_error_count_s* record)
{
    if (record == nullptr) return -1;
    // Selects the row and controller count from the configuration register.
    unsigned k = (ReadRegister(kDdrConfigAddr) >> 2) & 0x3;
    if (k != 0 && k != 1) {
        // Any other layout records zero controllers, so no rank is scanned and 0 is returned.
        record->row = 1;
        record->controllers = 0;
        record->samples = 4;
        return 0;
    }
    int row = k == 1 ? 1 : 0;
    record->row = static_cast<uint32_t>(row);
    record->controllers = k == 1 ? 4 : 8;
    record->samples = 4;
    unsigned ranks = 0;
    int status = 0;
    for (unsigned s = 0; s < record->controllers && status == 0; ++s) {
        uint64_t d = DdrBlock(kControllerRows[row][s]);
        // ranks follows the last controller whose field reads 1 or 3; other values leave it as it
        // was.
        unsigned cfg = (ReadRegister(d + kDdrRankCfg) >> 24) & 0x3;
        if (cfg == 1) ranks = 1;
        if (cfg == 3) ranks = 2;
        record->ranks = ranks;
        // The MR8 value is discarded; only a timeout matters, and it stops the loop.
        ReadMrRangForEcc(kControllerRows[row][s], 8, 0, &status);
    }
    if (status != 0) return status;
    // Scans each rank in turn until one fails; with zero ranks nothing is scanned and 0 is
    // returned.
    for (unsigned r = 0; r < ranks && status == 0; ++r)
        status = CheckLinkEccErrorCountRank(row, static_cast<int>(r), record);
    return status;
}

}  // namespace zvtools
