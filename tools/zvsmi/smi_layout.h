// Board output layouts: how the sensor printers lay out one device entry's
// values for the family of the card that carries the die (plain mode only).
#pragma once

#include <string>

#include <rapidjson/document.h>

// One device entry of a result document: {"cardType", "board_type", ...,
// "data": {name: value text}}. Layouts read it and never change it.
using LayoutEntry = rapidjson::Value;
using LayoutFunc = int (*)(const LayoutEntry& entry);

enum class BoardFamily { kNone, kKP588, kKP3888, kSingleDie, kMultiModule, kKR34, kKR35, kCommon };
enum class LayoutCmd { kGetTemp, kGetPwrCur, kGetPwrVolt, kGetPwrCurTh, kGetPwr, kGetAicPinVolt };

// The family of a card, from its board type and model name.
BoardFamily ChooseBoardFamily(int boardType, const std::string& cardType);
// The DEBUG line the printers log before a board-type-0 layout (null: none).
const char* BoardFamilyDebugLine(BoardFamily family);
// The layout of a command for a family (null for kNone).
LayoutFunc SelectLayout(LayoutCmd cmd, BoardFamily family);
// Reads "board_type" (std::stoi rules; throws on a text without a number),
// chooses the family, logs its DEBUG line and prints the layout.
int PrintBoardLayout(LayoutCmd cmd, const LayoutEntry& entry);

// Layouts shared by several families.
int LayoutCommonGetTemp(const LayoutEntry& entry);
int LayoutCommonGetPwrCur(const LayoutEntry& entry);
int LayoutCommonGetPwrVolt(const LayoutEntry& entry);
int LayoutCommonGetPwrCurTh(const LayoutEntry& entry);
int LayoutCommonGetPwr(const LayoutEntry& entry);
int LayoutCommonGetAicPinVolt(const LayoutEntry& entry);
int LayoutBoardGetPwrCurTh(const LayoutEntry& entry);
int LayoutBoardGetAicPinVolt(const LayoutEntry& entry);
// Board-type-1 cards (KP588, KP3888).
int LayoutBt1GetTemp(const LayoutEntry& entry);
int LayoutBt1GetPwrCur(const LayoutEntry& entry);
int LayoutKp3888GetPwrVolt(const LayoutEntry& entry);
int LayoutKp588GetPwrVolt(const LayoutEntry& entry);
// KR34 family and KR35.
int LayoutKr34GetTemp(const LayoutEntry& entry);
int LayoutKr34GetPwrCur(const LayoutEntry& entry);
int LayoutKr34GetPwrVolt(const LayoutEntry& entry);
int LayoutKr35GetPwrVolt(const LayoutEntry& entry);
// Multi-module cards (KR388, KRN).
int LayoutMultiGetTemp(const LayoutEntry& entry);
int LayoutMultiGetPwrCur(const LayoutEntry& entry);
int LayoutMultiGetPwr(const LayoutEntry& entry);
int LayoutMultiGetPwrVolt(const LayoutEntry& entry);
// Single-die cards (KR3B, KR3N, KT3).
int LayoutSingleGetPwrCur(const LayoutEntry& entry);
int LayoutSingleGetPwrVolt(const LayoutEntry& entry);
int LayoutSingleGetAicPinVolt(const LayoutEntry& entry);
