// A peer that asks the display server or the composer module's endpoint for
// duplex communication and names a back address that never lets the
// connect-back finish: a listener whose backlog is full, or one that answers
// a byte at a time. The endpoint gives the back address up within its
// connection set-up limit, drops the peer and goes on serving the other end;
// Stop, Destroy and hwc_close return within that limit.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "composer_harness.h"
#include "display_protocol.h"
#include "ipc_test_util.h"
#include "log_capture.h"
#include "screen_relay_api.h"
#include "zv_test_case.h"
#include "zvsim_client.h"

namespace zvgfx {
namespace {

using zvgfx_test::BackAddress;
using zvgfx_test::Clock;
using zvgfx_test::MsSince;
using zvgfx_test::WaitFor;

// The endpoints' connection set-up limit, and time to spare for a loaded
// machine.
constexpr int kSetUpLimitMs = SocketManager::kSetUpLimitMs;
constexpr int kSpareMs = 2000;
// The other end needs a little more once the peer is dropped: its own
// connection attempts then go through.
constexpr int kServedWithinMs = kSetUpLimitMs + 3000;
// The hostile back address gives up on its own well after all of these.
constexpr int kHostileLifeMs = 8000;

std::atomic<int> g_frames{0};
int OnFrame(void*) { return ++g_frames, 0; }

enum class Endpoint { DisplayServer, Composer };

struct ConnectBackCase : zvtest::NamedCase<ConnectBackCase> {
    Endpoint endpoint;
    BackAddress back;
    int stopWithinMs;  // Stop, Destroy or hwc_close while the endpoint connects back
};

class HostileConnectBack : public testing::TestWithParam<ConnectBackCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available());
        zvgfx_test::OwnNetworkNamespace();
        g_frames = 0;
        ASSERT_EQ(hwc.Open(), 0);
        hwc.RegisterProcs();
        ASSERT_TRUE(hwc.AllocateTargets(2, 64, 32));
    }
    void TearDown() override { EndPeer(); }

    bool AtServer() const { return GetParam().endpoint == Endpoint::DisplayServer; }

    // A display server that has reached the composer.
    void* StartServer()
    {
        void* server = CreateScreenRelay(SCREEN_RELAY_MODE_ASYNC);
        if (server != nullptr && ScreenRelayInit(server, OnFrame, 0)) ScreenRelayRun(server);
        return server;
    }

    // The peer asks the endpoint for duplex communication; returns once the
    // endpoint is connecting back.
    void AskDuplex()
    {
        backName = zvgfx_test::UniqueName("hostile-back");
        back = std::make_unique<zvgfx_test::HostileBackAddress>(GetParam().back, backName, kHostileLifeMs);
        ASSERT_TRUE(back->ok);
        peer = zvgfx_test::AskDuplex(AtServer() ? kScreenRelayEndpoint.name : kHwcClientEndpoint.name, backName);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(WaitFor([this] { return log.Has("ZvGfxSocketIPC", "connect to callee_addr: " + backName); }, 5000));
        start = Clock::now();
    }
    void EndPeer()
    {
        if (peer >= 0) close(peer);
        peer = -1;
        back.reset();
    }

    // Composes frames into the two targets in turn until one reached the
    // server's callback; false after timeoutMs.
    bool PresentUntilServed(int timeoutMs)
    {
        const auto begin = Clock::now();
        for (int i = 0; g_frames == 0; ++i) {
            if (MsSince(begin) > timeoutMs) return false;
            const int release = hwc.Present(i % 2);
            if (release >= 0) close(release);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    zvgfx_test::PropertyFile props{""};
    zvgfx_test::LogCapture log;
    zvgfx_test::ComposerHarness hwc;
    std::string backName;
    std::unique_ptr<zvgfx_test::HostileBackAddress> back;
    int peer = -1;
    Clock::time_point start;
};

TEST_P(HostileConnectBack, PeerIsDroppedAndTheOtherEndServed)
{
    void* server = AtServer() ? StartServer() : nullptr;
    AskDuplex();
    // At the composer: the server's first connection waits for the
    // composer's event thread.
    if (!AtServer()) server = StartServer();
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(PresentUntilServed(kServedWithinMs));
    EXPECT_LT(MsSince(start), kServedWithinMs);
    EXPECT_TRUE(zvgfx_test::PeerClosed(peer, 0)) << "the peer whose back address failed is dropped";
    EXPECT_TRUE(ScreenRelayStop(server));
    DestroyScreenRelay(server);
}

TEST_P(HostileConnectBack, StopDestroyAndCloseReturnInTime)
{
    if (!AtServer()) {
        AskDuplex();
        hwc.Close();
        EXPECT_LT(MsSince(start), GetParam().stopWithinMs) << "hwc_close";
        return;
    }
    for (bool stopFirst : {true, false}) {
        void* server = StartServer();
        ASSERT_NE(server, nullptr);
        AskDuplex();
        if (stopFirst) EXPECT_TRUE(ScreenRelayStop(server));
        DestroyScreenRelay(server);
        EXPECT_LT(MsSince(start), GetParam().stopWithinMs) << (stopFirst ? "stop, then destroy" : "destroy");
        EndPeer();
    }
}

// A full backlog is waited for in steps that a stop ends at once; a
// trickling answer is read until the set-up limit runs out.
INSTANTIATE_TEST_SUITE_P(
    BackAddresses, HostileConnectBack,
    testing::Values(
        ConnectBackCase{{"server_full_backlog"}, Endpoint::DisplayServer, BackAddress::FullBacklog, 1000},
        ConnectBackCase{
            {"server_trickling"}, Endpoint::DisplayServer, BackAddress::Trickling, kSetUpLimitMs + kSpareMs},
        ConnectBackCase{{"composer_full_backlog"}, Endpoint::Composer, BackAddress::FullBacklog, 1000},
        ConnectBackCase{{"composer_trickling"}, Endpoint::Composer, BackAddress::Trickling, kSetUpLimitMs + kSpareMs}),
    zvtest::CaseName());

}  // namespace
}  // namespace zvgfx
