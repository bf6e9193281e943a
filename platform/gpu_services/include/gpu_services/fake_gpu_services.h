// The stand-in services library: memfd dma-bufs, counting import ids (bit 31
// of the high word clear), fake device addresses, DMA transfers by memcpy
// whose eventfd fences signal when the copy is done (or a set delay later),
// scriptable failures, and a record of every call with its flag word and
// annotation. process_services() is one FakeGpuServices per process; tests
// reach it through process_fake() or build their own.
#pragma once

#include <gpu_services/gpu_services.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gpusvc {

struct Call {
    std::string name;
    uint64_t flags = 0;
    std::string annotation;
    int64_t size = 0;
    int result = 0;
};

class FakeGpuServices : public GpuServices {
public:
    FakeGpuServices();
    ~FakeGpuServices() override;

    // Script: the call `name` returns `result` once after `skip` successful calls
    // (every time when `always`). Names are the method names of GpuServices.
    void fail(const std::string& name, int result, int skip = 0, bool always = false);
    void clear_failures();
    // App hint values by name (text; unsigned hints are parsed as numbers).
    void set_hint(const std::string& name, const std::string& value);
    void clear_hints();
    void set_device_info(const std::string& text);
    void set_process_name(std::optional<std::string> name);
    // DMA copies finish (and signal their fence) this long after being queued.
    void set_dma_delay_ms(int ms);
    // Waits until every queued DMA copy has finished.
    void drain();

    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& name) const;
    void clear_calls();
    std::vector<std::string> log() const;
    void clear_log();
    int live_memdescs() const { return live_.load(); }

    // GpuServices
    int connect(Connection** out) override;
    int disconnect(Connection* conn) override;
    int acquire_task_context(Connection* conn, void** out) override;
    int release_task_context(Connection* conn, void* ctx) override;
    int flush_task_context(Connection* conn, void* ctx) override;
    int create_devmem_context(Connection* conn, void** out) override;
    int destroy_devmem_context(void* ctx) override;
    int find_heap(void* devmem_ctx, const char* name, void** heap) override;
    bool svm_supported(Connection* conn) override;
    int acquire_event_object(Connection* conn, void** out) override;
    int release_event_object(Connection* conn, void* ev) override;
    uint32_t log2_page_size() override;
    int dmabuf_alloc(Connection* conn, int64_t size, uint32_t log2_align, uint32_t log2_page, uint64_t flags,
                     const char* annotation, int* fd, MemDesc* mem) override;
    bool free_device_memory(Connection* conn, MemDesc mem) override;
    int dmabuf_import(Connection* conn, int fd, uint64_t flags, MemDesc* mem, uint64_t* size,
                      const char* annotation) override;
    int dmabuf_sparse_import(Connection* conn, int fd, uint64_t flags, uint64_t page_size, uint32_t phys_chunks,
                             uint32_t virt_chunks, const uint32_t* mapping, MemDesc* mem, uint64_t* size,
                             const char* annotation) override;
    int acquire_cpu_mapping(MemDesc mem, void** addr) override;
    void release_cpu_mapping(MemDesc mem) override;
    int get_import_id(MemDesc mem, uint64_t* id) override;
    int get_device_phys_addr(MemDesc mem, uint64_t* addr) override;
    int create_dma_context(Connection* conn, void** ctx) override;
    int destroy_dma_context(Connection* conn, void* ctx) override;
    int dma_transfer(Connection* conn, void* ctx, uint32_t direction, uint32_t count, const DmaElement* elements,
                     Fence check_fence, Fence* update_fence, const char* timeline) override;
    int fence_import(Connection* conn, int fd, int flags, Fence* out) override;
    int fence_wait(Connection* conn, Fence fence, int timeout_ms) override;
    int fence_export(Connection* conn, Fence fence, int flags, int* fd, void* reserved) override;
    int fence_destroy(Connection* conn, Fence fence) override;
    void* create_app_hint_state(int module) override;
    bool get_app_hint(void* state, const char* name, int type, const void* def, void* value,
                      size_t value_size) override;
    void free_app_hint_state(void* state) override;
    const char* current_thread_name() override;
    int current_thread_id() override;
    const char* current_process_name() override;
    int device_info(Connection* conn, char* buf, size_t size) override;
    const char* error_text(int code) override;
    void vprint(int level, const char* file, int line, const char* fmt, va_list args) override;

private:
    struct Failure {
        int result;
        int skip;
        bool always;
    };
    // Records the call and returns the scripted result (0 when none).
    int record(const std::string& name, uint64_t flags = 0, const char* annotation = nullptr, int64_t size = 0);
    int import_fd(int fd, uint64_t size, MemDesc* mem);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<std::string> log_;
    std::map<std::string, Failure> failures_;
    std::map<std::string, std::string> hints_;
    std::string device_info_ = "zv KX9 graphics";
    bool process_name_set_ = false;
    std::optional<std::string> process_name_;
    std::string real_process_name_;
    std::map<Fence, int> fences_;  // services fence -> eventfd or sync descriptor
    Fence next_fence_ = 1;
    uint32_t next_import_ = 0;
    int dma_delay_ms_ = 0;
    std::vector<std::thread> pending_;
    std::atomic<int> live_{0};
};

// The process's services library, as the fake it is.
FakeGpuServices& process_fake();

}  // namespace gpusvc
