// What the profiler's carrier leaves out: the register-block requests 0xa133
// and 0xa134, direct DMA, network information, and the VF, PCIe-monitor,
// shared-memory, video and diagnostic services belong to zvsmi's carrier.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "zvtools_flavour.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"

// The file builds only with the profiler's carrier.
static_assert(zvtools::kIsProfiler, "these tests run against the profiler's carrier");

// Weak references: null unless the library defines the function in an object
// that the link pulls in (the register-block and GPU-figure functions share
// their object with the functions below).
extern "C" {
// Weak declarations let the link succeed when a function is absent; its address is then null,
// which is what the test checks.
int zvtools_pcie_read_reg_buf2(uint64_t, uint64_t, int, int) __attribute__((weak));
int zvtools_pcie_write_reg_buf2(uint64_t, uint64_t, int, int) __attribute__((weak));
int zvtools_pcie_dma_trans_read_buf(uint64_t, void*, int, int) __attribute__((weak));
int zvtools_pcie_dma_trans_write_buf(uint64_t, const void*, int, int) __attribute__((weak));
int zvtools_get_mac_address(const char*, unsigned char*) __attribute__((weak));
int zvtools_get_rdma_bytes(const char*, uint64_t*, uint64_t*) __attribute__((weak));
int zvtools_read_netdev_counters(FILE*, const char*, uint64_t*, uint64_t*) __attribute__((weak));
int zvtools_vf_perf_read(uint32_t, zvtools_vf_perf_req_s*, void*, unsigned) __attribute__((weak));
int zvtools_get_pcie_bw_monitor(uint32_t, zvtools_pcie_bw_monitor_s*) __attribute__((weak));
int zvtools_get_sharememory(uint32_t, int, void*, unsigned, const uint32_t*) __attribute__((weak));
int zvtools_video_command(uint32_t, zvtools_video_cmd_s*) __attribute__((weak));
int zvtools_diag_command(uint32_t, zvtools_diag_cmd_s*) __attribute__((weak));
}

namespace {

// Defines a Has<Name> trait: if &T::Name is well formed the partial specialization applies and
// gives true; otherwise substitution fails and the primary false_type remains. An overloaded name
// also makes &T::Name ill formed, so such a name reads as absent.
#define ZV_HAS_METHOD(Name)                \
    template <typename T, typename = void> \
    struct Has##Name : std::false_type {}; \
    template <typename T>                  \
    struct Has##Name<T, std::void_t<decltype(&T::Name)>> : std::true_type {};
ZV_HAS_METHOD(VfPerfRead)
ZV_HAS_METHOD(GetShareMemory)
ZV_HAS_METHOD(GetPcieBwMonitor)
ZV_HAS_METHOD(GetVideoBalance)
ZV_HAS_METHOD(RunDiagCommand1)
ZV_HAS_METHOD(RunDiagCommand2)
ZV_HAS_METHOD(GetRdmaBandWidth)
ZV_HAS_METHOD(GetNetDeviceList)
ZV_HAS_METHOD(GetGfxUtilization)
#undef ZV_HAS_METHOD

}  // namespace

TEST(ProfilerSurface, ZvsmiOnlyFunctionsAreAbsent)
{
    // Keep the objects that define the shared functions in the link.
    volatile auto keep_regs = &zvtools_pcie_read_reg_buf;
    volatile auto keep_gfx = &zvtools_get_gfx_utilization;
    ASSERT_NE(keep_regs, nullptr);
    ASSERT_NE(keep_gfx, nullptr);

    struct Fn {
        const char* name;
        const void* address;
    } fns[] = {
        {"zvtools_pcie_read_reg_buf2", reinterpret_cast<const void*>(&zvtools_pcie_read_reg_buf2)},
        {"zvtools_pcie_write_reg_buf2", reinterpret_cast<const void*>(&zvtools_pcie_write_reg_buf2)},
        {"zvtools_pcie_dma_trans_read_buf", reinterpret_cast<const void*>(&zvtools_pcie_dma_trans_read_buf)},
        {"zvtools_pcie_dma_trans_write_buf", reinterpret_cast<const void*>(&zvtools_pcie_dma_trans_write_buf)},
        {"zvtools_get_mac_address", reinterpret_cast<const void*>(&zvtools_get_mac_address)},
        {"zvtools_get_rdma_bytes", reinterpret_cast<const void*>(&zvtools_get_rdma_bytes)},
        {"zvtools_read_netdev_counters", reinterpret_cast<const void*>(&zvtools_read_netdev_counters)},
        {"zvtools_vf_perf_read", reinterpret_cast<const void*>(&zvtools_vf_perf_read)},
        {"zvtools_get_pcie_bw_monitor", reinterpret_cast<const void*>(&zvtools_get_pcie_bw_monitor)},
        {"zvtools_get_sharememory", reinterpret_cast<const void*>(&zvtools_get_sharememory)},
        {"zvtools_video_command", reinterpret_cast<const void*>(&zvtools_video_command)},
        {"zvtools_diag_command", reinterpret_cast<const void*>(&zvtools_diag_command)},
    };
    // Each weak address must resolve to null.
    for (const auto& f : fns) EXPECT_EQ(f.address, nullptr) << f.name;
}

TEST(ProfilerSurface, ChannelHasNoZvsmiOnlyMethods)
{
    using zvtools::CSMI;
    // None of the zvsmi-only methods may exist on the profiler's CSMI.
    EXPECT_FALSE(HasVfPerfRead<CSMI>::value);
    EXPECT_FALSE(HasGetShareMemory<CSMI>::value);
    EXPECT_FALSE(HasGetPcieBwMonitor<CSMI>::value);
    EXPECT_FALSE(HasGetVideoBalance<CSMI>::value);
    EXPECT_FALSE(HasRunDiagCommand1<CSMI>::value);
    EXPECT_FALSE(HasRunDiagCommand2<CSMI>::value);
    EXPECT_FALSE(HasGetRdmaBandWidth<CSMI>::value);
    EXPECT_FALSE(HasGetNetDeviceList<CSMI>::value);
    // The detector itself sees the methods both carriers have.
    EXPECT_TRUE(HasGetGfxUtilization<CSMI>::value);
}
