// tarnva_probe [node]: opens a DRM or card video node (default
// /dev/dri/renderD128), makes a VA display on it through tarnGetDisplayDRM,
// checks that it is valid, initialises it with the VA driver that libva finds,
// prints the driver's vendor string and terminates the display.
// Exit status: 0 success, 1 a step failed (its message says which).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <va/va.h>

#include "tarn_va_drm.h"

int main(int argc, char** argv)
{
    const char* node = argc > 1 ? argv[1] : "/dev/dri/renderD128";
    const int fd = open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror(node);
        return 1;
    }
    int status = 1;
    VADisplay dpy = tarnGetDisplayDRM(fd);
    if (dpy == nullptr) {
        std::fprintf(stderr, "%s: no VA display\n", node);
    } else if (!vaDisplayIsValid(dpy)) {
        std::fprintf(stderr, "%s: the display is not valid\n", node);
    } else {
        int major = 0, minor = 0;
        const VAStatus s = vaInitialize(dpy, &major, &minor);
        if (s != VA_STATUS_SUCCESS) {
            std::fprintf(stderr, "%s: vaInitialize: %s\n", node, vaErrorStr(s));
        } else {
            std::printf("VA-API %d.%d, vendor: %s\n", major, minor, vaQueryVendorString(dpy));
            status = vaTerminate(dpy) == VA_STATUS_SUCCESS ? 0 : 1;
            if (status != 0) std::fprintf(stderr, "%s: vaTerminate failed\n", node);
            dpy = nullptr;
        }
    }
    if (dpy != nullptr) vaTerminate(dpy);
    close(fd);
    return status;
}
