// Parameter checks of the set commands, one per command word and chip kind.
//
// Each check turns the positional parameters into a selection mask (bit j =
// position j of the word's name list) and slots of an unsigned 32-bit value
// array. A refusal prints "[Function Error] " and its text and ends the
// process with a non-zero status; nothing has been sent by then as long as
// the task checks before it sends (see smi::CheckValueSlots for the array
// size each word needs). A result of -1 means a number could not be
// converted: the task must not send the command.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

using CheckArgs = std::vector<std::string>;
using CheckMask = std::bitset<32>;

int Kx9Check_setfreq(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_getpwr(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_setpwrcurth(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_setpinvolt(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_setpwrvolt(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_settempth(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_enable(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_disable(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_query(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_setpsmmod(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_psmdisable(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_kr3bboost(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_getvcc(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_setvcc(CheckArgs args, CheckMask& mask, void* values);
int Kx9Check_setconfig(CheckArgs args, CheckMask& mask, void* values);

int Kx5Check_setfreq(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_setpwrcurth(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_setpinvolt(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_setpwrvolt(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_settempth(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_enable(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_disable(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_query(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_setpsmmod(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_psmdisable(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_kr3bboost(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_getpwr(CheckArgs args, CheckMask& mask, void* values);
int Kx5Check_setconfig(CheckArgs args, CheckMask& mask, void* values);

namespace smi {
// Value slots of one checked word, by chip kind.
struct TCheckSlots {
    const char* word;
    std::size_t kx5;
    std::size_t kx9;
};
// One row per word of the two check maps.
const std::vector<TCheckSlots>& CheckSlotTable();
// The number of value slots the check of `word` may write for chip kind
// `kind` (0 kx5, 1 kx9); the caller's array must hold at least this many.
// 0 for a word without a check on that kind.
std::size_t CheckValueSlots(unsigned kind, const std::string& word);
}  // namespace smi
