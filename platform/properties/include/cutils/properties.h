// System properties: the store that Android components read their settings
// from. On Android this is libcutils' property interface; here it is the
// project's own store (libzvproperties), same functions and limits.
//
// The store is the process's own table, or, when the environment variable
// ZV_PROPERTY_FILE names a file, that file: it presets the properties (one
// "name=value" line each, '#' starts a comment line) and every set is written
// through to it under a file lock, so other processes using the same file see
// the new value at their next read.
#pragma once

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of `key` into `value` (PROPERTY_VALUE_MAX bytes, always
// terminated) and returns its length. An unset or empty property gives
// `default_value` instead (cut to fit), or "" when that is null.
int property_get(const char* key, char* value, const char* default_value);

// Sets `key` to `value` (null means ""). Returns 0, or -1 for a null or
// malformed name, a value of PROPERTY_VALUE_MAX bytes or more, or a store that
// cannot be written.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
