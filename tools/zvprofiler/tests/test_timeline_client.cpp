// The timeline converter in process: a collected profile file (two dies,
// processes 100 and 300 on one of them, every section kind, records out of
// order, records to skip) converted into the golden CSV, trace and terminal
// texts; the reading rules, the helpers, the sort, the trace-key map across
// conversions, and the failures (missing file, unwritable output).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "firmware_data.h"
#include "profiler.h"
#include "profiler_log.h"
#include "timeline/work_folder.h"
#include "timeline_client.h"
#include "zv_scratch.h"
#include "zvtools_log.h"

namespace {

using timelinetest::ReadText;

std::string SourceDir()
{
    const char* src = std::getenv("ZV_SOURCE_DIR");
    return src != nullptr ? src : ".";
}
std::string DataDir() { return SourceDir() + "/tools/zvprofiler/tests/timeline"; }

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The die list of the fixture: dev0/die0 (no records), dev0/die1 and dev1/die0
// at positions 0 to 2, all selected; dev0/die1 counts at 800 MHz.
void SetUpDies(bool select = true)
{
    CFirmwareData* data = FirmwareData();
    data->Init(*ProfilerApp());
    data->ClearDieList();
    const uint32_t ids[3][3] = {{0, 0, 0x000}, {0, 1, 0x001}, {1, 0, 0x100}};
    for (const auto& id : ids) {
        T_DIE_INFO die;
        std::memset(&die, 0, sizeof die);
        die.nDevId = id[0];
        die.nDevNo = id[0];
        die.nDieId = id[1];
        die.nSysDieIndex = id[2];
        data->AppendDie(die);
    }
    data->SetDieIndexMap();
    if (select)
        for (const auto& id : ids) data->setUserDieInfo(static_cast<int>(id[0]), static_cast<int>(id[1]), true);
    core_time_sync_data_s sync;
    std::memset(&sync, 0, sizeof sync);
    sync.core[23].freq = 800000000;
    data->updateCoreTimeSyncData(sync, 1);
    TimeLineClientInstance()->Init(*ProfilerApp());
}

class TimelineConverter : public testing::Test {
protected:
    void SetUp() override
    {
        zvtools::SetLogLevel(zvtools::LOG_OFF);
        setenv("TZ", "UTC", 1);
        tzset();
        m_work.emplace("zvtimeline-");
        SetUpDies();
        gStartClient = false;
    }
    void TearDown() override
    {
        gStartClient = false;
        m_work.reset();
    }
    TimeLineClient& C() { return *TimeLineClientInstance(); }
    // Reads records given as JSON text, as the library's export call does.
    int Read(const std::string& array)
    {
        zvtools::CZvtoolsJson json;
        EXPECT_TRUE(json.Parse(array.c_str())) << array;
        return C().ParseJsonValue(json);
    }
    static std::string Only(const std::string& folder) { return timelinetest::OnlyFile(folder); }

    std::optional<zvtest::ScratchWorkDir> m_work;
};

}  // namespace

TEST_F(TimelineConverter, ProfileFileConvertsIntoTheGoldenTexts)
{
    CProfilerApp* app = ProfilerApp();
    app->m_strTimelineFile = DataDir() + "/profile.json";
    app->m_strFormat = "all";
    app->m_strWorkCmd.clear();
    gStartClient = true;
    testing::internal::CaptureStdout();
    const int result = C().WriteTimeLineFromFile();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0);

    const std::string csv = Only("csv/csv"), trace = Only("traceview/traceview");
    const std::string pid = std::to_string(getpid());
    EXPECT_TRUE(std::regex_match(csv, std::regex("csv/csv/[0-9]{14}\\." + pid + "\\.0\\.csv"))) << csv;
    EXPECT_TRUE(std::regex_match(trace, std::regex("traceview/traceview/[0-9]{14}\\." + pid + "\\.0\\.json"))) << trace;
    EXPECT_EQ(ReadText(csv), ReadText(DataDir() + "/golden.csv"));
    EXPECT_EQ(ReadText(trace), ReadText(DataDir() + "/golden_trace.json"));
    EXPECT_EQ(printed, ReadText(DataDir() + "/golden_terminal.txt") + "write csv: " + csv +
                           "\nwrite traceview: " + trace + "\n");
}

TEST_F(TimelineConverter, NamesRequestersAndCodeLists)
{
    const std::pair<int, const char*> names[] = {
        {4, "host2vdsp"},    {5, "vdsp2host"},    {6, "opcode"},        {7, "opcode"},        {8, "vdsp2cmcu"},
        {9, "cmcu2vdsp"},    {17, "pcie_msg"},    {18, "pcie_dma_h2d"}, {19, "pcie_dma_d2h"}, {112, "model-ping"},
        {113, "model-ping"}, {114, "layer-ping"}, {115, "layer-ping"},  {240, "model-pong"},  {241, "model-pong"},
        {242, "layer-pong"}, {243, "layer-pong"}, {20, "unknown"},      {116, "unknown"},     {-1, "unknown"},
    };
    for (const auto& n : names) EXPECT_EQ(C().GetTypeName(n.first), n.second) << n.first;

    const std::pair<const char*, int> codes[] = {{"src_host", 1}, {"", 1}, {"src_vdsp0", 2}, {"src_vdsp3", 5}};
    for (const auto& c : codes) {
        EXPECT_EQ(C().GetModelReqSrc(std::string(c.first)), c.second) << c.first;
        if (c.first[0] != '\0') {
            EXPECT_EQ(C().GetModelReqSrc(c.second), c.first);
        }
    }
    zvtools::SetLogLevel(zvtools::ERROR);
    testing::internal::CaptureStdout();
    EXPECT_EQ(C().GetModelReqSrc(0), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " invalid req num:0\n");

    unsigned char list[32];
    std::memset(list, 0xFF, sizeof list);
    EXPECT_EQ(C().ParseOpcode(list), "[]");
    list[0] = 3, list[1] = 17, list[2] = 5;
    EXPECT_EQ(C().ParseOpcode(list), "[3 17 5]");
    std::memset(list, 0, sizeof list);
    EXPECT_EQ(C().ParseOpcode(list), "[0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0]");

    struct Case {
        const char* name;
        const char* json;
        int result;
        std::vector<int> codes;  // the bytes expected up to and with the end mark (0xFF)
    } cases[] = {
        {"two-digit codes after the name", R"j([{"conv(03)":1},{"relu(17)":1,"pool(5x)":2}])j", 0, {3, 17, 5, 0xFF}},
        {"a name without a digit stops at once", R"j([{"add(01)":1},{"nop":1},{"mul(02)":1}])j", -1, {1}},
        {"no list gives an empty one", "null", 0, {0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char out[32];
        std::memset(out, 0xAA, sizeof out);
        zvtools::CZvtoolsJson json;
        ASSERT_TRUE(json.Parse(c.json));
        EXPECT_EQ(C().GetOpcode(out, json), c.result);
        for (size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(out[i], c.codes[i]) << i;
        EXPECT_EQ(out[c.codes.size()], 0xAA) << "written past the codes";
    }
    // More than 32 names: 32 codes are kept, nothing beyond the list.
    std::string many = "[";
    for (int i = 0; i < 40; ++i) many += std::string(i ? "," : "") + "{\"op(" + std::to_string(10 + i) + ")\":1}";
    many += "]";
    struct {
        unsigned char codes[32];
        unsigned char guard[8];
    } bounded;
    std::memset(&bounded, 0xAA, sizeof bounded);
    zvtools::CZvtoolsJson json;
    ASSERT_TRUE(json.Parse(many.c_str()));
    EXPECT_EQ(C().GetOpcode(bounded.codes, json), 0);
    EXPECT_EQ(bounded.codes[31], 41);
    for (unsigned char g : bounded.guard) EXPECT_EQ(g, 0xAA);
}

TEST_F(TimelineConverter, TimeTextsAndFileNames)
{
    EXPECT_EQ(C().GetStrTime(1700000000000000123ull), "2023.11.14 22:13:20.000000123");
    EXPECT_EQ(C().GetStrTime(1700000000000005000ull), "2023.11.14 22:13:20.000005000");
    EXPECT_EQ(C().GetStrTime(1700000001999999999ull), "2023.11.14 22:13:21.999999999");
    EXPECT_EQ(C().GetStrTime(0), "1970.01.01 00:00:00.000000000");

    const time_t before = std::time(nullptr);
    const std::string name = C().GetFileName("traceview", ".json", 7);
    const std::string pid = std::to_string(getpid());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex("traceview/([0-9]{14})\\." + pid + "\\.7\\.json"))) << name;
    struct tm local;
    gmtime_r(&before, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &local);
    EXPECT_EQ(m[1].str().substr(0, 12), stamp);
}

TEST_F(TimelineConverter, ReadingRulesDieNumbersAndSort)
{
    ASSERT_EQ(Read(R"([
      {"type":9,"begin_ts":10,"end_ts":11,"die_index":256,"pid":7,"core_id":513,
       "detail":{"context_id":1,"msg_ringbuf_index":2,"loop_index":3,"total_msg_index":4}},
      {"type":4,"begin_ts":20,"end_ts":21,"die_index":256,"pid":7,"detail":{"msg_ringbuf_index":9}},
      {"type":5,"begin_ts":5,"end_ts":6,"die_index":256,"pid":7,"detail":{"context_id":7,"msg_ringbuf_index":9}},
      {"type":4,"begin_ts":15,"end_ts":16,"die_index":256,"pid":7,"sn":"text","detail":{"msg_ringbuf_index":-1}},
      {"type":113,"begin_ts":30,"die_index":1,"pid":7,"detail":{"model_id":"00000001000000020000000300000004"}},
      {"type":113,"begin_ts":30,"die_index":1,"pid":7,"sn":1,"detail":{"model_id":" 0x1    +2      ffffffff3zzzzzzz"}},
      {"type":113,"begin_ts":20,"die_index":768,"pid":7,"detail":{"model_id":"00000001000000020000000300000004"}},
      {"type":18,"begin_ts":1,"die_index":768,"pid":7,"detail":{"dma_data_size":5}},
      {"type":113,"begin_ts":1,"die_index":1,"pid":8},
      {"type":241,"begin_ts":40,"die_index":1,"pid":7,"detail":{"model_id":"0000000000000000"}},
      {"type":243,"begin_ts":50,"die_index":1,"pid":7,"detail":{"model_id":"00000001000000020000000300000004"}}
    ])"),
              -1);
    C().Sort();
    // VDSP of dev1/die0: by type, by begin within a type; words by type.
    const auto& vdsp = C().VdspLists()[2].at(7);
    ASSERT_EQ(vdsp.size(), 4u);
    EXPECT_EQ(vdsp[0].type, 4);
    EXPECT_EQ(vdsp[0].begin_ts, 15u);
    EXPECT_EQ(vdsp[0].word1, 0u) << "a negative value reads as 0";
    EXPECT_EQ(vdsp[0].sn, 0) << "a text reads as 0";
    EXPECT_EQ(vdsp[1].begin_ts, 20u);
    EXPECT_EQ(vdsp[1].word1, 9u);
    EXPECT_EQ(vdsp[2].type, 5);
    EXPECT_EQ(vdsp[2].word1, 7u);
    EXPECT_EQ(vdsp[2].word2, 9u);
    EXPECT_EQ(vdsp[3].type, 9);
    EXPECT_EQ(vdsp[3].loop.loop_index, 3);
    EXPECT_EQ(vdsp[3].loop.total_msg_index, 4);
    // Die numbers are those of the die record, not a split of their own.
    EXPECT_EQ(vdsp[3].dev_id, 1);
    EXPECT_EQ(vdsp[3].die_id, 0);
    // CMCU of dev0/die1: the model of an unknown die (0x300) is dropped; the
    // reading stopped at the 16-digit identifier and kept what came before.
    const auto& cmcu = C().CmcuLists()[1];
    ASSERT_EQ(cmcu.size(), 1u);
    ASSERT_EQ(cmcu.at(7).size(), 2u);
    EXPECT_EQ(cmcu.at(7)[0].sn, 0) << "equal begin times keep the reading order";
    EXPECT_EQ(cmcu.at(7)[0].model_id[3], 4u);
    EXPECT_EQ(cmcu.at(7)[1].model_id[0], 1u);
    EXPECT_EQ(cmcu.at(7)[1].model_id[1], 2u);
    EXPECT_EQ(cmcu.at(7)[1].model_id[2], 0xffffffffu);
    EXPECT_EQ(cmcu.at(7)[1].model_id[3], 3u);
    EXPECT_EQ(C().CmcuLists()[1].at(7).back().type, 113) << "nothing after the failed record was read";
    for (const auto& die : C().CmcuLists()) EXPECT_EQ(die.count(8), 0u);
    // A PCIe record of an unknown die splits its index: card bits 8 and up.
    ASSERT_EQ(C().DmaLists().at(7).size(), 1u);
    EXPECT_EQ(C().DmaLists().at(7)[0].dev_id, 3);
    EXPECT_EQ(C().DmaLists().at(7)[0].die_id, 0);
    const std::vector<int> processes = C().GetProcess(2, 0x300);
    EXPECT_EQ(processes, std::vector<int>({7}));
}

TEST_F(TimelineConverter, AStoppedReadingIsTheSameFromAFileAndFromText)
{
    const std::string records = R"([
      {"type":113,"begin_ts":2,"die_index":1,"pid":5,"detail":{"model_id":"00000001000000020000000300000004"}},
      {"type":113,"begin_ts":1,"die_index":1,"pid":5,"detail":{"model_id":"0000000100000002"}},
      {"type":113,"begin_ts":3,"die_index":1,"pid":6,"detail":{"model_id":"00000001000000020000000300000004"}}])";
    struct Case {
        const char* name;
        std::string text;
        bool file;
    } cases[] = {{"text", records, false}, {"file", "{\"profilerEvents\":" + records + "}", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        int r;
        if (c.file) {
            WriteText("in.json", c.text);
            r = C().ParseJsonStream("in.json");
        } else {
            r = Read(c.text);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR]: stoul\n");
        EXPECT_EQ(r, -1);
        ASSERT_EQ(C().CmcuLists()[1].size(), 1u);
        EXPECT_EQ(C().CmcuLists()[1].at(5).size(), 1u);
    }
    // A file that does not parse gives no records at all.
    WriteText("bad.json", "{\"profilerEvents\":[{\"type\":17,\"die_index\":1,\"pid\":1}], oops");
    EXPECT_EQ(C().ParseJsonStream("bad.json"), -1);
    EXPECT_TRUE(C().MsgLists().empty());
    // A document nested deeper than the JSON wrapper takes is refused.
    WriteText("deep.json", "{\"profilerEvents\":[{\"type\":17,\"die_index\":1,\"pid\":1}," + std::string(100000, '[') +
                               std::string(100000, ']') + "]}");
    EXPECT_EQ(C().ParseJsonStream("deep.json"), -1);
    EXPECT_TRUE(C().MsgLists().empty());
    // A leading byte-order mark is passed over, as in a whole text.
    WriteText("bom.json", "\xEF\xBB\xBF{\"profilerEvents\":[{\"type\":17,\"die_index\":1,\"pid\":1}]}");
    EXPECT_EQ(C().ParseJsonStream("bom.json"), 0);
    EXPECT_EQ(C().MsgLists().size(), 1u);
    // Members other than the top-level array are not records: a first
    // top-level member that is no array makes the document no profile (a later
    // one of the same name is not read), a nested array is passed over.
    WriteText("nested.json", R"({"x":{"profilerEvents":[{"type":17,"die_index":1,"pid":1}]},"profilerEvents":7,
                                 "profilerEvents":[{"type":17,"die_index":1,"pid":2}]})");
    EXPECT_EQ(C().ParseJsonStream("nested.json"), -1);
    EXPECT_TRUE(C().MsgLists().empty());
    WriteText("nested-empty.json", R"({"x":{"profilerEvents":[{"type":17,"die_index":1,"pid":1}]},
                                       "profilerEvents":[]})");
    EXPECT_EQ(C().ParseJsonStream("nested-empty.json"), 0);
    EXPECT_TRUE(C().MsgLists().empty());
}

TEST_F(TimelineConverter, TraceKeysOutliveClearAndLaterConversions)
{
    const char* first = R"([{"type":17,"die_index":1,"pid":3001,"begin_ts":1000,"end_ts":1000},
                            {"type":17,"die_index":1,"pid":5001,"begin_ts":2000,"end_ts":2000}])";
    ASSERT_EQ(C().ExportJsonFile(first, "traceview", "first", 1), 0);
    trace_key_s key{};
    ASSERT_EQ(C().GetTraceKey(key, 0, 1, 5001, 17), 0);
    EXPECT_EQ(key.pid, 2) << "the second selected die";
    EXPECT_EQ(key.tid, 12 + 7) << "the second process's message thread";
    const size_t keys = C().TraceKeys().size();
    C().Clear();
    EXPECT_EQ(C().TraceKeys().size(), keys);
    EXPECT_TRUE(C().MsgLists().empty());
    EXPECT_EQ(C().CmcuLists().size(), 3u) << "Clear keeps one entry per die";

    // Now process 1001 comes first on the die and 3001 second: 3001 keeps the
    // thread ids of its first conversion, while the metadata names the thread
    // of its new position.
    ASSERT_EQ(C().ExportJsonFile(R"([{"type":17,"die_index":1,"pid":1001,"begin_ts":1000,"end_ts":1000},
                                     {"type":17,"die_index":1,"pid":3001,"begin_ts":2000,"end_ts":2000}])",
                                 "traceview", "second", 1),
              0);
    const std::string doc = ReadText(Only("second/traceview"));
    EXPECT_NE(doc.find(R"({"name":"pcie_msg","cat":"pcie","ph":"X","pid":2,"tid":7,"ts":1,"dur":0,)"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find(R"({"name":"pcie_msg","cat":"pcie","ph":"X","pid":2,"tid":7,"ts":2,"dur":0,)"),
              std::string::npos)
        << doc;
    EXPECT_NE(
        doc.find(
            R"({"cat":"__metadata","pid":2,"tid":19,"ts":0,"ph":"M","name":"thread_name","args":{"name":"Pid3001_pcie_msg"}})"),
        std::string::npos);
    ASSERT_EQ(C().GetTraceKey(key, 0, 1, 3001, 17), 0);
    EXPECT_EQ(key.tid, 7);
    EXPECT_EQ(C().GetTraceKey(key, 0, 1, 3002, 17), -1);
    EXPECT_EQ(key.pid, -1);
    EXPECT_EQ(key.tid, -1);
}

TEST_F(TimelineConverter, EmptyConversionAndFailures)
{
    // No selected die and no record: an empty event array.
    CFirmwareData* data = FirmwareData();
    data->Init(*ProfilerApp());
    ASSERT_EQ(C().ExportJsonFile("[]", "traceview", "", 1), 0);
    EXPECT_EQ(ReadText(Only("traceview")), ReadText(DataDir() + "/golden_empty_trace.json"));
    EXPECT_EQ(ReadText(DataDir() + "/golden_empty_trace.json"), R"({"displayTimeUnit":"ns","traceEvents":[]})");

    // Formats and kinds the export refuses; a missing file fails the call.
    EXPECT_EQ(C().ExportJsonFile("[]", "all", "x", 1), -1);
    EXPECT_EQ(C().ExportJsonFile("[]", "csv", "x", 2), -1);
    EXPECT_EQ(C().ExportJsonFile("not json", "csv", "x", 1), -1);
    EXPECT_EQ(C().ExportJsonFile(nullptr, "csv", "x", 1), -1);
    ProfilerApp()->m_strTimelineFile = "no-such-file.json";
    ProfilerApp()->m_strFormat = "csv";
    EXPECT_EQ(C().WriteTimeLineFromFile(), -1);

    // An output that cannot be created fails the call, and no "write" line
    // claims it was written.
    WriteText("blocked", "");  // a file where the folder "blocked/csv" should go
    testing::internal::CaptureStdout();
    EXPECT_EQ(C().ExportJsonFile("[]", "csv", "blocked", 1), -1);
    EXPECT_EQ(C().ExportJsonFile("[]", "traceview", "blocked", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("write "), std::string::npos);

    // Without the program's flag the terminal summary prints nothing.
    SetUpDies();
    ASSERT_EQ(Read(R"([{"type":17,"die_index":1,"pid":300,"begin_ts":1000}])"), 0);
    testing::internal::CaptureStdout();
    C().WriteTerminal();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

namespace {

// Runs `call` on a thread of its own and waits at most a second for it; a
// call still running then is left to `unblock` (which must make it return)
// and counts as a hang.
bool ReturnsWithinASecond(const std::function<int()>& call, int& result, const std::function<void()>& unblock)
{
    std::packaged_task<int()> task(call);
    std::future<int> done = task.get_future();
    std::thread t(std::move(task));
    const bool inTime = done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    if (!inTime) unblock();
    t.join();
    result = done.get();
    return inTime;
}

// The files a writer left in `folder`; with `remove` they go.
size_t FilesBelow(const std::string& folder, bool remove = false)
{
    size_t n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            ++n;
            if (remove) ::unlink((folder + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    return n;
}

}  // namespace

// The export of records handed over as text: the text itself is the record
// array. Any other JSON value holds no records and fails the export, as text
// that does not parse does; nothing is written. An empty array converts.
TEST_F(TimelineConverter, ExportedTextThatIsNoRecordArrayFails)
{
    const struct Case {
        const char* text;
        int result;
    } cases[] = {
        {"[]", 0},
        {"[{\"type\":17,\"die_index\":1,\"pid\":1,\"begin_ts\":1000}]", 0},
        // An array: its elements that are no records are skipped.
        {"[1,2,3]", 0},
        {"{}", -1},
        {"null", -1},
        {"5", -1},
        {"\"records\"", -1},
        {"{\"profilerEvents\":5}", -1},
        {"{\"profilerEvents\":[{\"type\":17,\"die_index\":1,\"pid\":1,\"begin_ts\":1000}]}", -1},
    };
    zvtools::SetLogLevel(zvtools::ERROR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (const char* format : {"csv", "traceview"}) {
            const std::string folder = std::string("export-") + format;
            FilesBelow(folder + "/" + format, true);
            testing::internal::CaptureStdout();
            const int result = C().ExportJsonFile(c.text, format, folder, 1);
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(result, c.result) << format << "\n" << printed;
            EXPECT_EQ(FilesBelow(folder + "/" + format), c.result == 0 ? 1u : 0u) << format;
            if (c.result != 0) {
                EXPECT_NE(printed.find("no array of timeline records"), std::string::npos) << printed;
            }
        }
    }
}

TEST_F(TimelineConverter, ProfileFilesThatAreNoWholeProfileFailTheConversionAtOnce)
{
    const std::string good = ReadText(DataDir() + "/profile.json");
    ASSERT_GT(good.size(), 100u);
    const unsigned long long bound = TimelineProfileFileBytes();
    const zvtest::ScratchDir files("zvtimeline-files-");
    ASSERT_EQ(mkfifo((files / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((files / "folder").c_str(), 0700), 0);
    WriteText(files / "profile.json", good);
    WriteText(files / "empty.json", "");
    WriteText(files / "truncated.json", good.substr(0, good.size() / 2));
    static const char kBinary[] =
        "\x7f"
        "ELF\x02\x01\x01\0\0\0\xff\xfe";
    WriteText(files / "binary.json", std::string(kBinary, sizeof kBinary - 1));
    WriteText(files / "text.json", "profilerEvents: none\n");
    WriteText(files / "other.json", "[1, 2, 3]");
    WriteText(files / "object.json", "{}");
    WriteText(files / "null.json", "null");
    WriteText(files / "number-events.json", "{\"profilerEvents\":5}");
    WriteText(files / "no-events.json", "{\"traceEvents\":[{\"type\":17,\"die_index\":1,\"pid\":1}]}");
    WriteText(files / "empty-events.json", "{\"profilerEvents\":[]}");
    // A whole document of exactly the bound, and one byte more (sparse).
    {
        std::string atBound = "{\"profilerEvents\":[]}";
        atBound.resize(static_cast<size_t>(bound), ' ');
        WriteText(files / "at-bound.json", atBound);
        const int fd = ::open((files / "over-bound.json").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, atBound.data(), 22), 22);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bound + 1)), 0);
        ::close(fd);
    }
    ASSERT_EQ(symlink("/dev/zero", (files / "to-zero").c_str()), 0);
    ASSERT_EQ(symlink((files / "fifo").c_str(), (files / "to-fifo").c_str()), 0);
    ASSERT_EQ(symlink((files / "profile.json").c_str(), (files / "to-profile").c_str()), 0);

    const struct Case {
        const char* name;
        std::string path;
        int result;
        const char* reason;  // in the lines printed at ERROR
    } cases[] = {
        {"a profile", files / "profile.json", 0, ""},
        {"a link to a profile", files / "to-profile", 0, ""},
        {"exactly the bound", files / "at-bound.json", 0, ""},
        {"missing", files / "missing.json", -1, "missing.json"},
        {"a FIFO without a writer", files / "fifo", -1, "not a regular file"},
        {"/dev/zero", "/dev/zero", -1, "not a regular file"},
        {"a folder", files / "folder", -1, "a folder"},
        {"a link to /dev/zero", files / "to-zero", -1, "not a regular file"},
        {"a link to a FIFO", files / "to-fifo", -1, "not a regular file"},
        {"empty", files / "empty.json", -1, "empty"},
        {"one byte over the bound", files / "over-bound.json", -1, "larger than the converter reads"},
        {"truncated", files / "truncated.json", -1, "not a profile document"},
        {"binary", files / "binary.json", -1, "not a profile document"},
        {"unparsable text", files / "text.json", -1, "not a profile document"},
        {"an empty record list", files / "empty-events.json", 0, ""},
        // Well-formed JSON without the record array is no profile either.
        {"a document without records", files / "other.json", -1, "no \"profilerEvents\" array"},
        {"an empty object", files / "object.json", -1, "no \"profilerEvents\" array"},
        {"null", files / "null.json", -1, "no \"profilerEvents\" array"},
        {"records that are a number", files / "number-events.json", -1, "no \"profilerEvents\" array"},
        {"records under another name", files / "no-events.json", -1, "no \"profilerEvents\" array"},
    };
    // The entry points that read a profile file: the library's export, and a
    // library run's conversion of the file it names.
    const struct Entry {
        const char* name;
        std::function<int(const std::string&)> call;
        std::string outputs;
    } entries[] = {
        {"export", [this](const std::string& path) { return C().ExportJsonFile(path.c_str(), "csv", "export", 0); },
         "export/csv"},
        {"run's file",
         [this](const std::string& path) {
             ProfilerApp()->m_strTimelineFile = path;
             ProfilerApp()->m_strFormat = "csv";
             return C().WriteTimeLineFromFile();
         },
         "csv/csv"},
    };
    zvtools::SetLogLevel(zvtools::ERROR);
    for (const Entry& e : entries) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(e.name) + ": " + c.name);
            FilesBelow(e.outputs, true);
            int result = 1;
            testing::internal::CaptureStdout();
            const bool inTime = ReturnsWithinASecond([&] { return e.call(c.path); }, result,
                                                     [&] {
                                                         // A reader blocked on the FIFO's open comes back once a writer
                                                         // opened and closed it.
                                                         const int w = ::open((files / "fifo").c_str(),
                                                                              O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                                                         if (w >= 0) ::close(w);
                                                     });
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(inTime);
            EXPECT_EQ(result, c.result) << printed;
            EXPECT_EQ(FilesBelow(e.outputs), c.result == 0 ? 1u : 0u) << "a failed read writes nothing";
            if (c.result != 0) {
                EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
                EXPECT_EQ(printed.find("write csv:"), std::string::npos) << printed;
            }
        }
    }
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    ProfilerApp()->m_strTimelineFile.clear();
    ProfilerApp()->m_strFormat.clear();
}
