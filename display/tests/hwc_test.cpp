// The composer module as the composer service sees it: loaded from the HAL
// folder by its record, its answers to queries, attributes, configurations,
// blank and event control, the display configuration from properties, vsync
// events, frames handed to no server, target handles too short to name a
// buffer, and the statistics files.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <cutils/properties.h>

#include "composer_harness.h"
#include "hwc_display.h"
#include "hwc_stats.h"
#include "ipc_test_util.h"
#include "log_capture.h"
#include "zv_test_case.h"

namespace zvgfx {
namespace {

using zvgfx_test::ComposerHarness;
using zvgfx_test::LogCapture;
using zvgfx_test::PropertyFile;

// Each test writes the system properties it needs through PropertyFile, opens the module through
// ComposerHarness, and drives the device entries, checking return codes, out-parameters and the
// lines LogCapture collects under kTag. Frames are presented by alternating two allocated targets,
// because presenting the same target twice in a row is skipped by the module. The statistics tests
// share files under ZV_DATA_ROOT, so each one deletes its own outputs before starting. Capture and
// summary files are written only when their debug property is switched off again, so one more
// frame always follows the property_set.
constexpr const char kTag[] = "ZvGfxHwcomposer";

// Fixture for the tests that need a fresh network namespace before the module is opened; HwcConfig
// is not derived from it and makes the same call itself.
class Hwc : public testing::Test {
protected:
    void SetUp() override { zvgfx_test::OwnNetworkNamespace(); }
};

TEST_F(Hwc, ModuleRecordAndDeviceEntries)
{
    PropertyFile props("ro.hardware.fps=60\n");
    const hw_module_t* module = nullptr;
    ASSERT_EQ(hw_get_module(HWC_HARDWARE_MODULE_ID, &module), 0);
    EXPECT_EQ(module->tag, static_cast<uint32_t>(HARDWARE_MODULE_TAG));
    EXPECT_EQ(module->module_api_version, 0x0001);
    EXPECT_EQ(module->hal_api_version, 0x0100);
    EXPECT_STREQ(module->id, "hwcomposer");
    EXPECT_STREQ(module->name, "Tarnwick hwcomposer module");

    LogCapture log;
    hw_device_t* device = nullptr;
    // Only one device name is accepted; any other name fails with -EINVAL (-22) and is logged.
    EXPECT_EQ(module->methods->open(module, "framebuffer", &device), -22);
    EXPECT_TRUE(log.Has(kTag, "hwc_open called with bad name framebuffer"));

    ComposerHarness hwc;
    ASSERT_EQ(hwc.Open(), 0);
    hwc_composer_device_1_t* dev = hwc.dev;
    EXPECT_EQ(dev->common.tag, static_cast<uint32_t>(HARDWARE_DEVICE_TAG));
    EXPECT_EQ(dev->common.version, 0x01020001u);
    EXPECT_EQ(dev->common.module, module);

    int value = 0;
    EXPECT_EQ(dev->query(dev, HWC_BACKGROUND_LAYER_SUPPORTED, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(dev->query(dev, HWC_VSYNC_PERIOD, &value), 0);
    // Set to 60 fps by the property above: 1000000000 / 60, truncated, gives 16666666 ns.
    EXPECT_EQ(value, 16666666);
    EXPECT_EQ(dev->query(dev, 7, &value), -22);
    EXPECT_TRUE(log.Has(kTag, "hwc_query badness unsupported query what=7"));

    const uint32_t attributes[] = {HWC_DISPLAY_VSYNC_PERIOD, HWC_DISPLAY_WIDTH, HWC_DISPLAY_HEIGHT,
                                   HWC_DISPLAY_DPI_X,        HWC_DISPLAY_DPI_Y, 9,
                                   HWC_DISPLAY_NO_ATTRIBUTE};
    int32_t values[6] = {};
    // An unknown attribute does not fail the call: its slot gets -22 and the other five slots are
    // still filled, with DPI reported as density × 1000 (240 gives 240000).
    EXPECT_EQ(dev->getDisplayAttributes(dev, 0, 0, attributes, values), 0);
    EXPECT_EQ(std::vector<int32_t>(values, values + 6),
              (std::vector<int32_t>{16666666, 720, 1280, 240000, 240000, -22}));
    EXPECT_TRUE(log.Has(kTag, "unknown display attribute 9"));
    // With attributes asked, display 1 is refused as a whole; the next call shows that an empty
    // list returns 0 even for that display, so the display is only checked when there is an
    // attribute to answer.
    EXPECT_EQ(dev->getDisplayAttributes(dev, 1, 0, attributes, values), -22);
    EXPECT_TRUE(log.Has(kTag, "unknown display type 1"));
    const uint32_t none[] = {HWC_DISPLAY_NO_ATTRIBUTE};
    EXPECT_EQ(dev->getDisplayAttributes(dev, 1, 0, none, values), 0) << "nothing asked";

    uint32_t configs[2] = {7, 7};
    size_t numConfigs = 0;
    // numConfigs of 0 means no room, so the call succeeds but configs keeps its 7s.
    EXPECT_EQ(dev->getDisplayConfigs(dev, 0, configs, &numConfigs), 0);
    EXPECT_EQ(configs[0], 7u) << "no room: nothing written";
    numConfigs = 2;
    EXPECT_EQ(dev->getDisplayConfigs(dev, 1, configs, &numConfigs), -22);
    // With room for two, exactly one configuration, id 0, is written and the count is set to 1.
    EXPECT_EQ(dev->getDisplayConfigs(dev, 0, configs, &numConfigs), 0);
    EXPECT_EQ(configs[0], 0u);
    EXPECT_EQ(numConfigs, 1u);

    EXPECT_EQ(dev->blank(dev, 0, 1), 0);
    EXPECT_EQ(dev->blank(dev, 1, 1), -22);
    EXPECT_EQ(dev->eventControl(dev, 0, HWC_EVENT_VSYNC, 1), 0);
    // eventControl checks only the event type and the enabled flag: event 1 and an enabled value
    // of 2 are refused, while display 5 is accepted.
    EXPECT_EQ(dev->eventControl(dev, 5, HWC_EVENT_VSYNC, 0), 0) << "the display is not checked";
    EXPECT_EQ(dev->eventControl(dev, 0, 1, 1), -22);
    EXPECT_EQ(dev->eventControl(dev, 0, HWC_EVENT_VSYNC, 2), -22);
}

// Every entry of the device, called without one, answers without touching
// the process: a bad value, or nothing for the entries that return nothing.
TEST_F(Hwc, EntriesWithoutADeviceAnswerBadValue)
{
    PropertyFile props("");
    ComposerHarness hwc;
    ASSERT_EQ(hwc.Open(), 0);
    hwc_composer_device_1_t* dev = hwc.dev;
    int value = 7;
    // Called with a null device, each entry returns -22 before writing its out-parameters, so
    // value and values[0] keep their sentinels.
    EXPECT_EQ(dev->query(nullptr, HWC_VSYNC_PERIOD, &value), -22);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(dev->eventControl(nullptr, 0, HWC_EVENT_VSYNC, 1), -22);
    const uint32_t attributes[] = {HWC_DISPLAY_WIDTH, HWC_DISPLAY_NO_ATTRIBUTE};
    int32_t values[1] = {5};
    EXPECT_EQ(dev->getDisplayAttributes(nullptr, 0, 0, attributes, values), -22);
    EXPECT_EQ(values[0], 5);
    dev->registerProcs(nullptr, nullptr);
    ASSERT_TRUE(hwc.AllocateTargets(1, 32, 16));
    hwc_layer_1_t layer{};
    layer.compositionType = HWC_FRAMEBUFFER_TARGET;
    layer.handle = hwc.targets[0]->handle;
    layer.acquireFenceFd = -1;
    layer.releaseFenceFd = -1;
    // hwc_display_contents_1_t ends in a flexible layer array, so the storage holds the header
    // plus room for exactly one layer.
    std::vector<char> storage(sizeof(hwc_display_contents_1_t) + sizeof(hwc_layer_1_t));
    auto* list = reinterpret_cast<hwc_display_contents_1_t*>(storage.data());
    list->numHwLayers = 1;
    list->retireFenceFd = -1;
    list->hwLayers[0] = layer;
    hwc_display_contents_1_t* displays[] = {list};
    EXPECT_EQ(dev->set(nullptr, 1, displays), -22);
}

// One parameter set: the property text, then the width, height, density and vsync period in ns
// that the module must report for it.
struct ConfigCase : zvtest::NamedCase<ConfigCase> {
    std::string properties;
    int width, height, density, period;
};

class HwcConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(HwcConfig, DisplayConfigurationFromProperties)
{
    zvgfx_test::OwnNetworkNamespace();
    const ConfigCase& c = GetParam();
    PropertyFile props(c.properties);
    ComposerHarness hwc;
    ASSERT_EQ(hwc.Open(), 0);
    const uint32_t attributes[] = {HWC_DISPLAY_VSYNC_PERIOD, HWC_DISPLAY_WIDTH, HWC_DISPLAY_HEIGHT, HWC_DISPLAY_DPI_X,
                                   HWC_DISPLAY_NO_ATTRIBUTE};
    int32_t values[4] = {};
    ASSERT_EQ(hwc.dev->getDisplayAttributes(hwc.dev, 0, 0, attributes, values), 0);
    EXPECT_EQ(std::vector<int32_t>(values, values + 4),
              (std::vector<int32_t>{c.period, c.width, c.height, c.density * 1000}));
}

// The period is 1000000000 / fps truncated (30 gives 33333333, 120 gives 8333333). An fps of 0, a
// negative one or one above 120 falls back to 66666666, the same as having no property. An empty
// width keeps 720.
INSTANTIATE_TEST_SUITE_P(
    Properties, HwcConfig,
    testing::Values(ConfigCase{{"defaults"}, "", 720, 1280, 240, 66666666},
                    ConfigCase{
                        {"set"},
                        "ro.hardware.width=1920\nro.hardware.height=1080\nro.sf.lcd_density=320\nro.hardware.fps=60\n",
                        1920,
                        1080,
                        320,
                        16666666},
                    ConfigCase{{"empty_width"}, "ro.hardware.width=\nro.hardware.fps=30\n", 720, 1280, 240, 33333333},
                    ConfigCase{{"fps_121"}, "ro.hardware.fps=121\n", 720, 1280, 240, 66666666},
                    ConfigCase{{"fps_120"}, "ro.hardware.fps=120\n", 720, 1280, 240, 8333333},
                    ConfigCase{{"fps_0"}, "ro.hardware.fps=0\n", 720, 1280, 240, 66666666},
                    ConfigCase{{"fps_negative"}, "ro.hardware.fps=-5\n", 720, 1280, 240, 66666666}),
    zvtest::CaseName());

TEST_F(Hwc, VsyncEventsAtThePeriodWhileEnabled)
{
    PropertyFile props("ro.hardware.fps=120\n");
    ComposerHarness hwc;
    ASSERT_EQ(hwc.Open(), 0);
    hwc.RegisterProcs();
    ASSERT_EQ(hwc.dev->eventControl(hwc.dev, 0, HWC_EVENT_VSYNC, 1), 0);
    // At 120 fps the period is 8333333 ns, so twelve events normally take about 100 ms; the 10000
    // passed here only bounds the wait on a slow machine.
    ASSERT_TRUE(hwc.WaitVsyncs(12, 10000));
    ASSERT_EQ(hwc.dev->eventControl(hwc.dev, 0, HWC_EVENT_VSYNC, 0), 0);
    std::vector<int64_t> stamps = hwc.Vsyncs();
    // Deadlines on one grid: every gap a whole number of periods (missed
    // periods are skipped), never zero.
    for (size_t i = 1; i < stamps.size(); ++i) {
        const int64_t gap = stamps[i] - stamps[i - 1];
        EXPECT_GT(gap, 0);
        // Missed periods are skipped rather than delivered late, so every gap between stamps stays
        // a whole multiple of the period.
        EXPECT_EQ(gap % 8333333, 0) << "gap " << gap;
    }
    // Disabled: after two more periods' worth no event came.
    const size_t seen = hwc.Vsyncs().size();
    // 25 ms is three periods at 120 fps; one event that started just before the disable is
    // tolerated.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_LE(hwc.Vsyncs().size(), seen + 1) << "at most one event already under way";
    hwc.Close();  // ends the vsync thread without ending the process
}

TEST_F(Hwc, FramesWithoutServerAreDroppedWithoutConnecting)
{
    PropertyFile props("");
    LogCapture log;
    ComposerHarness hwc;
    ASSERT_EQ(hwc.Open(), 0);
    hwc.RegisterProcs();
    ASSERT_TRUE(hwc.AllocateTargets(2, 32, 16));
    zvgfx_test::Pipe fence;
    // The write end of the pipe is the acquire fence. With no display server, no release fence
    // comes back (-1) and the module closes the acquire fence instead of keeping it.
    int release = hwc.Present(0, fence.w);
    fence.w = -1;  // handed to the module
    EXPECT_EQ(release, -1);
    // After set, the module leaves the target's acquireFenceFd at -1, which shows it took
    // ownership of the descriptor.
    EXPECT_EQ(hwc.lastAcquireAfterSet, -1);
    EXPECT_TRUE(fence.AllWritersClosed()) << "the acquire fence is closed";
    EXPECT_EQ(hwc.lastAppComposition, HWC_FRAMEBUFFER) << "other layers are composed by the GPU";
    EXPECT_EQ(hwc.Present(1), -1);
    for (const auto& l : log.Copy()) {
        // No log line may mention connecting: a frame with no server is dropped before any
        // connection attempt is made.
        EXPECT_EQ(l.text.find("connect"), std::string::npos) << l.text;
    }
}

TEST_F(Hwc, RepeatedTargetIsSkippedAndItsFenceClosed)
{
    PropertyFile props("");
    LogCapture log;
    ComposerHarness hwc;
    ASSERT_EQ(hwc.Open(), 0);
    hwc.RegisterProcs();
    ASSERT_TRUE(hwc.AllocateTargets(1, 32, 16));
    hwc.Present(0);
    zvgfx_test::Pipe fence;
    // The second present of target 0 with no other target in between is skipped; its acquire fence
    // must still be closed so the writer count drops to zero.
    hwc.Present(0, fence.w);
    fence.w = -1;
    EXPECT_TRUE(fence.AllWritersClosed());
    EXPECT_TRUE(log.Has(kTag, "hwc set present same buffer " + std::to_string(hwc.BufferId(0)) + ", skip!"));
}

// A target handle with the given counts whose words end where a page ends;
// the next page cannot be read, so a read past the handle faults.
class GuardedHandle {
public:
    GuardedHandle(int numFds, int numInts) : m_page(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        m_map = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_map == MAP_FAILED || mprotect(static_cast<char*>(m_map) + m_page, m_page, PROT_NONE) != 0) return;
        // If either count is negative, no data words are laid out, so the bare header ends at the
        // guard page and the module must reject the counts without reading any data words.
        const size_t words = numFds >= 0 && numInts >= 0 ? static_cast<size_t>(numFds + numInts) : 0;
        const size_t bytes = sizeof(native_handle_t) + sizeof(int) * words;
        handle = reinterpret_cast<native_handle_t*>(static_cast<char*>(m_map) + m_page - bytes);
        // version holds the header size, as native_handle_t expects. Descriptor words are set to
        // -1 and integer words to 0, so nothing in the handle refers to a real descriptor.
        handle->version = sizeof(native_handle_t);
        handle->numFds = numFds;
        handle->numInts = numInts;
        for (size_t i = 0; i < words; ++i) handle->data[i] = i < static_cast<size_t>(numFds) ? -1 : 0;
    }
    ~GuardedHandle()
    {
        // If mmap succeeded but mprotect failed, handle stays null and the test fails its ASSERT,
        // but the two pages are still unmapped here.
        if (m_map != MAP_FAILED) munmap(m_map, 2 * m_page);
    }
    GuardedHandle(const GuardedHandle&) = delete;
    GuardedHandle& operator=(const GuardedHandle&) = delete;

    native_handle_t* handle = nullptr;

private:
    size_t m_page;
    // Starts as MAP_FAILED so the destructor does nothing when mmap failed.
    void* m_map = MAP_FAILED;
};

struct ShortHandleCase : zvtest::NamedCase<ShortHandleCase> {
    int numFds;
    int numInts;
};

class ShortTargetHandles : public Hwc, public testing::WithParamInterface<ShortHandleCase> {};

TEST_P(ShortTargetHandles, AreDroppedWithoutReadingPastThem)
{
    PropertyFile props("");
    LogCapture log;
    ComposerHarness hwc;
    ASSERT_EQ(hwc.Open(), 0);
    hwc.RegisterProcs();
    GuardedHandle guarded(GetParam().numFds, GetParam().numInts);
    ASSERT_NE(guarded.handle, nullptr);
    zvgfx_test::Pipe fence;
    // Each handle is too short to hold the words where the buffer id would be, so the frame is
    // dropped: no release fence is returned, the acquire fence is closed, and the reason is
    // logged.
    EXPECT_EQ(hwc.PresentHandle(guarded.handle, 32, 16, fence.w), -1) << "no release fence";
    fence.w = -1;  // handed to the module
    EXPECT_TRUE(fence.AllWritersClosed()) << "the acquire fence is closed";
    EXPECT_EQ(hwc.lastAcquireAfterSet, -1);
    EXPECT_TRUE(log.Has(kTag, "holds no buffer id, frame dropped"));
}

// The buffer id is the handle's bytes 0x18-0x1f: 5 words after the header.
INSTANTIATE_TEST_SUITE_P(Handles, ShortTargetHandles,
                         testing::Values(ShortHandleCase{{"empty"}, 0, 0}, ShortHandleCase{{"four_words"}, 1, 3},
                                         ShortHandleCase{{"negative_descriptors"}, -1, 40},
                                         ShortHandleCase{{"negative_integers"}, 40, -41}),
                         zvtest::CaseName());

// One frame time, twice the warm-up average frame time, and the class the module must give that
// pair.
struct FrameTimeCase : zvtest::NamedCase<FrameTimeCase> {
    uint64_t frameNs;
    uint64_t twiceAverageNs;
    FrameClass expected;
};

class FrameTimes : public testing::TestWithParam<FrameTimeCase> {};

TEST_P(FrameTimes, ClassifiedAgainstTheWarmUp)
{
    EXPECT_EQ(ClassifyFrameTime(GetParam().frameNs, GetParam().twiceAverageNs), GetParam().expected);
}

// Each pair of cases differs by 1 ns at a boundary: 374999995 is BigJank and 374999994 is Jank,
// 166666665 is Jank and 166666664 is only Over100ms. Exactly 100 ms is still Normal, so Over100ms
// needs more than that. A 400 ms frame against a 500 ms doubled average is not jank, which shows
// the jank classes depend on the average and not only on the absolute time.
INSTANTIATE_TEST_SUITE_P(Capture, FrameTimes,
                         testing::Values(FrameTimeCase{{"big_jank"}, 374999995, 33333332, FrameClass::BigJank},
                                         FrameTimeCase{{"jank_upper_edge"}, 374999994, 33333332, FrameClass::Jank},
                                         FrameTimeCase{{"jank_lower_edge"}, 166666665, 33333332, FrameClass::Jank},
                                         FrameTimeCase{{"slow_not_jank"}, 166666664, 33333332, FrameClass::Over100ms},
                                         FrameTimeCase{
                                             {"long_but_expected"}, 400000000, 500000000, FrameClass::Over100ms},
                                         FrameTimeCase{{"at_100ms"}, 100000000, 33333332, FrameClass::Normal},
                                         FrameTimeCase{{"normal"}, 16666666, 33333332, FrameClass::Normal}),
                         zvtest::CaseName());

// A file that cannot be opened yields an empty string, which the callers' size and content checks
// then reject.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the bare names of entries in ZV_DATA_ROOT that begin with prefix; an unreadable
// directory gives an empty list.
std::vector<std::string> DataFiles(const std::string& prefix)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(ZV_DATA_ROOT)) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) out.push_back(e->d_name);
        }
        closedir(d);
    }
    return out;
}

void ClearData(const std::string& prefix)
{
    for (const auto& f : DataFiles(prefix)) unlink((std::string(ZV_DATA_ROOT) + "/" + f).c_str());
}

// Builds the name a record started in second t would get: local time as month, day, hour, minute
// and second after "record_", followed by suffix.
std::string RecordName(time_t t, const char* suffix)
{
    tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "record_%m%d%H%M%S", &local);
    return std::string(name) + suffix;
}

// Alternating targets 0 and 1 keeps each frame from being skipped as a repeat. A gap of 0 presents
// the frames back to back.
void Prepare(ComposerHarness& hwc, int frames, int gapMs = 1)
{
    for (int i = 0; i < frames; ++i) {
        hwc.Present(i % 2);
        if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
}

TEST_F(Hwc, FrameTimeCaptureWritesRecordAndFrameTimes)
{
    ClearData("record_");
    unlink(ZV_DATA_ROOT "/FTime.log");
    PropertyFile props("debug.perf.enable=1\n");
    // A record of the same second is kept under the backup name.
    const time_t now = std::time(nullptr);
    // A capture can start in this second or the next, so a record file is planted for both. The
    // one whose name collides is moved to the backup name, and the other stays as it is.
    for (time_t t : {now, now + 1}) {
        std::ofstream(std::string(ZV_DATA_ROOT) + "/" + RecordName(t, ".txt")) << "old record";
    }
    LogCapture log;
    ComposerHarness hwc;
    ASSERT_EQ(hwc.Open(), 0);
    hwc.RegisterProcs();
    ASSERT_TRUE(hwc.AllocateTargets(2, 16, 16));
    Prepare(hwc, 8);
    ASSERT_EQ(property_set("debug.perf.enable", "0"), 0);
    // Capturing ends on the first frame after the property is cleared, and the record and
    // frame-time files are written then.
    Prepare(hwc, 1, 0);
    EXPECT_TRUE(log.Has(kTag, "_prepare: [perfdog] start capturing..."));
    EXPECT_TRUE(log.Has(kTag, "perfdog_static_dbg: [perfdog] end capturing..."));
    char value[PROPERTY_VALUE_MAX];
    property_get("debug.perf.enable", value, "");
    EXPECT_STREQ(value, "0");

    const auto backups = DataFiles("record_");
    std::string record;
    int backupCount = 0;
    for (const auto& f : backups) {
        // ".bakcup.txt" is matched exactly as written, because that is the suffix the expected
        // backup name carries.
        if (f.find(".bakcup.txt") != std::string::npos) {
            ++backupCount;
            EXPECT_EQ(ReadFile(std::string(ZV_DATA_ROOT) + "/" + f), "old record");
        } else if (ReadFile(std::string(ZV_DATA_ROOT) + "/" + f) != "old record") {
            record = ReadFile(std::string(ZV_DATA_ROOT) + "/" + f);
        }
    }
    EXPECT_EQ(backupCount, 1);
    // A 100-byte header block, then 88-byte lines (one per window, the last
    // written when the capture ends).
    ASSERT_GE(record.size(), 188u);
    EXPECT_EQ((record.size() - 100) % 88, 0u);
    // The header block is an 88-byte column line followed by 12 NUL bytes of padding, 100 bytes in
    // all.
    EXPECT_EQ(record.substr(0, 88),
              "    Time      FPS     Jank            JTime  BigJank         BigJTime  Stutter   fTimeD\n");
    EXPECT_EQ(record.substr(88, 12), std::string(12, '\0'));
    const std::string last = record.substr(record.size() - 88);
    unsigned line = 0, frames = 0;
    // The last line is the one written when capturing ends; it must begin with two numbers, the
    // window index and a frame count.
    ASSERT_EQ(std::sscanf(last.c_str(), "%u %u", &line, &frames), 2) << last;
    // Eight frames captured: the first four warm up, four frame times.
    const std::string times = ReadFile(ZV_DATA_ROOT "/FTime.log");
    // Each frame time is a fixed 30-byte entry: text that ends in a newline at byte 24, then NUL
    // padding (the NUL at byte 25 is checked).
    EXPECT_EQ(times.size(), 4u * 30);
    EXPECT_EQ(times[24], '\n');
    EXPECT_EQ(times[25], '\0');
}

TEST_F(Hwc, LatencySummaryCountsSlowFrames)
{
    unlink(ZV_DATA_ROOT "/fps_latency");
    PropertyFile props("debug.hwc.fps_latency=1\ndebug.hwc.fps_latency.threshold=0\n");
    ComposerHarness hwc;
    ASSERT_EQ(hwc.Open(), 0);
    hwc.RegisterProcs();
    ASSERT_TRUE(hwc.AllocateTargets(2, 16, 16));
    Prepare(hwc, 3, 0);   // starts counting, then two quick frames
    // A threshold of 0 falls back to 35000 µs, so the 40 ms sleep makes the next frame slow. 35 ms
    // corresponds to the 28.57 fps in the summary.
    Prepare(hwc, 1, 40);  // one frame after the 35 ms threshold (0 counts as 35000 µs)
    Prepare(hwc, 1, 0);
    ASSERT_EQ(property_set("debug.hwc.fps_latency", "0"), 0);
    Prepare(hwc, 1, 0);
    const std::string summary = ReadFile(ZV_DATA_ROOT "/fps_latency");
    // The summary is a fixed 256-byte block padded with NUL bytes, and its last byte is NUL.
    ASSERT_EQ(summary.size(), 256u);
    // The frame after the pause is slow; a loaded machine may make others slow too.
    long slow = -1, total = -1, percent = -1;
    ASSERT_EQ(
        std::sscanf(summary.c_str(),
                    "Tarnwick: %ld frames(>35.00ms, i.e., <28.57fps) in total %ld frames, %ld percent, average fps: ",
                    &slow, &total, &percent),
        3)
        << summary.c_str();
    // The frame that starts counting is not included and the summary is written on the frame after
    // the property is cleared, so 4 frames are counted. percent is integer division: 1 slow frame
    // gives 25.
    EXPECT_EQ(total, 4);
    EXPECT_GE(slow, 1);
    EXPECT_LE(slow, 4);
    EXPECT_EQ(percent, slow * 100 / 4);
    EXPECT_NE(summary.find(", average fps: "), std::string::npos);
    EXPECT_EQ(summary.back(), '\0');
}

TEST_F(Hwc, FrameRateRecordedEveryTwoSeconds)
{
    PropertyFile props("debug.hwc.fps=1\n");
    LogCapture log;
    ComposerHarness hwc;
    ASSERT_EQ(hwc.Open(), 0);
    hwc.RegisterProcs();
    ASSERT_TRUE(hwc.AllocateTargets(2, 16, 16));
    char value[PROPERTY_VALUE_MAX] = "";
    // Up to 1000 frames 5 ms apart gives at least five seconds, enough for a two-second window to
    // end and set recorded.hwc.fps; the loop stops as soon as the property is non-empty.
    for (int i = 0; i < 1000 && value[0] == '\0'; ++i) {
        Prepare(hwc, 1, 5);
        property_get("recorded.hwc.fps", value, "");
    }
    double fps = 0;
    ASSERT_EQ(std::sscanf(value, "%lf", &fps), 1) << value;
    EXPECT_GT(fps, 0);
    EXPECT_NE(std::string(value).find('.'), std::string::npos);
    // The rate is written in fixed notation with exactly six digits after the decimal point.
    EXPECT_EQ(std::string(value).size() - std::string(value).find('.') - 1, 6u) << "six decimals";
}

TEST_F(Hwc, QueuedBufferIsPresentedFromTheQueueAndGivenBack)
{
    PropertyFile props("");
    LogCapture log;
    zvgfx_test::Pipe acquire;
    {
        HwcDisplay display;
        BufferQueue& queue = display.queue();
        queue.setBufferNumber(2);
        queue.setBufferFormat(ComposerHarness::kRgba8888);
        queue.setBufferUsage(GRALLOC1_USAGE_CPU_READ_OFTEN | GRALLOC1_USAGE_CPU_WRITE_OFTEN);
        ASSERT_EQ(queue.setBufferDimension(32, 16), 0);
        android::GraphicBuffer* buffer = nullptr;
        int fence = -2;
        // A freshly dequeued buffer has no fence to wait on, so -1 replaces the -2 sentinel.
        ASSERT_EQ(display.dequeueBuffer(&buffer, &fence), 0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(fence, -1);
        const hwc_rect_t rect{0, 0, 32, 16};
        // No display server: the frame is dropped and the buffer taken from the
        // queue goes back to its free list.
        EXPECT_EQ(display.queueBuffer(buffer, acquire.w, rect, rect), 0);
        acquire.w = -1;
        android::GraphicBuffer* again = nullptr;
        // tryDequeueBuffer succeeding with the same pointer shows that the dropped frame released
        // its buffer to the free list, not to a pending slot.
        EXPECT_EQ(queue.tryDequeueBuffer(&again, nullptr), 0);
        EXPECT_EQ(again, buffer) << "released to the free list";
        // Queued twice without a dequeue: refused, and nothing is presented.
        EXPECT_EQ(display.queueBuffer(again, -1, rect, rect), 0);
        // The buffer was already queued after the previous dequeue, so this second queue is
        // refused and logged without presenting anything.
        EXPECT_NE(display.queueBuffer(again, -1, rect, rect), 0);
        EXPECT_TRUE(log.Has(kTag, "HwcDisplay queueBuffer failed. skip this frame."));
    }
    // The check runs after the display's scope ends, so it also covers fence copies the display or
    // its queue might keep until destruction.
    EXPECT_TRUE(acquire.AllWritersClosed()) << "no copy of the frame's fence outlives the display";
}

}  // namespace
}  // namespace zvgfx
