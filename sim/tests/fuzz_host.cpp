// Host descriptions come from files: any text must be either accepted or
// refused with a ConfigError, never crash or throw anything else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host.h"
#include "zv_fuzz.h"

// Seeds: the sample hosts.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    for (const std::string& path : zvfuzz::SampleHostFiles()) {
        seeds.Add(zvfuzz::HostName(path), zvfuzz::ReadFile(path));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        zvsim::Host h = zvsim::ParseHost(std::string(reinterpret_cast<const char*>(data), size));
        // Every die of an accepted host is found by its index.
        for (const zvsim::DeviceSpec& d : h.devices) {
            for (const zvsim::DieSpec& die : d.dies) {
                if (h.FindDie(die.die_index) != &die) __builtin_trap();
            }
        }
    } catch (const zvsim::ConfigError&) {
    }
    return 0;
}
