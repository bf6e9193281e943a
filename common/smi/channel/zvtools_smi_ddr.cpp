// Channel methods for DDR bandwidth, GPU and VF figures, the video and
// diagnostic commands and the DDR test.
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace zvtools {
namespace {

// Chip-type values compared with m_nChipType. Only these two chips get bandwidth figures. For any
// other type, both GetDDRBandwidth overloads return 0 and leave their outputs untouched.
constexpr uint32_t kChipKx5 = 0;
constexpr uint32_t kChipKx9 = 1;
// The Kx5 counters form a grid of 4 controllers by 5 ports. The grid overload and the totals
// overload both walk it with these bounds, so they must stay within the array sizes of
// zvtools_ddr_bandwidth_kx5_s and tarnwick_ddr_bandwidth_data_s.
constexpr unsigned kKx5Controllers = 4;
constexpr unsigned kKx5Ports = 5;
// Sampling word that the totals overload hands to the grid overload on Kx5. It reaches
// zvtools_get_ddr_bandwidth_kx5 unchanged.
constexpr uint64_t kKx5Interval = 100000;
constexpr uint64_t kCounterSpan = 1ULL << 32;  // the counters are 32 bits wide on the card
// Device address of the first test region for the start and D2D tests. D2D places its second
// region size + kDdrTestGap above it. For example, size 0x100000 puts the second region at
// 0x900500000, so the two regions cannot overlap.
constexpr uint64_t kDdrTestDevAddr = 0x900000000ULL;
constexpr uint64_t kDdrTestGap = 0x400000;

// Bytes moved between two counter snapshots; a second value below the first
// means the 32-bit counter wrapped once.
uint64_t CounterDelta(uint64_t first, uint64_t second)
{
    // Example of a wrap: first 0xFFFFFF00 and second 0x100 give 0x100 + 0x100000000 - 0xFFFFFF00 =
    // 0x200, or 512 bytes. A counter that wraps more than once between snapshots is counted as a
    // single wrap.
    return second >= first ? second - first : second + kCounterSpan - first;
}

// Multiplies delta by 16000, divides by the duration in ms, then shifts right by 20, which divides
// by 1,048,576. The 128-bit product cannot overflow for any 64-bit delta. Example: a delta of
// 1,048,576 over 16 ms gives 1,048,576 * 16000 / 16 = 1,048,576,000, and >> 20 gives 1000.
// duration_ms must be nonzero; GetDDRBandwidth returns before reaching here when it is 0.
uint64_t RateMBps(uint64_t delta, uint64_t duration_ms)
{
    unsigned __int128 v = static_cast<unsigned __int128>(delta) * 16000u / duration_ms;
    return static_cast<uint64_t>(v >> 20);
}

// Sends one DDR-test command in a zeroed 512-byte buffer; the reply replaces it.
int SendDdrTest(CSMI& smi, zvtools_ddr_test_cmd_s& cmd, uint8_t (&buf)[ZVTOOLS_DDR_TEST_BUF], int& errcode)
{
    // Zeroing the whole buffer first means every byte past the command struct goes out as zero.
    // The same buffer is passed as both write and read buffer, so the driver's reply overwrites
    // the request in place.
    memset(buf, 0, sizeof buf);
    memcpy(buf, &cmd, sizeof cmd);
    SMI_IOCTL_TRANS_DATA_s rec;
    memset(&rec, 0, sizeof rec);
    rec.device_id = smi.GetDevId();
    rec.die_id = smi.GetDieId();
    rec.die_index = smi.GetDieIndex();
    rec.write_buf.buf_size = sizeof buf;
    rec.write_buf.buf = reinterpret_cast<uint64_t>(buf);
    rec.read_buf.buf_size = sizeof buf;
    rec.read_buf.buf = reinterpret_cast<uint64_t>(buf);
    // The service return value and rec.errcode are separate failure reports. Callers check errcode
    // < 0 on its own, and the copy-back below fills cmd from the reply, which is where suc_cnt and
    // fail_cnt come from.
    int ret = zvtools_ddr_test_dma(&rec);
    errcode = rec.errcode;
    memcpy(&cmd, buf, sizeof cmd);
    return ret;
}

// Builds a zeroed command, so any field a caller does not set goes out as zero (peer side,
// dev_addr, word36). In this file kind selects the step: 1 allocates, 3 starts, 4 runs P2P and 5
// runs D2D.
zvtools_ddr_test_cmd_s NewDdrTest(uint32_t kind, uint32_t arg)
{
    zvtools_ddr_test_cmd_s cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.kind = kind;
    cmd.arg = arg;
    return cmd;
}

}  // namespace

// Fills a per-controller, per-port grid of rates for Kx5 only. The driver returns two counter
// snapshots and the interval between them, and each rate comes from the snapshot difference. If
// the driver call fails, its code is returned and grid is not touched. grid is zeroed only after a
// successful fetch.
int CSMI::GetDDRBandwidth(unsigned unused, tarnwick_ddr_bandwidth_data_s& grid, uint64_t word)
{
    if (m_nChipType != kChipKx5) return 0;
    // The counter block is heap-allocated and zeroed, so any field the driver leaves unset reads
    // as zero.
    auto counters = std::make_unique<zvtools_ddr_bandwidth_kx5_s>();
    memset(counters.get(), 0, sizeof *counters);
    int ret = zvtools_get_ddr_bandwidth_kx5(GetDieIndex(), counters.get(), word);
    if (ret != 0) {
        ZV_LOG(DEBUG, "[%s:] DDR bandwidth failed.\n");
        return ret;
    }
    memset(&grid, 0, sizeof grid);
    // Whole milliseconds, truncated; for example, 100000 us gives 100 ms. Any interval below 1000
    // us gives 0 and takes the early return below, so the function returns 0 with grid all zero.
    unsigned long long duration = counters->sample_interval_us / 1000;
    ZV_LOG(DEBUG, "[%s:] ddr bandwidth monitor duration=%llu ms\n", duration);
    if (duration == 0) {
        ZV_LOG(ERROR, "[%s:] ddr monitor duration error, duration=%llu ms\n", 0ULL);
        return 0;
    }
    for (unsigned mc = 0; mc < kKx5Controllers; ++mc) {
        for (unsigned port = 0; port < kKx5Ports; ++port) {
            const zvtools_ddr_rate_s& a = counters->first[mc][port];
            const zvtools_ddr_rate_s& b = counters->second[mc][port];
            // Upstream and downstream are differenced separately. Each uses the same snapshot pair
            // of its own cell, then goes through RateMBps with the shared duration.
            uint64_t up = CounterDelta(a.upstream, b.upstream);
            uint64_t down = CounterDelta(a.downstream, b.downstream);
            grid.rate[mc][port].upstream = RateMBps(up, duration);
            grid.rate[mc][port].downstream = RateMBps(down, duration);
            ZV_LOG(DEBUG,
                   "[%s:] mc[%d] port[%d]   upstream: %5llu MB/s,   upstream count=%10llu, first count=%10llu, "
                   "second count=%10llu\n",
                   static_cast<int>(mc), static_cast<int>(port),
                   static_cast<unsigned long long>(grid.rate[mc][port].upstream), static_cast<unsigned long long>(up),
                   static_cast<unsigned long long>(a.upstream), static_cast<unsigned long long>(b.upstream));
            ZV_LOG(DEBUG,
                   "[%s:] mc[%d] port[%d] downstream: %5llu MB/s, downstream count=%10llu, first count=%10llu, "
                   "second count=%10llu\n",
                   static_cast<int>(mc), static_cast<int>(port),
                   static_cast<unsigned long long>(grid.rate[mc][port].downstream),
                   static_cast<unsigned long long>(down), static_cast<unsigned long long>(a.downstream),
                   static_cast<unsigned long long>(b.downstream));
        }
    }
    return 0;
}

// Sums the rates into totals[0] (upstream) and totals[1] (downstream). Kx9 reads the driver's
// per-controller figures, which the log prints as MB/s. Kx5 derives them through the grid
// overload. On a failed fetch, totals is cleared and the error returned. For other chips the
// method returns 0 and totals is untouched.
int CSMI::GetDDRBandwidth(unsigned unused, std::vector<uint64_t>& totals)
{
    if (m_nChipType == kChipKx9) {
        auto rec = std::make_unique<zvtools_ddr_bandwidth_s>();
        memset(rec.get(), 0, sizeof *rec);
        int ret = zvtools_get_ddr_bandwidth(GetDieIndex(), rec.get(), 0);
        if (ret != 0) {
            totals.clear();
            ZV_LOG(DEBUG, "[%s:] DDR bandwidth failed.\n");
            return ret;
        }
        // The vector grows to at least two entries and never shrinks. An empty vector becomes size
        // 2; a vector of 5 keeps size 5, and only its first two entries are reset and summed.
        totals.resize(totals.size() < 2 ? 2 : totals.size());
        totals[0] = totals[1] = 0;
        // ZVTOOLS_DDR_MC bounds the walk over the driver's per-controller records.
        for (unsigned mc = 0; mc < ZVTOOLS_DDR_MC; ++mc) {
            unsigned long long up = rec->mc[mc].upstream, down = rec->mc[mc].downstream;
            ZV_LOG(DEBUG,
                   "[%s:] DDR bandwidth: MC[%d] upstream(read from ddr)=%8llu MB/s  downstream(write to ddr)=%8llu "
                   "MB/s  \ntotal=%8llu MB/s\n",
                   static_cast<int>(mc), up, down, up + down);
            totals[0] += up;
            totals[1] += down;
        }
        ZV_LOG(DEBUG,
               "[%s:] DDR bandwidth: total upstream(read from ddr)=%8llu MB/s  downstream(write to ddr)=%8llu MB/s  \n",
               static_cast<unsigned long long>(totals[0]), static_cast<unsigned long long>(totals[1]));
        return 0;
    }
    if (m_nChipType == kChipKx5) {
        auto grid = std::make_unique<tarnwick_ddr_bandwidth_data_s>();
        // Passes kKx5Interval as the sampling word. A zero sample duration makes the grid overload
        // return 0 with a zeroed grid, so both totals come out 0 rather than as an error.
        int ret = GetDDRBandwidth(unused, *grid, kKx5Interval);
        if (ret != 0) {
            totals.clear();
            ZV_LOG(ERROR, "[%s:] GetDDRBandwidthDetail fail, nRet=%d\n", ret);
            return ret;
        }
        totals.resize(totals.size() < 2 ? 2 : totals.size());
        totals[0] = totals[1] = 0;
        for (unsigned mc = 0; mc < kKx5Controllers; ++mc) {
            for (unsigned port = 0; port < kKx5Ports; ++port) {
                totals[0] += grid->rate[mc][port].upstream;
                totals[1] += grid->rate[mc][port].downstream;
            }
        }
    }
    return 0;
}

// Only the first reply entry is read. It is accepted only when its pf_index equals this channel's
// device id; otherwise the method returns -1 and leaves utilization unchanged.
int CSMI::GetGfxUtilization(unsigned& utilization)
{
    auto reply = std::make_unique<zvtools_gfx_utilization_s>();
    memset(reply.get(), 0, sizeof *reply);
    int ret = zvtools_get_gfx_utilization(GetDieIndex(), GetDevId(), reply.get());
    if (ret != 0) {
        ZV_LOG(ERROR, "[%s:] Get gfx utilization failed\n");
        return ret;
    }
    if (reply->entry[0].pf_index != GetDevId()) return -1;
    utilization = reply->entry[0].utilization;
    ZV_LOG(ERROR, "[%s:] Get gfx utilization %d\n", static_cast<int>(utilization));
    return 0;
}

// heap_use is the percentage of MemoryTotal taken by MemoryUsageAllocGPUMemLMA. For example, 256
// of 1024 gives 25.0. A zero total gives 0 instead of a division by zero. A null record returns -1
// before any request is sent.
int CSMI::GetGfxMemory(memory_usage_info_s* record, float& heap_use, float& unused)
{
    if (record == nullptr) {
        ZV_LOG(ERROR, "[%s:] gfx_mem_info is NULL\n");
        return -1;
    }
    memset(record, 0, sizeof *record);
    int ret = zvtools_get_gfx_memory_usage(GetDieIndex(), GetDevId(), record);
    if (ret != 0) {
        ZV_LOG(ERROR, "[%s:] Get gfx memory failed\n");
        return ret;
    }
    const memory_usage_info_entry_s& e = record->entry[0];
    heap_use = e.MemoryTotal == 0
                   ? 0.0f
                   : static_cast<float>(e.MemoryUsageAllocGPUMemLMA) / static_cast<float>(e.MemoryTotal) * 100.0f;
    ZV_LOG(DEBUG, "[%s:] Get heap util %f\n", static_cast<double>(heap_use));
    return 0;
}

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
int CSMI::VfPerfRead(zvtools_vf_perf_req_s* request, void* buffer, int size)
{
    // A negative size is refused before the cast, because -1 would otherwise become 4294967295.
    if (size < 0) return -1;
    return zvtools_vf_perf_read(GetDieIndex(), request, buffer, static_cast<unsigned>(size));
}

int CSMI::GetShareMemory(int type, void* buffer, unsigned length, const uint32_t* words)
{
    return zvtools_get_sharememory(GetDieIndex(), type, buffer, length, words);
}

int CSMI::GetPcieBwMonitor(zvtools_pcie_bw_monitor_s* record)
{
    if (record == nullptr) {
        ZV_LOG(ERROR, "[%s:] Input buffer is null.\n");
        return -1;
    }
    return zvtools_get_pcie_bw_monitor(GetDieIndex(), record);
}

int CSMI::GetVideoBalance(zvtools_video_cmd_s* record)
{
    if (record == nullptr) return -1;
    // The die index is stamped into the caller's record before it is sent. A negative result is
    // logged; any result is returned as it stands.
    record->die_index = GetDieIndex();
    int ret = zvtools_video_command(GetDieIndex(), record);
    if (ret < 0) ZV_LOG(ERROR, "[%s:] Get video balance failed. ret = %d.\n", ret);
    return ret;
}

// Both diagnostic commands send a zeroed record that differs only in sub_cmd (1 or 2) and return
// the service result directly.
int CSMI::RunDiagCommand1()
{
    zvtools_diag_cmd_s rec;
    memset(&rec, 0, sizeof rec);
    rec.die_index = GetDieIndex();
    rec.sub_cmd = 1;
    return zvtools_diag_command(GetDieIndex(), &rec);
}

int CSMI::RunDiagCommand2()
{
    zvtools_diag_cmd_s rec;
    memset(&rec, 0, sizeof rec);
    rec.die_index = GetDieIndex();
    rec.sub_cmd = 2;
    return zvtools_diag_command(GetDieIndex(), &rec);
}

#endif

// Asks the driver (kind 1) for a DMA buffer of the size rounded up to a whole page. The buffer's
// descriptor comes back at ZVTOOLS_DDR_TEST_FD_OFFSET in the reply. The method maps the buffer,
// copies in the caller's bytes and unmaps it. The descriptor returned in fd stays open for the
// later test calls until DdrTestFree closes it. Example with 4096-byte pages: size 5000 gives
// rounded 8192.
int CSMI::DdrTestAlloc(int& fd, const void* data, uint64_t size)
{
    uint64_t page = static_cast<uint64_t>(zvtoolsGetPageSize());
    uint64_t rounded = (size + page - 1) / page * page;
    ZV_LOG(DEBUG, "[%s:] data_size = %d\n", static_cast<int>(size));
    // Size 0 is refused. A rounded size above 0xFFFFFFFF is refused because cmd.a.size is 32 bits
    // wide.
    if (size == 0 || rounded > 0xFFFFFFFFu) {
        ZV_LOG(ERROR, "[%s:] ddr test size %llu out of range\n", static_cast<unsigned long long>(size));
        return -1;
    }
    zvtools_ddr_test_cmd_s cmd = NewDdrTest(1, 0);
    cmd.a.die_index = GetDieIndex();
    cmd.a.size = static_cast<uint32_t>(rounded);
    uint8_t buf[ZVTOOLS_DDR_TEST_BUF];
    int errcode = 0;
    int ret = SendDdrTest(*this, cmd, buf, errcode);
    if (ret < 0) {
        ZV_LOG(ERROR, "[%s:] pciefetch failed ,ret = %d\n", ret);
        return -1;
    }
    if (errcode < 0) {
        ZV_LOG(ERROR, "[%s:] run ddr test d2d failed, errcode: %d.\n", errcode);
        return errcode;
    }
    int dma_fd;
    // memcpy reads the descriptor out of the byte buffer without assuming int alignment at that
    // offset.
    memcpy(&dma_fd, buf + ZVTOOLS_DDR_TEST_FD_OFFSET, sizeof dma_fd);
    // fd is handed out before the mmap. If the mapping fails, the caller still holds the
    // descriptor and can pass it to DdrTestFree.
    fd = dma_fd;
    ZV_LOG(DEBUG, "[%s:] Dma buffer fd: %d.\n", dma_fd);
    void* mem = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, dma_fd, 0);
    if (mem == MAP_FAILED) {
        int e = errno;
        ZV_LOG(ERROR, "[%s:] dma map failed mem=0x%llx,errorno: %d,error string: %s\n",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mem)), e, strerror(e));
        errno = 0;
        return -1;
    }
    if (data != nullptr) {
        ZV_LOG(DEBUG, "[%s:] data=0x%p, data_size=0x%x", data, static_cast<unsigned>(size));
        memcpy(mem, data, size);  // the caller's bytes only; the rest of the page stays zero
    } else {
        ZV_LOG(DEBUG, "[%s:] Not input test data buffer.\n");
    }
    // Only this process's mapping is dropped. The buffer stays reachable through fd, which is how
    // the start, P2P and D2D steps name it.
    munmap(mem, rounded);
    return 0;
}

// Kind 3. arg goes into the command header, arg4 becomes the size, the descriptor goes into
// cmd.a.arg, and the region starts at kDdrTestDevAddr. A negative device errcode is returned in
// place of the service result. Success and failure counts are read from the reply copied back into
// cmd.
int CSMI::DdrTestStart(int fd, int arg, int word36, int arg4)
{
    ZV_LOG(DEBUG, "[%s:] Enter ddr test start.fd: %d\n", fd);
    zvtools_ddr_test_cmd_s cmd = NewDdrTest(3, static_cast<uint32_t>(arg));
    cmd.a.die_index = GetDieIndex();
    cmd.a.size = static_cast<uint32_t>(arg4);
    cmd.a.arg = static_cast<uint32_t>(fd);
    cmd.a.dev_addr = kDdrTestDevAddr;
    cmd.a.word36 = static_cast<uint32_t>(word36);
    uint8_t buf[ZVTOOLS_DDR_TEST_BUF];
    int errcode = 0;
    int ret = SendDdrTest(*this, cmd, buf, errcode);
    if (errcode < 0) {
        ZV_LOG(ERROR, "[%s:] run ddr test start failed, errcode: %d.\n", errcode);
        return errcode;
    }
    ZV_LOG(DEBUG, "[%s:] Enter ddr test leave. suc_cnt: %d, fail_cnt: %d\n", static_cast<int>(cmd.suc_cnt),
           static_cast<int>(cmd.fail_cnt));
    return ret;
}

// Kind 4, with the descriptor as the command argument. Side a is this die and side b is the peer
// die, both with the same size truncated to 32 bits. word36 is set to 1, and both dev_addr fields
// stay zero from NewDdrTest.
int CSMI::DdrTestNCCL(int fd, unsigned peer, uint64_t size)
{
    ZV_LOG(DEBUG, "[%s:] Enter ddr test P2P.\n");
    zvtools_ddr_test_cmd_s cmd = NewDdrTest(4, static_cast<uint32_t>(fd));
    cmd.a.die_index = GetDieIndex();
    cmd.a.size = static_cast<uint32_t>(size);
    cmd.a.word36 = 1;
    cmd.b.die_index = peer;
    cmd.b.size = static_cast<uint32_t>(size);
    uint8_t buf[ZVTOOLS_DDR_TEST_BUF];
    int errcode = 0;
    int ret = SendDdrTest(*this, cmd, buf, errcode);
    if (errcode < 0) {
        ZV_LOG(ERROR, "[%s:] run ddr test P2P failed, errcode: %d.\n", errcode);
        return errcode;
    }
    ZV_LOG(DEBUG, "[%s:] Enter ddr test P2P leave. suc_cnt: %d, fail_cnt: %d\n", static_cast<int>(cmd.suc_cnt),
           static_cast<int>(cmd.fail_cnt));
    return ret;
}

// Kind 5. Both sides are on this die: side a starts at kDdrTestDevAddr and side b starts size +
// kDdrTestGap above it. The size is truncated to 32 bits in the command but is added in full width
// when side b's address is computed.
int CSMI::DdrTestD2D(int fd, uint64_t size)
{
    ZV_LOG(DEBUG, "[%s:] Enter ddr test D2D\n");
    zvtools_ddr_test_cmd_s cmd = NewDdrTest(5, static_cast<uint32_t>(fd));
    cmd.a.die_index = GetDieIndex();
    cmd.a.size = static_cast<uint32_t>(size);
    cmd.a.dev_addr = kDdrTestDevAddr;
    cmd.b.die_index = GetDieIndex();
    cmd.b.size = static_cast<uint32_t>(size);
    cmd.b.dev_addr = kDdrTestDevAddr + size + kDdrTestGap;
    uint8_t buf[ZVTOOLS_DDR_TEST_BUF];
    int errcode = 0;
    int ret = SendDdrTest(*this, cmd, buf, errcode);
    if (errcode < 0) {
        ZV_LOG(ERROR, "[%s:] run ddr test d2d failed, errcode: %d.\n", errcode);
        return errcode;
    }
    ZV_LOG(DEBUG, "[%s:] leave ddr test D2D. suc_cnt: %d, fail_cnt: %d\n", static_cast<int>(cmd.suc_cnt),
           static_cast<int>(cmd.fail_cnt));
    return ret;
}

// Closes the descriptor from DdrTestAlloc and returns 0 whatever close reports.
int CSMI::DdrTestFree(int fd)
{
    ZV_LOG(DEBUG, "[%s:] Enter ddr test free.\n");
    close(fd);
    ZV_LOG(DEBUG, "[%s:] Leave ddr test free.\n");
    return 0;
}

}  // namespace zvtools
