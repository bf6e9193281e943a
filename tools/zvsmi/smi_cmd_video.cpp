// Video engines of the selected dies: the multi-core working mode
// (getvideomulticore, setvideomulticore) and the load-balance weights (video).
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "smi_cmd_physical.h"
#include "smi_data_format.h"
#include "smi_tasks.h"
#include "smi_tree.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_property_check.h"
#include "zvtools_console.h"
#include "zvtools_services.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace {

// Operations of "video", by bit.
const char* const kVideoOps[] = {"resetbalance", "getbalance"};
// Bit positions match the order of kVideoOps: "resetbalance" is bit 0 and "getbalance" is bit 1.
constexpr uint32_t kResetBalance = 1u << 0;
[[maybe_unused]] constexpr uint32_t kGetBalance = 1u << 1;

// The balance record: header words and the four weight tables of one packed
// 9-byte entry per die sequence number (the weight at entry byte 4).
constexpr size_t kSeqOffset = 8;
// Word offsets in the record: the sequence number at 8, the video type at 12 and the operation (1
// reset, 0 get) at 16.
constexpr size_t kTypeOffset = 12;
constexpr size_t kOpOffset = 16;
// Each table holds 512 entries of 9 bytes, or 4608 bytes: 20 + 4608 = 4628, then 9236, then 13844.
// The last table ends at 18452, which the static_assert ties to the record size.
constexpr size_t kEncWeight = 20;
constexpr size_t kDecWeight = 4628;
constexpr size_t kEncReal = 9236;
constexpr size_t kDecReal = 13844;
constexpr size_t kEntryBytes = 9;
constexpr size_t kEntries = 512;
constexpr size_t kWeightInEntry = 4;
static_assert(kDecReal + kEntries * kEntryBytes == sizeof(zvtools_video_cmd_s), "four tables fill the record");

constexpr uint32_t kTypeBoth = 2;

// Operation set of "video": filled by the first run and kept.
uint32_t g_videoOps = 0;

// The record's words are packed at unaligned offsets, so they are written and read through memcpy.
void PutU32(zvtools_video_cmd_s& r, size_t offset, uint32_t v)
{
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + offset, &v, 4);
}
uint32_t GetU32(const zvtools_video_cmd_s& r, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&r) + offset, 4);
    return v;
}
// Byte offset of the weight in entry `seq` of a table. For example, seq 3 in the decoder table is
// 4628 + 27 + 4 = 4659.
size_t Weight(size_t table, uint32_t seq) { return table + seq * kEntryBytes + kWeightInEntry; }

// The device entry of a channel (its header in plain output).
void VideoDeviceEntry(CTask& task, unsigned index, zvtools::CSMI* smi)
{
    // The entry pair is the chip kind and the card index, with 0 when the tree does not know the
    // card.
    zvtools::CDevice* card = Tree()->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
    const int32_t entry[2] = {smi::ChipKindOf(smi), card != nullptr ? card->GetCardIndex() : 0};
    task.BuildDeviceEntry(static_cast<int>(index), &smi->GetDevInfo(), entry);
}

// Prints the refusal reason itself, so callers only count the failure.
bool VideoSupported(zvtools::CSMI* smi, const char* word)
{
    std::string reason;
    if (zvtools_check_func_surpport(smi::ChipKindOf(smi), word, reason, smi->GetVfFlag())) return true;
    std::cout << "[Function Error] " << reason << " not support this function." << std::endl;
    return false;
}

struct RecordDeleter {
    void operator()(void* p) const { std::free(p); }
};

struct VideoParams {
    // All-ones weights are sent when the argument is not given; the type defaults to both engines.
    uint32_t weight = 0xFFFFFFFFu;
    uint32_t real = 0xFFFFFFFFu;
    uint32_t type = kTypeBoth;
};

// Refuses non-digit text before parsing, so the two errors tell "not a number" apart from "too
// large".
uint32_t Number(std::string text)
{
    if (!zvtools::isDigitString(text)) throw zvtools::CTextException("Param error, please input a number.");
    unsigned value = 0;
    if (!zvtools::ParseDecimalU32(text, value)) throw zvtools::CTextException("Param error, the number is too large.");
    return value;
}

VideoParams ParseVideoParams(const std::vector<std::string>& args)
{
    VideoParams p;
    // args[0] is the operation, so parameters start at 1. Each must be key=value: "weight=5" sets
    // 5, and "video_type=dec" sets type 1. Pieces after the second "=" are ignored, and an unknown
    // key is refused.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::vector<std::string> pieces = zvtools::splitString(args[i], "=");
        if (pieces.size() < 2) throw zvtools::CTextException("Param error, please input as 'weight=<val>'.");
        const std::string& key = pieces[0];
        const std::string& value = pieces[1];
        if (zvtools::icasecompare(key, "weight")) {
            p.weight = Number(value);
        } else if (zvtools::icasecompare(key, "weight_real")) {
            p.real = Number(value);
        } else if (zvtools::icasecompare(key, "video_type")) {
            if (zvtools::icasecompare(value, "enc")) {
                p.type = 0;
            } else if (zvtools::icasecompare(value, "dec")) {
                p.type = 1;
            } else {
                throw zvtools::CTextException("Param error, please input as 'video_type=enc'.");
            }
        } else {
            throw zvtools::CTextException("Param error, please input as 'weight=<val>'.");
        }
    }
    return p;
}

// Prints one die's answer; false when the exchange failed.
bool ShowBalance(int status, const zvtools_video_cmd_s& r, uint32_t seq)
{
    // The reset bit is checked first, so when it is set the answer is only success or failure and
    // no table is printed.
    if (g_videoOps & kResetBalance) {
        if (status != 0) {
            std::cout << "[General Error]  "
                      << "Reset balance failed." << std::endl;
            return false;
        }
        std::cout << "Reset balance success." << std::endl;
        return true;
    }
    if (status != 0) {
        std::cout << "[General Error]  "
                  << "Get balance failed." << std::endl;
        return false;
    }
    auto u = [](uint32_t v) {
        return std::to_string(v);
    };
    // One table with the die's encoder and decoder rows, read from entry `seq` of the four tables.
    std::vector<std::vector<std::string>> rows = {
        {"line", "-"},
        {"head", "", "Weight", "Real Weight"},
        {"line", "="},
        {"data", "enc", u(GetU32(r, Weight(kEncWeight, seq))), u(GetU32(r, Weight(kEncReal, seq)))},
        {"data", "dec", u(GetU32(r, Weight(kDecWeight, seq))), u(GetU32(r, Weight(kDecReal, seq)))},
        {"line", "-"},
    };
    zvtools::zvtools_print_table_as_readable(rows);
    return true;
}

}  // namespace

int CGetVideoMultiCoreTask::ExecCmd(std::vector<std::string>& args)
{
    try {
        const bool json = smi::JsonOutput();
        if (!json) std::cout << "Get video multicore: " << std::endl;
        if (!args.empty()) throw zvtools::CTextException("Input parameter should be empty.\n");
        // Iterates over a copy of the selected channels. The header entry is rebuilt for each die
        // so that each JSON entry names its own die.
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        int status = 0;
        int failed = 0;
        for (size_t i = 0; i < channels.size(); ++i) {
            zvtools::CSMI* smi = channels[i];
            if (smi == nullptr) continue;
            vecEntryHeader.clear();
            VideoDeviceEntry(*this, static_cast<unsigned>(i), smi);
            if (!VideoSupported(smi, "getvideomilticore")) {
                ++failed;
                continue;
            }
            unsigned mode = 0;
            unsigned jobs = 0;
            // `status` keeps only the last die's answer, while `failed` counts every failure, and
            // either one makes the result -1.
            status = smi->GetVideoMultiCore(mode, jobs);
            if (status != 0) {
                std::cout << "\nVideo multicore work mode get fail." << std::endl;
                ++failed;
            } else if (!json) {
                std::cout << "\nVideo multicore work mode is " << mode << "\nVideo multicore job count is " << jobs
                          << std::endl;
            } else {
                vecEntryData.clear();
                vecEntryData.emplace_back("status", std::to_string(mode));
                vecEntryData.emplace_back("json count", std::to_string(jobs));
                pDataFormat->AppendEntry("getvideomulticore", vecEntryHeader, vecEntryData, false);
            }
        }
        vecEntryHeader.clear();
        vecEntryData.clear();
        if (json) {
            // One document with the entries of the dies read.
            pDataFormat->AttachData();
            PrintJson(pDataFormat->jsonDoc);
            pDataFormat->jsonDoc.Clear();
            pDataFormat->jsonEntries.Clear();
        }
        return status != 0 || failed != 0 ? -1 : 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    }
    return -1;
}

int CSetVideoMultiCoreTask::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (args.size() != 1) throw zvtools::CTextException("Please input 0 or 1.");
        // The leading number, as std::stoi reads it; no number, or one out of
        // range, is refused like any value other than 0 and 1.
        errno = 0;
        char* end = nullptr;
        // strtol accepts a leading number, so "1abc" counts as 1, while "abc", "2" and an
        // overflowing number are refused.
        const long value = std::strtol(args[0].c_str(), &end, 10);
        if (end == args[0].c_str() || errno == ERANGE || (value != 0 && value != 1))
            throw zvtools::CTextException("Please input 0 or 1.");
        std::cout << "Set video multicore: " << std::endl;
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        int failed = 0;
        for (size_t i = 0; i < channels.size(); ++i) {
            zvtools::CSMI* smi = channels[i];
            if (smi == nullptr) continue;
            VideoDeviceEntry(*this, static_cast<unsigned>(i), smi);
            if (!VideoSupported(smi, "setvideomilticore")) {
                ++failed;
                continue;
            }
            // Every supported die gets the same mode; a die's failure is reported and counted
            // without stopping the others.
            const int status = smi->SetVideoMultiCore(static_cast<unsigned>(value));
            if (status != 0) {
                std::cout << "\nFailed in setting the video multi-core working mode to " << value << std::endl;
                ++failed;
            } else {
                std::cout << "\nSucceeded in setting the video multi-core working mode to " << value << std::endl;
            }
        }
        return failed == 0 ? 0 : -1;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    }
    return -1;
}

int CVideoCommandTask::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (args.empty()) throw zvtools::CTextException("Input parameter should not be empty.");
        // Only args[0] selects the operation. g_videoOps is never cleared, so bits set by earlier
        // runs stay set, and reset then wins.
        for (size_t op = 0; op < sizeof(kVideoOps) / sizeof(kVideoOps[0]); ++op) {
            if (zvtools::icasecompare(args[0], kVideoOps[op])) {
                g_videoOps |= 1u << op;
                break;
            }
        }
        if (g_videoOps == 0) throw zvtools::CTextException("Param error.");
        const VideoParams params = ParseVideoParams(args);
        // One record is allocated for the run and reused for each die; it is zeroed before each
        // use so that no entry carries over.
        std::unique_ptr<zvtools_video_cmd_s, RecordDeleter> record(
            static_cast<zvtools_video_cmd_s*>(std::malloc(sizeof(zvtools_video_cmd_s))));
        if (!record) {
            std::cout << "[Function Error] "
                      << "Malloc param buffer failed.\n"
                      << std::flush;
            return -1;
        }
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        int failed = 0;
        for (size_t j = 0; j < channels.size(); ++j) {
            zvtools::CSMI* smi = channels[j];
            if (smi == nullptr) continue;
            VideoDeviceEntry(*this, static_cast<unsigned>(j), smi);
            zvtools_video_cmd_s& r = *record;
            std::memset(&r, 0, sizeof(r));
            // The die's sequence number: the top byte of its die index.
            const uint32_t seq = smi->GetDieIndex() >> 24;
            PutU32(r, kTypeOffset, params.type);
            PutU32(r, kSeqOffset, seq);
            // A reset writes the same weight into both weight tables and the same real weight into
            // both real tables at this die's entry. A get sends only the header words.
            if (g_videoOps & kResetBalance) {
                PutU32(r, Weight(kEncWeight, seq), params.weight);
                PutU32(r, Weight(kDecWeight, seq), params.weight);
                PutU32(r, Weight(kEncReal, seq), params.real);
                PutU32(r, Weight(kDecReal, seq), params.real);
                PutU32(r, kOpOffset, 1);
            } else {
                PutU32(r, kOpOffset, 0);
            }
            // The die answers in the same record, and ShowBalance reads the die's entry back from
            // it.
            const int status = smi->GetVideoBalance(&r);
            if (!ShowBalance(status, r, seq)) ++failed;
        }
        return failed == 0 ? 0 : -1;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
        smi::LogGeneralError();
    }
    return -1;
}
