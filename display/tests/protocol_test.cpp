// The display protocol: records byte for byte, the buffer id rule, and the
// composer's answers to display-information and display-changed requests.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "display_protocol.h"
#include "gralloc_buffer_handle.h"
#include "ipc_test_util.h"
#include "log_capture.h"
#include "zv_test_case.h"

namespace zvgfx {
namespace {

using zvgfx_test::LogCapture;
using zvgfx_test::Pipe;
using zvgfx_test::UniqueName;

struct IdCase : zvtest::NamedCase<IdCase> {
    int32_t high;
    int32_t low;
    uint64_t id;
};

class BufferId : public testing::TestWithParam<IdCase> {};

// Checks both ways of getting an id: from two words, and from a 0x20-byte handle with the high
// word at 0x18 and the low word at 0x1c. In the "low_bit31_fills_high" case, high 2 and low
// 0x80000000 give 0xffffffff80000000, because the sign-extended low word also sets every bit of
// the high half.
TEST_P(BufferId, HighWordThenSignExtendedLowWord)
{
    const IdCase& c = GetParam();
    EXPECT_EQ(BufferIdFromWords(c.high, c.low), c.id);
    uint8_t handle[0x20] = {};
    std::memcpy(handle + 0x18, &c.high, 4);
    std::memcpy(handle + 0x1c, &c.low, 4);
    EXPECT_EQ(BufferIdFromHandle(handle), c.id);
}

INSTANTIATE_TEST_SUITE_P(
    Words, BufferId,
    testing::Values(IdCase{{"two_one"}, 2, 1, 0x0000000200000001ull}, IdCase{{"zero"}, 0, 0, 0},
                    IdCase{{"low_bit31_fills_high"}, 2, static_cast<int32_t>(0x80000000u), 0xffffffff80000000ull},
                    IdCase{{"high_all_ones"}, -1, 5, 0xffffffff00000005ull}),
    zvtest::CaseName());

// Little-endian storage puts the low half (2) first and then 1. The id takes the first stored word
// as its high half, which gives 0x0000000200000001.
TEST(BufferIdOfAGrallocHandle, TakesTheStoredIdsHalvesSwapped)
{
    GrallocBufferHandle handle{};
    handle.bufferID = 0x0000000100000002ull;  // stored as one little-endian value
    EXPECT_EQ(BufferIdFromHandle(&handle), 0x0000000200000001ull);
}

// Without integers the request is 32 bytes; with three it is 44. The integers start at byte 28, 4
// bytes each.
TEST(DisplayRecords, ImportRequestWireForm)
{
    ImportBufferReqHead head{0x0000000200000001ull, 1920, 1080, 1920, 1, 0};
    std::vector<uint8_t> empty = BuildImportBufferReq(head, nullptr);
    EXPECT_EQ(empty.size(), 32u) << "a handle without integers";
    const int32_t ints[3] = {11, -2, 33};
    head.numInts = 3;
    std::vector<uint8_t> wire = BuildImportBufferReq(head, ints);
    ASSERT_EQ(wire.size(), 44u);
    uint64_t id;
    std::memcpy(&id, wire.data(), 8);
    EXPECT_EQ(id, head.bufferID);
    int32_t second;
    // Index 1 of the integers sits at 28 + 4, so this reads -2.
    std::memcpy(&second, wire.data() + 28 + 4, 4);
    EXPECT_EQ(second, -2);

    ImportBufferView view{};
    ASSERT_TRUE(ParseImportBufferReq(wire.data(), wire.size(), &view));
    EXPECT_EQ(view.head.numInts, 3);
    EXPECT_EQ(view.head.height, 1080u);
    // A request whose integers run past the bytes that arrived is refused.
    EXPECT_FALSE(ParseImportBufferReq(wire.data(), 28 + 4 * 2, &view));
    // A negative integer count still builds bytes, but the parser refuses it.
    head.numInts = -1;
    std::vector<uint8_t> negative = BuildImportBufferReq(head, nullptr);
    EXPECT_FALSE(ParseImportBufferReq(negative.data(), negative.size(), &view));
    // 27 bytes is one short of the 28 that come before the integers.
    EXPECT_FALSE(ParseImportBufferReq(wire.data(), 27, &view));
}

// Each parser accepts a reply only when the whole record arrived; a size even one byte short
// fails.
TEST(DisplayRecords, RepliesAreReadOnlyWhenWhole)
{
    BufferRsp rsp{0, {0, 0, 0, 0}, 42};
    BufferRsp out{};
    EXPECT_TRUE(ParseBufferRsp(&rsp, sizeof rsp, &out));
    EXPECT_EQ(out.presentedBufferID, 42u);
    EXPECT_FALSE(ParseBufferRsp(&rsp, sizeof rsp - 1, &out));
    PresentBufferReq req{};
    EXPECT_FALSE(ParsePresentBufferReq(&req, 39, &req));
    EXPECT_FALSE(ParseDisplayInfoRsp(nullptr, 20, nullptr));
}

// These sizes are the ones the fixture below gives its two SocketManagers: 64/4 for the composer
// and 1024/100 for the display-server-like peer.
TEST(DisplayRecords, EndpointTable)
{
    EXPECT_STREQ(kScreenRelayEndpoint.name, "screenRelay");
    EXPECT_STREQ(kScreenRelayEndpoint.backName, "screenRelayBack");
    EXPECT_EQ(kScreenRelayEndpoint.bufSize, 1024u);
    EXPECT_EQ(kScreenRelayEndpoint.maxFDs, 100u);
    EXPECT_STREQ(kHwcClientEndpoint.name, "hwc_client");
    EXPECT_STREQ(kHwcClientEndpoint.backName, "hwcDisplayBackAddr");
    EXPECT_EQ(kHwcClientEndpoint.bufSize, 64u);
    EXPECT_EQ(kHwcClientEndpoint.maxFDs, 4u);
}

// The composer's endpoint with its two handlers, and a display-server-like
// peer connected to it (endpoint sizes as in the protocol, unique names).
class ComposerHandlers : public testing::Test {
protected:
    // The handlers are registered before Init and Run. The peer then connects as Simplex, and
    // every request in the tests goes over its default callee descriptor.
    void SetUp() override
    {
        composer.RegistHandler(GetDisplayInfo, {&info, GetDisplayInfo});
        composer.RegistHandler(DisplayChangedEvent, {&changed, DisplayChangedEvent});
        ASSERT_TRUE(composer.Init(name.c_str(), back.c_str()));
        composer.Run();
        ASSERT_TRUE(server.Connect(name.c_str(), Simplex));
        fd = server.getDefaultCalleeFD();
    }
    void TearDown() override { composer.Stop(); }

    // The names are unique per fixture, so abstract socket names never clash between tests.
    const std::string name = UniqueName("hwc"), back = UniqueName("hwcback");
    std::atomic<const void*> procs{nullptr};
    std::atomic<int> invalidated{0};
    // These fixed values are the ones DisplayInformation expects in the 20-byte reply.
    HandleGetDisplayInfo info{[] {
        return HandleGetDisplayInfo::Info{1920, 1080, 320, 60};
    }};
    // The first callback supplies the procs pointer, which stays null until a test stores one. The
    // second callback counts invalidations, so a test can check whether the composer really
    // invalidated.
    HandleDisplayChangedEvent changed{[this] { return procs.load(); },
                                      [this] {
                                          invalidated.fetch_add(1);
                                      }};
    SocketManager composer{64, 4, 1, 100, 50};
    SocketManager server{1024, 100, 1, 100, 50};
    int fd = -1;
};

// A plain 4-byte request is answered with the handler's values. The same request carrying a
// descriptor gets status -1 and all zeros.
TEST_F(ComposerHandlers, DisplayInformation)
{
    LogCapture log;
    uint32_t zero = 0;
    ASSERT_EQ(server.SendData(&zero, sizeof zero, fd, GetDisplayInfo), 4);
    DisplayInfoRsp rsp{};
    ASSERT_EQ(server.RecvData(&rsp, sizeof rsp, fd, GetDisplayInfo), 20);
    EXPECT_EQ(rsp.status, 0);
    EXPECT_EQ(rsp.width, 1920u);
    EXPECT_EQ(rsp.height, 1080u);
    EXPECT_EQ(rsp.density, 320u);
    EXPECT_EQ(rsp.fps, 60u);
    EXPECT_TRUE(log.Has("ZvGfxDisplayClient", "HandleGetDisplayInfo receive request"));

    // With a descriptor: status -1 and zeros; the descriptor is closed there.
    Pipe p;
    ASSERT_EQ(server.SendFDs(&zero, sizeof zero, {p.w}, fd, GetDisplayInfo), 5);
    ASSERT_EQ(server.RecvData(&rsp, sizeof rsp, fd, GetDisplayInfo), 20);
    EXPECT_EQ(rsp.status, -1);
    EXPECT_EQ(rsp.width + rsp.height + rsp.density + rsp.fps, 0u);
    // Once the test's own write end is closed, end of file shows the composer closed the copy it
    // received as well.
    p.CloseWrite();
    EXPECT_TRUE(p.AllWritersClosed());
}

// With procs null, the composer answers status -1, logs the failure and invalidates nothing. With
// any non-null procs, it answers status 0 and calls the invalidate callback once.
TEST_F(ComposerHandlers, DisplayChangedInvalidatesOnlyWithTheFrameworksCallbacks)
{
    LogCapture log;
    DisplayChangedEventReq req{1};
    DisplayChangedEventRsp rsp{};
    ASSERT_EQ(server.SendData(&req, sizeof req, fd, DisplayChangedEvent), 4);
    ASSERT_EQ(server.RecvData(&rsp, sizeof rsp, fd, DisplayChangedEvent), 8);
    EXPECT_EQ(rsp.status, -1);
    EXPECT_EQ(rsp.invalidated, 0);
    EXPECT_EQ(invalidated.load(), 0);
    EXPECT_TRUE(log.Has("ZvGfxDisplayClient", "HandleDisplayChangedEvent failed, data: 0x"));
    EXPECT_TRUE(log.Has("ZvGfxDisplayClient", "data size: 4, FD size: 0, mHwcProcs: "));

    // Only non-null matters here, and a static keeps the pointer valid for the composer's thread.
    static const int kProcs = 0;
    procs.store(&kProcs);
    ASSERT_EQ(server.SendData(&req, sizeof req, fd, DisplayChangedEvent), 4);
    ASSERT_EQ(server.RecvData(&rsp, sizeof rsp, fd, DisplayChangedEvent), 8);
    EXPECT_EQ(rsp.status, 0);
    EXPECT_EQ(rsp.invalidated, 1);
    EXPECT_EQ(invalidated.load(), 1);
    EXPECT_TRUE(log.Has("ZvGfxDisplayClient", "HandleDisplayChangedEvent invalidate success"));
}

}  // namespace
}  // namespace zvgfx
