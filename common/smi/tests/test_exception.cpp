/*
 * Checks the exception classes' messages and zero error codes, catching through CTextException and
 * std::exception, and CTextException::FrameText, which turns one backtrace line into readable
 * text.
 */
#include <gtest/gtest.h>

#include <string>

#include "zvtools_exception.h"

using namespace zvtools;

namespace {
// Throws from a frame of its own.
[[gnu::noinline]] void ThrowFromHelper() { throw CParameterOutofRange("fan speed", "0", "100"); }
}  // namespace

TEST(Exception, MessagesAndCodes)
{
    struct Case {
        const char* what;
        std::string message;
        int code;
    };
    CTextException plain("no memory");
    CTextException fromString(std::string("bad state"));
    CCommandRootAuthority root("getpwr");
    CParameterOutofRange range("frequency", "100", "1500");
    // All four kinds report errcode 0. CParameterOutofRange builds its text from the name and the
    // two bounds, and CCommandRootAuthority from the command name.
    const Case cases[] = {
        {plain.what(), "no memory", plain.errcode()},
        {fromString.what(), "bad state", fromString.errcode()},
        {root.what(), "zvsmi: cannot getpwr: Permission denied", root.errcode()},
        {range.what(), "Input parameter out of range!!! \nfrequency minmum is 100 maxmum is 1500", range.errcode()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.what), c.message);
        EXPECT_EQ(c.code, 0);
    }
    EXPECT_EQ(root.whatx(), "zvsmi: cannot getpwr: Permission denied");
    EXPECT_EQ(CTextException(static_cast<const char*>(nullptr)).whatx(), "");
}

TEST(Exception, CaughtThroughTheBaseClasses)
{
    try {
        // The throw comes from a separate noinline frame, and the handler must still get the range
        // message through the CTextException base.
        ThrowFromHelper();
        FAIL() << "no exception";
    } catch (const CTextException& e) {
        EXPECT_EQ(e.whatx(), "Input parameter out of range!!! \nfan speed minmum is 0 maxmum is 100");
    }
    try {
        throw CCommandRootAuthority("reset");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "zvsmi: cannot reset: Permission denied");
    }
}

TEST(Exception, FrameLines)
{
    struct Case {
        const char* line;
        const char* text;
    } cases[] = {
        // A mangled symbol is demangled.
        {"./zvsmi(_ZN7zvtools4CSMI10ProcessCmdEv+0x1c) [0x55d0]", "zvtools::CSMI::ProcessCmd()"},
        // No parentheses (a stripped frame): the first word.
        {"/lib/libc.so.6 [0x7f00]", "/lib/libc.so.6"},
        // A name the demangler refuses: the first word.
        {"./tool(_not_mangled+0x10) [0x1]", "./tool(_not_mangled+0x10)"},
        // Nothing to scan: the whole line.
        {"", ""},
    };
    // FrameText demangles the symbol between '(' and '+' when it can. Otherwise it falls back to
    // the first word, or to the whole line.
    for (const auto& c : cases) EXPECT_EQ(CTextException::FrameText(c.line), c.text) << c.line;
}
