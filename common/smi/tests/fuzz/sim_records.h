// Seeds from the simulator: the device records each sample host's driver
// answers, in the generation that host describes (for targets seeded with the
// simulator preloaded, zv_add_fuzz ... SIM_SEEDS).
#pragma once

#include <string>
#include <vector>

#include "zv_fuzz.h"
#include "zvsim_client.h"
#include "zvtools_device_info.h"

namespace zvfuzz {

struct HostRecords {
    std::string host;                  // sample host name
    int generation = 2;                // 2, 15 (v1.5) or 1
    std::vector<std::string> records;  // raw records of that generation
};

// The records of every sample host that describes at least one card.
inline std::vector<HostRecords> SimulatedRecords()
{
    constexpr int kCapacity = 128;
    std::vector<HostRecords> all;
    for (const std::string& path : SampleHostFiles()) {
        zvsim::LoadHostFile(path);
        HostRecords h;
        h.host = HostName(path);
        int count = 0;
        zvtools::CZeroArray<zvtools_v2_device_info_u> v2(kCapacity);
        zvtools::CZeroArray<zvtools_device_info_s> v15(kCapacity);
        zvtools::CZeroArray<zvtools_v1_dev_info_s> v1(kCapacity);
        zvtools_v2_base_info_u base{};
        if (zvtools_v2_get_base_info(&base) >= 0 &&
            zvtools_v2_get_device_info_all(v2.get(), &count, kCapacity, nullptr) >= 0) {
            for (int i = 0; i < count; ++i)
                h.records.emplace_back(reinterpret_cast<const char*>(&v2[i]), sizeof(v2[i]));
        } else if (zvtools_v1_5_get_device_info_all(v15.get(), &count, kCapacity, true) >= 0) {
            h.generation = 15;
            for (int i = 0; i < count; ++i)
                h.records.emplace_back(reinterpret_cast<const char*>(&v15[i]), sizeof(v15[i]));
        } else if (zvtools_v1_get_dev_info(v1.get(), &count, kCapacity) >= 0) {
            h.generation = 1;
            for (int i = 0; i < count; ++i)
                h.records.emplace_back(reinterpret_cast<const char*>(&v1[i]), sizeof(v1[i]));
        }
        if (!h.records.empty()) all.push_back(h);
    }
    return all;
}

}  // namespace zvfuzz
