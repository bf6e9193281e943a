// Device events as the driver queues them: any count and any event codes,
// filtered for the reset and video event kinds.
#include <algorithm>
#include <cstring>
#include <memory>

#include "zv_fuzz.h"
#include "zvtools_pcie_api.h"

// Seeds: a few events of each kind.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    for (uint32_t count : {1u, 3u, 8u}) {
        event_data_s events;
        memset(&events, 0, sizeof(events));
        events.count = count;
        for (uint32_t i = 0; i < count && i < ZVTOOLS_EVENT_MAX; ++i) events.entries[i].code = 0x100u * i + i;
        seeds.Add("events-" + std::to_string(count), &events, sizeof(events));
    }
}

// Input: one byte choosing the filter (none, reset, video), then the record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    auto events = std::make_unique<event_data_s>();
    memset(events.get(), 0, sizeof(event_data_s));
    memcpy(events.get(), data + 1, std::min(size - 1, sizeof(event_data_s)));
    const uint32_t given = events->count;
    zvtools::FilterDeviceEvents(events.get(), data[0] % 3);
    if (events->count > ZVTOOLS_EVENT_MAX || events->count > given) __builtin_trap();
    return 0;
}
