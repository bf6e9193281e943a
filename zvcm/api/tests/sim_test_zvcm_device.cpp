// The library's start and stop, devices and contexts, and the runtime call
// layer on the real runtime, with the simulator's two-die host answering
// (runtime nodes /dev/zvcc0 and /dev/zvcc1). Each case runs in a process of
// its own, so every case starts with fresh singletons.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zv_scratch.h"
#include "zv_test_case.h"
#include "zvcm_config.h"
#include "zvcm_device.h"
#include "zvcm_errors.h"
#include "zvcm_event.h"
#include "zvcm_log_capture.h"
#include "zvcm_module.h"
#include "zvcm_runtime.h"
#include "zvsim_client.h"

using namespace tarnwick::zvcm;

namespace {

// Copy calls take both ends as 64-bit addresses, so host buffers go through this cast and device
// addresses are passed as they come from the allocators.
uint64_t hostAddr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The texts of the lines, for membership tests.
std::vector<std::string> texts(const std::vector<zvcm_test::LogLine>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

bool has(const std::vector<std::string>& t, const std::string& text)
{
    // Whole-line match: a line that only starts with the text does not count.
    return std::find(t.begin(), t.end(), text) != t.end();
}

bool hasPrefix(const std::vector<std::string>& t, const std::string& prefix)
{
    // rfind with position 0 can match only at the start, so this is a starts-with test; "RT
    // version: libzvccrt.so 1.1.0 " matches any line that carries more build text after it.
    return std::any_of(t.begin(), t.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

// A configuration file in a fresh folder, removed with the object.
class CfgFile {
public:
    // path_ is built from dir_, so dir_ must stay declared before path_: members are initialised
    // in declaration order, not in the order of this list.
    explicit CfgFile(const std::string& content) : dir_("zvcm-dev-"), path_(dir_ / "zvcm.json")
    {
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the constructor returns and before any start reads it.
        std::ofstream(path_) << content;
    }
    // The pointer stays valid only while this object lives; the folder and file go with it.
    const char* path() const { return path_.c_str(); }

private:
    zvtest::ScratchDir dir_;
    std::string path_;
};

class Zvcm : public testing::Test {
protected:
    zvcm_test::LogCapture log_;
    // The same singleton the zvcmUtils calls use, so its counters show the effect of those calls;
    // each case runs in its own process, so the counts start at zero.
    DeviceMgr& mgr_ = DeviceMgr::instance();
};

// ------------------------------------------------------------ start and stop

TEST_F(Zvcm, StartAndStopAreCounted)
{
    // A null path starts without a file; the default host has two dies, hence "Total 2 device(s)
    // found."
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    auto t = texts(log_.take());
    EXPECT_TRUE(has(t, "Total 2 device(s) found."));
    // Only the success lines carry the "[thread/pid]: " prefix; the discovery and version lines
    // are matched without it.
    const std::string ids = "[" + std::to_string(currentThreadId()) + "/" + std::to_string(getpid()) + "]: ";
    EXPECT_TRUE(
        has(t, ids + "Initialize ZVCM API success: " + zvcmUtilsGetVersion(nullptr, nullptr, nullptr, nullptr) + "."));
    EXPECT_TRUE(hasPrefix(t, "RT version: libzvccrt.so 1.1.0 "));
    EXPECT_EQ(1u, mgr_.initCount());

    // A further start counts only: the file it names is not read.
    EXPECT_TRUE(zvcmUtilsInitialize("/nonexistent/zvcm.json"));
    // The count was already 1, so the file is not opened: the missing path does not fail this
    // start.
    EXPECT_EQ(2u, mgr_.initCount());
    ASSERT_TRUE(zvcmUtilsSetDevice(1));
    EXPECT_TRUE(zvcmUtilsUninitialize());
    // Stops are counted down as well: 2 to 1 here, and only the stop that reaches zero logs
    // success and clears the set counts and the current device.
    EXPECT_EQ(1u, mgr_.initCount());
    EXPECT_EQ(1u, mgr_.setCount(1)) << "the first stop changes nothing visible";
    EXPECT_FALSE(has(texts(log_.take()), ids + "Uninitialize ZVCM API success."));

    EXPECT_TRUE(zvcmUtilsUninitialize());
    EXPECT_TRUE(has(texts(log_.take()), ids + "Uninitialize ZVCM API success."));
    EXPECT_FALSE(zvcmUtilsInitialized());
    EXPECT_EQ(0u, mgr_.setCount(1));
    EXPECT_EQ(kNoDevice, mgr_.getCurrentDevice());

    // Nothing started: stop answers true and says nothing.
    EXPECT_TRUE(zvcmUtilsUninitialize());
    // A stop with the count already at zero leaves the log empty.
    EXPECT_TRUE(log_.take().empty());
    // A new start reads its file again.
    CfgFile bad(" {}");
    // " {}" fails as in the leading_blank case, which shows that a start from zero opens its file
    // again.
    EXPECT_FALSE(zvcmUtilsInitialize(bad.path()));
}

// In each Values entry the leading braced string initialises the NamedCase base; content and
// message follow it.
struct StartCase : zvtest::NamedCase<StartCase> {
    const char* content;  // null: no file
    const char* message;  // prefix of the ERROR line, null for none
};

// Not derived from Zvcm, so the case builds its own LogCapture.
class FailedStarts : public testing::TestWithParam<StartCase> {};

TEST_P(FailedStarts, LeaveTheLibraryStoppedWithTheirMessage)
{
    zvcm_test::LogCapture log;
    const StartCase& c = GetParam();
    // The unique_ptr keeps the folder alive until the end of the case; with no content the path
    // stays the nonexistent one, which gives the missing_file message.
    std::unique_ptr<CfgFile> file;
    std::string path = "/nonexistent/zvcm.json";
    if (c.content != nullptr) {
        file.reset(new CfgFile(c.content));
        path = file->path();
    }
    EXPECT_FALSE(zvcmUtilsInitialize(path.c_str()));
    EXPECT_FALSE(zvcmUtilsInitialized());
    std::vector<std::string> errors;
    // Only ERROR lines are compared; informational lines from the failed start are ignored.
    for (const auto& l : log.take())
        if (l.level == "ERROR") errors.push_back(l.text);
    if (c.message == nullptr) {
        // gtest evaluates the streamed message only when the expectation fails, so errors[0] is
        // read only when errors is non-empty.
        EXPECT_TRUE(errors.empty()) << errors[0];
    } else {
        ASSERT_EQ(1u, errors.size());
        // rfind at position 0 returns 0 only when the line starts with the expected prefix.
        EXPECT_EQ(0u, errors[0].rfind(c.message, 0)) << errors[0];
    }
    // The next start begins again from its file (what a failed file applied
    // stays applied until a file changes it).
    CfgFile good(R"({"init_device": true})");
    // An initCount of 1 after this start shows the failed start left the count at zero.
    EXPECT_TRUE(zvcmUtilsInitialize(good.path()));
    EXPECT_EQ(1u, DeviceMgr::instance().initCount());
}

// leading_blank fails with no ERROR line at all; init_device "yes" fails with the type error (302)
// of the JSON parser, while the truncated and binary files are checked only up to the
// parse-failure prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStarts,
    testing::Values(StartCase{{"missing_file"}, nullptr, "Failed to open config file: /nonexistent/zvcm.json."},
                    StartCase{{"leading_blank"}, " {}", nullptr},
                    StartCase{{"device_initialisation_off"}, R"({"init_device": false})", "No device found."},
                    StartCase{{"string_for_number"},
                              R"({"init_device": "yes"})",
                              "Failed to parse config data: [json.exception.type_error.302]"},
                    StartCase{{"truncated"}, "{\"dump_model\": [1, 2", "Failed to parse config data: "},
                    StartCase{{"binary"}, "{\x01\xff\xfe\x80", "Failed to parse config data: "}),
    zvtest::CaseName());

TEST_F(Zvcm, LastStopResetsTheConfigurationAndReadsTheEnvironmentAgain)
{
    // These two fields are set from the file and checked against their defaults after the last
    // stop.
    CfgFile file(R"({"dump_model": true, "dump_model_result": "out.txt"})");
    ASSERT_TRUE(zvcmUtilsInitialize(file.path()));
    EXPECT_TRUE(Config::instance().dumpModel);
    setenv("ZVCM_ENABLE_IOMMU", "y", 1);
    // The variable is set after the start, so the running configuration still has IOMMU off; it is
    // read again only at the last stop.
    EXPECT_FALSE(Config::instance().iommu);
    ASSERT_TRUE(zvcmUtilsUninitialize());
    EXPECT_FALSE(Config::instance().dumpModel);
    EXPECT_EQ("", Config::instance().dumpModelResult);
    // The last stop returned dumpModel and dumpModelResult to their defaults and picked up the
    // variable set in this case.
    EXPECT_TRUE(Config::instance().iommu);
}

TEST_F(Zvcm, MonitorStartsWithTheLibraryAndAnImmediateStopEndsIt)
{
    // The variable is set before the start, which is when the monitor is started.
    setenv("ZVCM_ENABLE_MONITOR", "1", 1);
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    EXPECT_TRUE(zvcmUtilsMonitorRunning());
    // The stop comes right after the start and still waits for the monitor thread, logging both
    // the waiting and the exited line.
    ASSERT_TRUE(zvcmUtilsUninitialize());
    EXPECT_FALSE(zvcmUtilsMonitorRunning());
    const auto t = texts(log_.take());
    EXPECT_TRUE(has(t, "Waiting ZVCM monitor to exit."));
    EXPECT_TRUE(has(t, "ZVCM monitor exited."));
}

// ----------------------------------------------------------------- discovery

TEST_F(Zvcm, DiscoveryReadsTheRuntimeNodesOfDev)
{
    // Nodes zvcc1, zvcc0 and zvccx: ids 0, 0, 1 (no digits read as 0).
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "dies": [
        {"nodes": {"zvcc": {"name": "zvcc1"}}},
        {"nodes": {"zvcc": {"name": "zvcc0"}}},
        {"nodes": {"zvcc": {"name": "zvccx"}}}]}]})");
    // Called before any start, discovery gives one entry per node, the duplicate 0 included.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 1}), getDevices());
    size_t found = 0;
    for (const auto& l : log_.take())
        if (l.text == "Found device: 0." || l.text == "Found device: 1.") ++found;
    EXPECT_EQ(3u, found);
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    // The count after a start includes the duplicate id: three, not two.
    EXPECT_EQ(3u, mgr_.discoveredCount());
    EXPECT_TRUE(has(texts(log_.take()), "Total 3 device(s) found."));
}

TEST_F(Zvcm, WithoutRuntimeNodesTheStartFails)
{
    // in_dev false keeps the die's runtime node out of /dev, so discovery finds nothing.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "dies": [{"nodes": {"zvcc": {"in_dev": false}}}]}]})");
    EXPECT_FALSE(zvcmUtilsInitialize(nullptr));
    EXPECT_TRUE(has(texts(log_.take()), "No device found."));
}

// ----------------------------------------------------------------- devices

TEST_F(Zvcm, SetDeviceStartsTheRuntimeFirstOnEveryCall)
{
    // Before any start the discovered list is empty: the runtime starts the
    // device, then the id is not found.
    EXPECT_FALSE(zvcmUtilsSetDevice(1));
    // The mapping line shows the runtime started device 1 before the empty discovered list refused
    // the id.
    auto t = texts(log_.take());
    EXPECT_TRUE(has(t, "Device mapping: devId: 1, hostDevId: 1, renderId: 1, videoId: 1."));
    EXPECT_TRUE(has(t, "Device 1 not found!"));

    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    // A device the runtime does not know: its message, and the list is not consulted.
    EXPECT_FALSE(zvcmUtilsSetDevice(9));
    t = texts(log_.take());
    EXPECT_TRUE(has(t,
                    "Failed to init device 9, rc=500020 (ZVRT_ERR: The device does not exist or failed to "
                    "initialize the device)."));
    EXPECT_FALSE(has(t, "Device 9 not found!"));
    // kNoDevice is refused like any unknown id.
    EXPECT_FALSE(zvcmUtilsSetDevice(kNoDevice));
    EXPECT_TRUE(zvcmUtilsSetDevice(1));
    EXPECT_EQ(1u, mgr_.getCurrentDevice());
}

TEST_F(Zvcm, SetAndResetAreCounted)
{
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    log_.take();
    // A device that was discovered but never set gives false and no log line; an id that was never
    // discovered logs "not found".
    EXPECT_FALSE(mgr_.resetDevice(0)) << "never set";
    EXPECT_TRUE(log_.take().empty());
    EXPECT_FALSE(mgr_.resetDevice(7));
    EXPECT_TRUE(has(texts(log_.take()), "Device 7 not found!"));

    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    // Each set is counted; it takes one reset per set before the device is really reset.
    EXPECT_EQ(2u, mgr_.setCount(0));
    EXPECT_TRUE(mgr_.resetDevice(0));
    EXPECT_EQ(1u, mgr_.setCount(0));
    // With one set left the current device is still 0.
    EXPECT_EQ(0u, mgr_.getCurrentDevice());
    log_.take();
    EXPECT_TRUE(mgr_.resetDevice(0));
    // Only the reset that takes the count to zero logs this line and clears the current device and
    // context.
    EXPECT_TRUE(has(texts(log_.take()), "DeviceMgr resetDevice: reset."));
    EXPECT_EQ(0u, mgr_.setCount(0));
    EXPECT_EQ(kNoDevice, mgr_.getCurrentDevice());
    EXPECT_EQ(nullptr, mgr_.getCurrentContext());
}

// ---------------------------------------------------------------- contexts

TEST_F(Zvcm, ContextsBindTheirCreatorAndAThreadsOwnContextWins)
{
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    // Context creation needs a set device: device 1 is discovered but not set, while device 5 is
    // not discovered at all.
    EXPECT_EQ(nullptr, mgr_.createContext(1));
    EXPECT_TRUE(has(texts(log_.take()), "Device 1 not set."));
    EXPECT_EQ(nullptr, mgr_.createContext(5));
    EXPECT_TRUE(has(texts(log_.take()), "Device 5 not found!"));

    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    ASSERT_TRUE(zvcmUtilsSetDevice(1));
    // Device 1 was set last, so the thread's current context is device 1's default one.
    const ContextHandle byDefault = mgr_.getCurrentContext();
    ASSERT_NE(nullptr, byDefault);
    EXPECT_TRUE(byDefault->ptr_->isDefault());
    EXPECT_EQ(1u, mgr_.getCurrentDevice());

    // Creating a context binds the calling thread to it and moves the current device to the
    // context's device, here from 1 to 0.
    const ContextHandle own = mgr_.createContext(0);
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(own, mgr_.getCurrentContext());
    EXPECT_EQ(0u, mgr_.getCurrentDevice());
    EXPECT_FALSE(byDefault->ptr_->isBound(currentThreadId())) << "the thread left its previous context";
    // Setting the same device again keeps the thread's own context.
    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    EXPECT_EQ(own, mgr_.getCurrentContext());
    // Back to device 1's default context, and over to the own one again.
    EXPECT_TRUE(mgr_.setCurrentContext(byDefault));
    EXPECT_EQ(1u, mgr_.getCurrentDevice());
    EXPECT_TRUE(mgr_.setCurrentContext(own));
    EXPECT_EQ(own, mgr_.getCurrentContext());

    EXPECT_TRUE(mgr_.destroyContext(own));
    EXPECT_FALSE(mgr_.destroyContext(own)) << "a destroyed context is not found again";
    EXPECT_FALSE(mgr_.setCurrentContext(own));
    // Unbound now: the lowest device that is set, through its default context.
    EXPECT_EQ(0u, mgr_.getCurrentDevice());
    EXPECT_TRUE(mgr_.getCurrentContext()->ptr_->isDefault());
}

TEST_F(Zvcm, CellsOfContextsAResetDestroyedAreNeverHandedOutAgain)
{
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    // Five handles to collect: device 0's default context and four created ones.
    std::vector<ContextHandle> stale;
    stale.push_back(mgr_.getCurrentContext());
    for (int i = 0; i < 4; ++i) stale.push_back(mgr_.createContext(0));
    // Device 0 was set once, so one reset ends it and destroys all five contexts.
    ASSERT_TRUE(mgr_.resetDevice(0));
    for (ContextHandle h : stale) {
        // The handles still point to live cells after the reset, with the context pointer cleared,
        // so stale handles are refused instead of reaching a freed context.
        EXPECT_EQ(nullptr, h->ptr_);
        EXPECT_FALSE(mgr_.setCurrentContext(h));
        EXPECT_FALSE(mgr_.destroyContext(h));
    }
    // New contexts of the same and another device get other cells.
    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    ASSERT_TRUE(zvcmUtilsSetDevice(1));
    // Alternating devices 0 and 1, each new handle must differ from every earlier one, including
    // those destroyed earlier in this loop, so cells are never reused.
    for (int i = 0; i < 64; ++i) {
        const ContextHandle h = mgr_.createContext(static_cast<uint32_t>(i % 2));
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(stale.end(), std::find(stale.begin(), stale.end(), h));
        ASSERT_TRUE(mgr_.destroyContext(h));
        stale.push_back(h);
    }
}

TEST_F(Zvcm, DestroyingTheDefaultContextOfTheLowestDeviceLeavesUnboundThreadsWithoutDevice)
{
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    // def is device 0's default context; device 1 is set after it, so the thread ends up bound to
    // device 1.
    const ContextHandle def = mgr_.getCurrentContext();
    ASSERT_TRUE(zvcmUtilsSetDevice(1));
    ASSERT_TRUE(mgr_.destroyContext(def));
    EXPECT_EQ(1u, mgr_.getCurrentDevice()) << "this thread is bound to device 1";
    ASSERT_TRUE(mgr_.unbindThread(currentThreadId()));
    EXPECT_EQ(nullptr, mgr_.getCurrentContext());
    // Once unbound, the thread falls back to device 0, the lowest set device, whose default
    // context is gone; it gets no context and kNoDevice rather than device 1.
    EXPECT_EQ(kNoDevice, mgr_.getCurrentDevice());
    // Setting device 0 again finds neither an own nor a default context.
    EXPECT_FALSE(zvcmUtilsSetDevice(0));
}

// -------------------------------------------------------------- call layer

TEST_F(Zvcm, CopiesOnTheCurrentDeviceInEveryDirection)
{
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    ASSERT_TRUE(zvcmUtilsSetDevice(1));
    // The same round trip is made for each of the three memory kinds.
    for (uint32_t kind : {kDeviceMemShared, kDeviceMemStream, kDeviceMemModelInOut}) {
        uint64_t a = 0, b = 0;
        ASSERT_EQ(0u, zvcmUtilsMalloc(4096, &a, kind)) << kind;
        ASSERT_EQ(0u, zvcmUtilsMalloc(4096, &b, kind)) << kind;
        std::vector<uint8_t> out(4096), back(4096, 0);
        // The pattern includes kind, so the buffers of each pass hold different bytes from the
        // pass before.
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13 + kind);
        ASSERT_EQ(0u, zvcmUtilsMemcpy(hostAddr(out.data()), a, out.size(), kCopyHostToDevice));
        ASSERT_EQ(0u, zvcmUtilsMemcpy(a, b, out.size(), kCopyDeviceToDevice));
        ASSERT_EQ(0u, zvcmUtilsMemcpy(b, hostAddr(back.data()), back.size(), kCopyDeviceToHost));
        EXPECT_EQ(out, back);
        // Only the low byte of the fill value is written: 0x3C7 fills with 0xC7, as the check
        // below shows.
        ASSERT_EQ(0u, zvcmUtilsMemset(b, 0x3C7, 32));
        // The On variants name device 1, the same device as the current one, so both forms are
        // exercised on one die.
        ASSERT_EQ(0u, zvcmUtilsMemcpyOn(1, b, hostAddr(back.data()), 32, kCopyDeviceToHost));
        EXPECT_EQ(std::vector<uint8_t>(32, 0xC7), std::vector<uint8_t>(back.begin(), back.begin() + 32));
        EXPECT_EQ(0u, zvcmUtilsFree(a, kind));
        EXPECT_EQ(0u, zvcmUtilsFreeOn(1, b, kind));
    }
    // No pass may log an error, even where all the returned codes were 0.
    for (const auto& l : log_.take()) EXPECT_NE("ERROR", l.level) << l.text;
}

TEST_F(Zvcm, CopyBetweenTheTwoDies)
{
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    ASSERT_TRUE(zvcmUtilsSetDevice(1));
    uint64_t src = 0, dst = 0;
    // The On form allocates on the named device; the current device is 1, yet src is on die 0.
    ASSERT_EQ(0u, zvcmUtilsMallocOn(0, 512, &src, kDeviceMemShared));
    ASSERT_EQ(0u, zvcmUtilsMallocOn(1, 512, &dst, kDeviceMemShared));
    std::vector<uint8_t> data(512), back(512, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
    ASSERT_EQ(0u, zvcmUtilsMemcpyOn(0, hostAddr(data.data()), src, data.size(), kCopyHostToDevice));
    // Argument order: source address, source device, destination address, destination device,
    // size.
    ASSERT_EQ(0u, zvcmUtilsMemcpyDevices(src, 0, dst, 1, data.size()));
    ASSERT_EQ(0u, zvcmUtilsMemcpyOn(1, dst, hostAddr(back.data()), back.size(), kCopyDeviceToHost));
    EXPECT_EQ(data, back);
    EXPECT_EQ(kZvcmBadDevice, zvcmUtilsMemcpyDevices(src, kNoDevice, dst, 1, 16));
    EXPECT_EQ(kZvcmBadDevice, zvcmUtilsMemcpyDevices(src, 0, dst, kNoDevice, 16));
}

TEST_F(Zvcm, WithoutADeviceMemoryIsRefusedAndFillsReachTheRuntime)
{
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    log_.take();
    // A nonzero start value shows that the refused allocation still writes 0 to its output.
    uint64_t addr = 77;
    EXPECT_EQ(kZvcmBadDevice, zvcmUtilsMalloc(64, &addr, kDeviceMemShared));
    EXPECT_EQ(0u, addr);
    EXPECT_EQ(kZvcmBadDevice, zvcmUtilsMemcpy(0x1000, 0x2000, 8, kCopyDeviceToDevice));
    EXPECT_TRUE(log_.take().empty()) << "refused before the runtime";
    // A fill goes to the runtime with no device, which refuses it itself.
    EXPECT_EQ(500020u, zvcmUtilsMemset(0x1000, 0, 8));
    EXPECT_TRUE(hasPrefix(texts(log_.take()), "Failed to set memory, rc=500020 (ZVRT_ERR: "));
}

TEST_F(Zvcm, DeviceIdentityThroughTheRuntime)
{
    uint32_t host = 55;
    int32_t render = -5, video = -5;
    EXPECT_EQ(kZvcmBadDevice, zvcmUtilsGetDeviceIdInfoOn(kNoDevice, &host, &render, &video));
    // The refusal leaves the outputs as they were: host is still 55.
    EXPECT_EQ(55u, host);
    // Starting the runtime on device 1 directly, with no library start, is enough for the id
    // query.
    ASSERT_EQ(0u, RTModule::instance().init(1));
    ASSERT_EQ(0u, zvcmUtilsGetDeviceIdInfoOn(1, &host, &render, &video));
    EXPECT_EQ(1u, host);
    EXPECT_EQ(1, render);
    EXPECT_EQ(1, video);
}

TEST_F(Zvcm, TheNodeProbeOpensTheRenderAndVideoNodes)
{
    // Die 0: its render index names its render node (128) and its video node
    // is there; die 1: render index 1 (no such render node), no video node.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "dies": [
        {"runtime_node": {"render_id": 128}},
        {"nodes": {"zv_video": {"in_dev": false}}}]}]})");
    // Both dies are started before the table, so each row only queries and probes.
    for (uint32_t dev : {0u, 1u}) ASSERT_EQ(0u, RTModule::instance().init(dev));
    log_.take();
    // With the check unset or "0" all ids equal the die index; "y" on die 0 reports render 128 and
    // video 0; "Y" on die 1 fails both opens, reports -1 for both, and logs the two warnings.
    const struct {
        const char* check;  // ZVCM_DEVICE_CHECK, null: unset
        uint32_t dev;
        int32_t render, video;
        std::vector<std::string> warnings;
    } rows[] = {
        {nullptr, 1, 1, 1, {}},
        {"0", 1, 1, 1, {}},
        {"y", 0, 128, 0, {}},
        {"Y",
         1,
         -1,
         -1,
         {"Failed to open device '/dev/dri/renderD1'. (No such file or directory).",
          "Failed to open device '/dev/zv_video1'. (No such file or directory)."}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.check != nullptr ? r.check : "unset") + " device " + std::to_string(r.dev));
        if (r.check != nullptr)
            setenv("ZVCM_DEVICE_CHECK", r.check, 1);
        else
            unsetenv("ZVCM_DEVICE_CHECK");
        uint32_t host = 99;
        int32_t render = -5, video = -5;
        ASSERT_EQ(0u, zvcmUtilsGetDeviceIdInfoOn(r.dev, &host, &render, &video));
        EXPECT_EQ(r.dev, host);
        EXPECT_EQ(r.render, render);
        EXPECT_EQ(r.video, video);
        std::vector<std::string> warnings;
        for (const auto& l : log_.take())
            if (l.level == "WARN " && l.function == "zvcmUtilsOpenDevice") warnings.push_back(l.text);
        EXPECT_EQ(r.warnings, warnings);
    }
}

TEST_F(Zvcm, HostMemoryFromTheHeapIsPageAlignedAndFreedOnce)
{
    void* p = nullptr;
    // 100 bytes are asked for, yet the address must be a multiple of 4096.
    ASSERT_EQ(0u, zvcmUtilsMallocHost(100, &p));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 4096);
    std::memset(p, 0xAB, 100);
    EXPECT_EQ(0u, zvcmUtilsFreeHost(p));
    EXPECT_EQ(kZvcmBadHostMemory, zvcmUtilsFreeHost(p)) << "already freed";
    int onStack = 0;
    // Memory this call never handed out is refused the same way as a double free.
    EXPECT_EQ(kZvcmBadHostMemory, zvcmUtilsFreeHost(&onStack)) << "never handed out";
    // A null pointer is accepted and returns 0.
    EXPECT_EQ(0u, zvcmUtilsFreeHost(nullptr));
}

TEST_F(Zvcm, AsynchronousCopiesOnTheRealRuntimeAreNotImplementedAndTieTheEventToIt)
{
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    std::unique_ptr<Event> event(createEvent(true));
    std::vector<uint8_t> host(16);
    uint64_t card = 0;
    ASSERT_EQ(0u, zvcmUtilsMalloc(16, &card, kDeviceMemShared));
    // The copy returns the runtime's not-supported code and still marks the event as used.
    EXPECT_EQ(999991u, zvcmUtilsMemcpyAsync(hostAddr(host.data()), card, 16, kCopyHostToDevice, event.get()));
    EXPECT_TRUE(event->isUsed());
    event->set();
    // The event's own flag was set just before, but the wait is answered by the runtime and
    // returns the same code.
    EXPECT_EQ(999991u, waitEvent(event.get(), 0)) << "the wait goes through the runtime";
    EXPECT_TRUE(event->isSet()) << "the event's own flag is untouched";
    const auto t = texts(log_.take());
    EXPECT_TRUE(has(t, "Function memcpyAsync not supported in RT."));
    EXPECT_TRUE(has(t, "Function memcpyAsyncReturn not supported in RT."));
}

}  // namespace
