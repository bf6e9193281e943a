// The kx9 chip class and its command maps.
#include "smi_check.h"
#include "smi_ic.h"
#include "smi_print.h"

// Built once on first call as a function-local static. Unlike the kx5 table, it also holds
// "getvcc" and "setvcc" checks.
const CheckTable& Kx9CheckTable()
{
    static const CheckTable table = {
        {"setfreq", Kx9Check_setfreq},       {"getpwr", Kx9Check_getpwr},         {"setpwrcurth", Kx9Check_setpwrcurth},
        {"setpinvolt", Kx9Check_setpinvolt}, {"setpwrvolt", Kx9Check_setpwrvolt}, {"settempth", Kx9Check_settempth},
        {"enable", Kx9Check_enable},         {"disable", Kx9Check_disable},       {"query", Kx9Check_query},
        {"setpsmmod", Kx9Check_setpsmmod},   {"psmdisable", Kx9Check_psmdisable}, {"kr3bboost", Kx9Check_kr3bboost},
        {"getvcc", Kx9Check_getvcc},         {"setvcc", Kx9Check_setvcc},         {"setconfig", Kx9Check_setconfig},
    };
    return table;
}

const PrintTable& Kx9PrintTable()
{
    // "getpwrcurth" and "gettempth" share Kx9PrintThresholds, and "setfreq" reuses the getfreq
    // printer. There is no "getsriov" row, so on kx9 that word reports "Not support this
    // function."
    static const PrintTable table = {
        {"getfreq", Kx9Print_getfreq},
        {"getpwr", Kx9Print_getpwr},
        {"getpwrcur", Kx9Print_getpwrcur},
        {"getpwrcurth", Kx9PrintThresholds},
        {"getpinvolt", Kx9Print_getpinvolt},
        {"getaicpinvolt", Kx9Print_getaicpinvolt},
        {"getpvtvolt", Kx9PrintGeneric},
        {"gettemp", Kx9Print_gettemp},
        {"gettempth", Kx9PrintThresholds},
        {"getmem", Kx9Print_getmem},
        {"getboardinfo", Kx9Print_getboardinfo},
        {"getcardmode", Kx9PrintGeneric},
        {"getpsm", Kx9PrintGeneric},
        {"getbmcuversion", Kx9PrintGeneric},
        {"getversion", Kx9Print_getversion},
        {"list", Kx9Print_list},
        {"query", Kx9PrintGeneric},
        {"pcie", Kx9Print_pcie},
        {"getringbufutili", Kx9Print_getringbufutili},
        {"getfanmode", Kx9PrintGeneric},
        {"getfanspeed", Kx9PrintGeneric},
        {"getpwrvolt", Kx9Print_getpwrvolt},
        {"summary", Kx9Print_summary},
        {"dmon", Kx9Print_dmon},
        {"getbmcustat", Kx9PrintGeneric},
        {"setfreq", Kx9Print_getfreq},
    };
    return table;
}

// The constructor fills both maps from the static tables, so each short-lived CKX9 is ready for
// CheckParam and PrintData.
CKX9::CKX9(const char* name, std::shared_ptr<CSmiDataFormat> doc) : CIcBase(name, std::move(doc)) { InitCommandMaps(); }

CKX9::~CKX9() = default;

void CKX9::InitCommandMaps()
{
    // emplace leaves an existing key untouched, so the first row of a repeated word would win.
    for (const auto& row : Kx9PrintTable()) mapPrint.emplace(row.first, row.second);
    for (const auto& row : Kx9CheckTable()) mapCheck.emplace(row.first, row.second);
}
