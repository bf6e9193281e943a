// The runtime's door to the driver: one ioctl per request, nothing else.
#include "rt_driver.h"

#include <sys/ioctl.h>

namespace rt_driver {

int Request(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

}  // namespace rt_driver
