// What a host description says about a die's runtime node /dev/zvcc<a>: the
// driver version, the SOC record and the resource tables as the driver
// answers them, the process identity and the node's waits. Defaults first,
// then the die's "runtime_node" member overrides them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zvcc_uapi.h"

namespace zvsim {

struct ZvccNodeSpec {
    uint32_t version = 0x090200;  // 9.2.0
    soc_info soc{};
    std::vector<zvcc_zone_s> zones;
    std::vector<zvcc_dlc_s> dlc;
    std::vector<zvcc_range_s> ssram, odma, vdsp, odsp;
    std::vector<zvcc_bar_s> bars;
    uint32_t pid = 0;  // 0: the calling process's own id
    uint32_t fw_status = 1;
    uint32_t out_wait_ms = 10;     // an empty GET_OUT_DESC waits this long, then EAGAIN
    uint32_t run_result = 0;       // the result word of every run's output
    uint32_t run_delay_ms = 0;     // a run's output is there this long after RUN_STREAM
    uint32_t register_status = 0;  // the status word REGISTER_OPERATOR answers (3: after a reset)
};

// The node of a die: kx9 selects dev_type 2 (else 0); ai_id gives the ids.
// Throws ConfigError("<where>.runtime_node...: <what>").
ZvccNodeSpec ParseZvccNode(const nlohmann::json& die, const std::string& where, bool kx9, uint32_t ai_id);

// The SOC record's fields by name (the names a description may override).
struct SocField {
    const char* name;
    size_t offset;
    size_t width;
};
const std::vector<SocField>& SocFields();

}  // namespace zvsim
