// Helpers shared by the physical-information commands: the chip print of one
// recorded die or card, the catch-all report and the channel routes.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CSmiDataFormat;
class CTask;
namespace zvtools {
class CSMI;
}

namespace smi {

// Runs the print of `word` of the chip class of `chipKind` (0 kx5, 1 kx9) on
// the task's document: formats the recorded entries, prints them (tables, or
// the per-die JSON lines some prints write) and moves them into the output
// array. Returns the print's result, -1 for an unknown chip kind.
int PrintWithChip(int chipKind, const char* word, const std::shared_ptr<CSmiDataFormat>& format);

// The "[General Error]" line of an exception a command caught; `extraBlank`
// gives the variant with two blanks after the level bracket.
void LogGeneralError(bool extraBlank = false);

// Channels a command reads through: the channel itself, the master channel of
// its card (die 0) or its admin channel (the even die of its die pair). A
// channel without the asked partner is read itself.
enum class Route { kSelf, kMaster, kAdmin };
zvtools::CSMI* RouteOf(zvtools::CSMI* smi, Route route);

// Chip kind of a channel (0 kx5, 1 kx9).
int ChipKindOf(const zvtools::CSMI* smi);

// Whether the output format is JSON.
bool JsonOutput();

// getboardinfo on the task's channels; in box mode (getcardmode) the card
// level's channels and the box mode of each card instead of its box type.
int RunBoardInfo(CTask& task, std::vector<std::string>& args, bool boxMode);

}  // namespace smi
