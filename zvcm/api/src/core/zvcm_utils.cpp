/*
 * Small helpers: ask the logger whether a level is on, read a yes/no environment switch, and probe
 * whether a device node opens.
 */
#include "zvcm_utils.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarnwick {
namespace zvcm {

bool logEnabled(int module, int level)
{
    int enabled = 0;
    return zvcmLogLevelEnabled(module, level, &enabled) == 0 && enabled == 1;
}

bool envSwitchOn(const char* name)
{
    const char* v = std::getenv(name);
    // Only the whole values match, so "Y" counts but "yes" or "10" do not.
    return v != nullptr && (strcasecmp(v, "1") == 0 || strcasecmp(v, "y") == 0);
}

bool zvcmUtilsOpenDevice(const char* path)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        char err[256] = {0};
        // The returned text is used, not the buffer, since this form may return a static string
        // instead of filling err.
        const char* text = strerror_r(errno, err, sizeof(err));
        ZVCM_LOG(ZVCM_LOG_WARN, "zvcmUtilsOpenDevice", "Failed to open device '%s'. (%s).", path, text);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace zvcm
}  // namespace tarnwick
