// The harness drives a component as the media framework does: state
// changes with their buffers, input and output buffers going round, native
// (gralloc) output buffers and the output port's reconfiguration. Driven
// against the probe component, which echoes each input into an output.
#include <gralloc_buffer_handle.h>
#include <omx_harness.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zvomx::cmdComplete;
using zvomx::Component;
using zvomx::PluginLibrary;

// Fixture for every test: the probe plugin library is loaded and an h264 decoder instance is
// created before the test body runs.
class OmxHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test here when the plugin did not load, and prints the
        // loader's error.
        ASSERT_NE(library_.plugin(), nullptr) << library_.error();
        ASSERT_EQ(component_.create("OMX.zv.h264.decoder"), OMX_ErrorNone);
    }

    // Declared before component_ so it is constructed first, because component_'s initializer
    // reads library_.plugin(); swapping the two would give the component a plugin from a library
    // not yet loaded.
    PluginLibrary library_{ZV_PLUGIN_PROBE};
    Component component_{library_.plugin()};
};

TEST_F(OmxHarness, InputsComeBackAsOutputsWithTheirTimestampsAndFlags)
{
    // The expectations below show what start with the default buffers does: the client holds all 4
    // input and 2 output buffers, and queueOutputs then hands both outputs to the component.
    ASSERT_EQ(component_.start(), OMX_ErrorNone);
    EXPECT_EQ(component_.state(), OMX_StateExecuting);
    EXPECT_EQ(component_.heldInputs(), 4u);
    EXPECT_EQ(component_.heldOutputs(), 2u);
    ASSERT_EQ(component_.queueOutputs(), OMX_ErrorNone);
    EXPECT_EQ(component_.heldOutputs(), 0u);

    // The literal is 6 bytes with its terminator; only the first 5 are queued, with time stamp
    // 4000 and the EOS flag.
    const char payload[] = "frame";
    ASSERT_EQ(component_.queueInput(payload, 5, 4000, OMX_BUFFERFLAG_EOS), OMX_ErrorNone);
    const auto outputs = component_.takeOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].filledLen, 5u);
    EXPECT_EQ(outputs[0].timeStamp, 4000);
    EXPECT_EQ(outputs[0].flags, static_cast<OMX_U32>(OMX_BUFFERFLAG_EOS));
    EXPECT_EQ(std::memcmp(outputs[0].header->pBuffer, payload, 5), 0);
    // The input comes back emptied, so the client again holds all 4 inputs.
    EXPECT_EQ(component_.takeEmptied().size(), 1u);
    EXPECT_EQ(component_.heldInputs(), 4u);

    // One output left: the rest of the inputs stay with the component until
    // the client holds none.
    int queued = 0;
    // queueInput runs before the queued < 10 guard. Trace: the first call fills the last output
    // and its input comes back; the next four stay with the component; the sixth finds no held
    // input and returns OMX_ErrorNotReady, leaving queued at 5.
    while (component_.queueInput("x", 1, queued) == OMX_ErrorNone && queued < 10) {
        ++queued;
    }
    EXPECT_EQ(queued, 5);
    EXPECT_EQ(component_.queueInput("x", 1, 0), OMX_ErrorNotReady);
    const char big[2048] = {};
    // With no input held the answer is OMX_ErrorNotReady whatever the payload's length.
    EXPECT_EQ(component_.queueInput(big, sizeof(big), 0), OMX_ErrorNotReady);
}

TEST_F(OmxHarness, StopReturnsWhatTheComponentHeldAndFreesEverything)
{
    // Here the buffers are ALLOCATED; no outputs are queued, so both inputs stay with the
    // component.
    ASSERT_EQ(component_.start(Component::Buffers::ALLOCATED), OMX_ErrorNone);
    ASSERT_EQ(component_.queueInput("a", 1, 1), OMX_ErrorNone);
    ASSERT_EQ(component_.queueInput("b", 1, 2), OMX_ErrorNone);
    EXPECT_EQ(component_.heldInputs(), 2u);
    // Stopping goes through Idle to Loaded; the two held inputs come back and both ports end with
    // no buffers.
    ASSERT_EQ(component_.stop(), OMX_ErrorNone);
    EXPECT_EQ(component_.state(), OMX_StateLoaded);
    EXPECT_EQ(component_.takeEmptied().size(), 2u);
    EXPECT_TRUE(component_.buffers(0).empty());
    EXPECT_TRUE(component_.buffers(1).empty());
    // The events cover the whole run in order: two state changes for start and two for stop.
    EXPECT_EQ(component_.takeEvents(),
              (std::vector<zvomx::Event>{
                  cmdComplete(OMX_CommandStateSet, OMX_StateIdle), cmdComplete(OMX_CommandStateSet, OMX_StateExecuting),
                  cmdComplete(OMX_CommandStateSet, OMX_StateIdle), cmdComplete(OMX_CommandStateSet, OMX_StateLoaded)}));
    // And it starts again.
    EXPECT_EQ(component_.start(), OMX_ErrorNone);
}

TEST_F(OmxHarness, NativeOutputBuffersCarryTheirGrallocHandles)
{
    // NATIVE gives the output port gralloc-backed buffers; the input port keeps plain ones.
    ASSERT_EQ(component_.start(Component::Buffers::NATIVE), OMX_ErrorNone);
    OMX_PARAM_PORTDEFINITIONTYPE def;
    ASSERT_EQ(component_.portDefinition(1, &def), OMX_ErrorNone);
    ASSERT_EQ(component_.buffers(1).size(), 2u);
    for (OMX_BUFFERHEADERTYPE* header : component_.buffers(1)) {
        const auto graphic = component_.graphicBuffer(header);
        ASSERT_NE(graphic, nullptr);
        // Each native header's pBuffer is the gralloc handle itself, and its nAllocLen is the
        // port's nBufferSize.
        EXPECT_EQ(header->pBuffer, reinterpret_cast<const OMX_U8*>(graphic->handle));
        EXPECT_EQ(header->nAllocLen, def.nBufferSize);
        const auto* handle = zvgfx::gralloc_handle_cast(graphic->handle);
        ASSERT_NE(handle, nullptr);
        const uint64_t paddr = handle->paddr;
        EXPECT_NE(paddr, 0u);
        EXPECT_EQ(handle->width, 64);
        EXPECT_EQ(handle->height, 48);
    }
    // An input-port buffer has no graphic buffer.
    EXPECT_EQ(component_.graphicBuffer(component_.buffers(0)[0]), nullptr);
}

TEST_F(OmxHarness, ReconfiguringTheOutputPortSwapsItsBuffers)
{
    ASSERT_EQ(component_.start(), OMX_ErrorNone);
    ASSERT_EQ(component_.queueOutputs(), OMX_ErrorNone);
    const auto before = component_.buffers(1);
    // Drains the start's events so that only the reconfiguration's events are compared below.
    component_.takeEvents();
    // Port 1 is disabled and then enabled again, with native buffers replacing the plain ones
    // queued above.
    ASSERT_EQ(component_.reconfigureOutput(Component::Buffers::NATIVE), OMX_ErrorNone);
    EXPECT_EQ(component_.takeEvents(), (std::vector<zvomx::Event>{cmdComplete(OMX_CommandPortDisable, 1),
                                                                  cmdComplete(OMX_CommandPortEnable, 1)}));
    // The old buffers came back empty; the new ones are all queued.
    const auto returned = component_.takeOutputs();
    // Both old outputs had been queued, so both come back, unfilled.
    ASSERT_EQ(returned.size(), 2u);
    EXPECT_EQ(returned[0].filledLen, 0u);
    EXPECT_EQ(component_.buffers(1).size(), 2u);
    EXPECT_EQ(component_.heldOutputs(), 0u);
    EXPECT_NE(component_.graphicBuffer(component_.buffers(1)[0]), nullptr);
    // One input round trip shows that the new native buffers are in use.
    ASSERT_EQ(component_.queueInput("z", 1, 9), OMX_ErrorNone);
    ASSERT_EQ(component_.takeOutputs().size(), 1u);
}

}  // namespace
