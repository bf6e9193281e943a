/*
 * Third link: C includes b.h and returns B() + 1, which is 2.
 */
#pragma once
#include "b.h"
inline int C() { return B() + 1; }
