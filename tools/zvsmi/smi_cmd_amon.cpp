// amon: the live monitor of the AI models loaded on the selected dies.
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_output.h"
#include "smi_tasks.h"
#include "zvtools_console.h"
#include "zvtools_exception.h"
#include "zvtools_property_check.h"
#include "zvtools_smi.h"
#include "zvtools_zvcc.h"

namespace {

const char kNoModel[] = "No AI model runing !!!";

// Ends the monitor after a die was refused (the message is already printed).
struct RefusedDie {};
// Ends the monitor when the runtime that lists the models cannot be loaded
// (the message is already printed): no list is no answer.
struct RuntimeMissing {};

std::vector<std::string> ModelRows(CTask& task, const std::vector<zvtools::CSMI*>& channels)
{
    const bool json = SmiDeviceSelect()->bJson;
    std::vector<std::string> result;
    int models = 0;
    for (zvtools::CSMI* smi : channels) {
        if (smi == nullptr) continue;
        std::string reason;
        if (!zvtools_check_func_surpport(static_cast<int>(smi->m_nChipType), "amon", reason, smi->GetVfFlag())) {
            std::cout << "[Function Error] " << reason << " not support this function." << std::endl;
            throw RefusedDie{};
        }
        const std::string die = std::to_string(smi->GetDevId()) + "/" + std::to_string(smi->GetDieId());
        // JSON mode: the pairs of one model go into the task's record and, as
        // one entry, into the pass's document.
        auto record = [&](const std::string& name, const std::string& memory) {
            const CSmiDataFormat::PairList pairs = {{"devId/dieId", die}, {"modleName", name}, {"memUtil", memory}};
            for (const auto& pair : pairs) task.mapEntryData[pair.first] = pair.second;
            task.pDataFormat->AppendEntry("amon", {}, pairs, false);
        };
        std::ostringstream text;
        text << std::right;
        const std::vector<zvtools::ZvccModelInfo_s> list = smi->GetModelInfo();
        if (smi::ReportLibraryLoadFailure("amon")) throw RuntimeMissing{};
        for (const zvtools::ZvccModelInfo_s& m : list) {
            ++models;
            const std::string name(m.name, strnlen(m.name, sizeof m.name));
            const std::string memory = task.pDataFormat->FormatByteSize(m.active);
            if (json) {
                record(name, memory);
                continue;
            }
            text << std::setw(5) << smi->GetDevId() << "/" << smi->GetDieId() << std::setw(64) << name << std::setw(16)
                 << memory << "\n";
        }
        if (list.empty() && json) record("N/A", "N/A");
        if (!text.str().empty()) result.push_back(text.str());
    }
    if (models == 0 && !json) result.push_back(kNoModel);
    if (json) result.insert(result.begin(), task.pDataFormat->TakePassDocument());
    return result;
}

}  // namespace

int CAIModelMonitor::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (!args.empty()) throw zvtools::CTextException("Input parameter of 'amon' should be empty.");
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        pDataFormat->jsonEntries.Clear();  // a pass's document holds its own entries only
        std::vector<std::string> header;
        if (!SmiDeviceSelect()->bJson)
            header = {"AI Model Monitor of AIC",
                      "aic/die    name                                                           using memory",
                      std::string(86, '-')};
        std::function<std::vector<std::string>(int)> producer = [this, &channels](int) {
            return ModelRows(*this, channels);
        };
        smi::RunMonitorDashboard(header, producer);
        return 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << "\n";
        return -1;
    } catch (const RuntimeMissing&) {
        return -1;
    } catch (...) {
        return -1;
    }
}
