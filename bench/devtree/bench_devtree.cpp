// Building the device tree of a simulated host with 1, 16 and 64 kx9 cards:
// time of CDeviceFileManage::Init and the resident memory it adds.
// Run under the simulator: build/bin/zvsim-run build/bin/bench_devtree
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "zvsim_client.h"
#include "zvtools_device.h"
#include "zvtools_log.h"

namespace {

std::string HostOf(int cards)
{
    std::ostringstream s;
    s << "{\"cards\": [";
    for (int c = 0; c < cards; ++c) {
        char bus[32];
        snprintf(bus, sizeof(bus), "0000:%02x:00.0", c + 1);
        s << (c ? "," : "") << "{\"chip\": \"kx9\", \"card_type\": \"KP3888\", \"sn\": \"BENCH" << c
          << "\", \"pci_bus\": \"" << bus << "\", \"aic_id\": " << c << "}";
    }
    s << "]}";
    return s.str();
}

// Resident bytes of this process.
long long ResidentBytes()
{
    long long pages_total = 0, pages_resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (fscanf(f, "%lld %lld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    fclose(f);
    return pages_resident * sysconf(_SC_PAGESIZE);
}

long MinorFaults()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void BM_TreeBuild(benchmark::State& state)
{
    if (!zvsim::Available()) {
        state.SkipWithError("run under zvsim-run: the simulator is not loaded");
        return;
    }
    const int cards = static_cast<int>(state.range(0));
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    zvsim::LoadHost(HostOf(cards));
    long long max_growth = 0;
    long faults = 0;
    long builds = 0;
    for (auto _ : state) {
        auto manager = std::make_unique<zvtools::CDeviceFileManage>();
        const long long before = ResidentBytes();
        const long faults_before = MinorFaults();
        if (manager->Init(nullptr) != 1 || manager->GetDeviceNum() != cards) {
            state.SkipWithError("the tree did not build");
            break;
        }
        faults += MinorFaults() - faults_before;
        ++builds;
        const long long growth = ResidentBytes() - before;
        if (growth > max_growth) max_growth = growth;
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
    state.counters["cards"] = cards;
    state.counters["rss_growth_MiB"] = static_cast<double>(max_growth) / (1024.0 * 1024.0);
    // Page faults per build: on virtual machines each one is costly, so the
    // count explains most of the time.
    state.counters["page_faults"] = builds != 0 ? static_cast<double>(faults) / static_cast<double>(builds) : 0.0;
}
BENCHMARK(BM_TreeBuild)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// Lookups on a built 64-card tree: by die index, by device id and by PCI bus
// text (each walks the nodes and their dies without copying a die list).
void BM_Lookup(benchmark::State& state)
{
    if (!zvsim::Available()) {
        state.SkipWithError("run under zvsim-run: the simulator is not loaded");
        return;
    }
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    zvsim::LoadHost(HostOf(64));
    zvtools::CDeviceFileManage manager;
    if (manager.Init(nullptr) != 1) {
        state.SkipWithError("the tree did not build");
        return;
    }
    const int kind = static_cast<int>(state.range(0));
    int i = 0;
    for (auto _ : state) {
        const int card = i++ & 63;
        if (kind == 0) {
            benchmark::DoNotOptimize(manager.GetDiePtrByIndex(card << 8));
        } else if (kind == 1) {
            benchmark::DoNotOptimize(manager.GetDevicePtrByID(card));
        } else {
            char bus[32];
            snprintf(bus, sizeof(bus), "0000:%02x:00.0", card + 1);
            benchmark::DoNotOptimize(manager.GetDevicePtrByPci(bus));
        }
    }
    state.SetLabel(kind == 0 ? "die index" : kind == 1 ? "device id" : "PCI bus");
}
BENCHMARK(BM_Lookup)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
