/* libsync: waiting on, merging and inspecting sync-file descriptors.
 *
 * A sync file signals once; polling it for readability waits for that. The
 * information calls answer what the kernel's sync-file requests report, and
 * the older form carries each point's driver data. Results follow libc:
 * -1 with errno set on failure. */
#ifndef ZV_PLATFORM_SYNC_H
#define ZV_PLATFORM_SYNC_H

#include <linux/sync_file.h>
#include <stddef.h>
#include <stdint.h>

/* The older info request and its records (SYNC_IOC_LEGACY_FENCE_INFO,
 * sync_fence_info_data, sync_pt_info): the driver interface. */
#include "sync_legacy_uapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 once the fence signalled within timeout ms (negative: no limit); -1 with
 * errno ETIME when it did not. */
int sync_wait(int fd, int timeout);

/* A new sync file that signals when both fences have; its name is cut to 31
 * characters. */
int sync_merge(const char* name, int fd1, int fd2);

/* The fence and its points (free with sync_file_info_free). */
struct sync_file_info* sync_file_info(int32_t fd);
struct sync_fence_info* sync_get_fence_info(const struct sync_file_info* info);
void sync_file_info_free(struct sync_file_info* info);

/* The older form with driver data (free with sync_fence_info_free); walk the
 * points with sync_pt_info (itr null for the first; null after the last). */
struct sync_fence_info_data* sync_fence_info(int fd);
struct sync_pt_info* sync_pt_info(struct sync_fence_info_data* info, struct sync_pt_info* itr);
void sync_fence_info_free(struct sync_fence_info_data* info);
/* Driver data of a point and its size in bytes. */
const void* sync_pt_driver_data(const struct sync_pt_info* pt, size_t* size);

#ifdef __cplusplus
}
#endif

#endif
