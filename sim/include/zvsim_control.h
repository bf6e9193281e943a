/* In-process control of the card simulator (libzvsim.so).
 *
 * These functions are exported with C linkage from the preloaded simulator
 * library so that tests running inside a simulated process can replace the
 * host description, inspect the request trace and reset per-die state.
 * Tests normally reach them through zvsim_client.h, which looks them up at
 * run time and therefore links without the simulator. */
#ifndef ZVSIM_CONTROL_H
#define ZVSIM_CONTROL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Replace the simulated host with the description in json_text.
 * Returns 0, or -1 (host unchanged) with the reason in zvsim_last_error(). */
int zvsim_load_config(const char* json_text);

/* Same as zvsim_load_config with the text read from a file. */
int zvsim_load_config_file(const char* path);

/* Message of the last failed call on this thread ("" when none). */
const char* zvsim_last_error(void);

/* Drop the in-memory request trace (the trace file is left alone). */
void zvsim_trace_clear(void);

/* Copy the in-memory trace (one line per request, '\n'-terminated) into buf.
 * Copies at most cap-1 bytes followed by a NUL (nothing when cap is 0).
 * Returns the full length of the trace. */
size_t zvsim_trace_copy(char* buf, size_t cap);

/* Put the loaded host back into its initial state (per-die mutable state,
 * per-descriptor state is kept). The trace is not touched. */
void zvsim_reset_state(void);

#ifdef __cplusplus
}
#endif

#endif /* ZVSIM_CONTROL_H */
