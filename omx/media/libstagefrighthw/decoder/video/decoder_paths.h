// The fixed platform paths of the decoder: the runtime library it binds and
// its debug dumps, under the vendor and data roots this build was made for
// (for an installed copy of a build that keeps them in its build tree: in
// the installed tree). Set before any function of the library runs; empty
// for a copy that cannot tell where it runs from.
#pragma once

namespace zvomx {

// "vendor/lib/libzvccrt.so" under the vendor root.
extern const char* const kRuntimeLibraryPath;
// "stream_file.bin" and "dump_file.bin" under the data root.
extern const char* const kStreamDumpPath;
extern const char* const kFrameDumpPath;

}  // namespace zvomx
