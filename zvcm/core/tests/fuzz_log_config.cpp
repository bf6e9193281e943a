// Feeds arbitrary bytes to the configuration parser and the UDP address
// reader, and checks what a successful parse leaves behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "log_engine.h"
#include "zv_fuzz.h"

// Seeds: the default configuration the library writes, and one with a UDP device.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds) {
    seeds.Add("default", zvlog::DefaultConfigText());
    seeds.Add("udp", " hot_update: true\n - channel: 0\n    sync: sync\n    -device: 0\n        out_type: udp\n"
                     "        udp: 127.0.0.1:5140\n    priority: error\n - channel: 1\n");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zvlog;
    static std::unique_ptr<LogConfig> p = NewConfig();
    const char* text = reinterpret_cast<const char*>(data);
    int rc = ParseConfigText(*p, text, size);
    if (rc != 0 && rc != kLineError) {
        abort();
    }
    if (p->cursor < p->start || p->cursor > p->end) {
        abort();
    }
    if (rc == 0) {
        if (p->channel_count < 0 || p->channel_count > kMaxChannels) {
            abort();
        }
        for (int ch = 0; ch < p->channel_count; ++ch) {
            const ChannelConfig& c = p->channels[ch];
            if (c.id != ch || c.device_count < 0 || c.device_count > kMaxDevices) {
                abort();
            }
            for (int d = 0; d < c.device_count; ++d) {
                const DeviceConfig& dev = c.devices[d];
                if (dev.id != d || strnlen(dev.file, sizeof(dev.file)) > kFilePatternMax ||
                    strnlen(dev.path, sizeof(dev.path)) > kPathMax) {
                    abort();
                }
            }
        }
    }
    int64_t address = 0, port = 0;
    ParseUdpAddress(text, text + size, &address, &port);
    if (port < 0 || port > 0xFFFF) {
        abort();
    }
    return 0;
}
