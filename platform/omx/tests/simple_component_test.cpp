// The component base driven through its handle as a client drives it: state
// changes, buffer ownership, flush, port disable and enable, and the requests
// it refuses.
#include "echo_component.h"

#include <gtest/gtest.h>
#include <zv_test_case.h>

#include <string>
#include <vector>

namespace {

using android::sp;

// Port buffer sizes. The refusal cases derive out-of-range lengths from kInSize.
constexpr OMX_U32 kInSize = 64;
constexpr OMX_U32 kOutSize = 128;

// Two buffers on each port; records every hook and, when asked, echoes each
// input into an output buffer.
class Probe : public EchoComponent {
public:
    // Two buffers on each port, sized kInSize and kOutSize.
    Probe(const OMX_CALLBACKTYPE* cb, OMX_PTR app, OMX_COMPONENTTYPE** handle)
        : EchoComponent("OMX.test.probe", cb, app, handle, 2, kInSize, kOutSize)
    {}

    // Hook calls in order, such as "queueFilled 0". Tests compare the whole sequence.
    std::vector<std::string> hooks;
    // Off by default, so queued buffers stay with the component until a flush, a state change or a
    // port disable returns them.
    bool echo = false;
    // Current and deepest nesting of onQueueFilled. A maxDepth above 1 would mean the hook ran
    // from inside itself.
    int depth = 0;
    int maxDepth = 0;

protected:
    void onQueueFilled(OMX_U32 portIndex) override
    {
        // Counts this call for the whole body, including any client callbacks that echoQueued
        // triggers.
        Enter enter(*this);
        hooks.push_back("queueFilled " + std::to_string(portIndex));
        if (echo) {
            echoQueued();
        }
    }
    void onPortFlushCompleted(OMX_U32 portIndex) override
    {
        hooks.push_back("flushCompleted " + std::to_string(portIndex));
    }
    void onPortEnableCompleted(OMX_U32 portIndex, bool enabled) override
    {
        hooks.push_back("enableCompleted " + std::to_string(portIndex) + (enabled ? " on" : " off"));
    }
    void onReset() override { hooks.push_back("reset"); }

private:
    // Scope guard: on entry it raises depth and lifts maxDepth to the highest depth seen, and on
    // exit it lowers depth again.
    struct Enter {
        Probe& p;
        explicit Enter(Probe& probe) : p(probe) { p.maxDepth = std::max(p.maxDepth, ++p.depth); }
        ~Enter() { --p.depth; }
    };
};

// One event as the client saw it. PrintTo lets gtest show mismatches field by field.
struct Event {
    OMX_EVENTTYPE event;
    OMX_U32 data1;
    OMX_U32 data2;
    bool operator==(const Event& o) const { return event == o.event && data1 == o.data1 && data2 == o.data2; }
};

void PrintTo(const Event& e, std::ostream* os)
{
    *os << "{event " << e.event << ", " << std::hex << e.data1 << ", " << e.data2 << "}";
}

// Expected completion event, e.g. done(OMX_CommandFlush, 1) for the flush of port 1.
Event done(OMX_COMMANDTYPE cmd, OMX_U32 param) { return {OMX_EventCmdComplete, cmd, param}; }
// Expected error event: data1 carries the error code and data2 extra detail such as the command or
// port, 0 when none.
Event error(OMX_ERRORTYPE code, OMX_U32 data2 = 0) { return {OMX_EventError, static_cast<OMX_U32>(code), data2}; }

// The client's side: collects events and returned buffers; can queue an
// output buffer again from inside FillBufferDone.
class SimpleComponent : public ::testing::Test {
protected:
    // The fixture itself is the app pointer, so the static callbacks cast it back to reach its
    // lists.
    void SetUp() override
    {
        callbacks_ = {onEvent, onEmptyDone, onFillDone};
        probe_ = new Probe(&callbacks_, this, &omx_);
        // The constructor fills in the handle, and every later call goes through omx_.
        ASSERT_NE(omx_, nullptr);
        EXPECT_EQ(probe_->initCheck(), android::OK);
    }
    void TearDown() override
    {
        probe_->prepareForDestruction();
        probe_.clear();
    }

    static OMX_ERRORTYPE onEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR)
    {
        static_cast<SimpleComponent*>(app)->events_.push_back({e, d1, d2});
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE onEmptyDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b)
    {
        static_cast<SimpleComponent*>(app)->emptied_.push_back(b);
        return OMX_ErrorNone;
    }
    // With refill_ set, queues the returned output again from inside the callback, while the hook
    // that returned it may still be running.
    static OMX_ERRORTYPE onFillDone(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE* b)
    {
        auto* me = static_cast<SimpleComponent*>(app);
        me->filled_.push_back(b);
        if (me->refill_) {
            me->refillResult_ = static_cast<OMX_COMPONENTTYPE*>(h)->FillThisBuffer(h, b);
        }
        return OMX_ErrorNone;
    }

    OMX_ERRORTYPE command(OMX_COMMANDTYPE cmd, OMX_U32 param) { return omx_->SendCommand(omx_, cmd, param, nullptr); }
    OMX_ERRORTYPE allocate(OMX_U32 port, OMX_BUFFERHEADERTYPE** b, OMX_U32 size)
    {
        return omx_->AllocateBuffer(omx_, b, port, nullptr, size);
    }
    // Allocates both slots of the port at that port's own buffer size, stopping at the first
    // failure.
    void allocatePort(OMX_U32 port)
    {
        for (OMX_BUFFERHEADERTYPE*& b : buffers_[port]) {
            ASSERT_EQ(allocate(port, &b, port == 0 ? kInSize : kOutSize), OMX_ErrorNone);
        }
    }
    void freePort(OMX_U32 port)
    {
        for (OMX_BUFFERHEADERTYPE* b : buffers_[port]) {
            ASSERT_EQ(omx_->FreeBuffer(omx_, port, b), OMX_ErrorNone);
        }
    }
    OMX_STATETYPE state()
    {
        // Starts as OMX_StateInvalid so that a failed GetState leaves a value no test expects.
        OMX_STATETYPE s = OMX_StateInvalid;
        EXPECT_EQ(omx_->GetState(omx_, &s), OMX_ErrorNone);
        return s;
    }
    // Idle completes only once the ports are populated, so the buffers are allocated between the
    // two commands. Events and hooks are then cleared, so each test sees only its own.
    void toExecuting()
    {
        ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
        allocatePort(0);
        allocatePort(1);
        ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
        ASSERT_EQ(state(), OMX_StateExecuting);
        events_.clear();
        probe_->hooks.clear();
    }

    OMX_CALLBACKTYPE callbacks_{};
    OMX_COMPONENTTYPE* omx_ = nullptr;
    sp<Probe> probe_;
    // Headers by [port][slot], null until allocated.
    OMX_BUFFERHEADERTYPE* buffers_[2][2] = {};
    std::vector<Event> events_;
    std::vector<OMX_BUFFERHEADERTYPE*> emptied_;
    std::vector<OMX_BUFFERHEADERTYPE*> filled_;
    bool refill_ = false;
    // Result of the FillThisBuffer made inside onFillDone.
    OMX_ERRORTYPE refillResult_ = OMX_ErrorNone;
};

TEST_F(SimpleComponent, LoadedToIdleWaitsForEveryEnabledPortThenBackToLoadedResets)
{
    ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    allocatePort(0);
    OMX_BUFFERHEADERTYPE* first = nullptr;
    ASSERT_EQ(allocate(1, &first, kOutSize), OMX_ErrorNone);
    // Port 1 still lacks its second buffer, so the state is unchanged and no completion event has
    // been sent.
    EXPECT_EQ(state(), OMX_StateLoaded);
    EXPECT_TRUE(events_.empty());
    ASSERT_EQ(allocate(1, &buffers_[1][1], kOutSize), OMX_ErrorNone);
    buffers_[1][0] = first;
    EXPECT_EQ(state(), OMX_StateIdle);
    EXPECT_EQ(events_, (std::vector<Event>{done(OMX_CommandStateSet, OMX_StateIdle)}));
    EXPECT_EQ(first->nAllocLen, kOutSize);
    EXPECT_EQ(first->nOutputPortIndex, 1u);

    ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
    freePort(0);
    ASSERT_EQ(omx_->FreeBuffer(omx_, 1, buffers_[1][0]), OMX_ErrorNone);
    // One output buffer remains, so Loaded has not been reached yet.
    EXPECT_EQ(state(), OMX_StateIdle);
    ASSERT_EQ(omx_->FreeBuffer(omx_, 1, buffers_[1][1]), OMX_ErrorNone);
    EXPECT_EQ(state(), OMX_StateLoaded);
    EXPECT_EQ(events_.back(), done(OMX_CommandStateSet, OMX_StateLoaded));
    // Only reset ran: nothing was queued, so no other hook fired.
    EXPECT_EQ(probe_->hooks, std::vector<std::string>{"reset"});
}

TEST_F(SimpleComponent, BuffersGoThroughTheHookAndComeBackOwnedByTheClient)
{
    toExecuting();
    probe_->echo = true;
    buffers_[0][0]->nFilledLen = 10;
    buffers_[0][0]->nTimeStamp = 33;
    ASSERT_EQ(omx_->EmptyThisBuffer(omx_, buffers_[0][0]), OMX_ErrorNone);
    // With no output queued, the echo has nothing to pair with, so the input stays with the
    // component.
    EXPECT_TRUE(emptied_.empty());
    ASSERT_EQ(omx_->FillThisBuffer(omx_, buffers_[1][1]), OMX_ErrorNone);
    // Each queue call runs the hook with its port index. The second call pairs the input with
    // buffers_[1][1].
    EXPECT_EQ(probe_->hooks, (std::vector<std::string>{"queueFilled 0", "queueFilled 1"}));
    ASSERT_EQ(emptied_, std::vector<OMX_BUFFERHEADERTYPE*>{buffers_[0][0]});
    ASSERT_EQ(filled_, std::vector<OMX_BUFFERHEADERTYPE*>{buffers_[1][1]});
    // Length 10 and timestamp 33 were copied over from the input.
    EXPECT_EQ(buffers_[1][1]->nFilledLen, 10u);
    EXPECT_EQ(buffers_[1][1]->nTimeStamp, 33);
    // Returned buffers may be queued again.
    EXPECT_EQ(omx_->EmptyThisBuffer(omx_, buffers_[0][0]), OMX_ErrorNone);
}

TEST_F(SimpleComponent, ACallbackQueueingAgainWaitsForTheRunningHook)
{
    toExecuting();
    probe_->echo = true;
    refill_ = true;
    // The first input pairs with this output, and FillBufferDone queues the output again. The
    // second input then pairs with that requeued output.
    ASSERT_EQ(omx_->FillThisBuffer(omx_, buffers_[1][0]), OMX_ErrorNone);
    ASSERT_EQ(omx_->EmptyThisBuffer(omx_, buffers_[0][0]), OMX_ErrorNone);
    ASSERT_EQ(omx_->EmptyThisBuffer(omx_, buffers_[0][1]), OMX_ErrorNone);
    EXPECT_EQ(refillResult_, OMX_ErrorNone);
    // The requeue made from inside the callback did not run the hook while the hook was still
    // running.
    EXPECT_EQ(probe_->maxDepth, 1);
    // Both returns are buffers_[1][0]. The last refill leaves it queued once more.
    EXPECT_EQ(filled_.size(), 2u);
    EXPECT_EQ(emptied_.size(), 2u);
}

TEST_F(SimpleComponent, FlushReturnsHeldBuffersThenCompletes)
{
    toExecuting();
    buffers_[1][0]->nFilledLen = 0;
    ASSERT_EQ(omx_->EmptyThisBuffer(omx_, buffers_[0][0]), OMX_ErrorNone);
    ASSERT_EQ(omx_->FillThisBuffer(omx_, buffers_[1][0]), OMX_ErrorNone);
    // With echo off, both buffers are still held. The flush returns them and completes once per
    // port, port 0 first.
    ASSERT_EQ(command(OMX_CommandFlush, OMX_ALL), OMX_ErrorNone);
    EXPECT_EQ(emptied_, std::vector<OMX_BUFFERHEADERTYPE*>{buffers_[0][0]});
    EXPECT_EQ(filled_, std::vector<OMX_BUFFERHEADERTYPE*>{buffers_[1][0]});
    EXPECT_EQ(events_, (std::vector<Event>{done(OMX_CommandFlush, 0), done(OMX_CommandFlush, 1)}));
    EXPECT_EQ(probe_->hooks,
              (std::vector<std::string>{"queueFilled 0", "queueFilled 1", "flushCompleted 0", "flushCompleted 1"}));
    // A flushed buffer is the client's again and may be queued.
    EXPECT_EQ(omx_->FillThisBuffer(omx_, buffers_[1][0]), OMX_ErrorNone);
}

TEST_F(SimpleComponent, OutputPortDisableAndEnableAroundNewBuffers)
{
    toExecuting();
    ASSERT_EQ(omx_->FillThisBuffer(omx_, buffers_[1][0]), OMX_ErrorNone);
    // The disable returns the held output at once but completes only after the client frees every
    // buffer of the port.
    ASSERT_EQ(command(OMX_CommandPortDisable, 1), OMX_ErrorNone);
    EXPECT_EQ(filled_, std::vector<OMX_BUFFERHEADERTYPE*>{buffers_[1][0]});
    EXPECT_TRUE(events_.empty());
    freePort(1);
    EXPECT_EQ(events_, std::vector<Event>{done(OMX_CommandPortDisable, 1)});

    // The enable completes once the port is populated again. The hook has reported off for the
    // disable and on for the enable.
    ASSERT_EQ(command(OMX_CommandPortEnable, 1), OMX_ErrorNone);
    allocatePort(1);
    EXPECT_EQ(events_.back(), done(OMX_CommandPortEnable, 1));
    EXPECT_EQ(probe_->hooks,
              (std::vector<std::string>{"queueFilled 1", "enableCompleted 1 off", "enableCompleted 1 on"}));
    // buffers_[1][0] now holds the header allocated after the enable.
    EXPECT_EQ(omx_->FillThisBuffer(omx_, buffers_[1][0]), OMX_ErrorNone);
}

TEST_F(SimpleComponent, ExecutingToIdleReturnsEverythingHeld)
{
    toExecuting();
    ASSERT_EQ(omx_->EmptyThisBuffer(omx_, buffers_[0][1]), OMX_ErrorNone);
    ASSERT_EQ(omx_->FillThisBuffer(omx_, buffers_[1][1]), OMX_ErrorNone);
    // Going to Idle returns each held buffer before the completion event.
    ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    EXPECT_EQ(state(), OMX_StateIdle);
    EXPECT_EQ(emptied_.size(), 1u);
    EXPECT_EQ(filled_.size(), 1u);
    EXPECT_EQ(events_, std::vector<Event>{done(OMX_CommandStateSet, OMX_StateIdle)});
    // Idle refuses any new queueing.
    EXPECT_EQ(omx_->EmptyThisBuffer(omx_, buffers_[0][1]), OMX_ErrorIncorrectStateOperation);
}

// Requests that do not fit: each answers its error (or error event) and
// leaves the component working.
struct Refusal : zvtest::NamedCase<Refusal> {
    // True runs the request in Executing with all buffers allocated. False runs it in Loaded,
    // where buffers_ holds only nulls.
    bool executing;
    OMX_ERRORTYPE (*request)(OMX_COMPONENTTYPE* omx, OMX_BUFFERHEADERTYPE* (&b)[2][2]);
    // What the call itself returns. events lists what the client must then receive, and an empty
    // list means no event at all.
    OMX_ERRORTYPE result;
    std::vector<Event> events;
};

class SimpleComponentRefuses : public SimpleComponent, public ::testing::WithParamInterface<Refusal> {};

// A header the component never handed out.
OMX_BUFFERHEADERTYPE gForeign{};

const Refusal kRefusals[] = {
    {{"LoadedToExecuting"},
     false,
     [](OMX_COMPONENTTYPE* c, auto&) { return c->SendCommand(c, OMX_CommandStateSet, OMX_StateExecuting, nullptr); },
     OMX_ErrorNone,
     {error(OMX_ErrorIncorrectStateTransition)}},
    {{"SameState"},
     true,
     [](OMX_COMPONENTTYPE* c, auto&) { return c->SendCommand(c, OMX_CommandStateSet, OMX_StateExecuting, nullptr); },
     OMX_ErrorNone,
     {error(OMX_ErrorSameState)}},
    {{"PauseState"},
     true,
     [](OMX_COMPONENTTYPE* c, auto&) { return c->SendCommand(c, OMX_CommandStateSet, OMX_StatePause, nullptr); },
     OMX_ErrorIncorrectStateTransition,
     {}},
    {{"FlushPortPastTheLast"},
     true,
     [](OMX_COMPONENTTYPE* c, auto&) { return c->SendCommand(c, OMX_CommandFlush, 2, nullptr); },
     OMX_ErrorBadPortIndex,
     {}},
    {{"FlushInLoaded"},
     false,
     [](OMX_COMPONENTTYPE* c, auto&) { return c->SendCommand(c, OMX_CommandFlush, 0, nullptr); },
     OMX_ErrorNone,
     {error(OMX_ErrorIncorrectStateOperation, OMX_CommandFlush)}},
    {{"EnableAnEnabledPort"},
     true,
     [](OMX_COMPONENTTYPE* c, auto&) { return c->SendCommand(c, OMX_CommandPortEnable, 0, nullptr); },
     OMX_ErrorNone,
     {error(OMX_ErrorIncorrectStateOperation, 0)}},
    {{"UnknownCommand"},
     true,
     [](OMX_COMPONENTTYPE* c, auto&) { return c->SendCommand(c, static_cast<OMX_COMMANDTYPE>(77), 0, nullptr); },
     OMX_ErrorBadParameter,
     {}},
    {{"EmptyAForeignHeader"},
     true,
     [](OMX_COMPONENTTYPE* c, auto&) { return c->EmptyThisBuffer(c, &gForeign); },
     OMX_ErrorBadParameter,
     {}},
    {{"EmptyAnOutputBuffer"},
     true,
     [](OMX_COMPONENTTYPE* c, auto& b) { return c->EmptyThisBuffer(c, b[1][0]); },
     OMX_ErrorBadParameter,
     {}},
    {{"FillAnInputBuffer"},
     true,
     [](OMX_COMPONENTTYPE* c, auto& b) { return c->FillThisBuffer(c, b[0][0]); },
     OMX_ErrorBadParameter,
     {}},
    {{"EmptyWithDataPastTheBuffer"},
     true,
     [](OMX_COMPONENTTYPE* c, auto& b) {
         // Offset 8 plus length 64 - 7 = 57 reaches byte 65, one past the 64-byte buffer.
         b[0][0]->nOffset = 8;
         b[0][0]->nFilledLen = kInSize - 7;
         return c->EmptyThisBuffer(c, b[0][0]);
     },
     OMX_ErrorBadParameter,
     {}},
    {{"EmptyTwice"},
     true,
     [](OMX_COMPONENTTYPE* c, auto& b) {
         // The first call succeeds and, with echo off, leaves the buffer with the component. The
         // second call finds it already queued.
         c->EmptyThisBuffer(c, b[0][0]);
         return c->EmptyThisBuffer(c, b[0][0]);
     },
     OMX_ErrorIncorrectStateOperation,
     {}},
    {{"FreeABufferTheComponentHolds"},
     true,
     [](OMX_COMPONENTTYPE* c, auto& b) {
         // With echo off, the component keeps this output, so freeing it is refused.
         c->FillThisBuffer(c, b[1][0]);
         return c->FreeBuffer(c, 1, b[1][0]);
     },
     OMX_ErrorIncorrectStateOperation,
     {}},
    {{"FreeOnAWorkingPort"},
     true,
     [](OMX_COMPONENTTYPE* c, auto& b) { return c->FreeBuffer(c, 1, b[1][0]); },
     OMX_ErrorNone,
     {error(OMX_ErrorPortUnpopulated, 1)}},
    {{"AllocateWhenNotPopulating"},
     true,
     [](OMX_COMPONENTTYPE* c, auto&) {
         // Port 0 already holds both buffers in Executing, so no allocation is taken.
         OMX_BUFFERHEADERTYPE* b = nullptr;
         return c->AllocateBuffer(c, &b, 0, nullptr, kInSize);
     },
     OMX_ErrorIncorrectStateOperation,
     {}},
    {{"UseANullBuffer"},
     false,
     [](OMX_COMPONENTTYPE* c, auto&) {
         // A null data pointer offered with a non-zero size.
         OMX_BUFFERHEADERTYPE* b = nullptr;
         return c->UseBuffer(c, &b, 0, nullptr, kInSize, nullptr);
     },
     OMX_ErrorBadParameter,
     {}},
};

TEST_P(SimpleComponentRefuses, AnswersItsErrorAndKeepsWorking)
{
    const Refusal& r = GetParam();
    if (r.executing) {
        toExecuting();
    }
    // The state is read before and after the request, and a refusal must leave it unchanged.
    const OMX_STATETYPE before = state();
    EXPECT_EQ(r.request(omx_, buffers_), r.result);
    EXPECT_EQ(events_, r.events);
    EXPECT_EQ(state(), before);
}

// CaseName names each instance after the name in its Refusal entry.
INSTANTIATE_TEST_SUITE_P(Requests, SimpleComponentRefuses, ::testing::ValuesIn(kRefusals), zvtest::CaseName());

// Buffer sizes and counts are checked against the port definition.
TEST_F(SimpleComponent, PopulatingChecksSizeAndCount)
{
    ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    OMX_BUFFERHEADERTYPE* b = nullptr;
    // One byte under the port's buffer size is refused.
    EXPECT_EQ(allocate(0, &b, kInSize - 1), OMX_ErrorBadParameter);
    // Index 2 is past the last port, since the component has only ports 0 and 1.
    EXPECT_EQ(allocate(2, &b, kInSize), OMX_ErrorBadPortIndex);
    allocatePort(0);
    // Port 0 already holds its two buffers, so a third is refused.
    EXPECT_EQ(allocate(0, &b, kInSize), OMX_ErrorIncorrectStateOperation);

    OMX_PARAM_PORTDEFINITIONTYPE def{};
    def.nSize = sizeof(def);
    def.nPortIndex = 0;
    ASSERT_EQ(omx_->GetParameter(omx_, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
    EXPECT_EQ(def.bPopulated, OMX_TRUE);
    // Changing the count of a port that is already populated is refused.
    def.nBufferCountActual = 3;
    EXPECT_EQ(omx_->SetParameter(omx_, OMX_IndexParamPortDefinition, &def), OMX_ErrorIncorrectStateOperation);
    // An nSize one byte short of the record makes GetParameter reject it.
    def.nSize = sizeof(def) - 1;
    EXPECT_EQ(omx_->GetParameter(omx_, OMX_IndexParamPortDefinition, &def), OMX_ErrorBadParameter);
}

}  // namespace
