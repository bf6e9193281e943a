// The timeline converter: records, input, shared helpers, sort and the entry
// points (the trace-viewer writer is in timeline_client_trace.cpp, the CSV and
// terminal writers in timeline_client_table.cpp).
#include "timeline_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <utility>

#include <rapidjson/error/en.h>
#include <rapidjson/filewritestream.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "timeline_client_sink.h"
#include "zvtools_singleton.h"
#include "zvtools_utils.h"

bool TimeLineClient::s_bTerminalVdspHeader = false;
bool TimeLineClient::s_bCsvVdspHeader = false;

TimeLineClient* TimeLineClientInstance() { return zvtools::CSingleton<TimeLineClient>::GetInstance(); }

bool section_key_s::operator<(const section_key_s& o) const
{
    if (dev_no != o.dev_no) return dev_no < o.dev_no;
    if (die_id != o.die_id) return die_id < o.die_id;
    if (pid != o.pid) return pid < o.pid;
    return type < o.type;
}

namespace {

using rapidjson::Value;

void PrintException(const char* what) { std::fprintf(stderr, "[ERROR]: %s\n", what); }

// Reads of one record's members: a missing member, or a value of another
// kind, reads as 0 or as an empty text.
const Value* Member(const Value* object, const char* name)
{
    if (object == nullptr || !object->IsObject()) return nullptr;
    const auto it = object->FindMember(name);
    return it == object->MemberEnd() ? nullptr : &it->value;
}
int IntOf(const Value* v) { return v != nullptr && v->IsInt() ? v->GetInt() : 0; }
unsigned UIntOf(const Value* v) { return v != nullptr && v->IsUint() ? v->GetUint() : 0u; }
uint64_t U64Of(const Value* v) { return v != nullptr && v->IsUint64() ? v->GetUint64() : 0u; }
std::string StrOf(const Value* v)
{
    return v != nullptr && v->IsString() ? std::string(v->GetString()) : std::string();
}

// The 32 hexadecimal digits of a model identifier into four words; throws
// as std::stoul and std::string::substr do on a short or malformed text.
void ReadModelId(const std::string& text, uint32_t (&words)[4])
{
    for (size_t k = 0; k < 4; ++k) words[k] = static_cast<uint32_t>(std::stoul(text.substr(8 * k, 8), nullptr, 16));
}

struct T_TYPE_NAME {
    int nType;
    const char* szName;
};
const T_TYPE_NAME kTypeNames[] = {
    {4, "host2vdsp"},    {5, "vdsp2host"},    {6, "opcode"},        {7, "opcode"},        {8, "vdsp2cmcu"},
    {9, "cmcu2vdsp"},    {17, "pcie_msg"},    {18, "pcie_dma_h2d"}, {19, "pcie_dma_d2h"}, {112, "model-ping"},
    {113, "model-ping"}, {114, "layer-ping"}, {115, "layer-ping"},  {240, "model-pong"},  {241, "model-pong"},
    {242, "layer-pong"}, {243, "layer-pong"},
};

enum class Kind { None, Vdsp, Msg, Dma, Cmcu };
Kind KindOf(int type)
{
    if (type >= 4 && type <= 9) return Kind::Vdsp;
    if (type == 17) return Kind::Msg;
    if (type == 18 || type == 19) return Kind::Dma;
    if ((type >= 112 && type <= 115) || (type >= 240 && type <= 243)) return Kind::Cmcu;
    return Kind::None;
}

}  // namespace

// ---------------------------------------------------------------------------
// Streamed reading of a profile file
// ---------------------------------------------------------------------------

// A profile file as RapidJSON's input stream, read from a descriptor: at
// most `limit` bytes are taken; a file that holds more ends the stream there
// (the parse then fails) and is marked over its bound.
class CBoundedFileStream {
public:
    using Ch = char;
    CBoundedFileStream(int fd, unsigned long long limit, char* buffer, size_t size)
        : m_fd(fd), m_nLimit(limit), m_pBuffer(buffer), m_nSize(size)
    {
        Read();
    }
    Ch Peek() const { return *m_pCurrent; }
    Ch Take()
    {
        const Ch c = *m_pCurrent;
        Read();
        return c;
    }
    size_t Tell() const
    {
        return static_cast<size_t>(m_nCount + static_cast<unsigned long long>(m_pCurrent - m_pBuffer));
    }
    // Input only.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }

    bool OverLimit() const { return m_bOverLimit; }
    int Error() const { return m_nError; }

private:
    void Read()
    {
        if (m_pCurrent < m_pLast) {
            ++m_pCurrent;
            return;
        }
        if (m_bEof) return;
        m_nCount += m_nRead;
        // One byte is kept for the terminating NUL the parser stops at.
        const size_t room = m_nSize - 1;
        size_t got = 0;
        while (got < room) {
            const ssize_t n = ::read(m_fd, m_pBuffer + got, room - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) m_nError = errno;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (m_nCount + got > m_nLimit) {
            m_bOverLimit = true;
            got = static_cast<size_t>(m_nLimit - m_nCount);
        }
        m_nRead = got;
        m_pCurrent = m_pBuffer;
        if (got < room || m_bOverLimit || m_nError != 0) {
            m_pBuffer[got] = '\0';
            m_pLast = m_pBuffer + got;
            m_bEof = true;
        } else {
            m_pLast = m_pBuffer + got - 1;
        }
    }

    int m_fd;
    unsigned long long m_nLimit;
    char* m_pBuffer;
    size_t m_nSize;
    char* m_pCurrent = nullptr;
    char* m_pLast = nullptr;
    size_t m_nRead = 0;
    unsigned long long m_nCount = 0;  // bytes before the buffer's start
    bool m_bEof = false;
    bool m_bOverLimit = false;
    int m_nError = 0;
};

// Opens a profile file for reading: never blocking (a FIFO without a writer
// does not hold the call), only a regular file (a link is followed to what it
// names, which must be one), at most `limit` bytes. The descriptor, or -1
// after a line naming the reason.
int OpenProfileFile(const char* path, unsigned long long limit)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        PROF_LOG(ERROR, " profile file %s: %s", path, std::strerror(err));
        return -1;
    }
    struct stat st {};
    const char* why = nullptr;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = S_ISDIR(st.st_mode) ? "a folder, not a profile file" : "not a regular file";
    else if (static_cast<unsigned long long>(st.st_size) > limit)
        why = "larger than the converter reads";
    else if (st.st_size == 0)
        why = "empty";
    if (why == nullptr) {
        // Reads of a regular file do not block; the flag goes all the same.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    if (static_cast<unsigned long long>(st.st_size) > limit && S_ISREG(st.st_mode))
        PROF_LOG(ERROR, " profile file %s: %s (%llu bytes at most)", path, why, limit);
    else
        PROF_LOG(ERROR, " profile file %s: %s", path, why);
    ::close(fd);
    return -1;
}

// SAX handler over a whole profile file: finds the first top-level member
// "profilerEvents" and, when it is an array, builds each object element as
// one JSON value and hands it to the converter. Everything else is only
// checked for syntax (and echoed when asked). After a record stopped the
// reading, later elements are passed over. A document without that array is
// no profile (EventsFound is false).
class CRecordReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CRecordReader> {
public:
    using Echo = rapidjson::Writer<rapidjson::FileWriteStream>;
    CRecordReader(TimeLineClient& client, Echo* echo) : m_client(client), m_echo(echo) {}

    bool Stopped() const { return m_bStopped; }
    // The root is an object whose first "profilerEvents" member is an array.
    bool EventsFound() const { return m_bEventsArray; }

    bool Null() { return Echoed(m_echo == nullptr || m_echo->Null()) && Scalar(Value()); }
    bool Bool(bool b) { return Echoed(m_echo == nullptr || m_echo->Bool(b)) && Scalar(Value(b)); }
    bool Int(int i) { return Echoed(m_echo == nullptr || m_echo->Int(i)) && Scalar(Value(i)); }
    bool Uint(unsigned u) { return Echoed(m_echo == nullptr || m_echo->Uint(u)) && Scalar(Value(u)); }
    bool Int64(int64_t i) { return Echoed(m_echo == nullptr || m_echo->Int64(i)) && Scalar(Value(i)); }
    bool Uint64(uint64_t u) { return Echoed(m_echo == nullptr || m_echo->Uint64(u)) && Scalar(Value(u)); }
    bool Double(double d) { return Echoed(m_echo == nullptr || m_echo->Double(d)) && Scalar(Value(d)); }
    bool String(const char* s, rapidjson::SizeType n, bool copy)
    {
        Echoed(m_echo == nullptr || m_echo->String(s, n, copy));
        if (m_stack.empty()) {
            AfterValue();
            return true;
        }
        return Scalar(Value(s, n, m_alloc));
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy)
    {
        Echoed(m_echo == nullptr || m_echo->Key(s, n, copy));
        if (!m_stack.empty()) {
            m_keys.back() = Value(s, n, m_alloc);
        } else if (m_depth == 1 && m_bRootObject) {
            m_bNextIsEvents = !m_bEventsSeen && n == 14 && std::memcmp(s, "profilerEvents", 14) == 0;
        }
        return true;
    }
    bool StartObject()
    {
        if (m_depth >= kMaxNesting) return false;
        Echoed(m_echo == nullptr || m_echo->StartObject());
        if (m_depth == 0) m_bRootObject = true;
        if (!m_stack.empty() || (m_bInEvents && m_depth == 2 && !m_bStopped)) {
            m_stack.emplace_back(rapidjson::kObjectType);
            m_keys.emplace_back();
        } else {
            TopLevelValue(false);
        }
        ++m_depth;
        return true;
    }
    bool EndObject(rapidjson::SizeType n)
    {
        Echoed(m_echo == nullptr || m_echo->EndObject(n));
        --m_depth;
        if (!m_stack.empty()) return Close();
        return true;
    }
    bool StartArray()
    {
        if (m_depth >= kMaxNesting) return false;
        Echoed(m_echo == nullptr || m_echo->StartArray());
        if (!m_stack.empty()) {
            m_stack.emplace_back(rapidjson::kArrayType);
            m_keys.emplace_back();
        } else {
            TopLevelValue(true);
        }
        ++m_depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType n)
    {
        Echoed(m_echo == nullptr || m_echo->EndArray(n));
        --m_depth;
        if (!m_stack.empty()) return Close();
        if (m_bInEvents && m_depth == 1) m_bInEvents = false;
        return true;
    }

private:
    // Deeper documents are refused, as the JSON wrapper refuses them (the
    // parser recurses once per level).
    static constexpr int kMaxNesting = 512;
    static bool Echoed(bool) { return true; }

    // A value outside any element being built.
    void TopLevelValue(bool isArray)
    {
        if (m_depth == 1 && m_bNextIsEvents) {
            m_bEventsSeen = true;
            m_bNextIsEvents = false;
            m_bInEvents = isArray;
            m_bEventsArray = isArray;
        }
    }
    void AfterValue()
    {
        if (m_depth == 1 && m_bNextIsEvents) {
            m_bEventsSeen = true;
            m_bNextIsEvents = false;
        }
    }
    bool Scalar(Value&& v)
    {
        if (m_stack.empty()) {
            AfterValue();
            return true;
        }
        Add(std::move(v));
        return true;
    }
    void Add(Value&& v)
    {
        Value& top = m_stack.back();
        if (top.IsObject()) {
            top.AddMember(m_keys.back(), v, m_alloc);
        } else {
            top.PushBack(v, m_alloc);
        }
    }
    bool Close()
    {
        Value done(std::move(m_stack.back()));
        m_stack.pop_back();
        m_keys.pop_back();
        if (!m_stack.empty()) {
            Add(std::move(done));
            return true;
        }
        if (!m_client.ReadRecord(done)) m_bStopped = true;
        done.SetNull();
        m_alloc.Clear();
        return true;
    }

    TimeLineClient& m_client;
    Echo* m_echo;
    rapidjson::MemoryPoolAllocator<> m_alloc{16 * 1024};
    std::vector<Value> m_stack;  // containers of the element being built
    std::vector<Value> m_keys;   // the pending member name of each
    int m_depth = 0;             // containers open around the next event
    bool m_bRootObject = false;
    bool m_bNextIsEvents = false;
    bool m_bEventsSeen = false;
    bool m_bInEvents = false;
    bool m_bEventsArray = false;
    bool m_bStopped = false;
};

// ---------------------------------------------------------------------------
// Life cycle and lists
// ---------------------------------------------------------------------------

TimeLineClient::TimeLineClient()
{
    pthread_mutexattr_init(&m_mutexAttr);
    pthread_mutexattr_settype(&m_mutexAttr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &m_mutexAttr);
}

TimeLineClient::~TimeLineClient()
{
    pthread_mutex_destroy(&m_mutex);
    pthread_mutexattr_destroy(&m_mutexAttr);
}

void TimeLineClient::Init(CProfilerRun& run)
{
    m_pRun.store(&run, std::memory_order_release);
    m_vecCmcu.clear();
    m_vecVdsp.clear();
    m_mapDma.clear();
    m_mapMsg.clear();
    m_mapPcieProcess.clear();
    const int dies = FirmwareData()->DieCount();
    m_vecCmcu.resize(static_cast<size_t>(std::max(dies, 0)));
    m_vecVdsp.resize(static_cast<size_t>(std::max(dies, 0)));
}

void TimeLineClient::Clear()
{
    Lock lock(m_mutex);
    for (auto& die : m_vecCmcu) die.clear();
    for (auto& die : m_vecVdsp) die.clear();
    m_mapDma.clear();
    m_mapMsg.clear();
    for (auto& die : m_mapPcieProcess) die.second.clear();
}

void TimeLineClient::DeInit()
{
    Lock lock(m_mutex);
    Clear();
    m_vecCmcu.clear();
    m_vecVdsp.clear();
    m_pRun.store(&DetachedRun(), std::memory_order_release);
}

// A record of a die position without lists (an unknown die) is dropped.
void TimeLineClient::PushBack(section_cmcu_s& rec, int diePos, int pid)
{
    Lock lock(m_mutex);
    if (diePos < 0 || static_cast<size_t>(diePos) >= m_vecCmcu.size()) return;
    auto& list = m_vecCmcu[static_cast<size_t>(diePos)][pid];
    list.push_back(rec);
    list.back().seq = static_cast<uint32_t>(list.size() - 1);
}

void TimeLineClient::PushBack(section_vdsp_s& rec, int diePos, int pid)
{
    Lock lock(m_mutex);
    if (diePos < 0 || static_cast<size_t>(diePos) >= m_vecVdsp.size()) return;
    auto& list = m_vecVdsp[static_cast<size_t>(diePos)][pid];
    list.push_back(rec);
    list.back().seq = static_cast<uint32_t>(list.size() - 1);
}

void TimeLineClient::PushBack(section_pcie_dma_s& rec)
{
    Lock lock(m_mutex);
    auto& list = m_mapDma[rec.pid];
    list.push_back(rec);
    list.back().seq = static_cast<uint32_t>(list.size() - 1);
    m_mapPcieProcess[rec.die_index].insert(rec.pid);
}

void TimeLineClient::PushBack(section_pcie_msg_s& rec)
{
    Lock lock(m_mutex);
    auto& list = m_mapMsg[rec.pid];
    list.push_back(rec);
    list.back().seq = static_cast<uint32_t>(list.size() - 1);
    m_mapPcieProcess[rec.die_index].insert(rec.pid);
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

int TimeLineClient::ParseJsonFile(const char* path, zvtools::CZvtoolsJson& json)
{
    if (path == nullptr) {
        PROF_LOG(ERROR, " null json file");
        return -1;
    }
    Lock lock(m_mutex);
    try {
        json.Clear();
        if (!json.ParseFile(path)) {
            PROF_LOG(ERROR, " parse json file fail");
            return -1;
        }
        return 0;
    } catch (const std::exception& e) {
        PrintException(e.what());
        return -1;
    }
}

int TimeLineClient::ParseJsonValue(zvtools::CZvtoolsJson& records)
{
    Lock lock(m_mutex);
    Clear();
    const Value* array = records.GetValue();
    if (array == nullptr || !array->IsArray()) return 0;
    for (const Value& element : array->GetArray())
        if (!ReadRecord(element)) return -1;
    return 0;
}

int TimeLineClient::ParseJsonStream(const char* path, bool echo)
{
    if (path == nullptr) {
        PROF_LOG(ERROR, " null json file");
        return -1;
    }
    Lock lock(m_mutex);
    Clear();
    const int fd = OpenProfileFile(path, TimelineProfileFileBytes());
    if (fd < 0) {
        PROF_LOG(ERROR, " parse json file fail");
        return -1;
    }
    std::vector<char> inBuf(1 << 16);
    CBoundedFileStream in(fd, TimelineProfileFileBytes(), inBuf.data(), inBuf.size());
    // The leading bytes a whole text's reading passes over (each byte of a
    // UTF-8 byte-order mark, each on its own), so that a file gives what the
    // same bytes give as one document.
    for (const unsigned char mark : {0xEFu, 0xBBu, 0xBFu}) {
        if (static_cast<unsigned char>(in.Peek()) == mark) in.Take();
    }
    std::vector<char> outBuf(echo ? 1 << 16 : 1);
    rapidjson::FileWriteStream out(stdout, outBuf.data(), outBuf.size());
    CRecordReader::Echo writer(out);
    if (echo) std::printf(" parse json from file: ");
    CRecordReader handler(*this, echo ? &writer : nullptr);
    rapidjson::Reader reader;
    const rapidjson::ParseResult ok = reader.Parse(in, handler);
    ::close(fd);
    if (echo) {
        out.Flush();
        std::printf("\n");
    }
    if (!ok || in.OverLimit() || in.Error() != 0) {
        // As for a document that cannot be parsed: no records at all.
        Clear();
        if (in.OverLimit())
            PROF_LOG(ERROR, " profile file %s: larger than the converter reads (%llu bytes at most)", path,
                     TimelineProfileFileBytes());
        else if (in.Error() != 0)
            PROF_LOG(ERROR, " profile file %s: %s", path, std::strerror(in.Error()));
        else
            PROF_LOG(ERROR, " profile file %s: not a profile document (%s at byte %zu)", path,
                     rapidjson::GetParseError_En(ok.Code()), ok.Offset());
        PROF_LOG(ERROR, " parse json file fail");
        return -1;
    }
    if (!handler.EventsFound()) {
        // Well-formed JSON that holds no record array ({}, null, [1,2,3],
        // {"profilerEvents":5}) is no profile: converting it would write
        // documents without records and call that a success.
        PROF_LOG(ERROR, " profile file %s: not a profile document (no \"profilerEvents\" array)", path);
        PROF_LOG(ERROR, " parse json file fail");
        return -1;
    }
    return handler.Stopped() ? -1 : 0;
}

void TimeLineClient::StoreDieNumbers(int32_t dieIndex, int32_t& devId, int32_t& dieId)
{
    // The numbers of the die record the writers register the die under; a die
    // index without one splits as everywhere else in the profiler.
    CFirmwareData* data = FirmwareData();
    const int pos = data->GetDieNindex(static_cast<unsigned long long>(static_cast<long long>(dieIndex)));
    if (pos >= 0 && pos < data->DieCount()) {
        const T_DIE_INFO* die = data->DieList()[static_cast<size_t>(pos)];
        devId = static_cast<int32_t>(die->nDevNo);
        dieId = static_cast<int32_t>(die->nDieId);
        return;
    }
    devId = static_cast<int32_t>(static_cast<uint32_t>(dieIndex) >> 8);
    dieId = static_cast<int32_t>(static_cast<uint32_t>(dieIndex) & 0xff);
}

bool TimeLineClient::ReadRecord(const Value& element)
{
    try {
        const Value* typeValue = Member(&element, "type");
        if (typeValue == nullptr) return true;
        const int type = IntOf(typeValue);
        const Kind kind = KindOf(type);
        if (kind == Kind::None) return true;
        const Value* detail = Member(&element, "detail");
        auto common = [&](auto& rec) {
            std::memset(&rec, 0, sizeof rec);
            rec.begin_ts = U64Of(Member(&element, "begin_ts"));
            rec.end_ts = U64Of(Member(&element, "end_ts"));
            rec.type = type;
            rec.die_index = IntOf(Member(&element, "die_index"));
            rec.sn = IntOf(Member(&element, "sn"));
            rec.pid = IntOf(Member(&element, "pid"));
            StoreDieNumbers(rec.die_index, rec.dev_id, rec.die_id);
        };
        auto d = [&](const char* name) {
            return Member(detail, name);
        };
        switch (kind) {
            case Kind::Vdsp: {
                section_vdsp_s rec;
                common(rec);
                rec.core_id = IntOf(Member(&element, "core_id"));
                rec.data_id = UIntOf(d("data_id"));
                rec.stream_id = UIntOf(d("stream_id"));
                if (type == 4) {
                    rec.word1 = UIntOf(d("msg_ringbuf_index"));
                } else if (type == 5) {
                    rec.word2 = UIntOf(d("msg_ringbuf_index"));
                    rec.word1 = UIntOf(d("context_id"));
                } else if (type == 6 || type == 7) {
                    rec.word1 = UIntOf(d("context_id"));
                    rec.word2 = UIntOf(d("op_id"));
                    rec.loop_count = UIntOf(d("loop_count"));
                } else {
                    rec.word1 = UIntOf(d("context_id"));
                    rec.word2 = UIntOf(d("msg_ringbuf_index"));
                    rec.loop.loop_index = static_cast<uint16_t>(UIntOf(d("loop_index")));
                    rec.loop.total_msg_index = static_cast<uint16_t>(UIntOf(d("total_msg_index")));
                }
                PushBack(rec,
                         FirmwareData()->GetDieNindex(
                             static_cast<unsigned long long>(static_cast<long long>(rec.die_index))),
                         rec.pid);
                break;
            }
            case Kind::Msg: {
                section_pcie_msg_s rec;
                common(rec);
                rec.time1_of_host_send_msg = U64Of(d("time1_of_host_send_msg"));
                rec.time2_of_fw_recv_msg = U64Of(d("time2_of_fw_recv_msg"));
                PushBack(rec);
                break;
            }
            case Kind::Dma: {
                section_pcie_dma_s rec;
                common(rec);
                rec.dma_axi_addr = U64Of(d("dma_axi_addr"));
                rec.dma_data_size = IntOf(d("dma_data_size"));
                rec.time1_of_driver_recv_dma_req = U64Of(d("time1_of_driver_recv_dma_req"));
                rec.time2_of_host_trigger_dma = U64Of(d("time2_of_host_trigger_dma"));
                rec.time3_of_dma_run = U64Of(d("time3_of_dma_run"));
                rec.time4_of_dma_finish = U64Of(d("time4_of_dma_finish"));
                rec.time5_of_driver_notify_host_dma_done = U64Of(d("time5_of_driver_notify_host_dma_done"));
                PushBack(rec);
                break;
            }
            case Kind::Cmcu: {
                section_cmcu_s rec;
                common(rec);
                rec.core_id = IntOf(Member(&element, "core_id"));
                if ((type & 0x7f) <= 113) {
                    rec.model.batch_size = static_cast<uint16_t>(UIntOf(d("batch_size")));
                    rec.layer_count = UIntOf(d("layer_count"));
                    rec.model_name = UIntOf(d("model_name"));
                    rec.model.vdsp_total_msg_index = static_cast<uint16_t>(UIntOf(d("vdsp_total_msg_index")));
                    rec.model.req_int_src = static_cast<uint16_t>(GetModelReqSrc(StrOf(d("req_int_src"))));
                    ReadModelId(StrOf(d("model_id")), rec.model_id);
                } else {
                    rec.real_layer_id = static_cast<uint32_t>(IntOf(d("real_layer_id")));
                    rec.model_name = UIntOf(d("model_name"));
                    ReadModelId(StrOf(d("model_id")), rec.model_id);
                    GetOpcode(rec.opcode, d("opcode"));
                }
                PushBack(rec,
                         FirmwareData()->GetDieNindex(
                             static_cast<unsigned long long>(static_cast<long long>(rec.die_index))),
                         rec.pid);
                break;
            }
            case Kind::None:
                break;
        }
        return true;
    } catch (const std::exception& e) {
        PrintException(e.what());
        return false;
    }
}

int TimeLineClient::GetOpcode(unsigned char* codes, zvtools::CZvtoolsJson& list)
{
    return GetOpcode(codes, list.GetValue());
}

// At most 32 codes are kept: further names are passed over, and a full list
// has no end mark.
int TimeLineClient::GetOpcode(unsigned char* codes, const Value* list)
{
    constexpr size_t kCodes = 32;
    size_t n = 0;
    if (list != nullptr && list->IsArray()) {
        for (const Value& element : list->GetArray()) {
            if (!element.IsObject()) continue;
            for (const auto& member : element.GetObject()) {
                const char* name = member.name.GetString();
                const size_t len = member.name.GetStringLength();
                size_t at = 0;
                while (at < len && !std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
                if (at == len) return -1;
                int code = name[at] - '0';
                if (at + 1 < len && std::isdigit(static_cast<unsigned char>(name[at + 1])))
                    code = code * 10 + (name[at + 1] - '0');
                if (n < kCodes) codes[n++] = static_cast<unsigned char>(code);
            }
        }
    }
    if (n < kCodes) codes[n] = 0xFF;
    return 0;
}

int TimeLineClient::GetModelReqSrc(const std::string& text)
{
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c))) return (c - '0') + 2;
    return 1;
}

// ---------------------------------------------------------------------------
// Helpers of the writers
// ---------------------------------------------------------------------------

std::string TimeLineClient::GetTypeName(int type)
{
    for (const T_TYPE_NAME& row : kTypeNames)
        if (row.nType == type) return row.szName;
    return "unknown";
}

std::string TimeLineClient::GetModelReqSrc(int code)
{
    if (code == 1) return "src_host";
    if (code > 1) return "src_vdsp" + std::to_string(code - 2);
    PROF_LOG(ERROR, " invalid req num:%d", code);
    return std::string();
}

std::string TimeLineClient::ParseOpcode(unsigned char* codes)
{
    std::string text = "[";
    for (size_t i = 0; i < 32 && codes[i] != 0xFF; ++i) {
        if (i != 0) text += ' ';
        text += std::to_string(codes[i]);
    }
    text += ']';
    return text;
}

std::vector<int> TimeLineClient::GetProcess(int diePos, int dieIndex)
{
    std::vector<int> list;
    if (diePos >= 0 && static_cast<size_t>(diePos) < m_vecCmcu.size())
        for (const auto& p : m_vecCmcu[static_cast<size_t>(diePos)]) list.push_back(p.first);
    if (diePos >= 0 && static_cast<size_t>(diePos) < m_vecVdsp.size())
        for (const auto& p : m_vecVdsp[static_cast<size_t>(diePos)]) list.push_back(p.first);
    const auto it = m_mapPcieProcess.find(dieIndex);
    if (it != m_mapPcieProcess.end()) list.insert(list.end(), it->second.begin(), it->second.end());
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

// Local time to the second, then the nanoseconds in nine digits. The text
// of the last second is kept: writers ask for many times within one second.
std::string TimeLineClient::GetStrTime(unsigned long long ns)
{
    thread_local time_t lastSeconds = -1;
    thread_local char prefix[64] = {};
    const time_t seconds = static_cast<time_t>(ns / 1000000000ull);
    if (seconds != lastSeconds) {
        struct tm local;
        if (localtime_r(&seconds, &local) == nullptr ||
            std::strftime(prefix, sizeof prefix, "%Y.%m.%d %H:%M:%S.", &local) == 0)
            prefix[0] = '\0';
        lastSeconds = seconds;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s%09llu", prefix, ns % 1000000000ull);
    return text;
}

std::string TimeLineClient::GetFileName(std::string folder, std::string extension, int number)
{
    const time_t now = std::time(nullptr);
    struct tm local;
    char stamp[32] = {};
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    return folder + "/" + stamp + "." + std::to_string(static_cast<int>(::getpid())) + "." + std::to_string(number) +
           extension;
}

// Equal keys keep their reading order (the records' sequence numbers decide),
// so the sorts need no buffer beside the lists.
void TimeLineClient::Sort()
{
    Lock lock(m_mutex);
    auto byBegin = [](const auto& a, const auto& b) {
        return a.begin_ts != b.begin_ts ? a.begin_ts < b.begin_ts : a.seq < b.seq;
    };
    for (const T_DIE_INFO* die : FirmwareData()->DieList()) {
        const size_t pos = die->nDieIndex;
        if (pos < m_vecCmcu.size())
            for (auto& p : m_vecCmcu[pos]) std::sort(p.second.begin(), p.second.end(), byBegin);
        // Grouped by type, by begin time within a type.
        if (pos < m_vecVdsp.size())
            for (auto& p : m_vecVdsp[pos])
                std::sort(p.second.begin(), p.second.end(), [](const section_vdsp_s& a, const section_vdsp_s& b) {
                    if (a.type != b.type) return a.type < b.type;
                    return a.begin_ts != b.begin_ts ? a.begin_ts < b.begin_ts : a.seq < b.seq;
                });
    }
    for (auto& p : m_mapDma) std::sort(p.second.begin(), p.second.end(), byBegin);
    for (auto& p : m_mapMsg) std::sort(p.second.begin(), p.second.end(), byBegin);
}

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

int TimeLineClient::CreateOutput(const std::string& name, const char* what)
{
    if (name.empty()) {
        PROF_LOG(ERROR, " The file name is null. ");
        return -1;
    }
    PROF_LOG(TRACE, "  pcFileName = %s", name.c_str());
    // unlink removes a link itself, never its target.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
        PROF_LOG(ERROR, " write %s: cannot remove %s: %s", what, name.c_str(), std::strerror(errno));
        return -1;
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) PROF_LOG(ERROR, " write %s: cannot create %s: %s", what, name.c_str(), std::strerror(errno));
    return fd;
}

int TimeLineClient::FinishOutput(CTimelineSink& out, int fd, const std::string& name, const char* what)
{
    out.Flush();
    int err = out.Error();
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(name.c_str());
        PROF_LOG(ERROR, " write %s: %s failed: %s", what, name.c_str(), std::strerror(err));
        return -1;
    }
    std::printf("write %s: %s\n", what, name.c_str());
    return 0;
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

int TimeLineClient::PrintTimeLine()
{
    CProfilerRun& run = Run();
    if (!run.Settings().m_strTimelineFile.empty()) {
        const int result = WriteTimeLineFromFile();
        run.RequestStop();
        return result;
    }
    ProfilerPause(3000);
    if (run.CmdDone()) run.RequestStop();
    return 0;
}

int TimeLineClient::ConvertFile(const std::string& name, const std::string& format)
{
    // A file that cannot be read whole converts into nothing: the conversion
    // fails instead of writing documents without its records.
    if (ParseJsonStream(name.c_str(), zvtools::LogEnabled(zvtools::INFO)) != 0) return -1;
    Sort();
    WriteTerminal();
    if (format == "csv") return WriteCsv(0, "csv");
    if (format == "traceview") return WriteTraceView(0, "traceview");
    if (format == "all") {
        const int csv = WriteCsv(0, "csv");
        const int trace = WriteTraceView(0, "traceview");
        return csv == 0 && trace == 0 ? 0 : -1;
    }
    PROF_LOG(ERROR, " unknown format for output");
    return 0;
}

int TimeLineClient::WriteTimeLineFromFile()
{
    Lock lock(m_mutex);
    try {
        const ProfilerSettings& settings = Run().Settings();
        const std::string name = settings.m_strTimelineFile;
        const std::string format = settings.m_strFormat;
        if (!zvtools::IsExistFile(name.c_str())) {
            PROF_LOG(ERROR, " file:%s not exist", name.c_str());
            return -1;
        }
        return ConvertFile(name, format);
    } catch (const std::exception& e) {
        PrintException(e.what());
        return -1;
    }
}

int TimeLineClient::ExportJsonFile(const char* data, std::string format, std::string folder, int dataKind)
{
    if (data == nullptr) return -1;
    return Guarded(guard::kCrash, -1, [&]() -> int {
        PROF_LOG(TRACE, "  begin");
        if (dataKind == 1) {
            zvtools::CZvtoolsJson handle;
            handle.Clear();
            if (!handle.Parse(data)) {
                PROF_LOG(ERROR, " parse json error");
                return -1;
            }
            // The text itself is the record array: any other JSON value
            // holds no records and is refused, as text that does not parse.
            const Value* records = handle.GetValue();
            if (records == nullptr || !records->IsArray()) {
                PROF_LOG(ERROR, " parse json error: the text is no array of timeline records");
                return -1;
            }
            // A record that stopped the reading (its reason is on standard
            // error) fails the export: the documents would lack it and the rest.
            if (ParseJsonValue(handle) != 0) return -1;
        } else if (dataKind == 0) {
            // A profile file that cannot be opened, is no regular file, is
            // empty, over its bound or not a whole profile document fails the
            // export (the reason is printed); nothing is written.
            if (ParseJsonStream(data) != 0) return -1;
        } else {
            PROF_LOG(ERROR, " unkonwn flag");
            return -1;
        }
        if (format == "csv") return WriteCsv(0, folder) == 0 ? 0 : -1;
        if (format == "traceview") return WriteTraceView(0, folder) == 0 ? 0 : -1;
        PROF_LOG(ERROR, " unknown format");
        return -1;
    });
}
