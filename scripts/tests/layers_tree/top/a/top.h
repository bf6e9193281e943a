/*
 * Top layer: Top builds on low.h and returns Low() + 1, so 2.
 */
#pragma once
#include "low.h"
inline int Top() { return Low() + 1; }
