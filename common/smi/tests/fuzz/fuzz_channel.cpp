// The firmware command channel's reply handling: the per-block replies of the
// firmware path (reply flag, length, splicing of blocks into the caller's
// buffer) and the readers of the command catalogue on top of it, with every
// reply byte from the input.
#include <cstring>
#include <memory>
#include <vector>

#include "driver_ops.h"
#include "zvtools_smi.h"

namespace {

using zvfuzz::DieChannel;

// A raw exchange of `len` reply bytes into a heap buffer of exactly that size.
void Exchange(int cmd, unsigned len, bool pcie)
{
    // Each buffer holds len + 1 bytes, zeroed by the trailing (), so even the length-0 case passes
    // one-byte buffers; only len itself goes to ProcessCmd as the length.
    std::unique_ptr<uint8_t[]> in(new uint8_t[len + 1]());
    std::unique_ptr<uint8_t[]> out(new uint8_t[len + 1]());
    // Through the fake driver, the reply that fills out comes from the fuzz input; both buffers
    // are freed when the unique_ptrs leave scope after the call.
    DieChannel().ProcessCmd(cmd, 1, 1, in.get(), len, out.get(), pcie, true);
}

// The table is a function-local static, built once on the first call and shared by every later
// call; each entry pairs a name with a lambda that makes one request.
const std::vector<zvfuzz::DriverOp>& Ops()
{
    static const std::vector<zvfuzz::DriverOp> ops = {
        {"exchange-4",
         [] {
             // The non-PCIe exchanges all use command 7, with reply lengths 4, 72, 3000 and 0, so
             // short, medium, long and empty replies all reach the block handling.
             Exchange(7, 4, false);
         }},
        {"exchange-72",
         [] {
             Exchange(7, 72, false);
         }},
        {"exchange-3000",
         [] {
             Exchange(7, 3000, false);
         }},
        {"exchange-0",
         [] {
             Exchange(7, 0, false);
         }},
        {"exchange-pcie",
         [] {
             Exchange(zvtools::fw::kToolCommand, 64, true);
         }},
        {"temperature",
         [] {
             // Each mask has as many set bits as the count beside it: 0x3ffff is 18 ones, 0x3f is
             // 6 and 0x1f is 5.
             DieChannel().GetTemperature(0x3ffff, 18);
         }},
        {"frequency",
         [] {
             DieChannel().GetFrequecy(0x3f, 6);
         }},
        {"power",
         [] {
             DieChannel().GetPower(0x1f, 5);
         }},
        {"bmcu-version",
         [] {
             DieChannel().GetBmcuVersion(1, 64);
         }},
        {"fan-speed",
         [] {
             DieChannel().GetFanSpeed(1);
         }},
        {"fan-mode",
         [] {
             DieChannel().GetFanSpeedMode(1);
         }},
        {"control-status",
         [] {
             DieChannel().GetControlStatus(1);
         }},
        {"user-config",
         [] {
             DieChannel().GetUserConfig(16, 0xffff);
         }},
        {"heartbeat",
         [] {
             DieChannel().GetHeartBeat(1);
         }},
        {"pcie-bandwidth",
         [] {
             DieChannel().GetPcieBandWidth(1);
         }},
        {"bar-status",
         [] {
             DieChannel().GetBarStatus(1);
         }},
        {"kx9-bar-status",
         [] {
             DieChannel().GetKx9BarStatus(1);
         }},
        {"ecc1",
         [] {
             DieChannel().GetEcc1Bit();
         }},
        {"ecc2",
         [] {
             DieChannel().GetEcc2Bit();
         }},
        {"perf-counters",
         [] {
             DieChannel().GetPerformanceCnt(1, 256);
         }},
        {"die-status",
         [] {
             int stalled = 0;
             // GetDieStatus writes its result through the reference, so a local int is there to
             // take it.
             DieChannel().GetDieStatus(stalled);
         }},
        {"encode-utilisation",
         [] {
             DieChannel().GetEncodeUtilize();
         }},
        {"ai-utilisation",
         [] {
             // The two GetAIUtilize calls pick different overloads by record type; each record
             // starts zeroed by {}.
             zvtools_csramInfo_s info{};
             DieChannel().GetAIUtilize(info);
         }},
        {"ai-utilisation-kx9",
         [] {
             zvtools_kx9_csramInfo_s info{};
             DieChannel().GetAIUtilize(info);
         }},
        {"pll-clocks",
         [] {
             std::vector<char> buf(64);
             // The length passed is the vector's own size, so the callee's bound matches the
             // buffer it writes.
             DieChannel().GetPllClocks(0, buf.data(), static_cast<unsigned>(buf.size()), 1);
         }},
        {"spi-read",
         [] {
             std::vector<char> buf(188);
             DieChannel().SpiRegRead(0, buf.data(), static_cast<unsigned>(buf.size()), 1);
         }},
    };
    return ops;
}

}  // namespace

ZV_FUZZ_DRIVER_TARGET(Ops)
