// Device information: the in-memory forms built from the control node's
// records (extended-die card record, physical-card tree), the record printers
// and the loaders that fill them. The driver records themselves, in their
// three generations (v2, v1.5, v1), are in the driver interface
// zvtools_uapi_devinfo.h; the v2 records come in two layouts there, and the
// carrier setting of this build picks the one the library reads (below).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "zvtools_flavour.h"
#include "zvtools_pcie_api.h"

struct T_ARG_INFO;

// The v2 records as this carrier reads them: the zvsmi setting reads the
// layout with the die-to-die and package link words and the PCIe BAR records,
// the other settings the layout with the root-complex swap words. Both lie in
// the same rooms of 8,192 and 51,200 bytes.
using zvtools_v2_die_info_s =
    std::conditional_t<zvtools::kIsSmi, zvtools_v2_die_info_links_s, zvtools_v2_die_info_swap_s>;
using zvtools_v2_die_info_u =
    std::conditional_t<zvtools::kIsSmi, zvtools_v2_die_info_links_u, zvtools_v2_die_info_swap_u>;
using zvtools_v2_device_info_s =
    std::conditional_t<zvtools::kIsSmi, zvtools_v2_device_info_links_s, zvtools_v2_device_info_swap_s>;
using zvtools_v2_device_info_u =
    std::conditional_t<zvtools::kIsSmi, zvtools_v2_device_info_links_u, zvtools_v2_device_info_swap_u>;
// Sizes of the information parts of the records this carrier reads.
constexpr size_t ZVTOOLS_DIE_INFO_SIZE = sizeof(zvtools_v2_die_info_s);
constexpr size_t ZVTOOLS_DEVICE_INFO_SIZE = sizeof(zvtools_v2_device_info_s);
static_assert(ZVTOOLS_DIE_INFO_SIZE == (zvtools::kIsSmi ? ZVTOOLS_DIE_INFO_LINKS_SIZE : ZVTOOLS_DIE_INFO_SWAP_SIZE) &&
                  ZVTOOLS_DEVICE_INFO_SIZE ==
                      (zvtools::kIsSmi ? ZVTOOLS_DEVICE_INFO_LINKS_SIZE : ZVTOOLS_DEVICE_INFO_SWAP_SIZE),
              "the carrier's layout of the v2 records");

namespace zvtools {
class CDevice;
}

// Capacity of the record arrays of the tree and of the loaders' scratch buffers.
constexpr int ZVTOOLS_MAX_DEVICE_NUM = zvtools::kIsZvml ? 128 : 2048;
constexpr uint32_t ZVTOOLS_CTRL_NODE_MAJOR = 321;
constexpr int ZVTOOLS_EXT_MAX_DIES = 16;
constexpr int ZVTOOLS_TREE_PKGS = 4;
constexpr int ZVTOOLS_TREE_PFS = 4;
constexpr int ZVTOOLS_TREE_VFS = 7;

// One physical card assembled from one or more v2 records (in memory only).
// The ranges [reserved0, die_info) and [dev_vfpf_flag, board_type] are laid
// out as in the v2 record, so they are copied as blocks.
struct zvtools_v2_device_info_die_num_ext {
    uint8_t reserved0[128];
    uint32_t dev_id;  // the card index
    char unid[32];
    char pcie_slot[32];
    char card_type[32];
    char bbox_mode[32];
    char bbox_type[32];
    uint32_t pciid;
    uint32_t pcisubid;
    node_base_info_s node_kchar;
    node_base_info_s node_tools;
    node_base_info_s node_ctrl;
    node_base_info_s node_version;
    zvtools_cap_s cap;
    zvtools_bar_range_s bar_address[4][2];
    uint32_t die_num;  // the card's total die count
    zvtools_v2_die_info_u die_info[ZVTOOLS_EXT_MAX_DIES];
    zvtools_vfpf_flag_s dev_vfpf_flag;
    uint64_t smcu_access_ddr_address_limit[2];
    zvtools_sriov_number_s sriov_number;
    char fw_ver[4096];
    zvtools_sys_cfg_u sys_cfg;
    zvtools_pci_bus_s pci_bus;
    node_base_info_s gfx_primary_node;
    node_base_info_s gfx_render_node;
    node_base_info_s gfx_nulldisp_primary_node;
    zvtools_ddr_info_s ddr_info;
    uint32_t board_type;
    int64_t board_physical_id;
    uint64_t capability0;
    uint32_t pci_state;
    uint8_t mb_spi_buf[1000];
    uint32_t card_index;
    uint32_t multi_record;
} __attribute__((packed));
static_assert(offsetof(zvtools_v2_device_info_die_num_ext, die_info) == offsetof(zvtools_v2_device_info_s, die_info),
              "extended header range");
static_assert(offsetof(zvtools_v2_device_info_die_num_ext, board_type) -
                      offsetof(zvtools_v2_device_info_die_num_ext, dev_vfpf_flag) ==
                  offsetof(zvtools_v2_device_info_s, board_type) - offsetof(zvtools_v2_device_info_s, dev_vfpf_flag),
              "extended tail range");

// One function slot of the physical-card tree.
// The small fields of the tree's levels come first, so that walking the tree
// reads one page per level entry rather than pages inside the records.
struct zvtools_v2_devfn_info {
    uint32_t valid;
    uint32_t card_index;
    zvtools::CDevice* device;
    zvtools_v2_device_info_s info;
};

struct zvtools_v2_pf_info {
    uint32_t vf_num;
    uint32_t card_index;
    uint32_t has_vf;
    zvtools_v2_devfn_info pf;
    zvtools_v2_devfn_info vfs[ZVTOOLS_TREE_VFS];
};

struct zvtools_v2_pkg_info {
    uint32_t pkg_id;
    uint32_t fn_num;
    uint32_t pf_num;
    uint32_t vf_num;
    uint32_t card_index;
    zvtools::CDevice* primary_device;
    zvtools_v2_pf_info pfs[ZVTOOLS_TREE_PFS];
};

struct zvtools_v2_aic_info {
    uint32_t card_index;
    uint32_t package_num;
    uint32_t pf_num;
    uint32_t vf_num;
    uint32_t fn_num;
    // Bit 4 * package + PF entry: that entry holds a function (lets a walk
    // skip the empty entries without reading them).
    uint32_t filled_entries;
    zvtools::CDevice* primary_device;
    zvtools_v2_pkg_info packages[ZVTOOLS_TREE_PKGS];
};

namespace zvtools {

// Zero-filled memory taken straight from the kernel: pages that are never
// written cost no resident memory, so large record arrays are cheap until
// filled. Returns null when the mapping fails.
inline void* AllocZeroPages(size_t bytes)
{
    if (bytes == 0) bytes = 1;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
inline void FreeZeroPages(void* p, size_t bytes)
{
    if (p != nullptr) munmap(p, bytes == 0 ? 1 : bytes);
}

// Zeroes bytes of anonymous memory (heap, stack or a private mapping). Whole
// pages inside the range are handed back to the kernel instead of written, so
// they read as zero without becoming resident.
void ZeroAnonymous(void* p, size_t bytes);

// An owned array of n zeroed T (trivially copyable records) in fresh pages.
template <typename T>
class CZeroArray {
public:
    CZeroArray() = default;
    explicit CZeroArray(size_t n) { Reset(n); }
    ~CZeroArray() { Reset(0); }
    CZeroArray(const CZeroArray&) = delete;
    CZeroArray& operator=(const CZeroArray&) = delete;

    // Releases the array and maps n fresh zeroed elements; false when that fails.
    bool Reset(size_t n)
    {
        FreeZeroPages(m_p, m_n * sizeof(T));
        m_p = nullptr;
        m_n = 0;
        if (n == 0) return true;
        m_p = static_cast<T*>(AllocZeroPages(n * sizeof(T)));
        if (m_p == nullptr) return false;
        m_n = n;
        return true;
    }
    T* get() const { return m_p; }
    size_t size() const { return m_n; }
    T& operator[](size_t i) const { return m_p[i]; }

private:
    T* m_p = nullptr;
    size_t m_n = 0;
};

// Growable list of physical cards; each card lives in its own zeroed pages
// (a card is several MiB, mostly empty function slots).
class CAicInfoArray {
public:
    CAicInfoArray() = default;
    ~CAicInfoArray() { clear(); }
    CAicInfoArray(const CAicInfoArray&) = delete;
    CAicInfoArray& operator=(const CAicInfoArray&) = delete;

    size_t size() const { return m_n; }
    zvtools_v2_aic_info& operator[](size_t i) const { return *m_cards[i]; }
    // Grows to n cards (new cards zeroed); throws std::bad_alloc when memory is short.
    void resize(size_t n);
    void clear();

private:
    zvtools_v2_aic_info** m_cards = nullptr;
    size_t m_n = 0;
};

}  // namespace zvtools

// Root of the physical-card tree.
struct zvtools_v2_device_in_host_info {
    uint32_t card_num = 0;
    uint32_t reserved = 0;
    int32_t pf_num = 0;
    int32_t vf_num = 0;
    int32_t fn_num = 0;
    zvtools::CAicInfoArray aic_info;
};

// Record printers (INFO lines of the log sink).
void zvtools_print_node_base(const node_base_info_s& node);
void zvtools_print_die_info(const zvtools_v2_die_info_u& die);
void zvtools_print_device_info(const zvtools_v2_device_info_u& dev);

// Copies text into a fixed field: cut to width - 1 and terminated, the rest cleared.
void zvtools_set_text_field(char* field, size_t width, const char* text, size_t text_len);
inline void zvtools_set_text_field(char* field, size_t width, const char* text)
{
    zvtools_set_text_field(field, width, text, strnlen(text, width));
}

// Loading and translation.
int zvtools_get_device_info(zvtools_v2_device_info_u* devs, int* count, int capacity, T_ARG_INFO* args);
int zvtools_v2_get_device_info(zvtools_v2_device_info_u* devs, int* count, int capacity, T_ARG_INFO* args);
int zvtools_v2_get_base_info(zvtools_v2_base_info_u* base);
int zvtools_v2_get_device_info_all(zvtools_v2_device_info_u* devs, int* count, unsigned capacity, T_ARG_INFO* args);
int zvtools_v1_5_get_device_info_all(zvtools_device_info_s* devs, int* count, int capacity, bool refresh);
int zvtools_v1_get_dev_info(zvtools_v1_dev_info_s* devs, int* count, int capacity);
int zvtools_v15tov2_trans_devinfo(zvtools_v2_device_info_u& out, const zvtools_device_info_s& in);
int zvtools_trans_devinfo(zvtools_v2_device_info_u& out, const zvtools_v1_dev_info_s& in);
int zvtools_v1_5_to_v2_trans_devinfo_all(zvtools_v2_device_info_u* out, const zvtools_device_info_s* in, int n);
int zvtools_trans_devinfo_all(zvtools_v2_device_info_u* out, const zvtools_v1_dev_info_s* in, int n);

// SPI flash read of a die (firmware command 33), at most 1,008 bytes.
// 0, -14 on a bad argument or failed fetch, -1 after an exception.
int zvtools_spi_reg_read(zvtools_die_index_data_u die, uint64_t addr, char* dst, unsigned len, unsigned unit);

// Physical-card regrouping.
int zvtools_trans_4dies_to_moredies_devinfo(zvtools_v2_device_info_u* devs, zvtools_v2_device_info_die_num_ext* ext,
                                            int* count, int* total_dies);
// The same for a reader of the kx5 cards' records only (the device tree): the
// extended record of a kx9 card holds only its board type, everything else
// (card count, die total, the die-0 board type written into kx9 records, the
// log) is as above. Saves copying pages of every kx9 card that nobody reads.
// With `kx9_cards` given, a kx9 card's extended record is left untouched
// (zero) and the card is marked there instead (one entry per card, 1 for a
// kx9 card): each record lies in pages of its own, which the board type
// alone would bring in.
int zvtools_extend_kx5_cards(zvtools_v2_device_info_u* devs, zvtools_v2_device_info_die_num_ext* ext, int* count,
                             int* total_dies, std::vector<uint8_t>* kx9_cards = nullptr);
int zvtools_trans_devinfo_to_physical_cascade(const zvtools_v2_device_info_u* devs,
                                              zvtools_v2_device_in_host_info* host, int count);
