// A model node on a fake device record for translation without a card: four
// DLC cores, `odma` ODMA engines, the SOC limits and one DLC table entry the
// translators read, an address resolver given by the user and stand-ins for
// the other address operations. Shared by the fuzz target and the benchmark.
#pragma once

#include <cstdlib>
#include <cstring>

#include "rt_device.h"
#include "rt_error.h"
#include "tarnwick_oak.h"

namespace oakfake {

inline void* NoNode(device_info*, void*) { return nullptr; }
inline uint32_t NoCores(model_node*, uint32_t, uint32_t, uint32_t*) { return RT_ERR_INVALID_KEY; }
inline uint32_t NoOffset(model_node*, uint32_t, uint32_t, uint32_t) { return 0; }
inline uint32_t NoDiff(model_node*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

using Resolver = uint32_t (*)(model_node*, uint32_t, uint32_t, uint32_t, addr_desc*);

struct Node {
    device_info device{};
    dev_base base{};
    zvcc_dlc_s dlc{};
    model_node model{};
    Node(Resolver resolve, uint32_t odma)
    {
        base.soc.core_num = base.soc.enabled_core_num = 4;
        base.soc.odma_num = static_cast<uint8_t>(odma);
        base.soc.odma_snum = 8;
        base.soc.odma_bnum = 16;
        base.soc.wdma_bud = 0x2000000;
        base.soc.odma_bud = 0x20000000;
        base.soc.throttle_max_bound = 3;
        base.soc.capacity_ratio = 3;
        base.soc.capacity_base = 2;
        dlc.wdbuf_bank_size = 0x8000;
        base.dlc = &dlc;
        device.base = &base;
        device.ops.find_model_node = NoNode;
        std::strcpy(model.name, "net/a");
        model.odma_num = odma;
        model.core_num = model.enabled_core_num = 4;
        model.fp16_throttle = 1;
        model.device = &device;
        model.fns = model_node_fns{resolve, NoCores, NoOffset, NoOffset, NoDiff};
        Fresh();
    }
    ~Node()
    {
        rt_list_destroy(model.layers);
        rt_list_destroy(model.vdsp_ops);
    }
    // Empty layer and VDSP lists, no layer open.
    void Fresh()
    {
        rt_list_destroy(model.layers);
        rt_list_destroy(model.vdsp_ops);
        model.layers = rt_list_create(model_layer_list_free, nullptr, nullptr);
        model.vdsp_ops = rt_list_create(std::free, nullptr, nullptr);
        model.layer_open = 0;
    }
};

}  // namespace oakfake
