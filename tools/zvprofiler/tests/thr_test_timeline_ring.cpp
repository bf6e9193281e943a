// The byte ring between a collector's producer and consumer, and the start
// signal: edge cases of positions and counts, a writer and a reader moving
// 220-byte records through a wrapping ring, and the signal's early notify.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "timeline_lib.h"
#include "zv_test_case.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// One step on a ring: a write or a read of `length` bytes, and what it must return.
struct RingStep {
    bool write;
    unsigned long length;
    unsigned long expect;
};

struct RingCase : zvtest::NamedCase<RingCase> {
    unsigned long capacity;
    std::vector<RingStep> steps;
    unsigned long finalSize;
};

class RingSteps : public testing::TestWithParam<RingCase> {};

// Every byte written is numbered; every read must return the next numbers
// in order, whichever way the positions wrapped.
TEST_P(RingSteps, CountsAndBytesFollowTheSteps)
{
    const RingCase& c = GetParam();
    ring_buffer_s ring(c.capacity);
    uint8_t nextIn = 0, nextOut = 0;
    for (const RingStep& s : c.steps) {
        if (s.write) {
            const std::vector<uint8_t> data = Bytes(s.length, nextIn);
            const unsigned long n = ring.write(data.data(), s.length);
            ASSERT_EQ(n, s.expect) << "write " << s.length;
            nextIn = static_cast<uint8_t>(nextIn + n);
        } else {
            std::vector<uint8_t> out(s.length + 1, 0xEE);
            const unsigned long n = ring.read(out.data(), s.length);
            ASSERT_EQ(n, s.expect) << "read " << s.length;
            for (unsigned long i = 0; i < n; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(nextOut + i)) << i;
            EXPECT_EQ(out[n], 0xEE) << "nothing written past the length";
            nextOut = static_cast<uint8_t>(nextOut + n);
        }
    }
    EXPECT_EQ(ring.size(), c.finalSize);
    EXPECT_EQ(ring.capacity(), c.capacity);
}

RingCase Case(const char* name, unsigned long capacity, std::vector<RingStep> steps, unsigned long finalSize)
{
    RingCase c;
    c.name = name;
    c.capacity = capacity;
    c.steps = std::move(steps);
    c.finalSize = finalSize;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Ring, RingSteps,
    testing::Values(Case("full_ring_refuses_a_write", 10, {{true, 10, 10}, {true, 1, 0}}, 10),
                    Case("write_larger_than_free_space_stores_what_fits", 10, {{true, 6, 6}, {true, 7, 4}}, 10),
                    Case("read_of_more_than_stored_takes_nothing", 10, {{true, 5, 5}, {false, 6, 0}, {false, 5, 5}}, 0),
                    Case("read_of_exactly_the_stored_count_empties_it", 10, {{true, 7, 7}, {false, 7, 7}}, 0),
                    Case("length_zero_does_nothing", 10, {{true, 0, 0}, {false, 0, 0}}, 0),
                    Case("write_ending_at_the_end_leaves_position_zero", 10,
                         {{true, 10, 10}, {false, 10, 10}, {true, 3, 3}, {false, 3, 3}}, 0),
                    Case("straddling_write_read_back_in_small_chunks", 10,
                         {{true, 7, 7}, {false, 7, 7}, {true, 8, 8}, {false, 3, 3}, {false, 2, 2}, {false, 3, 3}}, 0),
                    Case("straddling_read_of_a_straddling_write", 10,
                         {{true, 6, 6}, {false, 4, 4}, {true, 7, 7}, {false, 9, 9}}, 0)),
    zvtest::CaseName());

// One writer and one reader, 220-byte records, a capacity that is no multiple
// of 220: the reader gets every record whole and in order.
TEST(RingRecords, OneWriterOneReaderMoveWholeRecordsThroughAWrappingRing)
{
    constexpr size_t kRecord = 220;
    constexpr uint32_t kRecords = 200000;
    ring_buffer_s ring(kRecord * 37 + 123);
    std::thread writer([&] {
        uint8_t rec[kRecord];
        for (uint32_t i = 0; i < kRecords;) {
            std::memset(rec, static_cast<int>(i & 0xFF), sizeof rec);
            std::memcpy(rec, &i, sizeof i);
            // A partial store is taken back by the reader in whole records
            // only, so the writer stores whole records or nothing here.
            if (ring.capacity() - ring.size() < kRecord) {
                std::this_thread::yield();
                continue;
            }
            ASSERT_EQ(ring.write(rec, kRecord), kRecord);
            ++i;
        }
    });
    uint8_t rec[kRecord];
    for (uint32_t want = 0; want < kRecords;) {
        if (ring.read(rec, kRecord) == 0) {
            std::this_thread::yield();
            continue;
        }
        uint32_t got = 0;
        std::memcpy(&got, rec, sizeof got);
        ASSERT_EQ(got, want);
        for (size_t b = sizeof got; b < kRecord; ++b) ASSERT_EQ(rec[b], static_cast<uint8_t>(want & 0xFF)) << b;
        ++want;
    }
    writer.join();
    EXPECT_EQ(ring.size(), 0u);
}

TEST(StartSignal, ANotifyBeforeTheWaitIsRemembered)
{
    CConditionVariable signal;
    signal.notify();
    // Forgotten, the wait would run to its deadline and return -1.
    EXPECT_EQ(signal.wait(5), 0);
}

TEST(StartSignal, ANotifyDuringTheWaitEndsItAndNoneRunsToTheDeadline)
{
    CConditionVariable signal;
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        signal.notify();
    });
    EXPECT_EQ(signal.wait(5), 0);
    later.join();

    CConditionVariable silent;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(silent.wait(1), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(990));
}

}  // namespace
