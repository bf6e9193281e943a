// geterrinfo: the error records a card saved about its own hardware errors,
// per channel read in batches by one thread while another prints them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "smi_cmd_physical.h"
#include "smi_tasks.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_property_check.h"
#include "zvtools_ras.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace {

// Reads a card's saved hardware error records, one channel after another, and prints them as they
// arrive. For each channel ExecCmd fills one request from the parsed arguments. It then starts a
// reader thread, which calls GetErrorInfo repeatedly and moves the position forward by the number
// of records each call returned, and a printer thread, which prints the parsed lines of each
// batch. BatchList is the only state the two threads share. Both threads are joined before the
// next channel starts, so the one request buffer can be reused, and the command returns 0 only
// when every channel was read without failure.
constexpr uint8_t kBatchRecords = 100;
// These two results of GetErrorInfo get their own handling in ReadErrorInfo; any other negative
// result is treated as an unknown failure.
constexpr int kResultOpenFailed = -999;
constexpr int kResultChanged = -998;
// Bounds of one channel's reading: restarts after the saved information
// changed, and batches in all (a card that keeps answering full batches).
constexpr int kMaxRestarts = 8;
constexpr size_t kMaxBatches = 10000;

struct ErrInfoRequest {
    uint32_t pos = 0;
    uint8_t type = 0;  // 0 current, 1 history
};

// args is taken by value so the default pair can replace an empty list without touching the
// caller's vector. Later arguments override earlier ones, e.g. "pos=5 pos=7" gives pos 7, and only
// pieces[1] is used as the value.
ErrInfoRequest ParseArgs(std::vector<std::string> args)
{
    if (args.empty()) args = {"pos=0", "type=current"};
    ErrInfoRequest r;
    for (const std::string& arg : args) {
        const std::vector<std::string> pieces = zvtools::splitString(arg, "=");
        if (pieces.size() < 2) throw zvtools::CTextException("Input parameter " + arg + " error.");
        std::string value = pieces[1];
        if (zvtools::icasecompare(pieces[0], "pos")) {
            // The digit check runs first, so a sign or a space is refused here, and a failure of
            // ParseDecimalU32 after it is reported as too large.
            if (!zvtools::isDigitString(value))
                throw zvtools::CTextException("Input parameter " + value + " is not a number.");
            unsigned pos = 0;
            if (!zvtools::ParseDecimalU32(value, pos))
                throw zvtools::CTextException("Input parameter " + value + " is too large.");
            r.pos = pos;
        } else if (zvtools::icasecompare(pieces[0], "type")) {
            if (zvtools::icasecompare(value, "current")) {
                r.type = 0;
            } else if (zvtools::icasecompare(value, "history")) {
                r.type = 1;
            } else {
                throw zvtools::CTextException("Please input parameter like 'type=hostory'.");
            }
        } else {
            throw zvtools::CTextException("Please input parameter like 'pos=0 type=current'.");
        }
    }
    return r;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The batches of one channel, shared by its reader and its printer.
class BatchList {
public:
    void Add(std::unique_ptr<zvtools_err_info_parse_t, FreeDeleter> batch)
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            batches_.push_back(std::move(batch));
        }
        // The lock is released before notifying so the woken printer can take the mutex at once;
        // there is one waiter, hence notify_one.
        changed_.notify_one();
    }
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        changed_.notify_one();
    }
    // The batch at `index` once it is there; null when the reader finished
    // without it.
    const zvtools_err_info_parse_t* Wait(size_t index)
    {
        std::unique_lock<std::mutex> lock(mu_);
        // The predicate covers spurious wakeups and a notify sent before the wait began. A batch
        // already added is still returned after done_ is set.
        changed_.wait(lock, [&] { return done_ || index < batches_.size(); });
        return index < batches_.size() ? batches_[index].get() : nullptr;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    // Batches are never moved once added: the printer reads them unlocked.
    std::vector<std::unique_ptr<zvtools_err_info_parse_t, FreeDeleter>> batches_;
    bool done_ = false;
};

// Reads batch after batch into the list; false when the reading failed.
bool ReadErrorInfo(zvtools::CSMI* smi, zvtools_err_info_t* in, BatchList& list)
{
    bool ok = true;
    int restarts = 0;
    size_t batches = 0;
    for (;;) {
        std::unique_ptr<zvtools_err_info_parse_t, FreeDeleter> out(
            static_cast<zvtools_err_info_parse_t*>(std::calloc(1, sizeof(zvtools_err_info_parse_t))));
        if (!out) {
            std::printf("[Function Error] Malloc error info parsed buffer failed.\n");
            ok = false;
            break;
        }
        const int result = smi->GetErrorInfo(in, out.get());
        if (result == kResultOpenFailed) {
            std::printf("[Function Error] Read error information error cause of open file failed.\n");
            ok = false;
            break;
        }
        // After kMaxRestarts restarts, a further change falls through to the unknown-failure
        // branch below. A restart reads the channel again from position 0, and batches already
        // handed to the printer are kept.
        if (result == kResultChanged && restarts < kMaxRestarts) {
            std::printf("[WARNING]Noting file of saving error information has changed.\n");
            ++restarts;
            in->pos = 0;
            continue;
        }
        if (result < 0) {
            std::printf("[Function Error] Read error information error cause of unknown reasons.\n");
            ok = false;
            break;
        }
        // err_count in the request carries back the number of records the call read; zero ends the
        // reading.
        const uint8_t returned = in->err_count;
        if (returned == 0) break;
        if (returned > kBatchRecords) {
            // More records than were asked for: the answer cannot be trusted.
            std::printf("[Function Error] Read error information error cause of unknown reasons.\n");
            ok = false;
            break;
        }
        // The raw records are cleared before the next call, so nothing of this batch stays in the
        // request.
        std::memset(in->records, 0, sizeof(in->records[0]) * kBatchRecords);
        list.Add(std::move(out));
        in->pos += returned;
        // Only a full batch asks for more. For example, answers of 100, 100 and 37 records make
        // three calls, and 100, 100 and 0 also make three.
        if (returned < kBatchRecords) break;
        if (++batches >= kMaxBatches) {
            ZV_LOG(zvtools::WARN, "[%s:] error information read stopped after %zu batches.\n", batches);
            break;
        }
    }
    std::fflush(stdout);
    // Finish runs on every exit from the loop, so the printer's Wait always returns; without it
    // the printer would block for good.
    list.Finish();
    return ok;
}

// Prints the lines of every batch as the reader adds them, until the reader
// is done.
void PrintErrorInfo(BatchList& list)
{
    // A null first batch covers both an empty record store and a failed first read.
    const zvtools_err_info_parse_t* batch = list.Wait(0);
    if (batch == nullptr) {
        std::printf("There is no error information.\n");
        std::fflush(stdout);
        return;
    }
    for (size_t i = 1; batch != nullptr; batch = list.Wait(i++)) {
        // count is capped at kRasParsedRecords so a larger value cannot index past records.
        const unsigned lines = std::min<unsigned>(batch->count, kRasParsedRecords);
        for (unsigned k = 0; k < lines; ++k) {
            const char* text = batch->records[k].text;
            // strnlen bounds the text to its field, so a field with no terminating NUL prints only
            // its own bytes.
            std::printf("%.*s\n", static_cast<int>(strnlen(text, sizeof(batch->records[k].text))), text);
        }
    }
    std::fflush(stdout);
}

}  // namespace

int CGetErrInfoTask::ExecCmd(std::vector<std::string>& args)
{
    try {
        const ErrInfoRequest request = ParseArgs(args);
        std::unique_ptr<zvtools_err_info_t, FreeDeleter> in(
            static_cast<zvtools_err_info_t*>(std::malloc(sizeof(zvtools_err_info_t))));
        if (!in) throw zvtools::CTextException("Malloc error info buffer failed.");
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
        bool ok = true;
        for (size_t i = 0; i < channels.size(); ++i) {
            zvtools::CSMI* smi = channels[i];
            if (smi == nullptr) continue;
            zvtools::CDevice* card = tree->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
            // The entry pairs the chip kind with the card index, or with 0 when the device tree
            // has no card for this channel.
            const int32_t entry[2] = {smi::ChipKindOf(smi), card != nullptr ? card->GetCardIndex() : 0};
            BuildDeviceEntry(static_cast<int>(i), &smi->GetDevInfo(), entry);
            std::string reason;
            if (!zvtools_check_func_surpport(smi::ChipKindOf(smi), "geterrinfo", reason, smi->GetVfFlag())) {
                std::cout << "[Function Error] " << reason << " not support this function." << std::endl;
                // An unsupported chip ends the whole process with status 1, and the remaining
                // channels are not read.
                std::exit(1);
            }
            // Every channel is read from the requested position.
            std::memset(in.get(), 0, sizeof(zvtools_err_info_t));
            in->pos = request.pos;
            in->type = request.type;
            in->max_count = kBatchRecords;
            // Flushing cout before the threads start keeps earlier stream output ahead of the
            // threads' printf output.
            std::cout << std::flush;
            BatchList list;
            bool read = true;
            // read is written only by the reader and read only after join.
            std::thread reader([&] { read = ReadErrorInfo(smi, in.get(), list); });
            std::thread printer([&] { PrintErrorInfo(list); });
            reader.join();
            printer.join();
            // A failed channel does not stop the others; it only turns the final result into -1.
            ok = ok && read;
        }
        return ok ? 0 : -1;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
        smi::LogGeneralError();
    }
    return -1;
}
