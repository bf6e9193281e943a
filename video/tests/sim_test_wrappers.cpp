// Every device request wrapper issues its request with the record bytes its
// table row gives (checked in the simulator's trace); register windows map
// and read through the offset rule; the command-buffer configuration is
// asked once per process.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <functional>
#include <string>

#include "video_test_support.h"
#include "zuvuri_drm.h"
#include "zv_test_case.h"
#include "zvsim_client.h"

namespace {

using videotest::Bytes;
using videotest::HexArg;

// A wrapper call on the render node's descriptor (also the pair's both
// words), the request it issues and what its trace line carries.
struct WrapperCase : zvtest::NamedCase<WrapperCase> {
    // call receives the pair and a zeroed 64-byte scratch buffer as arg.
    std::function<int(int* pair, void* arg)> call;
    unsigned long request;
    // field builds the text expected in the request's trace line, given the arg that was passed.
    std::function<std::string(void* arg)> field;
};

// The address of g_regs is passed as the register buffer, and kRegs is that address as it appears
// in the records.
uint32_t g_regs[4];
const uint64_t kRegs = reinterpret_cast<uintptr_t>(g_regs);

// This is for wrappers that hand their argument straight to the request: the trace shows the arg
// pointer itself.
std::string Passed(void* arg) { return HexArg(reinterpret_cast<uintptr_t>(arg)); }
std::function<std::string(void*)> Value(uint64_t v)
{
    return [v](void*) {
        return HexArg(v);
    };
}
// The hex text is built once and captured by value, so every call returns the same expected
// record.
std::function<std::string(void*)> Record(const Bytes& b)
{
    const std::string hex = "bytes=" + b.hex();
    return [hex](void*) {
        return hex;
    };
}

// The case name is the stringized function name. The wrapper gets the first descriptor of the
// pair.
#define FD_PASS(fn, req)                                                \
    WrapperCase                                                         \
    {                                                                   \
        {#fn}, [](int* p, void* a) { return fn(p[0], a); }, req, Passed \
    }
// These wrappers take the whole pair instead of a single descriptor.
#define PAIR_PASS(fn, req)                                           \
    WrapperCase                                                      \
    {                                                                \
        {#fn}, [](int* p, void* a) { return fn(p, a); }, req, Passed \
    }

// Records do not follow argument order. push_hwreg(p, g_regs, 1, 2, 3), for example, sends 1, 3,
// the buffer address, 2, then four zero bytes.
const WrapperCase kCases[] = {
    FD_PASS(drm_zuvuri_enc_get_corenum, 0x645a),
    PAIR_PASS(drm_zuvuri_enc_reserve_hw, 0x6458),
    PAIR_PASS(drm_zuvuri_enc_release_hw, 0x6459),
    FD_PASS(drm_zuvuri_dec_get_corenum, 0x6b08),
    FD_PASS(drm_zuvuri_dec_get_coreid, 0x6b15),
    {{"drm_zuvuri_dec_push_hwreg"},
     [](int* p, void*) { return drm_zuvuri_dec_push_hwreg(p, g_regs, 1, 2, 3); },
     0x6b09,
     Record(Bytes().u32(1).u32(3).u64(kRegs).u32(2).zero(4))},
    {{"drm_zuvuri_dec_get_asicid"},
     [](int* p, void*) {
         // id is only written by the wrapper; the row checks the record, not id.
         uint32_t id;
         return drm_zuvuri_dec_get_asicid(p[0], 5, 6, &id);
     },
     0x6b14,
     Record(Bytes().u32(0).u32(5).u32(6).u32(0).u32(0))},
    FD_PASS(drm_zuvuri_dec_get_core_hwbuildid, 0x6b18),
    FD_PASS(drm_zuvuri_dec_get_multicore_base, 0x6b07),
    {{"drm_zuvuri_dec_get_regsize"},
     [](int* p, void*) { return drm_zuvuri_dec_get_regsize(p[0], 7, 8) > 0 ? 0 : -1; },
     0x6b04,
     Record(Bytes().u32(0).u32(7).u32(8).u32(0))},
    {{"drm_zuvuri_dec_reserve_hw"},
     [](int* p, void*) { return drm_zuvuri_dec_reserve_hw(p, 0x1234); },
     0x6b0b,
     Record(Bytes().u32(0x1234))},
    PAIR_PASS(drm_zuvuri_dec_release_hw, 0x6b0c),
    {{"drm_zuvuri_dec_read_hwreg"},
     [](int* p, void*) { return drm_zuvuri_dec_read_hwreg(p, g_regs, 1, 2, 3, 4); },
     0x6b17,
     Record(Bytes().u32(1).u32(4).u64(kRegs).u32(3).u32(2))},
    {{"drm_zuvuri_dec_pull_hwreg"},
     [](int* p, void*) { return drm_zuvuri_dec_pull_hwreg(p, g_regs, 9, 8, 7); },
     0x6b11,
     Record(Bytes().u32(9).u32(7).u64(kRegs).u32(8).zero(4))},
    {{"drm_zuvuri_dec_wait_interrupt_and_pull_hwreg"},
     [](int* p, void*) { return drm_zuvuri_dec_wait_interrupt_and_pull_hwreg(p, g_regs, 4, 5, 6); },
     0x6b0f,
     Record(Bytes().u32(4).u32(6).u64(kRegs).u32(5).zero(4))},
    PAIR_PASS(drm_zuvuri_dec_wait_interrupt, 0x6b13),
    PAIR_PASS(drm_zuvuri_dec_poll_interrupt, 0x6b1a),
    FD_PASS(drm_zuvuri_dec_get_vcmd_params, 0x7618),
    FD_PASS(drm_zuvuri_dec_get_vcmdbuf_params, 0x7614),
    FD_PASS(drm_zuvuri_dec_polling_vcmdbuf, 0x7628),
    FD_PASS(drm_zuvuri_dec_reserve_cmdbuf, 0x7619),
    FD_PASS(drm_zuvuri_dec_link_run_cmdbuf, 0x761a),
    FD_PASS(drm_zuvuri_dec_wait_vcmdbuf, 0x761b),
    FD_PASS(drm_zuvuri_dec_release_vcmdbuf, 0x761c),
    FD_PASS(drm_zuvuri_dec_get_iocfg, 0x648b),
    FD_PASS(drm_zuvuri_dec_write_hwreg, 0x6b16),
    FD_PASS(drm_zuvuri_dec_get_framebuf, 0x762a),
    FD_PASS(drm_zuvuri_dec_get_vcmd_idparams, 0x762b),
    {{"drm_zuvuri_dec_set_decoder"}, [](int* p, void*) { return drm_zuvuri_dec_set_decoder(p[0]); }, 0x7613, Value(0)},
    FD_PASS(drm_zuvuri_dec_get_work_mode, 0x7630),
    FD_PASS(drm_zuvuri_dec_config_core_channel, 0x762d),
    {{"drm_zuvuri_dec_release_core_channel"},
     [](int* p, void*) { return drm_zuvuri_dec_release_core_channel(p[0], 3); },
     0x7631,
     Value(3)},
    FD_PASS(drm_zuvuri_dec_get_die_id, 0x762e),
    {{"drm_zuvuri_cache_get_corenum"},
     [](int* p, void*) { return drm_zuvuri_cache_get_corenum(p[0], 2); },
     0x6495,
     Value(2)},
    FD_PASS(drm_zuvuri_cache_get_multicore_base, 0x6490),
    {{"drm_zuvuri_cache_get_regsize"},
     [](int* p, void*) { return drm_zuvuri_cache_get_regsize(p[0], 5); },
     0x6491,
     Value(5)},
    {{"drm_zuvuri_cache_reserve_hw"},
     [](int* p, void*) { return drm_zuvuri_cache_reserve_hw(p, 0x11, 0x22); },
     0x6493,
     Record(Bytes().u32(0x11).u32(0x22))},
    {{"drm_zuvuri_cache_release_hw"},
     [](int* p, void*) { return drm_zuvuri_cache_release_hw(p, 6); },
     0x6494,
     Value(6)},
    {{"drm_zuvuri_cache_abort_wait"},
     [](int* p, void*) { return drm_zuvuri_cache_abort_wait(p, 7); },
     0x6496,
     Value(7)},
    {{"drm_zuvuri_dec400_get_corebase"},
     [](int* p, void*) {
         uint64_t b;
         return drm_zuvuri_dec400_get_corebase(p[0], 2, &b);
     },
     0x649e,
     Record(Bytes().u64(2))},
    {{"drm_zuvuri_dec400_get_iosize"},
     [](int* p, void*) {
         uint32_t s;
         return drm_zuvuri_dec400_get_iosize(p[0], 3, &s);
     },
     0x649a,
     Record(Bytes().u32(3))},
    {{"drm_zuvuri_dec400_writereg"},
     [](int* p, void*) { return drm_zuvuri_dec400_writereg(p[0], 1, kRegs, 0xabc); },
     0x649b,
     Record(Bytes().u32(1).zero(4).u64(kRegs).zero(4).u32(0xabc))},
    {{"drm_zuvuri_dec400_readreg"},
     [](int* p, void*) { return drm_zuvuri_dec400_readreg(p[0], 2, kRegs, 0xdef); },
     0x649c,
     Record(Bytes().u32(2).zero(4).u64(kRegs).zero(4).u32(0xdef))},
    {{"drm_zuvuri_dec400_pushreg"},
     [](int* p, void*) { return drm_zuvuri_dec400_pushreg(p[0], 3, kRegs); },
     0x649d,
     Record(Bytes().u32(3).zero(4).u64(kRegs))},
};

// One process for the whole table: each row checks its own trace lines.
TEST(Wrappers, IssueTheirRequestWithTheRecord)
{
    // One render node serves every row, and the trace is cleared per row so that each row sees
    // only its own request.
    videotest::Node node("/dev/dri/renderD128");
    ASSERT_GE(node.fd(), 0);
    int pair[2] = {node.fd(), node.fd()};
    for (const WrapperCase& c : kCases) {
        SCOPED_TRACE(c.name);
        uint8_t arg[64] = {};
        zvsim::ClearTrace();
        EXPECT_EQ(c.call(pair, arg), 0);
        const auto lines = videotest::LinesOf(zvsim::Trace(), c.request);
        // Each wrapper must issue its request exactly once.
        ASSERT_EQ(lines.size(), 1u) << zvsim::Trace();
        EXPECT_NE(lines[0].find(c.field(arg)), std::string::npos) << lines[0] << " wanted " << c.field(arg);
    }
}

// A negative descriptor answers 0 and issues no request at all.
TEST(WrapperEdges, ANegativeDescriptorCountsNoEncoderCores)
{
    zvsim::ClearTrace();
    uint32_t count = 9;
    EXPECT_EQ(drm_zuvuri_enc_get_corenum(-1, &count), 0);
    EXPECT_TRUE(videotest::LinesOf(zvsim::Trace(), 0x645a).empty());
}

TEST(WrapperEdges, RequestResultsComeBackUnchanged)
{
    // The 0x6b08 answer returns 4 and writes bytes that the test expects to read back as 2. The
    // 0x6491 answer returns 4096, and 0x6b0c fails with errno 16.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9", "dies": [{"video_node": {"answers": {
      "0x6b08": {"result": 4, "out": "02000000"}, "0x6491": {"result": 4096}}}}]}],
      "faults": [{"request": "0x6b0c", "errno": 16}]})");
    videotest::Node node("/dev/zv_video0");
    int pair[2] = {node.fd(), node.fd()};
    uint32_t out = 0;
    EXPECT_EQ(drm_zuvuri_dec_get_corenum(node.fd(), &out), 4);
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(drm_zuvuri_cache_get_regsize(node.fd(), 0), 4096);
    // errno is reset so that the check sees only the value this call sets.
    errno = 0;
    EXPECT_EQ(drm_zuvuri_dec_release_hw(pair, &out), -1);
    EXPECT_EQ(errno, EBUSY);
}

// Core 1's encoder window maps at 0x10100000 with size 0x10000. Offsets are rounded down to a
// word, so 0x13 and 0x10 both reach word 4, since 0x10 / 4 = 4.
TEST(WrapperEdges, RegisterWindowsMapAtTheirBaseAndReadByWord)
{
    videotest::Node node("/dev/dri/renderD128");
    int pair[2] = {node.fd(), node.fd()};
    uint64_t base = 0;
    uint32_t size = 0;
    auto* w = static_cast<uint32_t*>(drm_zuvuri_enc_map_registers(pair, 1, &base, &size));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(base, 0x10100000u);
    EXPECT_EQ(size, 0x10000u);
    drm_zuvuri_dec_write_reg(w, 0x13, 0xcafe);  // offsets round down to the word
    EXPECT_EQ(w[4], 0xcafeu);
    EXPECT_EQ(drm_zuvuri_dec_read_reg(w, 0x10), 0xcafeu);
    EXPECT_EQ(drm_zuvuri_dec_read_reg(w, 0x13), 0xcafeu);
    // A second window at the same base shows the same memory, another core's does not.
    videotest::Node other("/dev/zv_video0");
    int pair2[2] = {other.fd(), other.fd()};
    auto* again = static_cast<uint32_t*>(drm_zuvuri_enc_map_registers(pair2, 1, &base, &size));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[4], 0xcafeu);
    auto* dec400 = static_cast<uint32_t*>(drm_zuvuri_dec400_map_registers(pair2, 1, &base, &size));
    ASSERT_NE(dec400, nullptr);
    EXPECT_EQ(base, 0x20100000u);
    EXPECT_EQ(dec400[4], 0u);
    munmap(w, size);
    munmap(again, size);
    munmap(dec400, size);
}

TEST(WrapperEdges, AWindowIsNullWhenItsBaseOrSizeRequestFails)
{
    // fault[4] is '5' for 0x6451 and 0x6452 and '9' for 0x649e and 0x649a. So the encoder window
    // fails under the first two faults and the dec400 window under the last two.
    for (const char* fault : {"0x6451", "0x6452", "0x649e", "0x649a"}) {
        zvsim::LoadHost(std::string(R"({"cards": [{"chip": "kx9"}], "faults": [{"request": ")") + fault +
                        R"(", "errno": 22}]})");
        videotest::Node node("/dev/dri/renderD128");
        int pair[2] = {node.fd(), node.fd()};
        uint64_t base = 0;
        uint32_t size = 0;
        const bool enc_fault = fault[4] == '5';
        EXPECT_EQ(drm_zuvuri_enc_map_registers(pair, 0, &base, &size) == nullptr, enc_fault) << fault;
        EXPECT_EQ(drm_zuvuri_dec400_map_registers(pair, 0, &base, &size) == nullptr, !enc_fault) << fault;
    }
}

// The answer bytes give 42. The second call is served from a per-process cache, so the test
// depends on no earlier test in this process having asked for the configuration.
TEST(WrapperEdges, TheCommandBufferConfigurationIsAskedOncePerProcess)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9", "dies": [{"video_node": {"answers": {
      "0x7629": {"out": "2a000000"}}}}]}]})");
    videotest::Node node("/dev/zv_video0");
    zvsim::ClearTrace();
    uint32_t cfg = 0;
    EXPECT_EQ(drm_zuvuri_dec_get_vcmdcfg(node.fd(), &cfg), 0);
    EXPECT_EQ(cfg, 42u);
    cfg = 0;
    EXPECT_EQ(drm_zuvuri_dec_get_vcmdcfg(node.fd(), &cfg), 0);
    EXPECT_EQ(cfg, 42u);
    EXPECT_EQ(videotest::LinesOf(zvsim::Trace(), 0x7629).size(), 1u) << zvsim::Trace();
}

}  // namespace
