// Card-type property table and the checks over it.
#include "zvtools_property_check.h"

#include <strings.h>

#include <cstring>

#include "zvtools_common.h"
#include "zvtools_log.h"

using zvtools::DEBUG;
using zvtools::ERROR;

// A bbox type is one four-character code per die.
#define BB2(c) c c
// Adjacent string literals concatenate, so BB4("R883") becomes the 16-character "R883R883R883R883"
// and BB8 gives 32 characters. This matches the 4 * die_num width that FindMode requires of an
// entry.
#define BB4(c) BB2(c) BB2(c)
#define BB8(c) BB4(c) BB4(c)

// Row order matters: the first row whose name matches answers, so a longer
// name precedes every shorter name it begins with.
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
// libzvml's older table: 18 rows, no 8-die or graphics cards. Its first
// "HRKQ3" row answers for that name; the second is never reached.
const T_CARD_PROPERTY tCardProperty[ZVTOOLS_CARD_PROPERTY_ROWS] = {
    {"KR3B", {{"Trans-Coding", "K883"}, {"Decoder-AI", "R883"}}, 0, "W6", "KR3B", 1},
    {"KK3B", {{"Trans-Coding", "K883"}}, 0, "W6", "KK3B", 1},
    {"KR3N", {{"Trans-Coding", "K883"}}, 0, "W6", "KR3N", 1},
    {"KR3K", {{"Trans-Coding", BB2("K883")}}, 0, "KR3", "KR3", 2},
    {"HRKQ3", {{"Trans-Coding", BB2("K883")}}, 0, "HRKQ3", "KR3", 2},
    {"KR3T", {{"Encoder-Mode", BB2("T883")}}, 0, "KR3", "KR3", 2},
    {"KR38",
     {{"AI-Only", BB4("R889")}, {"Decoder-AI", BB4("R883")}, {"Trans-Coding", BB4("K883")}},
     0,
     "KR38",
     "KR3w",
     4},
    {"KR34", {{"Decoder-AI", BB4("R883")}}, 0, "KR38", "KR38", 4},
    {"KR3R", {{"Highperf-AI", BB2("R883")}}, 0, "KR3", "KR3", 2},
    {"KR3J",
     {{"Highperf-AI", BB2("R883")},
      {"AI-Enplus", BB2("R884")},
      {"Balance", BB2("F883")},
      {"Trans-Coding", BB2("K883")},
      {"Customization1", BB2("R887")}},
     0,
     "KR3",
     "KR3",
     2},
    {"KR3",
     {{"Highperf-AI", BB2("R883")},
      {"AI-Enplus", BB2("R884")},
      {"Balance", BB2("F883")},
      {"Trans-Coding", BB2("K883")},
      {"Customization1", BB2("R887")}},
     0,
     "KR3",
     "KR3",
     2},
    {"HRKQ3",
     {{"Highperf-AI", BB2("R883")},
      {"AI-Enplus", BB2("R884")},
      {"Balance", BB2("F883")},
      {"Trans-Coding", BB2("K883")}},
     0,
     "HRKQ3",
     "KR3",
     2},
    {"KT3Y", {{"Decoder-AI", "R883"}}, 1, "KT3", "KT3", 1},
    {"KT3M", {{"Decoder-AI", "R883"}}, 1, "KT3", "KT3", 1},
    {"KT3Q", {{"Decoder-AI", "R883"}}, 1, "KT3", "KT3", 1},
    {"KT3K", {{"Trans-Coding", "K883"}}, 1, "KT3", "KT3", 1},
    {"KT3N", {{"Decoder-AI", "R884"}, {"AI-Only", "R883"}}, 1, "KT3", "KT3N", 1},
    {"KT3", {{"Decoder-AI", "R883"}, {"Trans-Coding", "K883"}}, 1, "KT3", "KT3", 1},
};
#else
// Used by every flavour except libzvml. The profiler flavour drops the KR38J row and the second
// KR35 mode. In each row the last field is the die count, and it agrees with the BB multiplier:
// KR388 has 8 dies and BB8 codes, and KRN has 2 dies and BB2 codes.
const T_CARD_PROPERTY tCardProperty[ZVTOOLS_CARD_PROPERTY_ROWS] = {
    {"KR3B", {{"Trans-Coding", "K883"}, {"Decoder-AI", "R883"}}, 0, "W6", "KR3B", 1},
    {"KK3B", {{"Trans-Coding", "K883"}}, 0, "W6", "KK3B", 1},
    {"KR3N", {{"Trans-Coding", "K883"}}, 0, "W6", "KR3N", 1},
    {"KR3K", {{"Trans-Coding", BB2("K883")}}, 0, "KR3", "KR3", 2},
    {"KR3T", {{"Encoder-Mode", BB2("T883")}}, 0, "KR3", "KR3", 2},
    {"KR388", {{"AI-Only", BB8("R883")}, {"Decoder-AI", BB8("R884")}}, 0, "KRN", "KR388", 8},
#if ZVTOOLS_FLAVOUR != ZVTOOLS_FLAVOUR_PROFILER
    {"KR38J", {{"AI-Only", BB4("R883")}}, 0, "KR38", "KR38", 4},
#endif
    {"KR38", {{"Highperf-AI", BB4("R883")}, {"Trans-Coding", BB4("K883")}}, 0, "KR38", "KR38", 4},
#if ZVTOOLS_FLAVOUR != ZVTOOLS_FLAVOUR_PROFILER
    {"KR35", {{"Decoder-AI", BB4("R883")}, {"AI-Only", BB4("R884")}}, 0, "KR35", "KR35", 4},
#else
    {"KR35", {{"Decoder-AI", BB4("R883")}}, 0, "KR35", "KR35", 4},
#endif
    {"KR34", {{"Decoder-AI", BB4("R883")}}, 0, "KR38", "KR38", 4},
    {"KRN", {{"AI-Only", BB2("R883")}, {"Decoder-AI", BB2("R884")}}, 0, "KRN", "KR388", 2},
    {"KR3R", {{"Highperf-AI", BB2("R883")}}, 0, "KR3", "KR3", 2},
    {"KR3J",
     {{"Highperf-AI", BB2("R883")},
      {"AI-Enplus", BB2("R884")},
      {"Balance", BB2("F883")},
      {"Trans-Coding", BB2("K883")},
      {"Customization1", BB2("R887")}},
     0,
     "KR3",
     "KR3",
     2},
    {"KR3",
     {{"Highperf-AI", BB2("R883")},
      {"AI-Enplus", BB2("R884")},
      {"Balance", BB2("F883")},
      {"Trans-Coding", BB2("K883")},
      {"Customization1", BB2("R887")}},
     0,
     "KR3",
     "KR3",
     2},
    {"HRKQ3",
     {{"Highperf-AI", BB2("R883")},
      {"AI-Enplus", BB2("R884")},
      {"Balance", BB2("F883")},
      {"Trans-Coding", BB2("K883")}},
     0,
     "HRKQ3",
     "KR3",
     2},
    {"KT3Y", {{"Decoder-AI", "R883"}}, 1, "KT3", "KT3", 1},
    {"KT3M", {{"Decoder-AI", "R883"}}, 1, "KT3", "KT3", 1},
    {"KT3Q", {{"Decoder-AI", "R883"}}, 0, "KT3", "KT3", 1},
    {"KT3K", {{"Trans-Coding", "K883"}}, 1, "KT3", "KT3", 1},
    {"KT3NZ", {{"Decoder-AI", "R883"}}, 0, "KT3", "KT3N", 1},
    {"KT3N", {{"Decoder-AI", "R883"}}, 0, "KT3", "KT3N", 1},
    {"KT3", {{"Decoder-AI", "R883"}, {"Trans-Coding", "K883"}}, 1, "KT3", "KT3", 1},
    {"KP3888", {{"Max-Graphics", "P883"}}, 0, "KP3w88", "KP3w88", 1},
    {"KP588", {{"Trans-Coding", "K883"}}, 0, "KP3w88", "KP3w88", 1},
    {"HM3888", {{"Max-Graphics", "P883"}}, 0, "HM3888", "KP3w88", 1},
};
#endif

#undef BB2
#undef BB4
#undef BB8

namespace {

// Returned when the input is valid but no entry matches, so callers can tell this apart from the
// nullptr given for bad arguments.
constexpr const char* kUnknown = "Unknown";
// libzvml's copy of the checks writes no log lines.
constexpr bool kLogs = !zvtools::kIsZvml;

// Case-blind equality of a and b over the first min(n, |b|) characters; false
// when a is shorter than that.
bool PrefixEqualNoCase(const char* a, const char* b, size_t n)
{
    // Clamping to b's length means a longer b is compared only over n characters. For example,
    // a="KR3", b="KR3J", n=3 compares "KR3" and succeeds.
    size_t lb = strlen(b);
    size_t m = n < lb ? n : lb;
    // strnlen reads at most m bytes, so a shorter a fails here instead of being compared past its
    // end.
    if (strnlen(a, m) < m) return false;
    return strncasecmp(a, b, m) == 0;
}

// The row name and the reported card type agree, case-blind, over the
// shorter of the two (a two-way prefix test).
bool RowMatches(const T_CARD_PROPERTY& row, const char* card_type)
{
    // The test runs both ways. Row "KR3B" matches a reported "KR3" over 3 characters, and row
    // "KR3" matches a reported "kr3j". This is why the table's row order decides which row
    // answers.
    return PrefixEqualNoCase(row.card_type, card_type, strlen(row.card_type));
}

// Returns the first matching row with no die-count filter. FindMode, by contrast, skips rows whose
// entries are too short, so the two can settle on different rows for the same card type.
const T_CARD_PROPERTY* FindRow(const char* card_type)
{
    if (card_type == nullptr) return nullptr;
    for (const auto& row : tCardProperty)
        if (RowMatches(row, card_type)) return &row;
    return nullptr;
}

// Selects which entry field the search key is compared against: the bbox type code or the mode
// name.
enum class ModeKey { BboxType, ModeName };

// The mode search: the first matching row with entries long enough for the
// die count decides; returns the entry whose key field matches, or null.
const T_BBOX_MODE* FindMode(int die_num, const char* key, ModeKey by, const char* card_type, bool log)
{
    // Each die adds one four-character code, so die_num 2 gives width 8 and die_num 8 gives width
    // 32.
    const size_t width = 4u * static_cast<size_t>(die_num);
    for (const auto& row : tCardProperty) {
        // Becomes true only once a row both matches the card type and has an entry wide enough.
        // That row then decides, and the search stops even if no entry's key matched.
        bool examined = false;
        for (const auto& entry : row.modes) {
            // Entries shorter than width are skipped before the card type is checked, including
            // unused slots. For card "KR3" with die_num 2, the KR3B row has only 4-character codes
            // and is passed over. The next row, KR3K, matches by the shared prefix "KR3" and
            // decides.
            if (strnlen(entry.bbox_type, sizeof(entry.bbox_type)) < width) continue;
            if (log) ZV_LOG(DEBUG, "[%s:] Input cardtype: %s, compare: %s.\n", card_type, row.card_type);
            if (!RowMatches(row, card_type)) continue;
            if (log) ZV_LOG(DEBUG, "[%s:] find cardtype %s.\n", row.card_type);
            const char* field = by == ModeKey::BboxType ? entry.bbox_type : entry.mode;
            // Comparison is case-blind and covers at most width characters. With die_num 1, a mode
            // key "deco" matches "Decoder-AI". With die_num 2, bbox key "K883K883" matches the
            // KR3K entry and yields "Trans-Coding".
            if (PrefixEqualNoCase(field, key, width)) return &entry;
            examined = true;
        }
        if (examined) break;
    }
    return nullptr;
}

}  // namespace

const char* zvtools_get_bbox_mode_forsmi(int die_num, const char* bbox_type, const char* card_type)
{
    // Invalid arguments yield nullptr; a valid lookup with no match yields "Unknown".
    if (bbox_type == nullptr || bbox_type[0] == '\0' || die_num <= 0 || card_type == nullptr) return nullptr;
    const T_BBOX_MODE* entry = FindMode(die_num, bbox_type, ModeKey::BboxType, card_type, false);
    return entry != nullptr ? entry->mode : kUnknown;
}

const char* zvtools_get_bbox_type_forsmi(int die_num, const char* mode, const char* card_type)
{
    // Logs before the arguments are checked, substituting "" for null pointers.
    if (kLogs)
        ZV_LOG(DEBUG, "[%s:] Find cardtype %s bboxmode %s bboxtype begin.\n", card_type != nullptr ? card_type : "",
               mode != nullptr ? mode : "");
    if (mode == nullptr || mode[0] == '\0' || die_num <= 0 || card_type == nullptr) return nullptr;
    const T_BBOX_MODE* entry = FindMode(die_num, mode, ModeKey::ModeName, card_type, kLogs);
    // libzvml's copy answers null where the others name no mode.
    if (entry == nullptr) return zvtools::kIsZvml ? nullptr : kUnknown;
    if (kLogs) ZV_LOG(DEBUG, "[%s:] find bbox type %s.\n", entry->bbox_type);
    // The pointer refers into the constant table, so it stays valid for the program's lifetime and
    // must not be freed.
    return entry->bbox_type;
}

bool zvtools_check_bboxmode_by_cardtype(int die_num, const char* card_type, const char* mode)
{
    if (mode == nullptr || mode[0] == '\0' || die_num <= 0 || card_type == nullptr) return false;
    // True exactly when the mode search finds an entry for this die count; the same key rules
    // apply as in the lookups above.
    return FindMode(die_num, mode, ModeKey::ModeName, card_type, false) != nullptr;
}

uint8_t zvtools_get_fan_func_support_flag(const char* card_type)
{
    const T_CARD_PROPERTY* row = FindRow(card_type);
    // A null or unknown card type reports 0.
    return row != nullptr ? row->fan_support : 0;
}

bool zvtools_check_bl0orbmcu_by_cardtype(const char* card_type, const char* fw_card_type, int kind)
{
    if (card_type == nullptr || fw_card_type == nullptr) return false;
    const T_CARD_PROPERTY* row = FindRow(card_type);
    if (row == nullptr) return false;
    // Kinds 0 and 2 both compare against bl0_name. The card type is found case-blind, but the
    // firmware name must match exactly, case included.
    if (kind == 0 || kind == 2) {
        if (kLogs)
            ZV_LOG(DEBUG, "[%s:] serialBl0Name: %s, binCardType: %s , strlen\xEF\xBC\x9B %zu\n", row->bl0_name,
                   fw_card_type, strlen(fw_card_type));
        return strcmp(row->bl0_name, fw_card_type) == 0;
    }
    if (kind == 1) {
        // For the HM3888 row this field holds "KP3w88", so an image named "HM3888" fails this
        // compare and only the clause below can accept it.
        if (strcmp(row->bmcu_name, fw_card_type) == 0) return true;
        // The newest tool also takes an HM3888 image for an HM3888 card.
        return zvtools::kIsSmi && strcasecmp(card_type, "HM3888") == 0 && strcmp(fw_card_type, "HM3888") == 0;
    }
    // Any kind other than 0, 1 or 2 is rejected.
    return false;
}

bool zvtools_check_dienum_by_cardtype(const char* card_type, unsigned int die_num)
{
    const T_CARD_PROPERTY* row = FindRow(card_type);
    // Passes when the requested count is at most the row's count, so a die_num of 0 passes for any
    // known card.
    return row != nullptr && row->die_num >= die_num;
}

unsigned int zvtools_get_die_num_by_cardtype(const char* card_type)
{
    const T_CARD_PROPERTY* row = FindRow(card_type);
    // 0xFFFFFFFF signals both a null and an unknown card type.
    return row != nullptr ? row->die_num : 0xFFFFFFFFu;
}

#if ZVTOOLS_FLAVOUR != ZVTOOLS_FLAVOUR_ZVML
bool zvtools_check_die_num_by_cardtype(const char* card_type, unsigned int die_num)
{
    // Unlike the other checks, this one logs a null card type as an error.
    if (card_type == nullptr) {
        ZV_LOG(ERROR, "[%s:] Input cardtype is null.\n");
        return false;
    }
    const T_CARD_PROPERTY* row = FindRow(card_type);
    // Requires exact equality, whereas zvtools_check_dienum_by_cardtype accepts any count up to
    // the row's.
    return row != nullptr && row->die_num == die_num;
}

bool zvtools_check_func_surpport(int chip_kind, std::string cmd, std::string& reason, bool vf)
{
    if (cmd.empty()) return false;
    // Only chip_kind 1 selects the KX9 sets; every other value falls back to the KX5 sets.
    const bool kx9 = chip_kind == 1;
    const std::set<std::string>& pf_set = kx9 ? KX9FuncSupport : KX5FuncSupport;
    const std::set<std::string>& vf_set = kx9 ? KX9VFFuncSupport : KX5VFFuncSupport;
    // A command must be in the PF set even when vf is requested. On failure, reason names the chip
    // family whose set lacked it.
    if (pf_set.count(cmd) == 0) {
        reason = kx9 ? "KXGPU9" : "KX5";
        return false;
    }
    if (!vf) return true;
    if (vf_set.count(cmd) != 0) return true;
    // reason is written only on failure, and is left untouched for an empty cmd or a supported
    // command.
    reason = "VF";
    return false;
}
#endif
