// The C interface over the full stand-in runtime and management library:
// what the real runtime cannot show (scripted failure codes, the entries it
// lacks, scripted function lists) and what crosses to the runtime (calls
// with their device, the operator image bytes). The simulator only lists
// the runtime nodes in /dev. Each case runs in a process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "op_test_image.h"
#include "zvccrt.h"
#include "zvcm.h"
#include "zvcm_api_test.h"
#include "zvcm_log_capture.h"
#include "zvcm_op_file.h"
#include "zvcm_standin_entry.h"

using namespace zvcm_api_test;

namespace {

template <typename Fn>
Fn entry(const char* lib, const char* name)
{
    return zvcm_test::StandInEntry<Fn>(lib, name);
}

std::string takeCalls(const char* lib = "libzvccrt.so", const char* name = "zvcm_test_take_calls")
{
    std::vector<char> buf(8192);
    entry<void (*)(char*, size_t)>(lib, name)(buf.data(), buf.size());
    return buf.data();
}

void script(const char* name, uint32_t rc)
{
    entry<void (*)(const char*, uint32_t)>("libzvccrt.so", "zvcm_test_set_rc")(name, rc);
}

zvccrt_vdsp_function fn(const char* name, uint32_t value)
{
    zvccrt_vdsp_function f{};
    f.value = value;
    std::strncpy(f.name, name, sizeof(f.name) - 1);
    return f;
}

class ApiStandIn : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZVCM_ENABLE_LEGACY_OPMODE", "1", 1);
        start();
    }
    void start()
    {
        ASSERT_EQ(0u, zvcmInitialize(nullptr));
        log_.take();
    }
    // Sets the device, forgetting the calls that took.
    void use(uint32_t dev)
    {
        ASSERT_EQ(0u, zvcmSetDevice(dev));
        takeCalls();
        log_.take();
    }
    zvcm_test::LogCapture log_;
};

TEST_F(ApiStandIn, RuntimeCodesComeBackUnchangedWithTheirLines)
{
    use(1);
    script("zvccrt_malloc_ddr_share", 500041);
    uint64_t card = 77;
    EXPECT_EQ(500041u, zvcmMalloc(64, &card));
    EXPECT_EQ(0u, card);
    EXPECT_EQ(std::vector<LogLine>{traceLine("zvcmMalloc", "ZV_API: zvcmMalloc Args:[64, 0x0] ret:500041")},
              tracesOf(log_.take()));
    script("zvccrt_malloc_inout", 500044);
    EXPECT_EQ(500044u, zvcmMallocModelInOut(64, &card));
    EXPECT_EQ(std::vector<LogLine>{traceLine("zvcmMallocModelInOut",
                                             "ZV_API: zvcmMallocModelInOut Args:[64, 0x0] ret:500044")},
              tracesOf(log_.take()));
    script("zvccrt_malloc_ddr_share", 0);
    ASSERT_EQ(0u, zvcmMalloc(64, &card));
    EXPECT_EQ(0x1000u, card);
    EXPECT_EQ("zvccrt_malloc_ddr_share 1;zvccrt_malloc_inout 1;zvccrt_malloc_ddr_share 1;", takeCalls());

    // Device identity: the runtime's code, the outputs untouched.
    script("zvccrt_get_device_id_info", 500020);
    uint32_t host = 55;
    int32_t render = -5, video = -5;
    EXPECT_EQ(500020u, zvcmGetDeviceIdInfo(0, &host, &render, &video));
    EXPECT_EQ(55u, host);
    EXPECT_EQ(-5, render);
    EXPECT_EQ(-5, video);
    script("zvccrt_get_device_id_info", 0);
    ASSERT_EQ(0u, zvcmGetDeviceIdInfo(3, &host, &render, &video)) << "a device never set nor discovered";
    EXPECT_EQ(7u, host);
    EXPECT_EQ(9, render);
    EXPECT_EQ(3, video);
}

// The asynchronous copy of a runtime that has one: the event is handed over
// and waits go through the runtime from then on.
TEST_F(ApiStandIn, AsynchronousCopyHandsTheEventToTheRuntime)
{
    use(1);
    zvcmEvent evt = nullptr;
    ASSERT_EQ(0u, zvcmCreateEvent(0, &evt));
    ASSERT_EQ(0u, zvcmMemcpyAsync(0x10, 0x20, 8, zvcmMK_DEVICE_TO_DEVICE, evt));
    EXPECT_EQ(3u, entry<uint32_t (*)()>("libzvccrt.so", "zvcm_test_last_direction")());
    void* block = entry<void* (*)()>("libzvccrt.so", "zvcm_test_last_block")();
    EXPECT_NE(nullptr, block);
    script("zvccrt_memcpy_async_return", 500049);
    EXPECT_EQ(500049u, zvcmWaitEvent(evt, 5));
    EXPECT_EQ(block, entry<void* (*)()>("libzvccrt.so", "zvcm_test_last_block")());
    EXPECT_EQ("zvccrt_memcpy_async 1;zvccrt_memcpy_async_return 4294967295;", takeCalls());
    // The async fill and cross-device copy stay unprovided, entries or not.
    EXPECT_EQ(999991u, zvcmMemsetAsync(0x10, 1, 8, evt));
    EXPECT_EQ(999991u, zvcmMemcpyDevicesAsync(0x10, 0, 0x20, 1, 8, evt));
    EXPECT_EQ("", takeCalls());
    EXPECT_EQ(0u, zvcmDestroyEvent(evt));
}

// Each call reaches its entry with the current device, or with 0xFFFFFFFF
// where the call passes a thread without a device on.
TEST_F(ApiStandIn, CallsReachTheirEntriesWithTheCurrentDevice)
{
    static zvccrt_run_record run{};
    static zvccrt_run_item item{};
    static uint32_t out = 0;
    static zvccrt_zone_info zone{};
    static uint64_t addr = 0;
    const struct {
        const char* name;
        uint32_t (*call)();
        const char* entry;
        bool passedOn;  // without a device the call still reaches the runtime
    } rows[] = {
        {"run", [] { return zvcmRunStream(&run); }, "zvccrt_run_stream", true},
        {"runSync", [] { return zvcmRunStreamSync(0x1000, 5, &out); }, "zvccrt_run_stream_sync", true},
        {"runWithOpInfo", [] { return zvcmRunStreamWithOpInfo(&run, reinterpret_cast<uintptr_t>(&item), 1); },
         "zvccrt_async_run_stream", true},
        {"runWithOpInfoSync",
         [] { return zvcmRunStreamWithOpInfoSync(reinterpret_cast<uintptr_t>(&item), 1, 5, &out); },
         "zvccrt_sync_run_stream", true},
        {"memset", [] { return zvcmMemset(0x1000, 7, 8); }, "zvccrt_memset", true},
        {"malloc", [] { return zvcmMalloc(8, &addr); }, "zvccrt_malloc_ddr_share", false},
        {"free", [] { return zvcmFree(0x1000); }, "zvccrt_free_ddr_share", false},
        {"mallocStream", [] { return zvcmMallocStream(8, &addr); }, "zvccrt_malloc_stream", false},
        {"freeStream", [] { return zvcmFreeStream(0x3000); }, "zvccrt_free_stream", false},
        {"freeModelInOut", [] { return zvcmFreeModelInOut(0x2000); }, "zvccrt_free_inout", false},
        {"memcpy", [] { return zvcmMemcpy(0x10, 0x20, 8, zvcmMK_HOST_TO_DEVICE); }, "zvccrt_memcpy", false},
        {"zoneInfo", [] { return zvcmGetZoneInfo(2, &zone); }, "zvccrt_get_zone_info", false},
    };
    for (uint32_t dev : {0xFFFFFFFFu, 1u}) {
        if (dev != 0xFFFFFFFFu) use(dev);
        takeCalls();
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + " on " + std::to_string(dev));
            const bool reaches = dev != 0xFFFFFFFFu || r.passedOn;
            EXPECT_EQ(reaches ? 0u : 101013u, r.call());
            EXPECT_EQ(reaches ? std::string(r.entry) + " " + std::to_string(dev) + ";" : "", takeCalls());
        }
    }
    EXPECT_EQ(0u, zvcmFreeZoneInfo(&zone));
    EXPECT_EQ("zvccrt_free_zone_info 4294967295;", takeCalls());
    // The cross-device copy names both devices in its record.
    EXPECT_EQ(0u, zvcmMemcpyDevices(0x10, 1, 0x20, 0, 8));
    const unsigned char* rec = entry<const unsigned char* (*)()>("libzvccrt.so", "zvcm_test_last_die2die")();
    EXPECT_EQ(1u, rec[0]);
    EXPECT_EQ(0u, rec[4]);
}

// The management library's start, count and stop, in that order; a refused
// start asks nothing more.
TEST_F(ApiStandIn, InternalCallTwoAsksTheManagementLibrary)
{
    const int32_t two = 2;
    EXPECT_EQ(0u, zvcmInternalCall(&two));
    EXPECT_EQ("zvmlInit;zvmlGetAiDeviceCount;zvmlGetCodecDeviceCount;zvmlShutDown;",
              takeCalls("libzvml.so", "zvml_test_take_calls"));
    setenv("ZVCM_TEST_ML_INIT_RC", "70005", 1);
    EXPECT_EQ(0u, zvcmInternalCall(&two));
    EXPECT_EQ("zvmlInit;", takeCalls("libzvml.so", "zvml_test_take_calls"));
}

// ---------------------------------------------------------------- operators

// Settings switches only ever turn on: these cases start without legacy
// operator mode, each with the switches it needs.
class ApiStandInOps : public ApiStandIn {
protected:
    void SetUp() override {}
};

// The runtime's list names an operator twice: the first address stays, the
// second is refused with its message, and the load still succeeds.
TEST_F(ApiStandInOps, DuplicateNameInTheRuntimesListKeepsTheFirst)
{
    zvcm_test::OpFile file(optest::MakeOperatorImage().file);
    setenv("KESTRELON_VDSP_OP", file.path().c_str(), 1);
    start();
    const zvccrt_vdsp_function list[] = {fn("resize", 0x20000100), fn("crop", 0x20000200), fn("resize", 0x20000300)};
    entry<void (*)(const zvccrt_vdsp_function*, uint32_t)>("libzvccrt.so", "zvcm_test_set_function_list")(list, 3);
    ASSERT_EQ(0u, zvcmSetDevice(1));
    const auto lines = log_.take();
    EXPECT_EQ(errorLines({{"registerOp", "this op has been registered on current device. [1,resize]"}}),
              errorsOf(lines));
    zvcmOpInfo ops = nullptr;
    ASSERT_EQ(0u, zvcmGetElfOpInfo(&ops));
    EXPECT_EQ(2, zvcmOpInfoGetOpCount(ops));
    EXPECT_EQ(0x20000100u, zvcmOpInfoGetOpAddress(ops, "resize"));
    EXPECT_EQ(0x20000200u, zvcmOpInfoGetOpAddress(ops, "crop"));
    char name[4];
    ASSERT_EQ(0u, zvcmOpInfoGetOpNameByIndex(ops, 0, name, sizeof name));
    EXPECT_EQ(2u, std::strlen(name)) << "bufSize - 2 characters";
    const std::string calls = takeCalls();
    EXPECT_NE(std::string::npos, calls.find("zvccrt_program_create 1;zvccrt_program_get_function_list 1;"
                                            "zvccrt_program_free_function_list 4294967295;"))
        << calls;
    EXPECT_EQ(0u, zvcmOpInfoDelete(ops));
}

// The library's own loader hands the runtime the image it built: relocated
// to the base the runtime gave, segments in place, zeros elsewhere.
TEST_F(ApiStandInOps, TheOwnLoaderUploadsTheRelocatedImage)
{
    setenv("ZVCM_ENABLE_PARSE_ELF", "1", 1);
    start();
    const optest::OperatorImage image = optest::MakeOperatorImage();
    zvcm_test::OpFile file(image.file);
    setenv("KESTRELON_VDSP_OP", file.path().c_str(), 1);
    for (uint32_t base : {0x20000000u, 0x7FFF0000u}) {
        SCOPED_TRACE(base);
        entry<void (*)(uint32_t)>("libzvccrt.so", "zvcm_test_set_operator_base")(base);
        takeCalls();
        ASSERT_EQ(0u, zvcmSetDevice(1));
        EXPECT_EQ("zvccrt_init 1;zvccrt_get_device_id_info 1;zvccrt_create_operator 1;zvccrt_load_operator 1;",
                  takeCalls());
        size_t size = 0;
        const uint8_t* bytes = entry<const uint8_t* (*)(size_t*)>("libzvccrt.so", "zvcm_test_loaded_operator")(&size);
        const std::vector<uint8_t> expected = image.Memory(base);
        ASSERT_EQ(expected.size(), size);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes));
        zvcmOpInfo ops = nullptr;
        ASSERT_EQ(0u, zvcmGetElfOpInfo(&ops));
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(optest::OperatorImage::FunctionValue(base, i),
                      zvcmOpInfoGetOpAddress(ops, optest::FunctionName(i).c_str()));
        EXPECT_EQ(0u, zvcmOpInfoDelete(ops));
        ASSERT_EQ(0u, zvcmResetDevice(1));
    }
    // A refused upload fails the device's operator load.
    script("zvccrt_load_operator", 500089);
    EXPECT_EQ(200011u, zvcmSetDevice(1));
}

}  // namespace
