// Hardware tuning of a translated model node before it is scheduled: the
// batch size query, and the ODMA, weight-DMA and DLC fields written into the
// layers' register maps model-wide or for one pipeline.
#include <cstddef>
#include <cstring>

#include "model_schedule.h"
#include "rt_api.h"
#include "rt_error.h"
#include "rt_log.h"
#include "zvccrt.h"

namespace {

#define LOG_AT(fn, level, ...) rt_log(RT_LOG_MODULE, (level), (fn), __FILE__, __LINE__, __VA_ARGS__)

constexpr uint32_t kBadHwConfig = 500092;

// The tuning values in the order both records' fields are applied.
enum Field {
    ODMA_RD,
    ODMA_WR,
    ODMA_BURST,
    PREFETCH,
    REG120_B8,
    REG120_B0,
    WDMA_BURST,
    WDMA_OUTSTAND,
    REG120_B4,
    RD_ENGINE_SRC,
    FIELD_COUNT
};

struct Reg {
    uint32_t kind, addr, mask, shift;
};
// Rows in Field order: ODMA fields first, then the DLC fields in the order they are set.
const Reg kRegs[FIELD_COUNT] = {
    {LAYER_KIND_ODMA, 36, 0xFF, 0},        {LAYER_KIND_ODMA, 36, 0xFF00, 8}, {LAYER_KIND_ODMA, 40, 0xF, 0},
    {LAYER_KIND_DLC, 6144, 0x7FFF800, 11}, {LAYER_KIND_DLC, 120, 0xF00, 8},  {LAYER_KIND_DLC, 120, 0xF, 0},
    {LAYER_KIND_DLC, 1072, 0xFF, 0},       {LAYER_KIND_DLC, 1072, 0x700, 8}, {LAYER_KIND_DLC, 120, 0xF0, 4},
    {LAYER_KIND_DLC, 4312, 0x3E000, 13},
};

// Word offsets of each field in the two records.
struct Layout {
    uint32_t word[FIELD_COUNT];
};
constexpr Layout kGlobal = {{4, 5, 6, 2, 3, 7, 9, 8, 10, 11}};
constexpr Layout kPipeline = {{7, 8, 9, 5, 6, 10, 12, 11, 13, 14}};

static_assert(offsetof(hw_global_params, flag_a) == 52 && offsetof(hw_global_params, hw_value) == 64, "global");
static_assert(offsetof(hw_pipeline_params, hw_value) == 16 && offsetof(hw_pipeline_params, rd_engine_src) == 56,
              "pipeline");

// Field-sets every tuning field on the layer's active ODMA engines and DLC
// cores; failures of a single write are not reported.
void tune(layer_node* l, const uint32_t* words, const Layout& layout)
{
    const model_node* m = l->model;
    for (uint32_t i = 0; i < m->odma_num && i < 32; ++i) {
        if (((l->odma_mask >> i) & 1u) == 0) {
            continue;
        }
        for (uint32_t f = ODMA_RD; f <= ODMA_BURST; ++f) {
            const Reg& r = kRegs[f];
            layer_node_csr_field_set(l, r.kind, 1, i, words[layout.word[f]], r.addr, r.mask, r.shift);
        }
    }
    for (uint32_t c = 0; c < m->core_num && c < 32; ++c) {
        if (((l->dlc_mask >> c) & 1u) == 0) {
            continue;
        }
        for (uint32_t f = PREFETCH; f < FIELD_COUNT; ++f) {
            const Reg& r = kRegs[f];
            layer_node_csr_field_set(l, r.kind, 1, c, words[layout.word[f]], r.addr, r.mask, r.shift);
        }
    }
}

// The model node object of a node that is not ready yet, or the code to
// return: 0 with *ready for a ready node, the lookup's code, or 500082 when
// the object was released.
uint32_t open_node(uint32_t dev_id, const char* name, model_node** m, bool* ready)
{
    device_info* d = nullptr;
    void* node = nullptr;
    if (uint32_t rc = get_model_node_info(dev_id, name, &d, &node)) {
        return rc;
    }
    auto* n = static_cast<model_node_info*>(node);
    *ready = n->ops.get_state(n) == 1;
    *m = static_cast<model_node*>(n->object);
    return *ready || *m != nullptr ? uint32_t{RT_SUCCESS} : 500082u;
}

uint32_t refuse(const char* fn)
{
    LOG_AT(fn, RT_LOG_ERROR, "ret:%d, %s", static_cast<int>(kBadHwConfig), rt_error_string(kBadHwConfig));
    return kBadHwConfig;
}

// The common start of both tuning calls: a node that is ready changes
// nothing; otherwise `body` gets its object and the record as words.
template <typename Params, typename Body>
uint32_t tune_node(const char* fn, uint32_t dev_id, const char* name, const Params* p, Body body)
{
    RT_REQUIRE(fn, p, "params");
    model_node* m = nullptr;
    bool ready = false;
    if (uint32_t rc = open_node(dev_id, name, &m, &ready)) {
        return rc;
    }
    if (ready) {
        return RT_SUCCESS;
    }
    uint32_t words[sizeof(Params) / sizeof(uint32_t)];
    std::memcpy(words, p, sizeof words);
    return body(m, words);
}

template <typename Params>
void set_hw(layer_node* l, const Params* p)
{
    l->hw_flag = p->flag_a != 0 ? 1 : (p->flag_b != 0 || p->flag_c != 0) ? 1 : 0;
    l->hw_value = p->hw_value;
}

uint32_t global_params(uint32_t dev_id, const char* name, const hw_global_params* p)
{
    const char* fn = "zvccrt_model_global_params";
    return tune_node(fn, dev_id, name, p, [&](model_node* m, const uint32_t* words) -> uint32_t {
        m->idma = p->idma;
        for (rt_list_node* it = m->layers != nullptr ? m->layers->first : nullptr; it != nullptr; it = it->next) {
            auto* l = static_cast<layer_node*>(it->item);
            if (p->flag_a != 0 && p->hw_value != 0) {
                return refuse(fn);
            }
            set_hw(l, p);
            tune(l, words, kGlobal);
            model_layer_update(l);
        }
        return RT_SUCCESS;
    });
}

uint32_t pipeline_params(uint32_t dev_id, const char* name, const hw_pipeline_params* p)
{
    const char* fn = "zvccrt_model_pipeline_params";
    return tune_node(fn, dev_id, name, p, [&](model_node* m, const uint32_t* words) -> uint32_t {
        for (rt_list_node* it = m->layers != nullptr ? m->layers->first : nullptr; it != nullptr; it = it->next) {
            auto* l = static_cast<layer_node*>(it->item);
            if (l->pipeline != p->pipeline) {
                model_layer_update(l);
                continue;
            }
            set_hw(l, p);
            if (p->flag_a != 0 && p->hw_value != 0) {
                return refuse(fn);
            }
            tune(l, words, kPipeline);
            return RT_SUCCESS;
        }
        return RT_SUCCESS;
    });
}

uint32_t get_batchsize(uint32_t dev_id, const char* name, uint32_t* out)
{
    const char* fn = "zvccrt_model_get_batchsize";
    RT_REQUIRE(fn, out, "batch_size");
    device_info* d = nullptr;
    void* node = nullptr;
    if (uint32_t rc = get_model_node_info(dev_id, name, &d, &node)) {
        return rc;
    }
    auto* n = static_cast<model_node_info*>(node);
    const uint32_t size = n->ops.get_batch_size(n);
    if (size == 0) {
        LOG_AT(fn, RT_LOG_ERROR, "device:%u, model:%s, %s", dev_id, name, rt_error_string(RT_ERR_BATCH_SIZE));
        return RT_ERR_BATCH_SIZE;
    }
    *out = size;
    return RT_SUCCESS;
}

}  // namespace

extern "C" {

ZVCCRT_EXPORT uint32_t zvccrt_model_get_batchsize(uint32_t dev_id, const char* model_name, uint32_t* batch_size)
{
    return rt_api(__func__, [&]() { return get_batchsize(dev_id, model_name, batch_size); });
}
ZVCCRT_EXPORT uint32_t zvccrt_model_global_params(uint32_t dev_id, const char* model_name,
                                                  const hw_global_params* params)
{
    return rt_api(__func__, [&]() { return global_params(dev_id, model_name, params); });
}
ZVCCRT_EXPORT uint32_t zvccrt_model_pipeline_params(uint32_t dev_id, const char* model_name,
                                                    const hw_pipeline_params* params)
{
    return rt_api(__func__, [&]() { return pipeline_params(dev_id, model_name, params); });
}

}  // extern "C"
