// zvprobe: a quick look at the cards behind /dev/zvtools. Prints the device
// count, then for every device the temperature words of its die 0, read with
// the temperature command through the die's command channel.
#include <cstdio>
#include <vector>

#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_smi.h"

namespace {

constexpr unsigned kSensors = 4;                   // the first four sensors
constexpr int kSensorUnits = (1 << kSensors) - 1;  // one unit bit per sensor

int Probe()
{
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    const unsigned count = zvtools_get_device_number();
    printf("devices: %u\n", count);
    int status = 0;
    for (unsigned d = 0; d < count; ++d) {
        const unsigned index = zvtools_make_die_index(d, 0);
        zvtools::CSMI smi;
        smi.SetDev(s_device{d, 0}, index);
        std::vector<unsigned> words = smi.GetCmdValues<unsigned>(zvtools::fw::kTemperature, kSensorUnits, kSensors);
        printf("device %u die index 0x%08x temperature:", d, index);
        if (words.empty()) {
            printf(" failed (%d)\n", smi.GetLastResult());
            status = 1;
            continue;
        }
        for (unsigned w : words) printf(" %u", w);
        printf("\n");
    }
    return status;
}

}  // namespace

int main()
{
    try {
        const int status = Probe();
        // What could not be written is no result: a full disk or a closed
        // output fails the run.
        if (fflush(stdout) != 0 || ferror(stdout) != 0) {
            fprintf(stderr, "zvprobe: writing the standard output failed\n");
            return 1;
        }
        return status;
    } catch (...) {
        fprintf(stderr, "zvprobe: unexpected failure\n");
        return 1;
    }
}
