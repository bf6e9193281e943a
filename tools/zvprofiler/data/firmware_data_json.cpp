// CFirmwareData: the profile JSON files. Records are appended to the current
// of two buffers; a rollover makes the other buffer current (starting it with
// the header records), then writes the retired one after releasing the data
// mutex, so that appenders never wait for the disk. A failed write is
// reported and its records stay ahead of the current ones for the next write.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "encodec.h"
#include "firmware_data.h"
#include "jsoncodec.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "zvtools_utils.h"

namespace {

// Deep-copies value into the buffer's own allocator, because the source belongs to another
// document; a null root first becomes an empty array, while a missing or non-array root drops the
// record without any report.
void PushCopy(zvtools::CZvtoolsJson& buffer, const rapidjson::Value& value)
{
    rapidjson::Value* array = buffer.GetValue();
    if (array == nullptr) return;
    if (array->IsNull()) array->SetArray();
    if (!array->IsArray()) return;
    auto& alloc = buffer.GetDocument()->GetAllocator();
    rapidjson::Value copy(value, alloc);
    array->PushBack(copy, alloc);
}

std::string LocalTimeText(const char* format)
{
    const time_t now = ::time(nullptr);
    struct tm tmNow {};
    ::localtime_r(&now, &tmNow);
    char text[64];
    std::strftime(text, sizeof text, format, &tmNow);
    return text;
}

std::string NumberedName(const std::string& base, int n) { return base + "_" + std::to_string(n); }

}  // namespace

// Returns the JSON state to its start: no file name (so ChangeJsonFile and WriteJson2File refuse
// to write), index 0, headers not yet sent, a rollover allowed, and each of the two buffers
// created if missing and emptied.
void CFirmwareData::ResetJsonState()
{
    Lock lock(m_mutex);
    strJsonPath.clear();
    strJsonName.clear();
    cur_index = 0;
    bHeaderWritten = false;
    bChangeIdle = true;
    for (auto& buf : m_pJsonBuf) {
        if (buf == nullptr) buf = std::make_unique<zvtools::CZvtoolsJson>();
        buf->Clear();
    }
    m_nLeadHeaders[0] = m_nLeadHeaders[1] = 0;
}

// Builds ./outfile/<date>/profiler.<pid> and, inside it, profiler.<date and time>.json; the
// directory creation result is not checked and 0 is always returned, so a missing folder only
// shows when a later write fails.
int CFirmwareData::CheckJsonPath()
{
    const std::string folder = std::string("./outfile") + '/' + LocalTimeText("%Y%m%d") + '/' + "profiler." +
                               std::to_string(static_cast<int>(::getpid()));
    zvtools::InternalCreateDirectory(folder.c_str());
    const std::string name = folder + '/' + "profiler." + LocalTimeText("%Y%m%d%H%M%S") + ".json";
    SetJsonPath(folder, name);
    PROF_LOG(INFO, " the json path =%s", folder.c_str());
    PROF_LOG(INFO, " the json name =%s", name.c_str());
    return 0;
}

void CFirmwareData::SetProcessList(const std::vector<T_PROCESSS_INFO>& list)
{
    Lock lock(m_mutex);
    m_vecProcesses = list;
}

void CFirmwareData::SetJsonPath(const std::string& folder, const std::string& name)
{
    Lock lock(m_mutex);
    strJsonPath = folder;
    strJsonName = name;
}

size_t CFirmwareData::CurrentRecordCount()
{
    Lock lock(m_mutex);
    const rapidjson::Value* v = CurrentBuffer().GetValue();
    // A root that is not an array counts as no records.
    return v != nullptr && v->IsArray() ? v->Size() : 0;
}

std::string CFirmwareData::CurrentBufferText()
{
    Lock lock(m_mutex);
    // Built and rendered while m_mutex is held, so no append or rollover runs in between.
    zvtools::CZvtoolsJson view(CurrentBuffer());
    return view.ToString();
}

// Stores record in the current buffer when gWriteJson is set and, with send, also frames its text
// for the message channel; m_mutex is held for both, the send included.
int CFirmwareData::AppendJsonValue(zvtools::CZvtoolsJson& record, bool send)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        PROF_LOG(TRACE, "  begin");
        Lock lock(m_mutex);
        const rapidjson::Value* value = record.GetValue();
        if (gWriteJson && value != nullptr) {
            // An array record is flattened: each element becomes its own entry, so an array of 3
            // adds 3 entries.
            if (value->IsArray()) {
                for (const rapidjson::Value& e : value->GetArray()) PushCopy(CurrentBuffer(), e);
            } else {
                PushCopy(CurrentBuffer(), *value);
            }
        }
        // Only a running message channel takes the text.
        if (send && gSendMessage && m_pSendBuf != nullptr) {
            const char* text = record.ToString();
            const size_t len = std::strlen(text);
            if (len > kMaxSendText) {
                PROF_LOG(ERROR, " record of %zu bytes is longer than the send buffer, not sent", len);
            } else {
                char* buf = static_cast<char*>(m_pSendBuf.get());
                // A frame is an 8-byte head of two 32-bit words, 0 and the text length, then the
                // text without its terminator: a 100-byte text goes out as 108 bytes.
                const uint32_t head[2] = {0, static_cast<uint32_t>(len)};
                std::memcpy(buf, head, sizeof head);
                std::memcpy(buf + 8, text, len);
                Run().SendOnce(buf, static_cast<int>(len + 8));
                // The used part of the shared buffer is zeroed after each send.
                std::memset(buf, 0, len + 8);
            }
        }
        PROF_LOG(TRACE, "  end");
        return 0;
    });
}

// Unlike AppendJsonValue, the value is stored as one entry even when it is an array, and is never
// sent.
int CFirmwareData::AppendRecord(const rapidjson::Value& record)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        Lock lock(m_mutex);
        if (gWriteJson) PushCopy(CurrentBuffer(), record);
        return 0;
    });
}

int CFirmwareData::AppendHeader(zvtools::CZvtoolsJson& scratch)
{
    // Headers reach the message channel only until the first SetJsonHeader finishes; headers
    // rebuilt at a rollover go to the file alone.
    const int r = AppendJsonValue(scratch, !bHeaderWritten);
    scratch.Clear();
    // Counted so ChangeJsonFile can tell how many leading entries of a fresh buffer are headers.
    m_nHeaderAppends += 1;
    return r;
}

// Callers such as ChangeJsonFile already hold m_mutex, and AppendJsonValue takes it again below,
// so the lock must let one thread take it more than once.
int CFirmwareData::SetJsonHeader()
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        Lock lock(m_mutex);
        int r = 0;
        const int mode = Settings().m_nTimerMode;
        // Timer modes up to 1 build the headers here; mode 2 appends none; any other mode returns
        // -1.
        if (mode <= 1) {
            r = SetJsonHeaderByModel();
        } else if (mode == 2) {
            PROF_LOG(TRACE, " SetJsonHeaderByLib");
        } else {
            r = -1;
        }
        // Set even when mode 2 added nothing or an unknown mode failed, so later rollovers still
        // come back here and later headers are not sent.
        bHeaderWritten = true;
        return r;
    });
}

int CFirmwareData::SetJsonHeaderByModel()
{
    zvtools::CZvtoolsJson scratch;
    scratch.Clear();
    for (const T_PROCESSS_INFO& p : m_vecProcesses) {
        // szName may fill its field without a terminator; copying it into a zeroed array one byte
        // longer always leaves one.
        char name[sizeof p.szName + 1] = {};
        std::memcpy(name, p.szName, sizeof p.szName);
        EncodeCreateProcessHeader(scratch, static_cast<int>(p.nPid), name);
        AppendHeader(scratch);
    }
    // LONG_MIN makes the first core open a die header; after that a die header comes only when the
    // die id differs from the previous core's, so die ids 0,0,1,0 give headers for 0, 1 and 0
    // again.
    long prevDie = LONG_MIN;
    for (const T_CORE_INFO* core : m_vecCores) {
        if (core->nDieId != prevDie) {
            EncodeCreateDieHeader(scratch, core->nDieId);
            AppendHeader(scratch);
        }
        prevDie = core->nDieId;
        EncodeCreateCoreHeader(scratch, *core);
        AppendHeader(scratch);
    }
    SetJsonHeaderByHardware(scratch);
    SetJsonHeaderByModelType(scratch);
    return 0;
}

int CFirmwareData::SetJsonHeaderByHardware(zvtools::CZvtoolsJson& scratch)
{
    // prevType is not reset between dies: a set opens with a type header only when its first type
    // differs from the previous set's last, which holds for sets from SetHardwareSignalList
    // (decode 4, then odma 0).
    long prevType = -1;
    for (const T_HWSIGNAL_INFO* set : m_vecHWSignal) {
        for (int i = 0; i < set->nCount && i < kMaxSignalsPerSet; ++i) {
            const T_SIGNAL_INFO& s = *set->ptSignal[i];
            if (static_cast<long>(s.nType) != prevType) {
                EncodeCreateHWHeader(scratch, s, set->nDieId);
                AppendHeader(scratch);
            }
            prevType = static_cast<long>(s.nType);
            EncodeCreateSingleHeader(scratch, s);
            AppendHeader(scratch);
        }
    }
    return 0;
}

int CFirmwareData::SetJsonHeaderByModelType(zvtools::CZvtoolsJson& scratch)
{
    for (const T_MODEL_INFO* m : m_vecModels) {
        EncodeCreateModelTypeHeader(scratch, *m);
        AppendHeader(scratch);
    }
    return 0;
}

// Makes the other buffer current by bumping cur_index, then empties it and its lead-header count.
int CFirmwareData::SetCurIndex()
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        PROF_LOG(TRACE, "  begin");
        Lock lock(m_mutex);
        cur_index += 1;
        CurrentBuffer().Clear();
        m_nLeadHeaders[cur_index % 2] = 0;
        // Stays false until ChangeJsonFile has finished with the retired buffer, so a second
        // rollover in between returns early.
        bChangeIdle = false;
        PROF_LOG(TRACE, "  end");
        return 0;
    });
}

// Under the lock it takes the current index f and its name, switches buffers and rebuilds headers;
// it then writes buffer f%2 without the lock, and finally swaps in a fresh buffer or keeps the
// failed records.
int CFirmwareData::ChangeJsonFile()
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        int f = 0;
        std::string name;
        {
            Lock lock(m_mutex);
            if (!bChangeIdle) {
                PROF_LOG(INFO, "  no chanage complete! ");
                return 0;
            }
            if (strJsonName.empty()) {
                PROF_LOG(ERROR, " The file name is null. ");
                return -1;
            }
            f = cur_index;
            // With cur_index 3 the retired buffer goes to strJsonName with "_3" appended.
            name = NumberedName(strJsonName, f);
            SetCurIndex();
            if (bHeaderWritten) {
                const size_t before = m_nHeaderAppends;
                SetJsonHeader();
                // With 40 header appends before and 52 after, the new buffer starts with 12 header
                // entries.
                m_nLeadHeaders[cur_index % 2] = m_nHeaderAppends - before;
            }
        }
        // The retired buffer is this rollover's alone: appends go to the other.
        zvtools::CZvtoolsJson& retired = *m_pJsonBuf[f % 2];
        rapidjson::Value empty(rapidjson::kArrayType);
        const rapidjson::Value* records = retired.GetValue();
        // A missing or non-array root is written as an empty array, so a file is still produced.
        if (records == nullptr || !records->IsArray()) records = &empty;
        const int r = WriteJsonFile(name.c_str(), *records);

        // A written buffer is released outside the lock (freeing a large
        // document takes a while); an empty one takes its place.
        auto fresh = std::make_unique<zvtools::CZvtoolsJson>();
        fresh->Clear();
        std::unique_ptr<zvtools::CZvtoolsJson> done;
        {
            Lock lock(m_mutex);
            if (r == 0) {
                // The written buffer is destroyed by done.reset() only after the lock is released.
                done = std::move(m_pJsonBuf[f % 2]);
                m_pJsonBuf[f % 2] = std::move(fresh);
                m_nLeadHeaders[f % 2] = 0;
            } else {
                // The failed file's records stay, ahead of what came since (its
                // headers are not repeated), and become the current buffer.
                zvtools::CZvtoolsJson& current = CurrentBuffer();
                const rapidjson::Value* since = current.GetValue();
                if (since != nullptr && since->IsArray()) {
                    // Entries past the lead headers are what came since the switch; the headers
                    // are skipped because the retired buffer starts with its own.
                    const size_t lead = m_nLeadHeaders[cur_index % 2];
                    for (rapidjson::SizeType i = static_cast<rapidjson::SizeType>(lead); i < since->Size(); ++i)
                        PushCopy(retired, (*since)[i]);
                }
                // After the swap the retired buffer, holding old plus new entries, is current with
                // its own lead-header count, and the emptied buffer waits at f%2.
                std::swap(m_pJsonBuf[0], m_pJsonBuf[1]);
                std::swap(m_nLeadHeaders[0], m_nLeadHeaders[1]);
                m_pJsonBuf[f % 2]->Clear();
                m_nLeadHeaders[f % 2] = 0;
            }
            // Rollovers reopen only here; until now the unlocked part relies on nothing else
            // touching m_pJsonBuf[f % 2].
            bChangeIdle = true;
        }
        done.reset();
        return r == 0 ? 0 : -1;
    });
}

// Final write of the current buffer, numbered with cur_index; unlike a rollover it keeps m_mutex
// through the disk write, and WriteJsonFile takes it again.
int CFirmwareData::WriteJson2File()
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        if (!gWriteJson) return 0;
        Lock lock(m_mutex);
        if (strJsonName.empty()) {
            PROF_LOG(ERROR, " The file name is null. ");
            return -1;
        }
        const std::string name = NumberedName(strJsonName, cur_index);
        zvtools::CZvtoolsJson& current = CurrentBuffer();
        rapidjson::Value empty(rapidjson::kArrayType);
        const rapidjson::Value* records = current.GetValue();
        if (records == nullptr || !records->IsArray()) records = &empty;
        if (zvtools::LogEnabled(zvtools::INFO)) {
            zvtools::CZvtoolsJson doc;
            doc.Clear();
            zvtools::CZvtoolsJson copy(&current);
            EncodeProfilerEvents(doc, copy);
            std::printf(" deInit parse json(cur_index=%d): %s\n", cur_index, doc.ToString());
        }
        if (WriteJsonFile(name.c_str(), *records) != 0) return -1;
        // Emptied only after a successful write; on failure the entries remain for another
        // attempt.
        current.Clear();
        return 0;
    });
}

// A file already at fileName is first moved into a bak folder under strJsonPath; failing to make
// that folder or move the file returns -1 with nothing written.
int CFirmwareData::WriteJsonFile(const char* fileName, const rapidjson::Value& records)
{
    if (fileName == nullptr || fileName[0] == '\0') {
        PROF_LOG(ERROR, " The file name is null. ");
        return -1;
    }
    PROF_LOG(TRACE, "  pcFileName = %s", fileName);
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the name counts as existing and is itself
    // moved.
    if (::lstat(fileName, &st) == 0) {
        PROF_LOG(INFO, " The file [%s] is exist move to path bak. ", fileName);
        std::string folder;
        {
            Lock lock(m_mutex);
            folder = strJsonPath;
        }
        const std::string bak = folder + '/' + "bak";
        // EEXIST is accepted; the next check then makes sure the entry is a real folder, not a
        // file or link.
        if (::mkdir(bak.c_str(), 0755) != 0 && errno != EEXIST) {
            PROF_LOG(ERROR, " create [%s] failed: %s", bak.c_str(), std::strerror(errno));
            return -1;
        }
        struct stat bst {};
        if (::lstat(bak.c_str(), &bst) != 0 || !S_ISDIR(bst.st_mode)) {
            PROF_LOG(ERROR, " [%s] is not a folder", bak.c_str());
            return -1;
        }
        const char* slash = std::strrchr(fileName, '/');
        // bak lies under strJsonPath, which is beside fileName when the name came from
        // CheckJsonPath.
        const std::string base = bak + '/' + (slash != nullptr ? slash + 1 : fileName);
        // An older copy of the same name in bak/ is kept as well.
        std::string target = base;
        struct stat tst {};
        // Tries base, then base.1, base.2 and on; the loop stops at base.999 whether or not that
        // name is free.
        for (int n = 1; ::lstat(target.c_str(), &tst) == 0 && n < 1000; ++n) target = base + "." + std::to_string(n);
        if (::rename(fileName, target.c_str()) != 0) {
            PROF_LOG(ERROR, " move [%s] to [%s] failed: %s", fileName, target.c_str(), std::strerror(errno));
            return -1;
        }
    }
    std::string error;
    if (WriteJsonValueFile(fileName, records, "profilerEvents", error) != 0) {
        PROF_LOG(ERROR, " write json file [%s] failed: %s", fileName, error.c_str());
        return -1;
    }
    return 0;
}

// A sample record goes nowhere when it is neither kept for the files nor
// queued for a calling program: it is not built.
bool CFirmwareData::RecordsWanted() const { return gWriteJson || gSendMessage; }

int CFirmwareData::SetJsonValue(T_BANDWIDTH* sample, int dieIndex)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        if (sample == nullptr) return -1;
        if (!RecordsWanted()) return 0;
        T_BDINFO info{};
        info.nDieIndex = dieIndex;
        info.begin = sample->sampleTime;
        info.end = info.begin + sample->elapsed;
        // Each of five ports sums counters 8×p to 8×p+7; the rate is sum×16000/elapsed, so a sum
        // of 1000 over elapsed 4000 gives 4000, and elapsed 0 gives 0 rather than dividing.
        for (int p = 0; p < 5; ++p) {
            uint64_t sum = 0;
            for (int c = 0; c < 8; ++c) sum += sample->counters[8 * p + c];
            info.port[p] = static_cast<int64_t>(sample->elapsed) > 0 ? sum * 16000u / sample->elapsed : 0;
        }
        zvtools::CZvtoolsJson json;
        json.Clear();
        EncodeBaseNodeBandWidth(json, &info);
        return AppendJsonValue(json, true);
    });
}

int CFirmwareData::SetJsonValue(const void* chan, const void* stat, int dieIndex, long time)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        if (!RecordsWanted()) return 0;
        T_VIDEO_INFO info{};
        info.nDieIndex = dieIndex;
        // Three 4-byte fields are copied from fixed byte offsets, which needs no alignment; if
        // either pointer is null they stay 0 but the record is still appended.
        if (chan != nullptr && stat != nullptr) {
            std::memcpy(&info.nChannel, static_cast<const char*>(chan) + 8, 4);
            std::memcpy(&info.nVideoType, static_cast<const char*>(chan) + 36, 4);
            std::memcpy(&info.nBitrate, static_cast<const char*>(stat) + 44, 4);
        }
        info.begin = time;
        info.end = time + 50;
        zvtools::CZvtoolsJson json;
        json.Clear();
        EncodeBaseNodeVideo(json, &info);
        return AppendJsonValue(json, true);
    });
}

int CFirmwareData::SetJsonValue(T_INTERRUPT_INFO* info, int, void*, int sysDieIndex)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        if (info == nullptr) return -1;
        // Same layout as SignalKey: the low 4 bits of sysDieIndex become the die id at bit 22 and
        // bits 8 to 12 the device number at bit 26, so 0x0103 gives die 3, device 1.
        const int key = info->id | ((sysDieIndex & 0xF) << 22) | (((sysDieIndex >> 8) & 0x1F) << 26);
        // Statistics are kept even when no record is wanted, so this comes before the
        // RecordsWanted check.
        SetSignalData(key, static_cast<unsigned>(info->cnt), 0);
        if (!RecordsWanted()) return 0;
        zvtools::CZvtoolsJson json;
        json.Clear();
        EncodeBaseNodeInterrupt(json, info);
        return AppendJsonValue(json, true);
    });
}
