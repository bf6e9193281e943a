// The device records as the driver hands them over, through the loaders
// (base information, v2 records, the v1.5 and v1 fallbacks, inventory
// completion) and the whole device tree built on them, with every reply byte
// from the input.
#include <cstring>
#include <memory>
#include <vector>

#include "driver_ops.h"
#include "zvtools_arg_info.h"
#include "zvtools_device.h"
#include "zvtools_device_info.h"

namespace {

// A fresh zeroed argument record of the refresh operation. calloc, not a
// cleared copy: the record is 320 KiB, of which the loaders read a few words,
// and clearing it cost most of an input's time.
std::unique_ptr<T_ARG_INFO, void (*)(T_ARG_INFO*)> Args()
{
    std::unique_ptr<T_ARG_INFO, void (*)(T_ARG_INFO*)> args(zvtools::NewArgRecord(), zvtools::DeleteArgRecord);
    args->bRefresh = true;
    return args;
}

const std::vector<zvfuzz::DriverOp>& Ops()
{
    static const std::vector<zvfuzz::DriverOp> ops = {
        {"loader",
         [] {
             constexpr int kCapacity = 16;
             zvtools::CZeroArray<zvtools_v2_device_info_u> devs(kCapacity);
             int count = 0;
             auto args = Args();
             if (zvtools_get_device_info(devs.get(), &count, kCapacity, args.get()) >= 0 &&
                 (count < 0 || count > kCapacity))
                 __builtin_trap();
         }},
        {"tree",
         [] {
             auto tree = std::make_unique<zvtools::CDeviceFileManage>();
             auto args = Args();
             if (tree->Init(args.get()) == 1) {
                 for (int i = 0; i < tree->GetDeviceNum(); ++i) {
                     zvtools::CDevice* dev = tree->GetDevicePtr(i);
                     if (dev == nullptr) __builtin_trap();
                 }
             }
             tree->DeInit();
         }},
    };
    return ops;
}

}  // namespace

ZV_FUZZ_DRIVER_TARGET(Ops)
