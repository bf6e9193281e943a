/*
 * Keeps three separate debug statistics. Each is fed once per composed frame through HwcStatsFrame
 * and switched on or off by a system property that is read again on every call. FrameRateTick
 * averages the frame rate over 2-second spans. FrameTimeTick starts, feeds and stops a capture
 * into a record file and a frame-time file under the data root. Within a capture,
 * update_curr_window_statics closes a window on the first frame whose monotonic whole second is
 * past the window's start. LatencyTick counts frame gaps above a threshold and writes a summary
 * when it is switched off. All state lives in the unlocked globals g_rate, g_time and g_latency.
 */
#include "hwc_stats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <cutils/properties.h>
#include <zv_fixed_path.h>

#include "gfx_log.h"

namespace zvgfx {
namespace {

constexpr const char* kTag = kTagHwcomposer;
// Absolute frame-gap limits in nanoseconds used by ClassifyFrameTime; the latency threshold below
// is in microseconds.
constexpr uint64_t kBigJankNs = 374999994;
constexpr uint64_t kJankNs = 166666664;
constexpr uint64_t kSlowFrameNs = 100000000;
constexpr int kDefaultLatencyThresholdUs = 35000;

// A value that does not start with a number reads as 0 through atoi, which every caller treats as
// switched off.
int PropertyInt(const char* name, const char* def)
{
    char value[PROPERTY_VALUE_MAX];
    property_get(name, value, def);
    return std::atoi(value);
}

int64_t TimeOfDayUs()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

bool Monotonic(timespec* ts) { return clock_gettime(CLOCK_MONOTONIC, ts) == 0; }

// The data root ("/data" on the device) as this copy of the module finds it.
const std::string& DataRoot()
{
    // Resolved on the first call and cached in a function-local static, so every later file name
    // reuses the same root.
    static const std::string root =
        zv::FixedPath(reinterpret_cast<const void*>(&PropertyInt), ZV_DATA_ROOT, ZV_DATA_ROOT_INSTALLED);
    return root;
}

// A file of the data root; "" when this copy cannot tell where its data root
// is (opening "" fails, so nothing is written).
std::string DataFile(const char* name) { return DataRoot().empty() ? std::string() : DataRoot() + name; }

uint64_t Ns(const timespec& ts)
{
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Statistics files are created afresh and never through a link.
FILE* OpenForWriting(const char* path)
{
    // O_TRUNC empties an existing file and O_NOFOLLOW makes the open fail if the final path
    // component is a symbolic link. The mode applies only when the file is created. When fdopen
    // fails, the descriptor is closed here so it does not leak.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) close(fd);
    return f;
}

// Writes text as a block of `size` bytes: the text, then zero bytes.
void WriteBlock(FILE* f, const char* text, size_t size)
{
    // For example, text "abc" with size 30 writes 3 bytes and 27 zero bytes; text longer than size
    // is cut and has no terminator. fflush pushes each block out at once, so the files hold data
    // even before they are closed.
    std::string block(size, '\0');
    std::memcpy(&block[0], text, std::min(std::strlen(text), size));
    std::fwrite(block.data(), 1, size, f);
    std::fflush(f);
}

// windowStartUs of 0 means no span has started yet.
struct FrameRate {
    uint32_t frames = 0;
    int64_t windowStartUs = 0;
} g_rate;

// framesSeen counts up to four warm-up frames and warmUp holds the three gaps between them; lastNs
// is the previous frame's monotonic time; lineIndex numbers the record lines.
struct FrameTime {
    bool capturing = false;
    FILE* record = nullptr;
    FILE* frameTimes = nullptr;
    uint64_t framesSeen = 0;
    uint64_t warmUp[3] = {0, 0, 0};
    uint32_t ringIndex = 0;
    uint64_t lastNs = 0;
    uint32_t lineIndex = 0;
    // the window
    uint32_t windowFrames = 0;
    uint32_t jank = 0;
    uint32_t bigJank = 0;
    uint64_t jankNs = 0;
    uint64_t bigJankNs = 0;
    double jankRatio = 0;
    uint64_t over100ms = 0;
    timespec windowStart{};
} g_time;

struct Latency {
    bool active = false;
    uint64_t frames = 0;
    uint64_t slow = 0;
    int thresholdUs = kDefaultLatencyThresholdUs;
    int64_t startUs = 0;
    int64_t lastUs = 0;
} g_latency;

void ZeroWindow()
{
    g_time.windowFrames = 0;
    g_time.jank = 0;
    g_time.bigJank = 0;
    g_time.jankNs = 0;
    g_time.bigJankNs = 0;
    g_time.jankRatio = 0;
    g_time.over100ms = 0;
}

// An all-zero windowStart means no open window; StartCapture zeroes it and sets it again only when
// the capture really begins.
bool WindowStarted() { return g_time.windowStart.tv_sec != 0 || g_time.windowStart.tv_nsec != 0; }

// The first frame only stamps the start but is already counted. For example, 120 frames over
// 2000000 us gives 120 * 1e6 / 2e6 = 60.0, which is logged and stored in recorded.hwc.fps before
// the next span begins.
void FrameRateTick()
{
    if (PropertyInt("debug.hwc.fps", "0") == 0) return;
    ++g_rate.frames;
    const int64_t now = TimeOfDayUs();
    if (g_rate.windowStartUs == 0) {
        g_rate.windowStartUs = now;
        return;
    }
    const int64_t elapsed = now - g_rate.windowStartUs;
    if (elapsed < 2000000) return;
    const double fps = static_cast<double>(g_rate.frames) * 1000000.0 / static_cast<double>(elapsed);
    ZVGFX_LOGI(kTag, "latest 2 seconds average fps:%f frames/s.\n", fps);
    property_set("recorded.hwc.fps", std::to_string(fps).c_str());
    g_rate.frames = 0;
    g_rate.windowStartUs = now;
}

// The open window is closed first, so its partial line reaches the record file before that file is
// closed.
void StopCapture()
{
    g_time.capturing = false;
    update_curr_window_statics();
    if (g_time.record != nullptr) std::fclose(g_time.record);
    if (g_time.frameTimes != nullptr) std::fclose(g_time.frameTimes);
    g_time.record = nullptr;
    g_time.frameTimes = nullptr;
    property_set("debug.perf.enable", "0");
    ZVGFX_LOGI(kTag, "%s: [perfdog] end capturing...", "perfdog_static_dbg");
}

// The first frame only stamps lastNs and the next three fill warmUp. After that, each gap is
// written to the frame-time file and classified. For example, warm-up gaps of 16, 17 and 18 ms
// give average2 = 34 ms. A 200 ms gap is then Jank and a 120 ms gap is Over100ms.
void MeasureFrame()
{
    timespec now{};
    if (!Monotonic(&now)) return;
    // The old window is closed before this frame is counted, so the frame belongs to the new
    // window.
    if (WindowStarted() && now.tv_sec > g_time.windowStart.tv_sec) update_curr_window_statics();
    const uint64_t nowNs = Ns(now);
    // StartCapture does not reset framesSeen or warmUp, so warm-up happens only in the first
    // capture of the process.
    if (g_time.framesSeen < 4) {
        if (g_time.framesSeen > 0) g_time.warmUp[(g_time.ringIndex++) % 3] = nowNs - g_time.lastNs;
        ++g_time.framesSeen;
        ++g_time.windowFrames;
    } else {
        const uint64_t f = nowNs - g_time.lastNs;
        ++g_time.windowFrames;
        if (g_time.frameTimes != nullptr) {
            char line[32];
            // The 24-digit field plus newline fills 25 bytes, padded to a fixed 30-byte block.
            std::snprintf(line, sizeof line, "%24lu\n", static_cast<unsigned long>(f));
            WriteBlock(g_time.frameTimes, line, 30);
        }
        // Integer division happens before the doubling, so the remainder of the three-gap sum is
        // dropped.
        const uint64_t average2 = (g_time.warmUp[0] + g_time.warmUp[1] + g_time.warmUp[2]) / 3 * 2;
        switch (ClassifyFrameTime(f, average2)) {
            case FrameClass::BigJank:
                ++g_time.bigJank;
                g_time.bigJankNs += f;
                ++g_time.over100ms;
                break;
            case FrameClass::Jank:
                ++g_time.jank;
                g_time.jankNs += f;
                ++g_time.over100ms;
                break;
            case FrameClass::Over100ms:
                ++g_time.over100ms;
                break;
            case FrameClass::Normal:
                break;
        }
    }
    g_time.lastNs = nowNs;
}

// A capture begins only when both files open. Otherwise debug.perf.enable is reset, so the next
// frame does not try again.
void StartCapture()
{
    ZeroWindow();
    g_time.windowStart = timespec{};
    const time_t t = std::time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    char recordName[64];
    char backupName[64];
    std::strftime(recordName, sizeof recordName, "/record_%m%d%H%M%S.txt", &local);
    std::strftime(backupName, sizeof backupName, "/record_%m%d%H%M%S.bakcup.txt", &local);
    const std::string recordPath = DataFile(recordName);
    const std::string backupPath = DataFile(backupName);
    const char* record = recordPath.c_str();
    const char* backup = backupPath.c_str();
    struct stat st {};
    // lstat tests whether a record of the same second already exists without following a link;
    // that record is moved aside rather than truncated.
    if (lstat(record, &st) == 0 && std::rename(record, backup) != 0) {
        ZVGFX_LOGE(kTag, "%s: backup file %s failed, old record is overwriten!", "_prepare", record);
    }
    g_time.record = OpenForWriting(record);
    if (g_time.record != nullptr) {
        g_time.frameTimes = OpenForWriting(DataFile("/FTime.log").c_str());
        if (g_time.frameTimes != nullptr) {
            char header[128];
            std::snprintf(header, sizeof header, "%8s %8s %8s %16s %8s %16s %8s %8s\n", "Time", "FPS", "Jank", "JTime",
                          "BigJank", "BigJTime", "Stutter", "fTimeD");
            WriteBlock(g_time.record, header, 100);
        } else {
            ZVGFX_LOGE(kTag, "%s: Failed to open FTime record file %s", "_prepare", DataFile("/FTime.txt").c_str());
            std::fclose(g_time.record);
            g_time.record = nullptr;
        }
    } else {
        ZVGFX_LOGE(kTag, "%s: Failed to open record file %s", "_prepare", record);
    }
    if (g_time.record != nullptr && g_time.frameTimes != nullptr) {
        g_time.capturing = true;
        // The window starts here, and the MeasureFrame call makes this frame the first warm-up
        // stamp.
        Monotonic(&g_time.windowStart);
        ZVGFX_LOGI(kTag, "%s: [perfdog] start capturing...", "_prepare");
        MeasureFrame();
    } else {
        ZVGFX_LOGE(kTag, "%s: Setup perfdog recording env failed!", "_prepare");
        property_set("debug.perf.enable", "0");
    }
}

// The three branches are stop when the property went off, start when it came on, and measure while
// it stays on.
void FrameTimeTick()
{
    const bool wanted = PropertyInt("debug.perf.enable", "0") != 0;
    if (g_time.capturing && !wanted) {
        StopCapture();
    } else if (!g_time.capturing && wanted) {
        StartCapture();
    } else if (g_time.capturing) {
        MeasureFrame();
    }
}

int LatencyThreshold()
{
    int t = PropertyInt("debug.hwc.fps_latency.threshold", "35000");
    // Values below 1, including unreadable ones, fall back to 35000 us.
    return t < 1 ? kDefaultLatencyThresholdUs : t;
}

// The first frame with the property on starts counting, and later frames count gaps above the
// threshold, which is read again on each frame. The first frame with it off writes the summary.
// For example, 30 slow frames out of 600 over 10 s gives 5 percent and 60.00 fps; a 35000 us
// threshold prints as >35.00ms, <28.57fps.
void LatencyTick()
{
    const bool wanted = PropertyInt("debug.hwc.fps_latency", "0") == 1;
    const int64_t now = TimeOfDayUs();
    // The path is built once, on the first call.
    static const std::string latencyPath = DataFile("/fps_latency");
    const char* path = latencyPath.c_str();
    if (wanted && g_latency.active) {
        ++g_latency.frames;
        g_latency.thresholdUs = LatencyThreshold();
        if (now - g_latency.lastUs > g_latency.thresholdUs) ++g_latency.slow;
        g_latency.lastUs = now;
    } else if (wanted) {
        g_latency.active = true;
        g_latency.frames = 0;
        g_latency.slow = 0;
        g_latency.startUs = g_latency.lastUs = now;
        // Any earlier summary is removed when counting starts, so a stale result is not read
        // during a run.
        if (access(path, F_OK) == 0 && unlink(path) == 0) {
            ZVGFX_LOGE(kTag, "remove file %s successfully", path);
        }
    } else if (g_latency.active) {
        g_latency.active = false;
        FILE* f = OpenForWriting(path);
        if (f == nullptr) {
            ZVGFX_LOGE(kTag, "fopen failed with error: %s", std::strerror(errno));
            return;
        }
        const int threshold = LatencyThreshold();
        const int64_t elapsed = now - g_latency.startUs;
        // With no frames counted, percent is 0 instead of dividing by zero.
        const long percent = g_latency.frames != 0 ? static_cast<long>(g_latency.slow * 100 / g_latency.frames) : 0;
        const double fps =
            elapsed > 0 ? static_cast<double>(g_latency.frames) * 1000000.0 / static_cast<double>(elapsed) : 0.0;
        char text[256];
        std::snprintf(
            text, sizeof text,
            "Tarnwick: %ld frames(>%.2fms, i.e., <%.2ffps) in total %ld frames, %ld percent, average fps: %.2f\n",
            static_cast<long>(g_latency.slow), threshold / 1000.0, 1000000.0 / threshold,
            static_cast<long>(g_latency.frames), percent, fps);
        WriteBlock(f, text, 256);
        std::fclose(f);
    }
}

}  // namespace

// Jank and BigJank need the gap to exceed both twice the warm-up average and the absolute limit.
// For example, f = 400 ms with average2 = 500 ms is only Over100ms.
FrameClass ClassifyFrameTime(uint64_t f, uint64_t average2)
{
    if (f > average2) {
        if (f > kBigJankNs) return FrameClass::BigJank;
        if (f > kJankNs) return FrameClass::Jank;
    }
    return f > kSlowFrameNs ? FrameClass::Over100ms : FrameClass::Normal;
}

void HwcStatsFrame()
{
    // The three statistics are independent, and each reads its own property.
    FrameRateTick();
    FrameTimeTick();
    LatencyTick();
}

}  // namespace zvgfx

// The jank ratio is the jank time over the window length. For example, 200 ms of jank in a 1.05 s
// window gives 0.19. The line goes out as a fixed 88-byte block whose columns follow the header
// written by StartCapture.
void update_curr_window_statics()
{
    using zvgfx::g_time;
    timespec now{};
    if (!zvgfx::Monotonic(&now)) {
        ZVGFX_LOGE(zvgfx::kTag, "%s: update %lu.%lu s statics failed, skipped!", __func__,
                   static_cast<unsigned long>(g_time.windowStart.tv_sec),
                   static_cast<unsigned long>(g_time.windowStart.tv_nsec));
        // When the clock fails, the window's counts are dropped and windowStart is zeroed, so
        // WindowStarted reports no open window.
        zvgfx::ZeroWindow();
        g_time.windowStart = timespec{};
        return;
    }
    const uint64_t elapsed = zvgfx::Ns(now) - zvgfx::Ns(g_time.windowStart);
    g_time.jankRatio =
        elapsed != 0 ? static_cast<double>(g_time.jankNs + g_time.bigJankNs) / static_cast<double>(elapsed) : 0.0;
    if (g_time.record != nullptr) {
        char line[128];
        std::snprintf(line, sizeof line, "%8u %8u %8u %16lu %8u %16lu %8.2f %8lu\n", g_time.lineIndex,
                      g_time.windowFrames, g_time.jank, static_cast<unsigned long>(g_time.jankNs), g_time.bigJank,
                      static_cast<unsigned long>(g_time.bigJankNs), g_time.jankRatio,
                      static_cast<unsigned long>(g_time.over100ms));
        zvgfx::WriteBlock(g_time.record, line, 88);
    }
    ++g_time.lineIndex;
    zvgfx::ZeroWindow();
    g_time.windowStart = now;
}
