// The CMCU timeline collector of one die: a producer drains the CMCU's
// checkpoint ring on the card into a host ring, a consumer takes the records
// one by one, gives each a host time and groups them per model run, and the
// record workers turn the groups into model, layer and duty records.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "timeline_lib.h"
#include "zvtools_uapi.h"

namespace zvtools {
class CDie;
}

constexpr int kTimelineDieSlots = 512;

// One timed CMCU record.
class CProfilerCmcuSectionWrapper {
public:
    CProfilerCmcuSectionWrapper(const s_profiler_cmcu_section& section, unsigned diePosition, unsigned dieIndex,
                                unsigned coreIndex);
    // Computes both host times (ns) from the die's previous record, or anchors
    // the die on the sync record when it has none; the real timestamp.
    uint64_t setRealTimestamp(const core_time_sync_data_s& sync);
    uint64_t getRealTimestamp() const { return m_nRealTs; }
    uint64_t getRealTimestampAferCheckpoint() const { return m_nCheckpointTs; }
    // The die's next record is anchored anew.
    static void init_timestamp(core_time_sync_data_s& sync, unsigned diePosition);

    uint32_t m_nDiePosition;
    uint32_t m_nDieIndex;
    uint32_t m_nCoreIndex;
    s_profiler_cmcu_section m_section;
    uint64_t m_nRealTs = 0;
    uint64_t m_nCheckpointTs = 0;

    // Per die position: host time and cycle counter of the previous record.
    static uint64_t m_last_host_ns[kTimelineDieSlots];
    static uint32_t m_last_cycle_count[kTimelineDieSlots];
};

using CmcuGroup = std::vector<CProfilerCmcuSectionWrapper>;

class CMCUTimeLine : public TimeLine {
public:
    CMCUTimeLine(CProfilerRun& run, std::unique_ptr<CCheckpointChannel> channel, unsigned diePosition,
                 unsigned dieIndex, std::shared_ptr<CConditionVariable> signal,
                 unsigned long ringBytes = TimelineRingBytes());
    ~CMCUTimeLine() override = default;

    // Starts one collector per selected die whose CMCU slot is used: 0, or -1
    // when a collector did not report its first poll within five seconds.
    static int Start(CProfilerRun& run);
    // Body of a collector thread: builds the collector and runs it.
    static void CreateInstance(CProfilerRun& run, zvtools::CDie* die, int diePosition,
                               std::shared_ptr<CConditionVariable> signal);
    // Switches the unit on, runs producer and consumer, switches it off.
    void StartThread();
    void profiler_producer_cmcu();
    void profiler_consumer_cmcu();

    // One producer pass: 0; 1 when the starter gave the collector up (it
    // stops); or the negative code that ends the run.
    int PollOnce();
    // The consumer's steps: its start (time-sync copy, anchor reset), and one
    // record taken from the ring: 0, or -3 for a sequence gap.
    void ConsumerBegin();
    int TakeRecord(const s_profiler_cmcu_section& section);

    // The record workers.
    int profiler_worker_cmcu(CmcuGroup& group);
    long profiler_worker_cmcu_opcode(CmcuGroup& group, rapidjson::Value& array,
                                     rapidjson::MemoryPoolAllocator<>& allocator, unsigned long start,
                                     unsigned long end);
    int profiler_worker_cmcu_duty(CmcuGroup& list);

    static void SetOpcodeMap();
    static std::string GetOpcodeStr(int code);
    static std::string GetReqSrc(int number);
    static std::map<int, std::string> opcodeMap;

    ring_buffer_s& Ring() { return m_ring; }
    // Records the consumers of this process have taken.
    static uint64_t RecordsTaken() { return s_nRecordsTaken.load(); }

private:
    long CheckpointCost(const CmcuGroup& group, size_t j, uint64_t freq) const;
    uint64_t CmcuFrequency() const;
    int ReadSpan(uint32_t offset, uint32_t length, int tag, uint32_t thisWp, uint64_t lap, uint64_t wp);

    std::unique_ptr<CCheckpointChannel> m_pChannel;
    // One span read from the card ring, on a zero mapping: an idle
    // collector leaves it untouched.
    ZeroPages m_readBuf;
    uint8_t* ReadBuf() const { return static_cast<uint8_t*>(m_readBuf.get()); }
    uint8_t m_table[ZVTOOLS_CKPT_TABLE_BYTES] = {};
    std::shared_ptr<CTableWatch> m_pWatch;
    unsigned m_nDiePosition;
    unsigned m_nDieIndex;
    ring_buffer_s m_ring;

    // Producer state.
    uint64_t m_nPollCount = 0;
    uint32_t m_nLastRp = 0;
    uint32_t m_nLastTailSn = 0;
    uint32_t m_nSavedLap = 0;
    std::atomic<bool> m_bStopped{false};  // the collector stops on its own

    // Consumer state.
    core_time_sync_data_s m_sync{};
    CmcuGroup m_ping, m_pong, m_duty;
    bool m_bPingOpen = false, m_bPongOpen = false;
    uint64_t m_nTaken = 0;
    uint32_t m_nPrevSn = 0;

    static std::atomic<uint64_t> s_nRecordsTaken;
};
