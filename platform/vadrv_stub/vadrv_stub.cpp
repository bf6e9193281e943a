// Stand-in of the Zuvuri VA-API video driver for tests: the version query
// that the host tools read, and libva's versioned driver-init entry, which
// names the vendor and answers every driver hook with "unimplemented" (a
// display initialises and terminates with it; nothing decodes).
#include <va/va_backend.h>

// An exported C symbol, so a tool that opens the library can find it by name. It returns a fixed
// string.
extern "C" __attribute__((visibility("default"))) const char* get_version(void)
{
    return "zuvuri_drv_video 2.3.1 stub";
}

namespace {

constexpr const char kVendor[] = "Zuvuri VA driver stub";

// One instance exists per hook signature. It ignores its arguments and always answers
// VA_STATUS_ERROR_UNIMPLEMENTED.
template <typename... Args>
VAStatus Unimplemented(Args...)
{
    return VA_STATUS_ERROR_UNIMPLEMENTED;
}

// Terminate succeeds, so a display that initialised with this driver can also be terminated.
VAStatus Terminate(VADriverContextP) { return VA_STATUS_SUCCESS; }

// Points a hook at the unimplemented answer of its own signature.
template <typename... Args>
void Fill(VAStatus (*&hook)(Args...))
{
    hook = &Unimplemented<Args...>;
}

// Without a vtable the context is refused. Otherwise every listed hook is pointed at the
// unimplemented answer of its own type. The vendor string, version and one of each capability
// count are reported.
VAStatus Init(VADriverContextP ctx)
{
    VADriverVTable* vt = ctx->vtable;
    if (vt == nullptr) {
        return VA_STATUS_ERROR_INVALID_CONTEXT;
    }
    Fill(vt->vaTerminate);
    Fill(vt->vaQueryConfigProfiles);
    Fill(vt->vaQueryConfigEntrypoints);
    Fill(vt->vaGetConfigAttributes);
    Fill(vt->vaCreateConfig);
    Fill(vt->vaDestroyConfig);
    Fill(vt->vaQueryConfigAttributes);
    Fill(vt->vaCreateSurfaces);
    Fill(vt->vaDestroySurfaces);
    Fill(vt->vaCreateContext);
    Fill(vt->vaDestroyContext);
    Fill(vt->vaCreateBuffer);
    Fill(vt->vaBufferSetNumElements);
    Fill(vt->vaMapBuffer);
    Fill(vt->vaUnmapBuffer);
    Fill(vt->vaDestroyBuffer);
    Fill(vt->vaBeginPicture);
    Fill(vt->vaRenderPicture);
    Fill(vt->vaEndPicture);
    Fill(vt->vaSyncSurface);
    Fill(vt->vaQuerySurfaceStatus);
    Fill(vt->vaQuerySurfaceError);
    Fill(vt->vaPutSurface);
    Fill(vt->vaQueryImageFormats);
    Fill(vt->vaCreateImage);
    Fill(vt->vaDeriveImage);
    Fill(vt->vaDestroyImage);
    Fill(vt->vaSetImagePalette);
    Fill(vt->vaGetImage);
    Fill(vt->vaPutImage);
    Fill(vt->vaQuerySubpictureFormats);
    Fill(vt->vaCreateSubpicture);
    Fill(vt->vaDestroySubpicture);
    Fill(vt->vaSetSubpictureImage);
    Fill(vt->vaSetSubpictureChromakey);
    Fill(vt->vaSetSubpictureGlobalAlpha);
    Fill(vt->vaAssociateSubpicture);
    Fill(vt->vaDeassociateSubpicture);
    Fill(vt->vaQueryDisplayAttributes);
    Fill(vt->vaGetDisplayAttributes);
    Fill(vt->vaSetDisplayAttributes);
    Fill(vt->vaBufferInfo);
    Fill(vt->vaLockSurface);
    Fill(vt->vaUnlockSurface);
    Fill(vt->vaGetSurfaceAttributes);
    Fill(vt->vaCreateSurfaces2);
    Fill(vt->vaQuerySurfaceAttributes);
    Fill(vt->vaAcquireBufferHandle);
    Fill(vt->vaReleaseBufferHandle);
    Fill(vt->vaCreateMFContext);
    Fill(vt->vaMFAddContext);
    Fill(vt->vaMFReleaseContext);
    Fill(vt->vaMFSubmit);
    Fill(vt->vaCreateBuffer2);
    Fill(vt->vaQueryProcessingRate);
    Fill(vt->vaExportSurfaceHandle);
    Fill(vt->vaSyncSurface2);
    Fill(vt->vaSyncBuffer);
    Fill(vt->vaCopy);
    // This must come after the Fill calls, because Fill(vt->vaTerminate) above would otherwise
    // leave termination answering unimplemented.
    vt->vaTerminate = Terminate;
    ctx->version_major = VA_MAJOR_VERSION;
    ctx->version_minor = VA_MINOR_VERSION;
    ctx->max_profiles = 1;
    ctx->max_entrypoints = 1;
    ctx->max_attributes = 1;
    ctx->max_image_formats = 1;
    ctx->max_subpic_formats = 1;
    ctx->max_display_attributes = 1;
    // kVendor is static storage, so the pointer stays valid for as long as the library is loaded.
    ctx->str_vendor = kVendor;
    return VA_STATUS_SUCCESS;
}

}  // namespace

// libva looks the entry up by its own version: __vaDriverInit_<major>_<minor>.
#define ZV_VA_INIT_NAME2(major, minor) __vaDriverInit_##major##_##minor
// The extra macro level lets VA_MAJOR_VERSION and VA_MINOR_VERSION expand to numbers before ##
// pastes them. Pasting directly would glue the macro names themselves into the symbol.
#define ZV_VA_INIT_NAME(major, minor) ZV_VA_INIT_NAME2(major, minor)
extern "C" __attribute__((visibility("default"))) VAStatus ZV_VA_INIT_NAME(VA_MAJOR_VERSION,
                                                                           VA_MINOR_VERSION)(VADriverContextP ctx)
{
    return Init(ctx);
}
