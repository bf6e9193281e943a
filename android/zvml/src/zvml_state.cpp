// Library state, initialisation, shutdown and handle checks.
#include <cstdio>

#include "zvml_internal.h"
#include "zvtools_device.h"
#include "zvtools_singleton.h"

namespace zvml {

State& S()
{
    static State* state = new State;  // lives for the process: no destruction order to mind
    return *state;
}

void Msg(int level, const char* fmt, ...)
{
    if (!zvtools::LogEnabled(level)) return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::putchar('\n');
}

int NullParam(const char* name)
{
    Msg(zvtools::ERROR, "param %s is  NULL.", name);
    return ZVML_ERROR_PARAM_EMPTY;
}

zvmlCardHandle_t CardHandleOf(const zvmlCardPtr_struct& record)
{
    return static_cast<zvmlCardHandle_t>(reinterpret_cast<uintptr_t>(&record));
}

zvmlDieHandle_t DieHandleOf(const zvmlDiePtr_struct& entry)
{
    return static_cast<zvmlDieHandle_t>(reinterpret_cast<uintptr_t>(&entry));
}

zvmlCardPtr_struct* CardRecord(zvmlCardHandle_t handle)
{
    if (handle == 0) return nullptr;
    // Only addresses of the table's own records are read through.
    for (zvmlCardPtr_struct& card : S().cardVector) {
        if (CardHandleOf(card) != handle) continue;
        if (card.device != card.check || card.device == nullptr) return nullptr;
        if (card.dieCount != card.device->GetDieNum()) return nullptr;
        return &card;
    }
    return nullptr;
}

zvtools::CDevice* CheckCardHandle(zvmlCardHandle_t handle)
{
    zvmlCardPtr_struct* card = CardRecord(handle);
    return card != nullptr ? card->device : nullptr;
}

namespace {
const zvmlDiePtr_struct* DieEntry(zvmlDieHandle_t handle)
{
    if (handle == 0) return nullptr;
    for (const zvmlCardPtr_struct& card : S().cardVector) {
        for (int i = 0; i < card.dieCount && i < kDieEntries; ++i) {
            const zvmlDiePtr_struct& entry = card.dies[i];
            if (DieHandleOf(entry) != handle) continue;
            return entry.die == entry.check ? &entry : nullptr;
        }
    }
    return nullptr;
}
}  // namespace

zvtools::CDie* CheckDieHandle(zvmlDieHandle_t handle)
{
    const zvmlDiePtr_struct* entry = DieEntry(handle);
    return entry != nullptr ? entry->die : nullptr;
}

zvtools::CSMI* SmiByDieHandle(zvmlDieHandle_t handle)
{
    const zvmlDiePtr_struct* entry = DieEntry(handle);
    return entry != nullptr ? entry->smi : nullptr;
}

namespace {

zvtools::CDeviceFileManage* Tree() { return zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance(); }

// Builds the card table from the tree: 0, 70004 or 70005.
int BuildTable()
{
    try {
        zvtools::CDeviceFileManage* tree = Tree();
        tree->Init();
        const int cards = tree->GetDeviceNum();
        if (cards <= 0) return ZVML_ERROR_CARD_EMPTY;
        std::vector<zvmlCardPtr_struct> table;
        table.reserve(static_cast<size_t>(cards));
        for (int c = 0; c < cards; ++c) {
            zvtools::CDevice* device = tree->GetDevicePtr(c);
            if (device == nullptr) continue;
            zvmlCardPtr_struct record{};
            record.device = device;
            record.check = device;
            zvtools::CDie* first = device->GetDiePtr(0);
            record.master = first != nullptr ? first->GetSmi() : nullptr;
            record.dieCount = device->GetDieNum();
            for (int d = 0; d < record.dieCount && d < kDieEntries; ++d) {
                zvtools::CDie* die = device->GetDiePtr(d);
                if (die == nullptr) continue;
                record.dies[d] = zvmlDiePtr_struct{die, die->GetSmi(), die, device};
            }
            table.push_back(record);
        }
        S().cardVector.swap(table);
        return ZVML_SUCCESS;
    } catch (...) {
        Msg(zvtools::ERROR, "zvml lib initialize failed, no device.");
        return ZVML_ERROR_INIT_FAILED;
    }
}

}  // namespace

}  // namespace zvml

using namespace zvml;

extern "C" {

int zvmlInit(void)
{
    return Guard([] {
        State& s = S();
        std::lock_guard<zvtools::CThreadMutex> lock(s.initStatusMutex);
        // The count holds the initialisations that succeeded and are not yet
        // undone: a failed one is not counted, so the next call scans again
        // instead of answering 0 for a library that holds no card.
        int count = ++s.initCount;
        if (count != 1) {
            Msg(zvtools::WARN, " g_init_cnt= %d.error", count);
            return ZVML_SUCCESS;
        }
        if (s.initStatus.load()) {
            Msg(zvtools::DEBUG, "Zvml lib has initied.");
            return ZVML_ERROR_ALREADY_INITIALIZED;
        }
        try {
            {
                std::unique_lock<std::shared_mutex> table(s.tableLock);
                int r = BuildTable();
                if (r != ZVML_SUCCESS) {
                    --s.initCount;
                    return r;
                }
            }
            s.invokeCallBackCond = std::make_shared<zvtools::Condition>(&s.callBackMutex);
        } catch (...) {
            --s.initCount;
            throw;
        }
        s.isStop = false;
        s.regCallBack = false;
        s.callback = nullptr;
        s.userData = nullptr;
        ClearCardStateMaps();
        s.initStatus.store(true, std::memory_order_release);
        Msg(zvtools::DEBUG, "zvml lib initialized end.");
        return ZVML_SUCCESS;
    });
}

int zvmlShutDown(void)
{
    return Guard([] {
        State& s = S();
        std::lock_guard<zvtools::CThreadMutex> lock(s.initStatusMutex);
        // Nothing to undo (no initialisation, or only failed ones): the count
        // stays at 0, so that it never stands for an initialisation that
        // did not happen.
        if (s.initCount <= 0) return ZVML_ERROR_UNINITIALIZED;
        if (--s.initCount != 0) return ZVML_SUCCESS;
        if (!s.initStatus.load()) return ZVML_ERROR_UNINITIALIZED;
        Msg(zvtools::DEBUG, "zvml lib shutdown begin.");
        // New queries see the library uninitialised from here on; the
        // listener ends (its callbacks may still run queries, which now give
        // 70001) before the table goes.
        s.initStatus.store(false, std::memory_order_release);
        StopListener();
        {
            std::unique_lock<std::shared_mutex> table(s.tableLock);
            Tree()->DeInit();
            std::vector<zvmlCardPtr_struct>().swap(s.cardVector);
        }
        s.invokeCallBackCond.reset();
        ClearCardStateMaps();
        ReleaseCsramMap();
        Msg(zvtools::DEBUG, "Zvml shutdown success");
        return ZVML_SUCCESS;
    });
}

}  // extern "C"
