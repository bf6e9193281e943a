// TimeLineClient: the timeline converter. It reads the timeline records of a
// collected profile file (the top-level array "profilerEvents") or of a
// record array handed over as JSON text, keeps them per die and process,
// sorts them and presents them as a trace-viewer document (trace-event
// format), a CSV file and a terminal summary.
//
// Files: timeline_client.cpp (records, input, helpers, sort, entry points),
// timeline_client_trace.cpp (trace-viewer document), timeline_client_table.cpp
// (CSV and terminal summary).
//
// A profile file is read as a stream: one record at a time is held as a JSON
// value, the lists keep compact records only. Output files are streamed too.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "profiler_run.h"
#include "zvtools_json.h"

// A CMCU model or layer section.
struct T_CMCU_MODEL_FIELDS {
    uint16_t batch_size;
    uint16_t req_int_src;  // 1 the host, 2 + n VDSP n
    uint16_t vdsp_total_msg_index;
};

struct section_cmcu_s {
    uint64_t begin_ts;
    uint64_t end_ts;
    int32_t type;
    int32_t sn;
    int32_t pid;
    int32_t die_index;
    int32_t dev_id;
    int32_t die_id;
    int32_t core_id;
    uint32_t model_name;
    uint32_t model_id[4];
    union {
        uint32_t layer_count;    // model section
        uint32_t real_layer_id;  // layer section
    };
    union {
        T_CMCU_MODEL_FIELDS model;  // model section
        uint8_t opcode[32];         // layer section: codes, ended by 0xFF when fewer than 32
    };
    uint32_t seq;  // reading order within its list (keeps sorts stable without a buffer)
};

// Words 3 of a VDSP message between a VDSP and the CMCU.
struct T_VDSP_LOOP_FIELDS {
    uint16_t loop_index;
    uint16_t total_msg_index;
};

// A VDSP message or operator. Words 1 to 3 by type: 4 msg_ringbuf_index, -, -;
// 5 context_id, msg_ringbuf_index, -; 6 and 7 context_id, op_id, loop_count;
// 8 and 9 context_id, msg_ringbuf_index, loop_index and total_msg_index.
struct section_vdsp_s {
    uint64_t begin_ts;
    uint64_t end_ts;
    int32_t type;
    int32_t sn;
    int32_t pid;
    int32_t die_index;
    int32_t dev_id;
    int32_t die_id;
    int32_t core_id;
    uint32_t data_id;
    uint32_t stream_id;
    uint32_t word1;
    uint32_t word2;
    union {
        uint32_t loop_count;
        T_VDSP_LOOP_FIELDS loop;
    };
    uint32_t seq;  // reading order within its list
};

struct section_pcie_dma_s {
    uint64_t begin_ts;
    uint64_t end_ts;
    int32_t type;
    int32_t sn;
    int32_t die_index;
    int32_t dev_id;
    int32_t die_id;
    int32_t pid;
    uint64_t time1_of_driver_recv_dma_req;
    uint64_t time2_of_host_trigger_dma;
    uint64_t time3_of_dma_run;
    uint64_t time4_of_dma_finish;
    uint64_t time5_of_driver_notify_host_dma_done;
    uint64_t dma_axi_addr;
    int32_t dma_data_size;
    uint32_t seq;  // reading order within its list
};

struct section_pcie_msg_s {
    uint64_t begin_ts;
    uint64_t end_ts;
    int32_t type;
    int32_t sn;
    int32_t die_index;
    int32_t dev_id;
    int32_t die_id;
    int32_t pid;
    uint64_t time1_of_host_send_msg;
    uint64_t time2_of_fw_recv_msg;
    uint32_t seq;  // reading order within its list
};

// The lists of a process: chunked, so that a long list grows without a
// moment holding two copies of itself.
template <typename R>
using SectionList = std::deque<R>;

// Key and value of the trace-key map: the thread of a (card, die, process,
// type) in the trace-viewer document.
struct section_key_s {
    int32_t dev_no;
    int32_t die_id;
    int32_t pid;
    int32_t type;
    bool operator<(const section_key_s& o) const;
};
struct trace_key_s {
    int32_t pid;
    int32_t tid;
};

class CTimelineSink;

class TimeLineClient {
public:
    TimeLineClient();
    ~TimeLineClient();
    TimeLineClient(const TimeLineClient&) = delete;
    TimeLineClient& operator=(const TimeLineClient&) = delete;

    // ---- life cycle and lists ---------------------------------------------
    // Sizes the lists for the data model's dies and binds the run whose
    // profile file, format and workload the entry points read and whose end
    // they request; DeInit binds the detached run again.
    void Init(CProfilerRun& run);
    void Clear();
    void DeInit();
    void PushBack(section_cmcu_s& rec, int diePos, int pid);
    void PushBack(section_vdsp_s& rec, int diePos, int pid);
    void PushBack(section_pcie_dma_s& rec);
    void PushBack(section_pcie_msg_s& rec);

    // ---- input ------------------------------------------------------------
    int ParseJsonFile(const char* path, zvtools::CZvtoolsJson& json);
    int ParseJsonValue(zvtools::CZvtoolsJson& records);
    // Replaces the lists by the records of the "profilerEvents" array of a
    // profile file, read as a stream. 0; -1 when the file cannot be read or
    // parsed (the lists are then empty) or the reading stopped on a record
    // (the records before it stay). With `echo` the document is printed as
    // compact text on the way.
    int ParseJsonStream(const char* path, bool echo = false);
    int GetOpcode(unsigned char* codes, zvtools::CZvtoolsJson& list);
    int GetModelReqSrc(const std::string& text);

    // ---- helpers of the writers ------------------------------------------
    std::string GetTypeName(int type);
    std::string GetModelReqSrc(int code);
    std::string ParseOpcode(unsigned char* codes);
    std::vector<int> GetProcess(int diePos, int dieIndex);
    std::string GetStrTime(unsigned long long ns);
    std::string GetFileName(std::string folder, std::string extension, int number);
    void Sort();

    // ---- entry points -----------------------------------------------------
    // The monitor pass of a timeline run: converts the run's profile file (and
    // ends the run) or ends the run once its workload is done. 0, or -1 when
    // the conversion failed, so that the run can end with a failure.
    int PrintTimeLine();
    // Converts the profile file the run names into the run's format.
    int WriteTimeLineFromFile();
    int ExportJsonFile(const char* data, std::string format, std::string folder, int dataKind);

    // ---- trace-viewer document --------------------------------------------
    // Writes one document; 0, or -1 after its message when it was not written.
    int WriteTraceView(int number, std::string folder);
    int EncodeHeader(zvtools::CZvtoolsJson& events, int pid, int tid, std::string name, std::string value);
    int EncodeSection(zvtools::CZvtoolsJson& events, int pid, int tid, section_cmcu_s& rec);
    int EncodeSection(zvtools::CZvtoolsJson& events, int pid, int tid, section_pcie_dma_s& rec);
    int EncodeSection(zvtools::CZvtoolsJson& events, int pid, int tid, section_pcie_msg_s& rec);
    int EncodeSection(zvtools::CZvtoolsJson& events, int pid, int tid, section_vdsp_s& rec);
    int AddTraceKey(int devNo, int dieId, int pid, int type, int tracePid, int tid);
    int GetTraceKey(trace_key_s& out, int devNo, int dieId, int pid, int type);
    int WriteJsonFile(const char* name, zvtools::CZvtoolsJson& doc);

    // ---- CSV and terminal -------------------------------------------------
    void WriteTerminal();
    // Writes one CSV file; 0, or -1 after its message when it was not written.
    int WriteCsv(int number, std::string folder);

    // Read access for the tests.
    const std::vector<std::map<int, SectionList<section_cmcu_s>>>& CmcuLists() const { return m_vecCmcu; }
    const std::vector<std::map<int, SectionList<section_vdsp_s>>>& VdspLists() const { return m_vecVdsp; }
    const std::map<int, SectionList<section_pcie_dma_s>>& DmaLists() const { return m_mapDma; }
    const std::map<int, SectionList<section_pcie_msg_s>>& MsgLists() const { return m_mapMsg; }
    const std::map<section_key_s, trace_key_s>& TraceKeys() const { return m_mapTraceKey; }

private:
    struct Lock {
        explicit Lock(pthread_mutex_t& m) : mutex(m) { pthread_mutex_lock(&mutex); }
        ~Lock() { pthread_mutex_unlock(&mutex); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        pthread_mutex_t& mutex;
    };
    friend class CRecordReader;

    // One element of a record array; false when the reading must stop (the
    // exception's text is then on standard error).
    bool ReadRecord(const rapidjson::Value& element);
    int GetOpcode(unsigned char* codes, const rapidjson::Value* list);
    void StoreDieNumbers(int32_t dieIndex, int32_t& devId, int32_t& dieId);
    int ConvertFile(const std::string& name, const std::string& format);
    // Creates a new output file (an existing one of that name removed first,
    // no link followed); the descriptor, or -1 after its message.
    int CreateOutput(const std::string& name, const char* what);
    int FinishOutput(CTimelineSink& out, int fd, const std::string& name, const char* what);

    // Trace document pieces (one emitter for the streamed file and the DOM calls).
    void EmitHeader(CTimelineSink& out, int pid, int tid, const char* name, const char* value);
    void EmitSection(CTimelineSink& out, int pid, int tid, const section_cmcu_s& rec);
    void EmitSection(CTimelineSink& out, int pid, int tid, const section_pcie_dma_s& rec);
    void EmitSection(CTimelineSink& out, int pid, int tid, const section_pcie_msg_s& rec);
    void EmitSection(CTimelineSink& out, int pid, int tid, const section_vdsp_s& rec);
    void EmitTraceView(CTimelineSink& out);
    template <typename R>
    int AppendEncoded(zvtools::CZvtoolsJson& events, int pid, int tid, const R& rec);

    friend class CTableWalk;

    std::vector<std::map<int, SectionList<section_cmcu_s>>> m_vecCmcu;
    std::vector<std::map<int, SectionList<section_vdsp_s>>> m_vecVdsp;
    std::map<int, SectionList<section_pcie_dma_s>> m_mapDma;
    std::map<int, SectionList<section_pcie_msg_s>> m_mapMsg;
    std::map<section_key_s, trace_key_s> m_mapTraceKey;
    std::map<int, std::set<int>> m_mapPcieProcess;
    pthread_mutex_t m_mutex;
    pthread_mutexattr_t m_mutexAttr;
    std::atomic<CProfilerRun*> m_pRun{&DetachedRun()};
    CProfilerRun& Run() const { return *m_pRun.load(std::memory_order_acquire); }

    // Set by the first VDSP table header each writer emits, for the process.
    static bool s_bTerminalVdspHeader;
    static bool s_bCsvVdspHeader;
};

TimeLineClient* TimeLineClientInstance();
