// The kx5 chip class and its command maps.
#include "smi_check.h"
#include "smi_ic.h"
#include "smi_print.h"

// Built once on first call as a function-local static and shared by every CKX5 object. "getvcc"
// and "setvcc" have no row here, so on kx5 their check reports "Not support this function."
const CheckTable& Kx5CheckTable()
{
    static const CheckTable table = {
        {"setfreq", Kx5Check_setfreq},       {"setpwrcurth", Kx5Check_setpwrcurth},
        {"setpinvolt", Kx5Check_setpinvolt}, {"setpwrvolt", Kx5Check_setpwrvolt},
        {"settempth", Kx5Check_settempth},   {"enable", Kx5Check_enable},
        {"disable", Kx5Check_disable},       {"query", Kx5Check_query},
        {"setpsmmod", Kx5Check_setpsmmod},   {"psmdisable", Kx5Check_psmdisable},
        {"kr3bboost", Kx5Check_kr3bboost},   {"getpwr", Kx5Check_getpwr},
        {"setconfig", Kx5Check_setconfig},
    };
    return table;
}

const PrintTable& Kx5PrintTable()
{
    // "setfreq" output is printed with the getfreq printer. Several read words share
    // Kx5PrintGeneric, and only this table has a "getsriov" row.
    static const PrintTable table = {
        {"getfreq", Kx5Print_getfreq},
        {"setfreq", Kx5Print_getfreq},
        {"getpwr", Kx5Print_getpwr},
        {"getpwrcur", Kx5Print_getpwrcur},
        {"getpwrcurth", Kx5Print_getpwrcurth},
        {"getpinvolt", Kx5Print_getpinvolt},
        {"getaicpinvolt", Kx5Print_getaicpinvolt},
        {"getpvtvolt", Kx5PrintGeneric},
        {"gettemp", Kx5Print_gettemp},
        {"gettempth", Kx5Print_gettempth},
        {"getmem", Kx5Print_getmem},
        {"getboardinfo", Kx5Print_getboardinfo},
        {"getcardmode", Kx5PrintGeneric},
        {"getpsm", Kx5PrintGeneric},
        {"getbmcuversion", Kx5PrintGeneric},
        {"getversion", Kx5Print_getversion},
        {"list", Kx5Print_list},
        {"query", Kx5PrintGeneric},
        {"pcie", Kx5Print_pcie},
        {"getringbufutili", Kx5Print_getringbufutili},
        {"getfanmode", Kx5Print_getfanmode},
        {"getfanspeed", Kx5PrintGeneric},
        {"getpwrvolt", Kx5Print_getpwrvolt},
        {"summary", Kx5Print_summary},
        {"getsriov", Kx5PrintGeneric},
        {"getbmcustat", Kx5PrintGeneric},
        {"dmon", Kx5PrintGeneric},
    };
    return table;
}

// The maps are filled in the constructor, so CheckParam and PrintData work right after
// construction.
CKX5::CKX5(const char* name, std::shared_ptr<CSmiDataFormat> doc) : CIcBase(name, std::move(doc)) { InitCommandMaps(); }

CKX5::~CKX5() = default;

void CKX5::InitCommandMaps()
{
    // emplace keeps an existing key, so if a word were listed twice, its first row would win. Both
    // maps copy the table rows into each new object.
    for (const auto& row : Kx5PrintTable()) mapPrint.emplace(row.first, row.second);
    for (const auto& row : Kx5CheckTable()) mapCheck.emplace(row.first, row.second);
}
