// The converter's tables: the CSV file and the terminal summary. Both walk the
// selected dies and, per die, its processes in ascending order: CMCU model and
// layer sections, PCIe DMA transfers and messages of that die, VDSP messages
// and operators (grouped by type), then a summary of counters per process.
// One walk (CTableWalk) counts and decides where tables start; the two
// writers only format.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "firmware_data.h"
#include "profiler_log.h"
#include "timeline_client.h"
#include "timeline_client_sink.h"
#include "zvtools_pcie_api.h"
#include "zvtools_utils.h"

namespace {

// Counter numbers of the summary.
enum : int {
    // Counter indexes for the summary. kCounters is the number of counters (ten) and sets the size
    // of kCounterLabels. The order here is the order of the terminal labels and of the CSV summary
    // columns, so a new counter has to go into all three in the same place.
    kModels,
    kLayers,
    kMsgs,
    kDmas,
    kDmaBytes,
    kVdsp2Host,
    kHost2Vdsp,
    kVdsp2Cmcu,
    kCmcu2Vdsp,
    kVdspOps,
    kCounters
};

// Maps a vdsp record type to its summary counter: 4 to host2vdsp, 5 to vdsp2host, 8 to vdsp2cmcu
// and 9 to cmcu2vdsp. Vdsp counts only types 4 to 9, so in practice only types 6 and 7 reach the
// default kVdspOps.
int VdspCounter(int type)
{
    switch (type) {
        case 4:
            return kHost2Vdsp;
        case 5:
            return kVdsp2Host;
        case 8:
            return kVdsp2Cmcu;
        case 9:
            return kCmcu2Vdsp;
        default:
            return kVdspOps;
    }
}

// One printf format per counter, indexed by the enum above. Each format ends in %20ld, so DieEnd
// has to pass a long.
const char* const kCounterLabels[kCounters] = {
    "        model count             :%20ld\n", "        layer count             :%20ld\n",
    "        pcie_msg count          :%20ld\n", "        pcie_dma count          :%20ld\n",
    "        pcie dma data size(byte):%20ld\n", "        vdsp2host count         :%20ld\n",
    "        host2vdsp count         :%20ld\n", "        vdsp2cmcu count         :%20ld\n",
    "        cmcu2vdsp count         :%20ld\n", "        vdsp opcode count       :%20ld\n",
};

using Counters = std::map<int, std::map<int, uint64_t>>;

// Returns 0 for a counter that was never incremented. The inner map gets an entry only when a row
// is counted, so a missing entry means there were no rows of that kind.
uint64_t CounterOf(const std::map<int, uint64_t>& counters, int n)
{
    const auto it = counters.find(n);
    return it == counters.end() ? 0 : it->second;
}

// Builds an underline made of leading spaces followed by dashes. For example, Dashes(11, 41) gives
// 11 blanks and then 41 '-' characters, which lines up under the 11-blank indent of the pcie_msg
// header.
std::string Dashes(int blanks, int count)
{
    return std::string(static_cast<size_t>(blanks), ' ') + std::string(static_cast<size_t>(count), '-');
}

}  // namespace

// The walk over the lists that both writers share; the writers format.
class CTableWalk {
public:
    // The walk keeps a reference to the client and reads its section lists (m_vecCmcu, m_mapDma,
    // m_mapMsg, m_vecVdsp) directly. The caller must keep the client alive for the whole Run.
    explicit CTableWalk(TimeLineClient& client) : c(client) {}
    virtual ~CTableWalk() = default;
    CTableWalk(const CTableWalk&) = delete;
    CTableWalk& operator=(const CTableWalk&) = delete;

    // Runs once over the user die list and calls the hooks in a fixed order: DieBegin, then for
    // each process ProcessBegin, the cmcu rows, the pcie rows, the vdsp rows, and finally DieEnd.
    // The counters are cleared at the start of each die, so every summary covers one die only.
    void Run()
    {
        for (const T_DIE_INFO& die : FirmwareData()->UserDieList()) {
            m_counters.clear();
            D = static_cast<int>(die.nDevNo);
            I = static_cast<int>(die.nDieId);
            const size_t pos = die.nDieIndex;
            const int sysIndex = static_cast<int>(die.nSysDieIndex);
            core_time_sync_data_s sync;
            // The struct is zeroed first. If the lookup fills nothing, freq stays 0 and the label
            // falls back to 1000 MHz.
            std::memset(&sync, 0, sizeof sync);
            FirmwareData()->getCoreTimeSyncByIndex(sync, static_cast<int>(pos));
            const uint32_t freq = sync.core[23].freq;
            char label[64];
            // freq is in Hz and is divided down to MHz. For example, 800000000 gives
            // "exec_duration(cycle@ 800MHz)", with %4d padding the number. Both writers use this
            // label as the DMA execution column title.
            std::snprintf(label, sizeof label, "exec_duration(cycle@%4dMHz)",
                          freq == 0 ? 1000 : static_cast<int>(freq / 1000000));
            m_strDmaLabel = label;
            DieBegin();
            // Processes come from the client for this die's index and system index. Each one gets
            // its cmcu, pcie and vdsp tables in that order.
            for (int p : c.GetProcess(static_cast<int>(pos), sysIndex)) {
                ProcessBegin(p);
                Cmcu(pos, p);
                Pcie(sysIndex, p);
                Vdsp(pos, p);
            }
            DieEnd();
        }
    }

protected:
    // The formatting hooks. The walk decides when each one is called; a writer must not print rows
    // that the walk did not hand it.
    virtual void DieBegin() = 0;
    virtual void ProcessBegin(int p) = 0;
    virtual void ModelHeader() = 0;
    virtual void ModelRow(const section_cmcu_s& rec) = 0;
    virtual void LayerHeader() = 0;
    virtual void LayerRow(const section_cmcu_s& rec) = 0;
    virtual void PcieBegin() = 0;
    virtual void DmaListBegin() = 0;
    virtual void DmaRow(const section_pcie_dma_s& rec) = 0;
    virtual void DmaListEnd() = 0;
    virtual void MsgListBegin() = 0;
    virtual void MsgRow(const section_pcie_msg_s& rec) = 0;
    virtual void VdspBegin() = 0;
    virtual void VdspHeader(int type, bool blankFirst) = 0;
    virtual void VdspRow(const section_vdsp_s& rec) = 0;
    // Returns the writer's header flag. It is a static member of TimeLineClient, not of the walk,
    // so whether a vdsp header has already been written carries over between dies and between
    // calls.
    virtual bool& VdspFlag() = 0;
    virtual void DieEnd() = 0;

    static bool& TerminalVdspFlag() { return TimeLineClient::s_bTerminalVdspHeader; }
    static bool& CsvVdspFlag() { return TimeLineClient::s_bCsvVdspHeader; }

    TimeLineClient& c;
    int D = 0, I = 0;
    std::string m_strDmaLabel;
    // Counts keyed first by process id and then by counter index. Only incremented counters exist,
    // and the map keeps processes in ascending order.
    Counters m_counters;

    std::string Name(int type) { return c.GetTypeName(type); }
    std::string Time(uint64_t ns) { return c.GetStrTime(ns); }
    // Numbers the core relative to the id that zvtools_get_core_id(24, 0) returns, so that core
    // prints as vdsp0. snprintf cuts the text to fit the 16-byte buffer.
    std::string Core(int coreId)
    {
        char text[16];
        std::snprintf(text, sizeof text, "vdsp%d", coreId - static_cast<int>(zvtools_get_core_id(24, 0)));
        return text;
    }

private:
    // Prints nothing when the die index is beyond the cmcu vector or the process has no cmcu list.
    void Cmcu(size_t pos, int p)
    {
        if (pos >= c.m_vecCmcu.size()) return;
        const auto it = c.m_vecCmcu[pos].find(p);
        if (it == c.m_vecCmcu[pos].end()) return;
        int previous = 0;  // 1 a model row, 2 a layer row
        for (const section_cmcu_s& rec : it->second) {
            // Only the low seven bits decide the kind, so 241 and 243 count as 113 and 115 (241 &
            // 0x7f = 113). Other kinds are skipped and do not change previous.
            const int kind = rec.type & 0x7f;
            if (kind == 113) {
                // A header starts each run of one kind. For example, kinds 113, 113, 115, 113 give
                // a model header, two model rows, a layer header, one layer row, then another
                // model header and one model row.
                if (previous != 1) ModelHeader();
                ModelRow(rec);
                m_counters[p][kModels] += 1;
                previous = 1;
            } else if (kind == 115) {
                if (previous != 2) LayerHeader();
                LayerRow(rec);
                m_counters[p][kLayers] += 1;
                previous = 2;
            }
        }
    }
    // The dma and msg maps are keyed only by process, so rows from other dies are filtered by
    // die_index. PcieBegin and DmaListBegin/End still run when every row is filtered out.
    void Pcie(int sysIndex, int p)
    {
        const auto dma = c.m_mapDma.find(p);
        const auto msg = c.m_mapMsg.find(p);
        if (dma == c.m_mapDma.end() && msg == c.m_mapMsg.end()) return;
        PcieBegin();
        if (dma != c.m_mapDma.end()) {
            DmaListBegin();
            for (const section_pcie_dma_s& rec : dma->second) {
                if (rec.die_index != sysIndex) continue;
                DmaRow(rec);
                m_counters[p][kDmas] += 1;
                // The byte counter adds the record's data size of each DMA row on this die.
                m_counters[p][kDmaBytes] += static_cast<uint64_t>(static_cast<int64_t>(rec.dma_data_size));
            }
            DmaListEnd();
        }
        if (msg != c.m_mapMsg.end()) {
            MsgListBegin();
            for (const section_pcie_msg_s& rec : msg->second) {
                if (rec.die_index != sysIndex) continue;
                MsgRow(rec);
                m_counters[p][kMsgs] += 1;
            }
        }
    }
    // Skipped when the die has no vdsp vector entry or the process has no rows or an empty list.
    void Vdsp(size_t pos, int p)
    {
        if (pos >= c.m_vecVdsp.size()) return;
        const auto it = c.m_vecVdsp[pos].find(p);
        if (it == c.m_vecVdsp[pos].end() || it->second.empty()) return;
        VdspBegin();
        int previous = -1;
        for (const section_vdsp_s& rec : it->second) {
            // On each change of type, blank records whether any vdsp header was written before,
            // and the flag is then set. Types 4 to 9 get their own header. Any other type only
            // gets an empty separator header, and only when blank is true.
            if (rec.type != previous) {
                bool& flag = VdspFlag();
                const bool blank = flag;
                flag = true;
                if (rec.type >= 4 && rec.type <= 9) {
                    VdspHeader(rec.type, blank);
                } else if (blank) {
                    VdspHeader(0, true);
                }
                previous = rec.type;
            }
            // Rows of types outside 4 to 9 are neither formatted nor counted.
            if (rec.type < 4 || rec.type > 9) continue;
            VdspRow(rec);
            m_counters[p][VdspCounter(rec.type)] += 1;
        }
    }
};

// ---------------------------------------------------------------------------
// Terminal summary
// ---------------------------------------------------------------------------

namespace {

// Terminal writer: prints each table with printf to stdout, with fixed-width columns and an
// underline below each header.
class CTerminalWalk : public CTableWalk {
public:
    // The script text appears on every process line.
    CTerminalWalk(TimeLineClient& client, std::string script) : CTableWalk(client), m_strScript(std::move(script)) {}

protected:
    void DieBegin() override { std::printf("dev%d/die%d\n", D, I); }
    void ProcessBegin(int p) override
    {
        std::printf("    process-%d(scripts:%s)\n", p, m_strScript.c_str());
        std::printf("        cmcu\n");
    }
    // The underline width of 153 matches the printed column widths of the model header.
    void ModelHeader() override
    {
        std::printf("           %-10s %10s %30s %30s %12s %11s %10s %12s %20s\n", "type", "model_name", "begins_ts(ns)",
                    "end_ts(ns)", "duration(ns)", "layer_count", "batch_size", "req_int_src", "vdsp_total_msg_index");
        std::printf("%s\n", Dashes(11, 153).c_str());
    }
    void ModelRow(const section_cmcu_s& r) override
    {
        // model_name is printed in hex. The duration is end_ts minus begin_ts in nanoseconds.
        std::printf("           %-10s %10x %30s %30s %12llu %11u %10u %12s %20u\n", Name(r.type).c_str(), r.model_name,
                    Time(r.begin_ts).c_str(), Time(r.end_ts).c_str(),
                    static_cast<unsigned long long>(r.end_ts - r.begin_ts), r.layer_count,
                    static_cast<unsigned>(r.model.batch_size), c.GetModelReqSrc(r.model.req_int_src).c_str(),
                    static_cast<unsigned>(r.model.vdsp_total_msg_index));
    }
    void LayerHeader() override
    {
        std::printf("\n");
        std::printf("               %-10s %13s %30s %30s %12s\n", "type", "real_layer_id", "begin_ts(ns)", "end_ts(ns)",
                    "duration(ns)");
        std::printf("%s\n", Dashes(15, 99).c_str());
    }
    void LayerRow(const section_cmcu_s& r) override
    {
        std::printf("               %-10s %13u %30s %30s %12llu\n", Name(r.type).c_str(), r.real_layer_id,
                    Time(r.begin_ts).c_str(), Time(r.end_ts).c_str(),
                    static_cast<unsigned long long>(r.end_ts - r.begin_ts));
    }
    void PcieBegin() override { std::printf("\n        pcie\n"); }
    // Resetting m_bFirst makes the DMA header appear lazily with the first printed row. A list
    // whose rows all belong to other dies therefore prints only DmaListEnd's blank line.
    void DmaListBegin() override { m_bFirst = true; }
    void DmaRow(const section_pcie_dma_s& r) override
    {
        if (m_bFirst) {
            std::printf("           %-12s %30s %30s %18s %28s %14s %20s\n", "type", "begin_ts(ns)", "end_ts(ns)",
                        "total_duration(ns)", m_strDmaLabel.c_str(), "dma_axi_addr", "dma_data_size(byte)");
            std::printf("%s\n", Dashes(11, 158).c_str());
            m_bFirst = false;
        }
        // The execution column is time4_of_dma_finish minus time3_of_dma_run, printed under the
        // frequency label built in Run.
        std::printf("           %-12s %30s %30s %18llu %28llu %14llx %20d\n", Name(r.type).c_str(),
                    Time(r.begin_ts).c_str(), Time(r.end_ts).c_str(),
                    static_cast<unsigned long long>(r.end_ts - r.begin_ts),
                    static_cast<unsigned long long>(r.time4_of_dma_finish - r.time3_of_dma_run),
                    static_cast<unsigned long long>(r.dma_axi_addr), r.dma_data_size);
    }
    void DmaListEnd() override { std::printf("\n"); }
    void MsgListBegin() override { m_bFirst = true; }
    // Message rows always show the literal type "pcie_msg", not GetTypeName, and print only their
    // begin time.
    void MsgRow(const section_pcie_msg_s& r) override
    {
        if (m_bFirst) {
            std::printf("           %-10s %30s\n", "type", "begin_ts(ns)");
            std::printf("%s\n", Dashes(11, 41).c_str());
            m_bFirst = false;
        }
        std::printf("           %-10s %30s\n", "pcie_msg", Time(r.begin_ts).c_str());
    }
    void VdspBegin() override { std::printf("\n        vdsp\n"); }
    bool& VdspFlag() override { return TerminalVdspFlag(); }
    // An empty line comes first when an earlier vdsp header exists. Types 8 and 9 have two extra
    // columns and get a wider underline (179 instead of 158). Any other type returns after that
    // optional empty line, without printing a header.
    void VdspHeader(int type, bool blankFirst) override
    {
        if (blankFirst) std::printf("\n");
        const char* const head[] = {"type",         "core",    "begin_ts(ns)", "end_ts(ns)",
                                    "duration(ns)", "data_id", "stream_id"};
        switch (type) {
            case 4:
                std::printf("           %-12s %5s %30s %30s %12s %10s %10s %20s\n", head[0], head[1], head[2], head[3],
                            head[4], head[5], head[6], "msg_ringbuf_index");
                break;
            case 5:
                std::printf("           %-12s %5s %30s %30s %12s %10s %10s %10s %20s\n", head[0], head[1], head[2],
                            head[3], head[4], head[5], head[6], "context_id", "msg_ringbuf_index");
                break;
            case 6:
            case 7:
                std::printf("           %-12s %5s %30s %30s %12s %10s %10s %10s %10s %20s\n", head[0], head[1], head[2],
                            head[3], head[4], head[5], head[6], "context_id", "op_id", "loop_count");
                break;
            case 8:
            case 9:
                std::printf("           %-12s %5s %30s %30s %12s %10s %10s %10s %10s %20s %20s\n", head[0], head[1],
                            head[2], head[3], head[4], head[5], head[6], "context_id", "loop_index",
                            "msg_ringbuf_index", "total_msg_index");
                break;
            default:
                return;
        }
        std::printf("%s\n", Dashes(11, type >= 8 ? 179 : 158).c_str());
    }
    // Only types 4 to 9 reach here. word1 and word2 change meaning with the type, following the
    // headers: for example, type 4 prints word1 as msg_ringbuf_index, and types 8 and 9 print
    // word2 as msg_ringbuf_index.
    void VdspRow(const section_vdsp_s& r) override
    {
        const std::string name = Name(r.type), core = Core(r.core_id), b = Time(r.begin_ts), e = Time(r.end_ts);
        const unsigned long long dur = r.end_ts - r.begin_ts;
        switch (r.type) {
            case 4:
                std::printf("           %-12s %5s %30s %30s %12llu %10u %10u %20u\n", name.c_str(), core.c_str(),
                            b.c_str(), e.c_str(), dur, r.data_id, r.stream_id, r.word1);
                break;
            case 5:
                std::printf("           %-12s %5s %30s %30s %12llu %10u %10u %10u %20u\n", name.c_str(), core.c_str(),
                            b.c_str(), e.c_str(), dur, r.data_id, r.stream_id, r.word1, r.word2);
                break;
            case 6:
            case 7:
                std::printf("           %-12s %5s %30s %30s %12llu %10u %10u %10u %10u %20u\n", name.c_str(),
                            core.c_str(), b.c_str(), e.c_str(), dur, r.data_id, r.stream_id, r.word1, r.word2,
                            r.loop_count);
                break;
            default:
                std::printf("           %-12s %5s %30s %30s %12llu %10u %10u %10u %10u %20u %20u\n", name.c_str(),
                            core.c_str(), b.c_str(), e.c_str(), dur, r.data_id, r.stream_id, r.word1,
                            static_cast<unsigned>(r.loop.loop_index), r.word2,
                            static_cast<unsigned>(r.loop.total_msg_index));
                break;
        }
    }
    // Prints one block per process that counted at least one row, in ascending process id.
    // Processes with no counted rows do not appear. puts adds its own newline, so a blank line
    // follows the closing rule.
    void DieEnd() override
    {
        const std::string rule = "    " + std::string(54, '=');
        std::printf("\n%s\n    summary\n", rule.c_str());
        for (const auto& p : m_counters) {
            std::printf("    dev%d/die%d/process-%d\n", D, I, p.first);
            for (int n = 0; n < kCounters; ++n)
                std::printf(kCounterLabels[n], static_cast<long>(CounterOf(p.second, n)));
        }
        std::puts((rule + "\n").c_str());
    }

private:
    std::string m_strScript;
    // Set by DmaListBegin and MsgListBegin so that each list prints its header once, at its first
    // row.
    bool m_bFirst = true;
};

// ---------------------------------------------------------------------------
// CSV file
// ---------------------------------------------------------------------------

class CCsvWalk : public CTableWalk {
public:
    // CSV writer: every row goes into the sink o as comma-separated fields, and each table starts
    // with a title line.
    CCsvWalk(TimeLineClient& client, CTimelineSink& out) : CTableWalk(client), o(out) {}

protected:
    void Line() { o.Char('\n'); }
    void Sep() { o.Char(','); }
    // Writes the titles separated by commas and ends the line, with no separator after the last
    // title.
    void Titles(std::initializer_list<const char*> titles)
    {
        bool first = true;
        for (const char* t : titles) {
            if (!first) Sep();
            o.Str(t);
            first = false;
        }
        Line();
    }
    // "D,I,pid,name" of a row.
    void Lead(int pid, int type)
    {
        // Lead writes the walk's D and I, not the record's own device and die fields.
        o.I64(D);
        Sep();
        o.I64(I);
        Sep();
        o.I64(pid);
        Sep();
        o.Str(Name(type));
    }
    // begin, end and duration.
    template <typename R>
    void Times(const R& r)
    {
        // Starts with a separator, so the caller does not add one before the time fields.
        Sep();
        o.Str(Time(r.begin_ts));
        Sep();
        o.Str(Time(r.end_ts));
        Sep();
        o.U64(r.end_ts - r.begin_ts);
    }

    // The DMA and message headers are reset per die, not per list as in the terminal writer. A die
    // therefore gets one DMA table and one message table, even when it has several processes.
    void DieBegin() override
    {
        m_bDmaHeader = false;
        m_bMsgHeader = false;
    }
    void ProcessBegin(int) override {}
    void ModelHeader() override
    {
        // m_bWritten is never reset in this class, so only the very first model table of the file
        // comes without an empty line before it.
        if (m_bWritten) Line();
        Titles({"dev", "die", "process", "type", "model_name", "begins_ts(ns)", "end_ts(ns)", "duration(ns)",
                "layer_count", "batch_size", "req_int_src", "vdsp_total_msg_index"});
        m_bWritten = true;
    }
    void ModelRow(const section_cmcu_s& r) override
    {
        Lead(r.pid, r.type);
        Sep();
        o.Hex(r.model_name);
        Times(r);
        Sep();
        o.U64(r.layer_count);
        Sep();
        o.U64(r.model.batch_size);
        Sep();
        o.Str(c.GetModelReqSrc(r.model.req_int_src));
        Sep();
        o.U64(r.model.vdsp_total_msg_index);
        Line();
    }
    void LayerHeader() override
    {
        // Layer tables always start after an empty line. Unlike the terminal table, they have an
        // opcode column.
        Line();
        Titles({"dev", "die", "process", "type", "real_layer_id", "begins_ts(ns)", "end_ts(ns)", "duration(ns)",
                "opcode"});
    }
    void LayerRow(const section_cmcu_s& r) override
    {
        Lead(r.pid, r.type);
        Sep();
        o.U64(r.real_layer_id);
        Times(r);
        Sep();
        unsigned char codes[32];
        // Exactly 32 opcode bytes are copied into a local buffer, and that buffer is what
        // ParseOpcode receives.
        std::memcpy(codes, r.opcode, sizeof codes);
        o.Str(c.ParseOpcode(codes));
        Line();
    }
    void PcieBegin() override {}
    void DmaListBegin() override {}
    void DmaRow(const section_pcie_dma_s& r) override
    {
        // The header is written once per die, before the first DMA row of that die.
        if (!m_bDmaHeader) {
            Line();
            Titles({"dev", "die", "process", "type", "begins_ts(ns)", "end_ts(ns)", "total_duration(ns)",
                    m_strDmaLabel.c_str(), "dma_axi_addr", "dma_data_size(byte)"});
            m_bDmaHeader = true;
        }
        Lead(r.pid, r.type);
        Times(r);
        Sep();
        o.U64(r.time4_of_dma_finish - r.time3_of_dma_run);
        Sep();
        o.Hex(r.dma_axi_addr);
        Sep();
        o.I64(r.dma_data_size);
        Line();
    }
    void DmaListEnd() override {}
    void MsgListBegin() override {}
    void MsgRow(const section_pcie_msg_s& r) override
    {
        if (!m_bMsgHeader) {
            Line();
            Titles({"dev", "die", "process", "type", "begins_ts(ns)"});
            m_bMsgHeader = true;
        }
        o.I64(D);
        Sep();
        o.I64(I);
        Sep();
        o.I64(r.pid);
        // As in the terminal writer, message rows use the literal type "pcie_msg".
        o.Lit(",pcie_msg,");
        o.Str(Time(r.begin_ts));
        Line();
    }
    void VdspBegin() override { Line(); }
    bool& VdspFlag() override { return CsvVdspFlag(); }
    // Types other than 4 to 9 write nothing apart from the optional empty line.
    void VdspHeader(int type, bool blankFirst) override
    {
        if (blankFirst) Line();
        switch (type) {
            case 4:
                Titles({"dev", "die", "process", "type", "core", "begin_ts(ns)", "end_ts(ns)", "duration(ns)",
                        "data_id", "stream_id", "msg_ringbuf_index"});
                break;
            case 5:
                Titles({"dev", "die", "process", "type", "core", "begin_ts(ns)", "end_ts(ns)", "duration(ns)",
                        "data_id", "stream_id", "context_id", "msg_ringbuf_index"});
                break;
            case 6:
            case 7:
                Titles({"dev", "die", "process", "type", "core", "begin_ts(ns)", "end_ts(ns)", "duration(ns)",
                        "data_id", "stream_id", "context_id", "op_id", "loop_count"});
                break;
            case 8:
            case 9:
                Titles({"dev", "die", "process", "type", "core", "begin_ts(ns)", "end_ts(ns)", "duration(ns)",
                        "data_id", "stream_id", "context_id", "loop_index", "msg_ringbuf_index", "total_msg_index"});
                break;
            default:
                break;
        }
    }
    void VdspRow(const section_vdsp_s& r) override
    {
        // Unlike Lead, vdsp rows take the device and die from the record itself.
        o.I64(r.dev_id);
        Sep();
        o.I64(r.die_id);
        Sep();
        o.I64(r.pid);
        Sep();
        o.Str(Name(r.type));
        Sep();
        o.Str(Core(r.core_id));
        Times(r);
        Sep();
        o.U64(r.data_id);
        Sep();
        o.U64(r.stream_id);
        Sep();
        o.U64(r.word1);
        // Extra fields are added by type so that each row matches its header. Type 4 stops after
        // word1. Type 5 adds word2. Types 6 and 7 add word2 and loop_count. Types 8 and 9 add
        // loop_index, word2 and total_msg_index.
        if (r.type == 5 || r.type == 6 || r.type == 7) {
            Sep();
            o.U64(r.word2);
        }
        if (r.type == 6 || r.type == 7) {
            Sep();
            o.U64(r.loop_count);
        }
        if (r.type == 8 || r.type == 9) {
            Sep();
            o.U64(r.loop.loop_index);
            Sep();
            o.U64(r.word2);
            Sep();
            o.U64(r.loop.total_msg_index);
        }
        Line();
    }
    // One summary table per die, with one row per counted process in ascending id and the counters
    // in enum order.
    void DieEnd() override
    {
        Line();
        Titles({"dev", "die", "process", "model_count", "layer_count", "pcie_msg_count", "pcie_dma_count",
                "pcie_dma_data_size(byte)", "vdsp2host_count", "host2vdsp_count", "vdsp2cmcu_count", "cmcu2vdsp_count",
                "vdsp_opcode_count"});
        for (const auto& p : m_counters) {
            o.I64(D);
            Sep();
            o.I64(I);
            Sep();
            o.I64(p.first);
            for (int n = 0; n < kCounters; ++n) {
                Sep();
                o.U64(CounterOf(p.second, n));
            }
            Line();
        }
    }

private:
    CTimelineSink& o;
    bool m_bWritten = false;
    bool m_bDmaHeader = false;
    bool m_bMsgHeader = false;
};

}  // namespace

// Printed only by the command-line program (a library host never sees it).
void TimeLineClient::WriteTerminal()
{
    // Returns without printing unless gStartClient is set. The lock is held for the whole walk so
    // that the lists cannot change while they are printed.
    if (!gStartClient) return;
    Lock lock(m_mutex);
    PROF_LOG(TRACE, " begin");
    const std::string& work = Run().Settings().m_strWorkCmd;
    // An empty work command is shown as "null".
    CTerminalWalk walk(*this, work.empty() ? std::string("null") : work);
    walk.Run();
    std::fflush(stdout);
}

int TimeLineClient::WriteCsv(int number, std::string folder)
{
    Lock lock(m_mutex);
    try {
        PROF_LOG(TRACE, " begin");
        // The folder is taken by value, so adding "/csv" here does not change the caller's string.
        // An empty folder means a relative "csv" directory.
        folder = folder.empty() ? std::string("csv") : folder + "/csv";
        if (!zvtools::IsExistFile(folder.c_str())) zvtools::InternalCreateDirectory(folder.c_str());
        const std::string name = GetFileName(folder, ".csv", number);
        const int fd = CreateOutput(name, "csv");
        // If the output cannot be created, nothing is walked and the result is -1. Exceptions from
        // the walk are reported on stderr and also give -1.
        if (fd < 0) return -1;
        CTimelineSink out(fd);
        CCsvWalk walk(*this, out);
        walk.Run();
        return FinishOutput(out, fd, name, "csv");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[ERROR]: %s\n", e.what());
        return -1;
    }
}
