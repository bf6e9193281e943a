// Help texts of zvsmi, written once as data.
#include "smi_help.h"

#include <iterator>
#include <list>
#include <mutex>

namespace smi {

// Opening block of the general usage text. It lists --version and --help and the selectors -d
// (device ids), -i (die ids), -n (devfn ids) and --loop (count and interval in ms), each with the
// default the text states, such as -d 0 and --loop 1,0.
const std::string SMI_USAGE_HEAD =
    "Usage: zvsmi <command> [<args>]\n             [--version] [--help]\n             [-d <device_id0, device_id1[, "
    "... ]>]   default: -d 0 \n             [-i <die_id0, die_id1[,...]>]           default: -i 0 \n             [-n "
    "<devfn_id0, devfn_id1[,...]>]       default: -n 0 \n             [--loop <cnt,time_inter(ms)>]           default: "
    "--loop 1,0 \n\n";
// One-line heading for the list of common commands in the general usage text.
const std::string SMI_USAGE_COMMON = "These are common zvsmi commands used in various situations: \n";
// Closing line of the general usage text, pointing the reader to per-command help; the per-command
// texts in this file are served by word through HelpOf and HelpTable.
const std::string SMI_USAGE_TAIL =
    "\n'See 'zvsmi <command> -h/--help' to read about a specific subcommand detail usage. \n";

// One description line per help category, indexed by category number up to kHelpGroups; five texts
// are given here, and any slot the array size leaves beyond them is a default-constructed empty
// std::string.
const std::string SMI_CATEGORY_HELP[kHelpGroups] = {
    "Basic physical information acquire/set, such as temperature, voltage, power \n",
    "Register read/write/modify directly or by bitmask method \n",
    "Capacity information operator \n",
    "Monitor on device or thread info\n",
    "Internal test command\n",
};

namespace {

// Usage texts of the registered commands.
const char GETFREQ_USAGE[] =
    "Usage: \n    getfreq [-d <val1, val2>]\n            [-i <val1, val2>]       - Get frequency of <val1, val2> die "
    "on <val1, val2> device\n\n    GCLK - gfx/gnoc                         DCLK - vdec/video_noc                  ECLK "
    "- venc/video_noc \n    OCLK - oak_tiny/odsp                    VDSPCLK - vdsp/dsp_noc                 ODSPCLK - "
    "dap_noc/odsp/omcu \n     e.g.\n    1. Get frequency of die 0 on device 0 \n       Using: zvsmi getfreq -d 0 -i "
    "0\n    2. Get frequency of die 1 and 3 on device 1 and 2\n       Using: zvsmi getfreq -d 1,2 -i 1,3 \n\n";

// Used for all three of the getpwr row's texts (default, kx5 and kx9), so every chip kind shows
// the same getpwr help.
const char GETPWR_USAGE[] =
    "Usage: \n    getpwr <val> [-d <val1, val2>]\n                           - Get power on <val1, val2> device\n\n    "
    "e.g.\n    1. Get power on device 0 \n       Using: zvsmi getpwr -d 0\n    2. Get power on device 1 and 2\n       "
    "Using: zvsmi getpwr -d 1,2  \n";

// Fills only the default usage slot of getpwrcur; that row has no kx5 text, so EntryOf leaves its
// usageComp empty. The text ends with the unit note and has no final newline.
const char GETPWRCUR_USAGE[] =
    "Usage: \n    getpwrcur [-d <val1, val2>] \n              [-i <val1, val2>]       - Get power current of <val1, "
    "val2> die on <val1, val2> device \n\n    e.g.\n    1. Get power current of die 0 on device 0 \n       Using: "
    "zvsmi getpwrcur -d 0 -i 0\n    2. Get power current of die 1 and 3 on device 1 and 2\n       Using: zvsmi "
    "getpwrcur -d 1,2 -i 1,3 \n\nNoting: the unit of current is A ";

// Same layout as the getpwrcur text, including the closing unit note without a final newline; only
// the default slot of the getpwrcurth row uses it.
const char GETPWRCURTH_USAGE[] =
    "Usage: \n    getpwrcurth [-d <val1, val2>] \n                [-i <val1, val2>]       - Get power current "
    "threshold of <val1, val2> die on <val1, val2> device \n\n    e.g.\n    1. Get power current threshold of die 0 on "
    "device 0 \n       Using: zvsmi getpwrcurth -d 0 -i 0\n    2. Get power current threshold of die 1 and 3 on device "
    "1 and 2\n       Using: zvsmi getpwrcurth -d 1,2 -i 1,3 \n\nNoting: the unit of current is A ";

// Serves the default, kx5 and kx9 slots of getpwrvolt; EntryOf appends GETPWRVOLT_USAGE_KX5_NOTE
// to the kx5 copy only, so the voltage unit note appears only in the kx5 text.
const char GETPWRVOLT_USAGE[] =
    "Usage: \n    getpwrvolt [-d <val1, val2>] \n               [-i <val1, val2>]       - Get power voltage of <val1, "
    "val2> die on <val1, val2> device\n\n    e.g.\n    1. Get power voltage of die 0 on device 0 \n       Using: zvsmi "
    "getpwrvolt -d 0 -i 0\n    2. Get power voltage of die 1 and 3 on device 1 and 2\n       Using: zvsmi getpwrvolt "
    "-d 1,2 -i 1,3 \n\n";

// Example 1 calls the command with no -d and still targets device 0, which matches the -d 0
// default given in SMI_USAGE_HEAD.
const char GETAICPINVOLT_USAGE[] =
    "Usage: \n    getaicpinvolt [-d <val1, val2>]       - Get aic pin voltage of <val1, val2> device\n\n    e.g. \n    "
    "1. Get aic pin voltage of device 0 \n       Using: zvsmi getaicpinvolt \n    2. Get pin voltage of  device 1 and "
    "2\n       Using: zvsmi getaicpinvolt -d 1,2 \n\nNoting: the unit of voltage is mV ";

// Default usage for gettemp; the row has no chip-specific texts.
const char GETTEMP_USAGE[] =
    "Usage:\n    gettemp  [-d <val1, val2>]\n             [-i <val1, val2>]\n                     - get temperature of "
    "<val1, val2> die on <val1, val2> device\n\n    e.g.\n    1. Get temperature of die 0 on device 0 \n       Using: "
    "zvsmi gettemp -d 0 -i 0\n    2. Get temperature of die 1 and 3 on device 1 and 2\n       Using: zvsmi gettemp -d "
    "1,2 -i 1,3 \n";

// Explains the three threshold names Iftemp, Dftemp and Sdtemp; the settempth synopsis row further
// down takes the same three as the keys iftemp, dftemp and sdtemp.
const char GETTEMPTH_USAGE[] =
    "Usage:\n    gettempth  [-d <val1, val2>]\n               [-i <val1, val2>]\n                     - get "
    "temperature threshold of <val1, val2> die on <val1, val2> device\n\n    Iftemp - Frequency increase temperature "
    "threshold when frequency decrease has already happen.\n    Dftemp - Frequency decrease temperature threshold. \n  "
    "  Sdtemp - Board power down temperature threshold. \n\n    e.g.\n    1. Get shutdown temperature threshold of die "
    "0 on device 0 \n       Using: zvsmi gettempth -d 0 -i 0\n    2. Get shutdown temperature threshold of die 1 and 3 "
    "on device 1 and 2\n       Using: zvsmi gettempth -d 1,2 -i 1,3 \n";

// Usage for list; its only example passes -d 0 -i 0.
const char LIST_USAGE[] =
    "Usage:\n    list \n    e.g. \n    Query all devices on the host.\n       Using: zvsmi list -d 0 -i 0 \n";

// Usage for summary, which takes no selectors in its example.
const char SUMMARY_USAGE[] =
    "Usage:\n    summary \n    e.g. \n    Get critical information summary of all devices on the host.\n       Using: "
    "zvsmi summary\n";

// Besides -d and -i, documents the unit= argument with the choices GB, MB, KB and Byte.
const char GETMEM_USAGE[] =
    "Usage:\n    getmem [-d <val1, val2>]\n           [-i <val1, val2>]\n       - Show sram or ddr memory of <val1, "
    "val2> die on <val1, val2> device\n\n    e.g.\n    1. Get ddr memory of die 0 on device 0 \n       Using: zvsmi "
    "getmem -d 0 -i 0\n    2. Get ddr  memory of die 1 and 3 on device 1 and 2\n       Using: zvsmi getmem  -d 1,2 -i "
    "1,3 \n    3. Get ddr  memory of die 0 on device 0 and set the unit to GB/MB/KB/Byte\n       Using: zvsmi getmem  "
    "unit=GB/MB/KB/Byte -d 0 -i 0\n";

// Usage for getversion; per device only, with no -i.
const char GETVERSION_USAGE[] =
    "Usage:\n    getversion \n               [-d <val1, val2>]\n               - Get version on <val1, val2> "
    "device\n\n    e.g. \n    1. Get version on device 0 \n       Using: zvsmi getversion  -d 0\n";

// Usage for getboardinfo, selected by device and die.
const char GETBOARDINFO_USAGE[] =
    "Usage:\n    getboardinfo [-d <val1, val2>]\n                 [-i <val1, val2>]\n                     - Board "
    "hardware information of <val1, val2> die on <val1, val2> device\n\n    e.g.\n    1. Get board hardware "
    "information of die 0 on device 0 \n       Using: zvsmi getboardinfo -d 0 -i 0\n";

// Usage for getfanspeed; its example selects only a device.
const char GETFANSPEED_USAGE[] =
    "Usage:\ngetfanspeed [-d <val1, val2>]\n            [-i <val1, val2>]\n            -- Get fan speed \n\n    e.g.\n "
    "   1. Get fan speed of device 0 \n       Using: zvsmi getfanspeed -d 0 \n";

// Usage for getcardmode, selected by device only.
const char GETCARDMODE_USAGE[] =
    "Usage:\ngetcardmode [-d <val1, val2>]\n            -- Get bbox info \n\n    e.g.\n    1. Get card mode of device "
    "0 \n       Using: zvsmi getcardmode -d 0 \n";

// Lists which mode names each board kind accepts for setcardmode. This is help text only; nothing
// in this file checks a mode against a board.
const char SETCARDMODE_USAGE[] =
    "Usage:\nsetcardmode [-d <val1, val2>]\n            -- set bbox mode to Highperf-AI , AI-Enplus , Balance\n        "
    "        , Trans-Coding \n    KR3:Highperf-AI,AI-Enplus,Balance,Trans-Coding \n    "
    "KR3J:Highperf-AI,AI-Enplus,Balance,Trans-Coding \n    KR3R:Highperf-AI \n    KK3B/KR3N:Trans-Coding \n    "
    "KR3B:Trans-Coding,Decoder-AI \n    KR3T:Encoder-Mode\n    KT3/KT3Y/KT3Q/KT3M:Decoder-AI \n    KT3K:Trans-Coding "
    "\n    KT3N:Decoder-AI \n    KT3NZ:Decoder-AI \n    KR38:Trans-Coding,Highperf-AI  \n    KR38J:AI-Only  \n    "
    "KR34:Decoder-AI \n    KR35:Decoder-AI,AI-Only \n    KR388:Decoder-AI,AI-Only \n    KR3K:Trans-Coding \n\n    "
    "e.g.\n    1. Set Bbox mode of device 0 to Highperf-AI \n       Using: zvsmi setcardmode Highperf-AI -d 0 \n";

// Usage for dmon, the device monitor.
const char DMON_USAGE[] =
    "Usage:\n    dmon [-d <val1, val2>] [-i <val1, val2>]\n    e.g. \n    1. Monitor device information of the die 0 "
    "on the device 0.\n       Using: zvsmi dmon -d 0 -i 0\n";

// Usage for pmon; the second example passes a comma list of dies, -i 0,1.
const char PMON_USAGE[] =
    "Usage:\n    pmon [-d <val1, val2>]\n         [-i <val1, val2>]\n    e.g. \n    1. Monitor process information of "
    "the die 0 on the device 0.\n       Using: zvsmi pmon -d 0 -i 0 \n    2. Monitor process information of the die 0 "
    "and die 1 on the device 0.\n       Using: zvsmi pmon -d 0 -i 0,1 \n";

// Usage for amon, with the same selector layout as pmon.
const char AMON_USAGE[] =
    "Usage:\n    amon [-d <val1, val2>]\n         [-i <val1, val2>]\n    e.g. \n    1. Monitor ai model information of "
    "the die 0 on the device 0.\n       Using: zvsmi amon -d 0 -i 0 \n    2. Monitor ai model information of the die 0 "
    "and die 1 on the device 0.\n       Using: zvsmi amon -d 0 -i 0,1 \n";

// Usage for vgpu; the example passes the word video before -d.
const char VGPU_USAGE[] =
    "Usage:\n    vgpu [-d <val1, val2>]\n    e.g. \n    1. Monitor vgpu video utilization on the device 0.\n       "
    "Using: zvsmi vgpu video -d 0\n";

// Used only as getfreq's kx5 text. It lists a wider set of clock names than GETFREQ_USAGE and ends
// with the MHz unit note; the default and kx9 slots of getfreq use GETFREQ_USAGE instead.
const char GETFREQ_USAGE_KX5[] =
    "Usage: \n    getfreq [-d <val1, val2>]\n            [-i <val1, val2>]       - Get frequency of <val1, val2> die "
    "on <val1, val2> device\n\n    OCLK - ssram/oak/odma/dap_noc    ODSPCLK - odsp/lmcu/dap_noc    VCLK - "
    "vmcu/video_noc\n    ECLK - venc/video_noc            DCLK - vdec/video_noc          VDSPCLK - vdsp/dsp_noc \n    "
    "UCLK - ddr                       V3DCLK - v3d/dsp_noc           CCLK - cmcu/csram/pcie_controll \n    XSPICLK - "
    "pcie_phy               PERCLK - peripheral clock      CEDARCLK - Cryptographic modules\n\n    e.g.\n    1. Get "
    "frequency of die 0 on device 0 \n       Using: zvsmi getfreq -d 0 -i 0\n    2. Get frequency of die 1 and 3 on "
    "device 1 and 2\n       Using: zvsmi getfreq -d 1,2 -i 1,3 \n\nNoting: the unit of frequency is MHz ";

// Appended by EntryOf to the kx5 copy of GETPWRVOLT_USAGE. Because that text ends in a blank line,
// this note stands as its own final line.
const char GETPWRVOLT_USAGE_KX5_NOTE[] = "Noting: the unit of voltage is mV ";

// Usage for getvideomulticore, selected by device and die.
const char GETVIDEOMULTICORE_USAGE[] =
    "Usage:\ngetvideomulticore\n            [-d <val1, val2>]\n            [-i <val1, val2>]\n            -- Get "
    "status of video multi core \n\n    e.g.\n    1. Get status of video multi core of die 0 on device 0 \n       "
    "Using: zvsmi getvideomulticore -d 0 -i 0 \n";
// Usage for setvideomulticore; the state argument is 1 to enable and 0 to disable, and it comes
// before the selectors.
const char SETVIDEOMULTICORE_USAGE[] =
    "Usage:\nsetvideomulticore\n            <0/1> [-d <val1, val2>]\n            [-i <val1, val2>]\n            -- Set "
    "status of video multi core, 1 enable, 0 disable \n\n    e.g.\n    1. Enable video multi core of die 0 on device 0 "
    "\n       Using: zvsmi setvideomulticore 1 -d 0 -i 0 \n";
// Usage for getfanmode, selected by device only.
const char GETFANMODE_USAGE[] =
    "Usage:\ngetfanmode [-d <val1, val2>]\n            -- Get the fan model \n\n    e.g.\n    1. Get the fan model of "
    "device 0 \n       Using: zvsmi getfanmode -d 0 \n";
// Usage for topo; with no -d, the text says all devices are shown.
const char TOPO_USAGE[] =
    "Usage:\ntopo [-d <val1, val2>]\n            -- Get numa node and board topology \n\n    e.g.\n    1. Get topology "
    "of all devices \n       Using: zvsmi topo \n    2. Get topology of device 0 \n       Using: zvsmi topo -d 0 \n";
// Default and kx9 text for getconfig. Its key names, such as host_pcie_speed and p2p_pcie_speed,
// differ from the kx5 text's host_pcie_spd and p2p_pcie_spd, so the chip kind decides which
// spelling the help shows.
const char GETCONFIG_USAGE[] =
    "Usage:\ngetconfig ecc\n            [-d <val1, val2>]\n            [-i <val1, val2>]\n            -- Get config of "
    "device \n\n    e.g.\n"
    "    1. Get all config \n       Using: zvsmi getconfig \n"
    "    2. Get ecc config \n       Using: zvsmi getconfig ecc \n"
    "    3. Get dpm config \n       Using: zvsmi getconfig dpm \n"
    "    4. Get auto idle config \n       Using: zvsmi getconfig auto_idle \n"
    "    5. Get sriov config \n       Using: zvsmi getconfig sriov \n"
    "    6. Get dpm mode config \n       Using: zvsmi getconfig dpm_mode \n"
    "    7. Get gfx power config \n       Using: zvsmi getconfig gfx_power \n"
    "    8. Get video power config \n       Using: zvsmi getconfig video_power \n"
    "    9. Get host pcie cap config \n       Using: zvsmi getconfig host_pcie_cap \n"
    "    10. Get host pcie speed config \n       Using: zvsmi getconfig host_pcie_speed \n"
    "    11. Get p2p pcie speed config \n       Using: zvsmi getconfig p2p_pcie_speed \n"
    "    12. Get gfx mode config \n       Using: zvsmi getconfig gfx_mode \n"
    "    13. Get pf ddr bar size config \n       Using: zvsmi getconfig pf_ddr_bar_size \n"
    "    17. Get vf ddr bar size config \n       Using: zvsmi getconfig vf_ddr_bar_size \n"
    "    18. Get vf number, vdmcu mode and version config \n       Using: zvsmi getconfig vf_num VDMCU_Mode "
    "Minor_version Major_version \n";
// kx5 text for getconfig, chosen through the row's kx5Usage slot; it adds keys such as DPM_Util
// and bar_size that the default text does not list.
const char GETCONFIG_USAGE_KX5[] =
    "Usage:\ngetconfig ecc\n            [-d <val1, val2>]\n            [-i <val1, val2>]\n            -- Get config of "
    "device \n\n    e.g.\n"
    "    1. Get all config \n       Using: zvsmi getconfig \n"
    "    2. Get ecc config \n       Using: zvsmi getconfig ecc \n"
    "    3. Get dpm config \n       Using: zvsmi getconfig dpm \n"
    "    4. Get auto idle config \n       Using: zvsmi getconfig auto_idle \n"
    "    5. Get sriov config \n       Using: zvsmi getconfig sriov \n"
    "    6. Get host pcie speed config \n       Using: zvsmi getconfig host_pcie_spd \n"
    "    7. Get p2p pcie speed config \n       Using: zvsmi getconfig p2p_pcie_spd \n"
    "    8. Get dpm utilization config \n       Using: zvsmi getconfig DPM_Util \n"
    "    9. Get bar size config \n       Using: zvsmi getconfig bar_size \n"
    "    10. Get ai and video power config \n       Using: zvsmi getconfig ai_power video_power \n";
// Default and kx9 text for setconfig. Its examples use on/off values and named settings, such as
// dpm_mode=power_saving and gfx_mode=4X_1_0.
const char SETCONFIG_USAGE[] =
    "Usage:\nsetconfig ecc=enable\n            [-d <val1, val2>]\n            -- Set config of device \n\n    e.g.\n"
    "    1. Turn on ecc \n       Using: zvsmi setconfig ecc=on \n"
    "    2. Turn off ecc \n       Using: zvsmi setconfig ecc=off \n"
    "    3. Turn on dpm \n       Using: zvsmi setconfig dpm=on \n"
    "    4. Turn off dpm \n       Using: zvsmi setconfig dpm=off \n"
    "    5. Turn on auto idle \n       Using: zvsmi setconfig auto_idle=on \n"
    "    6. Turn on sriov \n       Using: zvsmi setconfig sriov=on \n"
    "    7. Set dpm mode \n       Using: zvsmi setconfig dpm_mode=power_saving \n"
    "    8. Turn on gfx power \n       Using: zvsmi setconfig gfx_power=on \n"
    "    9. Turn on video power \n       Using: zvsmi setconfig video_power=on \n"
    "    10. Set host pcie cap \n       Using: zvsmi setconfig host_pcie_cap=x16 \n"
    "    11. Set host pcie speed \n       Using: zvsmi setconfig host_pcie_speed=GEN4 \n"
    "    12. Set p2p pcie speed \n       Using: zvsmi setconfig p2p_pcie_speed=GEN4 \n"
    "    13. Set gfx mode \n       Using: zvsmi setconfig gfx_mode=4X_1_0 \n"
    "    14. Set pf and vf ddr bar size \n       Using: zvsmi setconfig pf_ddr_bar_size=16GB vf_ddr_bar_size=2GB \n"
    "    15. Set vf number and vdmcu mode \n       Using: zvsmi setconfig vf_num=4xVF_Per_PF VDMCU_Mode=0xVDMCU \n"
    "    16. Restore all config \n       Using: zvsmi setconfig restore all \n";
// kx5 text for setconfig. Its examples use enable/disable values instead of on/off, and the
// DPM_Util form takes separate min= and max= words.
const char SETCONFIG_USAGE_KX5[] =
    "Usage:\nsetconfig ecc=enable\n            [-d <val1, val2>]\n            -- Set config of device \n\n    e.g.\n"
    "    1. Enable ecc \n       Using: zvsmi setconfig ecc=enable \n"
    "    2. Disable ecc \n       Using: zvsmi setconfig ecc=disable \n"
    "    3. Enable dpm \n       Using: zvsmi setconfig dpm=enable \n"
    "    4. Disable dpm \n       Using: zvsmi setconfig dpm=disable \n"
    "    5. Enable auto idle \n       Using: zvsmi setconfig auto_idle=enable \n"
    "    6. Disable auto idle \n       Using: zvsmi setconfig auto_idle=disable \n"
    "    7. Enable sriov \n       Using: zvsmi setconfig sriov=enable \n"
    "    8. Disable sriov \n       Using: zvsmi setconfig sriov=disable \n"
    "    9. Enable ai power \n       Using: zvsmi setconfig ai_power=enable \n"
    "    10. Enable video power \n       Using: zvsmi setconfig video_power=enable \n"
    "    11. Set dpm mode \n       Using: zvsmi setconfig dpm_mode=performance \n"
    "    12. Set host pcie speed \n       Using: zvsmi setconfig host_pcie_spd=GEN4 \n"
    "    13. Set p2p pcie speed \n       Using: zvsmi setconfig p2p_pcie_spd=GEN4 \n"
    "    14. Set bar size to normal \n       Using: zvsmi setconfig bar_size=normal \n"
    "    15. Set bar size to tiny, plus or large \n       Using: zvsmi setconfig bar_size=tiny \n"
    "    16. Set dpm utilization \n       Using: zvsmi setconfig DPM_Util min=xxx max=xxx \n"
    "    17. Set host pcie cap \n       Using: zvsmi setconfig host_pcie_cap=x16 \n"
    "    18. Restore all config \n       Using: zvsmi setconfig restore all \n";
// Usage for getcardstatus. By default it compares the heartbeat count with the one from 60 s
// before; the 3s_before word shortens that gap to 3 s.
const char GETCARDSTATUS_USAGE[] =
    "Usage:\ngetcardstatus \n            -- Get card status by heartbeat \n\n    e.g.\n"
    "   1.Get card status then print heartbeat count currently and 60s before\n     Using: zvsmi getcardstatus\n"
    "   2.Get card status then print heartbeat count currently and 3s before\n     Using: zvsmi getcardstatus "
    "3s_before\n";
// Usage for refresh; the example passes the word devinfo.
const char REFRESH_USAGE[] =
    "Usage:\nrefresh device information\n            -- Refresh device information \n\n    e.g.\n"
    "    1. Refresh device information \n       Using: zvsmi refresh devinfo \n";
// Default and kx5 text for pcie, covering the bw, reboot and ddrbw subcommands; the kx9 slot uses
// PCIE_USAGE_KX9 instead.
const char PCIE_USAGE[] =
    "Usage:\n    pcie <bw> \n         <reboot> \n         <ddrbw> [-d <val1, val2>]\n       - Control pcie function of "
    "<val1, val2> device\n\n    e.g.\n"
    "    1. Get pcie bandwidth \n       Using: zvsmi pcie bw\n"
    "    2. Reboot pcie \n       Using: zvsmi pcie reboot\n"
    "    3. Get ddr bandwidth by pcie \n       Using: zvsmi pcie ddrbw\n";
// kx9 text for pcie, which documents only the bw subcommand.
const char PCIE_USAGE_KX9[] =
    "Usage:\n    pcie <bw> [-d <val1, val2>]\n       - Control pcie function of <val1, val2> device\n\n    e.g.\n"
    "    1. Get pcie bandwidth \n       Using: zvsmi pcie bw\n";
// Usage for geterrinfo. type= picks current or history, and pos= gives the history start position;
// the closing note states a limit of a hundred entries per call.
const char GETERRINFO_USAGE[] =
    "Usage:\ngeterrinfo [type=current/history] [pos=<val>] [-d <val1, val2>] [-i <val1, val2>]\n            -- Get "
    "error information \n\n    e.g.\n"
    "    1. Get current error information of die 0 on device 0 \n       Using: zvsmi geterrinfo -d 0 -i 0 \n"
    "    2. Get history error information from position 100 of die 0 on device 0 \n       Using: zvsmi geterrinfo "
    "type=history pos=100 -d 0 -i 0 \n"
    "\nNoting: This command show a hundred information most at once";
// Usage for setwinsriovon; the example runs without -d and says it covers all devices.
const char SETWINSRIOVON_USAGE[] =
    "Usage:\nsetwinsriovon [-d <val1, val2>]\n            -- Enable sriov in windows \n\n    e.g.\n"
    "    1. Enable sriov in windows on all devices \n       Using: zvsmi setwinsriovon \n";
// Usage for kr3b_boost, selected by device.
const char KR3B_BOOST_USAGE[] =
    "Usage:\nkr3b_boost [-d <val1, val2>]\n            -- Boost kr3b \n\n    e.g.\n"
    "    1. Boost kr3b of device 0 \n       Using: zvsmi kr3b_boost -d 0 \n";
// Usage for video, covering the getbalance subcommand and resetbalance with its video_type, weight
// and weight_real words.
const char VIDEO_USAGE[] =
    "Usage:\n    video <getbalance> \n          <resetbalance> [video_type=enc/dec] [weight=<val>] "
    "[weight_real=<val>]\n       - Video command union\n\n    e.g.\n"
    "    1. Get video balance \n       Using: zvsmi video getbalance\n"
    "    2. Reset encoder balance \n       Using: zvsmi video resetbalance video_type=enc weight=0 weight_real=0\n"
    "    3. Reset decoder balance \n       Using: zvsmi video resetbalance video_type=dec weight_real=0\n"
    "    4. Reset balance weight \n       Using: zvsmi video resetbalance weight=0\n";

// One documented word's help as plain text: `usage`, or, for the words that
// only have a synopsis line, "Usage:" and that line; the usage texts by chip
// kind (kx5, kx9) when the word has them, the kx5 one followed by `kx5Note`.
struct THelpRow {
    // Command word. HelpOf compares it as an exact std::string match against the requested word,
    // and EntryOf copies it into the entry.
    const char* word;
    // One-line description, copied into the entry unchanged.
    const char* desc;
    // Full usage text, used only when synopsis is null. In kHelpRows the registered-command rows
    // set this field and leave synopsis null; the other rows do the opposite.
    const char* usage;
    // Synopsis line. When it is set, EntryOf builds the usage as "Usage:\n    " followed by this
    // line and a newline, and ignores usage.
    const char* synopsis;
    // kx5 usage text. When it is non-null, EntryOf fills usageComp; when it is null, usageComp
    // stays empty and kx5Note and kx9Usage are not read.
    const char* kx5Usage;
    // Text appended directly after kx5Usage; only the getpwrvolt row sets it.
    const char* kx5Note;
    // kx9 usage text, read only when kx5Usage is set; every row in kHelpRows that sets kx5Usage
    // sets this field too.
    const char* kx9Usage;
};

// Rows for registered commands come first, then documented words without a task. HelpTable keeps
// this order, and HelpOf takes the first row whose word matches.
constexpr THelpRow kHelpRows[] = {
    // Registered commands.
    {"list", "Query all devices on the host ", LIST_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"summary", "Device critical information summary, such as temperature/frequency/memory/process id", SUMMARY_USAGE,
     nullptr, nullptr, nullptr, nullptr},
    {"getfreq", "Get frequency of some die ", GETFREQ_USAGE, nullptr, GETFREQ_USAGE_KX5, nullptr, GETFREQ_USAGE},
    {"getpwr", "Get power of the device ", GETPWR_USAGE, nullptr, GETPWR_USAGE, nullptr, GETPWR_USAGE},
    {"getpwrcur", "Get current of power module ", GETPWRCUR_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"getpwrcurth", "Get power current threshold ", GETPWRCURTH_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"getpwrvolt", "Get voltage of power module ", GETPWRVOLT_USAGE, nullptr, GETPWRVOLT_USAGE,
     GETPWRVOLT_USAGE_KX5_NOTE, GETPWRVOLT_USAGE},
    {"getaicpinvolt", "", GETAICPINVOLT_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"gettemp", "Get temperature of board ", GETTEMP_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"gettempth", "Get temperature threshold of board ", GETTEMPTH_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"getmem", "Get DDR and Sram memory occupancy ", GETMEM_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"getversion", "Get version of firmware  ", GETVERSION_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"getboardinfo", "Get board hardware information ", GETBOARDINFO_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"dmon", "Monitor device temperature/power/memory usage", DMON_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"pmon", "Monitor process memory usage info ", PMON_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"amon", "Monitor ai model memory usage info ", AMON_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"getfanspeed", "Get fan speed", GETFANSPEED_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"getcardmode", "Get card mode configuration for SPI production information", GETCARDMODE_USAGE, nullptr, nullptr,
     nullptr, nullptr},
    {"setcardmode", "Set card mode configuration for SPI production information", SETCARDMODE_USAGE, nullptr, nullptr,
     nullptr, nullptr},
    {"getvideomulticore", "Get status of video multi core", GETVIDEOMULTICORE_USAGE, nullptr, nullptr, nullptr,
     nullptr},
    {"setvideomulticore", "Set status of video multi core", SETVIDEOMULTICORE_USAGE, nullptr, nullptr, nullptr,
     nullptr},
    {"getfanmode", "Get the fan model", GETFANMODE_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"topo", "Get numa node and board topology", TOPO_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"getconfig", "Get config such as ecc", GETCONFIG_USAGE, nullptr, GETCONFIG_USAGE_KX5, nullptr, GETCONFIG_USAGE},
    {"setconfig", "Set config such as ecc", SETCONFIG_USAGE, nullptr, SETCONFIG_USAGE_KX5, nullptr, SETCONFIG_USAGE},
    {"getcardstatus", "Get card status.", GETCARDSTATUS_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"refresh", "Refresh device information", REFRESH_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"pcie", "Control pcie function ", PCIE_USAGE, nullptr, PCIE_USAGE, nullptr, PCIE_USAGE_KX9},
    {"geterrinfo", "Get error information", GETERRINFO_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"setwinsriovon", "Enable sriov in windows", SETWINSRIOVON_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"kr3b_boost", "Boost kr3b", KR3B_BOOST_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"vgpu", "Monitor vgpu video/gfx/memory utilization usage", VGPU_USAGE, nullptr, nullptr, nullptr, nullptr},
    {"video", "Video command union", VIDEO_USAGE, nullptr, nullptr, nullptr, nullptr},
    // Documented words without a registered task.
    {"getpvtvolt", "Get voltage of pvt module ", nullptr, "getpvtvolt [-d <val1, val2>] ", nullptr, nullptr, nullptr},
    {"getpinvolt", "Get voltage of pin module ", nullptr, "getpinvolt [-d <val1, val2>]", nullptr, nullptr, nullptr},
    {"getbmcustat", "Get bmcu status of board ", nullptr, "getbmcustat  [-d <val1, val2>]", nullptr, nullptr, nullptr},
    {"getbmcuversion", "Get bmcu version ", nullptr, "getbmcuversion <block> [-d <val1, val2>]", nullptr, nullptr,
     nullptr},
    {"getsriov", "Get sriov status  ", nullptr, "getsriov ", nullptr, nullptr, nullptr},
    {"getringbufutili", "Get utilization for ring-buffer", nullptr, "getringbufutili [-d <val1, val2>]", nullptr,
     nullptr, nullptr},
    {"setfreq", "Set frequency ", nullptr, "setfreq <OCLK=val> <ODSPCLK=val> <VCLK=val> <ECLK=val> <DCLK=val>", nullptr,
     nullptr, nullptr},
    {"setpwrcurth", "Set power current threshold ", nullptr, "setpwrcurth <val>", nullptr, nullptr, nullptr},
    {"setpinvolt", "Set voltage of pin module ", nullptr, "setpinvolt <mod1=val1>", nullptr, nullptr, nullptr},
    {"setaicpinvolt", "Set aic-type card voltage of pin module", nullptr, "setaicpinvolt <mod1=val1>", nullptr, nullptr,
     nullptr},
    {"setpwrvolt", "", nullptr, "setpwrvolt <mod1=val>", nullptr, nullptr, nullptr},
    {"settempth", "Set temperature threshold of board to handle frequency ", nullptr,
     "settempth  <sdtemp=val>|<dftemp=val>|<iftemp=val>]", nullptr, nullptr, nullptr},
    {"setfanspeed", "Set fan speed between 0% - 100%", nullptr, "setfanspeed [-d <val1, val2>]", nullptr, nullptr,
     nullptr},
    {"getevent", "get device event", nullptr, "getevent <module>", nullptr, nullptr, nullptr},
    {"getvcc", "Get vcc voltage and step", nullptr, "getvcc \n    e.g.\n       Using: zvsmi getvcc ", nullptr, nullptr,
     nullptr},
    {"setvcc", "Set vcc step", nullptr, "setvcc <step_name=val>\n    e.g.\n       Using: zvsmi setvcc step_1v8=20",
     nullptr, nullptr, nullptr},
    {"getrdmabw", "Get rdma bandwidth", nullptr, "getrdmabw", nullptr, nullptr, nullptr},
    {"spiprotectctl", "Enable, disable or get spi register status ", nullptr,
     "spiprotectctl <enable/disable/getstatus> ", nullptr, nullptr, nullptr},
    {"enable", "Enable ai / video / autofreq / ecc / overtemp / overcur / dpm / sriov / autoidle function ", nullptr,
     "enable <ai> | <video> | <autofreq> | <ecc> | <overtemp> | <overcur> | <dpm> | <sriov> | <autoidle>", nullptr,
     nullptr, nullptr},
    {"disable", "Disable ai / video / autofreq / ecc / overtemp / overcur / dpm / sriov / autoidle function ", nullptr,
     "disable <ai> | <video> | <autofreq> | <ecc> | <overtemp> | <overcur> | <dpm> | <sriov> | <autoidle>", nullptr,
     nullptr, nullptr},
    {"query", "Show  ai / video / autofreq / ecc / overtemp / overcur / dpm / sriov / autoidle status ", nullptr,
     "query <ai> | <video> | <autofreq> | <ecc> | <overtemp> | <overcur> | <dpm> | <sriov> | <autoidle> ", nullptr,
     nullptr, nullptr},
    {"setpsmmod", "Enable psm data collection ", nullptr,
     "setpsmmod <mod0/mod1/mod2/mod3/mod4/mod5/mod6> <cycle=val> <window=val> ", nullptr, nullptr, nullptr},
    {"psmdisable", "Disable psm data collection ", nullptr, "psmdisable [-d <val1, val2>]", nullptr, nullptr, nullptr},
    {"getpsm", "Get psm collection data ", nullptr, "getpsm [-d <val1, val2>]", nullptr, nullptr, nullptr},
    {"ecc", "Show ecc info ", nullptr, "ecc [<1bit> | <2bit>]", nullptr, nullptr, nullptr},
    {"setfanmode", "Switch the fan model between auto and manual", nullptr, "setfanmode [-d <val1, val2>]", nullptr,
     nullptr, nullptr},
    {"getalarminfo", "Query all alarm information on the device ", nullptr, "getalarminfo ", nullptr, nullptr, nullptr},
    {"getmoninfo", "Get monitor hybrid information", nullptr,
     "getmoninfo <channel> <type> <timeinterval> <timelength> ", nullptr, nullptr, nullptr},
    {"emon", "Monitor ecc error count", nullptr, "emon [-d <val1, val2>]", nullptr, nullptr, nullptr},
    {"read", "Read register data by word alignment", nullptr, "read <address> <length>", nullptr, nullptr, nullptr},
    {"pcieread", "Read register data by pcie", nullptr, "pcieread <address> <length>", nullptr, nullptr, nullptr},
    {"write", "Write data into resisters by word alignment", nullptr, "write <address> <length> <data0> [<data1...>] ",
     nullptr, nullptr, nullptr},
    {"pciewrite", "Write data into resisters by pcie", nullptr, "pciewrite <address> <length> <data0> [<data1...>] ",
     nullptr, nullptr, nullptr},
    {"bitset", "Modify register fields using mask ", nullptr, "bitset <address> <mask> <value> ", nullptr, nullptr,
     nullptr},
    {"batchread", "Read data in batches from continuous or discontinous registers ", nullptr,
     "batchread <address1>  <address2>  ", nullptr, nullptr, nullptr},
    {"batchwrite", "Write data in batches from continuous registers or discontinuous registers ", nullptr,
     "batchwrite <address1> <data1> <address2> <data2> ", nullptr, nullptr, nullptr},
    {"spiread", "Read spi module register data by word alignment", nullptr, "spiread <block_name> <address> <length>",
     nullptr, nullptr, nullptr},
    {"spiwrite", "Write spi module data into resisters by word alignment", nullptr,
     "spiwrite <block_name> <address> <length> <data> ", nullptr, nullptr, nullptr},
    {"periread", "Spi read module register data by word alignment", nullptr,
     "periread <peri_name> <block_name> <address> <length>", nullptr, nullptr, nullptr},
    {"periwrite", "Peri write module data into resisters by word alignment", nullptr,
     "periwrite <peri_name> <block_name> <address> <length> <data> ", nullptr, nullptr, nullptr},
    {"periprotctl", "Enable, disable or get peri module register status ", nullptr,
     "periprotctl <peri_name> <enable/disable/getstatus> ", nullptr, nullptr, nullptr},
    {"ddrread", "Read ddr memory and save as a file", nullptr, "ddrread [-d <val1, val2>]", nullptr, nullptr, nullptr},
    {"ddrwrite", "Write content of a file into ddr memory", nullptr, "ddrwrite [-d <val1, val2>]", nullptr, nullptr,
     nullptr},
    {"pvp", "Command for pvp debug\n", nullptr, "pvp <subcmd> len=<val> value=<val0>,<val1>,...", nullptr, nullptr,
     nullptr},
    {"fct", "FCT test", nullptr, "fct sub_cmd key=val <address>", nullptr, nullptr, nullptr},
};

// Builds one THelpEntry by value from a row, making new std::string copies of every text it uses.
// Both HelpTable and HelpOf call it.
THelpEntry EntryOf(const THelpRow& row)
{
    // word and desc are copied in at once; usage and usageComp start empty and are filled below.
    THelpEntry e{row.word, row.desc, {}, {}};
    // Example: the getsriov row gives "Usage:\n    getsriov \n". A synopsis that embeds its own
    // example lines, like getvcc's, yields a usage of several lines.
    if (row.synopsis != nullptr)
        e.usage = std::string("Usage:\n    ") + row.synopsis + "\n";
    else
        e.usage = row.usage;
    // Only the getfreq, getpwr, getpwrvolt, getconfig, setconfig and pcie rows set kx5Usage, so
    // only their entries get chip-specific texts.
    if (row.kx5Usage != nullptr) {
        // The first element is the kx5 text with the note appended, or with nothing appended when
        // the note is null; for getpwrvolt that is GETPWRVOLT_USAGE followed by the mV note. The
        // second element is the kx9 text as given.
        e.usageComp = {std::string(row.kx5Usage) + (row.kx5Note != nullptr ? row.kx5Note : ""), row.kx9Usage};
    }
    return e;
}

}  // namespace

// Returns entries for every row at once. The table is built on the first call and kept for the
// life of the process; it is separate from HelpOf's cache, so the two hold their own copies of the
// texts.
const std::vector<THelpEntry>& HelpTable()
{
    // A function-local static is initialized exactly once, even when several threads make the
    // first call together, so the build needs no lock.
    static const std::vector<THelpEntry> table = [] {
        std::vector<THelpEntry> all;
        // Reserving the exact row count means the push_backs below never reallocate.
        all.reserve(std::size(kHelpRows));
        // Entries come out in the same order as kHelpRows, so an index into the table matches a
        // row index.
        for (const THelpRow& row : kHelpRows) all.push_back(EntryOf(row));
        return all;
    }();
    return table;
}

// Returns the entry for one word, built on first request and cached. A word with no row returns
// the shared value-initialized none entry; that entry is not cached, so each unknown lookup scans
// every row again.
const THelpEntry& HelpOf(const std::string& word)
{
    // Entries are made on first use, one word at a time: a run asks for its
    // own command's texts only. The list keeps each entry where it was made.
    static const THelpEntry none{};
    // Serializes the cache scan and the insert, so two threads that both miss on the same word
    // cannot append it twice or race on the list.
    static std::mutex lock;
    // A std::list is used because emplace_back never moves existing nodes: references returned by
    // earlier calls stay valid after the lock is released. Entries are never erased, so those
    // references last until the process exits.
    static std::list<THelpEntry> made;
    std::lock_guard<std::mutex> hold(lock);
    // Linear scan of the cache; it holds at most one entry per distinct word that has been asked
    // for and found.
    for (const THelpEntry& e : made) {
        if (e.word == word) return e;
    }
    for (const THelpRow& row : kHelpRows) {
        // On a cache miss, the first row with this word is converted and appended; emplace_back
        // returns a reference to the new node, which is the value returned.
        if (word == row.word) return made.emplace_back(EntryOf(row));
    }
    // Shared fallback for words not in kHelpRows; the same object is returned for every unknown
    // word.
    return none;
}

}  // namespace smi
