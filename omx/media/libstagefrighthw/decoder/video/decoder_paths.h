// The fixed platform paths of the decoder: the runtime library it binds and
// its debug dumps, under the vendor and data roots this build was made for.
#pragma once

namespace zvomx {

// "vendor/lib/libzvccrt.so" under the vendor root.
extern const char kRuntimeLibraryPath[];
// "stream_file.bin" and "dump_file.bin" under the data root.
extern const char kStreamDumpPath[];
extern const char kFrameDumpPath[];

}  // namespace zvomx
