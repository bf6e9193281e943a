// The C interface: events, mutexes and condition variables.
#include "zvcm.h"
#include "zvcm_api_frame.h"
#include "zvcm_event.h"

using namespace tarnwick::zvcm;

namespace {

// The create calls: a cell holding a new object.
template <typename Cell, typename T>
uint32_t create(const char* fn, Cell** out, const char* condition, T* (*make)(uint32_t), uint32_t arg)
{
    // A null output is refused before make runs, so no object is created that nobody could reach.
    if (out == nullptr) return invalidParameter(fn, condition);
    *out = newCell<Cell>(make(arg));
    return kZvcmSuccess;
}

// Any non-zero autoReset counts as true.
Event* makeEvent(uint32_t autoReset) { return createEvent(autoReset != 0); }
// The argument is ignored; it exists so all three makers fit the signature create expects.
Mutex* makeMutex(uint32_t) { return new Mutex; }
CondVariable* makeCond(uint32_t) { return new CondVariable; }

}  // namespace

extern "C" {

// ------------------------------------------------------------------- events

uint32_t zvcmCreateEvent(uint32_t autoReset, zvcmEvent* evt)
{
    const char* fn = __func__;
    return apiCall(fn, [&] {
        // The trace line is written before any check, so refused calls are traced too.
        ZVCM_API_TRACE(fn, "%u, 0x%llx", autoReset, traceAddr(evt));
        return create(fn, evt, "NULL != evt", makeEvent, autoReset);
    });
}

uint32_t zvcmWaitEvent(zvcmEvent evt, uint32_t timeoutMs)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %u", traceAddr(evt), timeoutMs);
        // A handle that yields no object is refused; the waitEvent result, whether success or a
        // timeout code, is returned as is.
        Event* event = objectOf<Event>(evt);
        if (event == nullptr) return invalidParameter(fn, ZVCM_CELL_CONDITION(evt));
        return waitEvent(event, timeoutMs);
    });
}

uint32_t zvcmSetEvent(zvcmEvent evt)
{
    // apiOnObject resolves the handle and runs the lambda only on an object; the lambda's code
    // becomes the result.
    return apiOnObject<Event>(__func__, evt, ZVCM_CELL_CONDITION(evt), [](Event* o) {
        o->set();
        return uint32_t{kZvcmSuccess};
    });
}

uint32_t zvcmResetEvent(zvcmEvent evt)
{
    return apiOnObject<Event>(__func__, evt, ZVCM_CELL_CONDITION(evt), [](Event* o) {
        o->reset();
        return uint32_t{kZvcmSuccess};
    });
}

// Teardown goes through apiDestroy with the same cell condition text used for refusals.
uint32_t zvcmDestroyEvent(zvcmEvent evt) { return apiDestroy<Event>(__func__, evt, ZVCM_CELL_CONDITION(evt)); }

// ------------------------------------------------------------------ mutexes

uint32_t zvcmCreateMutex(zvcmMutex* mtx)
{
    const char* fn = __func__;
    return apiCall(fn, [&] {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(mtx));
        return create(fn, mtx, "NULL != mtx", makeMutex, 0);
    });
}

uint32_t zvcmLockMutex(zvcmMutex mtx)
{
    return apiOnObject<Mutex>(__func__, mtx, ZVCM_CELL_CONDITION(mtx), [](Mutex* o) {
        o->lock();
        return uint32_t{kZvcmSuccess};
    });
}

// Writes 1 when the lock was taken and 0 when it was not; success means only that the call ran,
// not that the mutex was taken.
uint32_t zvcmTryLockMutex(zvcmMutex mtx, int32_t* locked)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(mtx), traceAddr(locked));
        Mutex* mutex = objectOf<Mutex>(mtx);
        // Both inputs are checked before any locking: the condition text names a null handle, a
        // cell without an object and a null locked alike.
        if (mutex == nullptr || locked == nullptr)
            return invalidParameter(fn, "NULL != mtx && NULL != mtx->ptr_ && NULL != locked");
        *locked = mutex->tryLock() ? 1 : 0;
        return kZvcmSuccess;
    });
}

uint32_t zvcmUnlockMutex(zvcmMutex mtx)
{
    // A mutex the caller does not hold is left alone.
    return apiOnObject<Mutex>(__func__, mtx, ZVCM_CELL_CONDITION(mtx),
                              [](Mutex* m) { return m->unlock() ? uint32_t{kZvcmSuccess} : uint32_t{kZvcmBadMutex}; });
}

uint32_t zvcmDestroyMutex(zvcmMutex mtx) { return apiDestroy<Mutex>(__func__, mtx, ZVCM_CELL_CONDITION(mtx)); }

// ------------------------------------------------------ condition variables

uint32_t zvcmCreateCondVariable(zvcmCondVariable* cdv)
{
    const char* fn = __func__;
    return apiCall(fn, [&] {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(cdv));
        return create(fn, cdv, "NULL != cdv", makeCond, 0);
    });
}

uint32_t zvcmWaitCondVariable(zvcmCondVariable cdv, zvcmMutex mtx, uint32_t timeoutMs)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx, %u", traceAddr(cdv), traceAddr(mtx), timeoutMs);
        CondVariable* cond = objectOf<CondVariable>(cdv);
        Mutex* mutex = objectOf<Mutex>(mtx);
        // Both handles must resolve to objects before the wait starts; the code from waitFor, such
        // as a timeout, is returned unchanged.
        if (cond == nullptr || mutex == nullptr)
            return invalidParameter(fn, "NULL != cdv && NULL != cdv->ptr_ && NULL != mtx && NULL != mtx->ptr_");
        return cond->waitFor(mutex, timeoutMs);
    });
}

uint32_t zvcmNotifyCondVariable(zvcmCondVariable cdv)
{
    return apiOnObject<CondVariable>(__func__, cdv, ZVCM_CELL_CONDITION(cdv), [](CondVariable* o) {
        // Wakes one waiter; zvcmNotifyAllCondVariable below wakes all of them.
        o->notifyOne();
        return uint32_t{kZvcmSuccess};
    });
}

uint32_t zvcmNotifyAllCondVariable(zvcmCondVariable cdv)
{
    return apiOnObject<CondVariable>(__func__, cdv, ZVCM_CELL_CONDITION(cdv), [](CondVariable* o) {
        o->notifyAll();
        return uint32_t{kZvcmSuccess};
    });
}

uint32_t zvcmDestroyCondVariable(zvcmCondVariable cdv)
{
    // Destroys through apiDestroy, with refusal text built from cdv.
    return apiDestroy<CondVariable>(__func__, cdv, ZVCM_CELL_CONDITION(cdv));
}

}  // extern "C"
