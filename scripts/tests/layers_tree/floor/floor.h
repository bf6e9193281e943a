/*
 * Bottom of the layers tree: Floor returns 0 and includes nothing.
 */
#pragma once
inline int Floor() { return 0; }
