// Device-tree nodes: host, device, die and MCU.
#include "zvtools_hardware.h"

#include <cstdio>
#include <cstring>

#include "zvtools_log.h"
#include "zvtools_smi.h"

namespace zvtools {

namespace {

// Runs fn and turns any exception into the fail value after logging it. Every die and MCU list
// accessor below goes through it, so a throwing allocation or lock returns 0 or nullptr to the
// caller instead of unwinding.
template <typename T, typename Fn>
T Guarded(T fail, Fn fn)
{
    try {
        return fn();
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return fail;
    }
}

// The extended image of a node not built from an assembled card.
const zvtools_v2_device_info_die_num_ext kZeroExtend{};
// The image of a die not given one.
const zvtools_v2_die_info_s kZeroDie{};

// Memory regions of ddr_info: VF_MANAGE, META_FW, ENC_DEC_CMD_BUF,
// AI_MODULE_OPCODE, SMMU_CD_TABLE, RESERVED_DDR, RUNTIME, GPU_HEAP, GPU_DISPLAY.
constexpr int kGpuHeapRegion = 7;

// Helpers for the node lists (insert, remove, clear, position lookup).
template <typename T>
int ListInsert(std::mutex& m, std::vector<T*>& list, T* node)
{
    // A null node is refused before the lock is taken, and the list is left unchanged.
    if (node == nullptr) {
        ZV_LOG(ERROR, "[%s:] pcData buf is null.\n");
        return 0;
    }
    std::lock_guard<std::mutex> lock(m);
    list.push_back(node);
    return 1;
}

// Reads the size under the lock and range-checks it unlocked. It then locks again and checks a
// second time, because the list may have shrunk in between. For example, position 3 in a
// three-element list logs and yields nullptr.
template <typename T>
T* ListAt(std::mutex& m, std::vector<T*>& list, int position)
{
    size_t count;
    {
        std::lock_guard<std::mutex> lock(m);
        count = list.size();
    }
    if (position < 0 || static_cast<size_t>(position) >= count) {
        ZV_LOG(ERROR, "[%s:] Parameter [%d] out of range.\n", position);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m);
    return static_cast<size_t>(position) < list.size() ? list[position] : nullptr;
}

// The node is unlinked under the lock, but Destroy runs after the lock is released. A node that
// clears its own child lists while being destroyed therefore never holds the parent's mutex. It
// returns 0 only when nothing was removed.
template <typename T>
int ListDelete(std::mutex& m, std::vector<T*>& list, int position)
{
    T* node = nullptr;
    {
        std::lock_guard<std::mutex> lock(m);
        if (position >= 0 && static_cast<size_t>(position) < list.size()) {
            node = list[position];
            list.erase(list.begin() + position);
        }
    }
    if (node == nullptr) {
        ZV_LOG(ERROR, "[%s:] Parameter [%d] out of range.\n", position);
        return 0;
    }
    node->Destroy();
    return 1;
}

// Swaps the whole list into a local vector under the lock, leaving the member empty at once. It
// then destroys each node unlocked and always reports 1.
template <typename T>
int ListClear(std::mutex& m, std::vector<T*>& list)
{
    std::vector<T*> nodes;
    {
        std::lock_guard<std::mutex> lock(m);
        nodes.swap(list);
    }
    for (T* node : nodes) node->Destroy();
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// CHardware
// ---------------------------------------------------------------------------

void CHardware::Destroy() { delete this; }

// A null owner is refused and the previous owner is kept.
int CHardware::SetBelongPtr(void* owner)
{
    if (owner == nullptr) {
        ZV_LOG(ERROR, "[%s:] ptBelong buf is null.\n");
        return 0;
    }
    m_pBelong = owner;
    return 1;
}

// ---------------------------------------------------------------------------
// CHost
// ---------------------------------------------------------------------------

CHost::CHost()
{
    // The constructor already creates and initialises the channel and sets m_bInited, so a later
    // Init call on the same host returns 0.
    m_pSmi = new CSMI;
    m_pSmi->Init();
    m_bInited = true;
}

CHost::~CHost()
{
    if (!m_bInited) {
        ZV_LOG(ERROR, "[%s:] the class is not ready inited\n");
        return;
    }
    if (m_pSmi != nullptr) m_pSmi->Destroy();
    m_pSmi = nullptr;
}

// Returns 0 without touching the channel whenever m_bInited is already set.
int CHost::Init()
{
    if (m_bInited) {
        ZV_LOG(ERROR, "[%s:] the class is  ready inited\n");
        return 0;
    }
    m_pSmi = new CSMI;
    m_pSmi->Init();
    m_bInited = true;
    return 1;
}

int CHost::DeInit()
{
    if (!m_bInited) {
        ZV_LOG(ERROR, "[%s:] the class is not ready inited\n");
        return 0;
    }
    if (m_pSmi != nullptr) m_pSmi->Destroy();
    m_pSmi = nullptr;
    return 1;
}

// ---------------------------------------------------------------------------
// CDie
// ---------------------------------------------------------------------------

CDie::CDie(CDevice* device, const zvtools_v2_die_info_u* die) : m_pDieInfo(&kZeroDie)
{
    // With no device, the die stays unowned on the zeroed image. With a die record, it copies the
    // record and initialises at once. CDevice passes two nulls, then sets the owner and shares the
    // image before calling Init itself.
    if (device == nullptr) return;
    m_pBelong = device;
    if (die != nullptr) {
        SetDieInfo(*die);
        Init();
    }
}

CDie::~CDie()
{
    if (m_bInited) {
        ClearMcu();
    } else {
        ZV_LOG(ERROR, "[%s:] the class is not ready inited\n");
    }
    // A channel made by an Init that failed later is the die's too.
    if (m_pSmi != nullptr) m_pSmi->Destroy();
    m_pSmi = nullptr;
}

// The owned buffer is allocated only on the first call and reused by later calls. The die then
// reads its own copy, so the source record may go away.
void CDie::SetDieInfo(const zvtools_v2_die_info_u& die)
{
    if (m_pOwnDieInfo == nullptr) m_pOwnDieInfo.reset(new zvtools_v2_die_info_s);
    memcpy(m_pOwnDieInfo.get(), &die.info, sizeof(*m_pOwnDieInfo));
    m_pDieInfo = m_pOwnDieInfo.get();
}

// Points at the caller's record and frees any owned copy. The record must outlive the die.
void CDie::ShareDieInfo(const zvtools_v2_die_info_u& die)
{
    m_pDieInfo = &die.info;
    m_pOwnDieInfo.reset();
}

// A board_type 0 die whose card_index differs from its dev_id reports the card_index. For example,
// dev_id 5 with card_index 2 gives 2. With board_type 1, or when both values are equal, it gives
// 5.
int CDie::GetCardId() const
{
    int dev_id = static_cast<int>(m_pDieInfo->die_index.bits.dev_id);
    if (m_pDieInfo->board_type == 0 && static_cast<int>(m_pDieInfo->card_index) != dev_id)
        return static_cast<int>(m_pDieInfo->card_index);
    return dev_id;
}

int CDie::Init()
{
    if (m_bInited) {
        ZV_LOG(ERROR, "[%s:] the class is  ready inited\n");
        return 0;
    }
    // Drops any MCUs and any previous channel before making a new one, so a repeated Init never
    // leaves two channels.
    ClearMcu();
    if (m_pSmi != nullptr) m_pSmi->Destroy();
    m_pSmi = new CSMI;
    m_pSmi->Init();

    const int card_id = GetCardId();
    const uint32_t die_id = m_pDieInfo->die_id_in_card;
    // The channel is addressed by the card id and the die's id within the card. It also receives
    // the raw packed die index.
    s_device dev{static_cast<uint32_t>(card_id), die_id};
    m_pSmi->SetDev(dev, m_pDieInfo->die_index.value);
    m_pSmi->SetParentNode(this);

    auto* device = static_cast<CDevice*>(m_pBelong);
    if (device == nullptr) {
        ZV_LOG(ERROR, "[%s:] tDevice is null\n");
        return 0;
    }
    const zvtools_v2_device_info_s& image = device->GetDeviceInfo();
    ZV_LOG(TRACE, "[%s:] tDevice->GetDieNumber() = %d \n", static_cast<int>(image.die_num));
    // One extra zeroed byte terminates the copy, because card_type may fill its whole field.
    char card_type[sizeof(image.card_type) + 1] = {};
    memcpy(card_type, image.card_type, sizeof(image.card_type));
    const int die_num = static_cast<int>(image.die_num);

    // Die 0 is its own master. Other dies take the channel of list position 0, which is a position
    // rather than an id. If the list is empty, a message is printed and the die falls back to
    // being its own master.
    if (die_id == 0) {
        m_pSmi->SetMasterSMI(m_pSmi, die_num, card_type);
    } else {
        CDie* first = device->GetDiePtr(0);
        if (first != nullptr) {
            m_pSmi->SetMasterSMI(first->GetSmi(), die_num, card_type);
        } else {
            // kIsSmi selects between the log and plain stdout for this message.
            if constexpr (kIsSmi) {
                ZV_LOG(ERROR, "[%s:] [ERROR] Device %d has no master smi pointer.\n", card_id);
            } else {
                printf("[ERROR] Device %d has no master smi pointer.\n", card_id);
                fflush(stdout);
            }
            m_pSmi->SetMasterSMI(m_pSmi, die_num, card_type);
        }
    }
    // Marks the channel as a virtual function only for a non-physical, virtual function.
    if (image.dev_vfpf_flag.is_physfn == 0 && image.dev_vfpf_flag.is_virtfn == 1) m_pSmi->SetVfFlag();

    // An odd die id takes its admin channel from list position die_id with the low bit cleared.
    // For example, id 3 uses position 2 and id 1 uses position 0. Even ids, and odd ids whose
    // position is missing, use their own channel.
    CSMI* admin = m_pSmi;
    if (die_id % 2 == 1) {
        CDie* pair = device->GetDiePtr(static_cast<int>(die_id & ~1u));
        if (pair != nullptr) admin = pair->GetSmi();
    }
    m_pSmi->SetAdminSMI(admin);

    // The channel caches the device's PCI id, board type and system configuration bytes.
    m_pSmi->m_nPciId = image.pciid;
    m_pSmi->m_nChipType = image.board_type;
    memcpy(m_pSmi->m_zcSysCfg, image.sys_cfg.room, sizeof(m_pSmi->m_zcSysCfg));
    m_bInited = true;
    return 1;
}

int CDie::DeInit()
{
    if (!m_bInited) {
        ZV_LOG(ERROR, "[%s:] the class is not ready inited\n");
        return 0;
    }
    ClearMcu();
    if (m_pSmi != nullptr) m_pSmi->Destroy();
    m_pSmi = nullptr;
    return 1;
}

int CDie::GetMCUNum()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_pMcuList.size());
}

CMcu* CDie::GetMcuPtr(int position)
{
    return Guarded<CMcu*>(nullptr, [&] { return ListAt(m_mutex, m_pMcuList, position); });
}

int CDie::InsertMcu(CMcu* mcu)
{
    return Guarded(0, [&] { return ListInsert(m_mutex, m_pMcuList, mcu); });
}

int CDie::DeleteMcu(int position)
{
    return Guarded(0, [&] { return ListDelete(m_mutex, m_pMcuList, position); });
}

// After the MCUs are destroyed, the emptied vector also gives back its capacity.
int CDie::ClearMcu()
{
    return Guarded(0, [&] {
        int r = ListClear(m_mutex, m_pMcuList);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pMcuList.shrink_to_fit();
        return r;
    });
}

// ---------------------------------------------------------------------------
// CDevice
// ---------------------------------------------------------------------------

zvtools_v2_device_info_s& CDevice::OwnDeviceImage()
{
    // Replaces any earlier owned image with a zeroed one, makes it the image in use and returns it
    // for filling.
    m_pOwnDevInfo.reset(new zvtools_v2_device_info_s);
    memset(m_pOwnDevInfo.get(), 0, sizeof(*m_pOwnDevInfo));
    m_pDevInfo = m_pOwnDevInfo.get();
    return *m_pOwnDevInfo;
}

// A null record leaves a zeroed image with no dies, and Init is never called.
CDevice::CDevice(const zvtools_v2_device_info_u* record)
{
    zvtools_v2_device_info_s& image = OwnDeviceImage();
    if (record == nullptr) return;
    memcpy(&image, &record->info, sizeof(image));
    m_nFnBoardType = record->info.board_type;
    Init();
}

// With Share, the device reads the slot's storage directly, so the slot must outlive the device.
// Otherwise it keeps its own copy. The function's board type and card index are stored for
// GetCardIndex.
CDevice::CDevice(const zvtools_v2_devfn_info* slot, ImageUse use)
{
    if (slot == nullptr) {
        OwnDeviceImage();
        return;
    }
    if (use == ImageUse::Share) {
        m_pDevInfo = &slot->info;
    } else {
        memcpy(&OwnDeviceImage(), &slot->info, sizeof(slot->info));
    }
    m_nFnBoardType = slot->info.board_type;
    m_nFnCardIndex = slot->card_index;
    Init();
}

// Builds a plain device image from an extended record, shared or copied as for the slot
// constructor. The fields are copied one by one because the two layouts differ. It then calls
// InitExtendDie, so dies come from the extended die slots rather than the image.
CDevice::CDevice(const zvtools_v2_device_info_die_num_ext* ext, ImageUse use)
{
    zvtools_v2_device_info_s& d = OwnDeviceImage();
    if (ext == nullptr) return;
    if (use == ImageUse::Share) {
        m_pExtInfo = ext;
    } else {
        m_pOwnExtInfo.reset(new zvtools_v2_device_info_die_num_ext);
        memcpy(m_pOwnExtInfo.get(), ext, sizeof(*ext));
        m_pExtInfo = m_pOwnExtInfo.get();
    }
    d.dev_id = ext->card_index;
    // unid through cap.video_cap share one layout in both records.
    memcpy(d.unid, ext->unid,
           offsetof(zvtools_v2_device_info_s, bar_address) - offsetof(zvtools_v2_device_info_s, unid));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) d.bar_address[i][j] = ext->bar_address[i][j];
    d.die_num = ext->die_num;
    memcpy(d.die_info, ext->die_info, sizeof(d.die_info));
    d.dev_vfpf_flag = ext->dev_vfpf_flag;
    d.smcu_access_ddr_address_limit[0] = ext->smcu_access_ddr_address_limit[0];
    d.sriov_number = ext->sriov_number;
    memcpy(d.fw_ver, ext->fw_ver, sizeof(d.fw_ver));
    d.sys_cfg = ext->sys_cfg;
    d.pci_bus = ext->pci_bus;
    d.gfx_primary_node = ext->gfx_primary_node;
    d.gfx_render_node = ext->gfx_render_node;
    d.gfx_nulldisp_primary_node = ext->gfx_nulldisp_primary_node;
    d.ddr_info = ext->ddr_info;
    d.board_type = ext->board_type;
    InitExtendDie();
}

// Dies are cleared whether or not Init ever ran.
CDevice::~CDevice()
{
    if (!m_bInited) ZV_LOG(ERROR, "[%s:] the class is not ready inited\n");
    ClearDie();
}

// Without an extended record, a zeroed one is returned, so its card_index reads 0.
const zvtools_v2_device_info_die_num_ext& CDevice::GetExtendInfo() const
{
    return m_pExtInfo ? *m_pExtInfo : kZeroExtend;
}

// Precedence is as follows. A function board type 1 gives the slot's card index. A nonzero image
// board type gives dev_id. Anything else gives the extended card_index.
int CDevice::GetCardIndex() const
{
    if (m_nFnBoardType == 1) return static_cast<int>(m_nFnCardIndex);
    if (m_pDevInfo->board_type != 0) return static_cast<int>(m_pDevInfo->dev_id);
    return static_cast<int>(GetExtendInfo().card_index);
}

// Region 7 of ddr_info is the GPU heap, in the order listed beside kGpuHeapRegion.
uint64_t CDevice::GetGpuMemSize() const { return m_pDevInfo->ddr_info.entry[kGpuHeapRegion].size; }

int CDevice::GetFunctionId() const
{
    if (m_pDevInfo->board_type == 1) return static_cast<int>(m_pDevInfo->dev_id);
    return static_cast<int>(GetExtendInfo().card_index);
}

void CDevice::AppendDie(CDie* die)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pDieList.push_back(die);
}

int CDevice::Init()
{
    if (m_bInited) {
        ZV_LOG(ERROR, "[%s:] CDevice::Init the class is ready inited\n");
        return 1;
    }
    ClearDie();
    // A record holds four die slots. For example, die_num 6 logs an error and builds four dies.
    const uint32_t dies = m_pDevInfo->die_num < 4 ? m_pDevInfo->die_num : 4;
    if (m_pDevInfo->die_num > 4)
        ZV_LOG(ERROR, "[%s:] device %u reports %u dies, a record holds at most 4\n", m_pDevInfo->dev_id,
               m_pDevInfo->die_num);
    // Each die is appended only after its Init. Die 0 is therefore at position 0 when die 1 looks
    // up its master and admin pair.
    for (uint32_t d = 0; d < dies; ++d) {
        auto* die = new CDie(nullptr, nullptr);
        die->SetBelongPtr(this);
        // The device's image lives as long as the device and its dies.
        die->ShareDieInfo(m_pDevInfo->die_info[d]);
        die->Init();
        AppendDie(die);
    }
    m_bInited = true;
    return 1;
}

int CDevice::InitExtendDie()
{
    if (m_bInited) {
        ZV_LOG(ERROR, "[%s:] CDevice::Init the class is ready inited\n");
        return 1;
    }
    ClearDie();
    const zvtools_v2_device_info_die_num_ext& ext = GetExtendInfo();
    // Only slots whose inventory_done equals 1 get a die, so positions are compacted. For example,
    // if slots 0 and 2 are done, they become positions 0 and 1. The position-based master and pair
    // lookups in CDie::Init then need not match die ids.
    for (int s = 0; s < ZVTOOLS_EXT_MAX_DIES; ++s) {
        if (ext.die_info[s].info.inventory_done != 1) continue;
        ZV_LOG(DEBUG, "[%s:] Init die real id: %d\n", s);
        auto* die = new CDie(nullptr, nullptr);
        die->SetBelongPtr(this);
        die->ShareDieInfo(ext.die_info[s]);
        die->Init();
        InsertDie(die);
    }
    m_bInited = true;
    return 1;
}

// Always returns 1, even when never initialised.
int CDevice::DeInit()
{
    if (!m_bInited) ZV_LOG(ERROR, "[%s:] the class is not ready inited\n");
    ClearDie();
    return 1;
}

int CDevice::GetDieNum()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_pDieList.size());
}

CDie* CDevice::GetDiePtr(int position)
{
    return Guarded<CDie*>(nullptr, [&] { return ListAt(m_mutex, m_pDieList, position); });
}

// Compares the low byte of die_id_in_card read as a signed byte, so a stored 0xFF matches die_id
// -1. The lock is held for the whole scan.
CDie* CDevice::GetDiePtrByID(int die_id)
{
    return Guarded<CDie*>(nullptr, [&]() -> CDie* {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CDie* die : m_pDieList) {
            const int real = static_cast<int8_t>(die->GetDieInfo().die_id_in_card & 0xFF);
            ZV_LOG(DEBUG, "[%s:] Get real die id: %d, input die id: %d\n",
                   static_cast<int>(die->GetDieInfo().die_id_in_card & 0xFF), die_id);
            if (real == die_id) return die;
        }
        return nullptr;
    });
}

// Looks for the first extended slot with a nonzero inventory_done, scanning no further than the
// current die count. It then looks that slot index up as a die id. Without an extended record, the
// zeroed slots make it return nullptr.
CDie* CDevice::GetInitedFirstDiePtr()
{
    return Guarded<CDie*>(nullptr, [&]() -> CDie* {
        const zvtools_v2_device_info_die_num_ext& ext = GetExtendInfo();
        for (int s = 0; s < GetDieNum() && s < ZVTOOLS_EXT_MAX_DIES; ++s)
            if (ext.die_info[s].info.inventory_done != 0) return GetDiePtrByID(s);
        return nullptr;
    });
}

int CDevice::InsertDie(CDie* die)
{
    return Guarded(0, [&] { return ListInsert(m_mutex, m_pDieList, die); });
}

int CDevice::DeleteDie(int position)
{
    return Guarded(0, [&] { return ListDelete(m_mutex, m_pDieList, position); });
}

// As in ClearMcu, the die list is emptied first and then shrunk to release its capacity.
int CDevice::ClearDie()
{
    return Guarded(0, [&] {
        int r = ListClear(m_mutex, m_pDieList);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pDieList.shrink_to_fit();
        return r;
    });
}

}  // namespace zvtools
