/*
 * Start of the readmes chain: A returns 0 and includes nothing.
 */
#pragma once
inline int A() { return 0; }
