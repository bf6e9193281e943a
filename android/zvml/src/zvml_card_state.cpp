// Card state: the driver's verdict per die, or the library's own heartbeat
// rule when the driver cannot judge.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "zvml_internal.h"
#include "zvml_rules.h"

namespace zvml {
namespace {

using zvtools::CSMI;

// Within this many seconds of a card's last evaluation, a cached verdict is returned and no die is
// read.
constexpr int64_t kMinInterval = 2;     // seconds between evaluations of a card
// statsFreqTime starts at 0 and Now() is seconds since the epoch, so a card's first evaluation
// always samples clocks.
constexpr int64_t kClockInterval = 60;  // seconds between clock samplings
// This pause between the two heartbeat reads of a first evaluation is why the first query of such
// a card takes 2 seconds.
constexpr auto kFirstPause = std::chrono::seconds(2);
constexpr unsigned kHeartbeatUnit = 0x7fff;

// Per card record, guarded by S().samplingMutex.
struct CardSampling {
    // Time of the last finished evaluation. 0 selects the first-evaluation path, which takes a
    // baseline, pauses and reads again.
    int64_t startTime = 0;
    // Time of the last clock sampling. Until kClockInterval passes, comparisons reuse the stored
    // clocks.
    int64_t statsFreqTime = 0;
    // Per-die baseline from the previous evaluation. At the end of each evaluation it is replaced
    // by the new samples.
    std::vector<core_heartbeat_s> heartBeats;
    // Zero records pushed one per die on a first evaluation and passed as HeartBeatCompare's last
    // argument. They are not reset here afterwards.
    std::vector<core_heartbeat_s> counts;
    // Clocks from the last sampling. An empty list makes the comparison count 0, so the verdict is
    // 0.
    std::vector<zvmlPllClock_struct> clocks;
    bool hasState = false;
    int32_t state = 0;
};
// Records are created on demand by operator[] and removed only by ClearCardStateMaps.
std::map<const zvmlCardPtr_struct*, CardSampling> g_sampling;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Copies at most kHeartbeatCores words. Extra words are dropped, and cores the reply does not
// cover stay 0.
core_heartbeat_s ReadHeartBeat(CSMI* smi)
{
    core_heartbeat_s sample{};
    const std::vector<unsigned> words = smi->GetHeartBeat(kHeartbeatUnit);
    // A failed read leaves the counters 0.
    for (size_t k = 0; k < words.size() && k < static_cast<size_t>(kHeartbeatCores); ++k) sample.core[k] = words[k];
    return sample;
}

CSMI* DieSmi(const zvmlCardPtr_struct& card, int position)
{
    // Rejecting out-of-range positions first keeps card.dies from being indexed past its entries.
    if (position < 0 || position >= kDieEntries) return nullptr;
    return SmiByDieHandle(DieHandleOf(card.dies[position]));
}

// The library's rule for one card (sampling mutex held).
int StateByOldMethodBody(const zvmlCardPtr_struct* card, int& state)
{
    // For a card seen for the first time, operator[] inserts a default record with startTime 0,
    // which selects the first-evaluation path below.
    CardSampling& c = g_sampling[card];
    // Example: startTime 100, Now 101, hasState true gives 1 < 2, so the cached state is returned
    // without any hardware access.
    if (c.startTime != 0 && Now() - c.startTime < kMinInterval && c.hasState) {
        state = c.state;
        return ZVML_SUCCESS;
    }
    const int64_t now = Now();
    const int64_t elapsed = now - c.statsFreqTime;
    const bool first = c.startTime == 0;
    const int dies = card->device->GetDieNum();
    std::vector<core_heartbeat_s> samples;
    std::vector<zvmlPllClock_struct> clocks;
    // Stale baselines are dropped so that heartBeats and counts are rebuilt with one entry per
    // reachable die.
    if (first) {
        c.heartBeats.clear();
        c.counts.clear();
    }
    // On a first evaluation each read becomes the baseline. Later reads become the current samples
    // compared against the stored baseline. Clocks are read in the same pass when due.
    for (int d = 0; d < dies; ++d) {
        CSMI* smi = DieSmi(*card, d);
        if (smi == nullptr) {
            Msg(zvtools::ERROR, "Get die handle failed.");
            continue;
        }
        const core_heartbeat_s sample = ReadHeartBeat(smi);
        if (first) {
            c.heartBeats.push_back(sample);
            c.counts.push_back(core_heartbeat_s{});
        } else {
            samples.push_back(sample);
        }
        if (elapsed >= kClockInterval) {
            zvmlPllClock_struct clock{};
            ReadPllClocks(smi, &clock);
            clocks.push_back(clock);
        }
    }
    if (elapsed >= kClockInterval) {
        c.clocks = clocks;
        c.statsFreqTime = now;
    }
    // The second read, taken 2 seconds later, gives the first comparison its current samples. A
    // die without a channel here ends with 70006 before startTime is set, so the next call is
    // again a first evaluation.
    if (first) {
        std::this_thread::sleep_for(kFirstPause);
        for (int d = 0; d < dies; ++d) {
            CSMI* smi = DieSmi(*card, d);
            if (smi == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
            samples.push_back(ReadHeartBeat(smi));
        }
    }
    state = 0;
    if (CardRecord(CardHandleOf(*card)) == nullptr) {
        Msg(zvtools::ERROR, "Get die handle failed.");
        return ZVML_ERROR_NOT_FIND_CARD;
    }
    // Dies skipped in sampling (no channel) are left out of the comparison.
    const size_t compared =
        std::min(std::min(samples.size(), c.heartBeats.size()), std::min(c.counts.size(), c.clocks.size()));
    // Dies are compared in order and the loop stops at the first non-zero result. Example: die 0
    // gives 0 and die 1 gives a core mask, so the state is that mask.
    for (size_t d = 0; d < compared && state == 0; ++d) {
        state = static_cast<int32_t>(HeartBeatCompare(c.heartBeats[d], samples[d], c.clocks[d], c.counts[d]));
        Msg(zvtools::INFO, "__HeartBeatCompare nFlag =%d \n", state);
    }
    c.state = state;
    c.hasState = true;
    // The current samples become the next baseline. startTime is taken after the comparison, so
    // the cache window counts from the end of this evaluation.
    c.heartBeats = samples;
    c.startTime = Now();
    return ZVML_SUCCESS;
}

// A text exception of the common library ends the rule with 70003; the
// query goes on with the next card.
int StateByOldMethod(const zvmlCardPtr_struct* card, int& state)
{
    if (card == nullptr) return NullParam("pCard");
    try {
        return StateByOldMethodBody(card, state);
    } catch (const zvtools::CTextException&) {
        return ZVML_ERROR_API_CRASH;
    }
}

// Name k labels word k of a heartbeat sample. Only printHeartBeat uses these names.
constexpr const char* kCoreNames[kHeartbeatCores] = {
    "smcu_thread_hb", "smcu_timer_hb", "cmcu_hb",  "lmcu0_hb",  "lmcu1_hb",  "lmcu2_hb",  "lmcu3_hb",  "lmcu4_hb",
    "lmcu5_hb",       "lmcu6_hb",      "lmcu7_hb", "odsp0_hb",  "odsp1_hb",  "odsp2_hb",  "odsp3_hb",  "odsp4_hb",
    "odsp5_hb",       "odsp6_hb",      "odsp7_hb", "vdmcu0_hb", "vdmcu1_hb", "vdmcu2_hb", "vemcu0_hb", "vemcu1_hb",
    "vemcu2_hb",      "vemcu3_hb",     "vdsp0_hb", "vdsp1_hb",  "vdsp2_hb",  "vdsp3_hb",
};

}  // namespace

// Logs a CTextException's text and turns it into 70003. Any other exception leaves this function
// unchanged.
int CardStateGuard(const std::function<int()>& body)
{
    try {
        return body();
    } catch (const zvtools::CTextException& e) {
        Msg(zvtools::ERROR, "Get Die Status failed for [%s]\n", e.what());
        return ZVML_ERROR_API_CRASH;
    }
}

void printHeartBeat(core_heartbeat_s heartBeat)
{
    // Returning early when DEBUG logging is off skips building the text.
    if (!zvtools::LogEnabled(zvtools::DEBUG)) return;
    std::string text;
    char line[64];
    for (int k = 0; k < kHeartbeatCores; ++k) {
        std::snprintf(line, sizeof line, "%s = %u\n", kCoreNames[k], heartBeat.core[k]);
        text += line;
    }
    Msg(zvtools::DEBUG, "%s", text.c_str());
}

// Takes the sampling mutex, so no rule runs while records vanish. Afterwards every card's next
// fallback evaluation is a first one, with the 2-second pause.
void ClearCardStateMaps()
{
    std::lock_guard<std::mutex> lock(S().samplingMutex);
    g_sampling.clear();
}

}  // namespace zvml

using namespace zvml;

extern "C" {

// The count is written first, then one entry per card at the card's index in cardVector. Dies are
// asked in order, and the first die with a non-zero state decides the card.
int zvmlDeviceCardState(zvmlCardState_struct* ptCardState)
{
    return Query([&] {
        if (ptCardState == nullptr) return NullParam("ptCardState");
        return CardStateGuard([&] {
            State& s = S();
            ptCardState->cardCount = static_cast<uint32_t>(s.cardVector.size());
            for (size_t k = 0; k < s.cardVector.size(); ++k) {
                const zvmlCardPtr_struct& card = s.cardVector[k];
                // A card whose record lookup fails keeps its entry unwritten.
                if (CardRecord(CardHandleOf(card)) == nullptr) {
                    Msg(zvtools::ERROR, "Get card handle failed.");
                    continue;
                }
                // -1 remains when the card has no dies.
                int state = -1;
                for (int d = 0; d < card.dieCount; ++d) {
                    // Reset for each die, so a die without a channel leaves -1. The continue skips
                    // the break, so -1 is the card's result only when that die is the last one.
                    state = -1;
                    CSMI* smi = DieSmi(card, d);
                    if (smi == nullptr) {
                        Msg(zvtools::ERROR, "Get die handle failed.");
                        continue;
                    }
                    const int r = smi->GetDieStatus(state);
                    Msg(zvtools::DEBUG, "Get Die status cardId=%d dieindex=0x%x,dieStatus=%d(%s) .\n",
                        static_cast<int>(k), smi->GetDieIndex(), state, r == 0 ? "success" : "failed");
                    // When the driver cannot judge, the library's rule evaluates the whole card,
                    // not this die. The mutex is taken here because that rule expects it held. Any
                    // failure of the rule gives -1.
                    if (r != 0) {
                        std::lock_guard<std::mutex> lock(s.samplingMutex);
                        if (StateByOldMethod(&card, state) != ZVML_SUCCESS) state = -1;
                        Msg(zvtools::INFO, "Get Die Status old version cardId=%d, dieIndex=0x%x, dieStatus=%d \n",
                            static_cast<int>(k), smi->GetDieIndex(), state);
                    }
                    if (state != 0) break;
                }
                ptCardState->card[k].devId = card.device->GetDeviceInfo().dev_id;
                ptCardState->card[k].state = state;
            }
            return ZVML_SUCCESS;
        });
    });
}

}  // extern "C"
