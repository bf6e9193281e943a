/*
 * Exercises the console helpers by capturing what they print: the framed table printer, the paged
 * terminal dashboard with its injected height, pause and view settings, the identity-parameter
 * parser, the UTC+8 timestamp formatter and the thread-id converters. CaptureStdout runs a
 * callable and returns its standard output as text. The raw gtest capture calls wrap code that is
 * expected to throw, so any stray output is dropped. The dashboard tests pass lambdas for the
 * terminal height and the row source, so page breaks depend only on the numbers each case
 * supplies.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zvtools_console.h"
#include "capture_stdout.h"

using namespace zvtools;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// When the view clears the screen, every dashboard page begins with this sequence, so the pages
// are counted by searching for it.
const std::string kClear = "\033[1;1H\033[2J";

// The page indicators in dashboard output, in order.
std::vector<std::string> Indicators(const std::string& out)
{
    std::vector<std::string> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find('<');  // an indicator may follow a clear sequence
        // find is checked before back(), so an empty line never reaches back().
        if (at != std::string::npos && line.back() == '>') found.push_back(line.substr(at));
    }
    return found;
}

// Row i reads "row" followed by i, so each row's own line can be found in the output later.
std::vector<std::string> Numbered(int n)
{
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i) rows.push_back("row" + std::to_string(i));
    return rows;
}

}  // namespace

TEST(TablePrinter, DrawsFramedTables)
{
    // The first cell of each row names its kind: "line" draws a rule of the fill character,
    // optionally over listed columns only; "underline" takes a fill character and a column count;
    // other rows hold cells. In the first case each column is three spaces plus its widest text,
    // right-aligned, so the rule spans 3 + 4 + 3 + 5 = 15 characters.
    struct Case {
        const char* what;
        Rows rows;
        std::string out;
    } cases[] = {
        {"rule, heading, data, rule",
         {{"line", "-"}, {"head", "Name", "Value"}, {"", "temp", "42"}, {"line", "-"}},
         "\n"
         "+---------------+\n"
         "|   Name   Value|\n"
         "|   temp      42|\n"
         "+---------------+\n"},
        {"underline skipping three columns",
         {{"head", "a", "bb", "ccc", "dddd", "eeeee"}, {"underline", "=", "3"}},
         "\n"
         "+   a   bb   ccc   dddd   eeeee+\n"
         "+                  ============+\n"},
        {"rule over listed columns; kind column counts without padding",
         {{"", "x", "yy", "zzz"}, {"line", "*", "1,3"}, {"line", "="}},
         "\n"
         "+   x    yy   zzz+\n"
         "|    ****      ******|\n"
         "+================+\n"},
        {"rule of another shape writes nothing but is measured; short rows stay short",
         {{"line", "-"}, {"line", "-", "1", "2"}, {"data", "abc", "d"}, {"data", "e"}, {"line", "-"}},
         "\n"
         "+--------------+\n"
         "|   abc   d|\n"
         "|     e|\n"
         "+--------------+\n"},
        {"underline directly under a wider heading",
         {{"head", "ab", "c"}, {"underline", "~", "0"}, {"line", "."}},
         "\n"
         "+   ab   c+\n"
         "|   ~~~~~~|\n"
         "+.........+\n"},
    };
    for (auto& c : cases) {
        // The rows are copied before the call, so the later check shows that the printer leaves
        // its input unchanged.
        Rows before = c.rows;
        int ret = -1;
        EXPECT_EQ(CaptureStdout([&] { ret = zvtools_print_table_as_readable(c.rows); }), c.out) << c.what;
        EXPECT_EQ(ret, 0) << c.what;
        EXPECT_EQ(c.rows, before) << c.what;
    }
}

TEST(TablePrinter, EdgesOfTheRowFormat)
{
    // A directive without its fill character is a caller error.
    for (Rows rows : {Rows{{"line", ""}}, Rows{{"head", "a"}, {"underline", "", "0"}}}) {
        // The capture is started and its text dropped, so anything printed before the throw stays
        // out of the test log.
        testing::internal::CaptureStdout();
        EXPECT_THROW(zvtools_print_table_as_readable(rows), std::out_of_range);
        testing::internal::GetCapturedStdout();
    }
    // Cells past the fifteenth are not taken.
    std::vector<std::string> wide{"data"};
    // The row holds the kind cell plus 17 one-letter cells, a to q. Because the kind counts among
    // the fifteen cells taken, only a to n (14 cells) appear.
    for (int i = 1; i <= 17; ++i) wide.push_back(std::string(1, static_cast<char>('a' + i - 1)));
    Rows rows{wide};
    std::string expected = "\n+";
    for (int i = 1; i <= 14; ++i) expected += "   " + std::string(1, static_cast<char>('a' + i - 1));
    expected += "+\n";
    EXPECT_EQ(CaptureStdout([&] { zvtools_print_table_as_readable(rows); }), expected);
    Rows none;
    // With no rows the printer writes only its leading newline.
    EXPECT_EQ(CaptureStdout([&] { zvtools_print_table_as_readable(none); }), "\n");
}

TEST(Dashboard, PagesFollowTheTerminalHeight)
{
    // The cases fit a page size of the height minus the header lines minus two, with 20 used when
    // that is not positive or the height is -1. For example, 30 lines and two header lines leave
    // 26 rows, so 45 rows take two pages. With zero rows one screen is still drawn, marked <1/0>.
    struct Case {
        const char* what;
        int rows;
        std::vector<int> terminal;  // successive heights; -1: unknown
        std::vector<std::string> indicators;
    } cases[] = {
        {"45 rows on 30 lines", 45, {30}, {"<1/2>", "<2/2>"}},
        {"tiny terminal falls back to 20", 5, {3}, {"<1/1>"}},
        {"header fills the terminal", 25, {4}, {"<1/2>", "<2/2>"}},
        {"unknown size: 20 a page", 41, {-1}, {"<1/3>", "<2/3>", "<3/3>"}},
        {"no rows", 0, {30}, {"<1/0>"}},
        {"terminal shrinks after the first page", 45, {30, 12}, {"<1/2>", "<4/6>", "<5/6>", "<6/6>"}},
    };
    const std::vector<std::string> header{"Header one", "Header two"};
    // In the shrink case the first page shows rows 0 to 25. At 12 lines a page holds 8 rows, so
    // the rest fall on pages 26/8 + 1 = 4, 5 and 6 out of ceil(45/8) = 6.
    for (const auto& c : cases) {
        size_t call = 0;
        // Returns each listed height in turn and then keeps repeating the last one, so
        // single-height cases see the same height on every call.
        auto height = [&] {
            return c.terminal[std::min(call++, c.terminal.size() - 1)];
        };
        int asked = -1;
        // Records the argument the dashboard passes to the source, which must be the 0 given to
        // zvtoolsTerminalDashboard.
        auto source = [&](int arg) {
            asked = arg;
            return Numbered(c.rows);
        };
        std::string out =
            CaptureStdout([&] { EXPECT_EQ(zvtoolsTerminalDashboard(header, source, 0, true, height), 0); });
        EXPECT_EQ(asked, 0) << c.what;
        EXPECT_EQ(Indicators(out), c.indicators) << c.what;
        // Every page is a cleared screen that starts with the header.
        const std::string top = kClear + "Header one\nHeader two\n";
        size_t pages = 0;
        // Each clear sequence starts a page, and searching again from pos + 1 moves past it until
        // the last page.
        for (size_t pos = out.find(kClear); pos != std::string::npos; pos = out.find(kClear, pos + 1)) {
            ++pages;
            EXPECT_EQ(out.compare(pos, top.size(), top), 0) << c.what;
        }
        EXPECT_EQ(pages, c.indicators.size()) << c.what;
        // Every row must appear on a line of its own somewhere, so no row is lost at a page break.
        for (int i = 0; i < c.rows; ++i) EXPECT_NE(out.find("row" + std::to_string(i) + "\n"), std::string::npos);
    }
}

TEST(Dashboard, ExactOutputAndEmptySource)
{
    auto source = [](int) {
        return std::vector<std::string>{"a", "b", "c"};
    };
    std::string out = CaptureStdout([&] { zvtoolsTerminalDashboard({"H1", "H2"}, source, 0, true, [] { return 5; }); });
    // Height 5 with two header lines leaves one row per page, so three rows make three pages.
    EXPECT_EQ(out, kClear + "H1\nH2\na\n<1/3>\n" + kClear + "H1\nH2\nb\n<2/3>\n" + kClear + "H1\nH2\nc\n<3/3>\n");

    testing::internal::CaptureStdout();
    // nullptr leaves the source callable empty, and calling it raises std::bad_function_call; the
    // output is captured and dropped.
    EXPECT_THROW(zvtoolsTerminalDashboard({}, nullptr, 0, true, [] { return 30; }), std::bad_function_call);
    testing::internal::GetCapturedStdout();
}

// The same pages without the terminal's codes (output that is no terminal)
// and without the page markers as well (a JSON stream).
TEST(Dashboard, ViewsWithoutScreenCodesOrMarkers)
{
    auto source = [](int) {
        return std::vector<std::string>{"a", "b", "c"};
    };
    auto pause = [](unsigned int) {
        return true;
    };
    // One header line at height 5 leaves two rows per page, so a and b share the first page.
    // clearScreen controls the clear sequence and pageMarkers controls the <n/m> lines.
    struct Case {
        DashboardView view;
        std::string out;
    } cases[] = {
        {{true, true}, kClear + "H\na\nb\n<1/2>\n" + kClear + "H\nc\n<2/2>\n"},
        {{false, true}, "H\na\nb\n<1/2>\nH\nc\n<2/2>\n"},
        {{false, false}, "H\na\nb\nH\nc\n"},
    };
    for (const Case& c : cases) {
        const std::string out = CaptureStdout([&] {
            EXPECT_EQ(zvtoolsTerminalDashboard(
                          {"H"}, source, 0, true, [] { return 5; }, pause, c.view),
                      0);
        });
        EXPECT_EQ(out, c.out) << c.view.clearScreen << c.view.pageMarkers;
    }
    // A pause that says stop ends the dashboard after the page it follows.
    const std::string out = CaptureStdout([&] {
        // The pause returns false here, so only the first page is written.
        EXPECT_EQ(zvtoolsTerminalDashboard(
                      {"H"}, source, 0, false, [] { return 5; }, [](unsigned int) { return false; },
                      DashboardView{false, false}),
                  0);
    });
    EXPECT_EQ(out, "H\na\nb\n");
}

TEST(IdentityParameters, ListsRangesAndAll)
{
    // The final check shows that kMaxIdentityIds is 2048: the range 0-2046 gives 2047 ids, and the
    // single 7 fills the list exactly.
    const std::string kMax = std::to_string(kMaxIdentityIds);
    // Items are read in order. A number or a range a-b expands in place, keeping duplicates and
    // order, and an empty item counts as 0. "all" in any letter case replaces the list with {-1}
    // and stops parsing, so a later bad item is ignored but an earlier one still fails.
    struct Case {
        std::vector<std::string> params;
        int status;
        std::vector<int> ids;
        std::string message;
    } cases[] = {
        {{}, 0, {}, ""},
        {{"0", "2-4"}, 0, {0, 2, 3, 4}, ""},
        {{"3", "1", "3"}, 0, {3, 1, 3}, ""},
        {{"5-5"}, 0, {5}, ""},
        {{""}, 0, {0}, ""},
        {{"007"}, 0, {7}, ""},
        {{"1", "ALL", "x"}, 0, {-1}, ""},
        {{"aLl"}, 0, {-1}, ""},
        {{"4-2"}, -1, {}, "[System Error] Number 4 should be smaller than number 2\n"},
        {{"2-"}, -1, {}, "[System Error] Parammeter 2- error.\n"},
        {{"x", "all"}, -1, {}, "[System Error] Parammeter x error.\n"},
        {{"1-2-3"}, -1, {}, "[System Error] Parammeter 1-2-3 error.\n"},
        {{"-5"}, -1, {}, "[System Error] Please enter numbers on both sides of '-'\n"},
        {{"2-x"}, -1, {}, "[System Error] Please enter numbers on both sides of '-'\n"},
        {{"0-2000000000"}, -1, {}, "[System Error] Too many ids, at most " + kMax + ".\n"},
        {{"0-2046", "1", "2"}, -1, {}, "[System Error] Too many ids, at most " + kMax + ".\n"},
        {{"4294967295"}, -1, {}, "[System Error] Number 4294967295 is too large.\n"},
        {{"1-99999999999"}, -1, {}, "[System Error] Number 1-99999999999 is too large.\n"},
    };
    for (const auto& c : cases) {
        // ids and message start with stale content, so the test shows that the parser replaces
        // both and clears the message on success.
        std::vector<int> ids{99};
        std::string message = "stale";
        std::string label = c.params.empty() ? "(none)" : c.params[0];
        EXPECT_EQ(zvtools_parse_identity_parameter(c.params, ids, message), c.status) << label;
        EXPECT_EQ(message, c.message) << label;
        if (c.status == 0) {
            EXPECT_EQ(ids, c.ids) << label;
        }
    }
    // A list at the bound is accepted whole.
    std::vector<int> ids;
    std::string message;
    // The range's 2047 ids plus one more reach the bound exactly; the failing case above adds two
    // and goes one over.
    ASSERT_EQ(zvtools_parse_identity_parameter({"0-2046", "7"}, ids, message), 0);
    EXPECT_EQ(ids.size(), static_cast<size_t>(kMaxIdentityIds));
    EXPECT_EQ(ids[2046], 2046);
    EXPECT_EQ(ids.back(), 7);
}

TEST(TimeStamps, CalendarTextInUtcPlus8)
{
    // The text is the UTC+8 calendar time with no zero padding. The part after the point is the
    // nanosecond remainder printed as a plain number, so 5 ns shows as .5 and 123456789 ns as
    // .123456789.
    struct Case {
        long long ns;
        const char* text;
    } cases[] = {
        {0, "1970/1/1 8:0:0.0"},
        {1709179200LL * 1000000000LL, "2024/2/29 12:0:0.0"},
        {1704168000LL * 1000000000LL, "2024/1/2 12:0:0.0"},
        {1709600823LL * 1000000000LL + 5, "2024/3/5 9:7:3.5"},
        {946656000LL * 1000000000LL + 123456789, "2000/1/1 0:0:0.123456789"},
        {2208960000LL * 1000000000LL, "2040/1/1 0:0:0.0"},  // past 2038
    };
    for (const auto& c : cases) EXPECT_EQ(get_timestamp_string_from1970ns(c.ns), c.text) << c.ns;

    // show_timestamp prints the label, the nanosecond count and its calendar text, and returns the
    // count it showed. Given 0 it uses the current time instead, which must be later than
    // 1,700,000,000 seconds.
    EXPECT_EQ(CaptureStdout([] { EXPECT_EQ(show_timestamp("start", 5), 5); }), "start: ( 5 ns) : 1970/1/1 8:0:0.5\n");
    long long shown = 0;
    std::string now = CaptureStdout([&] { shown = show_timestamp("now", 0); });
    EXPECT_GT(shown, 1700000000LL * 1000000000LL);
    EXPECT_EQ(now, "now: ( " + std::to_string(shown) + " ns) : " + get_timestamp_string_from1970ns(shown) + "\n");
}

TEST(ThreadIds, TextAndNumber)
{
    // Both converters must agree with pthread_self for the running thread. A default-constructed
    // id, which belongs to no thread, gives a fixed text, while the numeric form throws
    // std::invalid_argument.
    std::thread::id self = std::this_thread::get_id();
    std::string text = get_thread_id_of_string(self);
    EXPECT_EQ(text, std::to_string(static_cast<unsigned long long>(pthread_self())));
    EXPECT_EQ(get_thread_id_of_ull(self), static_cast<unsigned long long>(pthread_self()));
    EXPECT_EQ(get_thread_id_of_string(std::thread::id()), "thread::id of a non-executing thread");
    EXPECT_THROW(get_thread_id_of_ull(std::thread::id()), std::invalid_argument);
}
