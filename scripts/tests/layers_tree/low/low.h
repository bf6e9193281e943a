/*
 * Middle layer: Low builds on floor.h and returns Floor() + 1, that is 1.
 */
#pragma once
#include "floor.h"
inline int Low() { return Floor() + 1; }
