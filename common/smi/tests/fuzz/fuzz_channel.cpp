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

using zvtools::CSMI;

// The channel of die 0 of device 0, opened on the (fake or simulated) node.
CSMI& Channel()
{
    static CSMI* smi = [] {
        auto* s = new CSMI();
        s->SetDev(s_device{0, 0}, 0);
        return s;
    }();
    if (!smi->IsOpen()) smi->Open();
    return *smi;
}

// A raw exchange of `len` reply bytes into a heap buffer of exactly that size.
void Exchange(int cmd, unsigned len, bool pcie)
{
    std::unique_ptr<uint8_t[]> in(new uint8_t[len + 1]());
    std::unique_ptr<uint8_t[]> out(new uint8_t[len + 1]());
    Channel().ProcessCmd(cmd, 1, 1, in.get(), len, out.get(), pcie, true);
}

const std::vector<zvfuzz::DriverOp>& Ops()
{
    static const std::vector<zvfuzz::DriverOp> ops = {
        {"exchange-4", [] { Exchange(7, 4, false); }},
        {"exchange-72", [] { Exchange(7, 72, false); }},
        {"exchange-3000", [] { Exchange(7, 3000, false); }},
        {"exchange-0", [] { Exchange(7, 0, false); }},
        {"exchange-pcie", [] { Exchange(zvtools::fw::kToolCommand, 64, true); }},
        {"temperature", [] { Channel().GetTemperature(0x3ffff, 18); }},
        {"frequency", [] { Channel().GetFrequecy(0x3f, 6); }},
        {"power", [] { Channel().GetPower(0x1f, 5); }},
        {"bmcu-version", [] { Channel().GetBmcuVersion(1, 64); }},
        {"fan-speed", [] { Channel().GetFanSpeed(1); }},
        {"fan-mode", [] { Channel().GetFanSpeedMode(1); }},
        {"control-status", [] { Channel().GetControlStatus(1); }},
        {"user-config", [] { Channel().GetUserConfig(16, 0xffff); }},
        {"heartbeat", [] { Channel().GetHeartBeat(1); }},
        {"pcie-bandwidth", [] { Channel().GetPcieBandWidth(1); }},
        {"bar-status", [] { Channel().GetBarStatus(1); }},
        {"kx9-bar-status", [] { Channel().GetKx9BarStatus(1); }},
        {"ecc1", [] { Channel().GetEcc1Bit(); }},
        {"ecc2", [] { Channel().GetEcc2Bit(); }},
        {"perf-counters", [] { Channel().GetPerformanceCnt(1, 256); }},
        {"die-status",
         [] {
             int stalled = 0;
             Channel().GetDieStatus(stalled);
         }},
        {"encode-utilisation", [] { Channel().GetEncodeUtilize(); }},
        {"ai-utilisation",
         [] {
             zvtools_csramInfo_s info{};
             Channel().GetAIUtilize(info);
         }},
        {"ai-utilisation-kx9",
         [] {
             zvtools_kx9_csramInfo_s info{};
             Channel().GetAIUtilize(info);
         }},
        {"pll-clocks",
         [] {
             std::vector<char> buf(64);
             Channel().GetPllClocks(0, buf.data(), static_cast<unsigned>(buf.size()), 1);
         }},
        {"spi-read",
         [] {
             std::vector<char> buf(188);
             Channel().SpiRegRead(0, buf.data(), static_cast<unsigned>(buf.size()), 1);
         }},
    };
    return ops;
}

}  // namespace

void ZvFuzzSeeds(zvfuzz::Seeds& seeds) { zvfuzz::RecordDriverSeeds(Ops(), seeds); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zvfuzz::RunDriverOp(Ops(), data, size);
    return 0;
}
