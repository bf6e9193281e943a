// The driver's card-to-CPU topology text (PCIe sub-command 25): entries,
// groups and bracketed values of any length, into a fixed record table.
#include <cstring>
#include <string>
#include <vector>

#include "zv_fuzz.h"
#include "zvtools_services.h"

// Seeds: the topology text the simulated driver answers for each sample host
// (one entry per card: its PCI bus, NUMA node 0, CPUs 0-7), and a host
// without a NUMA node.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    for (const std::string& path : zvfuzz::SampleHostFiles()) {
        const std::string json = zvfuzz::ReadFile(path);
        std::string text;
        for (size_t p = json.find("\"pci_bus\""); p != std::string::npos; p = json.find("\"pci_bus\"", p + 1)) {
            const size_t open = json.find('"', json.find(':', p) + 1);
            const size_t close = json.find('"', open + 1);
            text += "pci_name:[" + json.substr(open + 1, close - open - 1) + "]*numa_node:[0]*node_cpus:[0-7];";
        }
        if (!text.empty()) seeds.Add(zvfuzz::HostName(path), text);
    }
    seeds.Add("no-numa", "pci_name:[0000:01:00.0]*numa_node:[-1]*node_cpus:[0-7];");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr unsigned kCapacity = 8;
    const std::string text(reinterpret_cast<const char*>(data), size);
    zvtools_card_and_cpu_topo_s records[kCapacity];
    memset(records, 0, sizeof(records));
    int count = -1;
    if (zvtools::ParseCardCpuTopo(text.c_str(), records, kCapacity, &count) == 0) {
        if (count < 0 || count > static_cast<int>(kCapacity)) __builtin_trap();
        for (const auto& r : records) {
            if (strnlen(r.pci_name, sizeof(r.pci_name)) == sizeof(r.pci_name) ||
                strnlen(r.node_cpus, sizeof(r.node_cpus)) == sizeof(r.node_cpus) ||
                strnlen(r.numa_node, sizeof(r.numa_node)) == sizeof(r.numa_node))
                __builtin_trap();
        }
    }
    return 0;
}
