// Reply bodies of the PCIe path: the runtime-information record with its
// process and zone lists, the current-process and heartbeat records, the DDR
// and PCIe bandwidth records, the GPU figures, the firmware-version block,
// the topology text and the shared-memory window, with every reply byte from
// the input.
#include <cstring>
#include <memory>
#include <vector>

#include "driver_ops.h"
#include "zvtools_device_info.h"
#include "zvtools_runtime_info.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"

namespace {

using zvfuzz::DieChannel;

// Fresh heap-allocates one Rec and clears all its bytes with memset, so each record handed to a
// call starts from zeros; the unique_ptr frees it.
template <typename Rec>
std::unique_ptr<Rec> Fresh()
{
    std::unique_ptr<Rec> r(new Rec);
    memset(r.get(), 0, sizeof(Rec));
    return r;
}

const std::vector<zvfuzz::DriverOp>& Ops()
{
    static const std::vector<zvfuzz::DriverOp> ops = {
        {"runtime-info",
         [] {
             // The caller's arrays, exactly as large as the capacities say.
             std::vector<zvtools_runtime_info_head_s> heads(4);
             std::vector<zvtools_runtime_zone_usage_s> zones(4);
             std::vector<zvtools_runtime_process_info_s> procs(8);
             auto info = Fresh<zvtools_runtime_info_s>();
             // The three pointers stay valid for the call because the vectors live until the
             // lambda returns.
             info->info_head = heads.data();
             info->info_head_max_num = static_cast<int32_t>(heads.size());
             info->zone_usage = zones.data();
             info->zone_usage_max_num = static_cast<int32_t>(zones.size());
             info->process_info = procs.data();
             info->process_info_max_num = static_cast<int32_t>(procs.size());
             // ZVTOOLS_ALL_DIES is the die argument here, where most other operations in this
             // table pass die 0.
             zvtools_get_runtime_info(ZVTOOLS_ALL_DIES, info.get());
         }},
        {"current-process",
         [] {
             // The temporary from Fresh lives until the end of the full expression, so the record
             // stays allocated for the whole call.
             zvtools_get_current_process_info(0, Fresh<zvtools_current_process_info_s>().get());
         }},
        {"heartbeat",
         [] {
             zvtools_get_heartbeat_counts(0, Fresh<zvtools_heartbeat_count_s>().get());
         }},
        {"ddr-bandwidth",
         [] {
             zvtools_get_ddr_bandwidth(0, Fresh<zvtools_ddr_bandwidth_s>().get(), 0);
         }},
        {"ddr-bandwidth-kx5",
         [] {
             zvtools_get_ddr_bandwidth_kx5(0, Fresh<zvtools_ddr_bandwidth_kx5_s>().get(), 0);
         }},
        {"gfx-utilisation",
         [] {
             zvtools_get_gfx_utilization(0, 0, Fresh<zvtools_gfx_utilization_s>().get());
         }},
        {"gfx-utilisation-all",
         [] {
             // Same call as above with 0xFFFFFFFFu instead of 0 as the first argument, so both
             // forms reach the reply handling.
             zvtools_get_gfx_utilization(0xFFFFFFFFu, 0, Fresh<zvtools_gfx_utilization_s>().get());
         }},
        {"gfx-memory",
         [] {
             zvtools_get_gfx_memory_usage(0, 0, Fresh<memory_usage_info_s>().get());
         }},
        {"pcie-bw-monitor",
         [] {
             zvtools_get_pcie_bw_monitor(0, Fresh<zvtools_pcie_bw_monitor_s>().get());
         }},
        {"fw-version",
         [] {
             std::vector<char> buf(4096);
             // A 4096-byte buffer, with its size passed as the bound.
             DieChannel().GetFwVersion(buf.data(), static_cast<unsigned>(buf.size()));
         }},
        {"video-multicore",
         [] {
             unsigned high = 0, low = 0;
             // Both results come back through references, so the locals start at zero.
             DieChannel().GetVideoMultiCore(high, low);
         }},
        {"ddr-grid",
         [] {
             auto grid = Fresh<tarnwick_ddr_bandwidth_data_s>();
             // Two GetDDRBandwidth overloads: this one fills a zeroed grid record, the next one a
             // vector that starts empty.
             DieChannel().GetDDRBandwidth(0, *grid, 0);
         }},
        {"ddr-totals",
         [] {
             std::vector<uint64_t> totals;
             DieChannel().GetDDRBandwidth(0, totals);
         }},
        {"gfx-share",
         [] {
             unsigned u = 0;
             DieChannel().GetGfxUtilization(u);
         }},
        {"gfx-heap",
         [] {
             // heap and unused are output references next to the zeroed usage record.
             float heap = 0, unused = 0;
             DieChannel().GetGfxMemory(Fresh<memory_usage_info_s>().get(), heap, unused);
         }},
        {"video-balance",
         [] {
             DieChannel().GetVideoBalance(Fresh<zvtools_video_cmd_s>().get());
         }},
        {"topology",
         [] {
             zvtools_card_and_cpu_topo_s records[4];
             memset(records, 0, sizeof(records));
             int count = 0;
             // Four zeroed records with capacity 4 go to the call; count receives the number
             // reported back by reference.
             DieChannel().PcieGetCardCpuTopo(records, 4, count);
         }},
        {"ras-batch",
         [] {
             auto in = Fresh<zvtools_err_info_t>();
             // Only max_count is set on the otherwise zeroed input record, here to 100.
             in->max_count = 100;
             auto out = Fresh<zvtools_err_info_parse_t>();
             DieChannel().GetErrorInfo(in.get(), out.get());
         }},
        {"share-memory",
         [] {
             std::vector<uint8_t> window(4096);
             // Four zero words go with the 4096-byte window and die 0.
             const uint32_t words[4] = {0, 0, 0, 0};
             DieChannel().GetShareMemory(0, window.data(), static_cast<unsigned>(window.size()), words);
         }},
        {"spi-flash",
         [] {
             std::vector<char> buf(1000);
             // A value-initialised die index, all zero, for a 1000-byte read with the buffer's
             // size as the bound.
             zvtools_die_index_data_u die{};
             zvtools_spi_reg_read(die, 0, buf.data(), static_cast<unsigned>(buf.size()), 1);
         }},
    };
    return ops;
}

}  // namespace

// The operation table goes to the target macro from driver_ops.h, as in the other driver-op
// targets.
ZV_FUZZ_DRIVER_TARGET(Ops)
