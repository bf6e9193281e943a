// Sub-key and sensor name lists of zvsmi.
//
// Position i of a list is unit i of a firmware request: bit i of the unit
// mask, value i of the reply and slot i of a setter's value array. A blank
// name keeps its position and is never shown. Lists ending in _COMP hold one
// list per chip kind: element 0 for kx5 dies, element 1 for kx9 dies.
#pragma once

#include <string>
#include <vector>

using NameList = std::vector<std::string>;
using NameListByChip = std::vector<NameList>;

// The kx9 temperature and power-voltage names as plain arrays (the kx9
// elements of TEMPERATURE_MODULE_COMP and POWER_VOLTAGE_MODULE_COMP).
extern const char* const kKx9TemperatureNames[25];
extern const char* const kKx9PowerVoltageNames[30];

// Clocks.
extern const NameListByChip PLL_CLOCK_MODULE_COMP;
// Power and current.
extern const NameListByChip POWER_MODULE_COMP;
extern const NameList GETPWR_DOMAIN_MODULE;
extern const NameList GETPWRVOLT_DOMAIN_MODULE;
extern const NameListByChip POWER_CURRENT_MODULE_COMP;
extern const NameListByChip POWER_CURRENT_THRESHOLD_COMP;
// Voltages.
extern const NameListByChip POWER_VOLTAGE_MODULE_COMP;
extern const NameListByChip SET_POWER_VOLTAGE_MODULE_COMP;
extern const NameList SET_POWER_VOLTAGE_GROUP;
extern const NameListByChip AIC_PIN_VOLTAGE_MODULE_COMP;
extern const NameList PIN_VOLTAGE_MODULE;
extern const NameListByChip PIN_VOLTAGE_MODULE_COMP;
extern const NameListByChip PVT_VOLTAGE_MODULE_COMP;
extern const NameList VCC_MODULE;
extern const NameList VCC_STEP_MODULE;
// Temperatures.
extern const NameListByChip TEMPERATURE_MODULE_COMP;
extern const NameList TEMPERATURE_THRESHOLD_MODULE;
extern const NameListByChip TEMPERATURE_THRESHOLD_MODULE_COMP;
// Status, functions and sub-commands.
extern const NameListByChip BMCU_STATUS_MODULE_COMP;
extern const NameList CONTROL_MODULE;
extern const NameList SPI_PROTECT_ACTION;
extern const NameListByChip PCIE_FUNCTION_COMP;
extern const NameList PSM_MODE;
extern const NameListByChip PSM_MODE_COMP;
extern const NameList PSM_PARAM;
extern const NameList PSM_DATA_ITEM;
extern const NameList PSM_SENSOR;
extern const std::vector<NameList> PSM_DATA_MODE;  // one list of four names per collection mode 0..5
extern const NameList ECC_TYPE;
extern const NameList SPI_BLOCK_NAME;
extern const NameList EVENT_MODULE;
extern const NameList REFRESH_ITEM;
extern const NameList HEARTBEAT_WINDOW;
extern const NameList VGPU_ITEM;
extern const NameList VIDEO_SUBCMD;
// User configuration: key names by chip kind, and per key position the list
// of its value names (a value's code is its position in that list).
extern const NameListByChip USER_CONFIG_COMP;
extern const std::vector<NameList> USER_CONFIG_VALUE_KX5;
extern const std::vector<NameList> USER_CONFIG_VALUE_KX9;
extern const std::vector<NameList> USER_CONFIG_SWITCH_KX9;

namespace kx9_define {
extern const NameList PLL_CLOCK_MODULE;  // "PIXLCK_DP0"/"PIXLCK_DP1" at 21 and 23
extern const NameList PIN_VOLTAGE_MODULE;
extern const NameList TEMPERATURE_MODULE;
}  // namespace kx9_define

namespace kx5_define {
extern const NameList SET_POWER_VOLTAGE_MODULE;
}  // namespace kx5_define
