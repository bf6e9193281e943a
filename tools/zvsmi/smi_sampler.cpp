// Multi-die snapshots and the monitors' utilisation arithmetic.
#include "smi_sampler.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "smi_signal.h"
#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"

namespace smi {
namespace {

// Chip type 1 selects the kx9 CSRAM layout, and every other value is handled as kx5 here. The PCIe
// walk below accepts only chip type 0.
bool IsKx9Smi(const zvtools::CSMI* smi) { return smi->m_nChipType == 1; }

// SampleBytes and CollectCsram must pick the same record size for each die, or the capacity check
// would not match the bytes written.
size_t CsramBytesOf(const zvtools::CSMI* smi) { return IsKx9Smi(smi) ? kKx9CsramBytes : kKx5CsramBytes; }

// A clock in whole MHz.
double Mhz(uint64_t hz) { return static_cast<double>(hz / 1000000u); }

// busy / reference of one unit, each cycle count taken over its own clock;
// a zero reference counts as 1, a clock below 1 MHz gives no share.
double UnitShare(uint32_t busy, uint32_t reference, double busyMhz, double refMhz)
{
    // A clock that truncated to 0 MHz would divide by zero, so the unit reports no share instead.
    if (busyMhz == 0.0 || refMhz == 0.0) return 0.0;
    const double ref = reference == 0 ? 1.0 : static_cast<double>(reference);
    // Each count becomes time by dividing it by its own clock. For example, busy 500 at 400 MHz
    // over reference 1000 at 800 MHz gives 1.25 / 1.25 = 1.0.
    return (static_cast<double>(busy) / busyMhz) / (ref / refMhz);
}

// Only the upper bound is applied. Shares built from unsigned counts and non-negative clocks
// cannot go below zero.
double AtMostOne(double v) { return v > 1.0 ? 1.0 : v; }

// Word n of a record (byte offset 4n).
template <typename Record>
uint32_t Diff(const Record& p, const Record& c, unsigned byteOffset)
{
    // Offsets index the record's 32-bit word array, so they must be multiples of 4. CounterDiff
    // still measures a wrapped counter as a forward difference.
    const unsigned w = byteOffset / 4;
    return CounterDiff(p.data[w], c.data[w]);
}

// Records are written back to back in die order, each zero-initialised before its read. Nothing
// here bounds the writes, so the caller must already have checked the buffer against SampleBytes.
int CollectCsram(const std::vector<zvtools::CSMI*>& dies, uint8_t* out)
{
    size_t offset = 0;
    for (zvtools::CSMI* smi : dies) {
        if (IsKx9Smi(smi)) {
            zvtools_kx9_csramInfo_s rec{};
            smi->GetAIUtilize(rec);
            std::memcpy(out + offset, &rec, sizeof rec);
            offset += sizeof rec;
        } else {
            zvtools_csramInfo_s rec{};
            smi->GetAIUtilize(rec);
            std::memcpy(out + offset, &rec, sizeof rec);
            offset += sizeof rec;
        }
    }
    return static_cast<int>(offset);
}

}  // namespace

void PauseMs(int ms)
{
    // The result of SleepUnlessStopped is dropped. A stop request only shortens the pause, and
    // callers see it through StopRequested.
    if (ms <= 0) return;
    SleepUnlessStopped(ms);
}

size_t SampleBytes(const std::vector<zvtools::CSMI*>& dies, int kind)
{
    size_t total = 0;
    for (const zvtools::CSMI* smi : dies) {
        // An unknown kind matches none of these tests and adds 0 bytes per die.
        if (kind == kSampleAiUtilization) total += CsramBytesOf(smi);
        if (kind == kSamplePcieBandwidth) total += kPcieSampleBytes;
        if (kind == kSampleVfVideo) total += kVfVideoSampleBytes;
    }
    return total;
}

int CollectDieSamples(const std::vector<zvtools::CSMI*>& list, void* buffer, size_t capacity, int kind, int intervalMs)
{
    if (buffer == nullptr) {
        ZV_LOG(zvtools::ERROR, "[%s:] Input data buffer is null.\n");
        return -1;
    }
    const std::vector<zvtools::CSMI*> dies = list;
    auto* out = static_cast<uint8_t*>(buffer);
    // An unknown kind is answered before the size check, with nothing written and no pause.
    if (kind != kSampleAiUtilization && kind != kSamplePcieBandwidth && kind != kSampleVfVideo) return 0;
    // The check counts every die, so a PCIe walk that stops early still needed room for all of
    // them.
    if (SampleBytes(dies, kind) > capacity) {
        ZV_LOG(zvtools::ERROR, "[%s:] Sample buffer of %zu bytes is too small.\n", capacity);
        return -1;
    }

    int placed = 0;
    if (kind == kSampleAiUtilization) {
        placed = CollectCsram(dies, out);
    } else if (kind == kSamplePcieBandwidth) {
        size_t offset = 0;
        for (zvtools::CSMI* smi : dies) {
            // This returns the bytes placed so far and skips the trailing pause. For example, with
            // dies of chip types 0, 0, 1 it returns 32.
            if (smi->m_nChipType != 0) return static_cast<int>(offset);
            uint64_t counters[2] = {0, 0};
            const std::vector<unsigned long long> v = smi->GetPcieBandWidth(1);
            // A reply with fewer than two values stores zeros for that die, so each die keeps its
            // 16-byte slot.
            if (v.size() >= 2) {
                counters[0] = v[0];
                counters[1] = v[1];
            }
            std::memcpy(out + offset, counters, sizeof counters);
            offset += sizeof counters;
        }
        placed = static_cast<int>(offset);
    } else {
        // calloc: the first die's work area is zero without being written.
        std::unique_ptr<uint8_t, void (*)(void*)> work(static_cast<uint8_t*>(std::calloc(1, kVfVideoSampleBytes)),
                                                       std::free);
        if (!work) {
            ZV_LOG(zvtools::ERROR, "[%s:] VF sample buffer cannot be allocated.\n");
            return -1;
        }
        zvtools_vf_perf_req_s request{0, 1, 0xFF};
        size_t offset = 0;
        for (zvtools::CSMI* smi : dies) {
            // The work area is reused, so every die after the first clears it first and a short
            // reply cannot carry over the previous die's bytes. A stop during the clear or the
            // copy returns -1 with the output partly filled and no pause.
            if (offset != 0 && !ClearUnlessStopped(work.get(), kVfVideoSampleBytes)) return -1;
            smi->VfPerfRead(&request, work.get(), static_cast<int>(kVfVideoSampleBytes));
            if (!CopyUnlessStopped(out + offset, work.get(), kVfVideoSampleBytes)) return -1;
            offset += kVfVideoSampleBytes;
        }
        placed = static_cast<int>(offset);
    }
    // The pause follows only a complete pass, so consecutive calls space their snapshots by
    // intervalMs.
    PauseMs(intervalMs);
    return placed;
}

int ComputeKx5Utilization(const zvtools_csramInfo_s& p, zvtools_csramInfo_s& c, uint64_t vclk, uint64_t dclk,
                          uint64_t eclk, uint64_t vdspclk, uint64_t odspclk, uint32_t odspMask, double& ai, double& dec,
                          double& enc, double& dsp)
{
    // The DSP clocks are not checked here because UnitShare already returns 0 for a zero clock.
    if (dclk == 0 || vclk == 0 || eclk == 0) return 0;
    const double v = Mhz(vclk), d = Mhz(dclk), e = Mhz(eclk), vd = Mhz(vdspclk), od = Mhz(odspclk);

    // The AI reference sits at byte 256. With a zero reference, ai keeps the caller's value, which
    // is still clamped.
    const uint32_t aiBusy = Diff(p, c, 0), aiRef = Diff(p, c, 256);
    if (aiRef != 0) ai = static_cast<double>(aiBusy) / static_cast<double>(aiRef);
    ai = AtMostOne(ai);

    static const unsigned kVdspBusy[4] = {144, 156, 168, 180};
    static const unsigned kVdspRef[4] = {260, 264, 268, 272};
    // The four VDSP cores always count toward the mean, even when their references did not move.
    double refSum = 0.0, shareSum = 0.0;
    unsigned cores = 4;
    for (int k = 0; k < 4; ++k) {
        const uint32_t ref = Diff(p, c, kVdspRef[k]);
        refSum += ref;
        shareSum += UnitShare(Diff(p, c, kVdspBusy[k]), ref, vd, vd);
    }
    // Each set bit k adds one ODSP core, with busy at byte 300 + 12k and reference at 388 + 4k.
    // For example, mask 0x05 adds cores 0 and 2, giving 6 cores.
    for (unsigned k = 0; k < 8; ++k) {
        if ((odspMask >> k & 1u) == 0) continue;
        const uint32_t ref = Diff(p, c, 388 + 4 * k);
        refSum += ref;
        shareSum += UnitShare(Diff(p, c, 300 + 12 * k), ref, od, od);
        ++cores;
    }
    // The mean is taken only when some DSP reference moved. Otherwise dsp keeps the caller's value
    // before the clamp.
    if (refSum != 0.0) dsp = shareSum / cores;
    dsp = AtMostOne(dsp);

    double decRef = 0.0, decShare = 0.0;
    for (unsigned k = 0; k < 3; ++k) {
        const uint32_t ref = Diff(p, c, 188 + 8 * k);
        decRef += ref;
        // Decoder busy cycles run on DCLK and their reference on VCLK, at byte pairs 184/188,
        // 192/196 and 200/204.
        decShare += UnitShare(Diff(p, c, 184 + 8 * k), ref, d, v);
    }
    if (decRef != 0.0) dec = decShare / 3.0;
    dec = AtMostOne(dec);

    double encRef = 0.0, encShare = 0.0;
    for (unsigned k = 0; k < 4; ++k) {
        const uint32_t ref = Diff(p, c, 212 + 8 * k);
        encRef += ref;
        // Encoders run on ECLK against VCLK, at byte pairs 208/212 through 232/236.
        encShare += UnitShare(Diff(p, c, 208 + 8 * k), ref, e, v);
    }
    // Unlike dec and dsp, enc is clamped only when it is recomputed.
    if (encRef != 0.0) enc = AtMostOne(encShare * 0.25);

    ZV_LOG(zvtools::DEBUG, "[%s:] kx5 ai %u/%u vclk %.0f dclk %.0f eclk %.0f vdsp %.0f odsp %.0f\n", aiBusy, aiRef, v,
           d, e, vd, od);
    ZV_LOG(zvtools::DEBUG, "[%s:] kx5 shares ai %f dec %f enc %f dsp %f\n", ai, dec, enc, dsp);
    return 0;
}

int ComputeKx9Utilization(const zvtools_kx9_csramInfo_s& p, zvtools_kx9_csramInfo_s& c, uint64_t vclk, uint64_t dclk,
                          uint64_t eclk, double& ai, double (&dec)[2], double (&enc)[4], uint8_t encMode)
{
    if (dclk == 0 || vclk == 0 || eclk == 0) return 0;
    const double v = Mhz(vclk), d = Mhz(dclk), e = Mhz(eclk);

    // The kx9 record keeps the AI reference at byte 160. ai is updated and clamped only when that
    // reference moved.
    const uint32_t aiBusy = Diff(p, c, 0), aiRef = Diff(p, c, 160);
    if (aiRef != 0) ai = AtMostOne(static_cast<double>(aiBusy) / static_cast<double>(aiRef));

    // Each decoder's reference is the word after its busy count, at bytes 192 and 200.
    static const unsigned kDecBusy[2] = {188, 196};
    // Both decoders stay unchanged when neither reference moved. If only one moved, UnitShare
    // treats the other's zero reference as 1.
    if (Diff(p, c, 192) + static_cast<double>(Diff(p, c, 200)) != 0.0) {
        for (int k = 0; k < 2; ++k)
            dec[k] = AtMostOne(UnitShare(Diff(p, c, kDecBusy[k]), Diff(p, c, kDecBusy[k] + 4), d, v));
    }

    double encRef = 0.0;
    for (unsigned k = 0; k < 4; ++k) encRef += Diff(p, c, 60 + 8 * k);
    // With no encoder reference movement, the function returns before the debug logs and leaves
    // enc as the caller passed it.
    if (encRef == 0.0) return 0;
    double sum = 0.0;
    for (unsigned k = 0; k < 4; ++k) {
        enc[k] = AtMostOne(UnitShare(Diff(p, c, 56 + 8 * k), Diff(p, c, 60 + 8 * k), e, v));
        sum += enc[k];
    }
    // For other modes, enc[0] becomes the mean of the four clamped shares. For example, 0.8, 0.4,
    // 0, 0 gives 0.3.
    if (encMode != 2 && encMode != 3) enc[0] = AtMostOne(sum / 4.0);

    ZV_LOG(zvtools::DEBUG, "[%s:] kx9 ai %u/%u vclk %.0f dclk %.0f eclk %.0f\n", aiBusy, aiRef, v, d, e);
    ZV_LOG(zvtools::DEBUG, "[%s:] kx9 shares ai %f dec %f %f enc %f %f %f %f\n", ai, dec[0], dec[1], enc[0], enc[1],
           enc[2], enc[3]);
    return 0;
}

}  // namespace smi
