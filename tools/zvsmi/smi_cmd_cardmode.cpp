// getfanspeed: fan duty cycle and speed of fan-controlled cards.
// getcardmode: the box mode of each card (getboardinfo in box mode).
// setcardmode: writes the box codes of a box mode into every die's
// product-information record, after a confirmation.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "smi_cmd_physical.h"
#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_names.h"
#include "smi_tasks.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_property_check.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace {

// Asks for both readings; the result is used only when it has at least two values, with the duty
// cycle first.
constexpr unsigned kFanUnit = 0x3;  // duty cycle and speed
// Bytes read from each die's product-information block: the version tag sits in the first 4 bytes
// and the record's card type in the 16 after them.
constexpr unsigned kProductRecord = 108;
// Flash address of the box codes, which take 4 bytes per die and are written in one call, so a
// 2-die card writes 8 bytes.
constexpr uint64_t kBoxCodeAddress = 92;
constexpr unsigned kBoxCodeBytes = 4;  // per die

// Selector of the flash blocks named `name` (1 shifted by each position).
uint32_t BlockSelector(const char* name)
{
    // Each position whose name matches sets its bit, e.g. matches at positions 1 and 3 give 0xA.
    // Positions past 31 are never looked at, so the shift stays inside 32 bits, and no match gives
    // 0.
    uint32_t selector = 0;
    for (size_t i = 0; i < SPI_BLOCK_NAME.size() && i < 32; ++i)
        if (zvtools::icasecompare(SPI_BLOCK_NAME[i], name)) selector |= 1u << i;
    return selector;
}

bool CardModeIsVirtualFunction(const zvtools_v2_device_info_s& info)
{
    // A die counts as a virtual function only when it is flagged virtual and not physical; the
    // support check receives this flag.
    return info.dev_vfpf_flag.is_physfn == 0 && info.dev_vfpf_flag.is_virtfn == 1;
}

template <size_t N>
std::string CardModeField(const char (&text)[N])
{
    // Copies up to the first NUL or all N bytes, so a field that fills its whole array is still
    // read in bounds.
    return std::string(text, strnlen(text, N));
}

}  // namespace

// Reads duty cycle and speed for each selected die and prints one entry per die. A null entry ends
// the whole command. An unsupported card or a short reading counts as a failure and the loop goes
// on, so the result is -1 if any die failed.
int CGetFanSpeed::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (!args.empty()) throw zvtools::CTextException("Input parameter should be empty.\n ");
        if (!smi::JsonOutput()) std::cout << "Get fan speed of " << std::endl;
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        int failed = 0;
        for (size_t i = 0; i < channels.size(); ++i) {
            zvtools::CSMI* smi = channels[i];
            if (smi == nullptr) throw zvtools::CTextException("No device found in system");
            // The header is built fresh for each die so the entry carries only this die's
            // identity.
            vecEntryHeader.clear();
            BuildDieEntry(static_cast<unsigned>(i), &smi->GetDevInfo());
            const std::string cardType = smi->GetCardText();
            if (zvtools_get_fan_func_support_flag(cardType.c_str()) == 0) {
                std::cout << "[Function Error] "
                          << "Current cardType is: " << cardType << " in device " << smi->GetDevId()
                          << ". Only KT3/KT3Y/KT3K/KT3M card support this command.\n"
                          << std::flush;
                vecEntryHeader.clear();
                ++failed;
                continue;
            }
            const std::vector<unsigned> fan = smi->GetFanSpeed(kFanUnit);
            if (fan.size() < 2) {
                std::cout << "GetFanSpeed fail.\n" << std::endl;
                vecEntryHeader.clear();
                ++failed;
                continue;
            }
            vecEntryData.clear();
            vecEntryData.emplace_back("DutyCycle(%)", std::to_string(fan[0]));
            vecEntryData.emplace_back("Speed(rpm)", std::to_string(fan[1]));
            pDataFormat->AppendEntry("getfanspeed", vecEntryHeader, vecEntryData, false);
            smi::PrintWithChip(0, "getfanspeed", pDataFormat);
            vecEntryHeader.clear();
            vecEntryData.clear();
        }
        return failed == 0 ? 0 : -1;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
    }
    // Cleared on every failing exit so no partly built entry outlives the call.
    vecEntryHeader.clear();
    vecEntryData.clear();
    return -1;
}

// The box mode comes from a board-information task of its own, run in box mode.
int CGetCardMode::ExecCmd(std::vector<std::string>& args)
{
    CGetGetBoardInfo board;
    // Results are reported per die; the true passed below selects box mode.
    board.nDeviceLevel = kLevelDie;
    return smi::RunBoardInfo(board, args, true);
}

// Requires one mode argument, at least one die, and the same die count on every card, all checked
// before any write. Each card must support the command and have a box code of exactly 4 bytes per
// die for the mode. Then, on each die whose record is tagged V2 and whose card type allows the
// mode, the code is written after a single confirmation.
int CSetCardMode::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (args.size() != 1)
            throw zvtools::CTextException("Input parameter is error! Use zvsmi setcardmode --help for deep insight");
        const std::string& mode = args[0];
        const std::vector<zvtools::CDevice*> cards = vecDevList;
        const uint32_t readBlock = BlockSelector("ProductInfo");
        if (readBlock == 0) throw zvtools::CTextException("Please input correct module name.\n");
        if (cards.empty() || cards.front() == nullptr) throw zvtools::CTextException("Device is null.");
        const int dies = cards.front()->GetDieNum();
        if (dies <= 0) throw zvtools::CTextException("No Find die information");
        for (zvtools::CDevice* card : cards) {
            // A null card also fails here, and its message then shows dev id 0.
            if (card == nullptr || card->GetDieNum() != dies) {
                throw zvtools::CTextException("The die number is inconsistent. Check the die number in dev id is " +
                                              std::to_string(card != nullptr ? card->GetDeviceInfo().dev_id : 0u));
            }
        }
        const CSmiDeviceSelect* sel = SmiDeviceSelect();
        const bool force = sel->m_tArgInfo.bForce;
        // With --force the ProductInfo block is written, otherwise ProductInfo-Bbox; the restart
        // note at the end appears only after forced writes.
        const uint32_t writeBlock = BlockSelector(force ? "ProductInfo" : "ProductInfo-Bbox");
        bool confirmed = false;
        bool anySuccess = false;
        int failed = 0;
        int cardIndex = 0;
        std::vector<uint8_t> record(kProductRecord, 0);
        for (zvtools::CDevice* card : cards) {
            const zvtools_v2_device_info_s& info = card->GetDeviceInfo();
            std::string reason;
            if (!zvtools_check_func_surpport(static_cast<int>(info.board_type), "setcardmode", reason,
                                             CardModeIsVirtualFunction(info))) {
                std::cout << "[Function Error] " << reason << " not support this function." << std::endl;
                ++failed;
                continue;
            }
            const std::string cardType = CardModeField(info.card_type);
            const char* code = zvtools_get_bbox_type_forsmi(dies, mode.c_str(), cardType.c_str());
            // The code must cover every die, e.g. 3 dies need a 12-character code.
            if (code == nullptr || std::strlen(code) != kBoxCodeBytes * static_cast<unsigned>(dies)) {
                std::cout << "[Function Error] "
                          << "Input parameter is error or die number is incorrect! Use zvsmi setcardmode --help for "
                             "deep insight."
                          << std::endl;
                ++failed;
                continue;
            }
            // Each card reports the outcome of its own writes.
            bool success = false;
            for (zvtools::CDie* die : card->DieListUnlocked()) {
                zvtools::CSMI* smi = die != nullptr ? die->GetSmi() : nullptr;
                if (smi == nullptr) {
                    ZV_LOG(zvtools::ERROR, "[%s:] the smi is mull \n");
                    continue;
                }
                // The device entry and the messages are made only for die 0, so each card is
                // described once.
                const bool first = smi->GetDieId() == 0;
                if (first) {
                    const int32_t entry[2] = {smi::ChipKindOf(smi), card->GetCardIndex()};
                    BuildDeviceEntry(cardIndex++, &smi->GetDevInfo(), entry);
                }
                std::fill(record.begin(), record.end(), 0);
                smi->SpiRegRead(0, reinterpret_cast<char*>(record.data()), kProductRecord, readBlock);
                const char* text = reinterpret_cast<const char*>(record.data());
                // The tag is compared up to its first NUL within 4 bytes.
                if (!zvtools::icasecompare(std::string(text, strnlen(text, 4)), "V2")) {
                    if (first) std::cout << "The card version  is not V2  . Check the card version" << std::endl;
                    continue;
                }
                const std::string recordType(text + 4, strnlen(text + 4, 16));
                if (!zvtools_check_bboxmode_by_cardtype(dies, recordType.c_str(), mode.c_str())) {
                    if (first) {
                        std::cout << "[Function Error] "
                                  << "Input parameter error! Please run --help to check." << std::endl;
                    }
                    continue;
                }
                // Asked once, right before the first write; declining returns -1 with nothing
                // written.
                if (!confirmed) {
                    if (!ConfirmCommand("setcardmode")) return -1;
                    confirmed = true;
                }
                // Every die receives the card's whole code string.
                std::vector<char> codes(code, code + kBoxCodeBytes * static_cast<unsigned>(dies));
                const int status =
                    smi->SpiRegWrite(kBoxCodeAddress, codes.data(), static_cast<unsigned>(codes.size()), writeBlock);
                if (status < 0) {
                    std::cout << "[Function Error] "
                              << "Device " << info.dev_id << " Die " << smi->GetDieId() << " set card mode failed!"
                              << std::endl;
                    // success holds the result of the card's last write, while an earlier die's
                    // failure stays counted in failed. A card where no die reached a write also
                    // reports failure.
                    success = false;
                    ++failed;
                } else {
                    success = true;
                }
            }
            std::cout << (success ? "Success!" : "Failed to set bbox mode!") << std::endl;
            // A failed card is counted once more on top of its dies' own counts; any nonzero count
            // makes the result -1.
            if (!success) ++failed;
            anySuccess = anySuccess || success;
        }
        if (anySuccess && force) {
            std::cout << "\33[0;1;33m"
                      << "Note: The function takes effect only after the system is restarted."
                      << "\33[0m" << std::endl;
        }
        return failed == 0 ? 0 : -1;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
    }
    return -1;
}
