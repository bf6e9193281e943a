// The VDSP timeline collector of one die and one VDSP core: a producer drains
// the core's checkpoint area on the card into a host ring, a consumer gives
// each section a host time and turns it into a message or operator record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "timeline_cmcu.h"
#include "timeline_lib.h"
#include "zvtools_uapi.h"

namespace zvtools {
class CDie;
}

// What the consumer hands to the worker: one section and its host time.
template <typename Section>
struct SectionWrapFactory {
    struct SectionWrapper {
        int32_t nDieIndex;
        uint32_t nSysDieIndex;
        uint32_t nCoreIndex;
        Section section;
        uint64_t nBeginTs;
    };
};

class VDSPTimeLine : public TimeLine {
public:
    using Wrapper = SectionWrapFactory<s_profiler_vdsp_section>::SectionWrapper;

    VDSPTimeLine(CProfilerRun& run, std::unique_ptr<CCheckpointChannel> channel, int diePosition, unsigned dieIndex,
                 std::shared_ptr<CConditionVariable> signal, unsigned core,
                 unsigned long ringBytes = TimelineRingBytes());
    ~VDSPTimeLine() override = default;

    // Starts one collector per selected die and used VDSP core: 0, or -1 when
    // a collector did not report its first poll within five seconds.
    static int Start(CProfilerRun& run);
    // Body of a collector thread: builds the collector and runs it.
    static void CreateInstance(CProfilerRun& run, zvtools::CDie* die, int diePosition,
                               std::shared_ptr<CConditionVariable> signal, int core);
    // Switches the core on, runs producer and consumer, switches it off.
    void StartThread();
    void profiler_producer_vdsp();
    void profiler_consumer_vdsp();

    // One producer pass: 0; 1 when the starter gave the collector up; or the
    // negative code that ends the run.
    int PollOnce();
    // The consumer's steps: its start (time-sync copy) and one section.
    void ConsumerBegin();
    int TakeSection(const s_profiler_vdsp_section& section);
    // One section: 0, or -1 for an opcode end that matches no start.
    int profiler_worker_vdsp(Wrapper& w);

    ring_buffer_s& Ring() { return m_ring; }
    // Sections the producers of this process moved into their rings, and the
    // losses they saw (overwritten laps and sequence gaps).
    static uint64_t SectionsRead() { return s_nSectionsRead.load(); }
    static uint64_t LossesSeen() { return s_nLosses.load(); }

private:
    int ReadPart(uint32_t offset, uint32_t length, int tag, uint32_t thisWp, uint64_t lap, uint64_t wp);

    std::unique_ptr<CCheckpointChannel> m_pChannel;
    // One span read from the card ring, on a zero mapping: an idle
    // collector leaves it untouched.
    ZeroPages m_readBuf;
    uint8_t* ReadBuf() const { return static_cast<uint8_t*>(m_readBuf.get()); }
    uint8_t m_table[ZVTOOLS_CKPT_TABLE_BYTES] = {};
    bool m_bTableRead = false;  // the last pass read the table
    std::shared_ptr<CTableWatch> m_pWatch;
    int m_nDieIndex;
    unsigned m_nSysDieIndex;
    ring_buffer_s m_ring;
    unsigned m_nCore;
    uint64_t m_nOpcodeBeginTs = 0;
    s_profiler_vdsp_section m_opcodeStart{};

    // Producer state.
    uint64_t m_nPollCount = 0;
    uint32_t m_nLastRp = 0;
    uint32_t m_nLastTailSn = 0;
    uint32_t m_nSavedLap = 0;
    std::atomic<bool> m_bStopped{false};

    // Consumer state.
    core_time_sync_data_s m_sync{};
    uint64_t m_nPrevTs = 0;
    uint32_t m_nPrevCounter = 0;

    static std::atomic<uint64_t> s_nSectionsRead;
    static std::atomic<uint64_t> s_nLosses;
};
