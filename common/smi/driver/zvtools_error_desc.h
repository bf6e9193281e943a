// Texts of the common library's result codes (libzvml's carrier only).
#pragma once

#include <string>

#include "zvtools_flavour.h"

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
// The text of a result: the library's own codes, the firmware reply statuses
// (negated, 0x1000 added) and -1 to -133 as the kernel's errno descriptions;
// every text has one blank before and after.
std::string get_error_desc(int code);
#endif
