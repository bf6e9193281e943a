/*
 * Declares an inline function that returns 1, for an upward include.
 */
#pragma once
inline int High() { return 1; }
