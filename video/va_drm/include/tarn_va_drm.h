/* libtarnva-drm: a VA-API display on a DRM descriptor of the card (render
 * node, primary node, or card video node /dev/zv_video<n>). */
#ifndef TARN_VA_DRM_H
#define TARN_VA_DRM_H

#include <va/va.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A display on fd (kept open by the caller), or null. */
__attribute__((visibility("default"))) VADisplay tarnGetDisplayDRM(int fd);

#ifdef __cplusplus
}
#endif

#endif /* TARN_VA_DRM_H */
