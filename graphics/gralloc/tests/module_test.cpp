// Module start, open names and app hints, and teardown.
#include "gralloc_fixture.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <zv_test_case.h>

namespace zvgfx::test {
namespace {

struct StartCase : zvtest::NamedCase<StartCase> {
    const char* call;
    int skip;
    const char* message;
    std::vector<std::string> released;  // what the failed start gives back, in order
};

class StartFailure : public GrallocTest, public testing::WithParamInterface<StartCase> {};

TEST_P(StartFailure, ModuleAnswersEveryOpenWithNotStarted)
{
    const StartCase& c = GetParam();
    fake_.fail("svm_supported", 1, 0, true);
    fake_.fail(c.call, -3, c.skip);
    EXPECT_EQ(module_->OpenServices(), -14);
    EXPECT_FALSE(module_->started());
    EXPECT_TRUE(logged(c.message)) << c.message;
    EXPECT_TRUE(logged("hal_init: Failed to open services (err=-14)"));
    std::vector<std::string> released;
    for (const auto& call : fake_.calls())
        if (call.name.rfind("release_", 0) == 0 || call.name.rfind("destroy_", 0) == 0 || call.name == "disconnect")
            released.push_back(call.name);
    EXPECT_EQ(released, c.released);
    hw_device_t* dev = nullptr;
    EXPECT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), -25);
    EXPECT_EQ(dev, nullptr);
    EXPECT_TRUE(logged("OpenGraphicsHAL: Graphics HAL not initialized"));
    GrallocBufferHandle* h = nullptr;
    EXPECT_EQ(allocate(16, 16, kRgba8888, 0x100, 0x200, &h), GRALLOC1_ERROR_UNSUPPORTED);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartFailure,
    testing::Values(
        StartCase{{"connect"}, "connect", 0, "GrallocOpenServices: Failed to open services connection (services error)",
                  {}},
        StartCase{{"task_context"}, "acquire_task_context", 0,
                  "GrallocOpenServices: Failed to get Services process global task context (services error)",
                  {"disconnect"}},
        StartCase{{"devmem_context"}, "create_devmem_context", 0,
                  "GrallocOpenServices: Failed to create device memory context (services error)",
                  {"release_task_context", "disconnect"}},
        StartCase{{"general_heap"}, "find_heap", 0, "GrallocOpenServices: Failed to find 'General' heap (services error)",
                  {"destroy_devmem_context", "release_task_context", "disconnect"}},
        StartCase{{"svm_heap"}, "find_heap", 1,
                  "GrallocOpenServices: Failed to find 'General SVM' heap (services error)",
                  {"destroy_devmem_context", "release_task_context", "disconnect"}},
        StartCase{{"event_object"}, "acquire_event_object", 0,
                  "GrallocOpenServices: Failed to get event object (services error)",
                  {"destroy_devmem_context", "release_task_context", "disconnect"}},
        StartCase{{"dma_context"}, "create_dma_context", 0,
                  "GrallocOpenServices: Failed to create sdma context (services error)",
                  {"release_event_object", "destroy_devmem_context", "release_task_context", "disconnect"}}),
    zvtest::CaseName());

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
    ASSERT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), 0);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->tag, static_cast<uint32_t>(HARDWARE_DEVICE_TAG));
    EXPECT_EQ(module_->sdmaHint(), 1u);
    EXPECT_EQ(module_->debugVerboseHint(), 1u);
    EXPECT_EQ(module_->implementationFormatHint(), 0u);
    EXPECT_EQ(module_->ycbcrFormatHint(), 0u);
    const auto hints = fake_.calls("get_app_hint");
    ASSERT_EQ(hints.size(), 4u);
    for (const auto& h : hints) EXPECT_EQ(h.flags, 3u) << h.annotation << " is read as unsigned";
    ASSERT_EQ(fake_.calls("create_app_hint_state").size(), 1u);
    EXPECT_EQ(fake_.calls("create_app_hint_state")[0].flags, 11u);

    // Every open reads the hints again.
    fake_.set_hint("GrallocSDMA", "0");
    fake_.set_hint("HintImplementationFormat", "0x22");
    fake_.set_hint("HintYCbCrFormat", "17");
    fake_.set_hint("GrallocDebugVerbose", "0");
    ASSERT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), 0);
    EXPECT_EQ(module_->sdmaHint(), 0u);
    EXPECT_EQ(module_->implementationFormatHint(), 0x22u);
    EXPECT_EQ(module_->ycbcrFormatHint(), 17u);
    EXPECT_EQ(module_->debugVerboseHint(), 0u);

    hw_device_t* fb = reinterpret_cast<hw_device_t*>(&fb);
    EXPECT_EQ(module_->OpenGraphicsHAL("fb0", &fb), 0);
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(module_->OpenGraphicsHAL("gpu0", &dev), -22);
    EXPECT_TRUE(logged("OpenGraphicsHAL: Invalid open ID 'gpu0'"));
    EXPECT_EQ(module_->OpenGraphicsHAL(nullptr, &dev), -22);
}

TEST_F(GrallocTest, DeviceFunctionTableReachesTheModule)
{
    start();
    hw_device_t* dev = nullptr;
    ASSERT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), 0);
    auto* g = reinterpret_cast<gralloc1_device_t*>(dev);
    auto create = reinterpret_cast<GRALLOC1_PFN_CREATE_DESCRIPTOR>(g->getFunction(g, GRALLOC1_FUNCTION_CREATE_DESCRIPTOR));
    auto dims = reinterpret_cast<GRALLOC1_PFN_SET_DIMENSIONS>(g->getFunction(g, GRALLOC1_FUNCTION_SET_DIMENSIONS));
    auto format = reinterpret_cast<GRALLOC1_PFN_SET_FORMAT>(g->getFunction(g, GRALLOC1_FUNCTION_SET_FORMAT));
    auto alloc = reinterpret_cast<GRALLOC1_PFN_ALLOCATE>(g->getFunction(g, GRALLOC1_FUNCTION_ALLOCATE));
    auto release = reinterpret_cast<GRALLOC1_PFN_RELEASE>(g->getFunction(g, GRALLOC1_FUNCTION_RELEASE));
    auto unlock = reinterpret_cast<GRALLOC1_PFN_UNLOCK>(g->getFunction(g, GRALLOC1_FUNCTION_UNLOCK));
    ASSERT_TRUE(create && dims && format && alloc && release && unlock);
    EXPECT_EQ(g->getFunction(g, 9999), nullptr);
    gralloc1_buffer_descriptor_t d = 0;
    ASSERT_EQ(create(g, &d), 0);
    EXPECT_EQ(dims(g, d + 1, 4, 4), GRALLOC1_ERROR_BAD_DESCRIPTOR);
    ASSERT_EQ(dims(g, d, 32, 8), 0);
    ASSERT_EQ(format(g, d, kRgba8888), 0);
    buffer_handle_t h = nullptr;
    ASSERT_EQ(alloc(g, 1, &d, &h), 0);
    EXPECT_EQ(gralloc_handle_cast(h)->width, 32);
    EXPECT_EQ(unlock(nullptr, h, nullptr), GRALLOC1_ERROR_BAD_HANDLE) << "a null device";
    EXPECT_EQ(release(g, h), 0);
}

TEST_F(GrallocTest, ExitLogsAndClosesTheServicesInOrder)
{
    ASSERT_EQ(module_->OpenServices(), 0);
    fake_.clear_calls();
    char name[17] = {};
    prctl(PR_GET_NAME, name);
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
    fake_.fail("destroy_dma_context", -3);
    module_->Exit();
    EXPECT_TRUE(logged("GrallocCloseServices: Failed to destroy sdma context (services error)"));
    EXPECT_TRUE(fake_.calls("disconnect").empty());
    EXPECT_FALSE(module_->started());
}

}  // namespace
}  // namespace zvgfx::test
