// The walk over a card ring's pointers that the VDSP and CMCU producers share:
// the pointer table read and published to the die's watch, one core's entry
// of it, where the reader stands after a pass ("this write pointer"), which
// spans of the ring a pass reads (one, or two when the writer wrapped) or
// which bound it broke, what the firmware's lap count says, and the count of
// passes with its progress line. What differs between the two (their other
// log texts, ring sizes and counters) stays with each collector: apart from
// the table read and the progress line, this is arithmetic on values.
#pragma once

#include <cstdint>
#include <cstring>
#include <thread>

#include "profiler_log.h"
#include "timeline_lib.h"
#include "zvtools_console.h"

namespace ring_walk {

// A checkpoint ring on the card, as its producer sees it.
struct RingShape {
    uint32_t bytes;    // where the ring ends: the writer goes on at 0
    uint32_t record;   // one record
    uint32_t maxSpan;  // the largest span a pass may cover (the read buffer)
};

// One core's entry of the pointer table: the firmware's lap count and its
// write pointer (where it writes the next record).
struct Entry {
    uint64_t lap;
    uint64_t wp;
};

// Reads the pointer table of `core` into `table` (zeroed first) and, when it
// was read, publishes it to the die's watch: whether it was read.
template <size_t N>
bool ReadTable(CCheckpointChannel& channel, uint8_t (&table)[N], unsigned core, CTableWatch& watch)
{
    std::memset(table, 0, N);
    if (!channel.Control(table, N, 2, core, 0)) return false;
    watch.Publish(table, N);
    return true;
}

// The entry of `core` in the pointer table.
template <size_t N>
Entry EntryOf(const uint8_t (&table)[N], unsigned core)
{
    Entry entry{};
    std::memcpy(&entry.lap, table + CTableWatch::kEntryBytes * core, 8);
    std::memcpy(&entry.wp, table + CTableWatch::kEntryBytes * core + 8, 8);
    return entry;
}

// Where the reader stands after a pass: one record short of the write
// pointer (the newest record stays on the card for a later pass; a write
// pointer at 0 leaves the ring's last slot), or the write pointer itself when
// it has not moved since the last pass.
inline uint32_t ThisWp(const RingShape& ring, uint32_t wp, uint32_t lastRp)
{
    if (wp == lastRp) return wp;
    return wp >= ring.record ? wp - ring.record : ring.bytes - ring.record;
}

// One span of the ring to read. `tag` names it in the read's log lines:
// 0 the reader to this write pointer, 1 the reader to the ring's end,
// 2 the ring's start to this write pointer.
struct Span {
    uint32_t offset;
    uint32_t length;
    int tag;
};

// What one pass over the ring does.
struct Walk {
    enum Step : uint8_t {
        kBeyondRing,    // the write pointer stands past the ring: the pass is skipped
        kTooFarAhead,   // this write pointer - the reader > the largest span: the run ends
        kTooFarBehind,  // (wrapped) the reader - this write pointer > the largest span: the run ends
        kEmpty,         // the reader stands at this write pointer: nothing new
        kRead,          // the spans, in ring order (none when a wrap leaves nothing to read)
    };

    Step step = kBeyondRing;
    uint32_t thisWp = 0;  // where the reader stands after the pass (0 for kBeyondRing)
    int count = 0;
    Span spans[2] = {};

    // A bound broke: the larger of the reader and this write pointer less
    // the smaller is past the largest span.
    bool TooFar() const { return step == kTooFarAhead || step == kTooFarBehind; }
    const Span* begin() const { return spans; }
    const Span* end() const { return spans + count; }
};

// The pass from the reader `lastRp` to the write pointer `wp`.
inline Walk Plan(const RingShape& ring, uint64_t wp, uint32_t lastRp)
{
    Walk walk;
    if (wp > ring.bytes) return walk;
    const uint32_t thisWp = ThisWp(ring, static_cast<uint32_t>(wp), lastRp);
    walk.thisWp = thisWp;
    walk.step = Walk::kRead;
    if (lastRp < thisWp) {
        if (thisWp - lastRp > ring.maxSpan) {
            walk.step = Walk::kTooFarAhead;
            return walk;
        }
        walk.spans[walk.count++] = {lastRp, thisWp - lastRp, 0};
    } else if (lastRp == thisWp) {
        walk.step = Walk::kEmpty;
    } else {
        if (lastRp - thisWp > ring.maxSpan) {
            walk.step = Walk::kTooFarBehind;
            return walk;
        }
        // A wrap reads the tail while the reader stands inside the ring: a
        // first poll that found the writer past the end leaves the reader
        // outside, where a tail would have a negative length.
        if (lastRp < ring.bytes) walk.spans[walk.count++] = {lastRp, ring.bytes - lastRp, 1};
        if (thisWp != 0) walk.spans[walk.count++] = {0, thisWp, 2};
    }
    return walk;
}

// The firmware's lap count against the one last kept.
struct LapCheck {
    bool moved;     // the count moved since the last pass
    bool lost;      // records were overwritten before they were read
    uint32_t laps;  // how far it moved
    uint32_t now;   // the count to keep
};

// One new lap with the writer not past where the reader stood is the ring's
// ordinary wrap; any other move means the writer overtook the reader.
inline LapCheck CheckLap(const Entry& entry, uint32_t savedLap, uint32_t lastRp)
{
    const uint32_t now = static_cast<uint32_t>(entry.lap);
    const uint32_t laps = now - savedLap;
    const bool moved = now != savedLap;
    return {moved, moved && !(laps == 1 && entry.wp <= lastRp), laps, now};
}

// Counts a finished pass; every 5000th prints the progress line of the
// producer of `unit` ("cmcu", "vdsp"), its reader now at `rp`.
inline void CountPass(uint64_t& passes, const char* unit, unsigned dieIndex, uint32_t rp, const ring_buffer_s& ring)
{
    if (++passes % 5000 != 0) return;
    PROF_LOG(WARN,
             " producer %s: die_index=0x%08x loop=%llu last_rp=0x%08x ringbuf_size=%lu capacity=%lu thread_id=%llu",
             unit, dieIndex, static_cast<unsigned long long>(passes), rp, ring.size(), ring.capacity(),
             zvtools::get_thread_id_of_ull(std::this_thread::get_id()));
}

}  // namespace ring_walk
