// Files the runtime reads or writes by name. Both calls stay bounded whatever
// the name points at: a FIFO, a device or a folder is refused without being
// waited on, and a read takes no more than its caller's bound.
#ifndef RT_FILE_H
#define RT_FILE_H

#include <stdint.h>

// Reads the whole of the regular file at `path` (a symbolic link is followed
// to it): opened without blocking, and refused unless it is a regular file of
// 1 to `max` bytes that keeps its size while it is read. 0 with the bytes in
// *data (std::malloc'd; the caller frees it) and their count in *size, or -1
// with the reason logged for `function`.
int rt_read_file(const char* function, const char* path, uint64_t max, void** data, uint64_t* size);

// Opens `path` for writing a new content: created 0644 when absent, an
// existing regular file emptied. Never through a symbolic link and never
// waiting: anything but a regular file at the path is refused. The
// descriptor, or -1 with the reason logged for `function` (errno is set).
int rt_create_file(const char* function, const char* path);

#endif
