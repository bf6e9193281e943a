// A program as an application is: it loads the shipped OpenGL ES 1.x library
// by path, has the kit's EGL side make a context current on its thread and
// prints what glGetString answers, one "<query>=<answer>" line each ("(null)"
// for no answer): before any context is current, in the context, and after
// the context is released. The process name that the library sees is this
// program's argv[0].
//
//     gles1_probe <library> [<device information>]
//
// The device information, when given, is what the stand-in services library
// reports for the card.
#include <gpu_services/fake_gpu_services.h>
#include <gpu_services/kit_context.h>

#include <dlfcn.h>

#include <cstdio>

namespace {

using GetString = const unsigned char* (*)(unsigned int);

void print(const char* query, const unsigned char* answer)
{
    std::printf("%s=%s\n", query, answer != nullptr ? reinterpret_cast<const char*>(answer) : "(null)");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: gles1_probe <library> [<device information>]\n");
        return 2;
    }
    if (argc == 3) gpusvc::process_fake().set_device_info(argv[2]);
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "gles1_probe: %s\n", dlerror());
        return 1;
    }
    const auto glGetString = reinterpret_cast<GetString>(dlsym(lib, "glGetString"));
    if (glGetString == nullptr) {
        std::fprintf(stderr, "gles1_probe: no glGetString in %s\n", argv[1]);
        return 1;
    }
    print("no_context_version", glGetString(0x1F02));

    gpusvc::KitContext* ctx = gpusvc::create_context(gpusvc::kApiGles1, "GL_OES_probe GL_OES_strings");
    if (ctx == nullptr || !gpusvc::make_current(ctx)) {
        std::fprintf(stderr, "gles1_probe: no context\n");
        return 1;
    }
    print("vendor", glGetString(0x1F00));
    print("renderer", glGetString(0x1F01));
    print("version", glGetString(0x1F02));
    print("extensions", glGetString(0x1F03));
    print("vendor_again", glGetString(0x1F00));
    gpusvc::make_current(nullptr);
    print("released_version", glGetString(0x1F02));
    gpusvc::destroy_context(ctx);
    std::fflush(stdout);
    dlclose(lib);
    return 0;
}
