// Card list: one entry per kx9 function, one entry per kx5 die, printed in
// the list layout of the last card's chip.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "smi_cmd_physical.h"
#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_tasks.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"

namespace {

// A fixed-width text field of a record, up to its first NUL.
template <size_t N>
std::string Field(const char (&text)[N])
{
    // Builds the card list. For each card in vecDevList, a board_type 1 card gives one entry from
    // its device record plus the node names of dies that carry its dev_id, and any other card
    // gives one entry per die matching its dev_id. Entries accumulate in the task's data format
    // under "list" and are printed once at the end, in the layout of the last non-null card's
    // board type. vecEntryData is cleared before each entry, and after the command both
    // vecEntryData and vecEntryHeader are cleared on every path. Field takes the text up to the
    // first NUL, or all N bytes when there is none.
    return std::string(text, strnlen(text, N));
}

std::string OrNA(const std::string& text) { return text.empty() ? "N/A" : text; }

std::string Num(unsigned value) { return std::to_string(value); }

bool IsVirtualFunction(const zvtools_v2_device_info_s& info)
{
    // A function counts as virtual only when is_physfn is zero and is_virtfn is nonzero; both
    // flags set counts as not virtual.
    return info.dev_vfpf_flag.is_physfn == 0 && info.dev_vfpf_flag.is_virtfn != 0;
}

std::string Kx9FunctionType(const zvtools_v2_device_info_s& info)
{
    // The checks run in order, e.g. pfn 0 with pkg_id 2 gives "PF*", and pfn 0 with pkg_id 0 gives
    // "PF**".
    if (IsVirtualFunction(info)) return "VF";
    if (info.sys_cfg.pfn != 0) return "PF";
    if (info.sys_cfg.pkg_id != 0) return "PF*";
    return "PF**";
}

std::string DeviceNode(const zvtools_v2_device_info_s& info)
{
    const std::string name = Field(info.node_kchar.name);
    // An empty name stays empty rather than becoming a bare "/dev/".
    return name.empty() ? name : "/dev/" + name;
}

unsigned DieDeviceId(const zvtools::CDie* die) { return static_cast<unsigned>(die->GetCardId()); }

void AddKx9Card(CTask& task, zvtools::CDevice* card, const std::vector<zvtools::CDie*>& dies)
{
    const zvtools_v2_device_info_s& info = card->GetDeviceInfo();
    const std::string sn = Field(info.unid);
    PairList& d = task.vecEntryData;
    d.clear();
    d.emplace_back("dev_id", Num(info.dev_id));
    d.emplace_back("Name", Field(info.card_type));
    d.emplace_back("Device Node", DeviceNode(info));
    d.emplace_back("PCIE Bus ID", Field(info.pcie_slot));
    d.emplace_back("Universally Unique ID", sn);
    d.emplace_back("Package ID", Num(info.sys_cfg.pkg_id));
    d.emplace_back("Devfn", Num(info.sys_cfg.devfn));
    d.emplace_back("Pfn", Num(info.sys_cfg.pfn));
    d.emplace_back("Vfn", Num(info.sys_cfg.vfn));
    d.emplace_back("Stream ID", Num(info.sys_cfg.stream_id));
    d.emplace_back("PFVF", Kx9FunctionType(info));
    // SN repeats the unique id under a second key.
    d.emplace_back("SN", sn);
    d.emplace_back("AIC", Num(static_cast<unsigned>(card->GetCardIndex())));
    d.emplace_back("busNum", Num(info.pci_bus.number));
    d.emplace_back("gfx_primary_id", OrNA(Field(info.gfx_primary_node.name)));
    d.emplace_back("gfx_render_id", OrNA(Field(info.gfx_render_node.name)));
    d.emplace_back("nulldisp_primary_id", OrNA(Field(info.gfx_nulldisp_primary_node.name)));
    for (const zvtools::CDie* die : dies) {
        // Each die with this dev_id adds its own zvccName and videoName pair, so several matching
        // dies repeat these keys, and with no matching die the keys are absent.
        if (DieDeviceId(die) != info.dev_id) continue;
        d.emplace_back("zvccName", Field(die->GetDieInfo().node_zvcc.name));
        d.emplace_back("videoName", Field(die->GetDieInfo().node_video.name));
    }
    task.pDataFormat->AppendEntry("list", task.vecEntryHeader, d, false);
}

void AddKx5Dies(CTask& task, zvtools::CDevice* card, const std::vector<zvtools::CDie*>& dies)
{
    const zvtools_v2_device_info_s& info = card->GetDeviceInfo();
    const std::string fn = IsVirtualFunction(info) ? "VF" : "PF";
    for (const zvtools::CDie* die : dies) {
        if (DieDeviceId(die) != info.dev_id) continue;
        const zvtools_v2_die_info_s& di = die->GetDieInfo();
        char unit[16];
        // For example, die index 0x0102 gives "0x00000102" here and Die ID 2 below, its low byte;
        // 16 bytes hold the ten-character form and its NUL.
        std::snprintf(unit, sizeof(unit), "0x%08x", die->GetDieIndex());
        const char* role = di.is_super_pf == 1 ? "Super" : "-";
        PairList& d = task.vecEntryData;
        d.clear();
        d.emplace_back("AIC", Num(static_cast<unsigned>(card->GetCardIndex())));
        d.emplace_back("Name", Field(info.card_type));
        d.emplace_back("Device Node", DeviceNode(info));
        d.emplace_back("PCIE Bus ID", Field(di.pcie_slot));
        d.emplace_back("Universally Unique ID", Field(info.unid));
        d.emplace_back("Die ID", Num(die->GetDieIndex() & 0xFFu));
        d.emplace_back("Zvcc Name", Field(di.node_zvcc.name));
        d.emplace_back("Render Name", Field(di.node_render.name));
        d.emplace_back("Video Name", Field(di.node_video.name));
        d.emplace_back("Global Die Unit Index", unit);
        d.emplace_back("PFVF", fn);
        d.emplace_back("Pkg_Id", Num(di.pkg_id));
        d.emplace_back("Pkg_SN", Field(di.product_sn));
        d.emplace_back("Role", role);
        // Die Num counts the card's whole die list, not only the dies shown.
        d.emplace_back("Die Num", Num(static_cast<unsigned>(card->DieListUnlocked().size())));
        task.pDataFormat->AppendEntry("list", task.vecEntryHeader, d, false);
    }
}

}  // namespace

int CDevList::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (!args.empty()) {
            std::cout << args[0] << std::endl;
            throw zvtools::CTextException("Input parameter of 'list' should be empty.");
        }
        const CSmiDeviceSelect* sel = SmiDeviceSelect();
        const std::vector<zvtools::CDevice*> cards = vecDevList;
        int kind = 0;
        for (zvtools::CDevice* card : cards) {
            if (card == nullptr) continue;
            // kind ends up with the board type of the last non-null card, and that type picks the
            // print layout for all entries.
            kind = static_cast<int>(card->GetDeviceInfo().board_type);
            if (kind == 1) {
                // The kx9 path matches against a copy of all of vecDieList and ignores any die
                // selection.
                AddKx9Card(*this, card, std::vector<zvtools::CDie*>(vecDieList));
            } else {
                // With a die selection the selected list is searched, and the dev_id match skips
                // dies of other cards.
                AddKx5Dies(*this, card, sel->bDieParam ? sel->m_pDieList__ : card->DieListUnlocked());
            }
        }
        // For any other board type the entries are still appended but nothing is printed; with no
        // cards kind stays 0.
        if (kind == 0 || kind == 1) smi::PrintWithChip(kind, "list", pDataFormat);
        vecEntryHeader.clear();
        vecEntryData.clear();
        return 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
        smi::LogGeneralError();
    }
    vecEntryHeader.clear();
    vecEntryData.clear();
    return -1;
}
