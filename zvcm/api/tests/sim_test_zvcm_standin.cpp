// The runtime call layer over the full stand-in runtime, which records every
// call with its device and answers scripted codes: what is refused before
// the runtime and what is passed on, memory kinds, asynchronous copies tied
// to their event, host memory freed by the path that allocated it. The
// simulator only lists the runtime nodes in /dev.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zv_scratch.h"
#include "zvcm_config.h"
#include "zvcm_device.h"
#include "zvcm_errors.h"
#include "zvcm_event.h"
#include "zvcm_log_capture.h"
#include "zvcm_module.h"
#include "zvcm_opinfo.h"
#include "zvcm_runtime.h"
#include "zvcm_standin_entry.h"

using namespace tarnwick::zvcm;

namespace {

// Creates the runtime module first, since it is the module starting up that puts libzvccrt.so in
// the process; the lookup after it only finds the library and records a test failure when it is
// absent.
void* standIn()
{
    RTModule::instance();
    void* lib = dlopen("libzvccrt.so", RTLD_NOLOAD | RTLD_LAZY);
    EXPECT_NE(nullptr, lib);
    return lib;
}

// An entry of the stand-in's test interface; a stand-in that is not loaded
// (the runtime module could not start) fails the test instead of a call
// through a null pointer.
template <typename F>
F standInEntry(const char* name)
{
    standIn();
    return zvcm_test::StandInEntry<F>("libzvccrt.so", name);
}

// The calls the stand-in received since the last take.
std::string takeCalls()
{
    // 8192 bytes must hold every call recorded since the last take; the entry is told the buffer's
    // size.
    std::vector<char> buf(8192);
    // Taking the record also empties it, so the next take sees only calls made after this one.
    standInEntry<void (*)(char*, size_t)>("zvcm_test_take_calls")(buf.data(), buf.size());
    // Conversion to std::string stops at the first NUL, so the zeroed rest of the buffer never
    // enters the result; an empty record gives "".
    return buf.data();
}

void script(const char* entry, uint32_t rc)
{
    // The entry name is passed as text, the same name that appears in the call record, for example
    // "zvccrt_memcpy_async".
    standInEntry<void (*)(const char*, uint32_t)>("zvcm_test_set_rc")(entry, rc);
}

void* lastBlock() { return standInEntry<void* (*)()>("zvcm_test_last_block")(); }
uint32_t lastDirection() { return standInEntry<uint32_t (*)()>("zvcm_test_last_direction")(); }

// Exactly one matching line is required, so a message logged twice fails the check as well as a
// missing one.
bool logged(zvcm_test::LogCapture& log, const std::string& text) { return log.count(text) == 1; }

// One operation of the layer, called without a device argument of its own, together with the
// runtime entry it is expected to reach.
struct NoDeviceRow {
    const char* name;
    std::function<uint32_t()> call;
    const char* entry;  // the entry reached with device 4294967295, null: refused with 101013
};

// No device is set here, so each operation either refuses with kZvcmBadDevice or reaches the
// runtime with device 4294967295, as its row says.
TEST(CallLayerWithoutDevice, RefusesOrPassesOnAsEachOperationSays)
{
    zvcm_test::LogCapture log;
    // Static so that the capture-less lambdas in the table can use it; starting at 5 lets the
    // final check show that the refused malloc wrote 0.
    static uint64_t addr = 5;
    static zvccrt_zone_info zone{};
    static zvccrt_op_version version{};
    static zvccrt_function_list list{};
    static zvccrt_run_record run{};
    static zvccrt_run_item item{};
    static uint32_t out = 0;
    static int32_t render = 0, video = 0;
    // Captured by reference in the memcpyAsync row; its state afterwards shows whether a refused
    // copy touched it.
    WrapEvent event(false);
    // The first six rows are refused before any runtime call; every later row names the entry it
    // must reach.
    const NoDeviceRow rows[] = {
        {"malloc", [] { return zvcmUtilsMalloc(64, &addr, kDeviceMemShared); }, nullptr},
        {"free", [] { return zvcmUtilsFree(0x1000, kDeviceMemShared); }, nullptr},
        {"memcpy", [] { return zvcmUtilsMemcpy(0x10, 0x20, 8, kCopyHostToDevice); }, nullptr},
        {"memcpyAsync", [&] { return zvcmUtilsMemcpyAsync(0x10, 0x20, 8, kCopyHostToDevice, &event); }, nullptr},
        {"zoneInfo", [] { return zvcmUtilsGetZoneInfo(3, &zone); }, nullptr},
        {"deviceIdInfo", [] { return zvcmUtilsGetDeviceIdInfoOn(kNoDevice, &out, &render, &video); }, nullptr},
        {"memset", [] { return zvcmUtilsMemset(0x1000, 7, 8); }, "zvccrt_memset"},
        {"freeZoneInfo", [] { return zvcmUtilsFreeZoneInfo(&zone); }, "zvccrt_free_zone_info"},
        {"createProgram", [] { return zvcmUtilsCreateProgram("x", 1, "p", 0, &version); }, "zvccrt_program_create"},
        {"programFunc", [] { return zvcmUtilsGetProgramFunc("f", &out); }, "zvccrt_program_get_function"},
        {"programFuncList", [] { return zvcmUtilsGetProgramFuncList("p", &list); }, "zvccrt_program_get_function_list"},
        {"freeFuncList", [] { return zvcmUtilsFreeProgramFuncList(&list); }, "zvccrt_program_free_function_list"},
        {"destroyProgram", [] { return zvcmUtilsDestroyProgram("p"); }, "zvccrt_program_destroy"},
        {"runStream", [] { return zvcmUtilsRunStream(&run); }, "zvccrt_run_stream"},
        {"runStreamWithOpInfo", [] { return zvcmUtilsRunStreamWithOpInfo(&run, &item, 1); }, "zvccrt_async_run_stream"},
        {"runStreamSync", [] { return zvcmUtilsRunStreamSync(0x1000, 5, &out); }, "zvccrt_run_stream_sync"},
        {"runStreamWithOpInfoSync", [] { return zvcmUtilsRunStreamWithOpInfoSync(&item, 1, 5, &out); },
         "zvccrt_sync_run_stream"},
        {"createOperator", [] { return zvcmUtilsCreateOperatorOn(kNoDevice, "op", 64, &out); },
         "zvccrt_create_operator"},
        {"loadOperator", [] { return zvcmUtilsLoadOperatorOn(kNoDevice, "op", "abc", 3); }, "zvccrt_load_operator"},
    };
    // Passed-on operations return the runtime's code unchanged, whatever it is.
    for (uint32_t runtimeCode : {0u, 500086u}) {
        setenv("ZVCM_TEST_RT_RC", std::to_string(runtimeCode).c_str(), 1);
        // Drops calls recorded earlier, so each row's take sees only that row's calls.
        takeCalls();
        for (const NoDeviceRow& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " with runtime code " + std::to_string(runtimeCode));
            // Example: in the 500086 round, memset returns 500086 and malloc returns
            // kZvcmBadDevice, because a refused operation never sees the runtime's code.
            EXPECT_EQ(row.entry != nullptr ? runtimeCode : uint32_t{kZvcmBadDevice}, row.call());
            // A passed-on row leaves exactly one record, "entry 4294967295;"; a refused row leaves
            // none.
            EXPECT_EQ(row.entry != nullptr ? std::string(row.entry) + " 4294967295;" : "", takeCalls());
        }
    }
    // The refused malloc cleared the address that started at 5.
    EXPECT_EQ(0u, addr);
    EXPECT_FALSE(event.isUsed()) << "a refused copy leaves its event alone";
}

// Each device memory kind on device 1 must reach its own allocate and free entries, and an unknown
// kind reaches nothing.
TEST(CallLayerMemoryKinds, EachKindReachesItsEntry)
{
    const struct {
        uint32_t kind;
        const char* alloc;
        const char* release;
        uint64_t addr;
    } kinds[] = {{kDeviceMemShared, "zvccrt_malloc_ddr_share 1;", "zvccrt_free_ddr_share 1;", 0x1000},
                 {kDeviceMemStream, "zvccrt_malloc_stream 1;", "zvccrt_free_stream 1;", 0x3000},
                 {kDeviceMemModelInOut, "zvccrt_malloc_inout 1;", "zvccrt_free_inout 1;", 0x2000}};
    // Clears the record left by earlier tests before the per-kind checks.
    takeCalls();
    for (const auto& k : kinds) {
        uint64_t addr = 0;
        EXPECT_EQ(0u, zvcmUtilsMallocOn(1, 16, &addr, k.kind));
        EXPECT_EQ(k.addr, addr);
        EXPECT_EQ(k.alloc, takeCalls());
        // Freeing with the same kind must reach the matching free entry, again with device 1.
        EXPECT_EQ(0u, zvcmUtilsFreeOn(1, addr, k.kind));
        EXPECT_EQ(k.release, takeCalls());
    }
    // Another kind allocates nothing and says so.
    uint64_t addr = 9;
    // Kind 3 is none of the three, so the layer answers kZvcmBadParameter and sets the address to
    // 0 from its starting 9.
    EXPECT_EQ(kZvcmBadParameter, zvcmUtilsMallocOn(1, 16, &addr, 3));
    EXPECT_EQ(0u, addr);
    // An unknown kind on release is refused in the same way.
    EXPECT_EQ(kZvcmBadParameter, zvcmUtilsFreeOn(1, 0x1000, 7));
    // Neither refusal produced a runtime call.
    EXPECT_EQ("", takeCalls());
}

TEST(CallLayerAsyncCopies, TieTheEventToTheRuntimeForBothEventKinds)
{
    zvcm_test::LogCapture log;
    // Runs once with ZVCM_USE_NATIVE_EVT set to "0" and once with "1"; the variable is set before
    // each round's event is created.
    for (const char* native : {"0", "1"}) {
        SCOPED_TRACE(std::string("ZVCM_USE_NATIVE_EVT=") + native);
        setenv("ZVCM_USE_NATIVE_EVT", native, 1);
        std::unique_ptr<Event> event(createEvent(true));
        // Unused: the event's own wait.
        event->set();
        EXPECT_EQ(0u, waitEvent(event.get(), 0));
        // Drops whatever the wait above recorded.
        takeCalls();
        // The copy entry refuses this time, to show that the event is tied to the copy even when
        // the copy fails.
        script("zvccrt_memcpy_async", 500048);
        // The runtime's code comes back unchanged, and the call is made on device 1 with
        // kCopyDeviceToHost.
        EXPECT_EQ(500048u, zvcmUtilsMemcpyAsyncOn(1, 0x10, 0x20, 8, kCopyDeviceToHost, event.get()));
        EXPECT_TRUE(event->isUsed()) << "marked before the runtime answered";
        // kCopyDeviceToHost reaches the runtime as direction 1.
        EXPECT_EQ(1u, lastDirection());
        // The event's native handle is the block given to the runtime, and that block is what
        // later waits hand back.
        EXPECT_EQ(event->nativeHandle(), lastBlock());
        EXPECT_EQ("zvccrt_memcpy_async 1;", takeCalls());
        // From now on waits go through the runtime with the event's block,
        // whatever the event's own state.
        event->set();
        script("zvccrt_memcpy_async_return", 500049);
        // With a timeout of 25 the wait returns the code scripted for the completion entry,
        // 500049.
        EXPECT_EQ(500049u, waitEvent(event.get(), 25));
        EXPECT_EQ(event->nativeHandle(), lastBlock()) << "the block as both first arguments";
        // The completion call is recorded with device 4294967295, not with the copy's device 1.
        EXPECT_EQ("zvccrt_memcpy_async_return 4294967295;", takeCalls());
        EXPECT_TRUE(logged(log,
                           "Failed to wait copy memory to complete, rc=500049 (ZVRT_ERR: Failed to copy data "
                           "from device(DDR) to host)."));
        // The failed wait leaves the event set.
        EXPECT_TRUE(event->isSet());
        // Both scripts are reset to 0, so the second round and later tests start from answers of
        // 0.
        script("zvccrt_memcpy_async_return", 0);
        script("zvccrt_memcpy_async", 0);
    }
}

// Host memory is allocated from the runtime or from the heap depending on the setting, and each
// block must go back the way it came, whatever the setting is at release.
TEST(CallLayerHostMemory, IsFreedByThePathThatAllocatedIt)
{
    zvcm_test::LogCapture log;
    // These variables are read by the initialize call below, which must therefore follow them.
    setenv("ZVCM_ENABLE_HOST_MEM", "0", 1);
    setenv("ZVCM_ENABLE_IOMMU", "1", 1);
    // A null configuration is passed; the host-memory setting then comes from the environment, as
    // the check on cfg.hostMemory confirms.
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    ASSERT_TRUE(zvcmUtilsSetDevice(1));
    // The settings are changed directly through this singleton to switch paths between allocation
    // and release.
    Config& cfg = Config::instance();
    ASSERT_FALSE(cfg.hostMemory);
    takeCalls();

    void* fromRuntime = nullptr;
    ASSERT_EQ(0u, zvcmUtilsMallocHost(64, &fromRuntime));
    EXPECT_EQ("zvccrt_malloc_host 1;", takeCalls());
    // Switching to the heap path here, before either release, shows that the release path follows
    // the block and not the current setting.
    cfg.hostMemory = true;  // the settings change before the release
    void* fromHeap = nullptr;
    ASSERT_EQ(0u, zvcmUtilsMallocHost(64, &fromHeap));
    // Even a 64-byte heap block is aligned to 4096 bytes.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(fromHeap) % 4096);
    EXPECT_EQ("", takeCalls()) << "the heap path never calls the runtime";
    // The runtime block goes back through zvccrt_free_host even though the setting now names the
    // heap.
    EXPECT_EQ(0u, zvcmUtilsFreeHost(fromRuntime));
    EXPECT_EQ("zvccrt_free_host 1;", takeCalls());
    cfg.hostMemory = false;
    // The heap block is freed without a runtime call although the setting now names the runtime.
    EXPECT_EQ(0u, zvcmUtilsFreeHost(fromHeap));
    EXPECT_EQ("", takeCalls());

    // A refused allocation and a refused release keep their codes; the block
    // stays known until the runtime takes it back.
    script("zvccrt_malloc_host", 500047);
    // Starts p pointing at cfg, so the nullptr check shows that the refused allocation cleared it.
    void* p = &cfg;
    EXPECT_EQ(500047u, zvcmUtilsMallocHost(64, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_TRUE(logged(log,
                       "Failed to allocate memory (64 bytes) in host, rc=500047 (ZVRT_ERR: Failed to allocate "
                       "host memory)."));
    script("zvccrt_malloc_host", 0);
    // A successful runtime allocation whose release is refused once below.
    ASSERT_EQ(0u, zvcmUtilsMallocHost(64, &p));
    script("zvccrt_free_host", 500002);
    // The refused release returns the runtime's code and keeps the block registered, so the next
    // free still finds it.
    EXPECT_EQ(500002u, zvcmUtilsFreeHost(p));
    script("zvccrt_free_host", 0);
    EXPECT_EQ(0u, zvcmUtilsFreeHost(p));
    // After the successful release the block is no longer known, so a third free returns
    // kZvcmBadHostMemory without asking the runtime.
    EXPECT_EQ(kZvcmBadHostMemory, zvcmUtilsFreeHost(p));
}

// Setting a device first starts it and then reads its identity, and a refused start stops there.
TEST(CallLayerSetDevice, StartsTheDeviceAndReadsItsIdentityFirst)
{
    zvcm_test::LogCapture log;
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    // Clears calls and log lines left by initialization, so only setDevice's own calls and log
    // lines are checked.
    takeCalls();
    log.take();
    ASSERT_TRUE(zvcmUtilsSetDevice(1));
    // Order matters: zvccrt_init on device 1, then the identity query, each recorded with its
    // device.
    EXPECT_EQ("zvccrt_init 1;zvccrt_get_device_id_info 1;", takeCalls());
    EXPECT_TRUE(logged(log, "Device mapping: devId: 1, hostDevId: 7, renderId: 9, videoId: 1."));
    // A refused start sets nothing and asks nothing more.
    script("zvccrt_init", 500020);
    EXPECT_FALSE(zvcmUtilsSetDevice(0));
    // Only the start is recorded; after a refused start the identity query is never made.
    EXPECT_EQ("zvccrt_init 0;", takeCalls());
    EXPECT_EQ(0u, DeviceMgr::instance().setCount(0));
    EXPECT_TRUE(logged(log,
                       "Failed to init device 0, rc=500020 (ZVRT_ERR: The device does not exist or failed to "
                       "initialize the device)."));
    // Device identity on an explicit device.
    uint32_t host = 0;
    int32_t render = 0, video = 0;
    EXPECT_EQ(0u, zvcmUtilsGetDeviceIdInfoOn(0, &host, &render, &video));
    EXPECT_EQ(7u, host);
    EXPECT_EQ(9, render);
    EXPECT_EQ(0, video);
}

// Loading customized operators through the runtime: a refused program and
// an empty function list fail the load, and nothing further is asked.
struct OpLoadCase {
    // The case name shown in the trace of failures.
    const char* name;
    const char* scriptedEntry;  // null: every entry answers 0
    const char* message;        // the cause logged before the failure
    // The exact call record expected from the load; nothing may follow the failing step.
    const char* calls;
};

// Loading operators from a file through device 1: a refused program creation, a refused function
// list and an empty function list must each end in kZvcmOpLoadFailed.
TEST(CustomizedOpsThroughTheRuntime, FailuresEndTheLoad)
{
    // Example: when program creation is refused, only its call is recorded; the list rows also
    // record the list query and nothing after it.
    const OpLoadCase rows[] = {
        {"program_refused", "zvccrt_program_create", nullptr, "zvccrt_program_create 1;"},
        {"empty_function_list", nullptr, "No op found!", "zvccrt_program_create 1;zvccrt_program_get_function_list 1;"},
        {"function_list_refused", "zvccrt_program_get_function_list", nullptr,
         "zvccrt_program_create 1;zvccrt_program_get_function_list 1;"},
    };
    zvcm_test::LogCapture log;
    ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
    ASSERT_TRUE(zvcmUtilsSetDevice(1));
    // The scratch directory holds the file for this test only.
    zvtest::ScratchDir dir("zvcm-op-standin-");
    const std::string path = dir / "vdsp_op";
    // O_EXCL fails if the file already exists, so the test always writes a new file of its own;
    // 0600 keeps it private to the user.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The file holds only the four ELF magic bytes; every row still records zvccrt_program_create,
    // so this is enough for the load to reach the runtime.
    ASSERT_EQ(4, write(fd,
                       "\x7f"
                       "ELF",
                       4));
    close(fd);
    for (const OpLoadCase& row : rows) {
        SCOPED_TRACE(row.name);
        // Both entries are reset before each row because a failure scripted for the previous row
        // would otherwise still be in place.
        script("zvccrt_program_create", 0);
        script("zvccrt_program_get_function_list", 0);
        // Only the entry the row names refuses, with 500088; the others answer 0.
        if (row.scriptedEntry != nullptr) script(row.scriptedEntry, 500088);
        // Clears the record and the log so each row sees only its own load.
        takeCalls();
        log.take();
        zvcmOpInfo h = nullptr;
        // h is set to null first so the check below shows the failed load left no handle behind.
        EXPECT_EQ(kZvcmOpLoadFailed, zvcmLoadVdspOps(1, path.c_str(), &h));
        EXPECT_EQ(nullptr, h);
        // The call record shows the load stopped at the failing step.
        EXPECT_EQ(row.calls, takeCalls());
        const auto lines = log.take();
        // Searches the lines taken from this row's load for one whose text matches exactly.
        auto has = [&](const std::string& text) {
            return std::any_of(lines.begin(), lines.end(), [&](const zvcm_test::LogLine& l) { return l.text == text; });
        };
        // Only the empty-list row logs a cause of its own; the refused rows are checked by their
        // call record.
        if (row.message != nullptr) {
            EXPECT_TRUE(has(row.message));
        }
        // Every failure ends with this line naming the file and device 1.
        EXPECT_TRUE(has("Failed to load OpInfo from " + path + " on device 1"));
    }
}

}  // namespace
