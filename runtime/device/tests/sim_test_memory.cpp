// The memory API on the simulator: every kind allocated, copied both ways and
// freed; which copies go through a dma buffer and which through the node;
// boundaries, zones, storage types, key classes and bad arguments.
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "device_fixture.h"
#include "rt_device.h"
#include "zv_test_case.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;
using devtest::Requests;

// Request strings counted in the simulator trace by Requests(). The tests below tie each one to
// the calls that send it.
const char kTrigger[] = "0xc01856a1";
const char kAllocDma[] = "0xc01056a0";
const char kShmreAlloc[] = "0xc0245681";
const char kShmreFree[] = "0xc0145682";
const char kOverflow[] = "0x5630";

// Opens device 0 for every test and then clears the trace, so the counts a test checks cover only
// its own requests and not those of init.
class Memory : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        Load(Host({""}));
        ASSERT_EQ(zvccrt_init(0), 0u);
        zvsim::ClearTrace();
    }
    void TearDown() override { zvccrt_deinit(0); }

    // Card addresses go to zvccrt_memcpy in its pointer parameters, so the integer address is cast
    // to a pointer unchanged.
    static void* Card(uint64_t addr) { return reinterpret_cast<void*>(addr); }

    // Writes a pattern to the card and reads it back through the node.
    void RoundTrip(uint64_t card, uint32_t size, uint8_t seed)
    {
        std::vector<uint8_t> out(size), in(size, 0);
        // The pattern wraps modulo 256. For example, seed 1 at i = 40 gives 1 + 280 = 281, stored
        // as 25. Each block uses its own seed, so reading back another block's data would not
        // match.
        for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
        ASSERT_EQ(zvccrt_memcpy(0, out.data(), size, Card(card), ZVCCRT_HOST_TO_DEVICE), 0u);
        ASSERT_EQ(zvccrt_memcpy(0, Card(card), size, in.data(), ZVCCRT_DEVICE_TO_HOST), 0u);
        EXPECT_EQ(in, out);
    }
};

TEST_F(Memory, EveryKindIsAllocatedCopiedAndFreed)
{
    uint32_t share = 0, inout = 0, video = 0, stream = 0;
    uint64_t video64 = 0;
    // 100000 is deliberately not a multiple of 4096, so the round trip covers a partial last page.
    ASSERT_EQ(zvccrt_malloc_ddr_share(0, 0, 100000, &share), 0u);
    ASSERT_EQ(zvccrt_malloc_inout(0, 0, 1 << 20, &inout), 0u);
    ASSERT_EQ(zvccrt_malloc_video(0, 4096, 1, &video), 0u);
    // The 32-bit video kind hands its address back in a 64-bit variable, unlike the other kinds.
    ASSERT_EQ(zvccrt_malloc_video_32bit(0, 0, 8192, &video64), 0u);
    ASSERT_EQ(zvccrt_malloc_stream(0, 256, 100, &stream), 0u);
    const struct {
        uint64_t addr;
        uint32_t size;
    } blocks[] = {{share, 100000}, {inout, 1 << 20}, {video, 4096}, {video64, 8192}, {stream, 256}};
    uint8_t seed = 1;
    for (const auto& b : blocks) {
        // Every block, whatever its kind, must report storage type 0, the same type the zone test
        // below gives addresses in the DDR zones.
        EXPECT_EQ(zvccrt_get_storage_type(0, static_cast<uint32_t>(b.addr)), 0u);
        RoundTrip(b.addr, b.size, seed++);
    }
    // Stream memory comes from zone 0, the others from zone 3.
    const auto* base = static_cast<const dev_base*>(zvccrt_get_device_base(0));
    EXPECT_GE(stream, PACKED(base->zones[0].banks[0].base));
    EXPECT_LT(stream, PACKED(base->zones[0].banks[0].base) + PACKED(base->zones[0].banks[0].size));
    EXPECT_GE(share, PACKED(base->zones[3].banks[0].base));
    std::string trace = zvsim::Trace();
    EXPECT_EQ(Requests(trace, kTrigger), 0) << trace;  // ordinary memory goes through the node
    EXPECT_EQ(Requests(trace, kShmreAlloc), 4);        // one chunk per allocator (two video kinds share one)

    zvsim::ClearTrace();
    void* host = nullptr;
    // A one-byte request still yields a whole page, which the memset below relies on.
    ASSERT_EQ(zvccrt_malloc_host(0, 1, &host), 0u);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::memset(host, 0xab, page);  // one whole page is there
    // Copies from and to a buffer of zvccrt_malloc_host take the dma path. The trace must show one
    // dma-buffer allocation and one trigger per copy, and both directions must appear.
    ASSERT_EQ(zvccrt_memcpy(0, host, 4096, Card(share), ZVCCRT_HOST_TO_DEVICE), 0u);
    std::memset(host, 0, page);
    ASSERT_EQ(zvccrt_memcpy(0, Card(share), 4096, host, ZVCCRT_DEVICE_TO_HOST), 0u);
    EXPECT_EQ(static_cast<uint8_t*>(host)[4095], 0xab);
    trace = zvsim::Trace();
    EXPECT_EQ(Requests(trace, kAllocDma), 1);
    EXPECT_EQ(Requests(trace, kTrigger), 2);  // one per host-buffer copy
    EXPECT_NE(trace.find(kTrigger + std::string(" dir=0 ")), std::string::npos);
    EXPECT_NE(trace.find(kTrigger + std::string(" dir=1 ")), std::string::npos);

    // Card to card through a dma buffer, and a fill.
    ASSERT_EQ(zvccrt_memcpy(0, Card(share), 4096, Card(inout), ZVCCRT_DEVICE_TO_DEVICE), 0u);
    ASSERT_EQ(zvccrt_memset(0, inout + 4096, 0x5c, 10), 0u);
    std::vector<uint8_t> back(4106);
    ASSERT_EQ(zvccrt_memcpy(0, Card(inout), 4106, back.data(), ZVCCRT_DEVICE_TO_HOST), 0u);
    EXPECT_EQ(back[0], 0xab);
    EXPECT_EQ(back[4095], 0xab);
    EXPECT_EQ(back[4096], 0x5c);
    EXPECT_EQ(back[4105], 0x5c);

    EXPECT_EQ(zvccrt_free_host(0, host), 0u);
    EXPECT_EQ(zvccrt_free_ddr_share(0, share), 0u);
    EXPECT_EQ(zvccrt_free_inout(0, inout), 0u);
    EXPECT_EQ(zvccrt_free_video(0, video), 0u);
    EXPECT_EQ(zvccrt_free_video_32bit(0, video64), 0u);
    EXPECT_EQ(zvccrt_free_stream(0, stream), 0u);
    zvsim::ClearTrace();
    ASSERT_EQ(zvccrt_malloc_ddr_share(0, 0, 100000, &share), 0u);  // steady state: no request
    EXPECT_EQ(zvccrt_free_ddr_share(0, share), 0u);
    // An empty trace shows the freed chunk was kept and reused without asking the driver.
    EXPECT_EQ(zvsim::Trace(), "");
    ASSERT_EQ(zvccrt_deinit(0), 0u);  // every chunk goes back to the driver
    EXPECT_EQ(Requests(zvsim::Trace(), kShmreFree), 4);
    // Reopens so that TearDown's deinit has an open device to close.
    ASSERT_EQ(zvccrt_init(0), 0u);
}

TEST_F(Memory, InputOutputUpToTheOdmaBoundary)
{
    uint32_t a = 0;
    // A block of exactly the 0x20000000 boundary is accepted and placed on a multiple of it. One
    // byte more, or a size of 0, is refused with 500044.
    ASSERT_EQ(zvccrt_malloc_inout(0, 0, 0x20000000, &a), 0u);
    EXPECT_EQ(a % 0x20000000, 0u);  // the whole block within one boundary
    EXPECT_EQ(zvccrt_free_inout(0, a), 0u);
    // Drains the log so the counts below see only the refusals that follow.
    rt_test::TakeLogLines();
    EXPECT_EQ(zvccrt_malloc_inout(0, 0, 0x20000001, &a), 500044u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(),
                                 "[device:0] The total size is 0x20000001, it's greater than ODMA boundary 0x20000000")
                  .size(),
              1u);
    EXPECT_EQ(zvccrt_malloc_inout(0, 0, 0, &a), 500044u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "[device:0] The total size is 0").size(), 1u);
}

TEST_F(Memory, ExhaustedZoneSendsTheOverflowNotice)
{
    uint32_t a = 0;
    std::vector<uint32_t> held;
    uint32_t rc = 0;
    // 512 MiB blocks are taken until the first failure or eight tries. Zone 3's 2.5 GiB holds
    // five; the sixth fails with 500041 and sends exactly one overflow notice.
    for (int i = 0; i < 8 && rc == 0; ++i) {  // zone 3 holds 2.5 GiB
        rc = zvccrt_malloc_ddr_share(0, 0, 0x20000000, &a);
        if (rc == 0) held.push_back(a);
    }
    EXPECT_EQ(rc, 500041u);
    EXPECT_EQ(held.size(), 5u);
    EXPECT_EQ(Requests(zvsim::Trace(), kOverflow), 1);
    // Hands the blocks back before TearDown's deinit.
    for (uint32_t h : held) zvccrt_free_ddr_share(0, h);
}

TEST_F(Memory, CopiesOutsideOneBankAreRefused)
{
    const auto* base = static_cast<const dev_base*>(zvccrt_get_device_base(0));
    // One past the last byte of bank 0 of zone 3.
    const uint64_t end = base->zones[3].banks[0].base + base->zones[3].banks[0].size;
    std::vector<uint8_t> buf(64);
    // Ends one byte past the bank.
    EXPECT_EQ(zvccrt_memcpy(0, buf.data(), 64, Card(end - 63), ZVCCRT_HOST_TO_DEVICE), 500021u);
    EXPECT_EQ(zvccrt_memcpy(0, buf.data(), 64, Card(end - 64), ZVCCRT_HOST_TO_DEVICE), 0u);
    // Both ends in DDR (the two banks of zone 1), the range across both banks.
    const uint64_t b0_end = base->zones[1].banks[0].base + base->zones[1].banks[0].size;
    // The copy starts 32 bytes before the end of zone 1's first bank, so it reaches 32 bytes into
    // the second. It is refused although both ends lie in DDR.
    EXPECT_EQ(zvccrt_memcpy(0, Card(b0_end - 32), 64, buf.data(), ZVCCRT_DEVICE_TO_HOST), 500021u);
    // SSRAM is not DDR.
    EXPECT_EQ(zvccrt_memcpy(0, buf.data(), 64, Card(PACKED(base->ssram[0].base)), ZVCCRT_HOST_TO_DEVICE), 500021u);
    // 5 is not a copy direction, so the call is refused with 500020.
    EXPECT_EQ(zvccrt_memcpy(0, buf.data(), 64, buf.data() + 1, 5), 500020u);
    std::vector<uint8_t> other(64, 1);
    // Host to host is a plain copy between two host buffers, with no card address checks.
    EXPECT_EQ(zvccrt_memcpy(0, other.data(), 64, buf.data(), ZVCCRT_HOST_TO_HOST), 0u);
    EXPECT_EQ(buf[63], 1);
}

TEST_F(Memory, HostBuffersAndTheirFallback)
{
    void* host = nullptr;
    ASSERT_EQ(zvccrt_malloc_host(0, 1, &host), 0u);
    rt_test::TakeLogLines();
    int foreign = 0;
    EXPECT_EQ(zvccrt_free_host(0, &foreign), 0u);  // not ours: logged and left alone
    const auto lines = rt_test::TakeLogLines();
    EXPECT_EQ(rt_test::LinesWith(lines, "host_alloc_node is not found.").size(), 1u);
    EXPECT_EQ(zvccrt_free_host(0, host), 0u);
    // Without the device: ordinary memory, freed by the fallback.
    void* plain = nullptr;
    // Device 7 is not open, so zvccrt_malloc_host falls back to ordinary page-aligned memory, and
    // zvccrt_free_host on the same device releases it.
    ASSERT_EQ(zvccrt_malloc_host(7, 10, &plain), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(plain) % static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)), 0u);
    std::memset(plain, 1, 10);
    EXPECT_EQ(zvccrt_free_host(7, plain), 0u);
    // A failing dma buffer falls back too.
    Load(Host({""}, "kx5", ", \"faults\": [{\"request\": \"0xc01056a0\", \"errno\": 12}]"));
    ASSERT_EQ(zvccrt_deinit(0), 0u);
    ASSERT_EQ(zvccrt_init(0), 0u);
    ASSERT_EQ(zvccrt_malloc_host(0, 100, &plain), 0u);
    EXPECT_EQ(zvccrt_free_host(0, plain), 0u);
    uint32_t share = 0;
    ASSERT_EQ(zvccrt_malloc_ddr_share(0, 0, 4096, &share), 0u);
    EXPECT_EQ(zvccrt_memset(0, share, 0, 16), 500048u);
    EXPECT_EQ(zvccrt_memcpy(0, Card(share), 16, Card(share + 64), ZVCCRT_DEVICE_TO_DEVICE), 500048u);
}

TEST_F(Memory, FailedTransfersGiveTheirDirectionsCode)
{
    // Every trigger fails with errno 5. Host to device reports 500048, while device to host and
    // device to device both report 500049.
    Load(Host({""}, "kx5", ", \"faults\": [{\"request\": \"0xc01856a1\", \"errno\": 5}]"));
    void* host = nullptr;
    uint32_t share = 0;
    ASSERT_EQ(zvccrt_malloc_host(0, 4096, &host), 0u);
    ASSERT_EQ(zvccrt_malloc_ddr_share(0, 0, 4096, &share), 0u);
    EXPECT_EQ(zvccrt_memcpy(0, host, 16, Card(share), ZVCCRT_HOST_TO_DEVICE), 500048u);
    EXPECT_EQ(zvccrt_memcpy(0, Card(share), 16, host, ZVCCRT_DEVICE_TO_HOST), 500049u);
    EXPECT_EQ(zvccrt_memcpy(0, Card(share), 16, Card(share + 64), ZVCCRT_DEVICE_TO_DEVICE), 500049u);
    EXPECT_EQ(zvccrt_free_host(0, host), 0u);
}

TEST_F(Memory, ZonesStorageTypesBusAddressesAndKeys)
{
    // Kind 1 is zone 1 with its two banks. Each entry pairs a bank's base with its entry value.
    zvccrt_zone_info info;
    ASSERT_EQ(zvccrt_get_zone_info(0, 1, &info), 0u);
    ASSERT_EQ(info.count, 2u);
    EXPECT_EQ(info.entries[0].base, 0x04000000u);
    EXPECT_EQ(info.entries[0].entry, 0x81000000u);
    EXPECT_EQ(info.entries[1].entry, 0x82000000u);  // bank 1 of zone 1: the second entry
    zvccrt_free_zone_info(&info);
    // Freeing the zone info also nulls the entries pointer, so freeing it a second time finds
    // nothing.
    EXPECT_EQ(info.entries, nullptr);
    ASSERT_EQ(zvccrt_get_zone_info(0, 2, &info), 0u);  // kind 2 is zone 3
    EXPECT_EQ(info.count, 1u);
    EXPECT_EQ(info.entries[0].base, 0x20000000u);
    EXPECT_EQ(info.entries[0].entry, 0x84000000u);
    zvccrt_free_zone_info(&info);
    // Kind 3 is refused with 500002 and leaves the record empty: count 0, entries null.
    EXPECT_EQ(zvccrt_get_zone_info(0, 3, &info), 500002u);
    EXPECT_EQ(info.count, 0u);
    EXPECT_EQ(info.entries, nullptr);

    const struct {
        uint32_t addr;
        uint32_t type;
    } storage[] = {{0x20000000, 0}, {0x01000000, 0}, {0xE0000010, 1}, {0xE0200000, 4}, {0xFFFF0000, 4}, {0, 4}};
    for (const auto& s : storage) EXPECT_EQ(zvccrt_get_storage_type(0, s.addr), s.type) << std::hex << s.addr;
    EXPECT_EQ(zvccrt_get_storage_type(3, 0x20000000), 4u);  // no such device

    const struct {
        uint64_t key;
        uint32_t ddr;
    } keys[] = {{0xA00000000000ull, 1}, {0x900000000000ull, 0}, {0xFFFFFFFFFFFFull, 0},
                {0xFFFF00000001ull, 1}, {0xFFFE12345678ull, 1}, {0x100000000000ull, 0}};
    for (const auto& k : keys) EXPECT_EQ(zvccrt_is_ddr(k.key), k.ddr) << std::hex << k.key;

    uint32_t bar = 0;
    // The bus address keeps its offset from the zone 3 base: 0x20001000 is 0x1000 past 0x20000000,
    // so the result is 0x90000000 + 0x1000.
    ASSERT_EQ(zvccrt_query_bar_addr(0, 0x20001000, &bar), 0u);
    EXPECT_EQ(bar, 0x90001000u);
    EXPECT_EQ(zvccrt_query_bar_addr(0, 0x1000, &bar), 500051u);      // bus address above 4 GiB: refused
    EXPECT_EQ(zvccrt_query_bar_addr(0, 0xF0000000, &bar), 500051u);  // no bar
}

TEST_F(Memory, SsramInsideADdrZoneIsSsram)
{
    // The host now declares SSRAM at 536870912 (0x20000000), 65536 bytes long, inside zone 3.
    // After a reopen, an address there reports type 1 rather than 0.
    Load(Host({"{\"ssram\": [[536870912, 65536]]}"}));
    ASSERT_EQ(zvccrt_deinit(0), 0u);
    ASSERT_EQ(zvccrt_init(0), 0u);
    EXPECT_EQ(zvccrt_get_storage_type(0, 0x20000100), 1u);
}

// Bad arguments: the parameter's own message and 500002, before the
// device is looked up.
struct BadCase : zvtest::NamedCase<BadCase> {
    // A lambda without captures, so it converts to this plain function pointer.
    uint32_t (*call)();
    const char* message;
};

// Reuses the Memory fixture, so device 0 is open and the trace is clear for each case.
class BadArguments : public Memory, public testing::WithParamInterface<BadCase> {};

TEST_P(BadArguments, GiveArgumentErrorWithTheParameter)
{
    rt_test::TakeLogLines();
    // Most cases name device 9, which is not open. The argument check comes first and returns
    // 500002 with the parameter's own message.
    EXPECT_EQ(GetParam().call(), 500002u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), GetParam().message).size(), 1u);
}

// Globals give the lambdas without captures somewhere valid to write.
uint32_t g_out32;
void* g_ptr;
uint8_t g_bytes[16];

INSTANTIATE_TEST_SUITE_P(
    Calls, BadArguments,
    testing::Values(
        BadCase{{"share_size"}, [] { return zvccrt_malloc_ddr_share(9, 0, 0, &g_out32); }, "The param 'size' is 0"},
        BadCase{{"share_addr"}, [] { return zvccrt_malloc_ddr_share(9, 0, 4, nullptr); }, "The param 'addr' is NULL"},
        BadCase{{"share_free"}, [] { return zvccrt_free_ddr_share(9, 0); }, "The param 'addr' is NULL"},
        BadCase{{"inout_addr"}, [] { return zvccrt_malloc_inout(9, 0, 4, nullptr); }, "The param 'addr' is NULL"},
        BadCase{{"inout_free"}, [] { return zvccrt_free_inout(9, 0); }, "The param 'addr' is NULL"},
        BadCase{{"video_size"}, [] { return zvccrt_malloc_video(9, 0, 0, &g_out32); }, "The param 'size' is 0"},
        BadCase{{"video_free"}, [] { return zvccrt_free_video(9, 0); }, "The param 'addr' is NULL"},
        BadCase{
            {"video64_addr"}, [] { return zvccrt_malloc_video_32bit(9, 0, 4, nullptr); }, "The param 'addr' is NULL"},
        BadCase{{"video64_free"}, [] { return zvccrt_free_video_32bit(9, 0); }, "The param 'addr' is NULL"},
        BadCase{{"stream_size"}, [] { return zvccrt_malloc_stream(9, 0, 0, &g_out32); }, "The param 'size' is 0"},
        BadCase{{"stream_free"}, [] { return zvccrt_free_stream(9, 0); }, "The param 'addr' is NULL"},
        BadCase{{"host_size"}, [] { return zvccrt_malloc_host(9, 0, &g_ptr); }, "The param 'size' is 0"},
        BadCase{{"host_addr"}, [] { return zvccrt_malloc_host(9, 4, nullptr); }, "The param 'addr' is NULL"},
        BadCase{{"host_free"}, [] { return zvccrt_free_host(9, nullptr); }, "The param 'addr' is NULL"},
        BadCase{
            {"memcpy_from"}, [] { return zvccrt_memcpy(9, nullptr, 4, g_bytes, 2); }, "The param 'addr_from' is NULL"},
        BadCase{{"memcpy_to"}, [] { return zvccrt_memcpy(9, g_bytes, 4, nullptr, 2); }, "The param 'addr_to' is NULL"},
        BadCase{{"memcpy_size"}, [] { return zvccrt_memcpy(9, g_bytes, 0, g_bytes + 4, 2); }, "The param 'size' is 0"},
        BadCase{{"memset_addr"}, [] { return zvccrt_memset(9, 0, 0, 4); }, "The param 'addr' is NULL"},
        BadCase{{"memset_size"}, [] { return zvccrt_memset(9, 16, 0, 0); }, "The param 'size' is 0"},
        BadCase{
            {"video_ddr"}, [] { return zvccrt_get_video_reserver_ddr(9, nullptr); }, "The param 'addr_ext' is NULL"},
        BadCase{{"bar_addr_zero"}, [] { return zvccrt_query_bar_addr(9, 0, &g_out32); }, "The param 'addr' is NULL"},
        BadCase{{"bar_out"}, [] { return zvccrt_query_bar_addr(9, 16, nullptr); }, "The param 'bar_addr' is NULL"},
        BadCase{{"dev_count"}, [] { return zvccrt_get_dev_count(nullptr); }, "The param 'count' is NULL"},
        BadCase{{"video_alignment"},
                [] { return zvccrt_malloc_video(0, 3, 4, &g_out32); },
                "The param 'alignment' 0x3 is not a power of two"}),
    zvtest::CaseName());

}  // namespace
