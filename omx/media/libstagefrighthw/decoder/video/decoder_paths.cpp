// The roots are fixed when the library is built (ZV_OMX_VENDOR_LIB_DIR is
// "<vendor root>/vendor/lib", ZV_OMX_DATA_DIR the data root).
#include "decoder_paths.h"

namespace zvomx {

const char kRuntimeLibraryPath[] = ZV_OMX_VENDOR_LIB_DIR "/libzvccrt.so";
const char kStreamDumpPath[] = ZV_OMX_DATA_DIR "/stream_file.bin";
const char kFrameDumpPath[] = ZV_OMX_DATA_DIR "/dump_file.bin";

}  // namespace zvomx
