// Feeds arbitrary bytes to libzvcm's JSON configuration: as a text
// (Config::parseCfg) and as the file Config::init reads (an in-memory file,
// through the bounded reader). Both must give the same answer and leave the
// same settings; nothing may escape the parser.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zv_fuzz.h"
#include "zvcm_config.h"

namespace {

using tarnwick::zvcm::Config;

struct Settings {
    bool initDevice, dumpModel;
    std::string dumpModelResult;
    int32_t behavior;
    bool operator==(const Settings& o) const
    {
        return initDevice == o.initDevice && dumpModel == o.dumpModel && dumpModelResult == o.dumpModelResult &&
               behavior == o.behavior;
    }
};

Settings settingsOf(const Config& c)
{
    return Settings{c.initDevice, c.dumpModel, c.dumpModelResult, c.unhandledExceptionBehavior};
}

}  // namespace

void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    seeds.Add("all_keys", R"({"init_device": 0, "dump_model": true, "dump_model_result": "r.txt",
                              "unhandled_exception_behavior": -3, "other": [1, {"a": null}]})");
    seeds.Add("empty_object", "{}");
    seeds.Add("type_error", R"({"dump_model": 1, "init_device": "yes"})");
    seeds.Add("nested", R"({"x": [[[[{"y": 1e400}]]]], "init_device": 18446744073709551616})");
    seeds.Add("float_past_range", R"({"init_device": 1e300, "unhandled_exception_behavior": -1e19})");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("zvcm.json", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        abort();
    Config& cfg = Config::instance();
    cfg.reset();
    const bool asText = cfg.parseCfg(reinterpret_cast<const char*>(data), size);
    const Settings fromText = settingsOf(cfg);
    cfg.reset();
    const bool asFile = cfg.init(path.c_str());
    if (asText != asFile || !(fromText == settingsOf(cfg))) abort();
    // A text that does not start with '{' is never applied.
    if (asText && (size == 0 || data[0] != '{')) abort();
    return 0;
}
