// The one door of the runtime to the driver: every request the runtime sends
// to a runtime node (/dev/zvcc<N>) passes through rt_driver::Request, so the
// requests can be read, traced and changed in one place.
#ifndef RT_DRIVER_H
#define RT_DRIVER_H

namespace rt_driver {

// Sends `request` with its record `arg` (nullptr: none) to the node open on
// `fd`, exactly once and unchanged. Returns what the driver returned: 0 or
// more on success, -1 with errno set by the driver on failure; errno is left
// as the driver set it for the caller to read.
int Request(int fd, unsigned long request, void* arg);

}  // namespace rt_driver

#endif
