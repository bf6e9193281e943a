// zvtools::CSMI: the firmware command channel of one die.
//
// The core (identity, lifecycle, application category, the generic command
// exchange and the PCIe services that need nothing more) is implemented in
// zvtools_smi.cpp. Further groups of methods are declared in their own
// sections of the class below and implemented in zvtools_smi_*.cpp files.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "zvtools_flavour.h"
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_services.h"
#include "zvtools_catalogue.h"

namespace zvtools {

// A channel's identity: device (card) id, die id and packed die index, in
// this order (the address of this triple is the channel's identity record).
struct T_SMI_DEV_INFO {
    uint32_t dev_id;
    uint32_t die_id;
    uint32_t die_index;
};
static_assert(sizeof(T_SMI_DEV_INFO) == 12, "channel identity");

// Result of TransData when the firmware's reply does not fit the caller's
// output buffer (nothing is copied).
constexpr int kResultReplyTooLong = -90;  // -EMSGSIZE
constexpr int kResultBadReply = -74;      // -EBADMSG: a reply whose header does not answer the request

class CSMI {
public:
    // ---------------------------------------------------------------------
    // Lifecycle and identity
    // ---------------------------------------------------------------------
    CSMI();
    virtual ~CSMI();
    CSMI(const CSMI&) = delete;
    CSMI& operator=(const CSMI&) = delete;
    // Deletes the object (nothing for a null object).
    virtual void Destroy();

    int Init();
    int SetDev(s_device dev, unsigned die_index);
    int SetParentNode(void* node);
    int SetAdminSMI(CSMI* admin);
    int SetMasterSMI(CSMI* master, int die_count, char* text);
    void SetVfFlag() { m_bVf = true; }
    bool GetVfFlag() const { return m_bVf; }
    int Open();
    int Close();
    int DeInit();

    const T_SMI_DEV_INFO& GetDevInfo() const { return m_tDevinfo; }
    unsigned GetDevId() const { return m_tDevinfo.dev_id; }
    unsigned GetDieId() const { return m_tDevinfo.die_id; }
    unsigned GetDieIndex() const { return m_tDevinfo.die_index; }
    int GetFid() const { return m_nFid; }
    bool IsOpen() const { return m_bOpen; }
    CSMI* GetMasterSMI() const { return m_pMaster; }
    CSMI* GetAdminSMI() const { return m_pAdmin; }
    int GetDieCount() const { return m_nDieCount; }
    const std::string& GetCardText() const { return m_strCard; }
    void* GetParentNode() const { return m_pParent; }
    int GetLastResult() const { return m_nLastResult.load(std::memory_order_relaxed); }
    std::mutex& GetMutex() { return m_mutex; }

    // ---------------------------------------------------------------------
    // Application category and requests on the channel's own descriptor
    // ---------------------------------------------------------------------
    int SetAppCategory(int category, int force);
    int SetAppCategory(SMI_IOCTL_TRANS_CATEGORY_s& record, int force);
    int IoCtl(int request, void* arg, int length);

    // ---------------------------------------------------------------------
    // Command exchange
    // ---------------------------------------------------------------------
    int ProcessCmd(int cmd, int unit, int flag, unsigned long long addr, void* in, unsigned len, void* out, bool IsPcie,
                   bool IsRespMsgHead);
    int ProcessCmd(int cmd, int unit, int flag, void* in, unsigned len, void* out, bool IsPcie, bool IsRespMsgHead);
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI
    // 0 when the reply was delivered, otherwise a negative status.
    int TransData(SMI_TRANS_DATA_S& data, bool IsPcie, bool IsRespMsgHead);
#else
    // True when the reply was delivered; the status is in data.result.
    bool TransData(SMI_TRANS_DATA_S& data, bool IsPcie, bool IsRespMsgHead);
#endif
    // TransData's outcome as ProcessCmd reports it in every carrier: 0 when
    // the reply was delivered, otherwise the failure status.
    int TransStatus(SMI_TRANS_DATA_S& data, bool IsPcie, bool IsRespMsgHead);
    int SmiFetch(SMI_IOCTL_TRANS_DATA_s& record);
    int PcieFetch(SMI_IOCTL_TRANS_DATA_s& record);

    // Generic getter: `count` elements of T read with command `cmd` (flag 1);
    // an empty vector when the command failed.
    template <typename T>
    std::vector<T> GetCmdValues(int cmd, int unit, unsigned count);
    // Generic setter: `count` 32-bit words sent with command `cmd` (flag 1).
    int SetCmdWords(int cmd, int unit, unsigned count, const unsigned* words);

    // ---------------------------------------------------------------------
    // PCIe services of the core
    // ---------------------------------------------------------------------
    int GetFwVersion(void* buf, unsigned len);
    int GetVideoMultiCore(unsigned& high, unsigned& low);
    int SetVideoMultiCore(unsigned value);
    int GetEvent(unsigned unused, event_data_s* events, int type);
    int GetSriovEnableNumber(sriov_number_s& number);

    // ---------------------------------------------------------------------
    // Firmware command catalogue: sensors, clocks, power, fans, thresholds,
    // user configuration, PCIe tool operations, snapshots, heartbeat and die
    // status (zvtools_smi_catalogue.cpp); runtime, memory, process and model
    // queries of the die (zvtools_smi_runtime.cpp)
    // ---------------------------------------------------------------------
    std::vector<unsigned> GetPvtVoltage(unsigned unit, unsigned count);
    std::vector<unsigned> GetTemperature(unsigned unit, unsigned count);
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
    std::vector<unsigned long long> GetFrequecy(unsigned unit, unsigned count);  // libzvml's: no result pointer
#else
    std::vector<unsigned long long> GetFrequecy(unsigned unit, unsigned count, int* result = nullptr);
#endif
    std::vector<unsigned> GetAicPinVoltage(unsigned unit, unsigned count);
    std::vector<unsigned> GetPinVoltage(unsigned unit, unsigned count);
    std::vector<unsigned> GetPowerVoltage(unsigned unit, unsigned count);
    std::vector<unsigned> GetPowerCurrent(unsigned unit, unsigned count);
    std::vector<unsigned> GetPower(unsigned unit, unsigned count);
    std::vector<unsigned> GetBmcuStatus(unsigned unit, unsigned count);
    std::vector<unsigned char> GetBmcuVersion(unsigned unit, unsigned len);
    std::vector<unsigned> GetPsm(unsigned unit, unsigned count);
    std::vector<unsigned> GetPowerCurrentThreshold(unsigned unit, unsigned count);
    std::vector<unsigned> GetUserConfig(unsigned count, unsigned unit);
    std::vector<unsigned> GetTemperatureTh(unsigned unit, unsigned count);
    std::vector<unsigned> GetFanSpeed(unsigned unit);
    // One-word getters: the word, or a negative result when the read failed.
    int GetFanSpeedMode(unsigned unit);
    int SpiProtectControl(unsigned unit);
    int EnableControl(unsigned unit);
    int DisableControl(unsigned unit);
    int GetControlStatus(unsigned unit);
    int SetTemperatureTh(unsigned unit, unsigned count, const unsigned* data);
    int SetFanSpeedMode(unsigned unit, unsigned count, const unsigned* data);
    int SetFanSpeed(unsigned unit, unsigned count, const unsigned* data);
    int SetPsmModel(unsigned unit, unsigned count, const unsigned* data);
    int DisablePsm(unsigned unit, unsigned count, const unsigned* data);
    int SetUserConfig(const unsigned* data, unsigned count, unsigned unit);
    int SetFrequecy(unsigned unit, unsigned count, const unsigned* data);
    int SetAicPinVoltage(unsigned unit, unsigned count, const unsigned* data);
    int SetPinVoltage(unsigned unit, unsigned count, const unsigned* data);
    int SetPowerCurrentThreshold(unsigned unit, unsigned count, const unsigned* data);
    int VccProcess(unsigned unit, void* buf);
    std::vector<unsigned long long> GetPcieBandWidth(unsigned unit);
    int SetPcieReset(unsigned unit);
    int SetPcieReboot(unsigned unit);
    int SetPcieExec(unsigned unit);
    int SetPcieBoot(unsigned unit);
    int GetFwVersionPcie(void* dst, unsigned unit);
    std::vector<zvtools_ecc_entry> GetEcc1Bit();
    std::vector<zvtools_ecc_entry> GetEcc2Bit();
    std::vector<zvtools_ecc_entry> GetEccBit(int sub);
    std::vector<unsigned char> GetPerformanceCnt(unsigned unit, int len);
    int GetPerformanceCnt(unsigned unused, TARNWICK_FIFO_HEADER* area);
    std::vector<unsigned> GetHeartBeat(unsigned unit);
    long long SetBarReset(unsigned unit);
    long long SetPcieRebootDdrbw(unsigned unit);
    long long SetPcieBandwidthTest(unsigned unit);
    std::vector<unsigned long long> GetBarStatus(unsigned unit);
    std::vector<zvtools_kx9_bar_status_s> GetKx9BarStatus(unsigned unit);
    int GetAIUtilize(zvtools_csramInfo_s& info);
    int GetAIUtilize(zvtools_kx9_csramInfo_s& info);
    int GetCardStatus(unsigned die_index, zvtools_heartbeat_count_s* counts);
    int GetDieStatus(int& stalled);
    std::vector<unsigned> GetEncodeUtilize();
    int GetCardAndCpuTopo(zvtools_card_and_cpu_topo_s* topo, char* text);
    int GetDdrDieDensity(unsigned value);
    int GetDdrDieIoWidth(unsigned value);
    std::vector<ZvccModelInfo_s> GetModelInfo();
    std::vector<ZvccProcInfo_s> GetProcessInfo();
    int GetMemory(memory_info_s& info);

    // ---------------------------------------------------------------------
    // Driver services: registers, SPI, EEPROM-ROM, peripherals, DDR controller
    // (zvtools_smi_regs.cpp)
    // ---------------------------------------------------------------------
    int PcieReadReg(unsigned long long addr, unsigned len, void* buf, unsigned x);
    int PcieWriteReg(unsigned long long addr, unsigned len, void* buf, unsigned x);
    std::vector<uint8_t> RegRead(uint64_t addr, unsigned len);
    std::vector<uint8_t> RegWriteTest(unsigned unit, uint64_t addr, unsigned len, void* data);
    std::vector<uint8_t> RegBatchRead(void* list, unsigned len);
    int RegBatchWrite(void* list, unsigned len);
    std::vector<uint8_t> FctTest(unsigned unit, void* data, unsigned len);
    int TopTest(unsigned unit, void* data, unsigned len);
    int SetRegField(uint64_t addr, void* field);
    int RegWrite(uint64_t addr, unsigned len, void* data);
    unsigned ReadRegister(uint64_t addr);
    int writeRegister(uint64_t addr, unsigned value);
    unsigned ReadRegisterByOffset(unsigned block, unsigned offset);
    int WriteRegisterByOffset(unsigned block, unsigned offset, unsigned value);
    int GetPllClocks(uint64_t addr, char* buf, unsigned len, unsigned unit);
    int SpiRegRead(uint64_t addr, char* buf, unsigned len, unsigned unit);
    int SpiRegWrite(uint64_t addr, char* buf, unsigned len, unsigned unit);
    int ERomRegRead(uint64_t addr, char* buf, unsigned len, unsigned unit);
    int ERomRegWrite(uint64_t addr, char* buf, unsigned len, unsigned unit);
    int PeriRegAccess(uint64_t addr, char* buf, unsigned len, unsigned unit);
    int PcieReadData(uint64_t addr, char* dst, unsigned len, unsigned sub);
    // DDR-controller procedures; a register poll that outlasts its time limit
    // sets *status (when given) to -ETIMEDOUT.
    unsigned ReadMrRangForEcc(unsigned controller, unsigned mr, unsigned rank, int* status = nullptr);
    int ClearEcc1BitError(unsigned controller);
    int ClearEcc2BitError(unsigned controller);
    int CheckLinkEccErrorCountRank(int row, int rank, tarnwick_ecc_error_count_s* record);
    int CheckLinkErrorCount(tarnwick_ecc_error_count_s* record);

    // ---------------------------------------------------------------------
    // Driver services: RAS error information (zvtools_smi_ras.cpp)
    // ---------------------------------------------------------------------
    int GetErrorInfo(zvtools_err_info_t* in, zvtools_err_info_parse_t* out);
    int ParseErrInfo(tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out);

    // ---------------------------------------------------------------------
    // Driver services: performance monitors, checkpoints, time sync
    // (zvtools_smi_perf.cpp)
    // ---------------------------------------------------------------------
    static unsigned long long GetPerfMonBaseAddr(int nHWFlag);
    int ClearPerfMonFlag(int nHWFlag, bool flag);
    int StartPerfMon(void* config, int length, int nHWFlag, int flag);
    int StopPerfMon(int nHWFlag);
    int GetPerfMon(void* buf, int size);
    int CoreTimestampSync(void* out, int size, int sub, unsigned word, unsigned long long spare);
    bool ControlProflerCheckpoint(void* data, unsigned length, unsigned type, unsigned core, unsigned long long addr);
    int SendDebuggerTransMsg(void* buf, int nonzero, int word);
    int RecvDebggerTransMsg(void* buf, int nonzero, int word);

    // ---------------------------------------------------------------------
    // Driver services: DDR bandwidth, GPU and VF figures, video, DDR test
    // (zvtools_smi_ddr.cpp)
    // ---------------------------------------------------------------------
    int GetDDRBandwidth(unsigned unused, tarnwick_ddr_bandwidth_data_s& grid, uint64_t word);
    int GetDDRBandwidth(unsigned unused, std::vector<uint64_t>& totals);
    int GetGfxUtilization(unsigned& utilization);
    int GetGfxMemory(memory_usage_info_s* record, float& heap_use, float& unused);
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
    int VfPerfRead(zvtools_vf_perf_req_s* request, void* buffer, int size);
    int GetShareMemory(int type, void* buffer, unsigned length, const uint32_t* words);
    int GetPcieBwMonitor(zvtools_pcie_bw_monitor_s* record);
    int GetVideoBalance(zvtools_video_cmd_s* record);
    int RunDiagCommand1();
    int RunDiagCommand2();
#endif
    int DdrTestAlloc(int& fd, const void* data, uint64_t size);
    int DdrTestStart(int fd, int arg, int word36, int arg4);
    int DdrTestNCCL(int fd, unsigned peer, uint64_t size);
    int DdrTestD2D(int fd, uint64_t size);
    int DdrTestFree(int fd);

    // ---------------------------------------------------------------------
    // Driver services: firmware upgrade (zvtools_smi_upgrade.cpp)
    // ---------------------------------------------------------------------
    int UpgradeBmcuVersion(void* image);
    int UpgradeSpiVersion(void* image);
    int GetUpgradeBmcuStatus();
    int GetUpgradeSpiStatus();
    int UpgradePmcuVersion(flash_bmcu_xspi* image);
    int UpgradeBl0FullVersion(flash_bmcu_xspi* image);
    int GetBmcuXspiVersion(bmcu_xspi_ver& record);

    // ---------------------------------------------------------------------
    // Driver services: DMA, topology, network (zvtools_smi_dma.cpp)
    // ---------------------------------------------------------------------
    int DdrMemRead(uint64_t addr, void* buf, unsigned size);
    int DdrMemWrite(uint64_t addr, void* buf, unsigned size);
    // The records hold `capacity` entries; a topology with more cards is refused.
    int PcieGetCardCpuTopo(zvtools_card_and_cpu_topo_s* records, unsigned capacity);
    int PcieGetCardCpuTopo(zvtools_card_and_cpu_topo_s* records, unsigned capacity, int& count);
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
    int GetRdmaBandWidth(const std::vector<std::string>& names, std::vector<uint64_t>& rx, std::vector<uint64_t>& tx,
                         std::vector<std::string>& macs);
    int GetNetDeviceList(std::vector<std::string>& names);
#endif

    // ---------------------------------------------------------------------
    // Fields the device tree fills in directly
    // ---------------------------------------------------------------------
    uint32_t m_nPciId = 0;              // the card's PCI value as the tree gives it
    uint32_t m_nChipType = 0;           // 0 kx5, 1 kx9
    uint8_t m_zcSysCfg[256] = {};       // copy of the function's sys_cfg
    std::atomic<int> m_nLastResult{0};  // result of the last command (last writer wins)

private:
    // A fetch record for this die (block_id 0, addr 0, no buffers).
    SMI_IOCTL_TRANS_DATA_s MakeRecord() const;
    // One command exchange; answers 0 when the reply was delivered and
    // otherwise the failure status, as zvsmi's TransData reports it.
    int Exchange(SMI_TRANS_DATA_S& data, bool IsPcie, bool IsRespMsgHead);

    T_SMI_DEV_INFO m_tDevinfo{};
    int m_nFid = -1;
    bool m_bOpen = false;
    CSMI* m_pMaster = nullptr;
    CSMI* m_pAdmin = nullptr;
    int m_nDieCount = 0;
    std::string m_strCard;
    void* m_pParent = nullptr;
    bool m_bVf = false;
    std::mutex m_mutex;
};

template <typename T>
std::vector<T> CSMI::GetCmdValues(int cmd, int unit, unsigned count)
{
    std::vector<T> values(count);
    int r = ProcessCmd(cmd, unit, 1, nullptr, static_cast<unsigned>(count * sizeof(T)), values.data(), false, true);
    if (r != 0) {
        if (r == kResultUnsupported) ZV_LOG(ERROR, "[%s:] Failed! The device does not support this option.\n");
        values.clear();
    }
    log_dump_byte(DEBUG, __func__, __LINE__, " Data", values.data(), static_cast<int>(values.size() * sizeof(T)));
    return values;
}

}  // namespace zvtools
