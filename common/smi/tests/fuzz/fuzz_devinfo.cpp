// Device-information records of the three driver generations, their
// translation to v2 and the regrouping into cards and into the physical-card
// tree: counts, die counts, positions and texts all come from the driver.
//
// Input: one byte choosing the generation (v2, v1.5, v1), then up to eight
// records of that generation (a short last record is padded with zeros).
#include <algorithm>
#include <cstring>
#include <string>

#include "sim_records.h"
#include "zvtools_device_info.h"

namespace {

constexpr size_t kMaxRecords = 8;

template <typename Rec>
size_t Fill(zvtools::CZeroArray<Rec>& recs, const uint8_t* data, size_t size)
{
    const size_t n = std::min(kMaxRecords, (size + sizeof(Rec) - 1) / sizeof(Rec));
    if (n == 0 || !recs.Reset(n)) return 0;
    memcpy(recs.get(), data, std::min(size, n * sizeof(Rec)));
    return n;
}

}  // namespace

// Seeds: the records the simulated driver answers for each sample host.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    for (const zvfuzz::HostRecords& h : zvfuzz::SimulatedRecords()) {
        std::string bytes(1, static_cast<char>(h.generation == 2 ? 0 : h.generation == 15 ? 1 : 2));
        for (size_t i = 0; i < h.records.size() && i < kMaxRecords; ++i) bytes += h.records[i];
        seeds.Add(h.host, bytes);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int generation = data[0] % 3;
    ++data;
    --size;

    zvtools::CZeroArray<zvtools_v2_device_info_u> v2;
    size_t n = 0;
    if (generation == 0) {
        n = Fill(v2, data, size);
    } else if (generation == 1) {
        zvtools::CZeroArray<zvtools_device_info_s> v15;
        n = Fill(v15, data, size);
        if (n == 0 || !v2.Reset(n)) return 0;
        if (zvtools_v1_5_to_v2_trans_devinfo_all(v2.get(), v15.get(), static_cast<int>(n)) < 0) return 0;
    } else {
        zvtools::CZeroArray<zvtools_v1_dev_info_s> v1;
        n = Fill(v1, data, size);
        if (n == 0 || !v2.Reset(n)) return 0;
        if (zvtools_trans_devinfo_all(v2.get(), v1.get(), static_cast<int>(n)) < 0) return 0;
    }
    if (n == 0) return 0;
    for (size_t i = 0; i < n; ++i) zvtools_print_device_info(v2[i]);

    // Cards assembled from records: never more cards than records.
    zvtools::CZeroArray<zvtools_v2_device_info_die_num_ext> ext(n);
    int count = static_cast<int>(n);
    int dies = 0;
    if (zvtools_trans_4dies_to_moredies_devinfo(v2.get(), ext.get(), &count, &dies) >= 0) {
        if (count < 0 || count > static_cast<int>(n) || dies < 0) __builtin_trap();
        for (int c = 0; c < count; ++c)
            if (ext[c].die_num > ZVTOOLS_EXT_MAX_DIES) __builtin_trap();
    }

    // The physical-card tree: every filed function lies inside its tables.
    zvtools_v2_device_in_host_info host;
    if (zvtools_trans_devinfo_to_physical_cascade(v2.get(), &host, static_cast<int>(n)) >= 0) {
        if (host.card_num > host.aic_info.size()) __builtin_trap();
        for (uint32_t c = 0; c < host.card_num; ++c) {
            const zvtools_v2_aic_info& card = host.aic_info[c];
            if (card.package_num > ZVTOOLS_TREE_PKGS) __builtin_trap();
            for (const auto& pkg : card.packages) {
                for (const auto& pf : pkg.pfs)
                    if (pf.vf_num > ZVTOOLS_TREE_VFS) __builtin_trap();
            }
        }
    }
    return 0;
}
