// What the weak stand-ins of the other units' scheduling passes recorded.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace standin {

struct Failure {
    std::string name;  // the pass that fails
    uint32_t code = 0;
};

std::vector<std::string>& calls();
Failure& failure();
uint32_t Call(const std::string& name);

}  // namespace standin
