/*
 * Turns a numeric return code into description text for the zvml build. Library and firmware codes
 * are looked up first in a fixed table. Negative errno values are then looked up in a table of
 * kernel descriptions. Every result is padded with a space on each side.
 */
#include "zvtools_error_desc.h"

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML

namespace {

struct ErrorCodeText {
    int code;
    const char* text;
};

// Codes are matched exactly. This table is searched before the errno table, so its entries take
// priority.
const ErrorCodeText kLibraryTexts[] = {
    {0, "Successful"},
    {-10001, "General error"},
    {-10002, "Wrong arguments"},
    {-10003, "Wrong command"},
    {-10004, "Driver failed"},
    {-10005, "Firmware failed"},
    {-10006, "Data length exceeds limit"},
    {-10007, "No device"},
    {-10008, "Not enough data"},
    {-10009, "Timeout"},
    {-10010, "Open file failed"},
    {-10011, "Zvcc pid error"},
    {-10012, "Null pointer"},
    {-10013, "Can not open so lib"},
    {-4096, "Command uninit"},
    {-4097, "Command timeout"},
    {-4098, "Command not ready"},
    {-4099, "Command success"},
    {-4225, "Command unsupport"},
    {-4226, "Command error"},
    {-4227, "Command busy"},
    // Numbers the kernel's table leaves out.
    {-41, "Operation would block"},
    {-58, "Unknown"},
};

// errno number -> description, from the kernel's generic errno headers.
const ErrorCodeText kErrnoTexts[] = {
#include "zvtools_errno_texts.inc"
};

// This bounds the errno lookup: only codes from -1 down to -133 reach kErrnoTexts.
constexpr int kLastErrno = 133;

}  // namespace

std::string get_error_desc(int code)
{
    for (const ErrorCodeText& row : kLibraryTexts)
        if (row.code == code) return std::string(" ") + row.text + " ";
    // The errno table is keyed by positive numbers, so the code is negated. Zero and positive
    // codes never reach it.
    if (code < 0 && code >= -kLastErrno)
        for (const ErrorCodeText& row : kErrnoTexts)
            if (row.code == -code) return std::string(" ") + row.text + " ";
    // Codes found in neither table, positive ones included, get this fixed text.
    return " (unrecognized error) ";
}

#endif
