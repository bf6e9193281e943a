/*
 * Console output for the tools: a paged, repeating terminal dashboard, a bordered text-table
 * printer, parsing of id parameters into id lists, timestamp text, and a standard output that
 * keeps the errno of its first failed write. KeepStandardOutputReasons replaces stdout with a
 * cookie stream whose writes record a failure in a shared atomic, and points std::cout at a buffer
 * that writes through that stream. StandardOutputFailed later flushes both and reports the kept
 * reason, so it is meaningful only after the replacement. The shorter dashboard overloads each
 * supply one default and pass on to the full one.
 */
#include "zvtools_console.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "zvtools_utils.h"

namespace zvtools {

namespace {

// Value of a string of decimal digits; false when it exceeds INT_MAX.
bool DigitsToInt(const std::string& digits, int& value)
{
    // Checking after every digit keeps v at most INT_MAX * 10 + 9, which fits a long long;
    // "2147483648" fails on its last digit, and an empty string yields 0 and true.
    long long v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > INT_MAX) return false;
    }
    value = static_cast<int>(v);
    return true;
}

constexpr size_t kMaxTableCells = 15;
constexpr long kDefaultPageRows = 20;
const char kClearScreen[] = "\033[1;1H\033[2J";

// Page height is the terminal rows minus the header and two more lines: 40 rows with a 3-line
// header give 35. A failed query (negative) or a result of 0 or less falls back to 20, so the
// value is always positive.
long PageRows(const std::vector<std::string>& header, const std::function<int()>& terminalRows)
{
    int rows = terminalRows ? terminalRows() : -1;
    if (rows < 0) return kDefaultPageRows;
    long page = static_cast<long>(rows) - static_cast<long>(header.size()) - 2;
    return page > 0 ? page : kDefaultPageRows;
}

void WriteLines(const std::vector<std::string>& lines)
{
    for (const auto& line : lines) std::cout << line << std::endl;
}

void WritePageIndicator(const DashboardView& view, long page, size_t rows, long pageRows)
{
    if (!view.pageMarkers) return;
    // Page count rounded up: 45 rows at 20 per page give 3. pageRows comes from PageRows, so it is
    // never zero here.
    long pages = static_cast<long>((rows + static_cast<size_t>(pageRows) - 1) / static_cast<size_t>(pageRows));
    std::cout << "<" << page << "/" << pages << ">" << std::endl;
}

// The default pause always returns true, so with it a dashboard ends only through `once`.
bool Pause(unsigned int seconds)
{
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return true;
}

// Flushing first keeps rows already written ahead of the clear sequence written with printf.
void ClearScreen(const DashboardView& view)
{
    std::cout.flush();
    if (!view.clearScreen) return;
    printf("%s", kClearScreen);
}

}  // namespace

namespace {

// The reason (errno) of the first write to standard output that failed; 0
// while none has.
std::atomic<int> gOutputError{0};

// Only the first reason is kept: the exchange succeeds only while the value is still 0, and an
// error of 0 is stored as EIO so a failure never reads as none.
void KeepOutputError(int error)
{
    int none = 0;
    gOutputError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

// The writes of the program's standard output stream: the whole buffer, or
// -1 with the reason kept.
ssize_t WriteStandardOutput(void*, const char* data, size_t size)
{
    // Short writes are continued and EINTR is retried; a write that returns 0 counts as failing
    // with EIO.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            const int error = n < 0 ? errno : EIO;
            KeepOutputError(error);
            errno = error;
            return -1;
        }
    }
    return static_cast<ssize_t>(size);
}

// std::cout in step with the C stream, as the standard library's stream
// synchronised with stdio is.
class StandardOutputBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override
    {
        // An eof argument writes nothing and reports success with not_eof.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return std::fputc(c, stdout) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), stdout));
    }
    int sync() override { return std::fflush(stdout) == 0 ? 0 : -1; }
};

}  // namespace

void KeepStandardOutputReasons()
{
    // Flushing the old stream first sends its pending bytes out there and keeps any failure. When
    // fopencookie or setvbuf fails, stdout is left as it was. The new stream is line-buffered on a
    // terminal and fully buffered otherwise.
    if (std::fflush(stdout) != 0) KeepOutputError(errno);
    FILE* out = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, WriteStandardOutput, nullptr, nullptr});
    if (out == nullptr) return;
    if (std::setvbuf(out, nullptr, ::isatty(STDOUT_FILENO) == 1 ? _IOLBF : _IOFBF, BUFSIZ) != 0) {
        std::fclose(out);
        return;
    }
    stdout = out;
    // Never destroyed: std::cout is flushed at exit after static objects are
    // gone.
    static StandardOutputBuffer* const coutBuffer = new StandardOutputBuffer;
    std::cout.rdbuf(coutBuffer);
}

bool StandardOutputFailed(int& error)
{
    // The C stream first: std::cout keeps nothing of its own, and its flush
    // would flush the C stream without keeping the reason.
    if (std::fflush(stdout) != 0) KeepOutputError(errno);
    std::cout.flush();
    error = gOutputError.load();
    return error != 0 || std::ferror(stdout) != 0 || std::cout.bad();
}

int TerminalRows()
{
    winsize size{};
    // The size is asked of standard input; -1 when it is not a terminal.
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0) return -1;
    return size.ws_row;
}

int zvtoolsTerminalDashboard(const std::vector<std::string>& header,
                             std::function<std::vector<std::string>(int)> rowSource, unsigned int interval, bool once)
{
    return zvtoolsTerminalDashboard(header, std::move(rowSource), interval, once, &TerminalRows);
}

int zvtoolsTerminalDashboard(const std::vector<std::string>& header,
                             std::function<std::vector<std::string>(int)> rowSource, unsigned int interval, bool once,
                             const std::function<int()>& terminalRows)
{
    return zvtoolsTerminalDashboard(header, std::move(rowSource), interval, once, terminalRows, &Pause);
}

int zvtoolsTerminalDashboard(const std::vector<std::string>& header,
                             std::function<std::vector<std::string>(int)> rowSource, unsigned int interval, bool once,
                             const std::function<int()>& terminalRows, const std::function<bool(unsigned int)>& pause)
{
    return zvtoolsTerminalDashboard(header, std::move(rowSource), interval, once, terminalRows, pause, DashboardView{});
}

int zvtoolsTerminalDashboard(const std::vector<std::string>& header,
                             std::function<std::vector<std::string>(int)> rowSource, unsigned int interval, bool once,
                             const std::function<int()>& terminalRows, const std::function<bool(unsigned int)>& pause,
                             const DashboardView& view)
{
    // Discards keys typed before the dashboard starts. Each pass asks rowSource(0) for all rows,
    // clears the screen and writes the header, then writes the rows a page at a time with the page
    // marker and a pause between pages; pause returning false ends with 0, and `once` ends after
    // the first pass's final pause.
    tcflush(STDIN_FILENO, TCIFLUSH);
    for (;;) {
        std::vector<std::string> rows = rowSource(0);
        ClearScreen(view);
        long pageRows = PageRows(header, terminalRows);
        WriteLines(header);
        long page = 1;
        long onPage = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (onPage == pageRows) {
                WritePageIndicator(view, page, rows.size(), pageRows);
                if (!pause(interval)) return 0;
                ClearScreen(view);
                // The page height is taken again after each pause, and the page number is worked
                // out from the row index because the height may have changed: with 20 per page,
                // row 20 starts page 2 and row 40 page 3.
                pageRows = PageRows(header, terminalRows);
                WriteLines(header);
                page = static_cast<long>(i) / pageRows + 1;
                onPage = 0;
            }
            std::cout << rows[i] << std::endl;
            ++onPage;
        }
        WritePageIndicator(view, page, rows.size(), pageRows);
        if (!pause(interval)) return 0;
        if (once) return 0;
    }
}

// Cell 0 of each row is a kind: "line", "underline" or anything else for a data row; cell 0 itself
// is never printed and at most 15 cells count. Columns from 1 get 3 extra spaces: header cells
// "id" and "name" over data cells "0" and "card" give widths 5 and 7 and the data body "    0
// card".
int zvtools_print_table_as_readable(std::vector<std::vector<std::string>>& rows)
{
    // Column widths over every row, directive rows included.
    size_t width[kMaxTableCells] = {};
    size_t columns = 0;
    for (const auto& row : rows) {
        size_t cells = std::min(row.size(), kMaxTableCells);
        columns = std::max(columns, cells);
        for (size_t c = 0; c < cells; ++c) width[c] = std::max(width[c], row[c].size());
    }
    size_t inner = 0;
    if (columns >= 2) {
        for (size_t c = 1; c < columns; ++c) {
            width[c] += 3;
            inner += width[c];
        }
    }

    std::cout << std::endl;
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        const size_t cells = std::min(row.size(), kMaxTableCells);
        // The first and last rows get "+" borders, the rows between them "|".
        const char* border = (r == 0 || r + 1 == rows.size()) ? "+" : "|";
        std::string body;
        const std::string kind = row.empty() ? std::string() : row[0];
        if (kind == "line") {
            if (cells == 2) {
                // A two-cell rule fills the summed width of columns 1 and on with the first
                // character of cell 1; an empty cell 1 makes at() throw std::out_of_range.
                body.assign(inner == 0 ? 1 : inner, row[1].at(0));
            } else if (cells == 3) {
                const char fill = row[1].at(0);
                std::vector<size_t> marked;
                for (const auto& part : splitString(row[2], ","))
                    marked.push_back(static_cast<size_t>(std::strtoul(part.c_str(), nullptr, 10)));
                for (size_t k = 0; k < columns; ++k) {
                    bool on = std::find(marked.begin(), marked.end(), k) != marked.end();
                    body.append(width[k], on ? fill : ' ');
                }
            } else {
                continue;  // a rule of another shape writes nothing
            }
        } else if (kind == "underline") {
            // An underline follows the cells of the row above: the first `skip` columns are blank,
            // the first column after them keeps up to 3 leading spaces before the fill, and later
            // columns are filled whole.
            const char fill = row.size() > 1 ? row[1].at(0) : ' ';
            std::string skipText = row.size() > 2 ? row[2] : std::string("0");
            unsigned int skip = PackStringToU32(skipText);
            const size_t above = r == 0 ? 0 : std::min(rows[r - 1].size(), kMaxTableCells);
            bool started = false;
            for (size_t c = 1; c < above; ++c) {
                if (!started && skip > 0) {
                    body.append(width[c], ' ');
                    --skip;
                } else if (!started) {
                    size_t lead = std::min<size_t>(3, width[c]);
                    body.append(lead, ' ');
                    body.append(width[c] - lead, fill);
                    started = true;
                } else {
                    body.append(width[c], fill);
                }
            }
        } else {
            // Cells are right-aligned; no cell is wider than its width, since the width is the
            // maximum over all rows.
            for (size_t c = 1; c < cells; ++c) {
                if (row[c].size() < width[c]) body.append(width[c] - row[c].size(), ' ');
                body += row[c];
            }
        }
        std::cout << border << body << border << std::endl;
    }
    return 0;
}

// Each parameter is a number, "all" or a range "a-b"; "all" discards what was gathered, leaves
// just -1 and stops. On failure the reason goes to message, -1 is returned and ids may keep what
// was added before the bad parameter.
int zvtools_parse_identity_parameter(const std::vector<std::string>& params, std::vector<int>& ids,
                                     std::string& message)
{
    ids.clear();
    message.clear();
    for (const auto& param : params) {
        if (isDigitString(param)) {
            int id = 0;
            if (!DigitsToInt(param, id)) {
                message = "[System Error] Number " + param + " is too large.\n";
                return -1;
            }
            if (ids.size() >= static_cast<size_t>(kMaxIdentityIds)) {
                message = "[System Error] Too many ids, at most " + std::to_string(kMaxIdentityIds) + ".\n";
                return -1;
            }
            ids.push_back(id);
            continue;
        }
        if (icasecompare(param, "all")) {
            ids.assign(1, -1);
            return 0;
        }
        std::vector<std::string> parts = splitString(param, "-");
        if (parts.size() != 2) {
            message = "[System Error] Parammeter " + param + " error.\n";
            return -1;
        }
        if (parts[0].empty() || parts[1].empty() || !isDigitString(parts[0]) || !isDigitString(parts[1])) {
            message = "[System Error] Please enter numbers on both sides of '-'\n";
            return -1;
        }
        int first = 0;
        int last = 0;
        if (!DigitsToInt(parts[0], first) || !DigitsToInt(parts[1], last)) {
            message = "[System Error] Number " + param + " is too large.\n";
            return -1;
        }
        if (last < first) {
            message = "[System Error] Number " + parts[0] + " should be smaller than number " + parts[1] + "\n";
            return -1;
        }
        // Bound the range before expanding it.
        if (static_cast<long long>(last) - first + 1 > kMaxIdentityIds - static_cast<long long>(ids.size())) {
            message = "[System Error] Too many ids, at most " + std::to_string(kMaxIdentityIds) + ".\n";
            return -1;
        }
        // Breaking at `last` rather than testing id <= last keeps ++id from overflowing when last
        // is INT_MAX; "3-5" adds 3, 4, 5.
        for (int id = first;; ++id) {
            ids.push_back(id);
            if (id == last) break;
        }
    }
    return 0;
}

std::string get_timestamp_string_from1970ns(long long nanoseconds)
{
    const long long kNsPerSecond = 1000000000LL;
    const long long kUtcPlus8 = 8 * 3600;
    // Eight hours are added before gmtime_r, so the text is UTC+8. No field is zero-padded:
    // 1500000000 ns gives "1970/1/1 8:0:1.500000000", and a fraction of 5 ns prints as ".5".
    time_t seconds = static_cast<time_t>(nanoseconds / kNsPerSecond + kUtcPlus8);
    long long fraction = nanoseconds % kNsPerSecond;
    tm parts{};
    gmtime_r(&seconds, &parts);
    std::ostringstream text;
    text << parts.tm_year + 1900 << "/" << parts.tm_mon + 1 << "/" << parts.tm_mday << " " << parts.tm_hour << ":"
         << parts.tm_min << ":" << parts.tm_sec << "." << fraction;
    return text.str();
}

long long show_timestamp(std::string label, long long nanoseconds)
{
    // Zero means now, read from the system clock; the value printed is returned.
    if (nanoseconds == 0)
        nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
    std::cout << label << ": ( " << nanoseconds << " ns) : " << get_timestamp_string_from1970ns(nanoseconds)
              << std::endl;
    return nanoseconds;
}

std::string get_thread_id_of_string(const std::thread::id& id)
{
    std::ostringstream text;
    text << id;
    return text.str();
}

// std::stoull throws std::invalid_argument when the thread id's text does not begin with a number.
unsigned long long get_thread_id_of_ull(const std::thread::id& id) { return std::stoull(get_thread_id_of_string(id)); }

}  // namespace zvtools
