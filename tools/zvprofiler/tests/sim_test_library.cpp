// The library entry functions in process, against the card simulator: the
// life cycle (init twice, deinit without init, start before init, a stop
// from a second thread), the message queue cases, and the device selection
// with its refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "profiler.h"
#include "profiler_lib.h"
#include "zv_scratch.h"
#include "zvsim_client.h"

namespace {

// Packed fields are compared by value: a reference to one may be misaligned.
template <typename T>
T V(T value)
{
    return value;
}

std::string Host(const char* name)
{
    const char* src = std::getenv("ZV_SOURCE_DIR");
    return std::string(src != nullptr ? src : ".") + "/sim/hosts/" + name;
}

// A utilisation run (no lock file) of `loops` passes (0: endless) of 10 ms.
std::unique_ptr<T_ARGV_INFO> UtilRecord(uint32_t loops = 0)
{
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nUtilize = 1;
    rec->vecLoop = {loops};
    rec->nLoopInterval = 10;
    return rec;
}

class ProfilerLibrary : public testing::Test {
protected:
    // The runs' profile folders go below a working folder of the test's own.
    zvtest::ScratchWorkDir m_work{"zvprofiler-library-"};
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        zvsim::LoadHostFile(Host("kx5-2card.json"));
    }
    void TearDown() override
    {
        stop_profiler();
        deinit_profiler();
        zvsim::Reset();
    }
    // Init and start; the record must outlive nothing (Init copies it).
    void StartRun(uint32_t loops = 0)
    {
        ASSERT_EQ(init_profiler(UtilRecord(loops).get()), 0);
        ASSERT_EQ(start_profiler(), 0);
    }
    static int Read(int length, std::string* text = nullptr)
    {
        std::vector<char> buf(static_cast<size_t>(length), '\0');
        const int r = profiler_read(buf.data(), length);
        if (r >= 0 && text != nullptr) {
            uint32_t head[2];
            std::memcpy(head, buf.data(), sizeof head);
            EXPECT_EQ(head[0], 0u);
            EXPECT_EQ(head[1], static_cast<uint32_t>(r));
            *text = std::string(buf.data() + 8, static_cast<size_t>(r));
        }
        return r;
    }
};

}  // namespace

TEST_F(ProfilerLibrary, LifeCycleOutOfOrder)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(deinit_profiler(), 0);
    EXPECT_EQ(start_profiler(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "profiler is not inited, no need deinit and return. \n"
              "profiler is not inited, start fail and return. \n");

    ASSERT_EQ(init_profiler(UtilRecord().get()), 0);
    // A second init changes nothing: the run keeps its utilisation mode.
    auto video = std::make_unique<T_ARGV_INFO>();
    video->nVideo = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_profiler(video.get()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "the class is initialized already,return. \n");
    EXPECT_EQ(ProfilerApp()->m_nVideoMode, 0u);
    EXPECT_EQ(ProfilerApp()->m_nUtilize, 1u);
    EXPECT_EQ(deinit_profiler(), 0);

    // Video mode is torn down too: the next init takes its own mode.
    ASSERT_EQ(init_profiler(video.get()), 0);
    EXPECT_EQ(deinit_profiler(), 0);
    ASSERT_EQ(init_profiler(UtilRecord().get()), 0);
    EXPECT_EQ(ProfilerApp()->m_nVideoMode, 0u);
}

TEST_F(ProfilerLibrary, LoopEndsAtItsCountOrAtAStopFromAnotherThread)
{
    StartRun(3);
    EXPECT_EQ(loop_profiler(), 0);
    EXPECT_FALSE(ProfilerApp()->IsRunning());
    ASSERT_EQ(deinit_profiler(), 0);

    StartRun(0);
    auto stopper = std::async(std::launch::async, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return stop_profiler();
    });
    EXPECT_EQ(loop_profiler(), 0);
    EXPECT_EQ(stopper.get(), 0);
    EXPECT_TRUE(ProfilerApp()->m_bCmdDone.load());
}

TEST_F(ProfilerLibrary, QueueDeliversWholeMessagesOnly)
{
    // Nothing is accepted before the run starts.
    EXPECT_EQ(profiler_put("early"), -1);
    StartRun();
    ASSERT_EQ(profiler_put("abc"), 0);
    std::string text;
    EXPECT_EQ(Read(3 + 8, &text), 3);
    EXPECT_EQ(text, "abc");

    // One byte short: refused, and the message waits for a larger buffer.
    ASSERT_EQ(profiler_put("abcd"), 0);
    EXPECT_EQ(Read(4 + 8 - 1), -1);
    EXPECT_EQ(Read(4 + 8, &text), 4);
    EXPECT_EQ(text, "abcd");

    for (const char* m : {"m1", "m2", "m3"}) ASSERT_EQ(profiler_put(m), 0);
    std::vector<std::string> all = {"old"};
    EXPECT_EQ(profiler_read_vec(all), 3);
    EXPECT_EQ(all, (std::vector<std::string>{"m1", "m2", "m3"}));

    // Sending to the queue is off (bit 1 of the JSON flags clear): a write
    // succeeds and queues nothing.
    char buf[16] = {};
    std::strcpy(buf + 8, "skip");
    EXPECT_EQ(profiler_write(buf, sizeof buf), 0);
    ASSERT_EQ(profiler_put("next"), 0);
    EXPECT_EQ(Read(64, &text), 4);
    EXPECT_EQ(text, "next");

    ASSERT_EQ(stop_profiler(), 0);
    EXPECT_EQ(profiler_put("late"), -1);
    EXPECT_EQ(Read(64), -1);
    EXPECT_EQ(profiler_read_vec(all), -1);
}

TEST_F(ProfilerLibrary, WritesReachTheQueueOnlyInLibraryModeWithSendingOn)
{
    auto rec = UtilRecord();
    rec->nJsonFlags = 2;
    ASSERT_EQ(init_profiler(rec.get()), 0);
    ASSERT_EQ(start_profiler(), 0);
    // The start sends the header records first: per die a die record, its 29
    // cores (and the card's driver once), 5 groups with 131 signals; then
    // the 28 checkpoint types. Three dies on two cards: 528 records.
    std::vector<std::string> headers;
    EXPECT_EQ(profiler_read_vec(headers), 528);
    for (const std::string& h : headers) EXPECT_EQ(h.rfind("{\"cat\":\"__descdata\",\"name\":", 0), 0u) << h;
    char buf[32] = {};
    std::strcpy(buf + 8, "record");
    EXPECT_EQ(profiler_write(buf, sizeof buf), 0);
    EXPECT_EQ(profiler_write(buf, 7), 0);  // shorter than the head: nothing queued
    EXPECT_EQ(profiler_write(nullptr, 32), 0);
    std::string text;
    EXPECT_EQ(Read(64, &text), 6);
    EXPECT_EQ(text, "record");

    // In program mode the profiler queues nothing for a caller.
    gStartClient = true;
    EXPECT_EQ(profiler_write(buf, sizeof buf), 0);
    gStartClient = false;
    ASSERT_EQ(profiler_put("only"), 0);
    EXPECT_EQ(Read(64, &text), 4);
    EXPECT_EQ(text, "only");
}

TEST_F(ProfilerLibrary, BlockedReadComesBackWhenTheRunStops)
{
    StartRun();
    auto reader = std::async(std::launch::async, [] { return Read(64); });
    auto readerAll = std::async(std::launch::async, [] {
        std::vector<std::string> v;
        return profiler_read_vec(v);
    });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_EQ(stop_profiler(), 0);
    EXPECT_EQ(reader.get(), -1);
    EXPECT_EQ(readerAll.get(), -1);
}

TEST_F(ProfilerLibrary, SelectionNarrowsTheRunToTheNamedDies)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> devs, dies;  // empty: not given
        int result;
        std::string out;
        std::vector<std::vector<uint32_t>> selected;  // per card entry: die ids
    } cases[] = {
        {"all", {}, {}, 0, "", {{0, 1}, {0}}},
        {"device 1", {1}, {}, 0, "", {{0}}},
        {"die 1 of device 0", {0}, {1}, 0, "", {{1}}},
        {"unknown device", {0, 7}, {}, -1, "invalid device id :7\n", {}},
        {"unknown die", {}, {5}, -1, "invalid die id :5\n", {}},
        {"die 1 on every device", {}, {1}, -1, "invalid dieid:1 for dev1\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rec = UtilRecord();
        if (!c.devs.empty()) {
            rec->nDevFlag = 1;
            rec->vecDevIds = c.devs;
        }
        if (!c.dies.empty()) {
            rec->nDieFlag = 1;
            rec->vecDieIds = c.dies;
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(init_profiler(rec.get()), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        std::vector<std::vector<uint32_t>> got;
        for (const auto& card : ProfilerApp()->DevInfoList()) {
            got.emplace_back();
            for (const T_DIE_INFO* d : card->vecDies) got.back().push_back(V(d->nDieId));
        }
        EXPECT_EQ(got, c.selected);
        EXPECT_EQ(ProfilerApp()->IsInited(), c.result == 0);
        if (c.name == std::string("die 1 of device 0")) {
            // Die 1 alone: its card's first die is die 0, which administers it.
            const T_DEV_INFO& card = *ProfilerApp()->DevInfoList()[0];
            EXPECT_EQ(V(card.pFirstDie->nDieId), 0u);
            EXPECT_EQ(card.mapAdminSmi.at(V(card.vecDies[0]->pSmi)), V(card.pFirstDie->pSmi));
            EXPECT_STREQ(card.szDdrSize, "16GB");
        }
        testing::internal::CaptureStdout();
        deinit_profiler();
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(ProfilerLibrary, HostsBeyondTheFixedTablesAreRefusedAtInit)
{
    std::string dies516 = "{\"cards\": [";
    for (int i = 0; i < 129; ++i)
        dies516 += std::string(i == 0 ? "" : ",") + "{\"chip\": \"kx5\", \"dies\": [{}, {}, {}, {}]}";
    dies516 += "]}";
    const std::string card40 = "{\"cards\": [{\"chip\": \"kx9\", \"dev_id\": 40}]}";
    struct Case {
        const char* name;
        std::string host;
        bool maxAiPerf;
        int result;
        std::string out;
    } cases[] = {
        {"516 dies", dies516, false, -1, "too many dies [516], at most 512 are supported\n"},
        {"card number 40, maximum AI figures", card40, true, -1,
         "card number [40] out of range, at most 32 cards are supported\n"},
        {"card number 40, utilisation", card40, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zvsim::LoadHost(c.host);
        auto rec = UtilRecord();
        if (c.maxAiPerf) {
            rec->nUtilize = 0;
            rec->nMaxAiPerf = 1;
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(init_profiler(rec.get()), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(ProfilerApp()->IsInited(), c.result == 0);
        testing::internal::CaptureStdout();
        deinit_profiler();
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(ProfilerLibrary, DieRecordsCopyOutInTreeOrder)
{
    std::vector<T_DIE_INFO> dies(4);
    EXPECT_EQ(profiler_get_pcie_info(dies.data(), 2), 2);
    EXPECT_EQ(profiler_get_pcie_info(dies.data(), 4), 3);
    struct Want {
        uint32_t dev, die, sys, chip;
        uint8_t b1, b10;
    } want[] = {{0, 0, 0x0, 0, 0, 3}, {0, 1, 0x1, 0, 0, 3}, {1, 0, 0x100, 0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        T_DIE_INFO d;
        std::memcpy(&d, &dies[static_cast<size_t>(i)], sizeof d);
        EXPECT_EQ(V(d.nDevId), want[i].dev) << i;
        EXPECT_EQ(V(d.nDieId), want[i].die) << i;
        EXPECT_EQ(V(d.nSysDieIndex), want[i].sys) << i;
        EXPECT_EQ(V(d.nChipType), want[i].chip) << i;
        EXPECT_EQ(V(d.nDieIndex), static_cast<uint32_t>(i));
        EXPECT_EQ(V(d.baseInfo[1]), want[i].b1) << i;
        EXPECT_EQ(V(d.baseInfo[10]), want[i].b10) << i;
    }
}
