// CFirmwareData: the profiler's one store of what it knows about the selected
// hardware: the die list with the dies' command channels, the map from the
// device tree's die index to the die position, the core list per die and the
// list of checkpoint types.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zvtools {
class CSMI;
class CDie;
class CDevice;
}  // namespace zvtools

struct T_DEV_INFO;

#pragma pack(push, 1)
// One die of the data model. Library callers receive byte copies of it and may
// hand records back to select cores, so its layout is fixed.
struct T_DIE_INFO {
    uint32_t nChipType;  // 0 kx5, 1 kx9
    uint32_t nDevId;
    uint8_t bUserSelected;
    uint32_t nDieIndex;     // position in the die list
    uint32_t nDieId;        // die id within its card (low 8 bits)
    uint32_t nSysDieIndex;  // the device tree's die index
    uint32_t nDevNo;        // card number
    zvtools::CSMI* pSmi;
    zvtools::CDie* pDie;
    zvtools::CDevice* pDevice;
    uint8_t baseInfo[256];  // the card's configuration block held by the die's channel
    int32_t nCoreUsed[36];  // 1: the core slot is used; slots 0-31 are used
};
#pragma pack(pop)
static_assert(sizeof(T_DIE_INFO) == 449, "T_DIE_INFO");
static_assert(offsetof(T_DIE_INFO, nDevId) == 4, "nDevId");
static_assert(offsetof(T_DIE_INFO, bUserSelected) == 8, "bUserSelected");
static_assert(offsetof(T_DIE_INFO, nDieIndex) == 9, "nDieIndex");
static_assert(offsetof(T_DIE_INFO, nDieId) == 13, "nDieId");
static_assert(offsetof(T_DIE_INFO, nSysDieIndex) == 17, "nSysDieIndex");
static_assert(offsetof(T_DIE_INFO, nDevNo) == 21, "nDevNo");
static_assert(offsetof(T_DIE_INFO, pSmi) == 25, "pSmi");
static_assert(offsetof(T_DIE_INFO, pDie) == 33, "pDie");
static_assert(offsetof(T_DIE_INFO, pDevice) == 41, "pDevice");
static_assert(offsetof(T_DIE_INFO, baseInfo) == 49, "baseInfo");
static_assert(offsetof(T_DIE_INFO, nCoreUsed) == 305, "nCoreUsed");

// Core slots a die record carries, and those the profiler uses.
constexpr int kCoreSlots = 36;
constexpr int kUsedCoreSlots = 32;

// Fixed capacities of the per-die, per-card and per-die-id tables.
constexpr int kMaxDies = 512;
constexpr int kMaxCardNumbers = 32;
constexpr int kMaxDieIds = 16;

#pragma pack(push, 1)
struct T_CORE_INFO {
    int32_t nCoreIndex;  // running number over all dies
    uint16_t nCoreId;    // kind code
    int32_t nDieId;
    int32_t nDevNo;
    int32_t nSysDieIndex;
    int32_t nCoreNo;  // number within its kind
    char szName[32];  // "LMCU_0"
    uint8_t area[1048576];  // never used: left untouched
};
#pragma pack(pop)
static_assert(sizeof(T_CORE_INFO) == 1048630, "T_CORE_INFO");

struct T_MODEL_INFO {
    int32_t nIndex;
    int32_t nType;  // checkpoint type code
    char szName[32];
};

// One row of the core kinds every die has.
struct T_CORE_KIND {
    const char* szKind;
    int nCount;
    uint16_t nFirstId;
};
extern const T_CORE_KIND kCoreKinds[7];
// The core that stands for the card's driver, once per card.
extern const T_CORE_KIND kDriverCore;

// One row of the checkpoint-type list.
struct T_MODEL_ROW {
    int nType;
    const char* szName;
};
extern const T_MODEL_ROW kModelRows[28];

// Memory of the data model's buffers: zero pages mapped on demand, so what is
// never written is never resident.
struct ZeroPagesDeleter {
    size_t size;
    void operator()(void* p) const;
};
using ZeroPages = std::unique_ptr<void, ZeroPagesDeleter>;
ZeroPages MapZeroPages(size_t size);

class CFirmwareData {
public:
    CFirmwareData();
    ~CFirmwareData();
    CFirmwareData(const CFirmwareData&) = delete;
    CFirmwareData& operator=(const CFirmwareData&) = delete;

    int Init();
    int DeInit();

    // Builds the die list from the device tree: 0, or -1 after its message
    // when a card, die or channel is missing.
    int SetPcieInfo();
    int ClearDieList();
    // Appends a copy of the record as the next die (its nDieIndex is set to
    // the position). For building a die list without a device tree.
    int AppendDie(const T_DIE_INFO& die);
    // Copies at most `count` die records into `dst`; the number copied or -1.
    int GetPcieInfo(void* dst, int count);

    int SetDieIndexMap();
    int GetDieNindex(unsigned long long sysDieIndex);

    // Marks the dies of (devId, dieId) selected. 0, or -1 after "invalid
    // dieid:%d for dev%d" when none matched and die ids were given.
    int setUserDieInfo(int devId, int dieId, bool dieIdsGiven);

    int SetCoreListInfo(bool withSignals);
    int ClearCoreList();
    int SetCoreUsedFlag(int die, int core, int value);
    int SetALLCoreUsedFLag(int value);

    int SetModelListInfo();
    int ClearModelList();

    // The card configuration list of the run (shared entries).
    void SetDevInfoList(const std::vector<std::shared_ptr<T_DEV_INFO>>& list);

    // Read access for the application and the tests.
    int DieCount() const { return nDieCount; }
    int CoreCount() const { return nCoreCount; }
    int ModelCount() const { return nModelCount; }
    std::vector<T_DIE_INFO*>& DieList() { return m_vecDies; }
    const std::vector<T_CORE_INFO*>& CoreList() const { return m_vecCores; }
    const std::vector<T_MODEL_INFO*>& ModelList() const { return m_vecModels; }
    const std::vector<T_DIE_INFO>& UserDieList() const { return m_vecUserDies; }
    const std::vector<std::shared_ptr<T_DEV_INFO>>& DevInfoList() const { return m_vecDevInfo; }
    bool BuffersMapped() const { return m_pShareMem != nullptr; }

private:
    struct Lock;

    int nCoreCount = 0;
    std::vector<T_CORE_INFO*> m_vecCores;
    int nDieCount = 0;
    std::vector<T_DIE_INFO*> m_vecDies;
    int nModelCount = 0;
    std::vector<T_MODEL_INFO*> m_vecModels;
    std::vector<T_DIE_INFO> m_vecUserDies;
    std::map<unsigned long long, int> m_mapDieIndex;
    std::vector<std::shared_ptr<T_DEV_INFO>> m_vecDevInfo;
    pthread_mutex_t m_mutex;
    pthread_mutexattr_t m_mutexAttr;
    ZeroPages m_pSendBuf;   // 1 MiB
    ZeroPages m_pShareMem;  // 64 MiB, device shared-memory reads
    ZeroPages m_pPcieBuf;   // 1 MiB
};
