// pmon: the live process monitor, the processes using each selected die
// with their memory and, on kx5 dies, their share of the video codecs.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_output.h"
#include "smi_pmon.h"
#include "smi_sampler.h"
#include "smi_signal.h"
#include "smi_tasks.h"
#include "smi_tree.h"
#include "zvtools_console.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_runtime_info.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_zvcc.h"

namespace {

constexpr int kWindowBytes = 67108864;
constexpr size_t kWindowSize = kWindowBytes;
constexpr unsigned kPmonClockCount = 25;
constexpr unsigned kPmonClockMask = (1u << 25) - 1;
enum PmonClock { kPmonVclk = 2, kPmonEclk = 3, kPmonDclk = 4 };

const char kNoProcess[] = "No process runing !!!";
const char kPmonHeadKx9[] =
    "aic  pck_id(die)  devid      pid                         command              using_memory   in_container   "
    "%enc   %dec";
const char kPmonHeadKx5[] =
    "aic  pck_id(die)  devid      pid                         command             %using_memory   in_container   "
    "%enc   %dec";
static_assert(sizeof(kPmonHeadKx9) - 1 == 119 && sizeof(kPmonHeadKx5) - 1 == 119, "pmon header width");

// Process names come from other users' processes: control characters are
// not passed to the terminal.
std::string Printable(std::string text)
{
    for (char& c : text)
        if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
    return text;
}

std::string Percent2(double v)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision(2) << v;
    return s.str();
}

// One snapshot of the driver's window: a zero-filled buffer of the window's
// size and how much of it the last read may have written.
struct Window {
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> bytes;
    int length = 0;    // valid bytes of the last read
    size_t dirty = 0;  // bytes from the front that may differ from zero
};

// Ends the monitor when the runtime that lists the processes cannot be
// loaded (the message is already printed): no list is no answer.
struct PmonRuntimeMissing {};

// State kept across the refreshes of one run.
struct ProcessMonitorState {
    CTask* task = nullptr;
    std::vector<zvtools::CSMI*> channels;
    Window older, newer;
    bool first = true;
};

// Reads the window into `w`. Only what an earlier read may have written is
// cleared first (the rest of the buffer has stayed zero since calloc), so a
// refresh costs what the driver hands over, not the window's 64 MiB.
void ReadWindow(Window& w)
{
    w.length = 0;
    if (!smi::ClearUnlessStopped(w.bytes.get(), w.dirty)) return;  // stopping: nothing is read
    w.dirty = kWindowSize;                                         // until the read says how much it wrote
    int n = zvtools_read_device_sharedmem_once(w.bytes.get(), kWindowBytes, 0);
    if (n < 1) ZV_LOG(zvtools::DEBUG, "[%s:] Get no video data from share memory");
    if (n > kWindowBytes) n = kWindowBytes;
    // A read that succeeded wrote its count word and the count's bytes.
    if (n >= 0 && static_cast<size_t>(n) + sizeof(uint32_t) <= kWindowSize)
        w.dirty = static_cast<size_t>(n) + sizeof(uint32_t);
    w.length = n;
}

// JSON mode: the pairs of one process go into the task's record and, as one
// entry, into the pass's document.
void RecordProcess(CTask& task, const CSmiDataFormat::PairList& pairs)
{
    for (const auto& pair : pairs) task.mapEntryData[pair.first] = pair.second;
    task.pDataFormat->AppendEntry("pmon", {}, pairs, false);
}

void Sample(ProcessMonitorState& st)
{
    if (st.first) {
        ReadWindow(st.older);
        st.first = false;
        smi::PauseMs(100);
    } else {
        // The newer snapshot becomes the older one; its buffer is read anew.
        std::swap(st.older, st.newer);
    }
    ReadWindow(st.newer);
}

// The rows of one kx5 die (host processes, then container processes).
int Kx5Rows(ProcessMonitorState& st, zvtools::CSMI* smi, std::ostringstream& text)
{
    CTask& task = *st.task;
    CSmiDataFormat& fmt = *task.pDataFormat;
    const bool json = SmiDeviceSelect()->bJson;
    const std::vector<zvtools::ZvccProcInfo_s> procs = smi->GetProcessInfo();
    if (smi::ReportLibraryLoadFailure("pmon")) throw PmonRuntimeMissing{};
    memory_info_s info{};
    smi->GetMemory(info);
    const uint64_t dieTotal = info.physical != 0 ? info.physical : info.total;
    const std::vector<unsigned long long> clocks = smi->GetFrequecy(kPmonClockMask, kPmonClockCount);
    auto clock = [&](size_t n) -> uint64_t {
        return n < clocks.size() ? static_cast<uint32_t>(clocks[n]) : 0;
    };
    const uint64_t eclk = clock(kPmonEclk), vclk = clock(kPmonVclk), dclk = clock(kPmonDclk);

    unsigned dieIndex = smi->GetDieIndex();
    if (zvtools::CDie* die = Tree()->GetDiePtrByIndex(static_cast<int>(dieIndex))) dieIndex = die->GetDieIndex();
    const int32_t dieNo = static_cast<int32_t>(dieIndex & 0xFF);
    const int32_t deviceNo = static_cast<int32_t>((dieIndex >> 8) & 0xFFFF);

    smi::CodecTotals totals;
    for (const smi::WindowProcess& p : smi::GetSharedMemoryProcesses(st.older.bytes.get(), st.older.length)) {
        const auto before = smi::GetProcessChannels(st.older.bytes.get(), st.older.length, p.pid, p.level, p.ns);
        const auto after = smi::GetProcessChannels(st.newer.bytes.get(), st.newer.length, p.pid, p.level, p.ns);
        smi::CalcCodecUtilisation(before, after, p.pid, p.level, p.ns, deviceNo, dieNo, eclk, vclk, dclk, totals);
    }
    const std::string die = std::to_string(smi->GetDevId()) + "/" + std::to_string(smi->GetDieId());
    // The codec cells of a process, taken in row order in both modes: each
    // share taken weighs on the shares taken after it.
    auto codecCells = [&](int32_t pid, uint32_t level, uint64_t ns) {
        const double enc = smi::CappedShare(totals.enc, totals.encTotal, pid, level, ns);
        const double dec = smi::CappedShare(totals.dec, totals.decTotal, pid, level, ns);
        ZV_LOG(zvtools::DEBUG, "[%s:] enc util total: %lf, dec util total: %lf", totals.encTotal, totals.decTotal);
        return std::make_pair(eclk == 0 ? std::string("N/A") : Percent2(enc),
                              dclk == 0 ? std::string("N/A") : Percent2(dec));
    };
    auto row = [&](int32_t pid, uint32_t level, uint64_t ns, const std::string& name, const std::string& mem) {
        const auto cells = codecCells(pid, level, ns);
        text << std::setw(3) << smi->GetDevId() << std::setw(12) << smi->GetDieId() << std::setw(7) << "N/A"
             << std::setw(10) << pid << std::setw(32) << name << std::setw(26) << mem << std::setw(15)
             << (level == 0 ? "NO" : "YES") << std::setw(7) << cells.first << std::setw(7) << cells.second << "\n";
    };
    int counted = 0;
    for (const zvtools::ZvccProcInfo_s& p : procs) {
        const std::string name = Printable(p.Name);
        if (json) {
            codecCells(static_cast<int32_t>(p.id), p.level, p.ns);  // weighs on the container processes' shares
            RecordProcess(task, {{"devId/dieId", die},
                                 {"procId", std::to_string(static_cast<int32_t>(p.id))},
                                 {"procName", name},
                                 {"memUtil", fmt.FormatByteSize(p.Mem)}});
        } else {
            const std::string mem = dieTotal == 0 ? "N/A" : fmt.FormatUsagePercent(dieTotal, dieTotal - p.Mem);
            row(static_cast<int32_t>(p.id), p.level, p.ns, name, mem);
        }
        ++counted;
    }
    // Processes of other pid namespaces: the window names them, the runtime
    // does not (no name, no memory).
    zvtools_current_process_info_s self{};
    zvtools_get_current_process_info(smi->GetDieIndex(), &self);
    const std::vector<smi::WindowProcess> containers =
        smi::GetContainerProcesses(st.older.bytes.get(), st.older.length, self.level, self.ns);
    if (json && procs.empty() && containers.empty())
        RecordProcess(task, {{"devId/dieId", die}, {"procId", "N/A"}, {"procName", "N/A"}, {"memUtil", "N/A"}});
    for (const smi::WindowProcess& p : containers) {
        if (!json) {
            row(p.pid, p.level, p.ns, "N/A", "N/A");
            continue;
        }
        const auto cells = codecCells(p.pid, p.level, p.ns);
        RecordProcess(task, {{"devId/dieId", die},
                             {"procId", std::to_string(p.pid)},
                             {"procName", "N/A"},
                             {"memUtil", "N/A"},
                             {"inContainer", p.level == 0 ? "NO" : "YES"},
                             {"encUtil", cells.first},
                             {"decUtil", cells.second}});
    }
    return counted;
}

int Kx9Rows(ProcessMonitorState& st, zvtools::CSMI* smi, std::ostringstream& text, int& lastAic)
{
    CSmiDataFormat& fmt = *st.task->pDataFormat;
    const std::vector<zvtools::ZvccProcInfo_s> procs = smi->GetProcessInfo();
    if (smi::ReportLibraryLoadFailure("pmon")) throw PmonRuntimeMissing{};
    zvtools::CDevice* card = Tree()->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
    const int aic = card != nullptr ? card->GetCardIndex() : static_cast<int>(smi->GetDevId());
    if (SmiDeviceSelect()->bJson) {
        // Every entry names its card and package, also where the table
        // leaves them blank under the card's first row.
        for (const zvtools::ZvccProcInfo_s& p : procs) {
            RecordProcess(*st.task, {{"aicId", std::to_string(aic)},
                                     {"pkgId", std::to_string(static_cast<int>(smi->m_zcSysCfg[8]))},
                                     {"devId", std::to_string(smi->GetDevId())},
                                     {"procId", std::to_string(static_cast<int32_t>(p.id))},
                                     {"procName", Printable(p.Name)},
                                     {"memUtil", fmt.FormatByteSize(p.Mem)},
                                     {"inContainer", p.level == 0 ? "NO" : "YES"},
                                     {"encUtil", "N/A"},
                                     {"decUtil", "N/A"}});
        }
        return static_cast<int>(procs.size());
    }
    for (const zvtools::ZvccProcInfo_s& p : procs) {
        if (aic == lastAic) {
            text << std::setw(15) << " " << std::setw(7) << smi->GetDevId();
        } else {
            if (aic != 0) text << std::string(119, '-') << "\n";
            text << std::setw(3) << aic << std::setw(12) << static_cast<int>(smi->m_zcSysCfg[8]) << std::setw(7)
                 << smi->GetDevId();
            lastAic = aic;
        }
        text << std::setw(10) << static_cast<int32_t>(p.id) << std::setw(32) << Printable(p.Name) << std::setw(26)
             << fmt.FormatByteSize(p.Mem) << std::setw(15) << (p.level == 0 ? "NO" : "YES") << std::setw(7) << "N/A"
             << std::setw(7) << "N/A"
             << "\n";
    }
    return static_cast<int>(procs.size());
}

std::vector<std::string> RefreshPmon(ProcessMonitorState& st)
{
    Sample(st);
    const bool json = SmiDeviceSelect()->bJson;
    std::vector<std::string> result;
    int counted = 0, lastAic = -1;
    for (zvtools::CSMI* smi : st.channels) {
        if (smi == nullptr) continue;
        std::ostringstream text;
        text << std::right;
        if (smi->m_nChipType == 1)
            counted += Kx9Rows(st, smi, text, lastAic);
        else
            counted += Kx5Rows(st, smi, text);
        if (!text.str().empty()) result.push_back(text.str());
    }
    if (counted == 0 && !json) result.push_back(kNoProcess);
    // In JSON mode every row is an entry of the pass's document: no text.
    if (json) result.insert(result.begin(), st.task->pDataFormat->TakePassDocument());
    return result;
}

}  // namespace

int CProcessMonitor::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (!args.empty()) throw zvtools::CTextException("Input parameter of 'pmon' should be empty.");
        ProcessMonitorState st;
        st.task = this;
        st.channels = vecSmiList;
        pDataFormat->jsonEntries.Clear();  // a pass's document holds its own entries only
        std::vector<std::string> header;
        if (!SmiDeviceSelect()->bJson) {
            const bool kx9 =
                !st.channels.empty() && st.channels.front() != nullptr && st.channels.front()->m_nChipType == 1;
            header = {"Process Monitor of AIC", kx9 ? kPmonHeadKx9 : kPmonHeadKx5, std::string(119, '-')};
        }
        // calloc: the pages stay untouched until the driver writes to them.
        st.older.bytes.reset(static_cast<uint8_t*>(std::calloc(1, kWindowSize)));
        st.newer.bytes.reset(static_cast<uint8_t*>(std::calloc(1, kWindowSize)));
        if (!st.older.bytes || !st.newer.bytes) {
            std::cout << "malloc share memory buffer failed!\n";
            return -1;
        }
        std::function<std::vector<std::string>(int)> producer = [&st](int) {
            return RefreshPmon(st);
        };
        smi::RunMonitorDashboard(header, producer);
        return 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << "\n";
        return -1;
    } catch (const PmonRuntimeMissing&) {
        return -1;
    } catch (...) {
        return -1;
    }
}
