// glGetString (see gles1_strings.h).
#include "gles1_strings.h"

#include <gpu_services/kit_context.h>

#include <cstring>
#include <memory>
#include <new>

namespace zvgfx {

namespace {

constexpr const char* kVendor = "Corvid Graphics";
constexpr const char* kRenderer = "Corvid C-Series CXT-32-1024";
constexpr const char* kVersion = "OpenGL ES-CM 1.1";

// The kit's static record answered to its private query.
const char kKitRecord[] = "kit gles1 record";

const KITGLubyte* text(const char* s) { return reinterpret_cast<const KITGLubyte*>(s); }

// True when either of two fixed substrings appears anywhere in the process name, not only at its
// start. A null name counts as no match.
bool is_benchmark(const char* process)
{
    return process != nullptr &&
           (std::strstr(process, "com.ludashi") != nullptr || std::strstr(process, "com.antutu") != nullptr);
}

// Decides once per context whether the benchmark strings apply.
bool override_applies(gpusvc::GpuServices& services, Gles1Context& ctx)
{
    // Later calls reuse the first decision, so the device query runs at most once per context.
    if (ctx.decided) return ctx.overrideStrings;
    // Marked as decided before anything can fail, so a failed allocation or query keeps the
    // standard strings for this context for good.
    ctx.decided = true;
    ctx.renderer.reset(new (std::nothrow) char[kDeviceTextBytes]);
    ctx.vendor.reset(new (std::nothrow) char[kDeviceTextBytes]);
    if (!ctx.renderer || !ctx.vendor) return false;
    // The query is told the buffer's size; its text is cut to fit.
    if (services.device_info(ctx.connection, ctx.renderer.get(), kDeviceTextBytes) != 0) return false;
    // Terminates text that fills the 92-byte buffer. For example, 200 bytes of device text come
    // back as 91 characters.
    ctx.renderer[kDeviceTextBytes - 1] = '\0';
    // The vendor depends on whether the renderer text, possibly cut, contains "QF". Both choices
    // fit easily in the buffer.
    std::strcpy(ctx.vendor.get(), std::strstr(ctx.renderer.get(), "QF") != nullptr ? "QuinFern" : "zv");
    ctx.overrideStrings = true;
    return true;
}

// The deleter handed to the kit with the state, so the kit frees the Gles1Context when it drops
// the state.
void free_state(void* state) { delete static_cast<Gles1Context*>(state); }

}  // namespace

Gles1Context* CurrentContext()
{
    gpusvc::KitContext* kit = gpusvc::current_context(gpusvc::kApiGles1);
    if (kit == nullptr) return nullptr;
    // State already attached to the kit context is returned, so each context has one Gles1Context
    // shared by whichever thread holds it.
    if (void* state = gpusvc::context_state(kit)) return static_cast<Gles1Context*>(state);
    std::unique_ptr<Gles1Context> ctx(new (std::nothrow) Gles1Context);
    if (!ctx) return nullptr;
    ctx->connection = gpusvc::context_connection(kit);
    ctx->extensions = gpusvc::context_extensions(kit);
    // If the kit refuses the state, the unique_ptr still owns ctx and deletes it. On success,
    // ownership passes to the kit context, whose deleter is free_state.
    if (!gpusvc::set_context_state(kit, ctx.get(), free_state)) return nullptr;
    return ctx.release();
}

const KITGLubyte* GetString(gpusvc::GpuServices& services, Gles1Context* ctx, KITGLenum name)
{
    const bool benchmark = is_benchmark(services.current_process_name());
    // Answered before the null check, so the private query works with no context current.
    if (name == kKitPrivateQuery) return text(kKitRecord);
    if (ctx == nullptr) return nullptr;
    // override_applies is reached only for benchmark names, so other processes never make the
    // device query.
    const bool useDevice = benchmark && override_applies(services, *ctx);
    switch (name) {
        case kGlVendor:
            return text(useDevice ? ctx->vendor.get() : kVendor);
        case kGlRenderer:
            return text(useDevice ? ctx->renderer.get() : kRenderer);
        case kGlVersion:
            return text(kVersion);
        case kGlExtensions:
            return text(ctx->extensions.c_str());
        default:
            services.print(gpusvc::kLevelError, "", 0, "glGetString: Unknown name");
            // Only the first pending error is kept, so a later unknown name does not overwrite it.
            if (ctx->error == 0) ctx->error = kGlInvalidEnum;
            return nullptr;
    }
}

}  // namespace zvgfx

extern "C" const KITGLubyte* glGetString(KITGLenum name)
{
    try {
        // Any exception becomes a null answer, so none crosses the C boundary.
        return zvgfx::GetString(gpusvc::process_services(), zvgfx::CurrentContext(), name);
    } catch (...) {
        return nullptr;
    }
}
