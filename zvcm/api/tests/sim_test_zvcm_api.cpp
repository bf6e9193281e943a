// The C interface on the real runtime and management library, with the
// simulator's two-die host answering (runtime nodes /dev/zvcc0 and
// /dev/zvcc1). Each case runs in a process of its own, so every case starts
// with fresh singletons; operators are in legacy mode unless a case ships an
// op file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "op_test_image.h"
#include "zv_test_case.h"
#include "zvcm.h"
#include "zvcm_api_test.h"
#include "zvcm_device.h"
#include "zvcm_log_capture.h"
#include "zvcm_op_file.h"
#include "zvccrt.h"

using namespace zvcm_api_test;

namespace {

// Turns a host pointer into the 64-bit address form that the memory exports take.
uint64_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The lines of one level and function.
std::vector<std::string> textsOf(const std::vector<LogLine>& lines, const std::string& level,
                                 const std::string& function)
{
    // Keeps, in log order, the texts that one function logged at one level. Levels compare as
    // exact strings, so callers pass "INFO " with its padding.
    std::vector<std::string> out;
    for (const LogLine& l : lines)
        if (l.level == level && l.function == function) out.push_back(l.text);
    return out;
}

// Each case runs in a process of its own. SetUp fixes the environment every case relies on before
// anything starts.
class Api : public testing::Test {
protected:
    void SetUp() override
    {
        // Legacy op mode lets zvcmSetDevice succeed without an op file. The cases about op loading
        // unset it.
        setenv("ZVCM_ENABLE_LEGACY_OPMODE", "1", 1);
        unsetenv("KESTRELON_HOME");
        // A path that does not exist, so no operators are loaded unless a case points this at a
        // file of its own.
        setenv("KESTRELON_VDSP_OP", "/nonexistent/vdsp_op", 1);
    }
    // Starts the library and drains the log, so later captures hold only what the case does after
    // the start.
    void start()
    {
        ASSERT_EQ(0u, zvcmInitialize(nullptr));
        log_.take();
    }
    // Captures the library's log lines; take() hands over what was captured since the previous
    // take.
    zvcm_test::LogCapture log_;
};

// ------------------------------------------------------------ current device

TEST_F(Api, GetDeviceWithoutADeviceWritesNoDeviceWithoutNotFound)
{
    start();
    // Preset to 7, so the 0xFFFFFFFF written on failure shows that the output is written even
    // then.
    uint32_t dev = 7;
    EXPECT_EQ(101013u, zvcmGetDevice(&dev));
    EXPECT_EQ(0xFFFFFFFFu, dev);
    const auto lines = log_.take();
    // A missing device logs no error line, only the call's trace.
    ASSERT_EQ(1u, lines.size()) << "the trace line only";
    EXPECT_EQ(traceLine("zvcmGetDevice", "ZV_API: zvcmGetDevice Args:[" + hex(&dev) + "]"), lines[0]);

    // A null output is refused with Bad parameter, and the error line names the condition that
    // failed.
    EXPECT_EQ(101011u, zvcmGetDevice(nullptr));
    EXPECT_EQ(errorLines({{"zvcmGetDevice", "Invalid parameter: NULL != devIdx"}}), errorsOf(log_.take()));
}

TEST_F(Api, GetDeviceAnswersTheThreadsDeviceAndSetsNothing)
{
    start();
    ASSERT_EQ(0u, zvcmSetDevice(1));
    uint32_t dev = 0;
    EXPECT_EQ(0u, zvcmGetDevice(&dev));
    EXPECT_EQ(1u, dev);
    // After the single set of device 1, the device manager reports 1 for device 1 and 0 for device
    // 0.
    EXPECT_EQ(1u, tarnwick::zvcm::DeviceMgr::instance().setCount(1));
    EXPECT_EQ(0u, tarnwick::zvcm::DeviceMgr::instance().setCount(0));

    // A thread without a context of its own sees the lowest device set.
    ASSERT_EQ(0u, zvcmSetDevice(0));
    uint32_t other = 9, code = 9;
    // A fresh thread that has never set a device or context.
    std::thread([&] { code = zvcmGetDevice(&other); }).join();
    EXPECT_EQ(0u, code);
    EXPECT_EQ(0u, other);
    EXPECT_EQ(0u, zvcmGetDevice(&dev));
    EXPECT_EQ(0u, dev) << "the last set device is the thread's";

    // Both resets leave no device, so the query falls back to Bad device.
    ASSERT_EQ(0u, zvcmResetDevice(0));
    ASSERT_EQ(0u, zvcmResetDevice(1));
    EXPECT_EQ(101013u, zvcmGetDevice(&dev));
    EXPECT_EQ(0xFFFFFFFFu, dev);
    // Nothing in this sequence logs at ERROR level.
    for (const auto& l : log_.take()) EXPECT_NE("ERROR", l.level) << l.text;
}

// ----------------------------------------------------------- device identity

TEST_F(Api, DeviceIdInfoAsksTheRuntimeWithoutTrace)
{
    // The outputs are preset so that any write shows.
    uint32_t host = 55;
    int32_t render = -5, video = -5;
    // Before anything opened the device the runtime refuses it: its code,
    // the outputs untouched.
    EXPECT_EQ(500020u, zvcmGetDeviceIdInfo(1, &host, &render, &video));
    EXPECT_EQ(55u, host);
    EXPECT_EQ(-5, render);
    EXPECT_EQ(-5, video);
    // The library itself refuses index 0xFFFFFFFF with Bad device, again leaving the outputs
    // untouched.
    EXPECT_EQ(101013u, zvcmGetDeviceIdInfo(0xFFFFFFFFu, &host, &render, &video));
    EXPECT_EQ(55u, host);
    EXPECT_EQ(-5, render);
    EXPECT_EQ(-5, video);

    start();
    ASSERT_EQ(0u, zvcmSetDevice(1));
    ASSERT_EQ(0u, zvcmGetDeviceIdInfo(1, &host, &render, &video));
    EXPECT_EQ(1u, host);
    EXPECT_EQ(1, render);
    EXPECT_EQ(1, video);
    // Device 0 was never set, yet the runtime has it open now: answered too.
    ASSERT_EQ(0u, zvcmSetDevice(0));
    // Resetting device 0 right after setting it leaves the runtime able to answer for it.
    ASSERT_EQ(0u, zvcmResetDevice(0));
    ASSERT_EQ(0u, zvcmGetDeviceIdInfo(0, &host, &render, &video));
    EXPECT_EQ(0u, host);
    // zvcmGetDeviceIdInfo writes no log line at all, not even a trace.
    for (const auto& l : log_.take()) EXPECT_NE("zvcmGetDeviceIdInfo", l.function) << l.text;
}

TEST_F(Api, DeviceIdInfoRefusesEachNullOutput)
{
    uint32_t host = 0;
    int32_t render = 0, video = 0;
    // Each output is refused when it alone is null, and the whole condition is logged each time,
    // so there are three identical error lines.
    EXPECT_EQ(101011u, zvcmGetDeviceIdInfo(0, nullptr, &render, &video));
    EXPECT_EQ(101011u, zvcmGetDeviceIdInfo(0, &host, nullptr, &video));
    EXPECT_EQ(101011u, zvcmGetDeviceIdInfo(0, &host, &render, nullptr));
    const std::string condition = "Invalid parameter: NULL != hostDevIdx && NULL != renderIdx && NULL != videoIdx";
    EXPECT_EQ(errorLines({{"zvcmGetDeviceIdInfo", condition},
                          {"zvcmGetDeviceIdInfo", condition},
                          {"zvcmGetDeviceIdInfo", condition}}),
              errorsOf(log_.take()));
}

// ------------------------------------------------------------------ library

TEST_F(Api, VersionAndErrorTexts)
{
    const char* ver = nullptr;
    uint32_t major = 0, minor = 0, patch = 0, build = 0;
    ASSERT_EQ(0u, zvcmGetVersion(&ver, &major, &minor, &patch, &build));
    // Only the first 45 characters of the version text are fixed; the rest varies with the build.
    EXPECT_EQ(0, std::strncmp(ver, "ZVCM API 2.3.1.206, Commit: :d7708f0, Built: ", 45)) << ver;
    EXPECT_EQ(2u, major);
    EXPECT_EQ(3u, minor);
    EXPECT_EQ(1u, patch);
    EXPECT_EQ(206u, build);

    // Each row gives a code, a buffer size, the expected answer and the expected text. Size 8 fits
    // seven characters of "ZVCM_ERR: Bad device" plus the terminator, giving "ZVCM_ER". Size 1
    // leaves room only for the terminator. An unknown code answers 101002 with an empty string.
    const struct {
        uint32_t code, size, rc;
        const char* text;
    } rows[] = {
        {101013, 8, 0, "ZVCM_ER"},
        {101013, 1, 0, ""},
        {101013, 64, 0, "ZVCM_ERR: Bad device"},
        {123456, 64, 101002, ""},
        {999991, 64, 0, "ZVCE_ERR: Not implemented"},
        {401007, 64, 0, "ZVME_ERR:frame not exit"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        char buf[64];
        // Filling with 'x' makes a buffer that was left unwritten or unterminated fail the string
        // comparison.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(r.rc, zvcmGetErrDesc(r.code, buf, r.size));
        EXPECT_STREQ(r.text, buf);
    }
    // Each word must normalize with answer 0. 0x10000, 500020 and 0 come back as given; the other
    // words are mapped to the codes listed.
    const struct {
        uint32_t code, norm;
    } words[] = {{0x0305, 800005}, {0x0500, 803005}, {0x10000, 65536}, {500020, 500020}, {0, 0}, {70001, 800113}};
    for (const auto& w : words) {
        // norm starts at 1, so the row {0, 0} proves that a write happened.
        uint32_t norm = 1;
        EXPECT_EQ(0u, zvcmNormalizeErrorCode(w.code, &norm));
        EXPECT_EQ(w.norm, norm) << w.code;
    }
}

TEST_F(Api, StartAndStopAreCountedAndAFailedStartSaysSo)
{
    // Stopping when nothing was started answers 0.
    EXPECT_EQ(0u, zvcmUninitialize()) << "nothing started";
    // A configuration path that does not exist fails the start with 101001. Only the two starts
    // that follow, with null and with an empty path, are counted.
    EXPECT_EQ(101001u, zvcmInitialize("/nonexistent/zvcm.json"));
    EXPECT_EQ(0u, zvcmInitialize(nullptr));
    EXPECT_EQ(0u, zvcmInitialize(""));
    EXPECT_EQ(0u, zvcmSetDevice(0));
    EXPECT_EQ(0u, zvcmUninitialize());
    uint32_t dev = 9;
    EXPECT_EQ(0u, zvcmGetDevice(&dev)) << "one start is left";
    EXPECT_EQ(0u, zvcmUninitialize());
    // The second stop balances both starts, so the device is gone.
    EXPECT_EQ(101013u, zvcmGetDevice(&dev));
    EXPECT_EQ(0xFFFFFFFFu, dev);
}

// ------------------------------------------------------ devices and contexts

TEST_F(Api, SetAndResetDeviceSayWhatTheyDid)
{
    start();
    // Device 1 is set and logs one INFO line.
    EXPECT_EQ(0u, zvcmSetDevice(1));
    // There is no device 2 on this two-die host, so it is refused with Bad device.
    EXPECT_EQ(101013u, zvcmSetDevice(2));
    EXPECT_EQ(0u, zvcmResetDevice(1));
    EXPECT_EQ(101013u, zvcmResetDevice(1)) << "no longer set";
    const auto lines = log_.take();
    // Each success logs exactly one INFO line under its function; the failures add none.
    EXPECT_EQ(std::vector<std::string>{"Set device 1 success."}, textsOf(lines, "INFO ", "zvcmSetDevice"));
    EXPECT_EQ(std::vector<std::string>{"Reset device 1 success."}, textsOf(lines, "INFO ", "zvcmResetDevice"));
}

// Without an op file the device is set all the same, yet the answer is the
// operator loading's failure.
TEST_F(Api, SetDeviceWithoutAnOpFileSetsTheDeviceAndAnswersTheLoad)
{
    unsetenv("ZVCM_ENABLE_LEGACY_OPMODE");
    start();
    // The load's failure code comes back even though the device ends up set.
    EXPECT_EQ(200011u, zvcmSetDevice(1));
    uint32_t dev = 0;
    EXPECT_EQ(0u, zvcmGetDevice(&dev));
    EXPECT_EQ(1u, dev);
    zvcmOpInfo ops = nullptr;
    EXPECT_EQ(200012u, zvcmGetElfOpInfo(&ops)) << "nothing entered in the registry";
}

TEST_F(Api, SetDeviceLoadsTheOpFileOncePerDevice)
{
    unsetenv("ZVCM_ENABLE_LEGACY_OPMODE");
    // An operator image from the generator is kept in a file, and the environment names that
    // file's path.
    zvcm_test::OpFile file(optest::MakeOperatorImage().file);
    setenv("KESTRELON_VDSP_OP", file.path().c_str(), 1);
    start();
    ASSERT_EQ(0u, zvcmSetDevice(0));
    // Setting the same device again loads nothing; the log count below expects one load.
    ASSERT_EQ(0u, zvcmSetDevice(0));
    zvcmOpInfo ops = nullptr;
    ASSERT_EQ(0u, zvcmGetElfOpInfo(&ops));
    EXPECT_EQ(3, zvcmOpInfoGetOpCount(ops));
    EXPECT_EQ(0, zvcmOpInfoGetOpDevice(ops));
    EXPECT_EQ(1, zvcmOpInfoIsValid(ops, "op_fn_2"));
    // The operators' addresses follow from the first one's, as the generator's FunctionValue gives
    // for index 2.
    const uint64_t base = zvcmOpInfoGetOpAddress(ops, "op_fn_0");
    EXPECT_EQ(optest::OperatorImage::FunctionValue(static_cast<uint32_t>(base), 2),
              zvcmOpInfoGetOpAddress(ops, "op_fn_2"));
    char name[8];
    // A 4-byte buffer receives 2 characters (bufSize − 2) and the terminator.
    ASSERT_EQ(0u, zvcmOpInfoGetOpNameByIndex(ops, 0, name, 4));
    EXPECT_EQ(2u, std::strlen(name)) << "bufSize - 2 characters";
    EXPECT_EQ(0, std::strncmp(name, "op", 2));
    size_t loads = 0;
    // Counts the log lines that begin with "Loaded OpInfo ".
    for (const LogLine& l : log_.take()) loads += l.text.rfind("Loaded OpInfo ", 0) == 0;
    EXPECT_EQ(1u, loads);
    // Two references: the first delete keeps the set in the registry.
    EXPECT_EQ(0u, zvcmOpInfoDelete(ops));
    zvcmOpInfo again = nullptr;
    ASSERT_EQ(0u, zvcmGetElfOpInfo(&again));
    EXPECT_EQ(ops, again);
    EXPECT_EQ(0u, zvcmOpInfoDelete(ops));
    EXPECT_EQ(200012u, zvcmGetElfOpInfo(&again));
    // An explicit path loads a set of its own for the current device.
    zvcmOpInfo own = nullptr;
    // An explicit load reads the same file into a new set for device 0.
    ASSERT_EQ(0u, zvcmLoadCustomizedOps(file.path().c_str(), &own));
    EXPECT_EQ(3, zvcmOpInfoGetOpCount(own));
    EXPECT_EQ(0u, zvcmOpInfoDestroyOp(own));
    // Once its operators are destroyed the set counts 0, and a second destroy answers 101001. The
    // handle must still be deleted afterwards.
    EXPECT_EQ(0, zvcmOpInfoGetOpCount(own));
    EXPECT_EQ(101001u, zvcmOpInfoDestroyOp(own)) << "once";
    EXPECT_EQ(0u, zvcmOpInfoDelete(own));
}

TEST_F(Api, ContextsLiveOnSetDevicesAndDieWithTheirDevice)
{
    start();
    // The handle is preset to a non-null value, its own address, so the null written by the failed
    // create shows.
    zvcmContext ctx = reinterpret_cast<zvcmContext>(&ctx);
    EXPECT_EQ(101013u, zvcmCreateContext(1, &ctx)) << "device not set";
    EXPECT_EQ(nullptr, ctx) << "written also on failure";
    zvcmContext cur = nullptr;
    // With no device there is no current context: the answer is 101012 and the output is null.
    EXPECT_EQ(101012u, zvcmGetCurrentContext(&cur));
    EXPECT_EQ(nullptr, cur);

    ASSERT_EQ(0u, zvcmSetDevice(1));
    // Setting the device gives the thread a default context, which is kept so the thread can
    // switch back to it.
    ASSERT_EQ(0u, zvcmGetCurrentContext(&cur));
    const zvcmContext deflt = cur;
    ASSERT_EQ(0u, zvcmCreateContext(1, &ctx));
    ASSERT_EQ(0u, zvcmGetCurrentContext(&cur));
    EXPECT_EQ(ctx, cur) << "the new context holds the thread";
    ASSERT_EQ(0u, zvcmSetCurrentContext(deflt));
    ASSERT_EQ(0u, zvcmGetCurrentContext(&cur));
    EXPECT_EQ(deflt, cur);

    // Another thread joins the context and sees its device.
    uint32_t seen = 0;
    // The other thread joins ctx and reads device 1 through it, though it never set a device
    // itself.
    std::thread([&] {
        EXPECT_EQ(0u, zvcmSetCurrentContext(ctx));
        zvcmGetDevice(&seen);
    }).join();
    EXPECT_EQ(1u, seen);

    EXPECT_EQ(0u, zvcmDestroyContext(ctx));
    EXPECT_EQ(101012u, zvcmDestroyContext(ctx)) << "gone";
    EXPECT_EQ(101012u, zvcmSetCurrentContext(ctx));
    // A fresh context on device 1 is destroyed by the device's reset, so destroying it afterwards
    // finds nothing.
    ASSERT_EQ(0u, zvcmCreateContext(1, &ctx));
    ASSERT_EQ(0u, zvcmResetDevice(1));
    EXPECT_EQ(101012u, zvcmDestroyContext(ctx)) << "destroyed through the device's reset";
    EXPECT_EQ(101012u, zvcmGetCurrentContext(&cur));
}

// ------------------------------------------------------------------- memory

TEST_F(Api, CardMemoryRoundTrip)
{
    start();
    ASSERT_EQ(0u, zvcmSetDevice(0));
    // Drains the log so the next capture holds only zvcmMalloc's trace.
    log_.take();
    uint64_t card = 0, other = 0;
    ASSERT_EQ(0u, zvcmMalloc(256, &card));
    ASSERT_NE(0u, card);
    // The trace records the size, then the address written, then the answer.
    EXPECT_EQ(std::vector<LogLine>{traceLine("zvcmMalloc", "ZV_API: zvcmMalloc Args:[256, " + hex(card) + "] ret:0")},
              tracesOf(log_.take()));
    ASSERT_EQ(0u, zvcmMalloc(256, &other));
    std::vector<uint8_t> out(256), back(256, 0);
    // out holds i × 7 + 1 in 8 bits. Host to card, card to card, then card to host must give it
    // back unchanged.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(0u, zvcmMemcpy(addr(out.data()), card, 256, zvcmMK_HOST_TO_DEVICE));
    ASSERT_EQ(0u, zvcmMemcpy(card, other, 256, zvcmMK_DEVICE_TO_DEVICE));
    ASSERT_EQ(0u, zvcmMemcpy(other, addr(back.data()), 256, zvcmMK_DEVICE_TO_HOST));
    EXPECT_EQ(out, back);
    ASSERT_EQ(0u, zvcmMemset(other + 16, 0x1A5, 8)) << "the value's low byte fills";
    ASSERT_EQ(0u, zvcmMemcpy(other, addr(back.data()), 256, zvcmMK_DEVICE_TO_HOST));
    // Outside bytes 16 to 23, the block still holds the copied pattern.
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(i >= 16 && i < 24 ? 0xA5 : out[i], back[i]) << i;
    // A kind above the three copies device to host (the runtime's direction 1).
    ASSERT_EQ(0u, zvcmMemcpy(card, other, 256, zvcmMK_DEVICE_TO_DEVICE));
    // Copying card over other has undone the fill, and card itself still holds out, which the two
    // unusual kinds must read back.
    std::fill(back.begin(), back.end(), 0);
    EXPECT_EQ(0u, zvcmMemcpy(card, addr(back.data()), 256, 3));
    EXPECT_EQ(out, back);
    std::fill(back.begin(), back.end(), 0);
    EXPECT_EQ(0u, zvcmMemcpy(card, addr(back.data()), 256, 0xFFFFFFFFu));
    EXPECT_EQ(out, back);
    EXPECT_EQ(0u, zvcmFree(card));
    EXPECT_EQ(0u, zvcmFree(other));

    // Model in/out and stream memory each come as an allocate-and-free pair, and each gives a
    // nonzero address.
    uint64_t inout = 0, stream = 0;
    ASSERT_EQ(0u, zvcmMallocModelInOut(64, &inout));
    ASSERT_EQ(0u, zvcmMallocStream(64, &stream));
    EXPECT_NE(0u, inout);
    EXPECT_NE(0u, stream);
    EXPECT_EQ(0u, zvcmFreeModelInOut(inout));
    EXPECT_EQ(0u, zvcmFreeStream(stream));
}

TEST_F(Api, MemoryWithoutADeviceAndWhatTheRuntimeLacks)
{
    start();
    // Preset to 5, so the 0 written by the failed allocation shows.
    uint64_t card = 5;
    EXPECT_EQ(101013u, zvcmMalloc(64, &card));
    EXPECT_EQ(0u, card);
    // Allocation, copy and free need a device and answer Bad device before the runtime is asked.
    EXPECT_EQ(101013u, zvcmMallocStream(64, &card));
    EXPECT_EQ(101013u, zvcmMemcpy(0x10, 0x20, 8, 0));
    EXPECT_EQ(101013u, zvcmFree(0x1000));
    EXPECT_EQ(500020u, zvcmMemset(0x1000, 0, 8)) << "a fill goes to the runtime, which refuses it";

    ASSERT_EQ(0u, zvcmSetDevice(0));
    ASSERT_EQ(0u, zvcmMalloc(16, &card));
    zvcmEvent evt = nullptr;
    ASSERT_EQ(0u, zvcmCreateEvent(1, &evt));
    std::vector<uint8_t> host(16, 3);
    // On this runtime the asynchronous copy, the wait on its event, the asynchronous fill and the
    // device-to-device copy answer 999991.
    EXPECT_EQ(999991u, zvcmMemcpyAsync(addr(host.data()), card, 16, zvcmMK_HOST_TO_DEVICE, evt));
    EXPECT_EQ(999991u, zvcmWaitEvent(evt, 0)) << "the wait goes through the runtime";
    EXPECT_EQ(999991u, zvcmMemsetAsync(card, 0, 16, evt));
    EXPECT_EQ(999991u, zvcmMemcpyDevicesAsync(card, 0, card, 1, 16, evt));
    EXPECT_EQ(0u, zvcmDestroyEvent(evt));
    EXPECT_EQ(0u, zvcmFree(card));
}

TEST_F(Api, CopyBetweenDies)
{
    start();
    ASSERT_EQ(0u, zvcmSetDevice(1));
    uint64_t onOne = 0;
    // Each block comes from the die that is current when it is allocated: onOne from die 1, onZero
    // from die 0.
    ASSERT_EQ(0u, zvcmMalloc(64, &onOne));
    ASSERT_EQ(0u, zvcmSetDevice(0));
    uint64_t onZero = 0;
    ASSERT_EQ(0u, zvcmMalloc(64, &onZero));
    std::vector<uint8_t> out(64), back(64, 0);
    // Each byte is 0xF0 XOR i, so all 64 bytes differ.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0xF0 ^ i);
    ASSERT_EQ(0u, zvcmMemcpy(addr(out.data()), onZero, 64, zvcmMK_HOST_TO_DEVICE));
    // The order is source address and die, then destination address and die.
    ASSERT_EQ(0u, zvcmMemcpyDevices(onZero, 0, onOne, 1, 64));
    // A die index of 0xFFFFFFFF on either side is refused with Bad device.
    EXPECT_EQ(101013u, zvcmMemcpyDevices(onZero, 0xFFFFFFFFu, onOne, 1, 64));
    EXPECT_EQ(101013u, zvcmMemcpyDevices(onZero, 0, onOne, 0xFFFFFFFFu, 64));
    zvcmContext ctx = nullptr;
    // The new context on device 1 becomes the thread's current one, so the plain copy reads onOne
    // on its own die.
    ASSERT_EQ(0u, zvcmCreateContext(1, &ctx));
    ASSERT_EQ(0u, zvcmMemcpy(onOne, addr(back.data()), 64, zvcmMK_DEVICE_TO_HOST));
    EXPECT_EQ(out, back);
}

TEST_F(Api, HostMemoryAndZones)
{
    start();
    ASSERT_EQ(0u, zvcmSetDevice(0));
    void* p = nullptr;
    ASSERT_EQ(0u, zvcmMallocHost(100, &p));
    ASSERT_NE(nullptr, p);
    // The whole 100-byte block is writable from the host.
    std::memset(p, 0x5A, 100);
    EXPECT_EQ(0u, zvcmFreeHost(p));
    EXPECT_EQ(101024u, zvcmFreeHost(p)) << "freed already";

    // Value-initialised, so count and entries start empty.
    zvccrt_zone_info zone{};
    ASSERT_EQ(0u, zvcmGetZoneInfo(2, &zone));
    EXPECT_NE(0u, zone.count);
    EXPECT_NE(nullptr, zone.entries);
    EXPECT_EQ(0u, zvcmFreeZoneInfo(&zone));
    // Zone 3 lies above 4 GiB on this host: refused, never cut to 32 bits.
    EXPECT_EQ(500002u, zvcmGetZoneInfo(3, &zone));
}

// ------------------------------------------------- buffers, datasets, tensors

TEST_F(Api, DataBuffersAndDatasets)
{
    start();
    ASSERT_EQ(0u, zvcmSetDevice(1));
    zvcmDataBuffer a = nullptr, b = nullptr, got = nullptr;
    ASSERT_EQ(0u, zvcmCreateDataBuffer({1, 0}, 0, 0, &a)) << "an empty buffer";
    // Kind 14 takes its device index from the current device, 1.
    ASSERT_EQ(0u, zvcmCreateDataBufferFromContext(14, 0x4000, 32, &b));
    zvcmDeviceInfo info{};
    ASSERT_EQ(0u, zvcmGetDataBufferDeviceInfo(b, &info));
    EXPECT_EQ(14u, info.dev);
    EXPECT_EQ(1u, info.devIdx) << "the current device";
    // The update replaces the device, address and size, and the new address 0x1234 and size 9 are
    // read back below.
    ASSERT_EQ(0u, zvcmUpdateDataBuffer(a, {1, 7}, 0x1234, 9));
    uint64_t h = 0, size = 0;
    ASSERT_EQ(0u, zvcmGetDataBufferAddr(a, &h));
    ASSERT_EQ(0u, zvcmGetDataBufferSize(a, &size));
    EXPECT_EQ(0x1234u, h);
    EXPECT_EQ(9u, size);
    // For kind 5 the index written is 0, not the current device.
    ASSERT_EQ(0u, zvcmCreateDataBufferFromContext(5, 0x10, 1, &got));
    ASSERT_EQ(0u, zvcmGetDataBufferDeviceInfo(got, &info));
    EXPECT_EQ(5u, info.dev);
    EXPECT_EQ(0u, info.devIdx);
    EXPECT_EQ(0u, zvcmDestroyDataBuffer(got));

    zvcmDataset ds = nullptr;
    ASSERT_EQ(0u, zvcmCreateDataset(zvcmDM_BUFFER, &ds));
    EXPECT_EQ(0u, zvcmAddDatasetBuffer(ds, a));
    EXPECT_EQ(0u, zvcmAddDatasetBuffer(ds, b));
    EXPECT_EQ(101016u, zvcmAddDatasetTensor(ds, reinterpret_cast<zvcmTensor>(a))) << "a dataset of buffers";
    uint32_t count = 0;
    ASSERT_EQ(0u, zvcmGetDatasetBufferCount(ds, &count));
    EXPECT_EQ(2u, count);
    // A dataset of buffers counts no tensors.
    ASSERT_EQ(0u, zvcmGetDatasetTensorCount(ds, &count));
    EXPECT_EQ(0u, count);
    ASSERT_EQ(0u, zvcmGetDatasetBuffer(ds, 1, &got));
    EXPECT_EQ(b, got);
    // An index past the last member answers 0 and writes null.
    ASSERT_EQ(0u, zvcmGetDatasetBuffer(ds, 2, &got));
    EXPECT_EQ(nullptr, got);
    int32_t mode = -1;
    ASSERT_EQ(0u, zvcmGetDatasetMode(ds, &mode));
    EXPECT_EQ(0, mode);
    uint64_t user = 0;
    ASSERT_EQ(0u, zvcmSetDatasetUserCtx(ds, 0xfeed));
    ASSERT_EQ(0u, zvcmGetDatasetUserCtx(ds, &user));
    EXPECT_EQ(0xfeedu, user);
    // Clearing drops the members and sets the user value back to 0. The buffers stay alive and are
    // destroyed after the dataset.
    ASSERT_EQ(0u, zvcmClearDataset(ds));
    ASSERT_EQ(0u, zvcmGetDatasetBufferCount(ds, &count));
    EXPECT_EQ(0u, count);
    ASSERT_EQ(0u, zvcmGetDatasetUserCtx(ds, &user));
    EXPECT_EQ(0u, user);
    EXPECT_EQ(0u, zvcmDestroyDataset(ds));
    EXPECT_EQ(0u, zvcmDestroyDataBuffer(a));
    EXPECT_EQ(0u, zvcmDestroyDataBuffer(b));
}

// Each buffer's memory goes back by its kind before the buffers and the
// dataset go.
TEST_F(Api, DestroyDatasetAllFreesBuffersByTheirKind)
{
    start();
    ASSERT_EQ(0u, zvcmSetDevice(0));
    uint64_t card = 0;
    void* host = nullptr;
    ASSERT_EQ(0u, zvcmMalloc(64, &card));
    ASSERT_EQ(0u, zvcmMallocHost(64, &host));
    zvcmDataBuffer onCard = nullptr, onHost = nullptr, empty = nullptr;
    // Each buffer's kind decides how the teardown frees it: kind 14 through zvcmFree, kind 1
    // through zvcmFreeHost. The empty buffer has address 0 and gets no free.
    ASSERT_EQ(0u, zvcmCreateDataBuffer({14, 0}, card, 64, &onCard));
    ASSERT_EQ(0u, zvcmCreateDataBuffer({1, 0}, addr(host), 64, &onHost));
    ASSERT_EQ(0u, zvcmCreateDataBuffer({1, 0}, 0, 0, &empty));
    zvcmDataset ds = nullptr;
    ASSERT_EQ(0u, zvcmCreateDataset(zvcmDM_BUFFER, &ds));
    for (zvcmDataBuffer buf : {onCard, onHost, empty}) ASSERT_EQ(0u, zvcmAddDatasetBuffer(ds, buf));
    // Drains the log so only the teardown's calls are captured.
    log_.take();
    ASSERT_EQ(0u, zvcmDestroyDatasetAll(ds));
    std::vector<std::string> calls;
    for (const LogLine& l : tracesOf(log_.take())) calls.push_back(l.function);
    // For each member: its device info, its address, the free that matches its kind, then its
    // destroy. The empty buffer skips the free, and the dataset goes last.
    const std::vector<std::string> expected = {"zvcmDestroyDatasetAll",
                                               "zvcmGetDatasetMode",
                                               "zvcmGetDatasetBufferCount",
                                               "zvcmGetDatasetBuffer",
                                               "zvcmGetDataBufferDeviceInfo",
                                               "zvcmGetDataBufferAddr",
                                               "zvcmFree",
                                               "zvcmDestroyDataBuffer",
                                               "zvcmGetDatasetBuffer",
                                               "zvcmGetDataBufferDeviceInfo",
                                               "zvcmGetDataBufferAddr",
                                               "zvcmFreeHost",
                                               "zvcmDestroyDataBuffer",
                                               "zvcmGetDatasetBuffer",
                                               "zvcmGetDataBufferDeviceInfo",
                                               "zvcmGetDataBufferAddr",
                                               "zvcmDestroyDataBuffer",
                                               "zvcmDestroyDataset"};
    EXPECT_EQ(expected, calls);
    EXPECT_EQ(101024u, zvcmFreeHost(host)) << "the host block went back";
}

// Each step that can fail ends the teardown with its message; what went
// before stays gone and the dataset survives.
TEST_F(Api, DestroyDatasetAllStopsAtTheFirstFailureAndSaysWhy)
{
    start();  // no device set: card memory cannot be freed
    // Cells whose pointer field is null: handles that lead to no object.
    static zvcmDataBufferCell noBuffer{nullptr};
    static zvcmTensorCell noTensor{nullptr};
    // The address of a static int, which zvcmMallocHost never handed out.
    static int notFromMallocHost = 0;
    // Each row builds a dataset of two members: the first one sound, the second failing as the row
    // describes.
    const struct {
        const char* name;
        uint32_t mode;
        zvcmDeviceInfo dev;  // of the second member (buffers)
        uint64_t handle;
        uint32_t rc;
        const char* message;
    } rows[] = {
        {"card_memory_without_device",
         zvcmDM_BUFFER,
         {14, 0},
         0x1000,
         101013,
         "Failed to call zvcmFree(handle) : ZVCM_ERR: Bad device"},
        {"host_memory_not_handed_out",
         zvcmDM_BUFFER,
         {1, 0},
         addr(&notFromMallocHost),
         101024,
         "Failed to call zvcmFreeHost(handle) : ZVCM_ERR: Bad host memory"},
        {"buffer_without_object",
         zvcmDM_BUFFER,
         {0, 0},
         0,
         101011,
         "Failed to call zvcmGetDataBufferDeviceInfo(buffer, &devInfo) : ZVCM_ERR: Bad parameter"},
        {"tensor_without_object",
         zvcmDM_TENSOR,
         {0, 0},
         0,
         101011,
         "Failed to call zvcmDestroyTensor(tensor) : ZVCM_ERR: Bad parameter"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        zvcmDataset ds = nullptr;
        ASSERT_EQ(0u, zvcmCreateDataset(r.mode, &ds));
        if (r.mode == zvcmDM_BUFFER) {
            // second defaults to the cell without an object. Rows with a handle replace it with a
            // real buffer of the given kind and address.
            zvcmDataBuffer first = nullptr, second = &noBuffer;
            ASSERT_EQ(0u, zvcmCreateDataBuffer({1, 0}, 0, 0, &first));
            if (r.handle != 0) {
                ASSERT_EQ(0u, zvcmCreateDataBuffer(r.dev, r.handle, 64, &second));
            }
            ASSERT_EQ(0u, zvcmAddDatasetBuffer(ds, first));
            ASSERT_EQ(0u, zvcmAddDatasetBuffer(ds, second));
        } else {
            // Four INT32 elements on the host; this tensor is destroyed cleanly before the failing
            // one.
            zvcmShape shape{1, {4}};
            zvcmTensor first = nullptr;
            ASSERT_EQ(0u, zvcmCreateTensor({1, 0}, &shape, zvcmDT_INT32, &first));
            ASSERT_EQ(0u, zvcmAddDatasetTensor(ds, first));
            ASSERT_EQ(0u, zvcmAddDatasetTensor(ds, &noTensor));
        }
        log_.take();
        // The answer is the code of the failing step.
        EXPECT_EQ(r.rc, zvcmDestroyDatasetAll(ds));
        // (A refused step also says why under its own name.)
        EXPECT_EQ(std::vector<std::string>{r.message}, textsOf(log_.take(), "ERROR", "zvcmDestroyDatasetAll"));
        // The count still reads 2, although the first member was already destroyed by the
        // teardown.
        uint32_t count = 0;
        const uint32_t counted =
            r.mode == zvcmDM_BUFFER ? zvcmGetDatasetBufferCount(ds, &count) : zvcmGetDatasetTensorCount(ds, &count);
        ASSERT_EQ(0u, counted) << "the dataset survives";
        EXPECT_EQ(2u, count);
        // Only a real second buffer is destroyed here; the first one went in the teardown.
        if (r.mode == zvcmDM_BUFFER && r.handle != 0) {
            zvcmDataBuffer second = nullptr;
            ASSERT_EQ(0u, zvcmGetDatasetBuffer(ds, 1, &second));
            EXPECT_EQ(0u, zvcmDestroyDataBuffer(second)) << "the failing buffer stays";
        }
        EXPECT_EQ(0u, zvcmDestroyDataset(ds));
    }
    // A dataset cell without its object fails at the first step.
    static zvcmDatasetCell noDataset{nullptr};
    // The teardown stops at its first call, zvcmGetDatasetMode. That call logs its own error line,
    // and then the teardown logs one under its name.
    EXPECT_EQ(101011u, zvcmDestroyDatasetAll(&noDataset));
    EXPECT_EQ(errorLines({{"zvcmGetDatasetMode",
                           "Invalid parameter: NULL != dataset && NULL != dataset->ptr_ && "
                           "NULL != mode"},
                          {"zvcmDestroyDatasetAll",
                           "Failed to call zvcmGetDatasetMode(dataset, &mode) : ZVCM_ERR: Bad parameter"}}),
              errorsOf(log_.take()));
}

TEST_F(Api, TensorsOnCardMemory)
{
    start();
    ASSERT_EQ(0u, zvcmSetDevice(1));
    // 2×3 FLOAT16 gives 6 × 2 = 12 bytes.
    zvcmShape shape{2, {2, 3}};
    zvcmTensor t = nullptr;
    ASSERT_EQ(0u, zvcmCreateTensor({14, 1}, &shape, zvcmDT_FLOAT16, &t));
    uint64_t size = 0;
    ASSERT_EQ(0u, zvcmGetTensorSize(t, &size));
    EXPECT_EQ(12u, size);
    void* data = nullptr;
    ASSERT_EQ(0u, zvcmGetTensorDataHandle(t, &data));
    EXPECT_NE(nullptr, data);
    // The same six elements as FLOAT32 take 6 × 4 = 24 bytes.
    ASSERT_EQ(0u, zvcmSetTensorDataType(t, zvcmDT_FLOAT32));
    ASSERT_EQ(0u, zvcmGetTensorSize(t, &size));
    EXPECT_EQ(24u, size);
    uint32_t type = 0;
    ASSERT_EQ(0u, zvcmGetTensorDataType(t, &type));
    EXPECT_EQ(uint32_t{zvcmDT_FLOAT32}, type);
    // Seven dimensions exceed ZVCM_MAX_DIMS (6), so the shape is refused with 101018 and the
    // 2-dimensional shape is kept.
    zvcmShape wide{7, {1}};
    EXPECT_EQ(101018u, zvcmSetTensorShape(t, &wide));
    zvcmShape got{};
    ASSERT_EQ(0u, zvcmGetTensorShape(t, &got));
    EXPECT_EQ(2, got.ndims);
    zvcmDeviceInfo info{};
    ASSERT_EQ(0u, zvcmGetTensorDeviceInfo(t, &info));
    EXPECT_EQ(14u, info.dev);
    EXPECT_EQ(1u, info.devIdx);
    EXPECT_EQ(0u, zvcmDestroyTensor(t));

    // Storage on a device kind the tensor does not allocate on cannot be
    // had: refused, no tensor. Over the caller's storage such a kind is
    // described as given.
    zvcmTensor none = nullptr;
    // The refused create leaves the handle null.
    EXPECT_EQ(101018u, zvcmCreateTensor({5, 0}, &shape, zvcmDT_UINT8, &none));
    EXPECT_EQ(nullptr, none);
    uint8_t foreign[6] = {};
    // Over the caller's storage, kind 5 is accepted.
    ASSERT_EQ(0u, zvcmCreateTensorWithDataHandle({5, 0}, &shape, zvcmDT_UINT8, foreign, 0, &t));
    ASSERT_EQ(0u, zvcmGetTensorDataHandle(t, &data));
    EXPECT_EQ(foreign, data);
    EXPECT_EQ(0u, zvcmDestroyTensor(t));
    // Card memory the runtime cannot give: refused, nothing left.
    zvcmShape huge{2, {1LL << 20, 1LL << 20}};
    // 2^20 × 2^20 UINT8 elements would need 2^40 bytes of card memory.
    EXPECT_EQ(101018u, zvcmCreateTensor({14, 1}, &huge, zvcmDT_UINT8, &t));
    // The caller's storage.
    std::vector<uint8_t> mine(6);
    // The data handle answered is the caller's pointer itself.
    ASSERT_EQ(0u, zvcmCreateTensorWithDataHandle({1, 0}, &shape, zvcmDT_UINT8, mine.data(), 0, &t));
    ASSERT_EQ(0u, zvcmGetTensorDataHandle(t, &data));
    EXPECT_EQ(mine.data(), data);
    EXPECT_EQ(0u, zvcmDestroyTensor(t));
}

// A type change whose wider elements cannot have their storage answers
// 101018 and changes nothing: type, shape, data handle and the caller's data
// stay. Host memory beyond the machine is refused; card memory of 4 GiB does
// not fit the runtime's 32-bit sizes.
TEST_F(Api, ARefusedTypeChangeKeepsTheTensorAndItsData)
{
    start();
    ASSERT_EQ(0u, zvcmSetDevice(0));
    // Host row: 16 bytes are made, the shape is then set to 2^40 elements, and FLOAT32 would need
    // 4 × 2^40 bytes. Card row: 2^30 bytes are made, and FLOAT32 would need 4 × 2^30 = 2^32 bytes.
    const struct {
        const char* name;
        zvcmDeviceInfo dev;
        int64_t elements;  // of the storage made at creation
        int64_t held;      // the dimension set before the type change
    } rows[] = {
        {"host_beyond_the_machine", {ZVCM_DEVICE_HOST, 0}, 16, int64_t(1) << 40},
        {"a_gib_of_card_memory", {ZVCM_DEVICE_CARD, 0}, int64_t(1) << 30, int64_t(1) << 30},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Card storage is reached through runtime copies; host storage is reached directly.
        const bool card = r.dev.dev == ZVCM_DEVICE_CARD;
        zvcmShape made{1, {r.elements}};
        zvcmTensor t = nullptr;
        ASSERT_EQ(0u, zvcmCreateTensor(r.dev, &made, zvcmDT_UINT8, &t));
        void* data = nullptr;
        ASSERT_EQ(0u, zvcmGetTensorDataHandle(t, &data));
        // A mark at the start and at the end of the storage.
        std::vector<uint8_t> mark(16);
        for (size_t i = 0; i < mark.size(); ++i) mark[i] = static_cast<uint8_t>(0x30 + i);
        // The start address and the last 16 bytes of the storage made at creation; for the card
        // row that is base + 2^30 − 16.
        const uint64_t ends[] = {addr(data), addr(data) + uint64_t(r.elements) - mark.size()};
        for (const uint64_t at : ends) {
            if (card)
                ASSERT_EQ(0u, zvcmMemcpy(addr(mark.data()), at, mark.size(), zvcmMK_HOST_TO_DEVICE));
            else
                std::memcpy(reinterpret_cast<void*>(at), mark.data(), mark.size());
        }
        zvcmShape held{1, {r.held}};
        // Setting the shape answers 0 even though, in the host row, the new shape outgrows the
        // storage made at creation.
        ASSERT_EQ(0u, zvcmSetTensorShape(t, &held));

        EXPECT_EQ(101018u, zvcmSetTensorDataType(t, zvcmDT_FLOAT32));
        uint32_t type = 0;
        ASSERT_EQ(0u, zvcmGetTensorDataType(t, &type));
        EXPECT_EQ(uint32_t{zvcmDT_UINT8}, type);
        zvcmShape got{};
        ASSERT_EQ(0u, zvcmGetTensorShape(t, &got));
        EXPECT_EQ(1, got.ndims);
        EXPECT_EQ(r.held, got.shapes[0]);
        uint64_t size = 0;
        ASSERT_EQ(0u, zvcmGetTensorSize(t, &size));
        // The size is the held element count times UINT8's one byte, unchanged by the refusal.
        EXPECT_EQ(uint64_t(r.held), size);
        void* after = nullptr;
        ASSERT_EQ(0u, zvcmGetTensorDataHandle(t, &after));
        EXPECT_EQ(data, after);
        // The marks are read back only if the handle is unchanged; otherwise the addresses would
        // no longer be the tensor's.
        if (after == data) {
            for (const uint64_t at : ends) {
                std::vector<uint8_t> back(mark.size(), 0);
                if (card)
                    ASSERT_EQ(0u, zvcmMemcpy(at, addr(back.data()), back.size(), zvcmMK_DEVICE_TO_HOST));
                else
                    std::memcpy(back.data(), reinterpret_cast<const void*>(at), back.size());
                EXPECT_EQ(mark, back);
            }
        }
        EXPECT_EQ(0u, zvcmDestroyTensor(t));
    }
}

// -------------------------------------------- synchronisation and data types

TEST_F(Api, EventsMutexesAndConditionVariables)
{
    zvcmEvent evt = nullptr;
    ASSERT_EQ(0u, zvcmCreateEvent(1, &evt));
    EXPECT_EQ(101033u, zvcmWaitEvent(evt, 0));
    ASSERT_EQ(0u, zvcmSetEvent(evt));
    EXPECT_EQ(0u, zvcmWaitEvent(evt, 0));
    EXPECT_EQ(101033u, zvcmWaitEvent(evt, 0)) << "auto-reset";
    ASSERT_EQ(0u, zvcmSetEvent(evt));
    ASSERT_EQ(0u, zvcmResetEvent(evt));
    EXPECT_EQ(101033u, zvcmWaitEvent(evt, 0));
    EXPECT_EQ(0u, zvcmDestroyEvent(evt));

    zvcmMutex mtx = nullptr;
    ASSERT_EQ(0u, zvcmCreateMutex(&mtx));
    // Unlocking a mutex that nobody holds answers 101034.
    EXPECT_EQ(101034u, zvcmUnlockMutex(mtx)) << "not held";
    ASSERT_EQ(0u, zvcmLockMutex(mtx));
    int32_t locked = -1;
    ASSERT_EQ(0u, zvcmTryLockMutex(mtx, &locked));
    EXPECT_EQ(1, locked) << "recursive";
    // Another thread cannot take the held mutex: its try-lock answers 0 with locked set to 0.
    std::thread([&] { EXPECT_EQ(0u, zvcmTryLockMutex(mtx, &locked)); }).join();
    EXPECT_EQ(0, locked);

    zvcmCondVariable cdv = nullptr;
    ASSERT_EQ(0u, zvcmCreateCondVariable(&cdv));
    // Nothing has been notified yet, so a wait with timeout 1 ends with 101033.
    EXPECT_EQ(101033u, zvcmWaitCondVariable(cdv, mtx, 1));
    uint32_t woken = 1;
    // The waiter blocks on the lock until the main thread's two unlocks release it, then waits
    // with timeout 10000.
    std::thread waiter([&] {
        zvcmLockMutex(mtx);
        woken = zvcmWaitCondVariable(cdv, mtx, 10000);
        zvcmUnlockMutex(mtx);
    });
    ASSERT_EQ(0u, zvcmUnlockMutex(mtx));
    ASSERT_EQ(0u, zvcmUnlockMutex(mtx));
    // Notifying all must let the waiter's wait answer 0.
    EXPECT_EQ(0u, zvcmNotifyAllCondVariable(cdv));
    waiter.join();
    EXPECT_EQ(0u, woken);
    // A notification with nobody waiting still answers 0.
    EXPECT_EQ(0u, zvcmNotifyCondVariable(cdv));
    EXPECT_EQ(0u, zvcmDestroyCondVariable(cdv));
    EXPECT_EQ(0u, zvcmDestroyMutex(mtx));
}

TEST_F(Api, DataTypesAndHalfPrecision)
{
    // Byte sizes by type value 0 to 8 in enum order, from UINT8 at 1 to BFLOAT16 at 2.
    const int32_t sizes[] = {1, 1, 2, 2, 4, 4, 2, 4, 2};
    for (uint32_t type = 0; type < 9; ++type) {
        int32_t size = -1;
        EXPECT_EQ(0u, zvcmGetDataTypeSize(type, &size));
        EXPECT_EQ(sizes[type], size) << type;
        DLDataType dl{};
        // Every type converts to its DLPack form and back to itself.
        ASSERT_EQ(0u, zvcmDataTypeToDLDataType(type, &dl));
        uint32_t back = 99;
        ASSERT_EQ(0u, zvcmDLDataTypeToDataType(dl, &back));
        EXPECT_EQ(type, back);
    }
    int32_t size = -1;
    // Value 9 is past the last type, so it is refused with 101041 and the size is written as 0.
    EXPECT_EQ(101041u, zvcmGetDataTypeSize(9, &size));
    EXPECT_EQ(0, size);
    // A value that is no type and a form that has none: refused as
    // zvcmGetDataTypeSize refuses it, the empty answer written.
    for (const uint32_t bad : {9u, 99u, 1234u, 0xFFFFFFFFu}) {
        // Preset to {7, 7, 7}, so the empty form written on refusal, {0, 0, 1}, shows.
        DLDataType dl{7, 7, 7};
        EXPECT_EQ(101041u, zvcmDataTypeToDLDataType(bad, &dl)) << bad;
        EXPECT_EQ(0, dl.code);
        EXPECT_EQ(0, dl.bits);
        EXPECT_EQ(1, dl.lanes);
    }
    // DLPack forms with no zvcm type are 64- and 8-bit floats, a 32-bit bfloat, and codes 3 and
    // 200. Each is refused with 101041 and the type is written as 0.
    const struct {
        DLDataType dl;
        uint32_t code;
        uint32_t type;
    } forms[] = {
        {{kDLFloat, 64, 1}, 101041, 0},     {{kDLFloat, 8, 1}, 101041, 0},
        {{kDLBfloat, 32, 1}, 101041, 0},    {{3, 16, 1}, 101041, 0},
        {{200, 8, 1}, 101041, 0},           {{kDLUInt, 8, 1}, 0, zvcmDT_UINT8},
        {{kDLInt, 32, 4}, 0, zvcmDT_INT32},  // lanes are ignored
    };
    for (const auto& f : forms) {
        uint32_t type = 77;
        EXPECT_EQ(f.code, zvcmDLDataTypeToDataType(f.dl, &type)) << int(f.dl.code) << "/" << int(f.dl.bits);
        EXPECT_EQ(f.type, type);
    }

    float f = 0;
    // 0x7C00 has exponent 31 and a zero mantissa, so it converts to 2^16 = 65536 rather than to
    // infinity.
    ASSERT_EQ(0u, zvcmFloat16ToFloat32(0x7C00, &f));
    EXPECT_EQ(65536.0f, f);
    uint16_t h = 0;
    // −1e6 lies beyond the half range and becomes 0xFFFF: the sign bit with every other bit set,
    // which is −131008 by the same reading.
    ASSERT_EQ(0u, zvcmFloat32ToFloat16(-1e6f, &h));
    EXPECT_EQ(0xFFFF, h);
    // Five halves, including negative zero 0x8000 and 0x7BFF, must survive the round trip bit for
    // bit.
    const uint16_t in[5] = {0x3C00, 0x7FFF, 0x0001, 0x8000, 0x7BFF};
    float outF[5];
    ASSERT_EQ(0u, zvcmFloat16ToFloat32Array(in, 5, outF));
    uint16_t outH[5];
    ASSERT_EQ(0u, zvcmFloat32ToFloat16Array(outF, 5, outH));
    EXPECT_EQ(0, std::memcmp(in, outH, sizeof in));
    EXPECT_EQ(131008.0f, outF[1]);
}

// ------------------------------------------------------------- diagnostics

TEST_F(Api, DiagnosticsAndProcessFacts)
{
    // Each code tried, negative and null included, answers 0.
    const int32_t codes[] = {0, 1, 2, 3, -1};
    for (int32_t c : codes) EXPECT_EQ(0u, zvcmInternalCall(&c)) << c;
    EXPECT_EQ(0u, zvcmInternalCall(nullptr));
    // The process id matches getpid, and the thread id matches the library's currentThreadId.
    EXPECT_EQ(getpid(), zvcmGetProcessId());
    EXPECT_EQ(static_cast<int64_t>(tarnwick::zvcm::currentThreadId()), zvcmGetThreadId());
    const int64_t a = zvcmGetCurrentTickCountMIs();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock in microseconds, the unit the tick count is compared in.
    const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    EXPECT_LE(a, now);
    // 10,000,000 µs is ten seconds.
    EXPECT_GT(a, now - 10000000) << "within ten seconds";
}

}  // namespace
