// CFirmwareData: the hardware signal tables (ODMA, DLC, memory controller,
// encoder, decoder), the per-die signal sets built from them, the map from
// signal key to record and the signal statistics.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"

namespace {

// Each row pairs the index used in the signal key with its name; these 16 rows go in with type 0.
const T_SIGNAL_ROW kOdmaRows[] = {
    {0, "raddr_txd"},
    {1, "rdata_rcv"},
    {2, "waddr_txd"},
    {3, "wdata_txd"},
    {4, "raddr_txd&(axi_arid[1:0]==2d0)"},
    {5, "raddr_txd&(axi_arid[1:0]==2d1)"},
    {6, "raddr_txd&(axi_arid[1:0]==2d2)"},
    {7, "raddr_txd&(axi_arid[1:0]==2d3)"},
    {8, "rdata_rcv&(axi_odma_i.R.RID[1:0]==2d0)"},
    {9, "rdata_rcv&(axi_odma_i.R.RID[1:0]==2d1)"},
    {10, "rdata_rcv&(axi_odma_i.R.RID[1:0]==2d2)"},
    {11, "rdata_rcv&(axi_odma_i.R.RID[1:0]==2d3)"},
    {12, "waddr_txd&(axi_awid[1:0]==2d0)"},
    {13, "waddr_txd&(axi_awid[1:0]==2d1)"},
    {14, "waddr_txd&(axi_awid[1:0]==2d2)"},
    {15, "waddr_txd&(axi_awid[1:0]==2d3)"},
};

// 19 rows, appended with type 1 and type name "oak".
const T_SIGNAL_ROW kDlcRows[] = {
    {0, "perfmon_wdbuf_rd_ctrl_conv_8x8x4_start_i"},
    {1, "perfmon_wdbuf_rd_ctrl_ic_stripe_start_i"},
    {2, "perfmon_wdbuf_rd_ctrl_data_rd_en_i"},
    {3, "perfmon_wdbuf_rd_ctrl_wght_rd_en_i"},
    {4, "perfmon_wddma_data_wr_en_0_i"},
    {5, "perfmon_wddma_data_wr_en_1_i"},
    {6, "perfmon_wddma_wght_wr_en_i"},
    {7, "perfmon_ctrans_output_inc_i"},
    {8, "perfmon_ctrans_src0_rd_inc_i"},
    {9, "perfmon_ctrans_src1_rd_inc_i"},
    {10, "perfmon_ctrans_src2_rd_inc_i"},
    {11, "perfmon_ctrans_src3_rd_inc_i"},
    {12, "perfmon_ctrans_tieq_xfer0_inc_i"},
    {13, "perfmon_ctrans_tieq_xfer1_inc_i"},
    {14, "perfmon_sep_dataout_vld_i"},
    {15, "perfmon_pep_dataout_vld_i"},
    {16, "perfmon_ptrans_dataout_vld_i"},
    {17, "perfmon_data_exp_dataout_vld_i"},
    {18, "perfmon_cg_en_wdbuf_rd_ctrl_conv_mode_i"},
};

// The key uses each row's own index field, not its position; here both run 0 to 9 for the 10
// encode rows.
const T_SIGNAL_ROW kEncodeRows[] = {
    {0, "swreg215"}, {1, "swreg216"}, {2, "swreg217"}, {3, "swreg218"}, {4, "swreg219"},
    {5, "swreg220"}, {6, "swreg221"}, {7, "swreg222"}, {8, "swreg223"}, {9, "swreg82"},
};

const T_SIGNAL_ROW kDecodeRows[] = {
    {0, "swreg300"},       {1, "swreg301"},        {2, "swreg302"},        {3, "swreg303"},
    {4, "swreg304"},       {5, "swreg305"},        {6, "swreg306"},        {7, "swreg307"},
    {8, "swreg308"},       {9, "cache_swreg96"},   {10, "cache_swreg97"},  {11, "cache_swreg98"},
    {12, "cache_swreg99"}, {13, "cache_swreg100"}, {14, "cache_swreg101"}, {15, "cache_swreg102"},
};

// Memory-controller names by counter k; the side word fills %s (read, write).
struct T_MC_NAME {
    const char* szTemplate;
    // A null side means the template has only the %d for the port, so both halves get the same
    // name.
    const char* szSide[2];
};
const T_MC_NAME kMcNames[7] = {
    {"AXI%d_w_r_ostd %s", {"r", "w"}},
    {"AXI%d_aw_ar_cmd %s", {"ar", "aw"}},
    {"AXI%d_axi_aw_ar_band %s", {"ar", "aw"}},
    {"AXI%d_axi_ar_id0_latency_rp", {nullptr, nullptr}},
    {"AXI%d_axi_ar_id1_latency_rp", {nullptr, nullptr}},
    {"AXI%d_axi_ar_id2_latency_rp", {nullptr, nullptr}},
    {"AXI%d_axi_ar_id3_latency_rp", {nullptr, nullptr}},
};
// With 2 halves and 7 names per port, the memory-controller table has 5×2×7 = 70 rows.
constexpr int kMcPorts = 5;

// The memory-controller rows, built once by rule: port p (outer), half h,
// counter k (inner); index p x 512 + h x 16 + k.
const std::vector<T_SIGNAL_ROW>& McRows()
{
    // Rows keep c_str pointers into names, so names must be built before rows and never changed
    // afterwards.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int p = 0; p < kMcPorts; ++p)
            for (int h = 0; h < 2; ++h)
                for (const T_MC_NAME& n : kMcNames) {
                    char name[128];
                    if (n.szSide[h] != nullptr)
                        std::snprintf(name, sizeof name, n.szTemplate, p, n.szSide[h]);
                    else
                        std::snprintf(name, sizeof name, n.szTemplate, p);
                    v.emplace_back(name);
                }
        return v;
    }();
    static const std::vector<T_SIGNAL_ROW> rows = [] {
        std::vector<T_SIGNAL_ROW> r;
        size_t i = 0;
        for (int p = 0; p < kMcPorts; ++p)
            for (int h = 0; h < 2; ++h)
                for (int k = 0; k < 7; ++k)
                    r.push_back({static_cast<uint32_t>(p * 512 + h * 16 + k), names[i++].c_str()});
        return r;
    }();
    return rows;
}

// Element count of a fixed array at compile time, so each call's length follows its table.
template <size_t N>
constexpr size_t Count(const T_SIGNAL_ROW (&)[N])
{
    return N;
}

}  // namespace

// devNo sits from bit 26, dieId in bits 22–25, type in 16–21 and index in 0–15; larger values
// spill into the next field. Device 1, die 2, type 2, index 1043 gives 0x04820413, and a devNo of
// 32 or more reaches bit 31, giving a negative key.
int SignalKey(int devNo, int dieId, uint32_t type, uint32_t index)
{
    const uint32_t key =
        (static_cast<uint32_t>(devNo) << 26) | (static_cast<uint32_t>(dieId) << 22) | (type << 16) | index;
    return static_cast<int>(key);
}

int CFirmwareData::AppendSignal(T_HWSIGNAL_INFO* set, int devNo, int dieId, uint32_t type, const char* typeName,
                                uint32_t index, const char* name)
{
    // ptSignal holds kMaxSignalsPerSet entries, so a negative or full count refuses the signal.
    if (set->nCount < 0 || set->nCount >= kMaxSignalsPerSet) return -1;
    // calloc leaves every statistic at zero, so the first SetSignalData for this record starts
    // fresh.
    auto* rec = static_cast<T_SIGNAL_INFO*>(std::calloc(1, sizeof(T_SIGNAL_INFO)));
    if (rec == nullptr) return -1;
    rec->nType = type;
    rec->nSignalIndex = index;
    std::snprintf(rec->szTypeName, sizeof rec->szTypeName, "%s", typeName);
    std::snprintf(rec->szSignalName, sizeof rec->szSignalName, "%s", name);
    // The set owns the record and ClearHardwareSignalList frees it through ptSignal; the map only
    // points at it. A later record with the same key stays in the set but is never found by key,
    // so its statistics never change.
    set->ptSignal[set->nCount] = rec;
    m_mapSignalInfo.emplace(SignalKey(devNo, dieId, type, index), rec);  // the first record of a key stays
    set->nCount += 1;
    return 0;
}

void CFirmwareData::AppendSignals(T_HWSIGNAL_INFO* set, int devNo, int dieId, uint32_t type, const char* typeName,
                                  const T_SIGNAL_ROW* rows, size_t count)
{
    PROF_LOG(TRACE, "  begin");
    if (set == nullptr) return;
    Guarded(guard::kCrash, [&] {
        // Stops at the first refusal, so a full set takes no more rows of this type, and later
        // types are refused the same way.
        for (size_t i = 0; i < count; ++i)
            if (AppendSignal(set, devNo, dieId, type, typeName, rows[i].nIndex, rows[i].szName) != 0) break;
    });
    PROF_LOG(TRACE, "  end");
}

void CFirmwareData::SetODMASignal(T_HWSIGNAL_INFO* set, int devNo, int dieId)
{
    AppendSignals(set, devNo, dieId, 0, "odma", kOdmaRows, Count(kOdmaRows));
}

void CFirmwareData::SetDLCSignal(T_HWSIGNAL_INFO* set, int devNo, int dieId)
{
    AppendSignals(set, devNo, dieId, 1, "oak", kDlcRows, Count(kDlcRows));
}

void CFirmwareData::SetMCSignal(T_HWSIGNAL_INFO* set, int devNo, int dieId)
{
    const std::vector<T_SIGNAL_ROW>& rows = McRows();
    AppendSignals(set, devNo, dieId, 2, "mc", rows.data(), rows.size());
}

void CFirmwareData::SetEncodeSignal(T_HWSIGNAL_INFO* set, int devNo, int dieId)
{
    AppendSignals(set, devNo, dieId, 3, "encode", kEncodeRows, Count(kEncodeRows));
}

void CFirmwareData::SetDecodeSignal(T_HWSIGNAL_INFO* set, int devNo, int dieId)
{
    AppendSignals(set, devNo, dieId, 4, "decode", kDecodeRows, Count(kDecodeRows));
}

// Rebuilds one set per die in m_vecDies order, after freeing the old sets and emptying the key
// map.
int CFirmwareData::SetHardwareSignalList()
{
    PROF_LOG(TRACE, "  begin");
    Guarded(guard::kCrash, [&] {
        ClearHardwareSignalList();
        for (const T_DIE_INFO* die : m_vecDies) {
            auto* set = static_cast<T_HWSIGNAL_INFO*>(std::calloc(1, sizeof(T_HWSIGNAL_INFO)));
            // A failed allocation ends the loop, leaving the remaining dies without a set.
            if (set == nullptr) break;
            // nDieVecIndex equals the set's position in m_vecHWSignal.
            set->nDieVecIndex = nHwSignalCount;
            set->nDieId = static_cast<int32_t>(die->nDieId);
            set->nSysDieIndex = static_cast<int32_t>(die->nSysDieIndex);
            set->nDevNo = static_cast<int32_t>(die->nDevNo);
            const int devNo = set->nDevNo, dieId = set->nDieId;
            SetODMASignal(set, devNo, dieId);
            // Each *End field is the running count after its type: with every row fitting, 16, 35,
            // 105, 115 and 131.
            set->nOdmaEnd = set->nCount;
            SetDLCSignal(set, devNo, dieId);
            set->nOakEnd = set->nCount;
            SetMCSignal(set, devNo, dieId);
            set->nMCEnd = set->nCount;
            SetEncodeSignal(set, devNo, dieId);
            set->nEncodeEnd = set->nCount;
            SetDecodeSignal(set, devNo, dieId);
            set->nDecodeEnd = set->nCount;
            nHwSignalCount += 1;
            m_vecHWSignal.push_back(set);
        }
    });
    PROF_LOG(TRACE, "  end");
    return 0;
}

// Emptying the map under m_mutex keeps FindSignal from handing out freed records, but pointers
// returned earlier are invalid from here on.
int CFirmwareData::ClearHardwareSignalList()
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        Lock lock(m_mutex);
        for (T_HWSIGNAL_INFO* set : m_vecHWSignal) {
            for (int i = 0; i < set->nCount && i < kMaxSignalsPerSet; ++i) std::free(set->ptSignal[i]);
            std::free(set);
        }
        m_vecHWSignal.clear();
        nHwSignalCount = 0;
        nCurIndex = 0;
        m_mapSignalInfo.clear();
        return 0;
    });
}

T_HWSIGNAL_INFO* CFirmwareData::GetHWSignalByDieIndex(int sysDieIndex)
{
    // Returns the first set whose system die index matches, or null; no lock is taken.
    for (T_HWSIGNAL_INFO* set : m_vecHWSignal)
        if (set->nSysDieIndex == sysDieIndex) return set;
    return nullptr;
}

// The lock covers only the lookup, so the pointer is valid only until ClearHardwareSignalList;
// SignalStats instead copies the record while locked.
const T_SIGNAL_INFO* CFirmwareData::FindSignal(int key)
{
    Lock lock(m_mutex);
    auto it = m_mapSignalInfo.find(key);
    return it == m_mapSignalInfo.end() ? nullptr : it->second;
}

bool CFirmwareData::SignalStats(int key, T_SIGNAL_INFO& out)
{
    Lock lock(m_mutex);
    auto it = m_mapSignalInfo.find(key);
    if (it == m_mapSignalInfo.end()) return false;
    out = *it->second;
    return true;
}

// Works only when printing is enabled in the settings; an unknown key is logged and still returns
// 0.
int CFirmwareData::SetSignalData(int key, unsigned value, int reset)
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        if (Settings().m_nPrint == 0) return 0;
        Lock lock(m_mutex);
        auto it = m_mapSignalInfo.find(key);
        if (it == m_mapSignalInfo.end()) {
            PROF_LOG(ERROR, " the key [%d] is not exist. ", key);
            return 0;
        }
        T_SIGNAL_INFO& s = *it->second;
        // The first sample, or reset equal to 1, restarts total, minimum and maximum at value,
        // with the count set to zero and then raised to 1.
        if (s.nSamples != 0 && reset != 1) {
            s.nTotal += value;
        } else {
            s.nTotal = value;
            s.nMin = s.nMax = value;
            s.nSamples = 0;
        }
        s.nSamples += 1;
        // Past one million samples the total and count restart from this value, so total/count
        // averages the latest run, while minimum and maximum carry on.
        if (s.nSamples > 1000000) {
            s.nTotal = value;
            s.nSamples = 1;
        }
        // The first value (or the restart value) set the minimum and the
        // maximum; a nonzero value then widens them, a zero value leaves
        // both. A minimum of 0 is a value like any other, not "unset".
        if (value != 0) {
            // Values 5, 0, 3 give total 8 over 3 samples, minimum 3 and maximum 5.
            if (value < s.nMin) s.nMin = value;
            if (value > s.nMax) s.nMax = value;
        }
        return 0;
    });
}
