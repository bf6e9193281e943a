// The VA-API DRM display back end: a display context over libva's core with
// the three hooks (validity, destruction, driver name), the card's DRM
// driver names, and descriptors of the card video nodes accepted without a
// driver name or DRM authentication.
#include <sys/stat.h>
#include <unistd.h>
#include <xf86drm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <va/va_backend.h>
#include <va/va_drmcommon.h>

#include "tarn_va_drm.h"

// libva's core exports these without declaring them in its headers.
extern "C" VADisplayContextP va_newDisplayContext(void);
extern "C" VADriverContextP va_newDriverContext(VADisplayContextP dctx);

namespace {

// Our name for libdrm's version query.
drmVersionPtr tarndrmGetVersion(int fd) { return drmGetVersion(fd); }

// A DRM driver whose name begins with `drm` (at least that long) is served by
// the VA driver `va`.
struct DriverName {
    const char* drm;
    size_t length;
    const char* va;
};
const DriverName kDriverNames[] = {
    {"i915", 4, "i965"},       {"tarnwick", 8, "tarnwick"}, {"quolet", 6, "quolet"},
    {"gpusrvkm", 8, "gpusrv"}, {"emgd", 4, "emgd"},         {"hybrid", 6, "hybrid"},
    {"nouveau", 7, "nouveau"}, {"radeon", 6, "r600"},       {"amdgpu", 6, "radeonsi"},
};

// Card video nodes looked for: /dev/zv_video0 .. /dev/zv_video31.
constexpr int kVideoNodes = 32;
constexpr unsigned long kRenderMinorBit = 0x80;

drm_state* StateOf(VADisplayContextP dctx)
{
    if (dctx == nullptr || dctx->pDriverContext == nullptr) return nullptr;
    return static_cast<drm_state*>(dctx->pDriverContext->drm_state);
}

// True when fd is one of the card's video nodes (same device number).
bool IsCardVideoNode(int fd)
{
    struct stat own {};
    if (fstat(fd, &own) != 0) return false;
    for (int n = 0; n < kVideoNodes; ++n) {
        char path[64];
        std::snprintf(path, sizeof path, "%s/zv_video%d", "/dev", n);
        struct stat node {};
        if (stat(path, &node) == 0 && node.st_rdev == own.st_rdev) return true;
    }
    return false;
}

// Render-node test: 1 render node, 0 other node, -1 error.
int IsRenderNode(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) == 0) return S_ISCHR(st.st_mode) && (st.st_rdev & kRenderMinorBit) != 0 ? 1 : 0;
    char* name = drmGetDeviceNameFromFd(fd);
    if (name == nullptr) return -1;
    const int render = std::strncmp(name, "/dev/dri/renderD", 16) == 0 ? 1 : 0;
    std::free(name);
    return render;
}

int IsValid(VADisplayContextP dctx)
{
    return dctx != nullptr && dctx->pDriverContext != nullptr &&
           (dctx->pDriverContext->display_type & 0xf0) == VA_DISPLAY_DRM;
}

void Destroy(VADisplayContextP dctx)
{
    if (dctx == nullptr) return;
    if (dctx->pDriverContext != nullptr) {
        std::free(dctx->pDriverContext->drm_state);
        std::free(dctx->pDriverContext);
    }
    std::free(dctx);
}

VAStatus GetDriverName(VADisplayContextP dctx, char** driver_name)
{
    drm_state* state = StateOf(dctx);
    if (state != nullptr && state->fd >= 0 && IsCardVideoNode(state->fd)) {
        std::printf("VA run with zv_video node, return!\n");
        return VA_STATUS_SUCCESS;
    }
    if (driver_name == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
    *driver_name = nullptr;
    if (state == nullptr || state->fd < 0) return VA_STATUS_ERROR_INVALID_DISPLAY;
    drmVersionPtr version = tarndrmGetVersion(state->fd);
    if (version == nullptr) return VA_STATUS_ERROR_UNKNOWN;
    const DriverName* match = nullptr;
    for (const DriverName& row : kDriverNames) {
        if (version->name != nullptr && static_cast<size_t>(version->name_len) >= row.length &&
            std::strncmp(version->name, row.drm, row.length) == 0) {
            match = &row;
            break;
        }
    }
    drmFreeVersion(version);
    if (match == nullptr) return VA_STATUS_ERROR_UNKNOWN;
    *driver_name = strdup(match->va);
    if (*driver_name == nullptr) return VA_STATUS_ERROR_ALLOCATION_FAILED;
    if (dctx->pDriverContext->display_type != VA_DISPLAY_DRM_RENDERNODES) {
        drm_magic_t magic = 0;
        if (drmGetMagic(state->fd, &magic) != 0 || drmAuthMagic(state->fd, magic) != 0) {
            std::free(*driver_name);
            *driver_name = nullptr;
            return VA_STATUS_ERROR_OPERATION_FAILED;
        }
    }
    state->auth_type = VA_DRM_AUTH_CUSTOM;
    return VA_STATUS_SUCCESS;
}

}  // namespace

extern "C" VADisplay tarnGetDisplayDRM(int fd)
{
    if (fd < 0) return nullptr;
    const int render = IsRenderNode(fd);
    if (render < 0) return nullptr;
    auto* state = static_cast<drm_state*>(std::calloc(1, sizeof(drm_state)));
    if (state == nullptr) return nullptr;
    state->fd = fd;
    VADisplayContextP dctx = va_newDisplayContext();
    if (dctx == nullptr) {
        std::free(state);
        return nullptr;
    }
    dctx->vaIsValid = IsValid;
    dctx->vaDestroy = Destroy;
    dctx->vaGetDriverName = GetDriverName;
    VADriverContextP ctx = va_newDriverContext(dctx);
    if (ctx == nullptr) {
        std::free(state);
        std::free(dctx);
        return nullptr;
    }
    ctx->display_type = render ? VA_DISPLAY_DRM_RENDERNODES : VA_DISPLAY_DRM;
    ctx->drm_state = state;
    return static_cast<VADisplay>(dctx);
}
