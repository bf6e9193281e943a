// Console helpers of the host tools: the full-screen dashboard, the text-table
// printer, the parser of id lists, time-stamp texts and thread-id texts.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zvtools {

// Rows of the terminal on standard input, or -1 when they cannot be read.
int TerminalRows();

// Standard output of a program (printf and std::cout alike, in order) through
// a stream of its own, buffered as the C library's (by lines on a terminal),
// whose writes keep the reason (errno) of the first one that failed: the C
// library's stream drops the buffer of a failed write and keeps only its
// error flag, so by the end of a run the reason is gone. Called once, at the
// start of a program's main, before any output and before any thread; where
// no such stream can be made, the C library's stays.
void KeepStandardOutputReasons();
// Flushes standard output (the C stream, then std::cout) and tells whether
// any write to it has failed; `error` gets the reason of the first failure
// (0 when unknown).
bool StandardOutputFailed(int& error);

// Full-screen refresh loop: each pass clears the screen, writes the header
// lines and the rows of rowSource(0), paged to the terminal's height with a
// "<page/pages>" line and a pause of `interval` seconds after every page.
// Returns 0 after one pass when `once` is set; otherwise it never returns.
int zvtoolsTerminalDashboard(const std::vector<std::string>& header,
                             std::function<std::vector<std::string>(int)> rowSource, unsigned int interval, bool once);
// The same with the terminal's height taken from terminalRows (-1: unknown).
int zvtoolsTerminalDashboard(const std::vector<std::string>& header,
                             std::function<std::vector<std::string>(int)> rowSource, unsigned int interval, bool once,
                             const std::function<int()>& terminalRows);
// The same with the pauses taken by `pause(seconds)`: the loop ends (result
// 0) as soon as a pause returns false, so a caller's stop request ends it
// within one pause.
int zvtoolsTerminalDashboard(const std::vector<std::string>& header,
                             std::function<std::vector<std::string>(int)> rowSource, unsigned int interval, bool once,
                             const std::function<int()>& terminalRows, const std::function<bool(unsigned int)>& pause);

// What a dashboard writes besides the header and the rows. The terminal view
// (the default) clears the screen before every page and ends every page with
// its "<page/pages>" marker. Output that is no terminal's (a file, a pipe)
// gets no control codes; a machine-read stream (JSON) gets neither.
struct DashboardView {
    bool clearScreen = true;
    bool pageMarkers = true;
};
// The same, writing what `view` asks for.
int zvtoolsTerminalDashboard(const std::vector<std::string>& header,
                             std::function<std::vector<std::string>(int)> rowSource, unsigned int interval, bool once,
                             const std::function<int()>& terminalRows, const std::function<bool(unsigned int)>& pause,
                             const DashboardView& view);

// Writes the rows as a framed table. Cell 0 of a row is its kind: "line"
// (a rule: fill character, optionally a list of columns), "underline" (fill
// character and the number of columns to skip) or anything else (cells
// right-aligned in their columns). At most 15 cells a row are taken. Returns 0.
int zvtools_print_table_as_readable(std::vector<std::vector<std::string>>& rows);

// Most ids that one list may produce.
constexpr int kMaxIdentityIds = 2048;

// Reads id lists such as {"0", "2-4"} or {"all"} into ids ("all", in any
// letter case, gives the single id -1). Returns 0; or -1 for a malformed list,
// with the text to show the user in `message` (ids are then undefined).
int zvtools_parse_identity_parameter(const std::vector<std::string>& params, std::vector<int>& ids,
                                     std::string& message);

// "year/month/day hour:minute:second.fraction" in UTC+8, without padding.
std::string get_timestamp_string_from1970ns(long long nanoseconds);
// Writes "label: ( ns ns) : text" for the time (0: now); returns the time used.
long long show_timestamp(std::string label, long long nanoseconds);

std::string get_thread_id_of_string(const std::thread::id& id);
// Throws std::invalid_argument for an id that names no thread.
unsigned long long get_thread_id_of_ull(const std::thread::id& id);

}  // namespace zvtools
