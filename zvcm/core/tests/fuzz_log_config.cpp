// Feeds arbitrary bytes to the configuration parser and the UDP address
// reader, and checks what a successful parse leaves behind; and the same
// bytes as the file a running engine's hot update re-reads (an in-memory
// file, through the bounded reader).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log_engine.h"
#include "zv_fuzz.h"

// Seeds: the default configuration the library writes, and one with a UDP device.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    seeds.Add("default", zvlog::DefaultConfigText());
    seeds.Add("udp",
              " hot_update: true\n - channel: 0\n    sync: sync\n    -device: 0\n        out_type: udp\n"
              "        udp: 127.0.0.1:5140\n    priority: error\n - channel: 1\n");
}

namespace {

// The bytes as the configuration file of a running engine (the default text,
// all channels synchronous: no thread): the reader gives them back whole,
// and the hot update of one channel applies them or refuses them.
void HotUpdate(const uint8_t* data, size_t size)
{
    using namespace zvlog;
    static const int fd = memfd_create("kslog.cfg", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    static const bool started = [] {
        const std::string& text = DefaultConfigText();
        return ParseAndStart(Engine(), text.data(), text.size()) == 0;
    }();
    if (fd < 0 || !started || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        abort();
    }
    std::string text;
    struct stat st;
    if (ReadConfigFile(path.c_str(), &text, &st) != zvcmfile::ReadStatus::kOk ||
        text != std::string(reinterpret_cast<const char*>(data), size)) {
        abort();
    }
    LogEngine& e = Engine();
    snprintf(e.config_path, sizeof(e.config_path), "%s", path.c_str());
    e.hot_update.store(true);
    const int channel = size > 0 ? data[0] % kMaxChannels : 0;
    LogChannel& c = e.channels[channel];
    c.last_check.store(0);
    c.config_mtime.store(-1);
    const int rc = CheckHotUpdate(e, channel);
    if (rc < -10 || (rc > 0 && rc != 100 + kLineError)) {
        abort();
    }
    const int devices = c.device_count.load();
    if (devices < 0 || devices > kMaxDevices || c.priority.load() < 0 || c.priority.load() > 6) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
    HotUpdate(data, size);
    return 0;
}
