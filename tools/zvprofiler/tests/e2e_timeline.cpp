// Whole-process timeline runs under the card simulator: `zvprofiler -x` on a
// scripted CMCU ring (the records in the profile file, the checkpoint switch
// around the polls, the end by a sequence gap), and the commands enable,
// disable and query through the library test driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_support.h"
#include "zv_scratch.h"

using proftest::Driver;
using proftest::Profiler;
using proftest::RunOptions;
using proftest::RunResult;
using proftest::TimelineRecords;

namespace {

// Sample host description shared by most tests here: Options and the driver tests resolve it
// through SampleHost, and the refusal test copies it to add a faults entry.
const char kHost[] = "kx5-cmcu-ring.json";

// The card-to-host bandwidth record of the window that begins at `begin`.
std::string D2hWindow(const std::string& begin, const std::string& end)
{
    // Builds the record by plain concatenation, so the key order and spacing must match the
    // profile's output exactly, because records are compared as whole strings. For example,
    // D2hWindow("2000900", "3000900") is the card-to-host entry of kAllKindsRecords, a window of
    // 1000000 starting at the host-to-card DMA's notify time.
    return R"j({"name":"pcie_dma_d2h_bandwidth","cat":"__checkpointtimelinedata","begin_ts":)j" + begin +
           R"j(,"end_ts":)j" + end + R"j(,"die_index":0,"pid":42,"type":21,"sn":1,"detail":{"bandwidth":8192000}})j";
}

// The records of the run on kx5-timeline-all.json with die 0 selected, sorted.
const std::vector<std::string> kAllKindsRecords = {
    R"j({"cat":"__checkpointtimelinedata","die_index":0,"core_id":512,"pid":42,"type":3,"sn":8})j",
    R"j({"cat":"__checkpointtimelinedata","die_index":0,"core_id":512,"pid":42,"type":4,"sn":1,)j"
    R"j("name":"host2vdsp(5)","begin_ts":1000000000000,"end_ts":1000000100000,"detail":{"data_id":5,)j"
    R"j("stream_id":2,"msg_ringbuf_index":7}})j",
    R"j({"cat":"__checkpointtimelinedata","die_index":0,"core_id":512,"pid":42,"type":5,"sn":5,)j"
    R"j("name":"vdsp2host(5)","begin_ts":1000000004000,"end_ts":1000000104000,"detail":{"data_id":5,)j"
    R"j("stream_id":2,"context_id":3,"msg_ringbuf_index":8}})j",
    R"j({"cat":"__checkpointtimelinedata","die_index":0,"core_id":512,"pid":42,"type":7,"sn":3,)j"
    R"j("name":"opcode(5)","begin_ts":1000000000500,"end_ts":1000000003000,"detail":{"data_id":5,)j"
    R"j("stream_id":2,"context_id":3,"op_id":11,"loop_count":70000}})j",
    R"j({"cat":"__checkpointtimelinedata","die_index":0,"core_id":512,"pid":42,"type":8,"sn":6,)j"
    R"j("name":"vdsp2cmcu(5)","begin_ts":1000000005000,"end_ts":1000000105000,"detail":{"data_id":5,)j"
    R"j("stream_id":2,"context_id":3,"msg_ringbuf_index":9,"loop_index":1,"total_msg_index":4}})j",
    R"j({"cat":"__checkpointtimelinedata","die_index":0,"core_id":512,"pid":42,"type":9,"sn":7,)j"
    R"j("name":"cmcu2vdsp(5)","begin_ts":1000000006000,"end_ts":1000000106000,"detail":{"data_id":5,)j"
    R"j("stream_id":2,"context_id":3,"msg_ringbuf_index":10,"loop_index":2,"total_msg_index":4}})j",
    R"j({"cat":"__checkpointtimelinedata","die_index":0,"core_id":514,"pid":42,"type":4,"sn":1,)j"
    R"j("name":"host2vdsp(1)","begin_ts":1000000000000,"end_ts":1000000100000,"detail":{"data_id":1,)j"
    R"j("stream_id":1,"msg_ringbuf_index":1}})j",
    R"j({"name":"pcie_app","cat":"__checkpointtimelinedata","begin_ts":4000000,"end_ts":5000000,)j"
    R"j("die_index":0,"type":22,"subtype":6,"sn":1,"pid":42,"ns":44,"tid":43,"level":2,"file_node_id":5,)j"
    R"j("detail":{"json_str_len":7,"json_str":"{\"k\":1}","data_array":[577446523,8204602,0,0,0,0,0,0,0,0,0,)j"
    R"j(0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,)j"
    R"j(0,0,0]}})j",
    R"j({"name":"pcie_dma","cat":"__checkpointtimelinedata","begin_ts":2000000,"end_ts":2000900,)j"
    R"j("die_index":0,"dev_id":0,"die_id":0,"sn":0,"type":18,"pid":42,)j"
    R"j("detail":{"time1_of_driver_recv_dma_req":2000000,"time2_of_host_trigger_dma":2000100,)j"
    R"j("time3_of_dma_run":2000100,"time4_of_dma_finish":2000115,)j"
    R"j("time5_of_driver_notify_host_dma_done":2000900,"dma_axi_addr":2147487744,"dma_data_size":4096}})j",
    R"j({"name":"pcie_dma","cat":"__checkpointtimelinedata","begin_ts":2100000,"end_ts":2100700,)j"
    R"j("die_index":0,"dev_id":0,"die_id":0,"sn":1,"type":19,"pid":42,)j"
    R"j("detail":{"time1_of_driver_recv_dma_req":2100000,"time2_of_host_trigger_dma":2100100,)j"
    R"j("time3_of_dma_run":2100100,"time4_of_dma_finish":2100300,)j"
    R"j("time5_of_driver_notify_host_dma_done":2100700,"dma_axi_addr":2147491840,"dma_data_size":8192}})j",
    D2hWindow("2000900", "3000900"),
    R"j({"name":"pcie_dma_h2d_bandwidth","cat":"__checkpointtimelinedata","begin_ts":2000900,)j"
    R"j("end_ts":3000900,"die_index":0,"pid":42,"type":20,"sn":0,"detail":{"bandwidth":4096000}})j",
    R"j({"name":"pcie_msg","cat":"__checkpointtimelinedata","begin_ts":3000000,"end_ts":3000500,)j"
    R"j("die_index":0,"dev_id":0,"die_id":0,"type":17,"sn":0,"pid":42,"core_id":512,)j"
    R"j("detail":{"time1_of_host_send_msg":3000000,"time2_of_fw_recv_msg":3000500,"msg_cmd":1075336706,)j"
    R"j("msg_cmd_string":"CMD_RUN_MODEL"}})j",
    R"j({"name":"pcie_msg","cat":"__checkpointtimelinedata","begin_ts":3300000,"end_ts":3300400,)j"
    R"j("die_index":0,"dev_id":0,"die_id":0,"type":17,"sn":2,"pid":42,"core_id":0,)j"
    R"j("detail":{"time1_of_host_send_msg":3300000,"time2_of_fw_recv_msg":3300400,"msg_cmd":1075336712,)j"
    R"j("msg_cmd_string":"1075336712"}})j",
};
// Rule line printed above and below each die header in the query output that Block rebuilds.
const char kSeparator[] = "===============================================================\n";

// Trace lines of the checkpoint request, in order.
std::vector<std::string> CheckpointLines(const std::string& trace)
{
    // Only text that ends in '\n' is scanned, so a last trace line without a newline is never
    // returned.
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl = trace.find('\n'); nl != std::string::npos; at = nl + 1, nl = trace.find('\n', at)) {
        const std::string line = trace.substr(at, nl - at);
        // rfind with position 0 is a prefix test, and the trailing space keeps longer codes that
        // merely begin with 0xa152 from matching.
        if (line.rfind("0xa152 ", 0) == 0) out.push_back(line);
    }
    return out;
}

// Returns lines.size() when no line contains `what` as a substring. The tests use that value as
// "absent": ASSERT_LT against lines.size() proves a line exists, and EXPECT_EQ with lines.size()
// proves none does.
size_t FirstWith(const std::vector<std::string>& lines, const std::string& what)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(what) != std::string::npos) return i;
    return lines.size();
}

// Runs every test only against a built simulator. Each test builds its own RunOptions, so nothing
// is shared between tests.
class TimelineE2E : public testing::Test {
protected:
    void SetUp() override
    {
        // A missing launcher makes the whole suite report skipped instead of failed.
        if (!proftest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    }
    // The lambda keeps the caller's pointer, so the vector must outlive the Run call. Run hands
    // inspect the output directory, and TimelineRecords fills the vector from the profile found
    // there.
    RunOptions Options(std::vector<std::string>* records)
    {
        RunOptions o;
        o.host = proftest::SampleHost(kHost);
        o.inspect = [records](const std::string& dir) {
            *records = TimelineRecords(dir);
        };
        return o;
    }
};

TEST_F(TimelineE2E, ScriptedRingGivesModelLayerAndDutyRecordsBetweenTheSwitches)
{
    std::vector<std::string> records;
    // Uses the scripted ring of kHost with the default RunOptions from Options.
    const RunResult r = proftest::Run(Profiler(), {"-x", "--loop", "1", "-i", "0"}, Options(&records));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Both the model record and the layer record carry the same model_id and model_name, so the
    // fragment is spliced into each.
    const std::string model = "\"model_id\":\"00000001000000020000000300000004\",\"model_name\":7";
    // Compared in output order: unlike the next test, records is not sorted here, so the order in
    // which the profile file receives the records is part of the expectation.
    const std::vector<std::string> want = {
        "{\"name\":\"model-ping(7)\",\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":1000000001100,"
        "\"end_ts\":1000000004000,\"die_index\":0,\"core_id\":0,\"pid\":42,\"type\":113,\"sn\":1,\"detail\":{" +
            model +
            ",\"layer_count\":1,\"batch_size\":2,\"req_int_src\":\"src_vdsp0\",\"vdsp_total_msg_index\":3,"
            "\"model_name_str\":\"resnet\"}}",
        "{\"begin_ts\":1000000002100,\"end_ts\":1000000001850,\"cat\":\"__checkpointtimelinedata\","
        "\"name\":\"layer-ping(3)\",\"die_index\":0,\"core_id\":0,\"pid\":42,\"type\":115,\"sn\":2,\"detail\":{" +
            model +
            ",\"real_layer_id\":3,\"opcode\":[{\"poll(30)\":\"\"},{\"send_message(20)\":\"\"},"
            "{\"receive_message(21)\":\"\"}],\"pipeline_id\":4,\"group_id\":5,\"group_flag\":1,\"batch_id\":6}}",
        "{\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":1000000000000,\"end_ts\":1000000001100,\"die_index\":0,"
        "\"core_id\":0,\"pid\":42,\"name\":\"duty(model-ping)\",\"type\":117,\"sn\":2}",
        "{\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":1000000001000,\"end_ts\":1000000002100,\"die_index\":0,"
        "\"core_id\":0,\"pid\":42,\"name\":\"duty(layer-ping)\",\"type\":118,\"sn\":3}",
        "{\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":1000000001850,\"end_ts\":1000000004100,\"die_index\":0,"
        "\"core_id\":0,\"pid\":42,\"name\":\"duty(layer-ping)\",\"type\":118,\"sn\":5}",
    };
    EXPECT_EQ(records, want);

    // A missing switch-on leaves `on` at lines.size(), which already fails the comparison with the
    // first poll.
    const std::vector<std::string> lines = CheckpointLines(r.trace);
    const size_t on = FirstWith(lines, "type=1 addr=0x1c");
    const size_t firstPoll = FirstWith(lines, "reader=28");
    ASSERT_LT(firstPoll, lines.size()) << r.trace;
    EXPECT_LT(on, firstPoll) << "core 28 switched on before the first poll";
    const size_t off = FirstWith(lines, "type=0 addr=0x1c");
    ASSERT_LT(off, lines.size()) << "and off at the end";
    // Every checkpoint line after the first switch-off is checked, not only the next one.
    for (size_t i = off + 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find("reader=28"), std::string::npos) << "no poll after the switch-off: " << lines[i];
    // The collector's own requests: its first poll only takes the write offset.
    std::vector<std::string> cmcu;
    // Keeps, in trace order, only the collector's ring polls (reader=28) and its record reads
    // (addr=0x8124).
    for (const std::string& l : lines)
        if (l.find("reader=28") != std::string::npos || l.find("addr=0x8124") != std::string::npos) cmcu.push_back(l);
    // cmcu[0] is the first poll. Because that poll only takes the write offset, cmcu[1] must be a
    // second poll and not a read, and only cmcu[2] reads the records.
    ASSERT_GE(cmcu.size(), 3u) << r.trace;
    EXPECT_NE(cmcu[1].find("reader=28"), std::string::npos) << "no ring read after the first poll: " << cmcu[1];
    EXPECT_NE(cmcu[2].find("addr=0x8124"), std::string::npos) << "the records are read after the second: " << cmcu[2];
}

// VDSP sections of every kind on cores 24 and 26 of die 0, and the host's
// message, DMA and application queues, with records of die 1 (not selected),
// a message without a receive time, a DMA record without a receive time and
// an opcode end of another data id: none of those gives a record.
TEST_F(TimelineE2E, VdspAndPcieCollectorsWriteTheirRecordsBetweenTheSwitches)
{
    std::vector<std::string> records;
    RunOptions o = Options(&records);
    o.host = proftest::SampleHost("kx5-timeline-all.json");
    // Same flags as the first test, but on a host whose script feeds every collector kind.
    const RunResult r = proftest::Run(Profiler(), {"-x", "--loop", "1", "-i", "0"}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The bandwidth thread may pass between the consumer's two DMA records:
    // the first window then closes with the host-to-card transfer alone and
    // the card-to-host transfer opens a window of its own at its end.
    std::replace(records.begin(), records.end(), D2hWindow("2100700", "3100700"), D2hWindow("2000900", "3000900"));
    // The collectors run separately, so their record order is not fixed. A byte-wise sort lets the
    // list compare against the already sorted kAllKindsRecords.
    std::sort(records.begin(), records.end());
    const std::vector<std::string> want = kAllKindsRecords;
    EXPECT_EQ(records, want);

    // Each unit on before its first request and off after its last.
    const std::vector<std::string> lines = CheckpointLines(r.trace);
    // A unit pairs the address in its switch lines with a substring that marks its own requests.
    // The three "type=N " entries all belong to core 0x1d, and the trailing space keeps, for
    // example, "type=6 " from matching "type=60".
    struct Unit {
        const char* core;
        const char* request;
    } units[] = {{"0x18", "reader=24"}, {"0x19", "reader=25"}, {"0x1a", "reader=26"}, {"0x1b", "reader=27"},
                 {"0x1c", "reader=28"}, {"0x1d", "type=6 "},   {"0x1d", "type=7 "},   {"0x1d", "type=9 "}};
    for (const Unit& u : units) {
        // Only die 0 switch lines count, because the index field is part of the searched text.
        const size_t on = FirstWith(lines, std::string("index=0x00000000 type=1 addr=") + u.core);
        const size_t off = FirstWith(lines, std::string("index=0x00000000 type=0 addr=") + u.core);
        // first starts past the end and last at zero. If no request line matches, first stays
        // lines.size() and the ASSERT below stops this unit's checks.
        size_t first = lines.size(), last = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(u.request) == std::string::npos) continue;
            first = std::min(first, i);
            last = i;
        }
        ASSERT_LT(first, lines.size()) << u.request << "\n" << r.trace;
        EXPECT_LT(on, first) << u.request;
        EXPECT_LT(last, off) << u.request;
        // Checks that the switch-off was found, since `last < off` alone also holds when off is
        // lines.size().
        EXPECT_LT(off, lines.size()) << u.request;
    }
    // No switch-on for die 1 is sent on any core address shown here, starting with 0x18, because
    // only die 0 is selected.
    EXPECT_EQ(FirstWith(lines, "index=0x00000001 type=1 addr=0x18"), lines.size()) << "die 1 is not collected";
}

TEST_F(TimelineE2E, ASequenceGapEndsTheRunWith253AndAFlushedProfile)
{
    std::vector<std::string> records;
    // Twenty loops on die 1 of the same scripted ring, where the script's sequence gap ends the
    // run early.
    const RunResult r = proftest::Run(Profiler(), {"-x", "--loop", "20", "-i", "1"}, Options(&records));
    // An exit status is taken modulo 256, so the cause code -3 appears as 253.
    EXPECT_EQ(r.status, 253) << r.out << r.err;
    EXPECT_NE(r.out.find(" exit. cause code: -3 .\n"), std::string::npos) << r.out;
    // The first model run came before the gap.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find("\"name\":\"model-ping(1)\""), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("\"model_name_str\":\"first\""), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("\"name\":\"duty(model-ping)\""), std::string::npos) << records[1];
    const std::vector<std::string> lines = CheckpointLines(r.trace);
    // The switch-off must be found for die 1, the die selected by -i 1.
    EXPECT_LT(FirstWith(lines, "index=0x00000001 type=0 addr=0x1c"), lines.size()) << "checkpoints off before the end";
}

TEST_F(TimelineE2E, InLibraryModeTheLoopReturnsTheGapsCode)
{
    RunOptions o;
    o.host = proftest::SampleHost(kHost);
    // Driver settings come before "--", followed by the library calls in order. The die flag and
    // id select die 1, the die that holds the gap.
    const RunResult r = proftest::Run(
        Driver(), {"nTimeline=1", "nJsonFlags=1", "nDieFlag=1", "vecDieIds=1", "--", "init", "start", "loop", "deinit"},
        o);
    // The driver process itself succeeds; the loop's -3 is reported only as loop_profiler's return
    // value.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" exit. cause code: -3 .\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("start_profiler=0\n"), std::string::npos) << r.out;  // before or after the exit line
    const std::string tail = "loop_profiler=-3\ndeinit_profiler=0\n";
    // Guards the substr below, which would throw if the output were shorter than the tail.
    ASSERT_GE(r.out.size(), tail.size());
    // The output must end with the loop's -3 followed by a successful deinit, so deinit still runs
    // after the gap.
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// For example, Block("0x00000000", "stop") gives a separator, the header "AIC: 0 Die_index:
// 0x00000000 " with its trailing space, a second separator, then six status lines. The unit names
// are padded to seven characters.
std::string Block(const char* index, const char* state)
{
    std::string b = std::string(kSeparator) + "AIC: 0 Die_index: " + index + " \n" + kSeparator;
    for (const char* unit : {"   CMCU", "  VDSP0", "  VDSP1", "  VDSP2", "  VDSP3", "DMA/MSG"})
        b += std::string(unit) + " timeline status: " + state + "\n";
    return b;
}

TEST_F(TimelineE2E, CommandsSwitchAndReportEveryUnitOfEverySelectedDie)
{
    RunOptions o;
    o.host = proftest::SampleHost(kHost);
    const std::vector<std::string> once = {"init", "start", "loop", "deinit"};
    std::vector<std::string> args = {"szCommand=query", "param=TIMELINE", "--"};
    // Each command word is followed by a full init-start-loop-deinit cycle inside one driver
    // process, so the timeline state carries from one cycle to the next.
    for (const char* word : {"query", "enable", "query", "disable", "query"}) {
        args.push_back(std::string("cmd:") + word);
        args.insert(args.end(), once.begin(), once.end());
    }
    const RunResult r = proftest::Run(Driver(), args, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string off = Block("0x00000000", "stop") + Block("0x00000001", "stop");
    const std::string on = Block("0x00000000", "start") + Block("0x00000001", "start");
    const std::string calls = "start_profiler=0\nloop_profiler=0\ndeinit_profiler=0\n";
    std::string want;
    // The five cycles print off, on, on, off, off. This means enable and disable also print the
    // state that results from them, and the second query sees the enable made one cycle earlier.
    for (const std::string* blocks : {&off, &on, &on, &off, &off}) want += "init_profiler=0\n" + *blocks + calls;
    EXPECT_EQ(r.out, want);
    // Each switch asks for one unit, cores 28, 24 to 27 and 29, on both dies.
    const std::vector<std::string> lines = CheckpointLines(r.trace);
    size_t ons = 0, offs = 0;
    for (const std::string& l : lines) {
        ons += l.find(" type=1 ") != std::string::npos;
        offs += l.find(" type=0 ") != std::string::npos;
    }
    // Six units on each of two dies give 12. Only enable sends switch-ons and only disable sends
    // switch-offs; the queries send neither.
    EXPECT_EQ(ons, 12u);
    EXPECT_EQ(offs, 12u);
    EXPECT_NE(r.trace.find("index=0x00000001 type=1 addr=0x1d"), std::string::npos);
}

TEST_F(TimelineE2E, RefusedSwitchesAndUnreadBlocksShowNotAvailable)
{
    // The same host with every checkpoint request refused by the driver.
    std::string host = proftest::ReadFile(proftest::SampleHost(kHost));
    // Splices a faults array right after the first '{', which is taken as the start of the
    // top-level object. The array refuses every 0xa152 request.
    host.insert(host.find('{') + 1, "\"faults\": [{\"request\": \"0xa152\", \"errno\": 5}],");
    const zvtest::ScratchDir scratch("zvprofiler-refusing-");
    const std::string path = scratch / "host.json";
    // O_EXCL makes a leftover file from another run fail the ASSERT instead of being reused.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The host text must go out in a single complete write.
    ASSERT_EQ(::write(fd, host.data(), host.size()), static_cast<ssize_t>(host.size()));
    ::close(fd);
    RunOptions o;
    o.host = path;
    // With every request refused, all three commands print N/A for every unit of both dies, and
    // every call still returns 0.
    const std::string na = Block("0x00000000", "N/A") + Block("0x00000001", "N/A");
    for (const char* word : {"query", "enable", "disable"}) {
        const RunResult r = proftest::Run(
            Driver(), {std::string("szCommand=") + word, "param=timeline", "--", "init", "start", "deinit"}, o);
        EXPECT_EQ(r.out, "init_profiler=0\n" + na + "start_profiler=0\ndeinit_profiler=0\n") << word;
    }
}

TEST_F(TimelineE2E, AFailedStartSaysWhatFailed)
{
    // Driver faults that keep the timeline from starting: the run ends with
    // status 1 and a line that names the failure.
    const std::string noDie = "No die found: the timeline has nothing to collect\n";
    const std::string unread =
        "The VDSP0 timeline of die 0x00000000 did not start: its checkpoint data could not be read\n";
    // Each case gives the faults to inject, the expected exit status and the exact stdout.
    const struct Case {
        const char* faults;
        int status;
        std::string out;
    } cases[] = {
        {R"([{"request": "0xa213", "errno": 5}])", 1, noDie},   // base information
        {R"([{"request": "0xa202", "errno": 5}])", 1, noDie},   // device records
        {R"([{"request": "0xa111", "errno": 5}])", 1, unread},  // application category
        {R"([{"request": "0xa152", "errno": 5}])", 1, unread},  // every checkpoint request
        // A passing refusal (the switch, then three table reads) is no failure.
        {R"([{"request": "0xa152", "errno": 5, "count": 4}])", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        // Each case gets a fresh scratch directory for its faulted copy of the host file.
        const zvtest::ScratchDir scratch("zvprofiler-faulted-start-");
        const RunResult r = proftest::Run(Profiler(), {"-x", "--loop", "1"},
                                          proftest::OnFaultedHost("kx5-1card-1die.json", c.faults, scratch));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out, c.out);
        // The failure line goes to stdout; stderr stays empty in every case.
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(TimelineE2E, ParameterErrorsPrintTheirTextsFailTheCallAndTouchNoDie)
{
    // Each case gives the parameters after szCommand=enable and the exact error text they produce.
    struct Case {
        std::vector<std::string> params;
        std::string text;
    } cases[] = {
        {{}, "[Function Error] Input parameter is empty!\n"},
        {{"param=timeline", "param=extra"}, "[Function Error] Only one module name can be entered!\n"},
        {{"param="}, "[Function Error] Input module name can't be black space!\n"},
        {{"param=trace"}, "[Function Error] Please input correct module name.\n\n"},
    };
    RunOptions o;
    o.host = proftest::SampleHost(kHost);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"szCommand=enable"};
        args.insert(args.end(), c.params.begin(), c.params.end());
        // Parameters go before "--", then the full call sequence.
        args.insert(args.end(), {"--", "init", "start", "loop", "deinit"});
        const RunResult r = proftest::Run(Driver(), args, o);
        // The error text is printed during start, between the init and start lines. start_profiler
        // returns -1, while loop and deinit still return 0.
        EXPECT_EQ(r.out, "init_profiler=0\n" + c.text + "start_profiler=-1\nloop_profiler=0\ndeinit_profiler=0\n")
            << c.text;
        // A rejected parameter list sends no checkpoint request to any die.
        EXPECT_TRUE(CheckpointLines(r.trace).empty()) << r.trace;
    }
}

}  // namespace
