// Device-tree nodes: the host, one device node per kx9 PCIe function or whole
// kx5 card, one die node per die (each owning its firmware command channel),
// and MCU nodes below a die.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "zvtools_device_info.h"

namespace zvtools {

class CSMI;
class CDevice;

class CHardware {
public:
    CHardware() = default;
    virtual ~CHardware() = default;
    CHardware(const CHardware&) = delete;
    CHardware& operator=(const CHardware&) = delete;
    // Deletes the node (nothing for a null node). Owners release children this way.
    virtual void Destroy();

    int SetBelongPtr(void* owner);
    void* GetBelongPtr() const { return m_pBelong; }

protected:
    void* m_pBelong = nullptr;
};

class CMcu : public CHardware {
public:
    int Init() { return 1; }
    int DeInit() { return 1; }
};

class CHost : public CHardware {
public:
    // Ready on construction: the host's own channel is created here.
    CHost();
    ~CHost() override;
    int Init();
    int DeInit();
    CSMI* GetSmi() const { return m_pSmi; }
    bool IsInited() const { return m_bInited; }

private:
    bool m_bInited = false;
    std::mutex m_mutex;
    CSMI* m_pSmi = nullptr;
};

class CDie : public CHardware {
public:
    CDie(CDevice* device, const zvtools_v2_die_info_u* die);
    ~CDie() override;
    // Binds the channel: identity, master and admin channels, chip kind.
    int Init();
    int DeInit();

    int GetMCUNum();
    CMcu* GetMcuPtr(int position);
    int InsertMcu(CMcu* mcu);
    int DeleteMcu(int position);
    int ClearMcu();

    // Copies the information part of a die record into the die image.
    void SetDieInfo(const zvtools_v2_die_info_u& die);
    // Reads the information part of a die record in place: the record must
    // outlive the die (its device's image, or the tree manager's arrays).
    void ShareDieInfo(const zvtools_v2_die_info_u& die);
    const zvtools_v2_die_info_s& GetDieInfo() const { return *m_pDieInfo; }
    unsigned GetDieIndex() const { return m_pDieInfo->die_index.value; }
    // The card id: the die index's device id, or the card index of a kx5 die
    // placed on an assembled card.
    int GetCardId() const;
    CSMI* GetSmi() const { return m_pSmi; }
    bool IsInited() const { return m_bInited; }

private:
    bool m_bInited = false;
    std::mutex m_mutex;
    std::vector<CMcu*> m_pMcuList;
    // The die image: a zero image until set, the die's own copy, or a record
    // read in place.
    std::unique_ptr<zvtools_v2_die_info_s> m_pOwnDieInfo;
    const zvtools_v2_die_info_s* m_pDieInfo;
    CSMI* m_pSmi = nullptr;
};

// How a node built by the tree manager holds its record images: copied into
// the node, or read in place from the manager's arrays (which outlive every
// node the manager builds).
enum class ImageUse { Copy, Share };

class CDevice : public CHardware {
public:
    // Empty node for a null record; else the record fills the device image and
    // the information part of the function image, then Init().
    explicit CDevice(const zvtools_v2_device_info_u* record);
    // As above from a function slot of the physical-card tree.
    explicit CDevice(const zvtools_v2_devfn_info* slot, ImageUse use = ImageUse::Copy);
    // From an assembled card: the extended image and the device image derived
    // from it, then InitExtendDie().
    explicit CDevice(const zvtools_v2_device_info_die_num_ext* ext, ImageUse use = ImageUse::Copy);
    ~CDevice() override;

    int Init();
    int InitExtendDie();
    int DeInit();

    int GetDieNum();
    CDie* GetDiePtr(int position);
    CDie* GetDiePtrByID(int die_id);
    CDie* GetInitedFirstDiePtr();
    int InsertDie(CDie* die);
    int DeleteDie(int position);
    int ClearDie();

    const zvtools_v2_device_info_s& GetDeviceInfo() const { return *m_pDevInfo; }
    // The extended image (zero for a node not built from an assembled card).
    const zvtools_v2_device_info_die_num_ext& GetExtendInfo() const;
    int GetCardIndex() const;
    int GetFunctionId() const;
    // One device of a multi-device board: the function image holds a kx9
    // function (the same mark that makes the card index the board's number).
    bool IsAicMember() const { return m_nFnBoardType == 1; }
    // Set when the card was assembled from more than one device record.
    bool IsExtendedDie() const { return GetExtendInfo().multi_record != 0; }
    // Size of the card's GPU heap region, in bytes (0 when the card has none).
    uint64_t GetGpuMemSize() const;
    bool IsInited() const { return m_bInited; }

    // The die list itself, for readers that hold the tree manager's lock
    // (lookups walk it without copying).
    const std::vector<CDie*>& DieListUnlocked() const { return m_pDieList; }

private:
    CDevice() = default;
    // A zeroed device image owned by the node.
    zvtools_v2_device_info_s& OwnDeviceImage();
    void AppendDie(CDie* die);

    bool m_bInited = false;
    std::mutex m_mutex;
    std::vector<CDie*> m_pDieList;
    std::unique_ptr<zvtools_v2_device_info_s> m_pOwnDevInfo;
    const zvtools_v2_device_info_s* m_pDevInfo = nullptr;
    // Of the function image the node keeps what it reads: the function's chip
    // kind and its card index in the physical-card tree.
    uint32_t m_nFnBoardType = 0;
    uint32_t m_nFnCardIndex = 0;
    // Only for a node built from an assembled card; absent, it reads as zero.
    std::unique_ptr<zvtools_v2_device_info_die_num_ext> m_pOwnExtInfo;
    const zvtools_v2_device_info_die_num_ext* m_pExtInfo = nullptr;
};

}  // namespace zvtools
