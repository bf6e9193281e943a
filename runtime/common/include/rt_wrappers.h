// Portability wrappers of the runtime: call-once, threads, mutexes, events,
// atomic counters, sleeping, time measurement and random numbers. The rest of
// the runtime keeps the opaque handles in its records; each create wrapper
// allocates the object and stores its address in the caller's slot.
#ifndef RT_WRAPPERS_H
#define RT_WRAPPERS_H

#include <stdint.h>

typedef struct rt_thread_s* rt_thread_t;
typedef struct rt_mutex_s* rt_mutex_t;
typedef struct rt_event_s* rt_event_t;
typedef struct rt_atomic_s* rt_atomic_t;
typedef void* rt_once_t;  // empty (NULL) at first; holds the once flag after first use

enum { RT_WAIT_TIMEOUT = 110 };

// Runs callback the first time any caller passes this slot; 0.
int rt_call_once(rt_once_t* slot, void (*callback)(void));
// Releases a once flag or a counter handle; NULL does nothing.
void rt_free(void* object);

// Starts a thread running function(argument); its result is ignored. 0, or
// the system's non-zero error when it refuses the thread (the slot is then NULL).
int rt_thread_create(rt_thread_t* slot, int (*function)(void*), void* argument);
int rt_thread_join(rt_thread_t thread);
int rt_thread_detach(rt_thread_t thread);
// Releases a joined or detached thread's handle; NULL does nothing.
void rt_thread_free(rt_thread_t thread);
uint64_t rt_thread_self_id(void);

int rt_mutex_create(rt_mutex_t* slot);
void rt_mutex_destroy(rt_mutex_t mutex);
int rt_mutex_lock(rt_mutex_t mutex);
int rt_mutex_unlock(rt_mutex_t mutex);

int rt_event_create(rt_event_t* slot);
void rt_event_destroy(rt_event_t event);
int rt_event_signal(rt_event_t event);
// 0 when woken by a signal within ms milliseconds, RT_WAIT_TIMEOUT otherwise
// (at once for 0). A signal sent before the wait starts is not remembered.
int rt_event_wait(rt_event_t event, uint32_t ms);

int rt_atomic_create(rt_atomic_t* slot, int value);
int rt_atomic_read(rt_atomic_t counter);
int rt_atomic_add(rt_atomic_t counter, int n);
int rt_atomic_sub(rt_atomic_t counter, int n);

void rt_sleep_s(uint32_t seconds);
void rt_sleep_ms(uint32_t ms);
void rt_sleep_us(uint32_t us);

// Stores the steady-clock time; rt_time_print prints the nanoseconds since.
void rt_time_mark(void);
void rt_time_print(const char* label);

int rt_rand(void);

#endif
