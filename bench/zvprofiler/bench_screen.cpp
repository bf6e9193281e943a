// One utilisation screen of `zvprofiler -f` over 16 kx5 dies whose
// performance lists are full (1,201 samples each): the four windows of every
// die and the printed blocks (standard output goes to /dev/null meanwhile).
// Budget: under 5 ms per screen.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "firmware_data.h"
#include "profiler.h"

namespace {

T_CARD_FACTS Kx5(const T_DIE_INFO&)
{
    T_CARD_FACTS f;
    f.nType = 0;
    return f;
}

void BM_Screen16Dies(benchmark::State& state)
{
    CFirmwareData data;
    if (data.Init(*ProfilerApp()) != 0) {
        state.SkipWithError("no data model");
        return;
    }
    for (uint32_t d = 0; d < 16; ++d) {
        T_DIE_INFO die;
        std::memset(&die, 0, sizeof die);
        die.nDevId = die.nDevNo = d / 4;
        die.nDieId = d % 4;
        die.nSysDieIndex = (die.nDevNo << 8) | die.nDieId;
        die.bUserSelected = 1;
        data.AppendDie(die);
    }
    data.SetDevInfoList(BuildDevInfo(data.DieList(), Kx5));
    data.SetFreqList();
    data.SetPerfList();
    data.SetAIPerfDataTab();
    T_PERF_DATA sample{};
    for (unsigned o = 0; o < 512; o += 4) {
        const uint32_t v = 1000 + o;
        std::memcpy(sample.sample.ai + o, &v, 4);
    }
    for (uint32_t& r : sample.sample.ring) r = 7;
    for (uint32_t& c : sample.clocks) c = 1000000;
    sample.nInterval = 50;
    for (int d = 0; d < 16; ++d)
        for (int i = 0; i < 1201; ++i) data.UpdatePerfList(d, sample);

    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    for (auto _ : state) {
        data.PrintAiPerformance();
        std::fflush(stdout);
    }
    ::dup2(saved, 1);
    ::close(null);
    ::close(saved);
}

}  // namespace

BENCHMARK(BM_Screen16Dies)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
