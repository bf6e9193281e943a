// The trace-viewer document of the converter (trace-event format): one trace
// process per selected die, twelve threads per host process of the die, one
// complete event per presented section. The document is streamed into its
// file; the DOM calls (EncodeHeader, EncodeSection) use the same emitter.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "firmware_data.h"
#include "jsoncodec.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "timeline_client.h"
#include "timeline_client_sink.h"
#include "zvtools_utils.h"

namespace {

// One trace thread per row: a printf format taking the host process id, and the section type whose
// records go to that thread.
struct T_THREAD_ROW {
    const char* szFormat;
    int nType;
};
// The position in this table sets the thread id: the thread for process number k and row i is 1 +
// 12 * k + i. For example, the second process (k = 1) gets tids 13 to 24, and its pcie_msg row (i
// = 6) is tid 19.
const T_THREAD_ROW kThreadRows[] = {
    {"Pid%d_cmcu_mode_ping", 113},  {"Pid%d_cmcu_layer_ping", 115}, {"Pid%d_cmcu_mode_pong", 241},
    {"Pid%d_cmcu_layer_pong", 243}, {"Pid%d_pcie_dma_h2d", 18},     {"Pid%d_pcie_dma_d2h", 19},
    {"Pid%d_pcie_msg", 17},         {"Pid%d_vdsp_host2vdsp", 4},    {"Pid%d_vdsp_vdsp2host", 5},
    {"Pid%d_vdsp_opcode", 7},       {"Pid%d_vdsp_cmcu2vdsp", 9},    {"Pid%d_vdsp_vdsp2cmcu", 8},
};
// Derived from the table (twelve rows), so adding a row shifts the thread ids of all later
// processes.
constexpr int kThreadsPerProcess = static_cast<int>(sizeof kThreadRows / sizeof kThreadRows[0]);

// "name", "cat", "ph", "pid", "tid", "ts", "dur", then the opening of "args".
template <typename R>
void EventHead(CTimelineSink& out, const std::string& name, const char* cat, int pid, int tid, const R& rec)
{
    // Timestamps and durations are turned from nanoseconds into microseconds by integer division,
    // so a begin_ts of 2500 ns becomes ts 2. The "args" object is left open; each caller closes
    // it.
    out.NextElement();
    out.Lit("{\"name\":");
    out.Quoted(name.c_str());
    out.Lit(",\"cat\":\"");
    out.Str(cat);
    out.Lit("\",\"ph\":\"X\",\"pid\":");
    out.I64(pid);
    out.Lit(",\"tid\":");
    out.I64(tid);
    out.Lit(",\"ts\":");
    out.U64(rec.begin_ts / 1000);
    out.Lit(",\"dur\":");
    out.U64((rec.end_ts - rec.begin_ts) / 1000);
    out.Lit(",\"args\":{\"sn\":");
    out.I64(rec.sn);
    out.Lit(",\"type\":");
    out.I64(rec.type);
}

// "dev_id", "die_id", "die_index" of "args".
template <typename R>
void DieMembers(CTimelineSink& out, const R& rec)
{
    out.Lit(",\"dev_id\":");
    out.I64(rec.dev_id);
    out.Lit(",\"die_id\":");
    out.I64(rec.die_id);
    out.Lit(",\"die_index\":");
    out.I64(rec.die_index);
}

// The key is written as given, so it must carry its own leading comma and colon.
template <size_t N>
void UMember(CTimelineSink& out, const char (&key)[N], uint64_t value)
{
    out.Lit(key);
    out.U64(value);
}

// Prints the four 32-bit words as 32 hex digits, which fits the 40-byte buffer. first leaves out
// the leading comma when the member opens the detail object.
void ModelId(CTimelineSink& out, const uint32_t (&words)[4], bool first)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", words[0], words[1], words[2], words[3]);
    if (!first) out.Char(',');
    out.Lit("\"mode_id\":");
    out.Quoted(text);
}

// Looks trace keys up, remembering the last one: records of one list mostly
// share their key.
class CKeyCache {
public:
    // Repeats a lookup only when the key differs: the test uses operator< in both directions as
    // equality. A failed lookup is cached as well, as pid and tid -1.
    explicit CKeyCache(TimeLineClient& client) : m_client(client) {}
    trace_key_s Get(int devNo, int dieId, int pid, int type)
    {
        const section_key_s key{devNo, dieId, pid, type};
        if (!m_bValid || key < m_key || m_key < key) {
            m_client.GetTraceKey(m_value, devNo, dieId, pid, type);
            m_key = key;
            m_bValid = true;
        }
        return m_value;
    }

private:
    TimeLineClient& m_client;
    bool m_bValid = false;
    section_key_s m_key{};
    trace_key_s m_value{-1, -1};
};

}  // namespace

int TimeLineClient::AddTraceKey(int devNo, int dieId, int pid, int type, int tracePid, int tid)
{
    try {
        m_mapTraceKey.emplace(section_key_s{devNo, dieId, pid, type}, trace_key_s{tracePid, tid});
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[ERROR]: %s\n", e.what());
        return -1;
    }
}

// A missing key sets both ids to -1 and returns -1. EmitTraceView does not check the return value
// and writes those -1 ids as they are.
int TimeLineClient::GetTraceKey(trace_key_s& out, int devNo, int dieId, int pid, int type)
{
    const auto it = m_mapTraceKey.find(section_key_s{devNo, dieId, pid, type});
    if (it == m_mapTraceKey.end()) {
        out.pid = -1;
        out.tid = -1;
        return -1;
    }
    out = it->second;
    return 0;
}

// Metadata event (ph "M", ts 0) that gives a trace process or thread a display name.
void TimeLineClient::EmitHeader(CTimelineSink& out, int pid, int tid, const char* name, const char* value)
{
    out.NextElement();
    out.Lit("{\"cat\":\"__metadata\",\"pid\":");
    out.I64(pid);
    out.Lit(",\"tid\":");
    out.I64(tid);
    out.Lit(",\"ts\":0,\"ph\":\"M\",\"name\":");
    out.Quoted(name);
    out.Lit(",\"args\":{\"name\":");
    out.Quoted(value);
    out.Lit("}}");
}

void TimeLineClient::EmitSection(CTimelineSink& out, int pid, int tid, const section_cmcu_s& rec)
{
    const int kind = rec.type & 0x7f;
    // Records of other kinds write nothing. AppendEncoded depends on this and treats empty text as
    // nothing to append.
    if (kind != 113 && kind != 115) return;
    EventHead(out, GetTypeName(rec.type), "cmcu", pid, tid, rec);
    out.Lit(",\"core_id\":");
    out.I64(rec.core_id);
    DieMembers(out, rec);
    out.Lit(",\"process\":");
    out.I64(rec.pid);
    out.Lit(",\"detail\":{");
    // The model detail opens with mode_id, so it is written without a comma. The layer detail
    // opens with opcode, so its mode_id takes a leading comma.
    if (kind == 113) {
        ModelId(out, rec.model_id, true);
        UMember(out, ",\"model_name\":", rec.model_name);
        UMember(out, ",\"batch_size\":", rec.model.batch_size);
        UMember(out, ",\"layer_count\":", rec.layer_count);
        out.Lit(",\"req_int_src\":");
        out.Quoted(GetModelReqSrc(rec.model.req_int_src).c_str());
        UMember(out, ",\"vdsp_total_msg_index\":", rec.model.vdsp_total_msg_index);
    } else {
        unsigned char codes[32];
        std::memcpy(codes, rec.opcode, sizeof codes);
        out.Lit("\"opcode\":");
        out.Quoted(ParseOpcode(codes).c_str());
        ModelId(out, rec.model_id, false);
        UMember(out, ",\"model_name\":", rec.model_name);
        UMember(out, ",\"real_layer_id\":", rec.real_layer_id);
    }
    out.Lit("}}}");
}

void TimeLineClient::EmitSection(CTimelineSink& out, int pid, int tid, const section_pcie_dma_s& rec)
{
    EventHead(out, GetTypeName(rec.type), "pcie", pid, tid, rec);
    DieMembers(out, rec);
    UMember(out, ",\"detail\":{\"dma_axi_addr\":", rec.dma_axi_addr);
    out.Lit(",\"dma_data_size\":");
    out.I64(rec.dma_data_size);
    UMember(out, ",\"time1_of_driver_recv_dma_req\":", rec.time1_of_driver_recv_dma_req);
    UMember(out, ",\"time2_of_host_trigger_dma\":", rec.time2_of_host_trigger_dma);
    UMember(out, ",\"time3_of_dma_run\":", rec.time3_of_dma_run);
    UMember(out, ",\"time4_of_dma_finish\":", rec.time4_of_dma_finish);
    UMember(out, ",\"time5_of_driver_notify_host_dma_done\":", rec.time5_of_driver_notify_host_dma_done);
    out.Lit("}}}");
}

void TimeLineClient::EmitSection(CTimelineSink& out, int pid, int tid, const section_pcie_msg_s& rec)
{
    EventHead(out, GetTypeName(rec.type), "pcie", pid, tid, rec);
    DieMembers(out, rec);
    UMember(out, ",\"detail\":{\"time1_of_host_send_msg\":", rec.time1_of_host_send_msg);
    UMember(out, ",\"time2_of_fw_recv_msg\":", rec.time2_of_fw_recv_msg);
    out.Lit("}}}");
}

void TimeLineClient::EmitSection(CTimelineSink& out, int pid, int tid, const section_vdsp_s& rec)
{
    EventHead(out, GetTypeName(rec.type), "pcie", pid, tid, rec);
    DieMembers(out, rec);
    // Types outside 4 to 9 close "args" and the event with no detail object.
    if (rec.type < 4 || rec.type > 9) {
        out.Lit("}}");
        return;
    }
    UMember(out, ",\"detail\":{\"data_id\":", rec.data_id);
    UMember(out, ",\"stream_id\":", rec.stream_id);
    switch (rec.type) {
        case 4:
            UMember(out, ",\"msg_ringbuf_index\":", rec.word1);
            break;
        case 5:
            UMember(out, ",\"context_id\":", rec.word1);
            UMember(out, ",\"msg_ringbuf_index\":", rec.word2);
            break;
        case 6:
        case 7:
            // For types 6 and 7, word2 is written as op_id after loop_count. Types 8 and 9 use the
            // default branch.
            UMember(out, ",\"context_id\":", rec.word1);
            UMember(out, ",\"loop_count\":", rec.loop_count);
            UMember(out, ",\"op_id\":", rec.word2);
            break;
        default:
            UMember(out, ",\"context_id\":", rec.word1);
            UMember(out, ",\"msg_ringbuf_index\":", rec.word2);
            UMember(out, ",\"loop_index\":", rec.loop.loop_index);
            UMember(out, ",\"total_msg_index\":", rec.loop.total_msg_index);
            break;
    }
    out.Lit("}}}");
}

// Works in two passes. The first gives each user die a trace pid, starting at 1, names it and its
// twelve threads per process, and registers the trace keys. The second walks every die in DieList.
// Sections whose key was never registered are still written, with pid and tid -1.
void TimeLineClient::EmitTraceView(CTimelineSink& out)
{
    out.Lit("{\"displayTimeUnit\":\"ns\",\"traceEvents\":[");
    CFirmwareData* data = FirmwareData();

    // Metadata: the dies of the selection, and the threads of their processes.
    int tracePid = 1;
    char name[256];
    for (const T_DIE_INFO& die : data->UserDieList()) {
        const int devNo = static_cast<int>(die.nDevNo);
        const int dieId = static_cast<int>(die.nDieId);
        std::snprintf(name, sizeof name, "dev%d/die%d", devNo, dieId);
        // Each die's process_name event uses tid 1.
        EmitHeader(out, tracePid, 1, "process_name", name);
        const std::vector<int> processes =
            GetProcess(static_cast<int>(die.nDieIndex), static_cast<int>(die.nSysDieIndex));
        for (size_t k = 0; k < processes.size(); ++k) {
            const int first = 1 + kThreadsPerProcess * static_cast<int>(k);
            for (int i = 0; i < kThreadsPerProcess; ++i) {
                std::snprintf(name, sizeof name, kThreadRows[i].szFormat, processes[k]);
                EmitHeader(out, tracePid, first + i, "thread_name", name);
                AddTraceKey(devNo, dieId, processes[k], kThreadRows[i].nType, tracePid, first + i);
            }
        }
        ++tracePid;
    }

    // Sections, die by die over all dies, process by process.
    CKeyCache keys(*this);
    for (const T_DIE_INFO* die : data->DieList()) {
        const size_t pos = die->nDieIndex;
        const int sysIndex = static_cast<int>(die->nSysDieIndex);
        for (int p : GetProcess(static_cast<int>(pos), sysIndex)) {
            if (pos < m_vecCmcu.size()) {
                const auto it = m_vecCmcu[pos].find(p);
                if (it != m_vecCmcu[pos].end())
                    for (const section_cmcu_s& rec : it->second) {
                        // Clearing bits 0x80 and 0x02 maps 113, 115, 241 and 243 all to 113, so
                        // every ping and pong model and layer record passes. The trace key is
                        // looked up with the walk's process p, not rec.pid.
                        if ((rec.type & ~0x82) != 113) continue;
                        const trace_key_s key = keys.Get(rec.dev_id, rec.die_id, p, rec.type);
                        EmitSection(out, key.pid, key.tid, rec);
                    }
            }
            const auto dma = m_mapDma.find(p);
            if (dma != m_mapDma.end())
                for (const section_pcie_dma_s& rec : dma->second) {
                    // As in the tables, the dma and msg maps are keyed by process only, so rows of
                    // other dies are skipped here.
                    if (rec.die_index != sysIndex) continue;
                    const trace_key_s key = keys.Get(rec.dev_id, rec.die_id, rec.pid, rec.type);
                    EmitSection(out, key.pid, key.tid, rec);
                }
            const auto msg = m_mapMsg.find(p);
            if (msg != m_mapMsg.end())
                for (const section_pcie_msg_s& rec : msg->second) {
                    if (rec.die_index != sysIndex) continue;
                    const trace_key_s key = keys.Get(rec.dev_id, rec.die_id, rec.pid, rec.type);
                    EmitSection(out, key.pid, key.tid, rec);
                }
            if (pos < m_vecVdsp.size()) {
                const auto it = m_vecVdsp[pos].find(p);
                if (it != m_vecVdsp[pos].end())
                    for (const section_vdsp_s& rec : it->second) {
                        if (rec.die_index != sysIndex) continue;
                        const trace_key_s key = keys.Get(rec.dev_id, rec.die_id, rec.pid, rec.type);
                        EmitSection(out, key.pid, key.tid, rec);
                    }
            }
        }
    }
    out.Lit("]}");
}

// The lists are walked under the lock on every path, so that a conversion
// in another thread cannot change them underneath.
int TimeLineClient::WriteTraceView(int number, std::string folder)
{
    // The lock is taken before the try block, so it is held for the whole document and released on
    // every return.
    Lock lock(m_mutex);
    try {
        PROF_LOG(TRACE, " begin");
        folder = folder.empty() ? std::string("traceview") : folder + "/traceview";
        if (!zvtools::IsExistFile(folder.c_str())) zvtools::InternalCreateDirectory(folder.c_str());
        const std::string name = GetFileName(folder, ".json", number);
        const int fd = CreateOutput(name, "traceview");
        if (fd < 0) return -1;
        CTimelineSink out(fd);
        EmitTraceView(out);
        return FinishOutput(out, fd, name, "traceview");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[ERROR]: %s\n", e.what());
        return -1;
    }
}

// Renders the record into an in-memory sink, parses that text back into a JSON value and appends
// it. Empty text appends nothing and returns 0. A failed parse or an exception returns -1.
template <typename R>
int TimeLineClient::AppendEncoded(zvtools::CZvtoolsJson& events, int pid, int tid, const R& rec)
{
    try {
        CTimelineSink text;
        EmitSection(text, pid, tid, rec);
        if (text.Text().empty()) return 0;
        zvtools::CZvtoolsJson event;
        if (!event.Parse(text.Text().c_str())) return -1;
        events.Append(event);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[ERROR]: %s\n", e.what());
        return -1;
    }
}

// Same path as AppendEncoded, for a metadata event.
int TimeLineClient::EncodeHeader(zvtools::CZvtoolsJson& events, int pid, int tid, std::string name, std::string value)
{
    try {
        CTimelineSink text;
        EmitHeader(text, pid, tid, name.c_str(), value.c_str());
        zvtools::CZvtoolsJson event;
        if (!event.Parse(text.Text().c_str())) return -1;
        events.Append(event);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[ERROR]: %s\n", e.what());
        return -1;
    }
}

// Each overload forwards to AppendEncoded for its own record type.
int TimeLineClient::EncodeSection(zvtools::CZvtoolsJson& events, int pid, int tid, section_cmcu_s& rec)
{
    return AppendEncoded(events, pid, tid, rec);
}
int TimeLineClient::EncodeSection(zvtools::CZvtoolsJson& events, int pid, int tid, section_pcie_dma_s& rec)
{
    return AppendEncoded(events, pid, tid, rec);
}
int TimeLineClient::EncodeSection(zvtools::CZvtoolsJson& events, int pid, int tid, section_pcie_msg_s& rec)
{
    return AppendEncoded(events, pid, tid, rec);
}
int TimeLineClient::EncodeSection(zvtools::CZvtoolsJson& events, int pid, int tid, section_vdsp_s& rec)
{
    return AppendEncoded(events, pid, tid, rec);
}

// A null or empty name gives -1. An existing file is removed first; a missing file (ENOENT) is
// accepted, and any other unlink failure gives -1. Returns 0 when the codec writes the document.
int TimeLineClient::WriteJsonFile(const char* name, zvtools::CZvtoolsJson& doc)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        PROF_LOG(TRACE, "  begin");
        if (name == nullptr || name[0] == '\0') {
            PROF_LOG(ERROR, " The file name is null. ");
            return -1;
        }
        PROF_LOG(TRACE, "  pcFileName = %s", name);
        if (::unlink(name) != 0 && errno != ENOENT) return -1;
        CJsonFileCodec codec;
        std::string copy(name);
        // WriteJson receives a writable copy of the name, not the caller's pointer.
        return codec.WriteJson(&copy[0], doc) ? 0 : -1;
    });
}
