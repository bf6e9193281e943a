// Child of the missing-runtime tests: opens a buffer manager on /dev/null
// with the runtime its library path gives; exit status 0 when the open
// answered null (its message on standard output), 1 when a manager was made.
#include <fcntl.h>

#include <cstdio>

#include "zuvuri_drm.h"

int main()
{
    const int fd = open("/dev/null", O_RDWR);
    drm_zuvuri_bufmgr* m = drm_zuvuri_bufmgr_open(fd);
    std::fflush(stdout);
    return m == nullptr ? 0 : 1;
}
