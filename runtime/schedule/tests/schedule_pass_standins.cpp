// Weak stand-ins for the scheduling passes of the other units (CSR
// transfers, ODMA, weight DMA, dependences and addresses) while the driver's
// tests run without them: each records its call and answers 0, or the code
// a test asks for. A unit that defines a pass takes precedence.
#include <string>
#include <vector>

#include "schedule_pass_standins.h"
#include "schedule_passes.h"

namespace standin {

std::vector<std::string>& calls()
{
    static std::vector<std::string> c;
    return c;
}
Failure& failure()
{
    static Failure f;
    return f;
}

uint32_t Call(const std::string& name)
{
    calls().push_back(name);
    return failure().name == name ? failure().code : 0u;
}

}  // namespace standin

#define STANDIN(pass) \
    __attribute__((weak)) uint32_t pass(model_node*) { return standin::Call(#pass); }

STANDIN(model_schedule_odma_load_weight_in_sram)
STANDIN(model_schedule_odsp_duplicate_layer_remove)
STANDIN(model_schedule_partition)
STANDIN(model_schedule_virtual_layer_insertion)
STANDIN(model_schedule_odma_src_mask)
STANDIN(model_schedule_odma_cfg_rewrite)
STANDIN(model_schedule_odma_pingpong)
STANDIN(model_schedule_odma_reset)
STANDIN(model_schedule_odma_csr_zero_fill)
STANDIN(model_schedule_cdma_prefetch)
STANDIN(model_schedule_cdma_csr_load)
STANDIN(model_schedule_cdma_pingpong)
STANDIN(model_schedule_locked_weight)
STANDIN(model_schedule_wdma_fw)
STANDIN(model_schedule_insert_wdma_fw_layer)
STANDIN(model_schedule_group_addr)
STANDIN(model_schedule_input_ouput_addr)
STANDIN(model_schedule_input_in_sram)

__attribute__((weak)) uint32_t model_schedule_dependence(model_node*, uint32_t odma)
{
    return standin::Call(odma != 0 ? "model_schedule_dependence(odma)" : "model_schedule_dependence");
}
