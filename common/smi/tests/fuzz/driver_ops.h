// Shared frame of the targets whose input is the driver's replies: a table of
// operations on one die, the first input byte choosing the operation, the
// rest replayed as the control node's replies (fake_driver.h). The seeds are
// the simulator's replies to each operation for each sample host.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "zv_fuzz.h"
#include "zvsim_client.h"
#include "zvtools_smi.h"

namespace zvfuzz {

// The command channel of die 0 of device 0, opened on the (fake or simulated) node.
inline zvtools::CSMI& DieChannel()
{
    static zvtools::CSMI* smi = [] {
        auto* s = new zvtools::CSMI();
        s->SetDev(s_device{0, 0}, 0);
        return s;
    }();
    if (!smi->IsOpen()) smi->Open();
    return *smi;
}

struct DriverOp {
    const char* name;
    std::function<void()> run;  // runs against die 0 of device 0
};

// zvsmi's carrier ends the process on a driver newer than it accepts; that
// end is caught (the targets link with CATCH_EXIT) and is a valid outcome.
inline void RunDriverOp(const std::vector<DriverOp>& ops, const uint8_t* data, size_t size)
{
    if (size < 1) return;
    const DriverOp& op = ops[data[0] % ops.size()];
    BeginReplay(data + 1, size - 1);
    {
        InputScope scope;
        try {
            op.run();
        } catch (const ExitCaught&) {
        }
    }
    EndReplay();
}

// One seed per operation and sample host with cards: the operation's byte and
// the simulator's replies to it (identical recordings are kept once).
inline void RecordDriverSeeds(const std::vector<DriverOp>& ops, Seeds& seeds)
{
    std::set<std::string> seen;
    for (const std::string& path : SampleHostFiles()) {
        zvsim::LoadHostFile(path);
        for (size_t i = 0; i < ops.size(); ++i) {
            BeginRecording();
            ops[i].run();
            const std::string bytes = std::string(1, static_cast<char>(i)) + EndRecording();
            if (bytes.size() > 1 && seen.insert(bytes).second) seeds.Add(HostName(path) + "-" + ops[i].name, bytes);
        }
    }
}

}  // namespace zvfuzz

// The target's two entry points over its table `Ops()`.
#define ZV_FUZZ_DRIVER_TARGET(Ops)                                                      \
    void ZvFuzzSeeds(zvfuzz::Seeds& seeds) { zvfuzz::RecordDriverSeeds(Ops(), seeds); } \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)             \
    {                                                                                   \
        zvfuzz::RunDriverOp(Ops(), data, size);                                         \
        return 0;                                                                       \
    }
