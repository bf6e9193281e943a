// The library form of the video statistics (GetVideoMonitorData) in
// process against the card simulator: the encoder load entries of every die
// from a version 2 area (load words at their version 2 offsets, the narrow
// divisor where the board-box word says so), no area, and the refusal of an
// area beyond 64 MiB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware_data.h"
#include "profiler.h"
#include "profiler_lib.h"
#include "zv_scratch.h"
#include "zvsim_client.h"

namespace {

const char kHost[] = R"({
  "cards": [{"chip": "kx5", "card_type": "KR3B", "bbox_info": 196608, "dies": [{}, {}]},
            {"chip": "kx5", "card_type": "KR3B", "dies": [{}]}],
  "sharedmem": {"version": 2, "records": [
    {"header": true, "vpid": 0, "ns": 0, "level": 0},
    {"chn": 1, "dev": 0, "die": 0, "core": 1, "width": 3840, "height": 2160, "rate": 60, "a": 50, "b": 5},
    {"chn": 2, "dev": 1, "die": 0, "core": 2, "width": 3840, "height": 2160, "rate": 60, "a": 50, "b": 5},
    {"chn": 3, "dev": 1, "die": 0, "core": 2, "module": 1, "width": 3840, "height": 2160, "rate": 60, "a": 50}]}
})";

std::string HostFile(const char* name)
{
    const char* src = std::getenv("ZV_SOURCE_DIR");
    return std::string(src != nullptr ? src : ".") + "/sim/hosts/" + name;
}

class VideoLibrary : public testing::Test {
protected:
    // The runs' profile folders go below a working folder of the test's own.
    zvtest::ScratchWorkDir m_work{"zvprofiler-video-"};
    void SetUp() override { ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded"; }
    void TearDown() override
    {
        deinit_profiler();
        zvsim::Reset();
    }
    void Init()
    {
        auto rec = std::make_unique<T_ARGV_INFO>();
        rec->nVideo = 1;
        rec->nVideoOpt = 5;
        ASSERT_EQ(init_profiler(rec.get()), 0);
    }
};

uint32_t Word(const std::vector<char>& b, size_t i)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + 4 * i, 4);
    return v;
}

}  // namespace

TEST_F(VideoLibrary, LoadEntriesOfEveryDieAndEncoderCore)
{
    zvsim::LoadHost(kHost);
    Init();
    std::vector<char> out(12 * 16 + 16, 0x5A);
    ASSERT_EQ(FirmwareData()->GetVideoMonitorData(5, out.data(), 12 * 16), 0);
    // Card 0 (board-box byte 2 is 3): 3840 x 2160 x 60 x 50 x 5 counts 20 %;
    // card 1: 10 %; the decoder channel counts nothing.
    for (size_t e = 0; e < 12; ++e) {
        const uint32_t card = e < 8 ? 0 : 1, die = e < 4 ? 0 : e < 8 ? 1 : 0, core = e % 4;
        const uint32_t load = e == 1 ? 20 : e == 10 ? 10 : 0;
        EXPECT_EQ(Word(out, 4 * e), card) << e;
        EXPECT_EQ(Word(out, 4 * e + 1), die) << e;
        EXPECT_EQ(Word(out, 4 * e + 2), core) << e;
        EXPECT_EQ(Word(out, 4 * e + 3), load) << e;
    }
    EXPECT_EQ(out[12 * 16], 0x5A);
}

TEST_F(VideoLibrary, NoAreaGivesZeroLoadsForCommandFiveOnly)
{
    zvsim::LoadHostFile(HostFile("kx5-2card.json"));
    Init();
    std::vector<char> out(64, 0x5A);
    ASSERT_EQ(FirmwareData()->GetVideoMonitorData(5, out.data(), 64), 0);
    EXPECT_EQ(Word(out, 3), 0u);
    EXPECT_EQ(Word(out, 4 * 2 + 2), 2u);  // the third entry: core 2
    testing::internal::CaptureStdout();
    std::vector<char> other(16, 0x5A);
    EXPECT_EQ(FirmwareData()->GetVideoMonitorData(0, other.data(), 16), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no find video statis data\n");
    EXPECT_EQ(other[0], 0x5A);
}

TEST_F(VideoLibrary, AnAreaBeyondSixtyFourMebibytesIsAnError)
{
    zvsim::LoadHostFile(HostFile("kx5-video-oversize.json"));
    Init();
    std::vector<char> out(64, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FirmwareData()->GetVideoMonitorData(5, out.data(), 64), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "data size exceed max length(usize=452, count=148471, maxLen=67108864)\n");
}
