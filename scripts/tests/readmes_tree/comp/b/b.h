/*
 * Second link of the chain: B includes a.h and returns A() + 1.
 */
#pragma once
#include "a.h"
inline int B() { return A() + 1; }
