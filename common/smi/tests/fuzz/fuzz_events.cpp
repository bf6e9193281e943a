// Device events as the driver queues them: any count and any event codes,
// filtered for the reset and video event kinds.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "zv_fuzz.h"
#include "zvtools_pcie_api.h"

// Seeds: a few events of each kind. A record is given only as far as its
// count reaches: every entry after the input reads as zero, as in a driver
// buffer that the driver did not fill.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    for (uint32_t count : {1u, 3u, 8u}) {
        std::string bytes(1, static_cast<char>(count % 3));
        bytes.append(reinterpret_cast<const char*>(&count), sizeof(count));
        for (uint32_t i = 0; i < count; ++i) {
            zvtools_event_entry_s entry;
            memset(&entry, 0, sizeof(entry));
            entry.code = 0x100u * i + i;
            bytes.append(reinterpret_cast<const char*>(&entry), sizeof(entry));
        }
        seeds.Add("events-" + std::to_string(count), bytes);
    }
}

namespace {

// The driver's event buffer, kept for the whole run and zero between inputs.
// Each input dirties only what it copies in and what the filter moves, so
// clearing that much (not the whole 2 MiB) makes the next input's buffer the
// same as a fresh zeroed one.
event_data_s& Buffer()
{
    static auto* events = new event_data_s();  // value-initialised: all zero
    return *events;
}

}  // namespace

// Input: one byte choosing the filter (none, reset, video), then the record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    event_data_s& events = Buffer();
    const size_t copied = std::min(size - 1, sizeof(event_data_s));
    memcpy(&events, data + 1, copied);
    const uint32_t given = events.count;
    const int type = data[0] % 3;
    zvtools::FilterDeviceEvents(&events, type);
    if (events.count > ZVTOOLS_EVENT_MAX || events.count > given) __builtin_trap();
    // Besides the count, a filter writes only entries below the count it keeps.
    const size_t kept = type == 0
                            ? sizeof(events.count)
                            : offsetof(event_data_s, entries) + size_t{events.count} * sizeof(zvtools_event_entry_s);
    memset(&events, 0, std::max(copied, std::min(kept, sizeof(event_data_s))));
    return 0;
}
