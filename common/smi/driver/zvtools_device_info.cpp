// Record printers and small helpers of the device-information records.
#include "zvtools_device_info.h"

#include <cinttypes>
#include <cstdlib>
#include <new>

#include <unistd.h>

#include "zvtools_log.h"

using zvtools::INFO;

// Example: with width 8 and the text "abcdefghij" with text_len 10, n goes from 10 to 7, seven
// bytes are copied and one zero byte is written. A null field or a zero width writes nothing.
void zvtools_set_text_field(char* field, size_t width, const char* text, size_t text_len)
{
    if (field == nullptr || width == 0) return;
    size_t n = 0;
    if (text != nullptr) {
        // strnlen stops at text_len, so the text need not be terminated.
        n = strnlen(text, text_len);
        // This keeps one byte free for the terminator.
        if (n > width - 1) n = width - 1;
        // memmove lets the text overlap the field.
        memmove(field, text, n);
    }
    // Clearing from n to the end both terminates the text and wipes stale bytes. With null text, n
    // is 0 and the whole field becomes zeros.
    memset(field + n, 0, width - n);
}

void zvtools_print_node_base(const node_base_info_s& node)
{
    // The name field may be full with no terminator, so it is copied into a buffer one byte
    // longer.
    char name[sizeof(node.name) + 1];
    memcpy(name, node.name, sizeof(node.name));
    name[sizeof(node.name)] = '\0';
    ZV_LOG(INFO, "[%s:] node_base_info.name           = %s  \n", name);
    ZV_LOG(INFO, "[%s:] node_base_info.majormin.major = %d  \n", static_cast<int>(zvtools_node_major(node.majormin)));
    ZV_LOG(INFO, "[%s:] node_base_info.majormin.minor = %d  \n", static_cast<int>(zvtools_node_minor16(node.majormin)));
}

namespace {

// A text field of a record as a terminated string (fields may be full).
template <size_t N>
struct FieldText {
    // The text is one byte longer than the field, so a full field still prints as a terminated
    // string.
    char text[N + 1];
    explicit FieldText(const char (&field)[N])
    {
        // The copy is a temporary that lives to the end of the full expression, so .text stays
        // valid throughout the ZV_LOG call that uses it.
        memcpy(text, field, N);
        text[N] = '\0';
    }
};

// N is deduced from the field's array type, so callers never spell out the size.
template <size_t N>
FieldText<N> Text(const char (&field)[N])
{
    return FieldText<N>(field);
}

}  // namespace

void zvtools_print_die_info(const zvtools_v2_die_info_u& die)
{
    const zvtools_v2_die_info_s& d = die.info;
    ZV_LOG(INFO, "[%s:] die_info.die_index = 0x%x  \n", d.die_index.value);
    zvtools_print_node_base(d.node_zvcc);
    zvtools_print_node_base(d.node_render);
    zvtools_print_node_base(d.node_video);
    ZV_LOG(INFO, "[%s:] die_info.bbox_type = %s  \n", Text(d.bbox_type).text);
    ZV_LOG(INFO, "[%s:] die_info.pcie_nls  = %d  \n", static_cast<int>(d.pcie_nls));
    ZV_LOG(INFO, "[%s:] die_info.pcie_nlw  = %d  \n", static_cast<int>(d.pcie_nlw));
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI
    ZV_LOG(INFO, "[%s:] die_info.pcie_nls_die2die  = %d  \n", static_cast<int>(d.pcie_nls_die2die));
    ZV_LOG(INFO, "[%s:] die_info.pcie_nlw_die2die  = %d  \n", static_cast<int>(d.pcie_nlw_die2die));
    ZV_LOG(INFO, "[%s:] die_info.pcie_nls_pkg2pkg  = %d  \n", static_cast<int>(d.pcie_nls_pkg2pkg));
    ZV_LOG(INFO, "[%s:] die_info.pcie_nlw_pkg2pkg  = %d  \n", static_cast<int>(d.pcie_nlw_pkg2pkg));
    ZV_LOG(INFO, "[%s:] die_info.odsp_as_vdsp  = 0x%x  \n", d.odsp_as_vdsp);
#endif
}

void zvtools_print_device_info(const zvtools_v2_device_info_u& dev)
{
    // Returning early skips the dozens of formatted lines and field copies when INFO is off.
    if (!zvtools::LogEnabled(INFO)) return;
    const zvtools_v2_device_info_s& r = dev.info;
    static const char kSeparator[] = "[%s:] ===========================================================\n";
    ZV_LOG(INFO, kSeparator);
    ZV_LOG(INFO, "[%s:] dev_info.info.dev_id       = %d  \n", static_cast<int>(r.dev_id));
    // All four die indices are printed, whatever die_num says.
    ZV_LOG(INFO, "[%s:] dev_info.info die_index0   = 0x%x  \n", r.die_info[0].info.die_index.value);
    ZV_LOG(INFO, "[%s:] dev_info.info die_index1   = 0x%x  \n", r.die_info[1].info.die_index.value);
    ZV_LOG(INFO, "[%s:] dev_info.info die_index2   = 0x%x  \n", r.die_info[2].info.die_index.value);
    ZV_LOG(INFO, "[%s:] dev_info.info die_index3   = 0x%x  \n", r.die_info[3].info.die_index.value);
    ZV_LOG(INFO, "[%s:] dev_info.info.unid         = %s  \n", Text(r.unid).text);
    ZV_LOG(INFO, "[%s:] dev_info.info.pcie_slot    = %s  \n", Text(r.pcie_slot).text);
    ZV_LOG(INFO, "[%s:] dev_info.info.card_type    = %s  \n", Text(r.card_type).text);
    ZV_LOG(INFO, "[%s:] dev_info.info.bbox_type    = %s  \n", Text(r.bbox_type).text);
    ZV_LOG(INFO, "[%s:] dev_info.info.bbox_mode    = %s  \n", Text(r.bbox_mode).text);
    ZV_LOG(INFO, "[%s:] dev_info.info.pciid.val    = %d  \n", static_cast<int>(r.pciid));
    ZV_LOG(INFO, "[%s:] dev_info.info.pcisubid.val = %d  \n", static_cast<int>(r.pcisubid));
    zvtools_print_node_base(r.node_kchar);
    zvtools_print_node_base(r.node_tools);
    zvtools_print_node_base(r.node_ctrl);
    zvtools_print_node_base(r.node_version);
    ZV_LOG(INFO, "[%s:] dev_info.info.cap.ai_cap    = %d  \n", static_cast<int>(r.cap.ai_cap));
    ZV_LOG(INFO, "[%s:] dev_info.info.cap.video_cap = %d  \n", static_cast<int>(r.cap.video_cap));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 2; ++j) {
            ZV_LOG(INFO, "[%s:] dev_info.info.bar_address[%d][%d].begin = 0x%llx  \n", i, j,
                   static_cast<unsigned long long>(r.bar_address[i][j].begin));
            ZV_LOG(INFO, "[%s:] dev_info.info.bar_address[%d][%d].end   = 0x%llx  \n", i, j,
                   static_cast<unsigned long long>(r.bar_address[i][j].end));
        }
    }
    // The loop stops at the fewer of die_num and 4, so a larger die_num prints only the first four
    // dies.
    for (uint32_t d = 0; d < r.die_num && d < 4; ++d) zvtools_print_die_info(r.die_info[d]);
    ZV_LOG(INFO, "[%s:] dev_info.info.dev_vfpf_flag.is_physfn = %d  \n", static_cast<int>(r.dev_vfpf_flag.is_physfn));
    ZV_LOG(INFO, "[%s:] dev_info.info.dev_vfpf_flag.is_virtfn = %d  \n", static_cast<int>(r.dev_vfpf_flag.is_virtfn));
    ZV_LOG(INFO, "[%s:] dev_info.info.smcu_access_ddr_address_limit[ 0 ] = 0x%llx  \n",
           static_cast<unsigned long long>(r.smcu_access_ddr_address_limit[0]));
    ZV_LOG(INFO, "[%s:] dev_info.info.smcu_access_ddr_address_limit[ 1 ]  = 0x%llx  \n",
           static_cast<unsigned long long>(r.smcu_access_ddr_address_limit[1]));
    ZV_LOG(INFO, "[%s:] dev_info.info.sriov_number.dev_id = %d  \n", static_cast<int>(r.sriov_number.dev_id));
    ZV_LOG(INFO, "[%s:] dev_info.info.sriov_number.sriov_num = %d  \n", static_cast<int>(r.sriov_number.sriov_num));
    ZV_LOG(INFO, kSeparator);
}

namespace zvtools {

void ZeroAnonymous(void* p, size_t bytes)
{
    // Example: with 4096-byte pages, begin 0x1010 and bytes 0x3000, end is 0x4010, first is 0x2000
    // and last is 0x4000. madvise drops [0x2000,0x4000), then 0xff0 head bytes and 0x10 tail bytes
    // are memset. The rounding relies on the page size being a power of two.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = begin + bytes;
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t last = end & ~(page - 1);
    // MADV_DONTNEED makes private anonymous pages read back as zero. When no whole page lies
    // inside the range, or madvise fails, the whole range is written instead.
    if (first >= last || madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        memset(p, 0, bytes);
        return;
    }
    // The partial pages at both ends still need explicit zeroing.
    memset(p, 0, first - begin);
    memset(reinterpret_cast<void*>(last), 0, end - last);
}

void CAicInfoArray::resize(size_t n)
{
    // Shrinking unmaps the surplus cards but keeps the pointer array at its larger size.
    if (n <= m_n) {
        for (size_t i = n; i < m_n; ++i) FreeZeroPages(m_cards[i], sizeof(zvtools_v2_aic_info));
        m_n = n;
        return;
    }
    // On failure realloc leaves the old array valid, so the object stays consistent when the throw
    // happens.
    auto** cards = static_cast<zvtools_v2_aic_info**>(realloc(m_cards, n * sizeof(*m_cards)));
    if (cards == nullptr) throw std::bad_alloc();
    m_cards = cards;
    // m_n grows one card at a time. If a mapping fails midway, clear() or the destructor still
    // unmaps exactly the cards already mapped.
    while (m_n < n) {
        void* p = AllocZeroPages(sizeof(zvtools_v2_aic_info));
        if (p == nullptr) throw std::bad_alloc();
        m_cards[m_n++] = static_cast<zvtools_v2_aic_info*>(p);
    }
}

void CAicInfoArray::clear()
{
    // Each card is unmapped and the pointer array is freed. The reset fields make a second
    // clear(), or the destructor afterwards, do nothing.
    for (size_t i = 0; i < m_n; ++i) FreeZeroPages(m_cards[i], sizeof(zvtools_v2_aic_info));
    free(m_cards);
    m_cards = nullptr;
    m_n = 0;
}

}  // namespace zvtools
