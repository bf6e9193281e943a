// CFirmwareData: die list, die index map, user selection, core list, core-used
// flags and checkpoint-type list.
#include "firmware_data.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "profiler_guard.h"
#include "profiler_log.h"
#include "zvtools_device.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_smi_api.h"

// Each kind gives its name, its count per die and the id code of its first core; core n gets
// nFirstId + n (VEMCU_2 is 0x2C2). A die has 8+8+4+3+1+4+1 = 29 such cores.
const T_CORE_KIND kCoreKinds[7] = {
    {"LMCU", 8, 0x40},  {"ODSP", 8, 0x80},  {"VEMCU", 4, 0x2C0}, {"VDMCU", 3, 0x280},
    {"SMCU", 1, 0x3C0}, {"VDSP", 4, 0x200}, {"CMCU", 1, 0},
};
// Added after a die's own cores whenever the die's card number differs from the previous die's.
const T_CORE_KIND kDriverCore = {"DRIVER", 1, 0x7C0};

// SetModelListInfo makes one checkpoint-type record per row in this order, with the row position
// as its index; several codes share a name.
const T_MODEL_ROW kModelRows[28] = {
    {0, "unknown"},
    {1, "idle"},
    {2, "checkpoint_duty"},
    {3, "checkpoint_duty"},
    {117, "checkpoint_ping_model_duty"},
    {118, "checkpoint_ping_layer_duty"},
    {245, "checkpoint_pong_model_duty"},
    {246, "checkpoint_pong_layer_duty"},
    {4, "host2vdsp"},
    {5, "vdsp2host"},
    {6, "opcode"},
    {7, "opcode"},
    {8, "vdsp2cmcu"},
    {9, "cmcu2vdsp"},
    {114, "layer(ping)"},
    {115, "layer(ping)"},
    {112, "model(ping)"},
    {113, "model(ping)"},
    {116, "timestamp(ping)"},
    {117, "model_duty(ping)"},
    {118, "layer_duty(ping)"},
    {242, "layer(pong)"},
    {243, "layer(pong)"},
    {240, "model(pong)"},
    {241, "model(pong)"},
    {244, "timestamp(pong)"},
    {245, "model_duty(pong)"},
    {246, "layer_duty(pong)"},
};

// munmap needs the length, so the deleter carries the mapping's size; a null pointer unmaps
// nothing.
void ZeroPagesDeleter::operator()(void* p) const
{
    if (p != nullptr) ::munmap(p, size);
}

ZeroPages MapZeroPages(size_t size)
{
    // Not reserved: a large mapping that is mostly never touched (the
    // shared-memory buffer, the per-die stores) is not refused for its size.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Failure throws rather than returning null, so callers never see an empty ZeroPages from
    // here.
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Small pages: a written field makes 4 KiB resident, not a zeroed 2 MiB
    // huge page (the per-die stores are written a slot here and there).
    ::madvise(p, size, MADV_NOHUGEPAGE);
    return ZeroPages(p, ZeroPagesDeleter{size});
}

// The range must lie in a private anonymous mapping, where pages released with MADV_DONTNEED read
// back as zero. Example with 4096-byte pages, begin 0x1010 and size 0x3000: end is 0x4010, first
// is 0x2000 and last is 0x4000. Pages 0x2000 to 0x4000 are released, and 0xFF0 bytes at the start
// and 0x10 at the end are written.
void ClearZeroPages(void* at, size_t size)
{
    if (at == nullptr || size == 0) return;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(at);
    const uintptr_t end = begin + size;
    const uintptr_t first = (begin + page - 1) / page * page;
    const uintptr_t last = end / page * page;
    // The range may hold no whole page, or madvise may fail; the whole range is then cleared by
    // writing.
    if (first >= last || ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        std::memset(at, 0, size);
        return;
    }
    std::memset(at, 0, first - begin);
    std::memset(reinterpret_cast<void*>(last), 0, end - last);
}

namespace {

// The sizes of the shared-memory and PCIe read buffers that Init maps anew for each run.
constexpr size_t kShareMemSize = 64u << 20;
constexpr size_t kPcieBufSize = 1u << 20;

}  // namespace

// The mutex is recursive because locked methods call others that lock too; Init, for example,
// holds it while ClearCoreList and ClearModelList take it again.
CFirmwareData::CFirmwareData()
{
    ResetStores();
    pthread_mutexattr_init(&m_mutexAttr);
    pthread_mutexattr_settype(&m_mutexAttr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &m_mutexAttr);
    ResetJsonState();
}

CFirmwareData::~CFirmwareData()
{
    // DeInit locks the mutex, so it must run before the mutex is destroyed.
    DeInit();
    pthread_mutex_destroy(&m_mutex);
    pthread_mutexattr_destroy(&m_mutexAttr);
}

void CFirmwareData::ResetStores()
{
    // A fresh zero mapping is the zeroed arrays, none of it touched yet; the
    // arrays need no destructor when the mapping goes.
    static_assert(std::is_trivially_destructible<Stores>::value, "plain arrays only");
    // The new mapping is made before anything is replaced, so if mapping throws, the previous
    // stores stay in place. Assigning m_storesPages afterwards unmaps the old arrays.
    ZeroPages pages = MapZeroPages(sizeof(Stores));
    m_pStores = new (pages.get()) Stores;
    m_storesPages = std::move(pages);
}

CFirmwareData* FirmwareData() { return zvtools::CSingleton<CFirmwareData>::GetInstance(); }

int CFirmwareData::Init(CProfilerRun& run)
{
    // The run is bound before the guarded body, so it stays bound even when the body fails.
    m_pRun.store(&run, std::memory_order_release);
    return Guarded(guard::kCrash, -1, [&]() -> int {
        Lock lock(m_mutex);
        ResetJsonState();
        // The die list and die index map are kept; only the derived lists, the stores and the
        // three buffers are renewed.
        ClearCoreList();
        ClearModelList();
        ClearHardwareSignalList();
        ClearFreqList();
        m_vecDevInfo.clear();
        tPerfMonFlag = T_PERFMON_FLAG{};
        ResetStores();
        bMcDataInited = false;
        bBandWidthInited = false;
        m_vecUserDies.clear();
        // Assigning a new mapping unmaps the previous run's buffer.
        m_pSendBuf = MapZeroPages(kSendBufSize);
        m_pShareMem = MapZeroPages(kShareMemSize);
        m_pPcieBuf = MapZeroPages(kPcieBufSize);
        return 0;
    });
}

// The destructor calls this as well. Unlike Init, it also drops the die list and die index map.
int CFirmwareData::DeInit()
{
    Lock lock(m_mutex);
    PROF_LOG(TRACE, "  ~DeInit begin");
    ClearDieList();
    ClearCoreList();
    ClearModelList();
    ClearHardwareSignalList();
    ClearFreqList();
    m_vecPerf.clear();
    nPerfListCount = 0;
    m_perfArea.reset();
    m_nPerfAreaDies = 0;
    m_vecAiPerfTab.clear();
    nAiPerfTabCount = 0;
    m_vecBandWidth.clear();
    m_vecUserDies.clear();
    m_vecDevInfo.clear();
    m_mapDieIndex.clear();
    m_pSendBuf.reset();
    m_pShareMem.reset();
    m_pPcieBuf.reset();
    // The detached run keeps Run() pointing at a live object after the model is cleared.
    m_pRun.store(&DetachedRun(), std::memory_order_release);
    PROF_LOG(TRACE, "  ~DeInit end");
    return 0;
}

int CFirmwareData::ClearDieList()
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        Lock lock(m_mutex);
        // AppendDie allocates die records with calloc, so they are released with free;
        // shrink_to_fit then gives back the vector's capacity.
        for (T_DIE_INFO* d : m_vecDies) std::free(d);
        m_vecDies.clear();
        m_vecDies.shrink_to_fit();
        nDieCount = 0;
        return 0;
    });
}

int CFirmwareData::AppendDie(const T_DIE_INFO& die)
{
    // The whole record is byte-copied, channel and device pointers included. nDieIndex is then
    // overwritten with the position, keeping it equal to the record's slot in m_vecDies.
    auto* rec = static_cast<T_DIE_INFO*>(std::calloc(1, sizeof(T_DIE_INFO)));
    if (rec == nullptr) return -1;
    std::memcpy(rec, &die, sizeof *rec);
    rec->nDieIndex = static_cast<uint32_t>(nDieCount);
    m_vecDies.push_back(rec);
    nDieCount += 1;
    return 0;
}

int CFirmwareData::SetPcieInfo()
{
    // The list is rebuilt from nothing; with no cards it stays empty and 0 is returned.
    ClearDieList();
    const int cards = zvsmiDevNum();
    if (cards <= 0) return 0;
    zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
    for (int d = 0; d < cards; ++d) {
        zvtools::CDevice* card = tree->GetDevicePtr(d);
        // A missing card still runs one die iteration, so it reaches the error path below through
        // a null channel.
        const int dies = card != nullptr ? card->GetDieNum() : 1;
        for (int k = 0; k < dies; ++k) {
            zvtools::CDie* die = card != nullptr ? card->GetDiePtr(k) : nullptr;
            zvtools::CSMI* smi = die != nullptr ? die->GetSmi() : nullptr;
            if (smi == nullptr) {
                PROF_LOG(ERROR, " get dev/die/smi ptr fail<devIdx=%d, dieIdx=%d>", d, k);
                ClearDieList();
                return -1;
            }
            T_DIE_INFO rec;
            std::memset(&rec, 0, sizeof rec);
            const zvtools_v2_device_info_s& info = card->GetDeviceInfo();
            rec.nChipType = info.board_type;
            rec.nDevId = info.dev_id;
            rec.nDevNo = static_cast<uint32_t>(die->GetCardId());
            // Only the low 8 bits of the channel's die id are kept.
            rec.nDieId = smi->GetDieId() & 0xff;
            rec.nSysDieIndex = die->GetDieIndex();
            rec.pDevice = card;
            rec.pDie = die;
            rec.pSmi = smi;
            // The channel's configuration block is the card's sys_cfg.
            std::memcpy(rec.baseInfo, info.sys_cfg.room, sizeof rec.baseInfo);
            if (AppendDie(rec) != 0) return -1;
        }
    }
    return 0;
}

int CFirmwareData::GetPcieInfo(void* dst, int count)
{
    return Guarded(guard::kAbnormalUnspaced, -1, [&]() -> int {
        // A null destination or a count of 0 gives -1, while a negative count gives 0. The die
        // list is built on first use when empty.
        if (dst == nullptr || count == 0) return -1;
        if (count < 0) return 0;
        if (m_vecDies.empty() && SetPcieInfo() != 0) return -1;
        unsigned char* out = static_cast<unsigned char*>(dst);
        int copied = 0;
        for (const T_DIE_INFO* die : m_vecDies) {
            if (copied >= count) break;
            T_DIE_INFO copy;
            std::memcpy(&copy, die, sizeof copy);
            // The copies always report slots 0-31 as used; the stored records keep their own
            // flags.
            for (int c = 0; c < kUsedCoreSlots; ++c) copy.nCoreUsed[c] = 1;
            // Records are placed back to back at the packed size of 449 bytes, so dst must hold
            // count x 449 bytes.
            std::memcpy(out + static_cast<size_t>(copied) * sizeof copy, &copy, sizeof copy);
            ++copied;
        }
        return copied;
    });
}

int CFirmwareData::SetDieIndexMap()
{
    return Guarded(guard::kThisCarsh, -1, [&]() -> int {
        Lock lock(m_mutex);
        m_mapDieIndex.clear();
        for (const T_DIE_INFO* die : m_vecDies)
            m_mapDieIndex.emplace(static_cast<unsigned long long>(die->nSysDieIndex), static_cast<int>(die->nDieIndex));
        return 0;
    });
}

int CFirmwareData::GetDieNindex(unsigned long long sysDieIndex)
{
    PROF_LOG(TRACE, " begin");
    auto it = m_mapDieIndex.find(sysDieIndex);
    // Unknown device-tree indexes give -1.
    return it == m_mapDieIndex.end() ? -1 : it->second;
}

int CFirmwareData::setUserDieInfo(int devId, int dieId, bool dieIdsGiven)
{
    Lock lock(m_mutex);
    bool matched = false;
    // Every matching die is flagged and copied, so repeated calls append the same die again. With
    // no match and no die ids given, the call returns 0 without a message.
    for (T_DIE_INFO* die : m_vecDies) {
        if (die->nDevId == static_cast<uint32_t>(devId) && die->nDieId == static_cast<uint32_t>(dieId)) {
            die->bUserSelected = 1;
            m_vecUserDies.push_back(*die);
            matched = true;
        }
    }
    if (!matched && dieIdsGiven) {
        std::printf("invalid dieid:%d for dev%d\n", dieId, devId);
        return -1;
    }
    return 0;
}

int CFirmwareData::SetCoreListInfo(bool withSignals)
{
    // The records of this call: how many, then one zero mapping for all of
    // them (one unmap at the end of the run).
    size_t records = 0;
    {
        bool first = true;
        uint32_t prevDevNo = 0;
        for (const T_DIE_INFO* die : m_vecDies) {
            // First pass: it counts the records so that one mapping of the exact size holds them
            // all. Example: two dies on card 0 and one on card 1 give 3 x 29 + 2 driver cores = 89
            // records.
            for (const T_CORE_KIND& kind : kCoreKinds) records += static_cast<size_t>(kind.nCount);
            if (first || die->nDevNo != prevDevNo) records += 1;
            first = false;
            prevDevNo = die->nDevNo;
        }
    }
    if (records == 0) {
        if (withSignals) SetHardwareSignalList();
        return 0;
    }
    // Each call adds a new block, and the list is appended to rather than cleared; the block lives
    // until ClearCoreList.
    m_vecCoreBlocks.push_back(MapZeroPages(records * sizeof(T_CORE_INFO)));
    auto* block = static_cast<T_CORE_INFO*>(m_vecCoreBlocks.back().get());
    size_t used = 0;
    bool first = true;
    uint32_t prevDevNo = 0;
    auto append = [&](const T_DIE_INFO& die, const T_CORE_KIND& kind, int n) {
        T_CORE_INFO* rec = &block[used++];
        // nCoreIndex continues from the count already held, so it runs over all dies and all
        // calls.
        rec->nCoreIndex = nCoreCount;
        rec->nCoreId = static_cast<uint16_t>(kind.nFirstId + n);
        rec->nDieId = static_cast<int32_t>(die.nDieId);
        rec->nDevNo = static_cast<int32_t>(die.nDevNo);
        rec->nSysDieIndex = static_cast<int32_t>(die.nSysDieIndex);
        rec->nCoreNo = n;
        // Names such as "VDSP_3" are cut to 31 characters.
        std::snprintf(rec->szName, sizeof rec->szName, "%s_%d", kind.szKind, n);
        m_vecCores.push_back(rec);
        nCoreCount += 1;
    };
    // This fill pass mirrors the counting pass, so used never goes past records.
    for (const T_DIE_INFO* die : m_vecDies) {
        for (const T_CORE_KIND& kind : kCoreKinds)
            for (int n = 0; n < kind.nCount; ++n) append(*die, kind, n);
        if (first || die->nDevNo != prevDevNo) append(*die, kDriverCore, 0);
        first = false;
        prevDevNo = die->nDevNo;
    }
    if (withSignals) SetHardwareSignalList();
    return 0;
}

int CFirmwareData::ClearCoreList()
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        Lock lock(m_mutex);
        PROF_LOG(TRACE, "  begin");
        // Pointers are dropped before the blocks they point into are unmapped.
        m_vecCores.clear();
        m_vecCoreBlocks.clear();
        m_vecCores.shrink_to_fit();
        nCoreCount = 0;
        PROF_LOG(TRACE, "  end");
        return 0;
    });
}

int CFirmwareData::SetCoreUsedFlag(int die, int core, int value)
{
    // die must lie in [0, nDieCount) and core in [0, 31]; slots 32-35 cannot be set here.
    if (die < 0 || die >= nDieCount || core < 0 || core > kUsedCoreSlots - 1) return -1;
    m_vecDies[static_cast<size_t>(die)]->nCoreUsed[core] = value;
    return 0;
}

int CFirmwareData::SetALLCoreUsedFLag(int value)
{
    for (T_DIE_INFO* die : m_vecDies) {
        if (die->nDieIndex >= static_cast<uint32_t>(nDieCount)) continue;
        // Each record is reached through its own nDieIndex, which AppendDie keeps equal to its
        // position; out-of-range records are skipped.
        for (int c = 0; c < kUsedCoreSlots; ++c) m_vecDies[die->nDieIndex]->nCoreUsed[c] = value;
    }
    return 0;
}

int CFirmwareData::SetModelListInfo()
{
    int index = 0;
    // Appends the 28 rows without clearing, with the index counted from 0 and names cut to 31
    // characters.
    for (const T_MODEL_ROW& row : kModelRows) {
        auto* rec = static_cast<T_MODEL_INFO*>(std::calloc(1, sizeof(T_MODEL_INFO)));
        if (rec == nullptr) return -1;
        rec->nIndex = index++;
        rec->nType = row.nType;
        std::snprintf(rec->szName, sizeof rec->szName, "%s", row.szName);
        m_vecModels.push_back(rec);
        nModelCount += 1;
    }
    return 0;
}

int CFirmwareData::ClearModelList()
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        Lock lock(m_mutex);
        PROF_LOG(TRACE, "  begin");
        // Records come from calloc, so free releases them.
        for (T_MODEL_INFO* m : m_vecModels) std::free(m);
        m_vecModels.clear();
        m_vecModels.shrink_to_fit();
        nModelCount = 0;
        PROF_LOG(TRACE, "  end");
        return 0;
    });
}

void CFirmwareData::SetDevInfoList(const std::vector<std::shared_ptr<T_DEV_INFO>>& list)
{
    Lock lock(m_mutex);
    // The vector of shared pointers is copied, so the entries stay shared with the caller.
    m_vecDevInfo = list;
}
