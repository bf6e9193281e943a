// zvsmi: entry of the management command-line tool.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "smi_app.h"
#include "smi_options.h"
#include "smi_output.h"
#include "smi_signal.h"
#include "smi_version.h"
#include "zvtools_console.h"

namespace {

// Ends the process with `status` after releasing the argument record. An
// output that did not reach standard output makes a failure of the run.
[[noreturn]] void Finish(T_ARG_INFO* record, int status)
{
    std::free(record);
    if (smi::OutputFailed()) {
        smi::ReportOutputFailure();
        if (status == 0) status = 1;
    }
    std::exit(status);
}

}  // namespace

int main(int argc, char** argv)
{
    // Zeroed by calloc: the pages of the record nothing is written to stay untouched.
    T_ARG_INFO* record = static_cast<T_ARG_INFO*>(std::calloc(1, sizeof(T_ARG_INFO)));
    if (record == nullptr) {
        std::puts("[ERROR] malloc argv information is failed. ");
        return 1;
    }
    // Standard output holds the tool's own output only: the logger that the
    // accelerator runtime starts when a command loads it (the process lists
    // of pmon, summary and getmem on a card without runtime information)
    // writes no start-up banner there. Set before any thread exists.
    ::setenv("ZVCM_LOG_BANNER", "0", 1);
    // A failed write to standard output is reported with its reason.
    zvtools::KeepStandardOutputReasons();
    smi::InstallSignalHandlers();
    smi::ReportOutputFailureAtExit();
    try {
        const int parsed = ParseSmiCommand(record, argc, argv);
        if (parsed == smi::kParseServed) Finish(record, 0);
        if (parsed == smi::kParseReported) Finish(record, 1);
        if (parsed < 0) {
            std::puts("[ERROR] Options Parse failed. ");
            Finish(record, 1);
        }

        if (record->zOutputFormat[0] == '\0') std::printf("Smi version:%s\n", smi::kBannerVersion);

        const int initResult = init_smi(record);
        if (initResult == kInitRefused) {
            usage_smi();
            Finish(record, 1);
        }
        if (initResult != 0) Finish(record, 1);

        if (run_smi() != 0) {
            usage_smi();
            Finish(record, 1);
        }
        const bool failed = SmiApp()->Failed();
        if (stop_smi() != 0) Finish(record, 1);
        if (deinit_smi() != 0) Finish(record, 1);
        Finish(record, failed ? 1 : 0);
    } catch (...) {
        std::printf("\n[ERROR] oops. error occured.\n\n");
        std::free(record);
        return 255;
    }
}
