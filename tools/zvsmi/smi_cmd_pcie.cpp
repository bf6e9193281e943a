// pcie: PCIe bandwidth, PCIe maintenance operations and the card-memory
// bandwidth of every selected die, chosen by one operation word.
#include <time.h>

#include <bitset>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "smi_cmd_physical.h"
#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_sampler.h"
#include "smi_tasks.h"
#include "smi_tree.h"
#include "smi_version.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace {

// Each enumerator is a bit position in the run's operation set and also the column of its word in
// kWords; kOpCount sizes the bitset and each row of kWords.
enum PcieOp {
    kBandwidth = 0,
    kReset = 1,
    kReboot = 2,
    kExec = 3,
    kFwVersion = 4,
    kHeartbeat = 5,
    kBoot = 6,
    kBarReset = 7,
    kBarStatus = 8,
    kRebootDdrbw = 9,
    kBandwidthTest = 10,
    kDdrBandwidth = 11,
    kOpCount = 12
};

// Operation words: row 0 for kx5 dies (and before the walk), row 1 for kx9.
const char* const kWords[2][kOpCount] = {
    {"bw", "", "reboot", "", "", "", "", "", "", "", "", "ddrbw"},
    {"bw", "", "", "", "", "", "", "", "", "", "", ""},
};

// Order in which the selected operations run on a die.
const int kRunOrder[] = {kBandwidth, kReset,    kReboot,    kBoot,        kExec,          kFwVersion,
                         kHeartbeat, kBarReset, kBarStatus, kRebootDdrbw, kBandwidthTest, kDdrBandwidth};

// The action operations: root text, die check, title and messages.
struct ActionOp {
    int op;
    const char* rootText;  // null: no root check
    // When set, and the die selection flag is on, a die that is not part of an extended-die card
    // stops the whole walk before anything is printed.
    bool dieCheck;
    const char* title;
    bool entryFirst;  // device entry before the call
    const char* success;
    const char* failure;  // for a negative result (null: success whatever the result)
    bool adminOnly;       // -10001: not the admin physical function
};

// RunAction is called for every row whose op equals the operation being run; kBandwidth,
// kFwVersion, kHeartbeat, kBarStatus and kDdrBandwidth have no row here and are handled in
// ExecCmd.
const ActionOp kActions[] = {
    {kReset, "Pcie reset", true, "Pcie reset ", false, "Reset PCIe success! \n", "Reset PCIe failed! \n", true},
    {kReboot, "Pcie reboot", true, "Pcie reboot ", false, "Boot PCIe success! \n", "Boot PCIe failed! \n", true},
    {kBoot, "Pcie boot", true, "Pcie boot", false, "Boot PCIe success! \n", "Boot PCIe failed! \n", true},
    {kExec, nullptr, false, "Pcie exec", false, "Exec PCIe success! \n", nullptr, false},
    {kBarReset, "Pcie bar reset", false, "Pcie bar reset", true, "Reset BAR success! \n", "Reset BAR failed! \n",
     false},
    {kRebootDdrbw, "DDR bw test", true, "Pcie reboot ddrbw get results of", false,
     "Boot to DDR bandwidth mode success! \n", "Boot to DDR bandwidth mode failed! \n", false},
    {kBandwidthTest, "PCIe bw test", true, "Pcie dma test get results of", false, "PCIe bandwidth test success! \n",
     "PCIe bandwidth test failed! \n", false},
};

// Heartbeat names for kx9 dies, 17 in all; ShowResult pairs name n with heartbeat word n.
const char* const kHeartbeatKx9[] = {"smcu",   "pmcu",  "cmcu",  "omcu0",  "omcu1",  "gmcu0",
                                     "gmcu1",  "gmcu2", "gmcu3", "vemcu0", "vemcu1", "vemcu2",
                                     "vemcu3", "odsp0", "odsp1", "vdsp0",  "vdsp1"};
// Heartbeat names for kx5 dies, 30 in all, paired by position like the kx9 list.
const char* const kHeartbeatKx5[] = {
    "smcu",   "smcu interrupt", "cmcu",   "lmcu0",  "lmcu1",  "lmcu2",  "lmcu3", "lmcu4", "lmcu5", "lmcu6",
    "lmcu7",  "odsp0",          "odsp1",  "odsp2",  "odsp3",  "odsp4",  "odsp5", "odsp6", "odsp7", "vdmcu0",
    "vdmcu1", "vdmcu2",         "vemcu0", "vemcu1", "vemcu2", "vemcu3", "vdsp0", "vdsp1", "vdsp2", "vdsp3"};

// Firmware version texts: key per chip (null: not shown) and byte offset.
struct VersionField {
    const char* kx9;
    const char* kx5;
    unsigned offset;
};
// Each text is read from fwVersion at its offset up to its first zero byte; a null key hides the
// field for that chip, so offset 576 appears as DriverVersion on kx9 and as driver_ver on kx5.
const VersionField kVersionFields[] = {
    {"Fwversion", "ver", 0},      {"DriverVersion", nullptr, 576}, {"SMCU", "smcu_ver", 64},
    {"VDMCU", "vdmcu_ver", 192},  {"VEMCU", "vemcu_ver", 256},     {"VDSP", "vdsp_ver", 320},
    {"CMCU", "cmcu_ver", 384},    {"LMCU", "lmcu_ver", 448},       {"ODSP", "odsp_ver", 512},
    {nullptr, "driver_ver", 576}, {"PHY", "phy_ver", 640},
};

// Size handed to GetFwVersion; the fwVersion buffer holds one byte more, which stays zero.
constexpr unsigned kFwVersionBytes = 4096;
constexpr int kNotAdminPf = -10001;

// Wall-clock time in nanoseconds, e.g. tv_sec 2 and tv_nsec 5 give 2000000005; Bandwidth subtracts
// startNs from it, so a clock step between the two readings changes the elapsed time.
uint64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Rate in MB/s of a counter that rose by `delta` over `elapsedNs`.
uint64_t Rate(uint64_t delta, uint64_t elapsedNs)
{
    // No elapsed time gives 0 instead of a division by zero. Worked: delta 1000000 over 1000000000
    // ns gives 1000000*4/1e9*1024 = 4.096, truncated to 4.
    if (elapsedNs == 0) return 0;
    return static_cast<uint64_t>(static_cast<double>(delta) * 4.0 / static_cast<double>(elapsedNs) * 1024.0);
}

// State of one run of the command.
struct PcieRun {
    // ops starts from the set ExecCmd passes in, which is its static set and so may already hold
    // bits from earlier calls.
    PcieRun(CTask& t, std::bitset<kOpCount> o) : task(t), ops(o) {}
    CTask& task;
    std::bitset<kOpCount> ops;
    uint64_t startNs = 0;
    // One slot of smi::kPcieSampleBytes per channel, in channel order, filled before the walk when
    // bandwidth is selected; the first two 64-bit words of a slot are the starting upstream and
    // downstream counters.
    std::vector<uint8_t> firstCounters;
    bool json = false;
    // kFwVersionBytes plus one terminating zero byte; cleared before each read.
    std::vector<char> fwVersion = std::vector<char>(kFwVersionBytes + 1, 0);
    std::vector<unsigned> heartbeat;
    std::vector<zvtools_kx9_bar_status_s> kx9Bars;
    std::vector<unsigned long long> kx5Bars;  // ten words per record
};

void Title(const PcieRun& run, const char* title, bool banner)
{
    // Nothing is printed in JSON mode; with banner set, the tool banner line comes before the
    // title.
    if (run.json) return;
    if (banner) std::cout << smi::kToolBanner << std::endl;
    std::cout << title << std::endl;
}

void DeviceEntry(CTask& task, int position, zvtools::CSMI* smi)
{
    zvtools::CDevice* card = Tree()->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
    // The second word is the card index of the channel's device, or 0 when the tree has no device
    // with that id.
    const int32_t block[2] = {static_cast<int32_t>(smi->m_nChipType), card != nullptr ? card->GetCardIndex() : 0};
    task.BuildDeviceEntry(position, &smi->GetDevInfo(), block);
}

// A card assembled from more than one device-information record.
bool ExtendedDie(zvtools::CDevice* card) { return card != nullptr && card->IsExtendedDie(); }

void AddMatches(std::bitset<kOpCount>& ops, const std::string& word, int row)
{
    if (word.empty()) return;  // an empty slot of the table names no operation
    // Bits are only set, never cleared, so the matches of row 0 and of each die's row add up.
    for (int n = 0; n < kOpCount; ++n)
        if (zvtools::icasecompare(word, kWords[row][n])) ops.set(n);
}

void Print(CTask& task, int kind)
{
    // Only chip kinds 0 and 1 are printed, but the entries are dropped for every kind so the next
    // section starts empty.
    if (kind == 0 || kind == 1) smi::PrintWithChip(kind, "pcie", task.pDataFormat);
    task.vecEntryHeader.clear();
    task.vecEntryData.clear();
}

// Returns false when the command ends (with -1).
bool Bandwidth(PcieRun& run, size_t i, zvtools::CSMI* smi, std::string& message, bool& skipDie)
{
    CTask& task = run.task;
    const int kind = static_cast<int>(smi->m_nChipType);
    Title(run, "Pcie bandwidth get results of", false);
    task.vecEntryHeader.clear();
    task.BuildDieEntry(static_cast<unsigned>(i), &smi->GetDevInfo());
    // The whole operation set of the run is passed as the mask.
    const std::vector<unsigned long long> counters = smi->GetPcieBandWidth(static_cast<unsigned>(run.ops.to_ulong()));
    // Fewer than two counters: a kx9 die is marked failed and its remaining operations are skipped
    // while the walk goes on; any other die ends the command.
    if (counters.size() < 2) {
        std::cout << "[Function Error] "
                  << "Bind width Error." << std::endl;
        task.vecEntryHeader.clear();
        if (kind == 1) {
            skipDie = true;
            return true;
        }
        return false;
    }
    uint64_t up = 0, down = 0;
    // kx9 counters are taken as the bandwidth itself; for other chips they are cumulative and the
    // rate is their rise since the sample taken before the walk.
    if (kind == 1) {
        up = counters[0];
        down = counters[1];
    } else {
        const uint64_t elapsed = NowNs() - run.startNs;
        uint64_t first[2] = {0, 0};
        // A die without a full slot in firstCounters counts from zero.
        if ((i + 1) * smi::kPcieSampleBytes <= run.firstCounters.size())
            std::memcpy(first, run.firstCounters.data() + i * smi::kPcieSampleBytes, sizeof first);
        // A counter that did not rise gives 0. Worked: first 1000, now 501000, 1 s elapsed: delta
        // 500000 gives 500000*4/1e9*1024 = 2.048, so 2.
        up = Rate(counters[0] > first[0] ? counters[0] - first[0] : 0, elapsed);
        down = Rate(counters[1] > first[1] ? counters[1] - first[1] : 0, elapsed);
    }
    const std::string upText = task.pDataFormat->FormatBandwidth(up);
    const std::string downText = task.pDataFormat->FormatBandwidth(down);
    message += "\nUpstream (read from DDR) bandwidth: " + upText + " \n";
    message += "Downstream (write to DDR) bandwidth: " + downText + " \n";
    // The chip kinds use different entry keys: the kx5 keys end in a colon and a blank.
    if (kind == 1) {
        task.vecEntryData.emplace_back("Upstream (read from DDR)  bandwidth", upText);
        task.vecEntryData.emplace_back("Downstream (write to DDR) bandwidth", downText);
    } else {
        task.vecEntryData.emplace_back("Upstream (read from DDR)  bandwidth: ", upText);
        task.vecEntryData.emplace_back("Downstream (write to DDR) bandwidth: ", downText);
    }
    task.vecEntryData.emplace_back("param", "bw");
    task.pDataFormat->AppendEntry("pcie", task.vecEntryHeader, task.vecEntryData, false);
    Print(task, kind);
    return true;
}

// False when the reading failed (reported).
bool DdrBandwidth(PcieRun& run, size_t i, zvtools::CSMI* smi)
{
    // Only kx9 dies print the banner and title.
    if (smi->m_nChipType == 1) Title(run, "DDR bandwidth get results of", true);
    DeviceEntry(run.task, static_cast<int>(i), smi);
    // totals starts as two zeros; it is printed only when the call returns 0 and still holds at
    // least two values.
    std::vector<uint64_t> totals(2, 0);
    if (smi->GetDDRBandwidth(static_cast<unsigned>(run.ops.to_ulong()), totals) == 0 && totals.size() >= 2) {
        CSmiDataFormat& fmt = *run.task.pDataFormat;
        std::cout << std::right << "\nUpstream (read from DDR)  bandwidth:" << std::setw(12)
                  << fmt.FormatBandwidth(totals[0]) << "\n"
                  << "Downstream (write to DDR) bandwidth:" << std::setw(12) << fmt.FormatBandwidth(totals[1])
                  << std::endl;
        return true;
    }
    std::cout << "\nGet DDR bandwidth failed!\n" << std::endl;
    return false;
}

// The printer of the reading operations (firmware versions, heartbeat, BAR
// status) of one die.
int ShowResult(PcieRun& run, int kind)
{
    CTask& task = run.task;
    task.vecEntryData.clear();
    // Every reading section whose bit is set is built from what the run holds at this moment, and
    // vecEntryData is not cleared between sections, so later sections also carry the earlier
    // pairs.
    if (run.ops.test(kFwVersion)) {
        for (const VersionField& f : kVersionFields) {
            const char* key = kind == 1 ? f.kx9 : f.kx5;
            if (key == nullptr) continue;
            const char* text = run.fwVersion.data() + f.offset;
            // strnlen is bounded by the bytes left after the offset, e.g. 4096-640=3456 for PHY,
            // so a text without a zero byte stops at the buffer end.
            task.vecEntryData.emplace_back(key, std::string(text, strnlen(text, kFwVersionBytes - f.offset)));
        }
        task.vecEntryData.emplace_back("param", "fwver");
        task.pDataFormat->AppendEntry("pcie", task.vecEntryHeader, task.vecEntryData, false);
    }
    if (run.ops.test(kHeartbeat)) {
        if (run.heartbeat.empty()) {
            std::cout << "[Function Error] "
                      << "Get heartbeart failed." << std::endl;
            return -1;
        }
        const char* const* names = kind == 1 ? kHeartbeatKx9 : kHeartbeatKx5;
        const size_t count = kind == 1 ? std::size(kHeartbeatKx9) : std::size(kHeartbeatKx5);
        // Stops at the shorter of the name list and the reading.
        for (size_t n = 0; n < count && n < run.heartbeat.size(); ++n)
            task.vecEntryData.emplace_back(names[n], std::to_string(run.heartbeat[n]));
        task.vecEntryData.emplace_back("param", "heartbeat");
        task.pDataFormat->AppendEntry("pcie", task.vecEntryHeader, task.vecEntryData, false);
    }
    if (run.ops.test(kBarStatus)) {
        if ((kind == 1 && run.kx9Bars.empty()) || (kind != 1 && run.kx5Bars.empty())) {
            std::cout << "[Function Error] "
                      << "Get bar status failed." << std::endl;
            return -1;
        }
        if (kind == 1) {
            // kx9: at most seven records, each shown by its word[4].
            for (size_t n = 0; n < run.kx9Bars.size() && n < 7; ++n)
                task.vecEntryData.emplace_back("bar" + std::to_string(n) + " addr",
                                               std::to_string(run.kx9Bars[n].word[4]));
        } else {
            // kx5: records of ten words, word 4 of each, at most six; record 5 needs at least 55
            // words.
            for (size_t n = 0; n < 6 && n * 10 + 4 < run.kx5Bars.size(); ++n)
                task.vecEntryData.emplace_back("bar" + std::to_string(n) + " addr",
                                               std::to_string(run.kx5Bars[n * 10 + 4]));
        }
        task.vecEntryData.emplace_back("param", "barstatus");
        task.pDataFormat->AppendEntry("pcie", task.vecEntryHeader, task.vecEntryData, false);
    }
    Print(task, kind);
    return 0;
}

enum class Walk { kNext, kStopOk, kFail };

// Runs one action on die i: root check, die check, title, the device call with the run's mask, the
// device entry, then the result text appended to message and the whole message printed.
Walk RunAction(PcieRun& run, const ActionOp& a, size_t i, zvtools::CSMI* smi, zvtools::CDevice* card,
               std::string& message)
{
    // The exception leaves RunAction, and ExecCmd's handlers turn it into -1.
    if (a.rootText != nullptr && smi::CurrentUid() != 0) throw zvtools::CCommandRootAuthority(a.rootText);
    // kStopOk makes ExecCmd leave both loops without changing status, so the command can still
    // return 0.
    if (a.dieCheck && SmiDeviceSelect()->bDieParam && !ExtendedDie(card)) {
        std::cout << "This command not support die param, please exec --help to check.\n";
        return Walk::kStopOk;
    }
    Title(run, a.title, true);
    const unsigned mask = static_cast<unsigned>(run.ops.to_ulong());
    if (a.entryFirst) DeviceEntry(run.task, static_cast<int>(i), smi);
    // kExec ignores the call's return, so result stays 0 and the success text is used.
    long long result = 0;
    switch (a.op) {
        case kReset:
            result = smi->SetPcieReset(mask);
            break;
        case kReboot:
            result = smi->SetPcieReboot(mask);
            break;
        case kBoot:
            result = smi->SetPcieBoot(mask);
            break;
        case kExec:
            smi->SetPcieExec(mask);
            break;
        case kBarReset:
            result = smi->SetBarReset(mask);
            break;
        case kRebootDdrbw:
            result = smi->SetPcieRebootDdrbw(mask);
            break;
        case kBandwidthTest:
            result = smi->SetPcieBandwidthTest(mask);
            break;
        default:
            break;
    }
    if (!a.entryFirst) DeviceEntry(run.task, static_cast<int>(i), smi);
    // A null failure text means success whatever the result; otherwise a negative result gives the
    // admin message for adminOnly rows returning kNotAdminPf, or the failure text.
    if (a.failure == nullptr || result >= 0)
        message += a.success;
    else if (a.adminOnly && result == kNotAdminPf)
        message += "[ERROR] Only admin pf support this option! \n";
    else
        message += a.failure;
    // message also holds the die's earlier texts, such as the bandwidth lines or earlier actions,
    // so they are printed again here.
    std::cout << message;
    return Walk::kNext;
}

}  // namespace

int CPcie::ExecCmd(std::vector<std::string>& args)
{
    // Being static, the set is also carried from one call to the next, so a later call starts with
    // the bits stored by earlier ones.
    static std::bitset<kOpCount> operations;  // kept from one loop pass to the next
    try {
        if (args.empty()) throw zvtools::CTextException("Input parameter is empty! ");
        const std::string word = args[0];
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        PcieRun run(*this, operations);
        run.json = smi::JsonOutput();
        // Row 0 is matched before the walk so that the bandwidth sample below already sees the
        // bandwidth bit.
        AddMatches(run.ops, word, 0);
        run.startNs = NowNs();
        // One zeroed slot per channel; the sample call fills them only when bandwidth is selected.
        run.firstCounters.assign(channels.size() * smi::kPcieSampleBytes, 0);
        if (run.ops.test(kBandwidth))
            smi::CollectDieSamples(channels, run.firstCounters.data(), run.firstCounters.size(),
                                   smi::kSamplePcieBandwidth, 1000);

        int status = 0;
        bool failed = false;  // a die whose reading failed; the walk goes on
        // A non-zero status ends the walk after a command-ending failure; failed only changes the
        // final result.
        for (size_t i = 0; i < channels.size() && status == 0; ++i) {
            zvtools::CSMI* smi = channels[i];
            if (smi == nullptr) continue;
            const int kind = static_cast<int>(smi->m_nChipType);
            // Each die adds the matches of its chip's row; the set is stored back into the static
            // before the emptiness check.
            AddMatches(run.ops, word, kind == 1 ? 1 : 0);
            operations = run.ops;
            // With no matched operation the exception is caught below and gives -1; with no
            // non-null channel this check is never reached and the result is 0.
            if (run.ops.none()) throw zvtools::CTextException("Please input correct name\n");
            zvtools::CDevice* card = Tree()->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
            std::string message;
            bool stop = false;
            // Operations run in kRunOrder, where boot comes before exec, not in bit order.
            for (int op : kRunOrder) {
                if (!run.ops.test(op)) continue;
                if (op == kBandwidth) {
                    bool skipDie = false;
                    if (!Bandwidth(run, i, smi, message, skipDie)) {
                        status = -1;
                        break;
                    }
                    if (skipDie) {
                        failed = true;  // the other dies are still read
                        break;
                    }
                } else if (op == kDdrBandwidth) {
                    if (!DdrBandwidth(run, i, smi)) failed = true;
                } else if (op == kFwVersion || op == kHeartbeat || op == kBarStatus) {
                    static const char* const kTitles[] = {"Pcie fwversion get results of",
                                                          "Pcie heartbeat get results of",
                                                          "Pcie bar status get results of"};
                    // Picks the title by operation: index 0 for fwversion, 1 for heartbeat, 2 for
                    // bar status.
                    Title(run, kTitles[op == kFwVersion ? 0 : op == kHeartbeat ? 1 : 2], true);
                    vecEntryHeader.clear();
                    BuildDieEntry(static_cast<unsigned>(i), &smi->GetDevInfo());
                    const unsigned mask = static_cast<unsigned>(run.ops.to_ulong());
                    if (op == kFwVersion) {
                        // Cleared so that a version text shorter than the previous die's leaves no
                        // old bytes behind.
                        std::fill(run.fwVersion.begin(), run.fwVersion.end(), 0);
                        if (smi->GetFwVersion(run.fwVersion.data(), kFwVersionBytes) < 0) {
                            std::cout << "[Function Error] "
                                      << "Pcie fw version failed" << std::endl;
                            status = -1;
                            break;
                        }
                    } else if (op == kHeartbeat) {
                        run.heartbeat = smi->GetHeartBeat(mask);
                    } else if (kind == 1) {
                        run.kx9Bars = smi->GetKx9BarStatus(mask);
                    } else {
                        run.kx5Bars = smi->GetBarStatus(mask);
                    }
                    ShowResult(run, kind);
                } else {
                    for (const ActionOp& a : kActions) {
                        if (a.op != op) continue;
                        // Each row with this op is run; kStopOk ends this die and the walk over
                        // the later dies.
                        if (RunAction(run, a, i, smi, card, message) == Walk::kStopOk) stop = true;
                    }
                    if (stop) break;
                }
            }
            if (stop) break;
        }
        // A failed die gives -1 even when status stayed 0.
        return failed ? -1 : status;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
        return -1;
    } catch (...) {
        return -1;
    }
}
