// The kit's rendering contexts (see kit_context.h).
#include <gpu_services/kit_context.h>

#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace gpusvc {

// Each context is owned by whoever holds the pointer returned by create_context, until
// destroy_context. api, connection, extensions, state and freeState are read without g_mutex: they
// are set at creation or once through set_context_state.
struct KitContext {
    int api = 0;
    Connection* connection = nullptr;
    std::string extensions;
    void* state = nullptr;
    void (*freeState)(void*) = nullptr;
    // Guarded by g_mutex:
    bool current = false;         // some thread has it current
    std::thread::id owner;        // that thread
    bool destroyPending = false;  // destroyed while current
};

namespace {

// Guards the current, owner and destroyPending fields of every context and each thread's change of
// its slot.
std::mutex g_mutex;

// Runs the state's free callback before disconnecting and deleting. Every caller invokes it after
// releasing g_mutex, so neither the callback nor disconnect runs under the lock.
void free_context(KitContext* ctx)
{
    if (ctx->state != nullptr && ctx->freeState != nullptr) ctx->freeState(ctx->state);
    if (ctx->connection != nullptr) process_services().disconnect(ctx->connection);
    delete ctx;
}

// Releases `ctx` from the calling thread (caller holds g_mutex); the context
// to free afterwards when it was destroyed while current, else null.
KitContext* release_locked(KitContext* ctx)
{
    if (ctx == nullptr) return nullptr;
    ctx->current = false;
    ctx->owner = std::thread::id();
    // A pending destroy passes the context to the caller, who must free it once g_mutex is
    // released.
    return ctx->destroyPending ? ctx : nullptr;
}

// The calling thread's current context; a thread that ends releases it.
struct ThreadSlot {
    // Only the owning thread reads or writes this. Other threads see the context's binding through
    // its current and owner fields.
    KitContext* ctx = nullptr;
    ~ThreadSlot()
    {
        // At thread exit: if thread B destroyed the context while thread A had it current, A's
        // exit frees it here.
        KitContext* doomed = nullptr;
        {
            std::lock_guard<std::mutex> g(g_mutex);
            doomed = release_locked(ctx);
            ctx = nullptr;
        }
        if (doomed != nullptr) free_context(doomed);
    }
};

ThreadSlot& slot()
{
    // Being thread_local gives each thread its own slot and runs ~ThreadSlot when that thread
    // ends.
    thread_local ThreadSlot s;
    return s;
}

}  // namespace

KitContext* create_context(int api, const char* extensions)
{
    // Only the GLES 1.x API is accepted; any other api yields null before anything is allocated.
    if (api != kApiGles1) return nullptr;
    auto* ctx = new (std::nothrow) KitContext;
    if (ctx == nullptr) return nullptr;
    // The string copy can throw; the throw is caught so no exception leaves this function.
    try {
        ctx->api = api;
        ctx->extensions = extensions != nullptr ? extensions : "";
    } catch (...) {
        delete ctx;
        return nullptr;
    }
    // On failure the context is deleted directly, since it has no state and no connection to
    // release.
    if (process_services().connect(&ctx->connection) != 0) {
        ctx->connection = nullptr;
        delete ctx;
        return nullptr;
    }
    return ctx;
}

bool make_current(KitContext* ctx)
{
    ThreadSlot& s = slot();
    KitContext* doomed = nullptr;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        // Making the already-current context current, or releasing when none is current, succeeds
        // without changes.
        if (ctx == s.ctx) return true;
        // Since s.ctx != ctx here, a set current flag can only mean another thread holds it.
        if (ctx != nullptr && ctx->current) return false;  // current on another thread
        // The previous context is released; if it awaited destruction it is freed after unlocking.
        doomed = release_locked(s.ctx);
        s.ctx = ctx;
        if (ctx != nullptr) {
            ctx->current = true;
            ctx->owner = std::this_thread::get_id();
        }
    }
    if (doomed != nullptr) free_context(doomed);
    return true;
}

void destroy_context(KitContext* ctx)
{
    if (ctx == nullptr) return;
    ThreadSlot& s = slot();
    {
        std::lock_guard<std::mutex> g(g_mutex);
        if (ctx->current) {
            // Destroying from a thread that does not own it only marks it. The owner's next
            // make_current or its exit frees it.
            if (ctx->owner != std::this_thread::get_id()) {
                ctx->destroyPending = true;  // freed when its thread lets it go
                return;
            }
            // Destroying the caller's own current context also leaves the thread with no current
            // context.
            release_locked(ctx);
            s.ctx = nullptr;
        }
    }
    free_context(ctx);
}

KitContext* current_context(int api)
{
    // No lock is needed: the slot belongs to this thread. A context of another api reads as null.
    KitContext* ctx = slot().ctx;
    return ctx != nullptr && ctx->api == api ? ctx : nullptr;
}

Connection* context_connection(const KitContext* ctx) { return ctx != nullptr ? ctx->connection : nullptr; }

// Null yields an empty string rather than null, so callers can always parse the result.
const char* context_extensions(const KitContext* ctx) { return ctx != nullptr ? ctx->extensions.c_str() : ""; }

void* context_state(const KitContext* ctx) { return ctx != nullptr ? ctx->state : nullptr; }

bool set_context_state(KitContext* ctx, void* state, void (*free_state)(void*))
{
    // A state can be set only once. If free_state is null, free_context leaves the state alone.
    if (ctx == nullptr || ctx->state != nullptr) return false;
    ctx->state = state;
    ctx->freeState = free_state;
    return true;
}

}  // namespace gpusvc
