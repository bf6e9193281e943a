// The PCIe timeline collector of the host: three producers poll the driver's
// host-side checkpoint queues (DMA transfers, messages to the firmware,
// application checkpoints) into host rings, three consumers turn the records
// into timeline records, and a bandwidth thread derives the DMA throughput
// per direction, process and die over 1 ms windows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "firmware_data.h"
#include "timeline_lib.h"
#include "zvtools_uapi.h"

namespace zvtools {
class CHost;
}

// One DMA transfer as the bandwidth windows see it.
struct section_dma_bd_s {
    uint64_t nBeginTs;  // the driver received the request
    uint64_t nEndTs;    // the driver told the host it was done
    uint32_t nPid;
    uint32_t nDieIndex;
    uint32_t nDevId;
    uint32_t nDieId;
    uint32_t nDirection;
    uint32_t nDataSize;
};

class PCIETimeLine : public TimeLine {
public:
    // The three sources, in the order of their rings.
    enum Source { kDma = 0, kMsg = 1, kApp = 2, kSources = 3 };

    PCIETimeLine(CProfilerRun& run, std::unique_ptr<CCheckpointChannel> channel,
                 std::shared_ptr<CConditionVariable> signal, unsigned long ringBytes = TimelineRingBytes(),
                 unsigned long pollBytes = TimelinePollBytes());
    ~PCIETimeLine() override;

    // Starts the collector: 0 once it has answered, -1 when it did not answer
    // within five seconds (or there is no host node).
    static int Start(CProfilerRun& run);
    // Rebuilds the three die sets from the user die list (core slots 29, 30, 31).
    static void DevInit();
    // Body of the collector thread: builds the collector and runs it.
    static void CreateInstance(CProfilerRun& run, zvtools::CHost* host, std::shared_ptr<CConditionVariable> signal);
    // Switches PCIe checkpoints on, runs the six source threads to their end,
    // switches them off.
    void StartThread();

    void profiler_producer_pcie_dma();
    void profiler_producer_pcie_msg();
    void profiler_producer_pcie_app();
    void profiler_consumer_pcie_dma();
    void profiler_consumer_pcie_msg();
    void profiler_consumer_pcie_app();
    void thread_dma_bandwidth();

    // One poll of a source into its ring: the payload bytes that entered it.
    unsigned long PollOnce(Source source);

    // The record workers.
    int profiler_worker_msg(s_profiler_msg_checkpoint rec, unsigned int& sn);
    int profiler_worker_app(s_profiler_app_checkpoint& rec);
    int profiler_work_pcie_dma(s_profiler_dma_checkpoint* rec, core_time_sync_data_s* slots);
    int profiler_work_pcie_dma_bandwidth();

    // The finish time of a transfer: the host-trigger time plus the card
    // ticks between start and end at `freq` ticks per second.
    static uint64_t DmaFinishTime(const s_profiler_dma_checkpoint& rec, uint32_t freq);
    // The "msg_cmd_string" of a command code; the core index of the
    // receiving-core bits.
    static std::string MsgCmdString(uint32_t cmd);
    static unsigned MsgCoreIndex(uint32_t bits);

    ring_buffer_s& Ring(Source source) { return *m_rings[source]; }
    // Sections waiting for the next bandwidth window.
    size_t PendingSections();

    static std::set<uint32_t> dma_dieset;
    static std::set<uint32_t> msg_dieset;
    static std::set<uint32_t> app_dieset;

    // Records taken from the rings by this process's consumers, records the
    // producers moved into the rings, and records they dropped, per source.
    static uint64_t RecordsTaken(Source source) { return s_nTaken[source].load(); }
    static uint64_t RecordsPolled(Source source) { return s_nPolled[source].load(); }
    static uint64_t RecordsDropped(Source source) { return s_nDropped[source].load(); }

private:
    bool Running() const;
    void Produce(Source source);
    template <typename Record, typename Take>
    void Consume(Source source, Take take);

    std::unique_ptr<CCheckpointChannel> m_pChannel;
    std::unique_ptr<ring_buffer_s> m_rings[kSources];
    ZeroPages m_polls[kSources];  // one poll buffer per source, used by its producer only
    unsigned long m_nPollBytes[kSources];
    std::deque<section_dma_bd_s> m_sections;
    std::recursive_mutex m_sectionMutex;
    std::condition_variable_any m_sectionCond;  // a section came, or the run ended
    std::atomic<bool> m_bStopped{false};        // the starter gave the collector up

    static std::atomic<uint32_t> s_nDmaSn;
    static std::atomic<uint64_t> s_nTaken[kSources];
    static std::atomic<uint64_t> s_nPolled[kSources];
    static std::atomic<uint64_t> s_nDropped[kSources];
};
