// The graphics kit's rendering contexts, as its EGL side makes them and its
// client-API libraries (OpenGL ES 1.x) find them. A context belongs to one
// client API, holds its own services connection and the extension string it
// reports, and is current on at most one thread at a time. The client-API
// library keeps its own per-context state in the context's slot: made at its
// first use in the context, freed with the context.
//
// This machine has no graphics kit: the stand-in here keeps the calling
// thread's current context in a thread-local slot of the services library,
// which every kit library of the process shares.
#pragma once

#include <gpu_services/gpu_services.h>

namespace gpusvc {

// Client APIs of the kit.
inline constexpr int kApiGles1 = 1;

struct KitContext;

// ---- the EGL side ------------------------------------------------------------

// A new context of `api` over a services connection of its own, reporting
// `extensions` (null: none). Null when the services refuse the connection or
// the api is unknown.
KitContext* create_context(int api, const char* extensions);
// Makes `ctx` current on the calling thread, in place of the thread's current
// context; null releases the thread's current context. False (and nothing
// changes) when `ctx` is current on another thread.
bool make_current(KitContext* ctx);
// Destroys a context: at once when no thread has it current, else when the
// thread that has it current releases it (or ends). Null is ignored.
void destroy_context(KitContext* ctx);

// ---- the client-API side -----------------------------------------------------

// The calling thread's current context when it is of `api`, else null.
KitContext* current_context(int api);
Connection* context_connection(const KitContext* ctx);
const char* context_extensions(const KitContext* ctx);
// The client-API library's state of the context (null until it sets one).
void* context_state(const KitContext* ctx);
// Sets the state once; `free_state` frees it with the context. False when the
// context already has a state (the new one is not taken).
bool set_context_state(KitContext* ctx, void* state, void (*free_state)(void*));

}  // namespace gpusvc
