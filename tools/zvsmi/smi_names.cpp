// Sub-key and sensor name lists of zvsmi (constant data).
#include "smi_names.h"

#include <iterator>

// The kx9 temperature and power-voltage names, also read as plain arrays by
// the sensor and summary printers.
const char* const kKx9TemperatureNames[25] = {"GFX0T0", "GFX0T1", "GFX1T0", "GFX1T1", "GFX2T0", "GFX2T1", "GFX3T0",
                                              "GFX3T1", "SMCUL",  "SMCUR",  "GMCU",   "OAK0",   "OAK1",   "VENC0",
                                              "VENC1",  "VENC2",  "VENC3",  "INLET",  "OUTLET", "VID_MC", "GFX_MC",
                                              "SOC_MC", "VID_SC", "GFX_SC", "SOC_SC"};
// The kx9 element of POWER_VOLTAGE_MODULE_COMP is copied from this array. So is the kx9 element of
// SET_POWER_VOLTAGE_MODULE_COMP, with positions 0, 1, 8–13, 18–21 and 26–29 blanked. That leaves
// MC_VID..SC_SOC at 2–7, DDR03_VDDQ..DDR47_VDD2H at 14–17 and VOLT_1V8..VOLT_DDR47_PHY_0V75 at
// 22–25. Reordering or resizing this array moves units in all three.
const char* const kKx9PowerVoltageNames[30] = {"Aux",
                                               "Main",
                                               "MC_VID",
                                               "MC_GFX",
                                               "MC_SOC",
                                               "SC_VID",
                                               "SC_GFX",
                                               "SC_SOC",
                                               "SET_MC_VID",
                                               "SET_MC_GFX",
                                               "SET_MC_SOC",
                                               "SET_SC_VID",
                                               "SET_SC_GFX",
                                               "SET_SC_SOC",
                                               "DDR03_VDDQ",
                                               "DDR03_VDD2H",
                                               "DDR47_VDDQ",
                                               "DDR47_VDD2H",
                                               "SET_DDR03_VDDQ",
                                               "SET_DDR03_VDD2H",
                                               "SET_DDR47_VDDQ",
                                               "SET_DDR47_VDD2H",
                                               "VOLT_1V8",
                                               "VOLT_0V75",
                                               "VOLT_DDR03_PHY_0V75",
                                               "VOLT_DDR47_PHY_0V75",
                                               "SET_VOLT_1V8",
                                               "SET_VOLT_0V75",
                                               "SET_VOLT_DDR03_PHY_0V75",
                                               "SET_VOLT_DDR47_PHY_0V75"};

namespace {

// Names a..b with a running number: Prefix(first..last).
NameList Numbered(const char* prefix, int first, int last)
{
    // Both ends are included, so Numbered("mod", 0, 5) gives six names, mod0..mod5. A first above
    // last gives an empty list.
    NameList names;
    for (int i = first; i <= last; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}

// The 25 kx9 clock names, shared by the kx9 element of PLL_CLOCK_MODULE_COMP and by
// kx9_define::PLL_CLOCK_MODULE. The latter replaces only positions 21 and 23.
const NameList kKx9Clocks = {"VCLK",       "LCCLK",   "VDSPCLK",    "LUCLK",     "DCLK",     "LPVTCLK",  "RCCLK",
                             "ECLK",       "RUCLK",   "GCLK",       "RPVTCLK",   "CEDARCLK", "BCCLK",    "PERIPHCLK",
                             "XPHYCLK",    "BPVTCLK", "DPI2S0CLK",  "DPI2S1CLK", "DPAUXCLK", "APBDPCLK", "DP_PHY_CLK",
                             "PIXCLK_DP0", "OCLK",    "PIXCLK_DP1", "ODSPCLK"};

// Globals in one translation unit are initialized in order of definition. This list and kKx9Clocks
// must stay above the lists built from them below, or those would copy empty lists.
const NameList kKx9PowerVoltage(std::begin(kKx9PowerVoltageNames), std::end(kKx9PowerVoltageNames));

// kKx9PowerVoltage with the given positions blank.
NameList Blanked(NameList names, std::initializer_list<int> positions)
{
    // names arrives by value, so kKx9PowerVoltage itself stays intact. Each position must be below
    // names.size(), since operator[] does no bounds check. A cleared name keeps its slot, so later
    // units keep their positions.
    for (int p : positions) names[static_cast<size_t>(p)].clear();
    return names;
}

// 18 kx9 pin-voltage names. kx9_define::PIN_VOLTAGE_MODULE uses them as they are.
// PIN_VOLTAGE_MODULE_COMP shifts them two places up.
const NameList kKx9PinVoltage = {"VID",
                                 "GFX",
                                 "SOC",
                                 "DP_0V75",
                                 "DDRPHY_0V5",
                                 "VDDQ_DDR_0V5_03",
                                 "DDRPHY_1V05",
                                 "VDDQ_DDR_0V5_47",
                                 "PLL_0V75",
                                 "PLL_1V8",
                                 "VDDIO/VDDAN_1V8",
                                 "DDR/DDRPHY_1V8",
                                 "DP_1V8",
                                 "PCIE_1V8",
                                 "DDRPHY_0V75",
                                 "DDR_0V9",
                                 "DDR_1V05",
                                 "PCIE_0V75"};

NameList WithLeadingBlanks(const NameList& names, size_t blanks)
{
    // The list starts as `blanks` empty names, and the given names are appended after them. With
    // blanks = 2, "VID" becomes unit 2 and units 0 and 1 are never shown.
    NameList out(blanks);
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

const NameList kTempThreshold = {"Iftemp", "Dftemp", "Sdtemp"};
// mod0..mod6 is seven names; kMod5 is six and kTypes is Type1..Type15, fifteen.
const NameList kMod6 = Numbered("mod", 0, 6);
const NameList kMod5 = Numbered("mod", 0, 5);
const NameList kTypes = Numbered("Type", 1, 15);
// A value's code is its position. Under kEnable code 0 reads "enable"; under kDisable code 0 reads
// "disable". kOn and kOff work the same way with on/off.
const NameList kEnable = {"enable", "disable"};
const NameList kDisable = {"disable", "enable"};
const NameList kOn = {"on", "off"};
const NameList kOff = {"off", "on"};
const NameList kPcieCap = {"x16", "x8", "x4"};
const NameList kGen = {"GEN4", "GEN3"};
const NameList kDpmMode = {"power_saving", "performance"};
const NameList kGfxMode = {"4X_1_0", "3X_1_0", "2X_1_0", "1X_1_0", "2X_1_1", "1X_1_3", "1X_1_2_RSV", "7X_1_1_RSV"};
const NameList kPfBar = {"2GB", "4GB", "8GB", "16GB", "32GB", "64GB"};
const NameList kVfBar = {"256MB", "512MB", "1GB", "2GB", "4GB", "8GB", "16GB", "32GB"};
const NameList kVfNum = {"0xVF_Per_PF", "1xVF_Per_PF", "2xVF_Per_PF", "3xVF_Per_PF",
                         "4xVF_Per_PF", "5xVF_Per_PF", "6xVF_Per_PF", "7xVF_Per_PF"};
const NameList kVdmcu = {"2xGMCU_To_2xVDMCU", "2xVEMCU_To_2xVDMCU", "0xVDMCU", "reserved"};

// The kx9 value lists with the first two-word switches given per key.
std::vector<NameList> Kx9Values(const NameList& on, const NameList& off)
{
    // The 19 entries line up with the 19 kx9 keys of USER_CONFIG_COMP. `on` goes to ECC, DPM and
    // Sriov, and `off` to Auto_Idle, GFX_Power and Video_Power. Empty lists go to bl0_addr,
    // pmcu_addr and the two version keys, which have no named values.
    return {on,       on,     off,    on,     kDpmMode, off,    off, kPcieCap, kGen, kGen,
            kGfxMode, kPfBar, kVfBar, kVfNum, {},       kVdmcu, {},  {},       {}};
}

}  // namespace

// The kx5 die has 12 clocks and the kx9 die 25.
const NameListByChip PLL_CLOCK_MODULE_COMP = {
    {"OCLK", "ODSPCLK", "VCLK", "ECLK", "DCLK", "VDSPCLK", "UCLK", "V3DCLK", "CCLK", "XSPICLK", "PERCLK", "CEDARCLK"},
    kKx9Clocks};

// The kx9 list keeps nine positions but names only unit 0, "TOTAL"; units 1–8 are never shown.
const NameListByChip POWER_MODULE_COMP = {{"Ddr", "Vid", "Dlc_Soc", "Total", "KRN3", "Aic_Total"},
                                          {"TOTAL", "", "", "", "", "", "", "", ""}};
const NameList GETPWR_DOMAIN_MODULE = {"PWR_INPUT",     "PWR_Gfx",       "PWR_PLLETC",
                                       "DOMAINPWR_GFX", "DOMAINPWR_VID", "DOMAINPWR_SOC"};
// The same six names in a separate object. It is initialized from GETPWR_DOMAIN_MODULE because
// that is defined earlier in this file.
const NameList GETPWRVOLT_DOMAIN_MODULE = GETPWR_DOMAIN_MODULE;
// Five kx5 units against ten kx9 units.
const NameListByChip POWER_CURRENT_MODULE_COMP = {
    {"Ddr", "Vid", "Dlc_Soc", "KRN2", "KRN3"},
    {"Aux", "Main", "GFX_MC", "MC_VID_DOMAIN", "MC_GFX_DOMAIN", "MC_SOC_DOMAIN", "GFX_SC", "SC_VID_DOMAIN",
     "SC_GFX_DOMAIN", "SC_SOC_DOMAIN"}};
const NameListByChip POWER_CURRENT_THRESHOLD_COMP = {{"Gf_Main_Threshold", "Ext_Aux_Threshold"},
                                                     {"3V3_Threshold", "12V_Threshold"}};

const NameListByChip POWER_VOLTAGE_MODULE_COMP = {{"Ddr", "Vid", "Dlc_Soc", "KRN2", "KRN3"}, kKx9PowerVoltage};
// For the kx5 die the six set-points are units 0–5. For the kx9 die only 14 of the 30 positions
// keep a name.
const NameListByChip SET_POWER_VOLTAGE_MODULE_COMP = {
    {"MC_VID", "MC_GFX", "MC_SOC", "SC_VID", "SC_GFX", "SC_SOC"},
    Blanked(kKx9PowerVoltage, {0, 1, 8, 9, 10, 11, 12, 13, 18, 19, 20, 21, 26, 27, 28, 29})};
// Two leading blanks make VID, GFX and SOC units 2, 3 and 4.
const NameList SET_POWER_VOLTAGE_GROUP = {"", "", "VID", "GFX", "SOC"};
// The kx5 list holds 26 positions and the kx9 list 20. The blank runs hold places so that, for
// example, M_VDDQ and DDR03_VDDQ both sit at unit 12.
const NameListByChip AIC_PIN_VOLTAGE_MODULE_COMP = {
    {"M_Vid",  "S_Vid",     "M_Dlc",    "S_Dlc",  "M_Soc",  "S_Soc",   "", "", "", "", "", "", "M_VDDQ",
     "S_VDDQ", "Volt_VDD2", "Volt_0V8", "M_AVDD", "S_AVDD", "VCC_1V8", "", "", "", "", "", "", ""},
    {"MC_VID", "MC_GFX", "MC_SOC",     "SC_VID",      "SC_GFX",     "SC_SOC",      "", "", "", "",
     "",       "",       "DDR03_VDDQ", "DDR03_VDD2H", "DDR47_VDDQ", "DDR47_VDD2H", "", "", "", ""}};
const NameList PIN_VOLTAGE_MODULE = {"Vid", "Dlc", "Soc"};
// The kx9 element has 20 positions with VID at 2. kx9_define::PIN_VOLTAGE_MODULE has VID at 0.
const NameListByChip PIN_VOLTAGE_MODULE_COMP = {{"Vid", "Dlc", "Soc"}, WithLeadingBlanks(kKx9PinVoltage, 2)};
const NameListByChip PVT_VOLTAGE_MODULE_COMP = {
    {"dapb0", "dapt0", "dapm", "ddr_phy0", "ddr_phy1", "ddr_phy2", "ddr_phy3"},
    {"gfx0t0", "gfx0t1", "gfx1t0", "gfx1t1", "gfx2t0", "gfx2t1", "gfx3t0", "gfx3t1", "smcul", "smcur", "gmcu", "oak0",
     "oak1", "venc0", "venc1", "venc2", "venc3"}};
// VCC_MODULE puts STEP_1V8/STEP_0V75 at 2–3 and the DDR steps at 8–9. VCC_STEP_MODULE puts them at
// 4–5 and 10–11, so a name's unit depends on which list is used.
const NameList VCC_MODULE = {"VOLT_1V8",
                             "VOLT_0V75",
                             "STEP_1V8",
                             "STEP_0V75",
                             "",
                             "",
                             "VOLT_DDR03_PHY_0V75",
                             "VOLT_DDR47_PHY_0V75",
                             "STEP_DDR03_PHY_0V75",
                             "STEP_DDR47_PHY_0V75"};
const NameList VCC_STEP_MODULE = {
    "", "", "", "", "STEP_1V8", "STEP_0V75", "", "", "", "", "STEP_DDR03_PHY_0V75", "STEP_DDR47_PHY_0V75"};

// 18 kx5 sensors. The kx9 element copies the 25-entry array, so the two keep the same order.
const NameListByChip TEMPERATURE_MODULE_COMP = {
    {"Sysc", "Vnocv", "Vnec3", "Vnec2", "Vnec1", "Vnec0", "Smu_soc", "Oak6", "Oak7", "Oak3", "Oak5", "Oak1", "Oak0",
     "Oak4", "Oak2", "Inlet", "Outlet", "Pfx"},
    NameList(std::begin(kKx9TemperatureNames), std::end(kKx9TemperatureNames))};
const NameList TEMPERATURE_THRESHOLD_MODULE = kTempThreshold;
// Both chip kinds share the same three threshold names.
const NameListByChip TEMPERATURE_THRESHOLD_MODULE_COMP = {kTempThreshold, kTempThreshold};

// Both chip kinds use Type1..Type15.
const NameListByChip BMCU_STATUS_MODULE_COMP = {kTypes, kTypes};
const NameList CONTROL_MODULE = {"Ai", "Video", "Autofreq", "Ecc", "Overtemp", "Overcur", "dpm", "Sriov", "Autoidle"};
const NameList SPI_PROTECT_ACTION = {"disable", "enable", "getstatus"};
// Both lists hold 12 positions. kx5 names bw (0), reboot (2) and ddrbw (11); kx9 names only bw
// (0).
const NameListByChip PCIE_FUNCTION_COMP = {{"bw", "", "reboot", "", "", "", "", "", "", "", "", "ddrbw"},
                                           {"bw", "", "", "", "", "", "", "", "", "", "", ""}};
const NameList PSM_MODE = kMod5;
// Six modes on kx5 dies, seven on kx9 dies.
const NameListByChip PSM_MODE_COMP = {kMod5, kMod6};
const NameList PSM_PARAM = {"cycle", "window"};
const NameList PSM_DATA_ITEM = {"LVT_MIN", "MVT_MIN", "SVT_MIN", "LVT_MAX", "MVT_MAX", "SVT_MAX", "LVT_AVR",
                                "MVT_AVR", "SVT_AVR", "LVT_DIR", "MVT_DIR", "SVT_DIR", "DIDT"};
// The lambda runs once at initialization so the list can be built and still be const. It gives
// gfxp1..gfxp16 at 0–15, then socp1, socp2, vidp1 and vidp2 at 16–19.
const NameList PSM_SENSOR = [] {
    NameList names = Numbered("gfxp", 1, 16);
    for (const char* n : {"socp1", "socp2", "vidp1", "vidp2"}) names.push_back(n);
    return names;
}();
// Indexed by mode 0..5; modes 3 and 4 carry the same four names.
const std::vector<NameList> PSM_DATA_MODE = {{"SOC_LVT_MIN", "SOC_ULVT_MIN", "DLC_LVT_MIN", "DLC_ULVT_MIN"},
                                             {"SOC_LVT_MIN", "SOC_SVT_MIN", "DLC_LVT_MIN", "DLC_SVT_MIN"},
                                             {"SOC_ULVT_MIN", "SOC_SVT_MIN", "DLC_ULVT_MIN", "DLC_SVT_MIN"},
                                             {"SOC_SVT_MAX", "SOC_SVT_MIN", "DLC_SVT_MAX", "DLC_SVT_MIN"},
                                             {"SOC_SVT_MAX", "SOC_SVT_MIN", "DLC_SVT_MAX", "DLC_SVT_MIN"},
                                             {"SOC_LVT_MAX", "SOC_LVT_MIN", "DLC_LVT_MAX", "DLC_LVT_MIN"}};
const NameList ECC_TYPE = {"1bit", "2bit", "clean"};
// Position 3 is blank, so the next block, ProductInfo-Bbox, stays at 4.
const NameList SPI_BLOCK_NAME = {
    "Code",    "Ecc",          "ProductInfo",   "",           "ProductInfo-Bbox", "Inventory",
    "MfgInfo", "MB_Inventory", "KRN_Inventory", "MB_MFGInfo", "KRN_MFGInfo",      "uc_update"};
const NameList EVENT_MODULE = {"All", "Hwreset", "Video"};
const NameList REFRESH_ITEM = {"devinfo"};
const NameList HEARTBEAT_WINDOW = {"60s_before", "3s_before"};
const NameList VGPU_ITEM = {"gfx", "gfx_mem", "debug_video", "video"};
const NameList VIDEO_SUBCMD = {"resetbalance", "getbalance"};

const NameListByChip USER_CONFIG_COMP = {
    {"AI_power", "Video_Power", "Host_Pcie_Cap", "", "Host_Pcie_Spd", "", "P2p_Pcie_Spd", "ECC", "DPM", "Auto_Idle",
     "Sriov", "DPM_Mode", "DPM_Util", "", "Bar_Size"},
    {"ECC", "DPM", "Auto_Idle", "Sriov", "DPM_Mode", "GFX_Power", "Video_Power", "Host_Pcie_Cap", "Host_Pcie_Speed",
     "P2p_Pcie_Speed", "GFX_Mode", "Pf_Ddr_Bar_Size", "Vf_Ddr_Bar_Size", "Vf_Num", "bl0_addr", "VDMCU_Mode",
     "pmcu_addr", "Minor_version", "Major_version"}};
// Fifteen lists, one per kx5 key position, including the blank keys 3, 5 and 13, whose values are
// never shown. For example, AI_power code 0 reads "disable", ECC code 0 reads "enable", and
// Bar_Size code 2 reads "plus".
const std::vector<NameList> USER_CONFIG_VALUE_KX5 = {kDisable,
                                                     kDisable,
                                                     kPcieCap,
                                                     {"x4", "x8", "x16"},
                                                     kGen,
                                                     kGen,
                                                     kGen,
                                                     kEnable,
                                                     kEnable,
                                                     kDisable,
                                                     kEnable,
                                                     kDpmMode,
                                                     {"min", "max"},
                                                     {"min", "max"},
                                                     {"normal", "tiny", "plus", "large", "Custmizied1"}};
// With on = kEnable and off = kDisable: ECC code 0 reads "enable" and Auto_Idle code 0 reads
// "disable".
const std::vector<NameList> USER_CONFIG_VALUE_KX9 = Kx9Values(kEnable, kDisable);
// The same keys with on/off words; ECC code 0 reads "on".
const std::vector<NameList> USER_CONFIG_SWITCH_KX9 = Kx9Values(kOn, kOff);

namespace kx9_define {
// Copies the 25 clocks and changes only positions 21 and 23. Every other unit keeps its kKx9Clocks
// name.
const NameList PLL_CLOCK_MODULE = [] {
    NameList names = kKx9Clocks;
    names[21] = "PIXLCK_DP0";
    names[23] = "PIXLCK_DP1";
    return names;
}();
// The names are unshifted here, so each unit is two below its place in PIN_VOLTAGE_MODULE_COMP's
// kx9 list.
const NameList PIN_VOLTAGE_MODULE = kKx9PinVoltage;
// 25 entries, as many as kKx9TemperatureNames, but with different names in a different order.
const NameList TEMPERATURE_MODULE = {"GFX3MID_PVT1", "SMCUR_PVT2",  "VENC0_PVT3",    "GFX2_PVT4",   "SMCUL_PVT5",
                                     "GFX0MID_PVT6", "OAK1_PVT7",   "GMCU_PVT8",     "OAK0_PVT9",   "VENC1_PVT10",
                                     "GFX1_PVT11",   "VENC3_PVT12", "GFX2MID_PVT13", "GFX0_PVT14",  "GFX1MID_PVT15",
                                     "VENC2_PVT16",  "GFX3_PVT17",  "TEMP_INLET",    "TEMP_OUTLET", "TEMP_VR_U14",
                                     "TEMP_VR_U15",  "TEMP_VR_U19", "TEMP_VR_U20",   "TEMP_VR_U41", "TEMP_VR_U42"};
}  // namespace kx9_define

namespace kx5_define {
// Sixteen kx5 positions: Vid, Dlc and Soc at 0–2, blanks at 3–11 and the four ADC names at 12–15.
const NameList SET_POWER_VOLTAGE_MODULE = {"Vid",
                                           "Dlc",
                                           "Soc",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "VDD_0V8_ADC",
                                           "VDD_0V8_AVD_ADC",
                                           "VDD_1V8_PFX_ADC",
                                           "VDD_3V3_PFX_ADC"};
}  // namespace kx5_define
