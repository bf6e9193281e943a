// Id ranges: next-fit order, wrapping, skipping ids in use, full ranges and
// wrong puts.
#include <gtest/gtest.h>

#include <vector>

#include "rt_id_manager.h"
#include "rt_test_log.h"

namespace {

class IdManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
    }
    void TearDown() override { rt_id_manager_destroy(&m_); }
    uint32_t Get()
    {
        uint32_t id = 0;
        EXPECT_EQ(0, rt_id_get(&m_, &id));
        return id;
    }
    rt_id_manager m_{};
};

TEST_F(IdManager, NextFitWrapsAndSkipsIdsInUse)
{
    ASSERT_EQ(0, rt_id_manager_init(&m_, "Range", 10, 14));
    EXPECT_EQ(5u, m_.id_size);
    EXPECT_EQ(1u, m_.bitmap_words);
    EXPECT_STREQ("Range", m_.name);
    // Each row: the operation and the id it gives or takes.
    const struct {
        bool get;
        uint32_t id;
    } script[] = {
        {true, 10},  {true, 11},  {true, 12},  {false, 11}, {true, 13},
        {true, 14},  {true, 11},                                         // wraps to 10 (in use), then 11
        {false, 12}, {false, 10}, {true, 12},                            // after 11 comes 12 again
        {false, 11}, {false, 12}, {false, 13}, {false, 14}, {true, 10},  // nothing in use: id_min, not the id after the
                                                                         // last one
    };
    for (const auto& step : script) {
        if (step.get) {
            EXPECT_EQ(step.id, Get());
        } else {
            EXPECT_EQ(0, rt_id_put(&m_, step.id));
        }
    }
    EXPECT_EQ(1u, m_.id_used);
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
}

TEST_F(IdManager, OneIdRange)
{
    ASSERT_EQ(0, rt_id_manager_init(&m_, "One", 7, 7));
    EXPECT_EQ(7u, Get());
    uint32_t id = 99;
    EXPECT_EQ(-1, rt_id_get(&m_, &id));
    EXPECT_EQ(99u, id);
    EXPECT_EQ(std::vector<std::string>{"6/2 rt_id_get: rt_id_get: [One] has no free id for get."},
              rt_test::TakeLogLines());
    rt_id_put(&m_, 7);
    EXPECT_EQ(7u, Get());
}

TEST_F(IdManager, WrongPutsAreLoggedAndChangeNothing)
{
    ASSERT_EQ(0, rt_id_manager_init(&m_, "Puts", 0x100, 0x1FF));
    EXPECT_EQ(0x100u, Get());
    EXPECT_EQ(0x101u, Get());
    EXPECT_EQ(0, rt_id_put(&m_, 0x101));
    EXPECT_EQ(0, rt_id_put(&m_, 0x101));
    EXPECT_EQ(0, rt_id_put(&m_, 0x200));
    EXPECT_EQ(0, rt_id_put(&m_, 0xFF));
    EXPECT_EQ(1u, m_.id_used);
    EXPECT_EQ((std::vector<std::string>{
                  "6/3 rt_id_put: rt_id_put: [Puts] double put.",
                  "6/3 rt_id_put: rt_id_put: [Puts] invalid id(0x00000200), id_min(0x00000100), id_max(0x000001FF).",
                  "6/3 rt_id_put: rt_id_put: [Puts] invalid id(0x000000FF), id_min(0x00000100), id_max(0x000001FF).",
              }),
              rt_test::TakeLogLines());
}

TEST_F(IdManager, InvalidRangeLeavesTheRecordUntouched)
{
    m_.id_used = 77;
    EXPECT_EQ(-1, rt_id_manager_init(&m_, "Bad", 5, 4));
    EXPECT_EQ(77u, m_.id_used);
    EXPECT_EQ(std::vector<std::string>{"6/4 rt_id_manager_init: rt_id_manager_init: [Bad] invalid "
                                       "id_min(0x00000005) id_max(0x00000004)."},
              rt_test::TakeLogLines());
    m_ = rt_id_manager{};
}

TEST_F(IdManager, StreamIdRangeWrapsAtTheTopOfTheIdSpace)
{
    ASSERT_EQ(0, rt_id_manager_init(&m_, "StreamId", 0x80000000u, 0xFFFFFFFFu));
    EXPECT_EQ(0x80000000u, m_.id_size);
    EXPECT_EQ(1u << 26, m_.bitmap_words);
    EXPECT_EQ(0x80000000u, Get());
    // Jump to the end of the range: the next candidate after 0xFFFFFFFF wraps
    // (through the 32-bit overflow) to id_min, which is in use.
    m_.last_id = 0xFFFFFFFEu;
    EXPECT_EQ(0xFFFFFFFFu, Get());
    EXPECT_EQ(0x80000001u, Get());
}

TEST_F(IdManager, NearlyFullRangeFindsTheLastFreeId)
{
    ASSERT_EQ(0, rt_id_manager_init(&m_, "Full", 0, 999));
    for (uint32_t i = 0; i < 1000; i++) {
        ASSERT_EQ(i, Get());
    }
    rt_id_put(&m_, 3);
    EXPECT_EQ(3u, Get());  // found across whole words in use
    rt_id_put(&m_, 998);
    EXPECT_EQ(998u, Get());
    uint32_t id;
    EXPECT_EQ(-1, rt_id_get(&m_, &id));
}

TEST_F(IdManager, DestroyZeroesTheRecord)
{
    ASSERT_EQ(0, rt_id_manager_init(&m_, "Gone", 1, 64));
    Get();
    rt_id_manager_destroy(&m_);
    const rt_id_manager zero{};
    EXPECT_EQ(0, memcmp(&zero, &m_, sizeof(m_)));
    uint32_t id;
    EXPECT_EQ(-1, rt_id_get(&m_, &id));  // a destroyed manager hands out nothing
}

}  // namespace
