// Module start, open names and app hints, and teardown.
#include "gralloc_fixture.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <zv_test_case.h>

#include <algorithm>

namespace zvgfx::test {
namespace {

// One failing start step: the name of the call the fake fails, how many earlier calls to it
// succeed first, the log line the start must write, and the cleanup calls expected after it.
struct StartCase : zvtest::NamedCase<StartCase> {
    const char* call;
    // The number of calls to `call` that succeed before the failure. Only the 'General SVM' case
    // uses 1, so the first find_heap ('General') succeeds and the second one fails.
    int skip;
    const char* message;
    std::vector<std::string> released;  // what the failed start gives back, in order
};

class StartFailure : public GrallocTest, public testing::WithParamInterface<StartCase> {};

// A start that fails at any step leaves the module unstarted and undoes the steps already taken.
// After that it refuses both the device open and allocation.
TEST_P(StartFailure, ModuleAnswersEveryOpenWithNotStarted)
{
    const StartCase& c = GetParam();
    // This is set the same way for every case, before the case's own step is made to fail with -3
    // after c.skip successful calls.
    fake_.fail("svm_supported", 1, 0, true);
    fake_.fail(c.call, -3, c.skip);
    // The fake's -3 is not passed through. OpenServices answers -14 whatever the step, and the
    // second log line carries that same -14.
    EXPECT_EQ(module_->OpenServices(), -14);
    EXPECT_FALSE(module_->started());
    EXPECT_TRUE(logged(c.message)) << c.message;
    EXPECT_TRUE(logged("hal_init: Failed to open services (err=-14)"));
    // Only teardown calls are kept (the release_ and destroy_ prefixes, plus disconnect), in call
    // order, so the comparison checks both what is given back and in what order. For dma_context
    // that is the event object, the devmem context, the task context, then the connection. Heap
    // lookups are never given back.
    std::vector<std::string> released;
    for (const auto& call : fake_.calls())
        if (call.name.rfind("release_", 0) == 0 || call.name.rfind("destroy_", 0) == 0 || call.name == "disconnect")
            released.push_back(call.name);
    EXPECT_EQ(released, c.released);
    hw_device_t* dev = nullptr;
    // After a failed start the open answers -25 and leaves dev at nullptr.
    EXPECT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), -25);
    EXPECT_EQ(dev, nullptr);
    EXPECT_TRUE(logged("OpenGraphicsHAL: Graphics HAL not initialized"));
    GrallocBufferHandle* h = nullptr;
    // Allocation is refused as well, with GRALLOC1_ERROR_UNSUPPORTED, instead of reaching services
    // that were never opened.
    EXPECT_EQ(allocate(16, 16, kRgba8888, 0x100, 0x200, &h), GRALLOC1_ERROR_UNSUPPORTED);
}

// The steps are listed in the order start takes them. Each step's expected cleanup list grows by
// what the steps before it acquired, so a failed connect gives nothing back.
INSTANTIATE_TEST_SUITE_P(
    Steps, StartFailure,
    testing::Values(
        StartCase{
            {"connect"}, "connect", 0, "GrallocOpenServices: Failed to open services connection (services error)", {}},
        StartCase{{"task_context"},
                  "acquire_task_context",
                  0,
                  "GrallocOpenServices: Failed to get Services process global task context (services error)",
                  {"disconnect"}},
        StartCase{{"devmem_context"},
                  "create_devmem_context",
                  0,
                  "GrallocOpenServices: Failed to create device memory context (services error)",
                  {"release_task_context", "disconnect"}},
        StartCase{{"general_heap"},
                  "find_heap",
                  0,
                  "GrallocOpenServices: Failed to find 'General' heap (services error)",
                  {"destroy_devmem_context", "release_task_context", "disconnect"}},
        StartCase{{"svm_heap"},
                  "find_heap",
                  1,
                  "GrallocOpenServices: Failed to find 'General SVM' heap (services error)",
                  {"destroy_devmem_context", "release_task_context", "disconnect"}},
        StartCase{{"event_object"},
                  "acquire_event_object",
                  0,
                  "GrallocOpenServices: Failed to get event object (services error)",
                  {"destroy_devmem_context", "release_task_context", "disconnect"}},
        StartCase{{"dma_context"},
                  "create_dma_context",
                  0,
                  "GrallocOpenServices: Failed to create sdma context (services error)",
                  {"release_event_object", "destroy_devmem_context", "release_task_context", "disconnect"}}),
    zvtest::CaseName());

// A successful start connects first and creates the DMA context as its very last call. That is why
// the dma_context case has the longest cleanup list.
TEST_F(GrallocTest, StartCreatesTheDmaContextLast)
{
    ASSERT_EQ(module_->OpenServices(), 0);
    const auto calls = fake_.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().name, "create_dma_context");
    EXPECT_EQ(calls.front().name, "connect");
}

TEST_F(GrallocTest, OpenNamesAndHints)
{
    ASSERT_EQ(module_->OpenServices(), 0);
    hw_device_t* dev = nullptr;
    // The first open, not OpenServices, reads the app hints. With none set, SDMA is 1, debug
    // verbose is 1 and both format hints are 0.
    ASSERT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), 0);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->tag, static_cast<uint32_t>(HARDWARE_DEVICE_TAG));
    EXPECT_EQ(module_->sdmaHint(), 1u);
    EXPECT_EQ(module_->debugVerboseHint(), 1u);
    EXPECT_EQ(module_->implementationFormatHint(), 0u);
    EXPECT_EQ(module_->ycbcrFormatHint(), 0u);
    // Each open makes exactly four hint reads, each with flags 3, and creates one hint state with
    // flags 11. These values are compared as they stand.
    const auto hints = fake_.calls("get_app_hint");
    ASSERT_EQ(hints.size(), 4u);
    for (const auto& h : hints) EXPECT_EQ(h.flags, 3u) << h.annotation << " is read as unsigned";
    ASSERT_EQ(fake_.calls("create_app_hint_state").size(), 1u);
    EXPECT_EQ(fake_.calls("create_app_hint_state")[0].flags, 11u);

    // Every open reads the hints again.
    fake_.set_hint("GrallocSDMA", "0");
    // Both "0x22" and "17" parse, giving 0x22 and 17, so a hint with the 0x prefix is read as
    // hexadecimal and one without it as decimal.
    fake_.set_hint("HintImplementationFormat", "0x22");
    fake_.set_hint("HintYCbCrFormat", "17");
    fake_.set_hint("GrallocDebugVerbose", "0");
    ASSERT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), 0);
    EXPECT_EQ(module_->sdmaHint(), 0u);
    EXPECT_EQ(module_->implementationFormatHint(), 0x22u);
    EXPECT_EQ(module_->ycbcrFormatHint(), 17u);
    EXPECT_EQ(module_->debugVerboseHint(), 0u);

    // fb starts as a non-null value (its own address), so the check below proves the fb0 open
    // writes nullptr into it rather than leaving it alone.
    hw_device_t* fb = reinterpret_cast<hw_device_t*>(&fb);
    EXPECT_EQ(module_->OpenGraphicsHAL("fb0", &fb), 0);
    EXPECT_EQ(fb, nullptr);
    // Any other name is refused with -22, and so is a null name. The unknown name is logged as it
    // was given.
    EXPECT_EQ(module_->OpenGraphicsHAL("gpu0", &dev), -22);
    EXPECT_TRUE(logged("OpenGraphicsHAL: Invalid open ID 'gpu0'"));
    EXPECT_EQ(module_->OpenGraphicsHAL(nullptr, &dev), -22);
}

// The entry points from getFunction reach the same module: a descriptor built through them
// allocates a buffer with the width that was set.
TEST_F(GrallocTest, DeviceFunctionTableReachesTheModule)
{
    start();
    hw_device_t* dev = nullptr;
    ASSERT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), 0);
    auto* g = reinterpret_cast<gralloc1_device_t*>(dev);
    auto create =
        reinterpret_cast<GRALLOC1_PFN_CREATE_DESCRIPTOR>(g->getFunction(g, GRALLOC1_FUNCTION_CREATE_DESCRIPTOR));
    auto dims = reinterpret_cast<GRALLOC1_PFN_SET_DIMENSIONS>(g->getFunction(g, GRALLOC1_FUNCTION_SET_DIMENSIONS));
    auto format = reinterpret_cast<GRALLOC1_PFN_SET_FORMAT>(g->getFunction(g, GRALLOC1_FUNCTION_SET_FORMAT));
    auto alloc = reinterpret_cast<GRALLOC1_PFN_ALLOCATE>(g->getFunction(g, GRALLOC1_FUNCTION_ALLOCATE));
    auto release = reinterpret_cast<GRALLOC1_PFN_RELEASE>(g->getFunction(g, GRALLOC1_FUNCTION_RELEASE));
    auto unlock = reinterpret_cast<GRALLOC1_PFN_UNLOCK>(g->getFunction(g, GRALLOC1_FUNCTION_UNLOCK));
    ASSERT_TRUE(create && dims && format && alloc && release && unlock);
    // An unknown function id yields nullptr.
    EXPECT_EQ(g->getFunction(g, 9999), nullptr);
    gralloc1_buffer_descriptor_t d = 0;
    ASSERT_EQ(create(g, &d), 0);
    // d + 1 was never created, so setting its dimensions fails with BAD_DESCRIPTOR and leaves d
    // usable.
    EXPECT_EQ(dims(g, d + 1, 4, 4), GRALLOC1_ERROR_BAD_DESCRIPTOR);
    ASSERT_EQ(dims(g, d, 32, 8), 0);
    ASSERT_EQ(format(g, d, kRgba8888), 0);
    buffer_handle_t h = nullptr;
    ASSERT_EQ(alloc(g, 1, &d, &h), 0);
    EXPECT_EQ(gralloc_handle_cast(h)->width, 32);
    // A null device is refused before the handle matters. The valid buffer still releases with 0
    // through the table afterwards.
    EXPECT_EQ(unlock(nullptr, h, nullptr), GRALLOC1_ERROR_BAD_HANDLE) << "a null device";
    EXPECT_EQ(release(g, h), 0);
}

// Bad calls through the device's function table: a null device, a null
// handle or a null out-pointer. Each answers its error, never ends the
// process, and leaves the descriptor and the buffer as they were.
struct BadCallEnv {
    // The device whose function table is probed; each case fetches its entry from here.
    gralloc1_device_t* dev;
    // A descriptor set to 64x64 RGBA with GPU usages before the case runs.
    gralloc1_buffer_descriptor_t desc;
    // The one buffer allocated from desc; cases pass it wherever a valid handle is needed.
    buffer_handle_t handle;
};

// Looks up one entry by function id and casts it to F. The caller must pick the F that matches the
// id, because the cast is not checked.
template <typename F>
F entry(const BadCallEnv& e, int32_t which)
{
    return reinterpret_cast<F>(e.dev->getFunction(e.dev, which));
}

// Both markers differ from every other result the table expects, so a case that returns one can
// only mean what the marker's name says.
constexpr int32_t kNoResult = -1000;  // for entries without a result
// Returned by the fence case when the lock left the fence descriptor open.
constexpr int32_t kFenceLeftOpen = -1001;

struct BadCallCase : zvtest::NamedCase<BadCallCase> {
    // Runs one bad call against the prepared environment and returns its answer, or one of the two
    // markers above.
    int32_t (*call)(const BadCallEnv&);
    int32_t result;
};

class BadCall : public GrallocTest, public testing::WithParamInterface<BadCallCase> {};

// The descriptor and buffer are made through the module directly, so only the call under test goes
// through the device's entry points.
TEST_P(BadCall, AnswersItsErrorAndChangesNothing)
{
    start();
    hw_device_t* dev = nullptr;
    ASSERT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), 0);
    BadCallEnv e{reinterpret_cast<gralloc1_device_t*>(dev), 0, nullptr};
    ASSERT_EQ(module_->CreateDescriptor(&e.desc), GRALLOC1_ERROR_NONE);
    module_->WithDescriptor(e.desc, [](BufferDescriptor& b) {
        b.width = 64;
        b.height = 64;
        b.format = kRgba8888;
        b.consumerUsage = GRALLOC1_USAGE_GPU_TEXTURE;
        b.producerUsage = GRALLOC1_USAGE_GPU_RENDER_TARGET;
    });
    ASSERT_EQ(module_->Gralloc1Allocate(e.desc, &e.handle), GRALLOC1_ERROR_NONE);
    // The snapshot is taken after allocation, so the comparison sees only what the bad call itself
    // changed.
    BufferDescriptor before;
    module_->WithDescriptor(e.desc, [&](BufferDescriptor& b) { before = b; });

    EXPECT_EQ(GetParam().call(e), GetParam().result);

    BufferDescriptor after;
    ASSERT_EQ(module_->WithDescriptor(e.desc, [&](BufferDescriptor& b) { after = b; }), GRALLOC1_ERROR_NONE)
        << "the descriptor is still there";
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.format, before.format);
    EXPECT_EQ(after.consumerUsage, before.consumerUsage);
    EXPECT_EQ(after.layerCount, before.layerCount);
    EXPECT_EQ(module_->registeredBuffers(), 1u) << "the buffer is still there";
    // A lock case that failed part-way would leave this count raised; zero shows none did.
    EXPECT_EQ(gralloc_handle_cast(e.handle)->lockCount, 0);
    // NONE shows the handle is still registered; the release also frees it before teardown.
    EXPECT_EQ(module_->Release(e.handle), GRALLOC1_ERROR_NONE);
}

// An all-zero rectangle, passed as the region in every lock case so that only the device, handle
// or address is the bad argument.
const gralloc1_rect_t kWhole{0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Entries, BadCall,
    testing::Values(
        // A null device.
        BadCallCase{{"create_null_device"},
                    [](const BadCallEnv& e) {
                        // A null device makes create answer BAD_DESCRIPTOR. The null out-pointer
                        // case further down gets BAD_VALUE instead.
                        gralloc1_buffer_descriptor_t d = 0;
                        return entry<GRALLOC1_PFN_CREATE_DESCRIPTOR>(e, GRALLOC1_FUNCTION_CREATE_DESCRIPTOR)(nullptr,
                                                                                                             &d);
                    },
                    GRALLOC1_ERROR_BAD_DESCRIPTOR},
        BadCallCase{{"destroy_null_device"},
                    [](const BadCallEnv& e) {
                        return entry<GRALLOC1_PFN_DESTROY_DESCRIPTOR>(e, GRALLOC1_FUNCTION_DESTROY_DESCRIPTOR)(nullptr,
                                                                                                               e.desc);
                    },
                    GRALLOC1_ERROR_BAD_DESCRIPTOR},
        BadCallCase{{"consumer_usage_null_device"},
                    [](const BadCallEnv& e) {
                        return entry<GRALLOC1_PFN_SET_CONSUMER_USAGE>(e, GRALLOC1_FUNCTION_SET_CONSUMER_USAGE)(
                            nullptr, e.desc, 6);
                    },
                    GRALLOC1_ERROR_BAD_DESCRIPTOR},
        BadCallCase{{"producer_usage_null_device"},
                    [](const BadCallEnv& e) {
                        return entry<GRALLOC1_PFN_SET_PRODUCER_USAGE>(e, GRALLOC1_FUNCTION_SET_PRODUCER_USAGE)(
                            nullptr, e.desc, 6);
                    },
                    GRALLOC1_ERROR_BAD_DESCRIPTOR},
        BadCallCase{{"dimensions_null_device"},
                    [](const BadCallEnv& e) {
                        return entry<GRALLOC1_PFN_SET_DIMENSIONS>(e, GRALLOC1_FUNCTION_SET_DIMENSIONS)(nullptr, e.desc,
                                                                                                       8, 8);
                    },
                    GRALLOC1_ERROR_BAD_DESCRIPTOR},
        BadCallCase{{"format_null_device"},
                    [](const BadCallEnv& e) {
                        return entry<GRALLOC1_PFN_SET_FORMAT>(e, GRALLOC1_FUNCTION_SET_FORMAT)(nullptr, e.desc, 0x4);
                    },
                    GRALLOC1_ERROR_BAD_DESCRIPTOR},
        BadCallCase{{"layer_count_null_device"},
                    [](const BadCallEnv& e) {
                        return entry<GRALLOC1_PFN_SET_LAYER_COUNT>(e, GRALLOC1_FUNCTION_SET_LAYER_COUNT)(nullptr,
                                                                                                         e.desc, 2);
                    },
                    GRALLOC1_ERROR_BAD_DESCRIPTOR},
        BadCallCase{{"allocate_null_device"},
                    [](const BadCallEnv& e) {
                        buffer_handle_t out = nullptr;
                        return entry<GRALLOC1_PFN_ALLOCATE>(e, GRALLOC1_FUNCTION_ALLOCATE)(nullptr, 1, &e.desc, &out);
                    },
                    GRALLOC1_ERROR_BAD_DESCRIPTOR},
        BadCallCase{{"stride_null_device"},
                    [](const BadCallEnv& e) {
                        uint32_t stride = 0;
                        // Entries that take a handle answer BAD_HANDLE for a null device, while
                        // the descriptor entries above answer BAD_DESCRIPTOR.
                        return entry<GRALLOC1_PFN_GET_STRIDE>(e, GRALLOC1_FUNCTION_GET_STRIDE)(nullptr, e.handle,
                                                                                               &stride);
                    },
                    GRALLOC1_ERROR_BAD_HANDLE},
        BadCallCase{{"release_null_device"},
                    [](const BadCallEnv& e) {
                        return entry<GRALLOC1_PFN_RELEASE>(e, GRALLOC1_FUNCTION_RELEASE)(nullptr, e.handle);
                    },
                    GRALLOC1_ERROR_BAD_HANDLE},
        BadCallCase{{"lock_null_device"},
                    [](const BadCallEnv& e) {
                        void* data = nullptr;
                        return entry<GRALLOC1_PFN_LOCK>(e, GRALLOC1_FUNCTION_LOCK)(
                            nullptr, e.handle, GRALLOC1_USAGE_CPU_WRITE_OFTEN, 0, &kWhole, &data, -1);
                    },
                    GRALLOC1_ERROR_BAD_HANDLE},
        BadCallCase{{"lock_null_device_consumes_the_fence"},
                    [](const BadCallEnv& e) {
                        // A fresh, unsignalled eventfd is passed as the acquire fence. The lock
                        // must close it even though it fails on the null device.
                        const int fence = eventfd(0, EFD_CLOEXEC);
                        void* data = nullptr;
                        const int32_t r = entry<GRALLOC1_PFN_LOCK>(e, GRALLOC1_FUNCTION_LOCK)(
                            nullptr, e.handle, GRALLOC1_USAGE_CPU_WRITE_OFTEN, 0, &kWhole, &data, fence);
                        // F_GETFD returns -1 once the descriptor is closed. If it still succeeds,
                        // the lock did not take the fence, so it is closed here and the marker
                        // fails the case.
                        if (fcntl(fence, F_GETFD) != -1) {
                            close(fence);
                            return kFenceLeftOpen;
                        }
                        return r;
                    },
                    GRALLOC1_ERROR_BAD_HANDLE},
        BadCallCase{{"unlock_null_device"},
                    [](const BadCallEnv& e) {
                        int32_t fence = -1;
                        return entry<GRALLOC1_PFN_UNLOCK>(e, GRALLOC1_FUNCTION_UNLOCK)(nullptr, e.handle, &fence);
                    },
                    GRALLOC1_ERROR_BAD_HANDLE},
        BadCallCase{{"capabilities_null_device"},
                    [](const BadCallEnv& e) {
                        // The count starts at 5, so the expected 0 shows the call wrote the count
                        // even with a null device.
                        uint32_t count = 5;
                        e.dev->getCapabilities(nullptr, &count, nullptr);
                        return static_cast<int32_t>(count);
                    },
                    0},
        // A null handle.
        BadCallCase{{"stride_null_handle"},
                    [](const BadCallEnv& e) {
                        uint32_t stride = 0;
                        // With a valid device, a null handle answers BAD_HANDLE in each of the
                        // four handle entries.
                        return entry<GRALLOC1_PFN_GET_STRIDE>(e, GRALLOC1_FUNCTION_GET_STRIDE)(e.dev, nullptr, &stride);
                    },
                    GRALLOC1_ERROR_BAD_HANDLE},
        BadCallCase{{"release_null_handle"},
                    [](const BadCallEnv& e) {
                        return entry<GRALLOC1_PFN_RELEASE>(e, GRALLOC1_FUNCTION_RELEASE)(e.dev, nullptr);
                    },
                    GRALLOC1_ERROR_BAD_HANDLE},
        BadCallCase{{"lock_null_handle"},
                    [](const BadCallEnv& e) {
                        void* data = nullptr;
                        return entry<GRALLOC1_PFN_LOCK>(e, GRALLOC1_FUNCTION_LOCK)(
                            e.dev, nullptr, GRALLOC1_USAGE_CPU_WRITE_OFTEN, 0, &kWhole, &data, -1);
                    },
                    GRALLOC1_ERROR_BAD_HANDLE},
        BadCallCase{{"unlock_null_handle"},
                    [](const BadCallEnv& e) {
                        int32_t fence = -1;
                        return entry<GRALLOC1_PFN_UNLOCK>(e, GRALLOC1_FUNCTION_UNLOCK)(e.dev, nullptr, &fence);
                    },
                    GRALLOC1_ERROR_BAD_HANDLE},
        // A null out-pointer or list.
        BadCallCase{{"create_null_out"},
                    [](const BadCallEnv& e) {
                        // A null out-pointer answers BAD_VALUE, unlike the null device case, which
                        // answers BAD_DESCRIPTOR.
                        return entry<GRALLOC1_PFN_CREATE_DESCRIPTOR>(e, GRALLOC1_FUNCTION_CREATE_DESCRIPTOR)(e.dev,
                                                                                                             nullptr);
                    },
                    GRALLOC1_ERROR_BAD_VALUE},
        BadCallCase{{"allocate_null_list"},
                    [](const BadCallEnv& e) {
                        buffer_handle_t out = nullptr;
                        // A null descriptor list is reported as BAD_DESCRIPTOR, not BAD_VALUE.
                        return entry<GRALLOC1_PFN_ALLOCATE>(e, GRALLOC1_FUNCTION_ALLOCATE)(e.dev, 1, nullptr, &out);
                    },
                    GRALLOC1_ERROR_BAD_DESCRIPTOR},
        BadCallCase{{"stride_null_out"},
                    [](const BadCallEnv& e) {
                        return entry<GRALLOC1_PFN_GET_STRIDE>(e, GRALLOC1_FUNCTION_GET_STRIDE)(e.dev, e.handle,
                                                                                               nullptr);
                    },
                    GRALLOC1_ERROR_BAD_VALUE},
        BadCallCase{{"cpu_lock_null_address"},
                    [](const BadCallEnv& e) {
                        // A CPU lock with nowhere to return the address answers BAD_VALUE and
                        // leaves no lock behind.
                        return entry<GRALLOC1_PFN_LOCK>(e, GRALLOC1_FUNCTION_LOCK)(
                            e.dev, e.handle, GRALLOC1_USAGE_CPU_WRITE_OFTEN, 0, &kWhole, nullptr, -1);
                    },
                    GRALLOC1_ERROR_BAD_VALUE},
        BadCallCase{{"capabilities_null_count"},
                    [](const BadCallEnv& e) {
                        // There is no result to compare. The case passes if the call returns and
                        // the descriptor and buffer checks after it hold.
                        e.dev->getCapabilities(e.dev, nullptr, nullptr);
                        return kNoResult;
                    },
                    kNoResult}),
    zvtest::CaseName());

TEST_F(GrallocTest, OpenWithoutADevicePointerFails)
{
    start();
    // Only the gralloc open needs the out-pointer; fb0 answers 0 even without one.
    EXPECT_EQ(module_->OpenGraphicsHAL("gralloc", nullptr), -22) << "nowhere to put the device";
    EXPECT_EQ(module_->OpenGraphicsHAL("fb0", nullptr), 0) << "fb0 gives no device anyway";
}

TEST_F(GrallocTest, NullDeviceUnlockIsLogged)
{
    start();
    hw_device_t* dev = nullptr;
    ASSERT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), 0);
    auto* g = reinterpret_cast<gralloc1_device_t*>(dev);
    auto unlock = reinterpret_cast<GRALLOC1_PFN_UNLOCK>(g->getFunction(g, GRALLOC1_FUNCTION_UNLOCK));
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, GRALLOC1_USAGE_GPU_TEXTURE, 0);
    // The log is cleared first, so the count below sees only the unlock's lines.
    gpusvc::process_fake().clear_log();
    int32_t fence = 7;
    EXPECT_EQ(unlock(nullptr, reinterpret_cast<buffer_handle_t>(h), &fence), GRALLOC1_ERROR_BAD_HANDLE);
    const auto log = gpusvc::process_fake().log();
    // The message must appear exactly once, not repeated.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Gralloc1Unlock: 'device' cannot be NULL"), 1);
}

TEST_F(GrallocTest, SecondReleaseIsABadHandle)
{
    start();
    // Releases are matched by the handle the module gave out. A freed handle and a copy of a live
    // one are both refused, while the live one still releases.
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, GRALLOC1_USAGE_GPU_TEXTURE, 0);
    GrallocBufferHandle* other = allocate_ok(32, 32, kRgba8888, GRALLOC1_USAGE_GPU_TEXTURE, 0);
    ASSERT_EQ(module_->Release(reinterpret_cast<buffer_handle_t>(h)), GRALLOC1_ERROR_NONE);
    // The handle's memory is gone: the second release must not read it.
    EXPECT_EQ(module_->Release(reinterpret_cast<buffer_handle_t>(h)), GRALLOC1_ERROR_BAD_HANDLE);
    // Only other remains; the refused second release removed nothing.
    EXPECT_EQ(module_->registeredBuffers(), 1u);
    GrallocBufferHandle copy = *other;  // a handle this module did not hand out
    // The copy has the same fields as other but a different address and is refused, so the module
    // identifies a handle by its pointer, not its contents.
    EXPECT_EQ(module_->Release(reinterpret_cast<buffer_handle_t>(&copy)), GRALLOC1_ERROR_BAD_HANDLE);
    EXPECT_EQ(module_->Release(reinterpret_cast<buffer_handle_t>(other)), GRALLOC1_ERROR_NONE);
}

TEST_F(GrallocTest, ExitLogsAndClosesTheServicesInOrder)
{
    ASSERT_EQ(module_->OpenServices(), 0);
    // Clearing the calls leaves only the ones Exit makes.
    fake_.clear_calls();
    // PR_GET_NAME writes up to 16 bytes including the terminator; the zeroed buffer keeps the name
    // terminated either way.
    char name[17] = {};
    prctl(PR_GET_NAME, name);
    // Exit's order is not the reverse of start's. The task context is flushed and released first,
    // and the DMA context, created last, is destroyed just before disconnect.
    module_->Exit();
    EXPECT_FALSE(module_->started());
    EXPECT_TRUE(logged("hal_exit: gralloc1 exit from pid:" + std::to_string(getpid()) + ", " + name));
    std::vector<std::string> order;
    for (const auto& c : fake_.calls()) order.push_back(c.name);
    EXPECT_EQ(order, (std::vector<std::string>{"flush_task_context", "release_task_context", "release_event_object",
                                               "destroy_devmem_context", "destroy_dma_context", "disconnect"}));
}

TEST_F(GrallocTest, ExitStopsAtTheFirstFailure)
{
    ASSERT_EQ(module_->OpenServices(), 0);
    fake_.clear_calls();
    // Destroying the DMA context is the second-to-last step, so failing it stops the teardown
    // there: disconnect is never called, yet the module still reports not started.
    fake_.fail("destroy_dma_context", -3);
    module_->Exit();
    EXPECT_TRUE(logged("GrallocCloseServices: Failed to destroy sdma context (services error)"));
    EXPECT_TRUE(fake_.calls("disconnect").empty());
    EXPECT_FALSE(module_->started());
}

}  // namespace
}  // namespace zvgfx::test
