// libzvml's rules over counters read from the card: two CSRAM snapshots
// (their deltas, wraps included) into the twelve utilisation rates against
// the card's clocks, and the heartbeat comparison that flags stalled cores.
//
// Input: the two snapshots, the elapsed milliseconds, the clock record, then
// the previous and current heartbeat records and the unchanged counts (a
// short input is padded with zeros).
#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "zv_fuzz.h"
#include "zvml_rules.h"

namespace {

#pragma pack(push, 1)
struct Input {
    zvml::zvmlCsramInfo_s first;
    zvml::zvmlCsramInfo_s second;
    uint64_t elapsedMs;
    zvmlPllClock_struct clock;
    zvml::core_heartbeat_s previous;
    zvml::core_heartbeat_s current;
    zvml::core_heartbeat_s counts;
};
#pragma pack(pop)

}  // namespace

// Seeds: the stepped CSRAM counters of the sample hosts' dies (one second
// apart, from zero and across a wrap) with the dies' clock readings.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    for (const std::string& path : zvfuzz::SampleHostFiles()) {
        const nlohmann::json host = nlohmann::json::parse(zvfuzz::ReadFile(path), nullptr, false);
        if (!host.is_object() || !host.contains("cards")) continue;
        int n = 0;
        for (const auto& card : host["cards"]) {
            for (const auto& die : card.value("dies", nlohmann::json::array())) {
                if (!die.contains("csram_step")) continue;
                for (uint32_t base : {0u, 0xFFFFFF00u}) {
                    Input in;
                    memset(&in, 0, sizeof(in));
                    const auto& step = die["csram_step"];
                    for (size_t k = 0; k < step.size() && k < zvml::kCsramWords; ++k) {
                        in.first.word[k] = base;
                        in.second.word[k] = base + step[k].get<uint32_t>();
                    }
                    in.elapsedMs = 1000;
                    in.clock.mask = 0xFFF;
                    const auto firmware = die.value("firmware", nlohmann::json::object());
                    const auto clocks = firmware.value("17", nlohmann::json::array());
                    for (size_t k = 0; k < clocks.size() && k < 12; ++k)
                        in.clock.clock[k] = clocks[k].get<uint32_t>() * 1000000u;
                    for (int c = 0; c < zvml::kHeartbeatCores; ++c) {
                        in.previous.core[c] = static_cast<uint32_t>(c);
                        in.current.core[c] = static_cast<uint32_t>(c + (c % 3 == 0 ? 0 : 5));
                    }
                    seeds.Add(zvfuzz::HostName(path) + "-" + std::to_string(n++), &in, sizeof(in));
                }
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in;
    memset(&in, 0, sizeof(in));
    memcpy(&in, data, std::min(size, sizeof(in)));
    if (zvml::CalcCsramDeviation(&in.first, &in.second) != 0) __builtin_trap();
    zvmlMcuUtilizationRate_struct rates;
    memset(&rates, 0, sizeof(rates));
    zvml::ComputeRates(in.second, std::max<uint64_t>(in.elapsedMs, 1), in.clock, &rates);
    zvml::HeartBeatCompare(in.previous, in.current, in.clock, in.counts);
    return 0;
}
