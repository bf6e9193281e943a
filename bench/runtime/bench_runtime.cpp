// Runtime containers and allocators.
//   HashMap/*: 1,000,000 inserts then 1,000,000 finds of 8-byte register
//     entries keyed by a 4-byte register address that is its own hash, beside
//     std::unordered_map; the SipHash-2-4 keyed variant (as the allocators'
//     address maps hash) beside them. Target: the runtime map at least as fast.
//   Shmth/FakeBacking: 100,000 allocate/free pairs of 4 KiB to 1 MiB with up to
//     1,000 live blocks. Target: under 50 ms, and no more backing allocations
//     than the DDR chunks held at the peak.
//   IdManager/*: 1,000,000 get/put pairs on the "StreamId" range. Target:
//     under 20 ms with under 1 MiB of resident growth.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "alloc_script.h"
#include "fake_backing.h"
#include "hashmap.h"
#include "rt_id_manager.h"

namespace {

constexpr uint32_t kEntries = 1000000;

struct RegEntry {
    uint32_t addr;
    uint32_t value;
};

uint64_t RegisterHash(const void* item, uint64_t, uint64_t) { return static_cast<const RegEntry*>(item)->addr; }
uint64_t RegisterSipHash(const void* item, uint64_t s0, uint64_t s1)
{
    return hash_siphash24(item, sizeof(uint32_t), s0, s1);
}
int RegisterCompare(const void* a, const void* b, void*)
{
    return static_cast<const RegEntry*>(a)->addr == static_cast<const RegEntry*>(b)->addr ? 0 : 1;
}

// Register offsets: word addresses of a register file.
std::vector<uint32_t> Addresses()
{
    std::vector<uint32_t> a(kEntries);
    for (uint32_t i = 0; i < kEntries; i++) {
        a[i] = 0x10000 + i * 4;
    }
    return a;
}

template <hashmap_hash_fn Hash>
void BM_RuntimeMap(benchmark::State& state)
{
    const auto addrs = Addresses();
    for (auto _ : state) {
        hashmap* map = hashmap_create(sizeof(RegEntry), 0, 0, 0, Hash, RegisterCompare, nullptr, nullptr);
        for (uint32_t a : addrs) {
            RegEntry e{a, a ^ 0x5A5A5A5A};
            hashmap_insert(map, &e);
        }
        uint64_t sum = 0;
        for (uint32_t a : addrs) {
            RegEntry key{a, 0};
            sum += static_cast<const RegEntry*>(hashmap_find(map, &key))->value;
        }
        benchmark::DoNotOptimize(sum);
        hashmap_destroy(map);
    }
    state.SetItemsProcessed(state.iterations() * kEntries * 2);
}

struct IdentityHash {
    size_t operator()(uint32_t a) const { return a; }
};

void BM_StdUnorderedMap(benchmark::State& state)
{
    const auto addrs = Addresses();
    for (auto _ : state) {
        std::unordered_map<uint32_t, uint32_t, IdentityHash> map;
        for (uint32_t a : addrs) {
            map.emplace(a, a ^ 0x5A5A5A5A);
        }
        uint64_t sum = 0;
        for (uint32_t a : addrs) {
            sum += map.find(a)->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kEntries * 2);
}

BENCHMARK(BM_StdUnorderedMap)->Name("HashMap/std_unordered_map")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuntimeMap<RegisterHash>)->Name("HashMap/runtime_address_hash")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuntimeMap<RegisterSipHash>)->Name("HashMap/runtime_siphash24")->Unit(benchmark::kMillisecond);

// One step of the allocator workload: an allocation of `size` bytes, or
// (size 0) the free of live block `index`.
void BM_ShmthFake(benchmark::State& state)
{
    constexpr uint64_t kUnit = 0x1000000;  // 16 MiB DDR chunks (the process's zone-3 allocators)
    const std::vector<AllocStep> script = AllocScript();
    double allocs = 0, peak_chunks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FakeBacking fake;
        shmth_allocator a{};
        fake.Attach(&a, kUnit, 0x1000);
        std::vector<uint64_t> live;
        live.reserve(1000);
        state.ResumeTiming();
        ReplayScript(
            script, live, [&](uint64_t size) { return a.ops.shmth_malloc(&a, size); },
            [&](uint64_t addr) { a.ops.shmth_free(&a, addr); });
        state.PauseTiming();
        allocs = fake.allocs;
        peak_chunks = static_cast<double>(fake.peak_bytes / kUnit);
        a.ops.shmth_destroy(&a);
        shmth_allocator_release(&a);
        state.ResumeTiming();
    }
    state.counters["backing_allocs"] = allocs;
    state.counters["peak_ddr_chunks"] = peak_chunks;
}
BENCHMARK(BM_ShmthFake)->Name("Shmth/FakeBacking_100k_pairs")->Unit(benchmark::kMillisecond);

long ResidentKiB()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// window 0: each id is put back at once; otherwise that many stay in flight
// (ids advance through the range, as submissions do).
void BM_IdManager(benchmark::State& state)
{
    const size_t window = static_cast<size_t>(state.range(0));
    long growth = 0;
    int failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rt_id_manager m{};
        rt_id_manager_init(&m, "StreamId", 0x80000000u, 0xFFFFFFFFu);
        std::vector<uint32_t> flight(window + 1);  // a ring of the ids in flight
        const long before = ResidentKiB();
        state.ResumeTiming();
        size_t head = 0, tail = 0;  // after its step, tail holds the id taken `window` gets ago
        for (size_t i = 0; i < 1000000; i++) {
            failures += rt_id_get(&m, &flight[head]) != 0 ? 1 : 0;
            head = head + 1 == flight.size() ? 0 : head + 1;
            tail = tail + 1 == flight.size() ? 0 : tail + 1;
            if (i >= window) {
                rt_id_put(&m, flight[tail]);
            }
        }
        state.PauseTiming();
        growth = ResidentKiB() - before;
        rt_id_manager_destroy(&m);
        state.ResumeTiming();
    }
    state.counters["rss_growth_KiB"] = static_cast<double>(growth);
    state.counters["get_failures"] = failures;
}
BENCHMARK(BM_IdManager)->Name("IdManager/get_put_1M")->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

// The containers are measured on heap memory that the process reuses: with
// glibc's defaults every iteration would get the map's large bucket arrays as
// fresh mappings and measure the kernel's page faults (several microseconds
// each on a virtual machine) rather than the map, while the node-based
// std::unordered_map reuses its small heap chunks. ZV_BENCH_FRESH_PAGES=1
// keeps the defaults, to see that cost.
int main(int argc, char** argv)
{
    const char* fresh = std::getenv("ZV_BENCH_FRESH_PAGES");
    if (fresh == nullptr || std::strcmp(fresh, "1") != 0) {
        mallopt(M_MMAP_THRESHOLD, 256 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
