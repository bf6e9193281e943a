// glGetString of the kit's OpenGL ES 1.1 library: the kit's strings, except
// for two benchmark applications, which get the card's device information as
// the renderer and a vendor chosen by it.
#pragma once

#include <gpu_services/gpu_services.h>

#include <cstdint>
#include <memory>
#include <string>

typedef unsigned int KITGLenum;
typedef unsigned char KITGLubyte;

namespace zvgfx {

inline constexpr KITGLenum kGlVendor = 0x1F00;
inline constexpr KITGLenum kGlRenderer = 0x1F01;
inline constexpr KITGLenum kGlVersion = 0x1F02;
inline constexpr KITGLenum kGlExtensions = 0x1F03;
inline constexpr KITGLenum kGlInvalidEnum = 0x500;
inline constexpr KITGLenum kKitPrivateQuery = 0x6500;
inline constexpr size_t kDeviceTextBytes = 92;

// The parts of a GL context that glGetString uses.
struct Gles1Context {
    gpusvc::Connection* connection = nullptr;
    std::string extensions;
    KITGLenum error = 0;  // pending error, 0 for none
    // Made at the first glGetString of a benchmark process in this context.
    std::unique_ptr<char[]> renderer;
    std::unique_ptr<char[]> vendor;
    bool decided = false;  // the device query was made (or could not be)
    bool overrideStrings = false;
};

// glGetString over the given services and context (null: none current).
const KITGLubyte* GetString(gpusvc::GpuServices& services, Gles1Context* context, KITGLenum name);

// The state of the calling thread's current OpenGL ES 1.x context, made at
// its first use in that context and kept with it; null when the kit's EGL has
// made no such context current on this thread.
Gles1Context* CurrentContext();

}  // namespace zvgfx

extern "C" __attribute__((visibility("default"))) const KITGLubyte* glGetString(KITGLenum name);
