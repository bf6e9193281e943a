// The kernel's network-device counter table (/proc/net/dev): any text and
// any interface name; the two counters are taken from the named line.
#include <cstdio>
#include <string>

#include "zv_fuzz.h"
#include "zvtools_services.h"

// Seeds: a table like the kernel's, with the card's RDMA interfaces.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    const std::string table =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
        "carrier compressed\n"
        "    lo: 1048576    2048    0    0    0     0          0         0  1048576    2048    0    0    0     0"
        "       0          0\n"
        "zvnet0: 123456789  98765    0    0    0     0          0         0 987654321  56789    0    0    0     0"
        "       0          0\n";
    seeds.Add("zvnet0", std::string("zvnet0") + '\0' + table);
    seeds.Add("lo", std::string("lo") + '\0' + table);
}

// Input: the interface name, NUL, then the table.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t cut = bytes.find('\0');
    if (cut == std::string::npos) return 0;
    const std::string name = bytes.substr(0, cut);
    std::string table = bytes.substr(cut + 1);
    FILE* stream = fmemopen(table.empty() ? nullptr : &table[0], table.size(), "r");
    if (stream == nullptr) return 0;
    uint64_t first = 0, second = 0;
    zvtools_read_netdev_counters(stream, name.c_str(), &first, &second);
    fclose(stream);
    return 0;
}
