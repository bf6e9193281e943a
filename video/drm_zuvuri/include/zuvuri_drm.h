/* libtarndrm_zuvuri: the buffer manager under the Zuvuri VA-API video driver
 * (buffer objects in the card's video memory, PRIME and global-name import
 * and export, CPU domains, clients, per-buffer metadata records) and the
 * thin request wrappers through which that driver reaches the encoder,
 * decoder, cache and DEC400 cores. Results: 0 or -1 unless a function says
 * otherwise. Nothing here ends the process. */
#ifndef ZUVURI_DRM_H
#define ZUVURI_DRM_H

#include <pthread.h>
#include <stdint.h>

#include "zvccrt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZUVURI_DRM_EXPORT __attribute__((visibility("default")))

#define ZUVURI_IMAGE_VIV_META_DATA_MAGIC 0x4d564956u /* "VIVM" */

/* One metadata record (176 bytes): the magic, then bytes carried as they are. */
struct viv_vidmem_metadata {
    uint32_t magic;
    uint8_t data[172];
};

/* The buffer object has no backing memory ("vaapi surface no buffer"). */
#define DRM_ZUVURI_BO_NO_BACKING 0x1u

typedef struct drm_zuvuri_bufmgr drm_zuvuri_bufmgr;
typedef struct drm_zuvuri_bo drm_zuvuri_bo;
typedef struct drm_zuvuri_meta_node drm_zuvuri_meta_node;

struct drm_zuvuri_bufmgr {
    int fd;          /* DRM descriptor of the Zuvuri device */
    uint32_t debug;  /* set by drm_zuvuri_bufmgr_set_debug; not consulted */
    uint32_t device; /* device word: its most significant byte is the runtime device index */
    int runtime_ready;
    int pid;
    void* runtime_library; /* the one process-wide handle of libzvccrt.so */
    zvccrt_init_t zvccrt_init;
    zvccrt_malloc_video_32bit_t zvccrt_malloc_video_32bit;
    zvccrt_free_video_32bit_t zvccrt_free_video_32bit;
    zvccrt_get_current_pid_t zvccrt_get_current_pid;
    zvccrt_get_process_status_t zvccrt_get_process_status;
    zvccrt_get_video_reserver_ddr_t zvccrt_get_video_reserver_ddr;
    pthread_mutex_t bo_lock;
    void* handle_table; /* libdrm hash table: GEM handle -> imported bo */
    drm_zuvuri_meta_node* meta_list;
    pthread_mutex_t meta_lock;
};

struct drm_zuvuri_bo {
    uint64_t size;
    uint64_t named; /* 1 for a bo opened by global name */
    int bimported;  /* 1 for a bo imported from a PRIME descriptor */
    void* virt;     /* CPU address: always null */
    uint64_t phys;  /* device (SoC) address; 0 without backing */
    drm_zuvuri_bufmgr* bufmgr;
    uint32_t handle; /* GEM handle; 0 for a bo allocated here */
    uint32_t domain_dirty;
    int refcnt;
    int map_count;
    int domain;
    int domain_count;
    int domain_held;
    pthread_mutex_t mutex; /* guards the domain fields */
    uint32_t meta_desc[5]; /* [1] metadata buffer descriptor, [2] key, [3] slot offset */
    struct viv_vidmem_metadata* metadata;
    uint32_t flags;
    void** clear_on_free; /* when set, *clear_on_free becomes null when the bo is freed */
};

struct drm_zuvuri_meta_node {
    drm_zuvuri_meta_node* next;
    drm_zuvuri_bo* meta_bo;
    int meta_free_slots;
    int fd; /* PRIME descriptor of the metadata buffer */
    int use_count;
};

ZUVURI_DRM_EXPORT extern int drm_log_level;
ZUVURI_DRM_EXPORT extern char zuvuridrm_level[5][20];

/* ---- buffer manager ---- */
ZUVURI_DRM_EXPORT drm_zuvuri_bufmgr* drm_zuvuri_bufmgr_open(int fd);
ZUVURI_DRM_EXPORT int drm_zuvuri_bufmgr_destroy(drm_zuvuri_bufmgr* bufmgr);
ZUVURI_DRM_EXPORT void drm_zuvuri_bufmgr_set_debug(drm_zuvuri_bufmgr* bufmgr, int debug);
ZUVURI_DRM_EXPORT drm_zuvuri_bo* drm_zuvuri_bo_gem_alloc(drm_zuvuri_bufmgr* bufmgr, const char* name,
                                                         unsigned long size, unsigned long alignment);
ZUVURI_DRM_EXPORT int drm_zuvuri_bo_reference(drm_zuvuri_bo* bo);
ZUVURI_DRM_EXPORT int drm_zuvuri_bo_unreference(drm_zuvuri_bo* bo);
ZUVURI_DRM_EXPORT int drm_zuvuri_bo_map(drm_zuvuri_bo* bo, int write_enable);
ZUVURI_DRM_EXPORT int drm_zuvuri_bo_unmap(drm_zuvuri_bo* bo);
ZUVURI_DRM_EXPORT int drm_zuvuri_bo_flink(drm_zuvuri_bo* bo, uint32_t* name);
ZUVURI_DRM_EXPORT drm_zuvuri_bo* drm_zuvuri_bo_gem_create_from_name(drm_zuvuri_bufmgr* bufmgr, const char* label,
                                                                    uint32_t name);
ZUVURI_DRM_EXPORT int drm_zuvuri_bo_busy(drm_zuvuri_bo* bo);
ZUVURI_DRM_EXPORT drm_zuvuri_bo* drm_zuvuri_bo_gem_create_from_prime(drm_zuvuri_bufmgr* bufmgr, int prime_fd, int size);
ZUVURI_DRM_EXPORT int drm_zuvuri_bo_gem_export_to_prime(drm_zuvuri_bo* bo, int* prime_fd);
ZUVURI_DRM_EXPORT int drm_zuvuri_bo_enter_domain(drm_zuvuri_bo* bo, int domain);
ZUVURI_DRM_EXPORT int drm_zuvuri_bo_leave_domain(drm_zuvuri_bo* bo);
ZUVURI_DRM_EXPORT unsigned long drm_zuvuri_bo_fd2phys(drm_zuvuri_bo* bo, int fd);
ZUVURI_DRM_EXPORT unsigned long drm_zuvuri_bo_ptr2phys(drm_zuvuri_bo* bo, unsigned long pointer);
ZUVURI_DRM_EXPORT int drm_zuvuri_get_hwcfg(int fd);
ZUVURI_DRM_EXPORT int drm_zuvuri_get_slice_nums(int fd);
ZUVURI_DRM_EXPORT int drm_zuvuri_add_client(int* record, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                            uint32_t f);
ZUVURI_DRM_EXPORT int drm_zuvuri_remove_client(int* record, uint32_t id);

/* ---- metadata ---- */
ZUVURI_DRM_EXPORT int drm_zuvuri_bo_update_meta_data(drm_zuvuri_bo* bo, int key, struct viv_vidmem_metadata* meta);
ZUVURI_DRM_EXPORT struct viv_vidmem_metadata* drm_zuvuri_bo_query_meta_data(drm_zuvuri_bo* bo);
ZUVURI_DRM_EXPORT int drm_zuvuri_bo_free_meta_data(drm_zuvuri_bo* bo, int fd, int unused);

/* ---- device request wrappers: "pair" is {request descriptor, mapping descriptor} ---- */
ZUVURI_DRM_EXPORT int drm_zuvuri_enc_get_corenum(int fd, void* arg);
ZUVURI_DRM_EXPORT void* drm_zuvuri_enc_map_registers(int* pair, int core, uint64_t* base, uint32_t* size);
ZUVURI_DRM_EXPORT int drm_zuvuri_enc_reserve_hw(int* pair, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_enc_release_hw(int* pair, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_corenum(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_coreid(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_push_hwreg(int* pair, uint32_t* regs, uint32_t a, uint32_t b, uint32_t c);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_asicid(int fd, uint32_t a, uint32_t b, uint32_t* id);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_core_hwbuildid(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_multicore_base(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_regsize(int fd, uint32_t a, uint32_t b);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_reserve_hw(int* pair, uint32_t value);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_release_hw(int* pair, void* arg);
ZUVURI_DRM_EXPORT void drm_zuvuri_dec_write_reg(uint32_t* window, uint32_t offset, uint32_t value);
ZUVURI_DRM_EXPORT uint32_t drm_zuvuri_dec_read_reg(uint32_t* window, uint32_t offset);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_read_hwreg(int* pair, uint32_t* regs, uint32_t a, uint32_t b, uint32_t c,
                                                uint32_t d);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_pull_hwreg(int* pair, uint32_t* regs, uint32_t a, uint32_t b, uint32_t c);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_wait_interrupt_and_pull_hwreg(int* pair, uint32_t* regs, uint32_t a, uint32_t b,
                                                                   uint32_t c);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_wait_interrupt(int* pair, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_poll_interrupt(int* pair, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_vcmdcfg(int fd, uint32_t* cfg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_vcmd_params(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_vcmdbuf_params(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_polling_vcmdbuf(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_reserve_cmdbuf(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_link_run_cmdbuf(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_wait_vcmdbuf(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_release_vcmdbuf(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_iocfg(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_write_hwreg(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_framebuf(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_vcmd_idparams(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_set_decoder(int fd);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_work_mode(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_readwrite_devicemem(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_config_core_channel(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_release_core_channel(int fd, uint32_t value);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec_get_die_id(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_cache_get_corenum(int fd, uint32_t value);
ZUVURI_DRM_EXPORT int drm_zuvuri_cache_get_multicore_base(int fd, void* arg);
ZUVURI_DRM_EXPORT int drm_zuvuri_cache_get_regsize(int fd, uint32_t core);
ZUVURI_DRM_EXPORT int drm_zuvuri_cache_reserve_hw(int* pair, uint32_t a, uint32_t b);
ZUVURI_DRM_EXPORT int drm_zuvuri_cache_release_hw(int* pair, uint32_t value);
ZUVURI_DRM_EXPORT int drm_zuvuri_cache_abort_wait(int* pair, uint32_t value);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec400_get_corebase(int fd, uint32_t core, uint64_t* base);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec400_get_iosize(int fd, uint32_t core, uint32_t* size);
ZUVURI_DRM_EXPORT void* drm_zuvuri_dec400_map_registers(int* pair, int core, uint64_t* base, uint32_t* size);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec400_writereg(int fd, uint32_t a, uint64_t pointer, uint32_t v);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec400_readreg(int fd, uint32_t a, uint64_t pointer, uint32_t v);
ZUVURI_DRM_EXPORT int drm_zuvuri_dec400_pushreg(int fd, uint32_t a, uint64_t pointer);

#ifdef __cplusplus
}
#endif

#endif /* ZUVURI_DRM_H */
