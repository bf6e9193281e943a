// Channel methods over the DMA, topology and network services.
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"

namespace zvtools {

int CSMI::DdrMemRead(uint64_t addr, void* buf, unsigned size)
{
    // Straight pass-through to the PCIe DMA service on this die. The service takes both size and
    // die index as int.
    return zvtools_pcie_dma_read_buf(addr, buf, static_cast<int>(size), static_cast<int>(GetDieIndex()));
}

int CSMI::DdrMemWrite(uint64_t addr, void* buf, unsigned size)
{
    return zvtools_pcie_dma_write_buf(addr, buf, static_cast<int>(size), static_cast<int>(GetDieIndex()));
}

// Overload for callers that do not need the parsed count; the count is discarded.
int CSMI::PcieGetCardCpuTopo(zvtools_card_and_cpu_topo_s* records, unsigned capacity)
{
    int count = 0;
    return PcieGetCardCpuTopo(records, capacity, count);
}

// Fetches the topology text once from firmware into a calloc'd buffer of kTopoTextBytes + 1 bytes.
// The driver is told only kTopoTextBytes, so the last byte stays a terminator. ParseCardCpuTopo
// then fills at most capacity records. A null records pointer returns -1 before any allocation,
// and the text is freed on every later path.
int CSMI::PcieGetCardCpuTopo(zvtools_card_and_cpu_topo_s* records, unsigned capacity, int& count)
{
    if (records == nullptr) return -1;
    char* text = static_cast<char*>(calloc(1, kTopoTextBytes + 1));  // one more byte keeps it terminated
    if (text == nullptr) {
        ZV_LOG(ERROR, "[%s:] Malloc buffer failed\n");
        return -1;
    }
    SMI_IOCTL_TRANS_DATA_s rec = MakeRecord();
    rec.flag = fw::kPcieTopology;
    rec.read_buf.buf_size = kTopoTextBytes;
    rec.read_buf.buf = reinterpret_cast<uint64_t>(text);
    int ret = zvtools_pcie_fetch_buf_once(&rec);
    if (ret != 0) {
        ZV_LOG(ERROR, "[%s:] Get cpu and card topological relation failed\n");
        free(text);
        return ret;
    }
    ZV_LOG(DEBUG, "[%s:] Get topological relation:%s\n", text);
    int n = 0;
    ret = ParseCardCpuTopo(text, records, capacity, &n);
    // count is written only when parsing succeeds; on a parse error it keeps the caller's value.
    if (ret == 0) count = n;
    free(text);
    return ret;
}

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
// Appends one MAC, rx and tx value per name, in order, so the three vectors stay index-aligned.
// The vectors are not cleared first. The loop stops at the first name whose byte counts fail;
// entries pushed for earlier names remain.
int CSMI::GetRdmaBandWidth(const std::vector<std::string>& names, std::vector<uint64_t>& rx, std::vector<uint64_t>& tx,
                           std::vector<std::string>& macs)
{
    for (const std::string& name : names) {
        uint64_t r = 0, t = 0;
        int ret = zvtools_get_rdma_bytes(name.c_str(), &r, &t);
        if (ret != 0) {
            ZV_LOG(ERROR, "[%s:] Get device [ %s ] rdma bandwidth failed.\n", name.c_str());
            return ret;
        }
        // mac starts zeroed, so any byte the lookup does not fill prints as 00.
        unsigned char mac[6] = {0, 0, 0, 0, 0, 0};
        zvtools_get_mac_address(name.c_str(), mac);
        char text[32];
        snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        macs.push_back(text);
        rx.push_back(r);
        tx.push_back(t);
    }
    return 0;
}

// Appends the name of each IPv4 entry without clearing names first. getifaddrs lists an interface
// once per address, so an interface with two IPv4 addresses is appended twice.
int CSMI::GetNetDeviceList(std::vector<std::string>& names)
{
    struct ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) {
        ZV_LOG(ERROR, "[%s:] Get ifaddrs failed.\n");
        return -1;
    }
    ZV_LOG(DEBUG, "[%s:] Begin push device name.\n");
    if (head == nullptr) {
        ZV_LOG(DEBUG, "[%s:] Get head pointer is null.\n");
        return 0;
    }
    for (struct ifaddrs* p = head; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || p->ifa_name == nullptr) continue;
        names.push_back(p->ifa_name);
        ZV_LOG(DEBUG, "[%s:] %s.\n", p->ifa_name);
    }
    freeifaddrs(head);
    return 0;
}

#endif

}  // namespace zvtools
