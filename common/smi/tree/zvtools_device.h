// The device-tree manager: keeps the driver's device-information records,
// builds one device node per kx5 card and per kx9 PCIe function, owns the
// host node, answers lookups, and selects the dies a management-tool command
// works on (LoadDevInfo).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "zvtools_device_info.h"
#include "zvtools_hardware.h"

struct T_ARG_INFO;

namespace zvtools {

class CSMI;

// LoadDevInfo results besides 0 and -1.
constexpr int kLoadDevKx5Only = -100014;  // only kx5 cards qualified: select them another way
// Device ids and function ids were given together: the message is printed and
// the caller ends with a failure status.
constexpr int kLoadDevIdsWithFnIds = -100015;

struct zvtools_video_node {
    uint32_t number;  // the die's sequence number
    char name[32];
};
struct zvtools_zvcc_node {
    uint32_t number;
    char name[32];
};

class CDeviceFileManage {
public:
    CDeviceFileManage() = default;
    ~CDeviceFileManage();
    CDeviceFileManage(const CDeviceFileManage&) = delete;
    CDeviceFileManage& operator=(const CDeviceFileManage&) = delete;

    // Builds the tree from the driver (1 built or already there, 0 failed).
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
    // libzvml's tree: no argument record, no regrouping; one device node per
    // loaded record, in record order.
    int Init();
#else
    int Init(T_ARG_INFO* args);
#endif
    int DeInit();
    int ClearDevice();
    int InsertDevice(CDevice* node);
    int InsertKX5Device(CDevice* node);
    int DeleteDevice(int position);
    void SetDefaultBoardType(unsigned int) {}

    int GetDeviceNum();
    CHost* GetHost() const { return m_pHost; }
    CDevice* GetDevicePtr(int position);
    bool IsInited() const { return m_bInited; }

    int GetDeviceIndex(int device_id);
    CDevice* GetDevicePtrByID(int device_id);
    CDevice* GetDevicePtrByAicId(int card_index);
    CDevice* GetDevicePtrByPci(unsigned int pciid);
    CDevice* GetDevicePtrByPci(const char* pci);
    CDevice* GetDevicePtrByDieIndex(int die_index);
    CDie* GetDiePtrByIndex(int die_index);
    CDie* GetDiePtrById(int position, int die_position);
    int GetDieIndxByID(int device_id, int die_position);
    int GetDieNumByDevID(int device_id);

    std::vector<zvtools_video_node> GetVideoNodeList();
    std::vector<zvtools_zvcc_node> GetZvccNodeList();

    // Physical-card tree of the kx9 cards (null before Init).
    const zvtools_v2_device_in_host_info* GetHostInfo() const { return m_pHostInfo; }
    int GetTotalDieNum() const { return m_nTotalDies; }

    int LoadDevInfo(T_ARG_INFO& args, std::vector<CSMI*>& smi_list, std::vector<CDevice*>& device_list,
                    std::vector<CDie*>& die_list, std::vector<CDevice*>& param_list, bool& die_ids_given,
                    bool& device_ids_given, bool& function_ids_given);

private:
    // Reads the device count and the driver's records into the record
    // array: the number of records, 0 when there is none or the read failed.
    int LoadRecords(T_ARG_INFO* args);
    // Device number of the position (-1 when out of range) under the lock.
    CDevice* CheckedPosition(int position);

    // Record arrays in zero pages, mapped on the first Init: only the records
    // the driver returned are ever touched.
    CZeroArray<zvtools_v2_device_info_u> m_pDevInfo;
    CZeroArray<zvtools_v2_device_info_die_num_ext> m_pExtInfo;
    bool m_bInited = false;
    std::vector<CDevice*> m_pDevList;
    std::vector<CDevice*> m_pKx5DevList;
    std::mutex m_mutex;
    CHost* m_pHost = nullptr;
    zvtools_v2_device_in_host_info* m_pHostInfo = nullptr;
    int m_nTotalDies = 0;
};

}  // namespace zvtools
