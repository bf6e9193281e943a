// Fixed-point text of a reading: what "%.*f" prints for a float widened to a
// double, written without the printf machinery (the tool formats thousands
// of readings per pass on a full host).
#pragma once

#include <string>

namespace smi {

// `value` with `precision` decimals (0 to 9), byte for byte as
// snprintf("%.*f", precision, (double)value) prints it: the float's exact
// binary value rounded half to even, a '-' for every negative value (also
// one that rounds to zero, and -0.0). Infinities and NaN, other precisions
// and values of 2^54 or more go to snprintf itself.
std::string FixedText(float value, int precision);

}  // namespace smi
