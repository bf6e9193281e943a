// Card-type property table: per card model its board-box modes, fan-control
// flag, BL0 and BMCU firmware names and die count, with the lookups over it,
// and the check of a command word against the chip kind's command-name sets.
#pragma once

#include <cstdint>
#include <string>

#include "zvtools_flavour.h"

#pragma pack(push, 1)
struct T_BBOX_MODE {
    char mode[32];
    char bbox_type[64];
};
struct T_CARD_PROPERTY {
    char card_type[20];
    T_BBOX_MODE modes[16];
    uint8_t fan_support;
    char bl0_name[32];
    char bmcu_name[32];
    uint32_t die_num;
};
#pragma pack(pop)
static_assert(sizeof(T_BBOX_MODE) == 96, "bbox mode entry");
static_assert(sizeof(T_CARD_PROPERTY) == 1625, "card property row");

constexpr int ZVTOOLS_CARD_PROPERTY_ROWS = zvtools::kIsZvml ? 18 : zvtools::kIsProfiler ? 24 : 25;
extern const T_CARD_PROPERTY tCardProperty[ZVTOOLS_CARD_PROPERTY_ROWS];

// Lookups; texts are NUL-terminated and not modified.
const char* zvtools_get_bbox_mode_forsmi(int die_num, const char* bbox_type, const char* card_type);
const char* zvtools_get_bbox_type_forsmi(int die_num, const char* mode, const char* card_type);
bool zvtools_check_bboxmode_by_cardtype(int die_num, const char* card_type, const char* mode);
uint8_t zvtools_get_fan_func_support_flag(const char* card_type);
// kind 0 or 2: BL0 image; 1: BMCU image.
bool zvtools_check_bl0orbmcu_by_cardtype(const char* card_type, const char* fw_card_type, int kind);
bool zvtools_check_dienum_by_cardtype(const char* card_type, unsigned int die_num);
unsigned int zvtools_get_die_num_by_cardtype(const char* card_type);
#if ZVTOOLS_FLAVOUR != ZVTOOLS_FLAVOUR_ZVML  // libzvml's copy has neither
bool zvtools_check_die_num_by_cardtype(const char* card_type, unsigned int die_num);
// chip_kind 1: kx9, anything else kx5. On refusal `reason` names the chip kind
// ("KXGPU9", "KX5") or "VF".
bool zvtools_check_func_surpport(int chip_kind, std::string cmd, std::string& reason, bool vf);
#endif
