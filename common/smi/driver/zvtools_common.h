// Definitions shared by the tools: the command words a die of each chip kind
// supports, for physical functions and for SR-IOV virtual functions.
#pragma once

#include <set>
#include <string>

#include "zvtools_flavour.h"

#if ZVTOOLS_FLAVOUR != ZVTOOLS_FLAVOUR_ZVML

namespace zvtools {
namespace detail {

// Builds a command-word set from its word list; `extra` is appended when the
// carrier has it (the profiler's kx9 set has no "vgpu").
inline std::set<std::string> MakeWordSet(std::initializer_list<const char*> words, const char* extra = nullptr)
{
    // Duplicates in the list collapse to one entry. The ordered set gives the logarithmic
    // membership tests that command checks use.
    std::set<std::string> set(words.begin(), words.end());
    // A null extra adds nothing, so when kIsProfiler is set the kx9 physical-function set is built
    // without "vgpu".
    if (extra != nullptr) set.insert(extra);
    // Each inline const set above is built once, during dynamic initialisation, from this returned
    // value.
    return set;
}

}  // namespace detail
}  // namespace zvtools

// Words supported on physical functions of kx9 dies.
inline const std::set<std::string> KX9FuncSupport =
    zvtools::detail::MakeWordSet({"setfreq",       "setpwrcurth",  "setpinvolt",  "setpwrvolt",     "settempth",
                                  "getfreq",       "getpwr",       "getpwrcur",   "getpwrcurth",    "getpwrvolt",
                                  "gettemp",       "gettempth",    "getmem",      "getversion",     "getboardinfo",
                                  "getpvtvolt",    "refresh",      "getbmcustat", "getbmcuversion", "getringbufutili",
                                  "getpinvolt",    "read",         "write",       "pcieread",       "pciewrite",
                                  "spiread",       "spiwrite",     "batchread",   "batchwrite",     "getconfig",
                                  "pcie",          "getalarminfo", "setpsmmod",   "psmdisable",     "getpsm",
                                  "dmon",          "pmon",         "test",        "write_test",     "toptest",
                                  "fct",           "pmcu_update",  "periread",    "periwrite",      "emon",
                                  "setwinsriovon", "setconfig"},
                                 zvtools::kIsProfiler ? nullptr : "vgpu");

// Words supported on physical functions of kx5 dies.
inline const std::set<std::string> KX5FuncSupport = zvtools::detail::MakeWordSet({"setfreq",
                                                                                  "setpwrcurth",
                                                                                  "setpinvolt",
                                                                                  "setaicpinvolt",
                                                                                  "settempth",
                                                                                  "setcardmode",
                                                                                  "getcardmode",
                                                                                  "getfanspeed",
                                                                                  "getfanmode",
                                                                                  "setfanspeed",
                                                                                  "setfanmode",
                                                                                  "amon",
                                                                                  "getvideomilticore",
                                                                                  "setvideomilticore",
                                                                                  "getfreq",
                                                                                  "getpwr",
                                                                                  "getpwrcur",
                                                                                  "getpwrcurth",
                                                                                  "getpwrvolt",
                                                                                  "gettemp",
                                                                                  "gettempth",
                                                                                  "getmem",
                                                                                  "getversion",
                                                                                  "getboardinfo",
                                                                                  "getpvtvolt",
                                                                                  "refresh",
                                                                                  "getbmcustat",
                                                                                  "getbmcuversion",
                                                                                  "getringbufutili",
                                                                                  "getpinvolt",
                                                                                  "read",
                                                                                  "write",
                                                                                  "pcieread",
                                                                                  "pciewrite",
                                                                                  "spiread",
                                                                                  "spiwrite",
                                                                                  "batchread",
                                                                                  "batchwrite",
                                                                                  "setconfig",
                                                                                  "getconfig",
                                                                                  "pcie",
                                                                                  "getalarminfo",
                                                                                  "setpsmmod",
                                                                                  "psmdisable",
                                                                                  "getpsm",
                                                                                  "dmon",
                                                                                  "pmon",
                                                                                  "ecc",
                                                                                  "kr3b_boost",
                                                                                  "getevent",
                                                                                  "enable",
                                                                                  "disable",
                                                                                  "query",
                                                                                  "spiprotectctl",
                                                                                  "getmoninfo",
                                                                                  "test",
                                                                                  "write_test",
                                                                                  "toptest",
                                                                                  "fct",
                                                                                  "getcardstatus",
                                                                                  "getsriov",
                                                                                  "geterrinfo",
                                                                                  "periread",
                                                                                  "periwrite",
                                                                                  "setpwrvolt"});

// Words allowed on virtual functions of kx9 dies.
inline const std::set<std::string> KX9VFFuncSupport =
    zvtools::detail::MakeWordSet({"list", "summary", "getfreq", "getpvtvolt", "gettemp", "gettempth", "getmem",
                                  "getversion", "pcie", "ecc", "dmon", "pmon"});

// Words allowed on virtual functions of kx5 dies.
inline const std::set<std::string> KX5VFFuncSupport =
    zvtools::detail::MakeWordSet({"list", "summary", "getfreq", "getpvtvolt", "gettemp", "gettempth", "getmem",
                                  "getversion", "pcie", "dmon", "pmon", "amon"});

#endif
