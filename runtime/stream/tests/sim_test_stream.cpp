// Streams on the simulator: creation and removal with their refusals, the
// descriptor block as it lies in card memory, asynchronous runs reaching the
// callback in order and giving their blocks back, synchronous runs and their
// time-outs counted in driver requests, the caller-built forms, refused
// starts, a die without VDSP cores, die-to-die copies and VDSP pipe lists.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "hashmap.h"
#include "rt_device.h"
#include "rt_stream.h"
#include "rt_test_log.h"
#include "stream_fixture.h"
#include "zv_test_case.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;
using devtest::Requests;
using streamtest::CardOf;
using streamtest::Outputs;
using streamtest::Param;
using streamtest::Plain;
using streamtest::ReadCard;
using streamtest::RunOn;

const char kRunStream[] = "0x40205603";
const char kGetOut[] = "0xc0205611";
const char kVdspGet[] = "0xc0045683";
const char kVdspPut[] = "0xc0045684";
const char kShmreAlloc[] = "0xc0245681";
const char kShmreFree[] = "0xc0145682";
const char kDie2Die[] = "0x40205613";
const uint32_t kMagic = 0x26252423;

// Faults on die 0's runs.
const char kDropRuns[] = R"(, "faults": [{"request": "0x40205603", "die_index": 0, "reply": "dropped"}])";
const char kRefuseRuns[] = R"(, "faults": [{"request": "0x40205603", "errno": 5}])";

bool Logged(const std::vector<std::string>& lines, const std::string& text)
{
    return !rt_test::LinesWith(lines, text).empty();
}

// The trace lines that contain `text`.
int TraceWith(const std::string& trace, const std::string& text)
{
    int n = 0;
    for (size_t pos = trace.find(text); pos != std::string::npos; pos = trace.find(text, pos + 1)) ++n;
    return n;
}

uint32_t Word(const std::vector<uint8_t>& b, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

// Write-class system calls of this process so far (positioned writes among them).
long WriteCalls()
{
    long writes = -1;
    FILE* f = std::fopen("/proc/self/io", "r");
    if (f == nullptr) return -1;
    char key[32];
    long value = 0;
    while (std::fscanf(f, "%31s %ld", key, &value) == 2) {
        if (std::strcmp(key, "syscw:") == 0) writes = value;
    }
    std::fclose(f);
    return writes;
}

class Streams : public DeviceTest {
protected:
    // Opens device 0 of a one-die host with this runtime node.
    void Open(const std::string& node = "{\"out_wait_ms\": 2}", const std::string& extra = "")
    {
        Load(Host({node}, "kx5", extra));
        ASSERT_EQ(zvccrt_init(0), 0u);
        zvsim::ClearTrace();
        rt_test::TakeLogLines();
    }
    void TearDown() override
    {
        while (zvccrt_get_device_base(0) != nullptr) zvccrt_deinit(0);
        while (zvccrt_get_device_base(1) != nullptr) zvccrt_deinit(1);
    }
    static int RunsAwaiting() { return rt_atomic_read(g_dev_list_find(0)->run_out); }
    // Blocks of device 0's stream memory in use.
    static uint32_t StreamBlocksInUse() { return hashmap_count(g_dev_list_find(0)->process.stream_alloc.addr_map); }
};

// ------------------------------------------------------------ create/destroy

struct CreateCase : zvtest::NamedCase<CreateCase> {
    int32_t stream_id;
    uint32_t balance;
    uint32_t dev;
    uint32_t code;
    const char* log;
};

class CreateRefusals : public Streams, public testing::WithParamInterface<CreateCase> {};

// Refusals of the parameters come before the device is looked up: device 7
// is never open.
TEST_P(CreateRefusals, GiveTheirCodes)
{
    Open();
    const CreateCase& c = GetParam();
    Outputs o;
    const zvccrt_stream_param p = Param(c.stream_id, c.balance, &o);
    EXPECT_EQ(zvccrt_create_stream(c.dev, &p), c.code);
    EXPECT_TRUE(Logged(rt_test::TakeLogLines(), c.log));
    EXPECT_EQ(Requests(zvsim::Trace(), kVdspGet), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CreateRefusals,
    testing::Values(
        CreateCase{
            {"negative_id"}, -1, 0, 7, 500085, "stream_id occupy in range of sync_stream_id, Failed to create stream."},
        CreateCase{{"balance_mode_2"}, 3, 2, 7, 500085, "[device:7] Failed to create stream."},
        CreateCase{{"device_not_open"}, 3, 1, 7, 500020, "[device:7] "}),
    zvtest::CaseName());

TEST_F(Streams, CreateFindsAnExistingStreamAndDestroyGivesItsCoreBack)
{
    Open();
    Outputs o;
    const zvccrt_stream_param own = Param(4, 0, &o), rotating = Param(5, 1, &o);
    EXPECT_EQ(zvccrt_create_stream(0, nullptr), 500002u);
    ASSERT_EQ(zvccrt_create_stream(0, &own), 0u);
    ASSERT_EQ(zvccrt_create_stream(0, &own), 0u);  // the same stream: no second core, no second thread
    ASSERT_EQ(zvccrt_create_stream(0, &rotating), 0u);
    process_info* p = &g_dev_list_find(0)->process;
    ASSERT_NE(p->ops.find_stream(p, 4), nullptr);
    ASSERT_NE(p->ops.find_stream(p, 5), nullptr);
    EXPECT_EQ(Requests(zvsim::Trace(), kVdspGet), 1);  // only balance mode 0 takes a core

    zvsim::ClearTrace();
    EXPECT_EQ(zvccrt_destroy_stream(0, 4), 0u);
    EXPECT_EQ(zvccrt_destroy_stream(0, 5), 0u);
    EXPECT_EQ(zvccrt_destroy_stream(0, 99), 0u);  // unknown ids are ignored
    EXPECT_EQ(p->ops.find_stream(p, 4), nullptr);
    EXPECT_EQ(p->ops.find_stream(p, 5), nullptr);
    EXPECT_EQ(Requests(zvsim::Trace(), kVdspPut), 1);
    EXPECT_EQ(zvccrt_destroy_stream(7, 4), 500020u);
}

// A stream whose outputs keep coming is removed after the output in hand:
// its callback holds the first output until the removal has begun.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, open = false;
    int calls = 0;
};

void GatedCallback(void*, zvccrt_stream_output*, void* user)
{
    auto* g = static_cast<Gate*>(user);
    std::unique_lock<std::mutex> lock(g->mu);
    ++g->calls;
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait_for(lock, std::chrono::seconds(10), [&] { return g->open; });
}

TEST_F(Streams, RemovalTakesNoFurtherOutputOfTheStream)
{
    Open();
    Gate g;
    const zvccrt_stream_param p{8, 1, 0, 0, &g, GatedCallback};
    ASSERT_EQ(zvccrt_create_stream(0, &p), 0u);
    std::vector<uint8_t> params(24, 0);
    zvccrt_run_item item = Plain(params);
    zvccrt_run_record run = RunOn(8);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(zvccrt_async_run_stream(0, &run, &item, 1), 0u);
    {
        std::unique_lock<std::mutex> lock(g.mu);
        ASSERT_TRUE(g.cv.wait_for(lock, std::chrono::seconds(10), [&] { return g.entered; }));
    }
    process_info* proc = &g_dev_list_find(0)->process;
    stream_info* s = proc->ops.find_stream(proc, 8);  // valid until the removal has joined its thread
    std::thread remover([] { zvccrt_destroy_stream(0, 8); });
    for (int i = 0; i < 10000 && s->stop.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard<std::mutex> lock(g.mu);
        g.open = true;
    }
    g.cv.notify_all();
    remover.join();
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(proc->ops.find_stream(proc, 8), nullptr);
}

// An output thread asks the driver only while a run it is to collect is due:
// idle streams make no requests, and none once their outputs have arrived.
TEST_F(Streams, OutputThreadsAskTheDriverOnlyWhileRunsAreDue)
{
    Open();
    Outputs o;
    for (int32_t id : {1, 2, 3}) {
        const zvccrt_stream_param p = Param(id, 1, &o);
        ASSERT_EQ(zvccrt_create_stream(0, &p), 0u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // 15 empty requests each if they polled
    EXPECT_EQ(Requests(zvsim::Trace(), kGetOut), 0);

    std::vector<uint8_t> params(24, 0);
    zvccrt_run_item item = Plain(params);
    zvccrt_run_record run = RunOn(2);
    ASSERT_EQ(zvccrt_async_run_stream(0, &run, &item, 1), 0u);
    ASSERT_EQ(zvccrt_async_run_stream(0, &run, &item, 1), 0u);
    ASSERT_TRUE(o.WaitFor(2));
    EXPECT_GE(Requests(zvsim::Trace(), kGetOut), 2);
    const std::string trace = zvsim::Trace();
    EXPECT_GE(TraceWith(trace, "0xc0205611 stream=0x2"), 2);
    for (const char* idle : {"0xc0205611 stream=0x1", "0xc0205611 stream=0x3"}) EXPECT_EQ(TraceWith(trace, idle), 0);
    // The thread has counted both final outputs before their callbacks ran.
    zvsim::ClearTrace();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Requests(zvsim::Trace(), kGetOut), 0);
    EXPECT_EQ(RunsAwaiting(), 0);
    for (int32_t id : {1, 2, 3}) EXPECT_EQ(zvccrt_destroy_stream(0, id), 0u);
}

// Runs of a stream removed before their outputs came are collected by the
// next stream of the same id, ahead of its own runs.
TEST_F(Streams, OutputsLeftByARemovedStreamReachTheNextStreamOfItsId)
{
    Open("{\"out_wait_ms\": 2, \"run_delay_ms\": 150}");
    Outputs first, second;
    const zvccrt_stream_param p1 = Param(5, 1, &first), p2 = Param(5, 1, &second);
    ASSERT_EQ(zvccrt_create_stream(0, &p1), 0u);
    std::vector<uint8_t> params(24, 0);
    zvccrt_run_item item = Plain(params);
    zvccrt_run_record run = RunOn(5);
    ASSERT_EQ(zvccrt_async_run_stream(0, &run, &item, 1), 0u);
    ASSERT_EQ(zvccrt_async_run_stream(0, &run, &item, 1), 0u);
    ASSERT_EQ(zvccrt_destroy_stream(0, 5), 0u);
    const size_t taken = first.Count();  // 0 unless this thread was held up for 150 ms
    ASSERT_EQ(zvccrt_create_stream(0, &p2), 0u);
    ASSERT_TRUE(second.WaitFor(2 - taken));
    ASSERT_EQ(zvccrt_async_run_stream(0, &run, &item, 1), 0u);
    ASSERT_TRUE(second.WaitFor(3 - taken));
    EXPECT_EQ(RunsAwaiting(), 0);
}

// ---------------------------------------------------------- descriptor block

// Item 0 (op kind 7) carries two sub-buffers whose addresses go into its
// copied parameters; item 1 (op kind 20000) names three that are not copied.
TEST_F(Streams, DescriptorBlockInCardMemoryIsByteExact)
{
    Open();
    Outputs o;
    o.read_bytes = 216;
    const zvccrt_stream_param p = Param(5, 1, &o);
    ASSERT_EQ(zvccrt_create_stream(0, &p), 0u);

    std::vector<uint8_t> p0(40), p1(30), s0 = {'a', 'b', 'c', 'd', 'e'}, s1(8);
    for (size_t i = 0; i < p0.size(); ++i) p0[i] = static_cast<uint8_t>(i < 24 ? 0xA0 + i : 0xEE);
    for (size_t i = 0; i < p1.size(); ++i) p1[i] = static_cast<uint8_t>(0x40 + i);
    for (size_t i = 0; i < s1.size(); ++i) s1[i] = static_cast<uint8_t>(0x10 + i);
    zvccrt_sub_buffer subs0[2] = {{s0.data(), 5}, {s1.data(), 8}};
    zvccrt_sub_buffer subs1[3] = {{s0.data(), 5}, {s1.data(), 8}, {s0.data(), 5}};
    zvccrt_run_item items[2] = {{7, 0x11, 0x22, p0.data(), 40, subs0, 2},
                                {ZVCCRT_OP_NO_SUB_BUFFERS, 0x33, 0x44, p1.data(), 30, subs1, 3}};
    zvccrt_run_record run = RunOn(5);
    run.word[1] = 0xAAAA;  // the caller's words travel unchanged
    ASSERT_EQ(zvccrt_async_run_stream(0, &run, items, 2), 0u);
    ASSERT_TRUE(o.WaitFor(1));

    const uint32_t f = o.got[0].desc_addr;
    const std::vector<uint8_t>& b = o.blocks[0];
    ASSERT_EQ(b.size(), 216u);
    const uint32_t headers[2][16] = {{kMagic, 5, 0, 0, 7, 0x11, 0, f + 128, 0, 16, 0, 0x22, 2, 0, 0, 0},
                                     {kMagic, 5, 1, 0x80000001u, 20000, 0x33, 0, f + 184, 0, 6, 0, 0x44, 2, 0, 0, 0}};
    for (int i = 0; i < 2; ++i) {
        for (int w = 0; w < 16; ++w) EXPECT_EQ(Word(b, 64 * i + 4 * w), headers[i][w]) << "item " << i << " word " << w;
    }
    std::vector<uint8_t> data(b.begin() + 128, b.end()), want(88, 0);
    std::memcpy(&want[0], p0.data(), 24);  // item 0's parameters, then the two sub-buffer addresses
    const uint32_t sub_addr[2] = {f + 168, f + 176};
    std::memcpy(&want[24], &sub_addr[0], 4);
    std::memcpy(&want[32], &sub_addr[1], 4);
    std::memcpy(&want[40], s0.data(), 5);  // padded to 8
    std::memcpy(&want[48], s1.data(), 8);
    std::memcpy(&want[56], p1.data(), 30);  // padded to 32, untouched
    EXPECT_EQ(data, want);

    // The run went out with the stream's core and the block's address.
    const std::string trace = zvsim::Trace();
    char block_field[32];
    std::snprintf(block_field, sizeof block_field, "block=0x%x", f);
    EXPECT_EQ(TraceWith(trace, block_field), 2) << trace;  // the run and its output
}

struct SizeCase : zvtest::NamedCase<SizeCase> {
    std::vector<uint32_t> params;  // parameter sizes
    uint32_t op_kind;
    std::vector<uint32_t> subs;  // sub-buffer sizes of every item
    uint32_t code;
    uint32_t size;
};

class BlockSize : public testing::TestWithParam<SizeCase> {};

TEST_P(BlockSize, CountsHeadersPaddedParametersAndCopiedSubBuffers)
{
    const SizeCase& c = GetParam();
    std::vector<uint8_t> bytes(256, 0x5A);
    std::vector<zvccrt_sub_buffer> subs;
    for (uint32_t s : c.subs) subs.push_back({bytes.data(), s});
    std::vector<zvccrt_run_item> items;
    for (uint32_t p : c.params) {
        items.push_back({c.op_kind, 0, 0, bytes.data(), p, subs.empty() ? nullptr : subs.data(),
                         static_cast<uint32_t>(subs.size())});
    }
    uint32_t size = 0;
    EXPECT_EQ(rt_run_block_size("test", items.data(), static_cast<uint32_t>(items.size()), &size), c.code);
    if (c.code == 0) {
        EXPECT_EQ(size, c.size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BlockSize,
    testing::Values(SizeCase{{"params_30_and_40"}, {30, 40}, 20000, {}, 0, 128 + 32 + 40},
                    SizeCase{{"op_20000_copies_no_sub_buffers"}, {24}, 20000, {5, 6, 7}, 0, 64 + 24},
                    SizeCase{{"sub_buffers_padded"}, {40}, 3, {5, 0}, 0, 64 + 40 + 8 + 0},
                    SizeCase{{"params_below_24"}, {23}, 20000, {}, 500002, 0},
                    SizeCase{{"no_room_for_sub_buffer_addresses"}, {24 + 8}, 3, {4, 4}, 500002, 0}),
    zvtest::CaseName());

TEST(BlockFill, SecondItemOfTwoStartsAfterTheFirstsPaddedParameters)
{
    std::vector<uint8_t> p0(30, 1), p1(40, 2), block(200, 0);
    zvccrt_run_item items[2] = {{20000, 0, 0, p0.data(), 30, nullptr, 0}, {20000, 0, 0, p1.data(), 40, nullptr, 0}};
    rt_run_block_fill(block.data(), items, 2, 0x80000003u, 0x81000000u);
    EXPECT_EQ(Word(block, 28), 0x81000000u + 128);
    EXPECT_EQ(Word(block, 64 + 28), 0x81000000u + 160);
    EXPECT_EQ(Word(block, 12), 0u);
    EXPECT_EQ(Word(block, 64 + 12), 0x80000001u);
    EXPECT_EQ(Word(block, 64 + 4), 0x80000003u);
    EXPECT_EQ(block[157], 1);
    EXPECT_EQ(block[158], 0);  // padding
    EXPECT_EQ(block[160], 2);
}

// --------------------------------------------------------- asynchronous runs

TEST_F(Streams, AsyncRunsReachTheCallbackInOrderOnTheStreamsThreadAndFreeTheirBlocks)
{
    Open("{\"out_wait_ms\": 2, \"run_result\": 77}");
    Outputs o;
    o.read_bytes = 64;
    const zvccrt_stream_param p = Param(3, 1, &o);
    ASSERT_EQ(zvccrt_create_stream(0, &p), 0u);
    std::vector<uint8_t> params(24, 0);
    constexpr uint32_t kRuns = 6;
    for (uint32_t i = 0; i < kRuns; ++i) {
        zvccrt_run_item item = Plain(params, 100 + i);  // the header's word 5 tells the runs apart
        zvccrt_run_record run = RunOn(3);
        ASSERT_EQ(zvccrt_async_run_stream(0, &run, &item, 1), 0u);
    }
    ASSERT_TRUE(o.WaitFor(kRuns));
    for (uint32_t i = 0; i < kRuns; ++i) {
        EXPECT_EQ(o.got[i].stream_id, 3u);
        EXPECT_EQ(o.got[i].result, 77u);
        EXPECT_LT(o.got[i].final_mark, 0);
        EXPECT_EQ(o.devs[i], 0u);
        ASSERT_EQ(o.blocks[i].size(), 64u);
        EXPECT_EQ(Word(o.blocks[i], 20), 100 + i) << "output " << i;
        EXPECT_EQ(o.threads[i], o.threads[0]);
    }
    EXPECT_NE(o.threads[0], std::this_thread::get_id());
    // The VDSP cores rotate with balance mode 1.
    const std::string trace = zvsim::Trace();
    int cores[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c) cores[c] = TraceWith(trace, "0x40205603 vdsp=" + std::to_string(c) + " ");
    EXPECT_EQ(cores[0] + cores[1] + cores[2] + cores[3], static_cast<int>(kRuns));
    for (int c : cores) EXPECT_GE(c, 1) << trace;

    // Every final output gives its block back (after the callback returns).
    for (int i = 0; i < 5000 && StreamBlocksInUse() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(StreamBlocksInUse(), 0u);
    EXPECT_EQ(RunsAwaiting(), 0);
}

TEST_F(Streams, AsyncRunRefusals)
{
    Open();
    Outputs o;
    const zvccrt_stream_param p = Param(3, 0, &o);
    ASSERT_EQ(zvccrt_create_stream(0, &p), 0u);
    std::vector<uint8_t> params(24, 0), short_params(20, 0);
    zvccrt_run_item item = Plain(params), bad = Plain(short_params);
    zvccrt_run_record run = RunOn(3), unknown = RunOn(9);
    EXPECT_EQ(zvccrt_async_run_stream(0, nullptr, &item, 1), 500002u);
    EXPECT_EQ(zvccrt_async_run_stream(0, &run, nullptr, 1), 500002u);
    EXPECT_EQ(zvccrt_async_run_stream(0, &run, &item, 0), 500002u);
    EXPECT_EQ(zvccrt_async_run_stream(0, &run, &bad, 1), 500002u);
    EXPECT_EQ(zvccrt_async_run_stream(7, &run, &item, 1), 500020u);
    EXPECT_EQ(zvccrt_async_run_stream(0, &unknown, &item, 1), 500085u);
    EXPECT_TRUE(Logged(rt_test::TakeLogLines(), "[device:0] Failed to create stream."));
    EXPECT_EQ(Requests(zvsim::Trace(), kRunStream), 0);
}

// ---------------------------------------------------------- synchronous runs

TEST_F(Streams, SyncRunReturnsTheResultWordUnderARunTagOfItsOwn)
{
    Open("{\"out_wait_ms\": 2, \"run_result\": 4242}");
    std::vector<uint8_t> params(28, 9);
    zvccrt_run_item item = Plain(params);
    uint32_t result = 0;
    ASSERT_EQ(zvccrt_sync_run_stream(0, &item, 1, 1000, &result), 0u);
    EXPECT_EQ(result, 4242u);
    const std::string trace = zvsim::Trace();
    EXPECT_EQ(TraceWith(trace, "stream=0x8"), 2) << trace;  // the run and its output carry a run tag
    std::vector<uint8_t> large(3000, 1);                    // a block built in heap memory
    zvccrt_run_item big = Plain(large);
    result = 0;
    ASSERT_EQ(zvccrt_sync_run_stream(0, &big, 1, 1000, &result), 0u);
    EXPECT_EQ(result, 4242u);
    EXPECT_EQ(RunsAwaiting(), 0);

    uint32_t untouched = 5;
    EXPECT_EQ(zvccrt_sync_run_stream(0, &item, 0, 1000, &untouched), 500002u);
    EXPECT_EQ(zvccrt_sync_run_stream(0, nullptr, 1, 1000, &untouched), 500002u);
    EXPECT_EQ(zvccrt_sync_run_stream(0, &item, 1, 1000, nullptr), 500002u);
    EXPECT_EQ(zvccrt_sync_run_stream(7, &item, 1, 1000, &untouched), 500020u);
    EXPECT_EQ(untouched, 5u);
}

// In steady state a synchronous run costs one RUN_STREAM, one GET_OUT_DESC,
// one positioned write of its block and no shared-memory request.
TEST_F(Streams, SyncRunInSteadyStateCostsOneRunOneOutputAndOneWrite)
{
    Open();
    std::vector<uint8_t> params(64, 3);
    zvccrt_run_item item = Plain(params);
    uint32_t result = 1;
    ASSERT_EQ(zvccrt_sync_run_stream(0, &item, 1, 1000, &result), 0u);  // the stream memory has its chunk
    zvsim::ClearTrace();
    const long w0 = WriteCalls();
    const long calibrate = WriteCalls() - w0;  // what one reading costs (none)
    const long w1 = WriteCalls();
    ASSERT_EQ(zvccrt_sync_run_stream(0, &item, 1, 1000, &result), 0u);
    const long writes = WriteCalls() - w1 - calibrate;
    ASSERT_GE(w0, 0) << "/proc/self/io is not readable";
    EXPECT_EQ(writes, 1);
    const std::string trace = zvsim::Trace();
    EXPECT_EQ(Requests(trace, kRunStream), 1) << trace;
    EXPECT_EQ(Requests(trace, kGetOut), 1) << trace;
    EXPECT_EQ(Requests(trace, kShmreAlloc) + Requests(trace, kShmreFree), 0) << trace;
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 2) << trace;
}

struct TimeoutCase : zvtest::NamedCase<TimeoutCase> {
    uint32_t timeout;
    int requests;  // GET_OUT_DESC requests it allows
};

class SyncTimeouts : public Streams, public testing::WithParamInterface<TimeoutCase> {};

// The run's output never comes: the time-out allows timeout / 10 requests.
TEST_P(SyncTimeouts, CountDriverRequests)
{
    Open("{\"out_wait_ms\": 1}", kDropRuns);
    const TimeoutCase& c = GetParam();
    std::vector<uint8_t> params(24, 0);
    zvccrt_run_item item = Plain(params);
    uint32_t result = 0xDEAD;
    EXPECT_EQ(zvccrt_sync_run_stream(0, &item, 1, c.timeout, &result), 500086u);
    EXPECT_EQ(result, 0xDEADu);
    const std::string trace = zvsim::Trace();
    EXPECT_EQ(Requests(trace, kRunStream), 1);
    EXPECT_EQ(Requests(trace, kGetOut), c.requests) << trace;
    const std::vector<std::string> lines = rt_test::TakeLogLines();
    EXPECT_EQ(Logged(lines, "[device:0] wait runstream result timeout."), c.requests > 0);
    EXPECT_TRUE(Logged(lines, "[device:0] fail to get_runstream_result."));
    // The run tag and the block are given back.
    device_info* d = g_dev_list_find(0);
    EXPECT_EQ(d->stream_ids.id_used, 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, SyncTimeouts,
                         testing::Values(TimeoutCase{{"t9_fails_at_once"}, 9, 0}, TimeoutCase{{"t10"}, 10, 1},
                                         TimeoutCase{{"t25"}, 25, 2}, TimeoutCase{{"t39"}, 39, 3}),
                         zvtest::CaseName());

// The output is there during the second and last request (the first waits
// 100 ms, the output comes after 150 ms).
TEST_F(Streams, SyncRunWithItsOutputOnTheLastTrySucceeds)
{
    Open("{\"out_wait_ms\": 100, \"run_delay_ms\": 150, \"run_result\": 8}");
    std::vector<uint8_t> params(24, 0);
    zvccrt_run_item item = Plain(params);
    uint32_t result = 0;
    ASSERT_EQ(zvccrt_sync_run_stream(0, &item, 1, 25, &result), 0u);
    EXPECT_EQ(result, 8u);
    EXPECT_EQ(Requests(zvsim::Trace(), kGetOut), 2);
    EXPECT_FALSE(Logged(rt_test::TakeLogLines(), "timeout"));
}

TEST_F(Streams, SyncRunWithNoRunTagFreeFailsWithoutRunning)
{
    Open();
    device_info* d = g_dev_list_find(0);
    rt_id_manager_destroy(&d->stream_ids);
    ASSERT_EQ(rt_id_manager_init(&d->stream_ids, "StreamId", 0x80000000u, 0x80000000u), 0);
    uint32_t held = 0;
    ASSERT_EQ(rt_id_get(&d->stream_ids, &held), 0);
    std::vector<uint8_t> params(24, 0);
    zvccrt_run_item item = Plain(params);
    uint32_t result = 0xBEEF;
    EXPECT_EQ(zvccrt_sync_run_stream(0, &item, 1, 100, &result), 500086u);
    EXPECT_EQ(zvccrt_run_stream_sync(0, 0x81000000u, 100, &result), 500086u);
    EXPECT_EQ(result, 0xBEEFu);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "device:0, rt_id_get failed.").size(), 2u);
    EXPECT_EQ(Requests(zvsim::Trace(), kRunStream), 0);

    rt_id_put(&d->stream_ids, held);
    EXPECT_EQ(zvccrt_sync_run_stream(0, &item, 1, 100, &result), 0u);
    EXPECT_EQ(TraceWith(zvsim::Trace(), "stream=0x80000000"), 2);
}

TEST_F(Streams, FailedOutputRequestFailsTheSyncRun)
{
    Open("{\"out_wait_ms\": 1}", R"(, "faults": [{"request": "0xc0205611", "errno": 5, "count": 1}])");
    std::vector<uint8_t> params(24, 0);
    zvccrt_run_item item = Plain(params);
    uint32_t result = 0;
    EXPECT_EQ(zvccrt_sync_run_stream(0, &item, 1, 1000, &result), 500086u);
    EXPECT_EQ(Requests(zvsim::Trace(), kGetOut), 1);  // no further try after an error
    EXPECT_TRUE(Logged(rt_test::TakeLogLines(), "[device:0] ioctl ZVCC_GET_OUT_DESC error : Input/output error"));
}

// ------------------------------------------------------- caller-built blocks

TEST_F(Streams, CallerBuiltBlocksRunOnAStreamAndSynchronously)
{
    Open("{\"out_wait_ms\": 2, \"run_result\": 31}");
    Outputs o;
    const zvccrt_stream_param p = Param(6, 0, &o);
    ASSERT_EQ(zvccrt_create_stream(0, &p), 0u);
    uint32_t card = 0;
    ASSERT_EQ(zvccrt_malloc_stream(0, 0, 64, &card), 0u);
    std::vector<uint32_t> header(16, 0);
    header[0] = kMagic;
    ASSERT_EQ(zvccrt_memcpy(0, header.data(), 64, reinterpret_cast<void*>(uint64_t{card}), ZVCCRT_HOST_TO_DEVICE), 0u);
    const auto* b = static_cast<const dev_base*>(zvccrt_get_device_base(0));
    const uint32_t fw = static_cast<uint32_t>(card - b->zones[0].banks[0].base + b->zones[0].entry);

    // Asynchronous runs before and after make the stream free the blocks
    // they built; the caller's block between them stays the caller's.
    std::vector<uint8_t> params(24, 0);
    zvccrt_run_item item = Plain(params);
    zvccrt_run_record async_run = RunOn(6), run = RunOn(6);
    run.word[4] = fw;
    ASSERT_EQ(zvccrt_async_run_stream(0, &async_run, &item, 1), 0u);
    ASSERT_TRUE(o.WaitFor(1));
    ASSERT_EQ(zvccrt_run_stream(0, &run), 0u);
    ASSERT_TRUE(o.WaitFor(2));
    ASSERT_EQ(zvccrt_async_run_stream(0, &async_run, &item, 1), 0u);
    ASSERT_TRUE(o.WaitFor(3));
    EXPECT_EQ(o.got[1].desc_addr, fw);
    EXPECT_EQ(o.got[1].result, 31u);
    for (int i = 0; i < 5000 && StreamBlocksInUse() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shmth_allocator* a = &g_dev_list_find(0)->process.stream_alloc;
    EXPECT_EQ(StreamBlocksInUse(), 1u);
    EXPECT_EQ(a->ops.shmth_find(a, card), 1);
    uint32_t result = 0;
    ASSERT_EQ(zvccrt_run_stream_sync(0, fw, 100, &result), 0u);
    EXPECT_EQ(result, 31u);
    EXPECT_EQ(CardOf(0, fw), card);
    EXPECT_EQ(ReadCard(0, card, 4), std::vector<uint8_t>({0x23, 0x24, 0x25, 0x26}));
    EXPECT_EQ(zvccrt_free_stream(0, card), 0u);
    EXPECT_EQ(StreamBlocksInUse(), 0u);

    EXPECT_EQ(zvccrt_run_stream(0, nullptr), 500086u);
    zvccrt_run_record unknown = RunOn(9);
    EXPECT_EQ(zvccrt_run_stream(0, &unknown), 500085u);
    EXPECT_EQ(zvccrt_run_stream(7, &run), 500020u);
    EXPECT_EQ(zvccrt_run_stream_sync(0, fw, 100, nullptr), 500002u);
}

// ------------------------------------------------------------ refused starts

TEST_F(Streams, RefusedStartsGiveTheirCodesAndTheirBlocksBack)
{
    Open("{\"out_wait_ms\": 1}", kRefuseRuns);
    Outputs o;
    const zvccrt_stream_param p = Param(2, 1, &o);
    ASSERT_EQ(zvccrt_create_stream(0, &p), 0u);
    std::vector<uint8_t> params(24, 0);
    zvccrt_run_item item = Plain(params);
    zvccrt_run_record run = RunOn(2);
    uint32_t result = 0;
    for (int round = 0; round < 2; ++round) {  // the second round finds the first one's block free again
        EXPECT_EQ(zvccrt_async_run_stream(0, &run, &item, 1), 500086u);
        EXPECT_EQ(zvccrt_sync_run_stream(0, &item, 1, 100, &result), 500086u);
    }
    run.word[4] = 0x81000000u;
    EXPECT_EQ(zvccrt_run_stream(0, &run), 500086u);
    EXPECT_EQ(zvccrt_run_stream_sync(0, 0x81000000u, 100, &result), 500086u);
    // Forms that build their block and forms that run the caller's say it in their own words.
    const std::vector<std::string> lines = rt_test::TakeLogLines();
    const struct {
        const char* text;
        size_t count;
    } logged[] = {{"[device:0] ioctl ZVCC_RUN_STREAM stream_id:2, :Input/output error", 2},
                  {"[device:0] ioctl ZVCC_RUN_STREAM stream_id:2147483648, :Input/output error", 2},
                  {"[device:0] ioctl ZVCC_RUN_STREAM stream_id:2, error : Input/output error", 1},
                  {"[device:0] ioctl ZVCC_RUN_STREAM stream_id:2147483648, error : Input/output error", 1}};
    for (const auto& l : logged) EXPECT_EQ(rt_test::LinesWith(lines, l.text).size(), l.count) << l.text;
    const std::string trace = zvsim::Trace();
    EXPECT_EQ(TraceWith(trace, "0xc0205611 stream=0x8"), 0) << trace;  // no synchronous wait after a refused start
    EXPECT_EQ(Requests(trace, kShmreAlloc), 1) << trace;               // one chunk, and every block went back to it
    EXPECT_EQ(StreamBlocksInUse(), 0u);
    EXPECT_EQ(g_dev_list_find(0)->stream_ids.id_used, 0u);
    EXPECT_EQ(RunsAwaiting(), 0);
}

TEST_F(Streams, DieWithoutVdspCoresRefusesEveryRun)
{
    Load(Host({"", "{\"vdsp\": [], \"out_wait_ms\": 1}"}));
    ASSERT_EQ(zvccrt_init(1), 0u);
    rt_test::TakeLogLines();
    zvsim::ClearTrace();
    Outputs o;
    const zvccrt_stream_param p = Param(1, 1, &o);
    ASSERT_EQ(zvccrt_create_stream(1, &p), 0u);
    std::vector<uint8_t> params(24, 0);
    zvccrt_run_item item = Plain(params);
    zvccrt_run_record run = RunOn(1);
    uint32_t result = 0;
    EXPECT_EQ(zvccrt_async_run_stream(1, &run, &item, 1), 500086u);
    EXPECT_EQ(zvccrt_sync_run_stream(1, &item, 1, 100, &result), 500086u);
    EXPECT_EQ(zvccrt_run_stream(1, &run), 500086u);
    EXPECT_EQ(zvccrt_run_stream_sync(1, 0x81000000u, 100, &result), 500086u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "[device:1] valid vdsp num is 0.").size(), 4u);
    EXPECT_EQ(Requests(zvsim::Trace(), kRunStream), 0);
}

// --------------------------------------------------------------- die to die

struct CopyCase : zvtest::NamedCase<CopyCase> {
    uint32_t dev_a, dev_b;
    uint32_t from_die;   // where the bytes are, at address A
    uint32_t to_die;     // where they arrive, at address B
    const char* fields;  // what the request carries
};

class Die2Die : public Streams, public testing::WithParamInterface<CopyCase> {};

// The die with the lower index is the local one: the bytes go from A to B.
TEST_P(Die2Die, MovesBytesFromAToB)
{
    Load(Host({"", ""}));
    ASSERT_EQ(zvccrt_init(0), 0u);
    ASSERT_EQ(zvccrt_init(1), 0u);
    const CopyCase& c = GetParam();
    const uint64_t addr_a = 0x30000000, addr_b = 0x30100000;
    std::vector<uint8_t> bytes(4096 + 3);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_EQ(zvccrt_memcpy(c.from_die, bytes.data(), static_cast<uint32_t>(bytes.size()),
                            reinterpret_cast<void*>(addr_a), ZVCCRT_HOST_TO_DEVICE),
              0u);
    zvsim::ClearTrace();
    const zvccrt_die2die_copy copy = {c.dev_a, c.dev_b, static_cast<uint32_t>(bytes.size()), 0, addr_a, addr_b};
    ASSERT_EQ(zvccrt_copy_die2die(&copy), 0u);
    EXPECT_EQ(ReadCard(c.to_die, addr_b, static_cast<uint32_t>(bytes.size())), bytes);
    const std::string trace = zvsim::Trace();
    EXPECT_EQ(Requests(trace, kDie2Die), 1);
    EXPECT_EQ(TraceWith(trace, c.fields), 1) << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Die2Die,
    testing::Values(
        CopyCase{{"a_is_local"}, 0, 1, 0, 1, "remote=1 size=0x1003 dir=1 local=0x30000000 remote_addr=0x30100000"},
        CopyCase{{"b_is_local"}, 1, 0, 1, 0, "remote=1 size=0x1003 dir=0 local=0x30100000 remote_addr=0x30000000"},
        CopyCase{
            {"same_die_goes_to_b"}, 0, 0, 0, 0, "remote=0 size=0x1003 dir=0 local=0x30100000 remote_addr=0x30000000"}),
    zvtest::CaseName());

TEST_F(Streams, Die2DieRefusals)
{
    Load(Host({"", ""}));
    ASSERT_EQ(zvccrt_init(0), 0u);
    rt_test::TakeLogLines();
    zvsim::ClearTrace();
    // A side that is not open counts as die 0xFFFFFFFF: the open side is local
    // and the driver refuses the unknown remote die.
    const zvccrt_die2die_copy one_open = {5, 0, 16, 0, 0x30000000, 0x30001000};
    EXPECT_EQ(zvccrt_copy_die2die(&one_open), 500050u);
    const std::vector<std::string> lines = rt_test::TakeLogLines();
    EXPECT_TRUE(Logged(lines, "[device:5] Can't find the device."));
    EXPECT_TRUE(Logged(lines, "[device:0] ioctl ZVCC_CP_DIE2DIE error : Invalid argument"));
    EXPECT_EQ(TraceWith(zvsim::Trace(), "remote=4294967295 size=0x10 dir=0"), 1);

    const zvccrt_die2die_copy none_open = {5, 6, 16, 0, 0x30000000, 0x30001000};
    EXPECT_EQ(zvccrt_copy_die2die(&none_open), 500020u);
    const zvccrt_die2die_copy too_far = {0, 0, 16, 0, 1ull << 40, 0x30001000};
    EXPECT_EQ(zvccrt_copy_die2die(&too_far), 500050u);
    EXPECT_EQ(zvccrt_copy_die2die(nullptr), 500002u);
    EXPECT_EQ(Requests(zvsim::Trace(), kDie2Die), 1);
}

// ----------------------------------------------------------- VDSP pipe lists

TEST_F(Streams, VdspOpsGiveTheLookupsCodesAndAnEmptyList)
{
    Open();
    zvccrt_vdsp_ops ops = {7, reinterpret_cast<void*>(&ops)};
    EXPECT_EQ(zvccrt_get_vdsp_ops(0, "model", &ops), 500080u);  // no second token
    EXPECT_EQ(ops.count, 0u);
    EXPECT_EQ(ops.buffer, nullptr);
    EXPECT_EQ(zvccrt_get_vdsp_ops(0, "model/node", &ops), 500082u);
    EXPECT_EQ(zvccrt_get_vdsp_ops(7, "model/node", &ops), 500020u);
    EXPECT_EQ(zvccrt_get_vdsp_ops(0, "model/node", nullptr), 500002u);
    EXPECT_TRUE(Logged(rt_test::TakeLogLines(), "device:0, model: model/node, "));

    ops.count = 3;
    ops.buffer = std::malloc(16);
    zvccrt_free_vdsp_ops(&ops);
    EXPECT_EQ(ops.buffer, nullptr);
    EXPECT_EQ(ops.count, 3u);
    zvccrt_free_vdsp_ops(nullptr);
}

}  // namespace
