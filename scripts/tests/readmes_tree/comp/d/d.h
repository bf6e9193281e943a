/*
 * End of the chain: D includes c.h and returns C() + 1, that is 3.
 */
#pragma once
#include "c.h"
inline int D() { return C() + 1; }
