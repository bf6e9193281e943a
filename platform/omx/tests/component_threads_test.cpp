// Clients on two threads: one queues input buffers while the other queues
// output buffers and flushes, against a component that pairs them up in its
// hook. Every buffer comes back exactly once and the hooks never overlap.
#include "echo_component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Buffers per port, given to the component. At the end each client list must hold exactly this
// many distinct headers.
constexpr OMX_U32 kBuffers = 4;
// Inputs the input thread queues. Each input gets its round number as its timestamp.
constexpr int kRounds = 300;

// Counts the hooks running at once.
class Pairing : public EchoComponent {
public:
    Pairing(const OMX_CALLBACKTYPE* cb, OMX_PTR app, OMX_COMPONENTTYPE** handle)
        : EchoComponent("OMX.test.pairing", cb, app, handle, kBuffers, 16, 16)
    {}
    // Number of onQueueFilled calls in progress. It is atomic because both client threads drive
    // the component at the same time.
    std::atomic<int> inHook{0};
    // Set when a hook finds another hook already running. The test expects it to stay false.
    std::atomic<bool> overlapped{false};

protected:
    void onQueueFilled(OMX_U32) override
    {
        // The pre-increment gives 1 only when no other hook is inside, so any larger value means
        // two calls overlap.
        if (++inHook != 1) {
            overlapped = true;
        }
        // Pairs queued inputs with queued outputs and returns both, which runs the client
        // callbacks below.
        echoQueued();
        --inHook;
    }
};

// State the two test threads share with the callbacks. The callbacks and take() lock mutex because
// a buffer may come back on either thread.
struct Client {
    std::mutex mutex;
    // Headers the client owns, per port. A callback pushes a returned header here so that take()
    // can hand it out again.
    std::vector<OMX_BUFFERHEADERTYPE*> freeIn, freeOut;
    // Total returns per port, compared after the run with how many were queued.
    int returnedIn = 0, returnedOut = 0;

    static OMX_ERRORTYPE onEvent(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR)
    {
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE onEmpty(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b)
    {
        auto* c = static_cast<Client*>(app);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->freeIn.push_back(b);
        ++c->returnedIn;
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE onFill(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b)
    {
        auto* c = static_cast<Client*>(app);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->freeOut.push_back(b);
        ++c->returnedOut;
        return OMX_ErrorNone;
    }
    // Pops the last free header, or gives nullptr when none is free, so a caller yields and tries
    // again.
    OMX_BUFFERHEADERTYPE* take(std::vector<OMX_BUFFERHEADERTYPE*>& from)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (from.empty()) {
            return nullptr;
        }
        OMX_BUFFERHEADERTYPE* b = from.back();
        from.pop_back();
        return b;
    }
};

TEST(ComponentThreads, TwoClientThreadsAndFlushesLoseNoBuffer)
{
    Client client;
    OMX_CALLBACKTYPE callbacks{Client::onEvent, Client::onEmpty, Client::onFill};
    OMX_COMPONENTTYPE* omx = nullptr;
    android::sp<Pairing> component = new Pairing(&callbacks, &client, &omx);
    // The switch to Idle finishes only once both ports hold all their buffers, which the loop
    // below allocates before Executing is requested.
    ASSERT_EQ(omx->SendCommand(omx, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    for (OMX_U32 port = 0; port < 2; ++port) {
        for (OMX_U32 i = 0; i < kBuffers; ++i) {
            OMX_BUFFERHEADERTYPE* b = nullptr;
            ASSERT_EQ(omx->AllocateBuffer(omx, &b, port, nullptr, 16), OMX_ErrorNone);
            (port == 0 ? client.freeIn : client.freeOut).push_back(b);
        }
    }
    ASSERT_EQ(omx->SendCommand(omx, OMX_CommandStateSet, OMX_StateExecuting, nullptr), OMX_ErrorNone);

    // The output side keeps buffers coming (and flushes now and then) until
    // every input has been queued; both loops are bounded.
    constexpr long kMaxSpins = 20000000;
    // Successful queue calls per port, compared after join with the returned counts.
    std::atomic<int> queuedIn{0}, queuedOut{0};
    std::atomic<bool> inputsDone{false};
    std::thread inputs([&] {
        long spins = 0;
        // n advances only when a buffer was queued, while spins also counts empty tries, so the
        // loop ends after kRounds inputs or kMaxSpins tries.
        for (int n = 0; n < kRounds && spins < kMaxSpins; ++spins) {
            if (OMX_BUFFERHEADERTYPE* b = client.take(client.freeIn)) {
                b->nTimeStamp = n++;
                ASSERT_EQ(omx->EmptyThisBuffer(omx, b), OMX_ErrorNone);
                ++queuedIn;
            } else {
                std::this_thread::yield();
            }
        }
        // Stops the output thread. It is set even when the spin bound ended the loop.
        inputsDone = true;
    });
    std::thread outputs([&] {
        // Outputs must keep arriving: an input is returned only when paired with an output, so
        // without them freeIn would stay empty.
        for (long spins = 0; !inputsDone && spins < kMaxSpins; ++spins) {
            if (OMX_BUFFERHEADERTYPE* b = client.take(client.freeOut)) {
                ASSERT_EQ(omx->FillThisBuffer(omx, b), OMX_ErrorNone);
                // Every 50th queued output (50, 100, 150, ...) also flushes both ports, returning
                // held buffers in mid-stream while inputs still arrive.
                if (++queuedOut % 50 == 0) {
                    ASSERT_EQ(omx->SendCommand(omx, OMX_CommandFlush, OMX_ALL, nullptr), OMX_ErrorNone);
                }
            } else {
                std::this_thread::yield();
            }
        }
    });
    inputs.join();
    outputs.join();
    // Hands back whatever the component still holds, so every queued buffer should be returned
    // before the counts are compared.
    ASSERT_EQ(omx->SendCommand(omx, OMX_CommandFlush, OMX_ALL, nullptr), OMX_ErrorNone);

    EXPECT_EQ(queuedIn.load(), kRounds);
    std::lock_guard<std::mutex> lock(client.mutex);
    EXPECT_EQ(client.returnedIn, queuedIn.load());
    EXPECT_EQ(client.returnedOut, queuedOut.load());
    // kBuffers distinct headers in each free list means every buffer of the port ended up back
    // with the client.
    EXPECT_EQ(std::set<OMX_BUFFERHEADERTYPE*>(client.freeIn.begin(), client.freeIn.end()).size(), kBuffers);
    EXPECT_EQ(std::set<OMX_BUFFERHEADERTYPE*>(client.freeOut.begin(), client.freeOut.end()).size(), kBuffers);
    EXPECT_FALSE(component->overlapped.load());
}

}  // namespace
