// The roots are fixed when the library is built (ZV_OMX_VENDOR_LIB_DIR is
// "<vendor root>/vendor/lib", ZV_OMX_DATA_DIR the data root); the *_INSTALLED
// paths are where an installed copy finds them (zv::FixedPath), empty for
// roots outside the build tree and for the tests' builds of these paths. A
// copy that cannot tell where it runs from gets empty paths: it opens nothing.
#include "decoder_paths.h"

#include <zv_fixed_path.h>

#include <string>

namespace zvomx {

namespace {

std::string InFolder(const std::string& folder, const char* name) { return folder.empty() ? folder : folder + name; }

const std::string kVendorLibDir = zv::FixedPath(&kVendorLibDir, ZV_OMX_VENDOR_LIB_DIR, ZV_OMX_VENDOR_LIB_INSTALLED);
const std::string kDataDir = zv::FixedPath(&kDataDir, ZV_OMX_DATA_DIR, ZV_OMX_DATA_INSTALLED);
const std::string kRuntime = InFolder(kVendorLibDir, "/libzvccrt.so");
const std::string kStreamDump = InFolder(kDataDir, "/stream_file.bin");
const std::string kFrameDump = InFolder(kDataDir, "/dump_file.bin");

}  // namespace

const char* const kRuntimeLibraryPath = kRuntime.c_str();
const char* const kStreamDumpPath = kStreamDump.c_str();
const char* const kFrameDumpPath = kFrameDump.c_str();

}  // namespace zvomx
