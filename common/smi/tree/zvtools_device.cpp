// The device-tree manager and the device selection of the management tool.
#include "zvtools_device.h"

#include <sys/mman.h>

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "zvtools_arg_info.h"
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_smi.h"

namespace zvtools {

namespace {

// Runs fn and turns any exception into a logged line plus the given fail value. Every lookup below
// wraps its body this way, so callers see a null pointer, -1 or 0 instead of an exception.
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

// The position is printed exactly as received, so a -1 from a failed id lookup shows up as [-1].
void LogOutOfRange(int position) { ZV_LOG(ERROR, "[%s:] Parameter [%d] out of range.\n", position); }

// Messages that go to standard output whatever the log threshold.
void Say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Flushing after every message keeps it ahead of anything printed later on standard output.
void Say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

// The field may fill its width without a terminator, so its length is bounded by width. Lengths
// must be equal, so "0000:01:00" does not match "0000:01:00.0", while "0000:01:00.A" does match
// "0000:01:00.a".
bool SameTextNoCase(const char* field, size_t width, const char* text)
{
    size_t n = strnlen(field, width);
    return n == strlen(text) && strncasecmp(field, text, n) == 0;
}

}  // namespace

CDeviceFileManage::~CDeviceFileManage()
{
    // Also what a failed Init left behind. Nodes go before the records they read.
    ClearDevice();
    delete m_pHostInfo;
    // The host object is handed back through Destroy rather than deleted here.
    if (m_pHost != nullptr) m_pHost->Destroy();
}

namespace {

// The driver writes the records whole, one after another from the first: when
// those of `cards` cards fill at least one large page, that part of the array
// is asked for large pages, a few faults instead of one per 4 KiB page (a
// fault costs tens of microseconds on a virtual machine). Fewer records keep
// small pages (a large page would cost more to clear than their faults). Only
// a hint: nothing changes when the system declines it.
void AdviseLargePages(zvtools_v2_device_info_u* records, unsigned cards)
{
    constexpr size_t kLargePage = size_t{2} << 20;
    const size_t used = size_t{cards} * sizeof(zvtools_v2_device_info_u);
    const size_t whole = ZVTOOLS_MAX_DEVICE_NUM * sizeof(zvtools_v2_device_info_u);
    if (used < kLargePage) return;
    // The length is rounded up to whole large pages and capped at the array. For example, 3 MiB of
    // records gives 4 MiB of advice, unless the whole array is smaller than that.
    madvise(records, std::min(whole, (used + kLargePage - 1) / kLargePage * kLargePage), MADV_HUGEPAGE);
}

}  // namespace

int CDeviceFileManage::LoadRecords(T_ARG_INFO* args)
{
    // Nodes hold pointers into m_pDevInfo, so they are destroyed before the driver rewrites the
    // records.
    ClearDevice();
    unsigned n = zvtools_get_device_number();
    // A count above the capacity is taken as failure; the log prints the raw value as an int.
    if (n > static_cast<unsigned>(ZVTOOLS_MAX_DEVICE_NUM)) {
        ZV_LOG(ERROR, "[%s:] get device number failed ret = %d \n", static_cast<int>(n));
        return 0;
    }
    // The array is allocated at full capacity only on the first load and reused afterwards. The
    // large-page advice therefore follows the card count seen at that first load.
    if (m_pDevInfo.get() == nullptr) {
        if (!m_pDevInfo.Reset(ZVTOOLS_MAX_DEVICE_NUM)) return 0;
        AdviseLargePages(m_pDevInfo.get(), n);
    }
    int count = 0;
    int r = zvtools_get_device_info(m_pDevInfo.get(), &count, ZVTOOLS_MAX_DEVICE_NUM, args);
    // A negative return and zero records both give 0, which the Init methods read as "no tree
    // built".
    if (r < 0 || count == 0) {
        ZV_LOG(ERROR, "[%s:] get device info failed ret = %d \n", r);
        return 0;
    }
    return count;
}

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
int CDeviceFileManage::Init()
{
    // m_bInited is set only after the host object exists. A failed Init can therefore be called
    // again, and a second call after success returns 1 with a warning.
    return Guarded(0, [&] {
        if (m_bInited) {
            ZV_LOG(WARN, "[%s:] CDeviceFileManage::Init the class is ready inited\n");
            return 1;
        }
        const int count = LoadRecords(nullptr);
        if (count == 0) return 0;
        // Each loaded record becomes a node of its own, in record order, with no regrouping into
        // cards.
        for (int i = 0; i < count && i < ZVTOOLS_MAX_DEVICE_NUM; ++i) InsertDevice(new CDevice(&m_pDevInfo[i]));
        m_pHost = new CHost;
        m_bInited = true;
        return 1;
    });
}
#else
int CDeviceFileManage::Init(T_ARG_INFO* args)
{
    return Guarded(0, [&] {
        if (m_bInited) {
            ZV_LOG(WARN, "[%s:] CDeviceFileManage::Init the class is ready inited\n");
            return 1;
        }
        int count = LoadRecords(args);
        if (count == 0) return 0;
        // The extended array is allocated once, at full capacity, and kept for later builds.
        if (m_pExtInfo.get() == nullptr && !m_pExtInfo.Reset(ZVTOOLS_MAX_DEVICE_NUM)) return 0;
        m_nTotalDies = 0;
        // The extend call below rewrites count to the number of assembled cards, so the loaded
        // record count is kept here for the physical tree.
        const int records = count;
        // Only the kx5 cards' extended records are read below; the kx9 cards
        // are marked apart, their records left untouched.
        std::vector<uint8_t> kx9_cards;
        int r = zvtools_extend_kx5_cards(m_pDevInfo.get(), m_pExtInfo.get(), &count, &m_nTotalDies, &kx9_cards);
        if (r < 0 || count == 0) {
            ZV_LOG(ERROR, "[%s:] parse extend dies device info failed ret = %d, device number = %d \n", r, count);
            return 0;
        }
        ZV_LOG(DEBUG, "[%s:] Get die number in this host : %d\n", m_nTotalDies);

        // One node per assembled kx5 card. The extended records are indexed by
        // card, so a card built from several records is taken once.
        for (int c = 0; c < count; ++c) {
            // Only entries with board_type 0 that were not marked as kx9 become nodes. Each such
            // node also goes into the kx5 list.
            if (kx9_cards[static_cast<size_t>(c)] != 0 || m_pExtInfo[c].board_type != 0) continue;
            auto* node = new CDevice(&m_pExtInfo[c], ImageUse::Share);
            InsertDevice(node);
            InsertKX5Device(node);
        }

        delete m_pHostInfo;
        // The nothrow allocation turns an out-of-memory into a logged 0 instead of an exception
        // caught by Guarded.
        m_pHostInfo = new (std::nothrow) zvtools_v2_device_in_host_info();
        if (m_pHostInfo == nullptr) {
            ZV_LOG(ERROR, "[%s:] malloc failed\n");
            return 0;
        }
        // Every loaded record is offered to the physical-card tree (it files the
        // kx9 ones), also when kx5 cards were assembled from several records.
        r = zvtools_trans_devinfo_to_physical_cascade(m_pDevInfo.get(), m_pHostInfo, records);
        if (r < 0) {
            ZV_LOG(ERROR, "[%s:] parse device info failed ret = %d \n", r);
            return 0;
        }

        // Entry (p, f) is bit p*ZVTOOLS_TREE_PFS+f of filled_entries; with four functions per
        // package, package 1 function 2 would be bit 6.
        for (uint32_t c = 0; c < m_pHostInfo->card_num; ++c) {
            zvtools_v2_aic_info& card = m_pHostInfo->aic_info[c];
            for (int p = 0; p < ZVTOOLS_TREE_PKGS; ++p) {
                zvtools_v2_pkg_info& pkg = card.packages[p];
                for (int f = 0; f < ZVTOOLS_TREE_PFS; ++f) {
                    // Entries that hold no function are skipped unread.
                    if ((card.filled_entries & (1u << (p * ZVTOOLS_TREE_PFS + f))) == 0) continue;
                    zvtools_v2_pf_info& pf = pkg.pfs[f];
                    if (pf.pf.valid == 1) {
                        auto* node = new CDevice(&pf.pf, ImageUse::Share);
                        // Storing the node back in the tree entry lets the selection code go from
                        // a card in m_pHostInfo straight to its node.
                        pf.pf.device = node;
                        InsertDevice(node);
                        const zvtools_sys_cfg_u& cfg = pf.pf.info.sys_cfg;
                        // A physical function with vf_active 0 and pfn 0 becomes its package's
                        // primary device. In package 0 it also becomes the card's, which
                        // LoadDevInfo uses to resolve device ids.
                        if (cfg.vf_active == 0 && cfg.pfn == 0) {
                            pkg.primary_device = node;
                            if (cfg.pkg_id == 0) card.primary_device = node;
                        }
                    }
                    // The virtual-function slots are only read when the entry
                    // filed one: each slot sits in pages of its own, which a
                    // read alone would bring in (seven per entry).
                    if (pf.has_vf != 1) continue;
                    for (int v = 0; v < ZVTOOLS_TREE_VFS; ++v) {
                        if (pf.vfs[v].valid != 1) continue;
                        auto* node = new CDevice(&pf.vfs[v], ImageUse::Share);
                        pf.vfs[v].device = node;
                        InsertDevice(node);
                    }
                }
            }
        }
        // As in the other flavour, the host object and m_bInited come last, so a failure earlier
        // leaves the manager unbuilt.
        m_pHost = new CHost;
        m_bInited = true;
        return 1;
    });
}
#endif

int CDeviceFileManage::DeInit()
{
    return Guarded(0, [&] {
        // Returns 0 when nothing is built. The record arrays are kept so the next Init can reuse
        // them.
        if (!m_bInited) return 0;
        ClearDevice();
        delete m_pHostInfo;
        m_pHostInfo = nullptr;
        if (m_pHost != nullptr) m_pHost->Destroy();
        m_pHost = nullptr;
        m_bInited = false;
        return 1;
    });
}

int CDeviceFileManage::ClearDevice()
{
    return Guarded(0, [&] {
        std::vector<CDevice*> nodes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Both lists are emptied under the lock and the nodes are destroyed after it is
            // released, so Destroy never runs while m_mutex is held. The kx5 list only repeats
            // nodes from the main list, so it is cleared without destroying anything.
            nodes.swap(m_pDevList);
            m_pKx5DevList.clear();
        }
        for (CDevice* node : nodes) node->Destroy();
        return 1;
    });
}

int CDeviceFileManage::InsertDevice(CDevice* node)
{
    if (node == nullptr) {
        ZV_LOG(ERROR, "[%s:] pcData buf is null.\n");
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Insertion order is the position that GetDevicePtr and DeleteDevice take.
    m_pDevList.push_back(node);
    return 1;
}

int CDeviceFileManage::InsertKX5Device(CDevice* node)
{
    if (node == nullptr) {
        ZV_LOG(ERROR, "[%s:] pcData buf is null.\n");
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The kx5 list does not own its nodes: each one must also be in m_pDevList, which destroys it.
    m_pKx5DevList.push_back(node);
    return 1;
}

int CDeviceFileManage::DeleteDevice(int position)
{
    return Guarded(0, [&] {
        CDevice* node = nullptr;
        // Negative positions, an unbuilt tree or a position past the end all leave node null and
        // are logged. Removing a node shifts every later position down by one.
        if (position >= 0 && m_bInited) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (static_cast<size_t>(position) < m_pDevList.size()) {
                node = m_pDevList[position];
                m_pDevList.erase(m_pDevList.begin() + position);
                // The node is removed from the kx5 list too, so that list never keeps a destroyed
                // node.
                for (size_t i = 0; i < m_pKx5DevList.size(); ++i) {
                    if (m_pKx5DevList[i] == node) {
                        m_pKx5DevList.erase(m_pKx5DevList.begin() + static_cast<long>(i));
                        break;
                    }
                }
            }
        }
        if (node == nullptr) {
            LogOutOfRange(position);
            return 0;
        }
        node->Destroy();
        return 1;
    });
}

int CDeviceFileManage::GetDeviceNum()
{
    // Reports 0 before Init even if nodes were inserted.
    if (!m_bInited) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_pDevList.size());
}

CDevice* CDeviceFileManage::CheckedPosition(int position)
{
    size_t count = 0;
    if (position >= 0 && m_bInited) {
        std::lock_guard<std::mutex> lock(m_mutex);
        count = m_pDevList.size();
    }
    // The size is read under one lock and the node under a second. The second lock repeats the
    // bound check because DeleteDevice may have shrunk the list in between.
    if (position < 0 || !m_bInited || static_cast<size_t>(position) >= count) {
        LogOutOfRange(position);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(position) < m_pDevList.size() ? m_pDevList[position] : nullptr;
}

CDevice* CDeviceFileManage::GetDevicePtr(int position)
{
    return Guarded<CDevice*>(nullptr, [&] { return CheckedPosition(position); });
}

int CDeviceFileManage::GetDeviceIndex(int device_id)
{
    return Guarded(-1, [&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Gives the position of the first node in list order that has a die with this card id, or
        // -1 when there is none.
        for (size_t i = 0; i < m_pDevList.size(); ++i)
            for (CDie* die : m_pDevList[i]->DieListUnlocked())
                if (die->GetCardId() == device_id) return static_cast<int>(i);
        return -1;
    });
}

CDevice* CDeviceFileManage::GetDevicePtrByID(int device_id)
{
    // An unknown id gives -1, which CheckedPosition logs as out of range before returning null.
    return Guarded<CDevice*>(nullptr, [&] { return CheckedPosition(GetDeviceIndex(device_id)); });
}

CDevice* CDeviceFileManage::GetDevicePtrByAicId(int card_index)
{
    return Guarded<CDevice*>(nullptr, [&]() -> CDevice* {
        // GetDeviceNum takes m_mutex itself, so it is called before the lock_guard; std::mutex is
        // not recursive.
        if (card_index < 0 || !m_bInited || card_index >= GetDeviceNum()) {
            LogOutOfRange(card_index);
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CDevice* node : m_pDevList)
            if (node->GetCardIndex() == card_index) return node;
        return nullptr;
    });
}

CDevice* CDeviceFileManage::GetDevicePtrByPci(unsigned int pciid)
{
    // A pci id of 0 never matches and returns null without a log line.
    if (pciid == 0) return nullptr;
    return Guarded<CDevice*>(nullptr, [&]() -> CDevice* {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CDevice* node : m_pDevList)
            if (node->GetDeviceInfo().pciid == pciid) return node;
        return nullptr;
    });
}

CDevice* CDeviceFileManage::GetDevicePtrByPci(const char* pci)
{
    if (pci == nullptr || pci[0] == '\0') return nullptr;
    return Guarded<CDevice*>(nullptr, [&]() -> CDevice* {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CDevice* node : m_pDevList) {
            // The smi flavour matches a die's slot and the other flavour the node's own slot. In
            // both, the first node in list order wins.
            if constexpr (kIsSmi) {
                for (CDie* die : node->DieListUnlocked()) {
                    const auto& slot = die->GetDieInfo().pcie_slot;
                    if (SameTextNoCase(slot, sizeof(slot), pci)) return node;
                }
            } else {
                const auto& slot = node->GetDeviceInfo().pcie_slot;
                if (SameTextNoCase(slot, sizeof(slot), pci)) return node;
            }
        }
        return nullptr;
    });
}

CDevice* CDeviceFileManage::GetDevicePtrByDieIndex(int die_index)
{
    return Guarded<CDevice*>(nullptr, [&]() -> CDevice* {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CDevice* node : m_pDevList)
            for (CDie* die : node->DieListUnlocked())
                if (die->GetDieIndex() == static_cast<unsigned>(die_index)) return node;
        return nullptr;
    });
}

CDie* CDeviceFileManage::GetDiePtrByIndex(int die_index)
{
    return Guarded<CDie*>(nullptr, [&]() -> CDie* {
        // This call takes and releases m_mutex itself; the lock is taken again only for the die
        // scan.
        CDevice* node = GetDevicePtrByDieIndex(die_index);
        if (node == nullptr) return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CDie* die : node->DieListUnlocked())
            if (die->GetDieIndex() == static_cast<unsigned>(die_index)) return die;
        return nullptr;
    });
}

CDie* CDeviceFileManage::GetDiePtrById(int position, int die_position)
{
    return Guarded<CDie*>(nullptr, [&]() -> CDie* {
        // A bad position is logged and gives null; die_position is left to GetDiePtr.
        CDevice* node = CheckedPosition(position);
        return node != nullptr ? node->GetDiePtr(die_position) : nullptr;
    });
}

int CDeviceFileManage::GetDieIndxByID(int device_id, int die_position)
{
    return Guarded(-1, [&] {
        CDevice* node = CheckedPosition(GetDeviceIndex(device_id));
        if (node == nullptr) return -1;
        CDie* die = node->GetDiePtr(die_position);
        return die != nullptr ? static_cast<int>(die->GetDieIndex()) : -1;
    });
}

int CDeviceFileManage::GetDieNumByDevID(int device_id)
{
    // Returns 0 both when the tree is not built and when the device id is unknown; the latter also
    // logs position -1.
    if (!m_bInited) return 0;
    return Guarded(0, [&] {
        int position = GetDeviceIndex(device_id);
        CDevice* node = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (position >= 0 && static_cast<size_t>(position) < m_pDevList.size()) node = m_pDevList[position];
        }
        if (node == nullptr) {
            LogOutOfRange(position);
            return 0;
        }
        return node->GetDieNum();
    });
}

namespace {

template <typename Entry>
std::vector<Entry> NodeList(const std::vector<CDevice*>& devices, const node_base_info_s zvtools_v2_die_info_s::*field)
{
    // Builds one entry per die over every node in list order. The number comes from the seq bits
    // of the die index, and the name from the node field chosen by the member pointer.
    std::vector<Entry> list;
    for (CDevice* node : devices) {
        for (CDie* die : node->DieListUnlocked()) {
            Entry e{};
            e.number = die->GetDieInfo().die_index.bits.seq;
            const node_base_info_s& n = die->GetDieInfo().*field;
            zvtools_set_text_field(e.name, sizeof(e.name), n.name, sizeof(n.name));
            list.push_back(e);
        }
    }
    return list;
}

}  // namespace

std::vector<zvtools_video_node> CDeviceFileManage::GetVideoNodeList()
{
    return NodeList<zvtools_video_node>(m_pDevList, &zvtools_v2_die_info_s::node_video);
}

std::vector<zvtools_zvcc_node> CDeviceFileManage::GetZvccNodeList()
{
    return NodeList<zvtools_zvcc_node>(m_pDevList, &zvtools_v2_die_info_s::node_zvcc);
}

// ---------------------------------------------------------------------------
// Device selection
// ---------------------------------------------------------------------------

namespace {

// board_type 1 marks a kx9 node; every other value is treated as kx5.
bool IsKx9(CDevice* node) { return node->GetDeviceInfo().board_type == 1; }

bool IsStandalone(CDevice* node, bool force)
{
    if (!IsKx9(node)) return false;
    const uint8_t mode = node->GetDeviceInfo().sys_cfg.fn_mode;
    // force makes every kx9 node standalone; otherwise fn_mode must be 2 or 3. A kx5 node is never
    // standalone.
    return force || mode == 2 || mode == 3;
}

int Package(CDevice* node) { return node->GetDeviceInfo().sys_cfg.pkg_id; }

bool IsPf0(CDevice* node)
{
    const auto& d = node->GetDeviceInfo();
    const bool vf = d.dev_vfpf_flag.is_physfn == 0 && d.dev_vfpf_flag.is_virtfn == 1;
    // A node counts as PF0 when pfn is 0 and it is not a pure virtual function, that is, not
    // is_physfn 0 with is_virtfn 1.
    return d.sys_cfg.pfn == 0 && !vf;
}

void LogNotStandalone(CDevice* node)
{
    const auto& unid = node->GetDeviceInfo().unid;
    // %.32s bounds the print, since unid may have no terminator.
    ZV_LOG(ERROR, "[%s:] SN: %.32s is not standalone mode\n", unid);
}

template <typename List>
bool CountOk(const List& list, const char* what)
{
    // Counts outside 0..kCapacity are rejected before any argument array is indexed.
    if (list.nCnt >= 0 && list.nCnt <= List::kCapacity) return true;
    ZV_LOG(ERROR, "[%s:] %d %s given, at most %d are accepted\n", static_cast<int>(list.nCnt), what, List::kCapacity);
    return false;
}

}  // namespace

// Every candidate gets a tally: stage 2 adds one for each matching package and stage 3 one for
// each matching function. Stage 4 keeps only candidates whose tally is exactly 2, unless function
// ids were given without device ids. For example, with -d 1 and no -i or -n, a package-0 PF0 node
// of card 1 reaches 2, while its package-1 sibling stops at 1.
int CDeviceFileManage::LoadDevInfo(T_ARG_INFO& args_in, std::vector<CSMI*>& smi_list,
                                   std::vector<CDevice*>& device_list, std::vector<CDie*>& die_list,
                                   std::vector<CDevice*>& param_list, bool& die_ids_given, bool& device_ids_given,
                                   bool& function_ids_given)
{
    die_ids_given = false;
    device_ids_given = false;
    function_ids_given = false;
    // Swapping with empty vectors also frees the old capacity. param_list is not reset: it is
    // appended to and, when -i is given, filtered.
    std::vector<CSMI*>().swap(smi_list);
    std::vector<CDevice*>().swap(device_list);
    std::vector<CDie*>().swap(die_list);

    const T_ARG_INFO& args = args_in;
    if (!CountOk(args.nDevIds, "device ids") || !CountOk(args.nDieIds, "die ids") ||
        !CountOk(args.strPcis, "PCI ids") || !CountOk(args.nDevFnIds, "function ids"))
        return -1;
    const bool force = args.bForce;
    const std::vector<CDevice*>& all = m_pDevList;

    std::vector<CDevice*> candidates;
    bool kx5_seen = false;
    bool non_standalone_seen = false;

    // Stage 1: candidates.
    if (args.strPcis.nCnt > 0) {
        if (args.nDevIds.nCnt > 0) {
            // Giving -p and -d together fails before any lookup.
            ZV_LOG(ERROR, "[%s:] Pci and device cannot be set at the same time.");
            return -1;
        }
        for (int i = 0; i < args.strPcis.nCnt; ++i) {
            char pci[kArgTextSize];
            // Each PCI text is copied into a bounded local buffer first; an unknown one prints a
            // message and fails the whole call.
            zvtools_set_text_field(pci, sizeof(pci), args.strPcis[i].zcVal, sizeof(args.strPcis[i].zcVal));
            CDevice* node = GetDevicePtrByPci(pci);
            if (node == nullptr) {
                Say("[System Error]  Input  Pci %s is not in system.\n", pci);
                return -1;
            }
            // In the smi flavour a kx5 node is only noted, so a PCI list made only of kx5 nodes
            // ends as kLoadDevKx5Only.
            if (kIsSmi && !IsKx9(node)) {
                kx5_seen = true;
                continue;
            }
            candidates.push_back(node);
        }
    } else if (args.nDevIds.nCnt == 0) {
        // With no -p and no -d, every standalone kx9 node of card index 0 becomes both a candidate
        // and a param entry.
        for (CDevice* node : all) {
            if (!IsKx9(node)) {
                kx5_seen = true;
            } else if (!IsStandalone(node, force)) {
                LogNotStandalone(node);
                non_standalone_seen = true;
            } else if (node->GetCardIndex() == 0) {
                candidates.push_back(node);
                param_list.push_back(node);
            }
        }
    } else {
        device_ids_given = true;
        // -d -1 takes every kx9 node without checking standalone mode.
        if (args.nDevIds[0].nVal == -1) {
            for (CDevice* node : all) {
                if (IsKx9(node)) {
                    candidates.push_back(node);
                    param_list.push_back(node);
                } else {
                    kx5_seen = true;
                }
            }
        } else {
            for (int i = 0; i < args.nDevIds.nCnt; ++i) {
                const int k = args.nDevIds[i].nVal;
                CDevice* kind_node = nullptr;
                // The id is resolved through the card's primary device in the host tree, or else
                // by card id. That node only decides kx9 or kx5; the candidates are then every
                // standalone node with card index k.
                if (m_pHostInfo != nullptr && k >= 0 && static_cast<uint32_t>(k) < m_pHostInfo->card_num)
                    kind_node = m_pHostInfo->aic_info[k].primary_device;
                if (kind_node == nullptr) kind_node = GetDevicePtrByID(k);
                if (kind_node == nullptr) {
                    Say("[System Error]  Input  dev %d is not in system.\n", k);
                    return -1;
                }
                if (!IsKx9(kind_node)) {
                    kx5_seen = true;
                    continue;
                }
                ZV_LOG(DEBUG, "[%s:] all devices size: %zu\n", all.size());
                bool appended = false;
                for (CDevice* node : all) {
                    // Every non-standalone node in the whole list is logged again for each id,
                    // whatever card it belongs to.
                    if (!IsStandalone(node, force)) {
                        LogNotStandalone(node);
                        non_standalone_seen = true;
                    } else if (node->GetCardIndex() == k) {
                        candidates.push_back(node);
                        param_list.push_back(node);
                        appended = true;
                    }
                }
                if (!appended) {
                    Say("[System Error] Device id %d can not find in system.\n", k);
                    return -1;
                }
            }
        }
    }
    if (candidates.empty()) {
        // kx5 nodes take precedence: the caller gets kLoadDevKx5Only even when non-standalone kx9
        // nodes were also seen.
        if (kx5_seen) {
            ZV_LOG(DEBUG, "[%s:] KX5 select another way to load device information.\n");
            return kLoadDevKx5Only;
        }
        if (non_standalone_seen) {
            Say("Find device is not standalone mode, try --loglevel=4 to see more details.\n");
            return -1;
        }
        ZV_LOG(ERROR, "[%s:] No card found in system. Please check driver version.\n");
        return -1;
    }

    // Stage 2: die ids (packages).
    std::vector<int> tally(candidates.size(), 0);
    std::vector<int> param_tally(param_list.size(), 0);
    ZV_LOG(DEBUG, "[%s:] package cnt =%d \n", static_cast<int>(args.nDieIds.nCnt));
    // A pkg of -2 matches every package. The result only reflects candidates; param_list is
    // tallied alongside, but its matches do not count toward the result.
    auto count_package = [&](int pkg) {
        bool matched = false;
        for (size_t c = 0; c < candidates.size(); ++c)
            if (pkg == -2 || Package(candidates[c]) == pkg) {
                ++tally[c];
                matched = true;
            }
        for (size_t p = 0; p < param_list.size(); ++p)
            if (pkg == -2 || Package(param_list[p]) == pkg) ++param_tally[p];
        return matched;
    };
    if (args.nDieIds.nCnt == 0) {
        // Without -i only package 0 counts, so nodes of other packages cannot reach a tally of 2.
        count_package(0);
    } else {
        die_ids_given = true;
        if (args.nDieIds[0].nVal == -1) {
            count_package(-2);
        } else {
            for (int i = 0; i < args.nDieIds.nCnt; ++i) {
                const int id = args.nDieIds[i].nVal;
                if (!count_package(id)) {
                    Say("[System Error]  Input die id %d is not in system.\n", id);
                    return -1;
                }
            }
        }
    }
    ZV_LOG(DEBUG, "[%s:] before m_pDevListDevParam.size() = %d \n", static_cast<int>(param_list.size()));
    // param_list is filtered only when -i was given, keeping the entries whose package matched at
    // least once.
    if (die_ids_given) {
        std::vector<CDevice*> kept;
        for (size_t p = 0; p < param_list.size(); ++p)
            if (param_tally[p] != 0) kept.push_back(param_list[p]);
        param_list.swap(kept);
    }
    ZV_LOG(DEBUG, "[%s:] after m_pDevListDevParam.size() = %d \n", static_cast<int>(param_list.size()));

    // Stage 3: function ids.
    ZV_LOG(DEBUG, "[%s:] dev fn cnt =%d \n", static_cast<int>(args.nDevFnIds.nCnt));
    if (args.nDevFnIds.nCnt == 0) {
        bool any_pf0 = false;
        for (size_t c = 0; c < candidates.size(); ++c)
            if (IsPf0(candidates[c])) {
                ++tally[c];
                any_pf0 = true;
            }
        // When no candidate is PF0, nodes with function id 0 take the function match instead.
        if (!any_pf0)
            for (size_t c = 0; c < candidates.size(); ++c)
                if (candidates[c]->GetFunctionId() == 0) ++tally[c];
    } else {
        function_ids_given = true;
        const bool all_fns = args.nDevFnIds[0].nVal == -1;
        // With -d, each -n id must match a candidate; these lists are still filled but are flagged
        // at the end by kLoadDevIdsWithFnIds.
        if (device_ids_given) {
            if (all_fns) {
                for (int& t : tally) ++t;
            } else {
                for (int i = 0; i < args.nDevFnIds.nCnt; ++i) {
                    const int id = args.nDevFnIds[i].nVal;
                    bool matched = false;
                    for (size_t c = 0; c < candidates.size(); ++c)
                        if (candidates[c]->GetFunctionId() == id) {
                            ++tally[c];
                            matched = true;
                        }
                    if (!matched) {
                        Say("[System Error]  Input dev fn id %d is not in system.\n", id);
                        return -1;
                    }
                }
            }
        } else {
            // -n without -d discards the earlier candidates and takes nodes from the whole list. A
            // node appears once for each id it matches, and its tally is reset.
            candidates.clear();
            if (all_fns) {
                candidates = all;
            } else {
                for (int i = 0; i < args.nDevFnIds.nCnt; ++i) {
                    const int id = args.nDevFnIds[i].nVal;
                    bool matched = false;
                    for (CDevice* node : all)
                        if (node->GetFunctionId() == id) {
                            candidates.push_back(node);
                            matched = true;
                        }
                    if (!matched) {
                        Say("[System Error]  Input dev fn id %d is not in system.\n", id);
                        return -1;
                    }
                }
            }
            tally.assign(candidates.size(), 0);
        }
    }

    // Stage 4: result.
    const bool take_all = function_ids_given && !device_ids_given;
    std::vector<CDevice*> result;
    for (size_t c = 0; c < candidates.size(); ++c) {
        if (!take_all && tally[c] != 2) continue;
        CDevice* node = candidates[c];
        result.push_back(node);
        CDie* die = node->GetDiePtr(0);
        // A selected node with no die 0 ends the call with -1, even though other nodes may already
        // be in the lists.
        if (die == nullptr) {
            ZV_LOG(ERROR, "[%s:] No die found in system.");
            return -1;
        }
        ZV_LOG(DEBUG, "[%s:] Find device fn id: %d\n", node->GetFunctionId());
        die_list.push_back(die);
        smi_list.push_back(die->GetSmi());
    }
    device_list = result;
    // The lists are filled before this check, so the caller receives them together with the error
    // code.
    if (device_ids_given && function_ids_given) {
        Say("[ERROR] Not support input -d and -n parameter at the same time.\n");
        return kLoadDevIdsWithFnIds;
    }
    ZV_LOG(DEBUG,
           "[%s:] Load device end,m_pDevList__.size(): %zu, m_pDieList__.size(): %zu, m_pSmiList__.size(): %zu.\n",
           device_list.size(), die_list.size(), smi_list.size());
    if (!device_list.empty() && !die_list.empty() && !smi_list.empty()) return 0;
    // Nodes exist but none was selected: the lists are emptied and the call still returns 0. Only
    // an empty tree ends in -1.
    if (!all.empty()) {
        ZV_LOG(ERROR, "[%s:] Maybe pf0 or die0 or aic 0 is not exist\n");
        std::vector<CSMI*>().swap(smi_list);
        std::vector<CDevice*>().swap(device_list);
        std::vector<CDie*>().swap(die_list);
        return 0;
    }
    ZV_LOG(ERROR, "[%s:] No die found in system.");
    return -1;
}

}  // namespace zvtools
