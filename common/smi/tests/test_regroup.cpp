// Physical-card regrouping on synthetic records: assembled kx5 cards, the
// kx9 card tree, repeated serial numbers and out-of-range driver values.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zvtools_device_info.h"
#include "zvtools_log.h"

namespace {

// One die to place: the position it reports within its card, and whether its flash is left blank.
struct DieSpec {
    uint32_t position;  // die_id_in_card
    bool unburned = false;
};

// Records live in a heap array sized exactly; ASan reports any write past it.
struct RecordSet {
    // Zero-filled so that fields a helper does not set read as zero both in the input and when
    // records are compared.
    std::unique_ptr<zvtools_v2_device_info_u[]> recs;
    int n;
    explicit RecordSet(int count) : recs(new zvtools_v2_device_info_u[count]), n(count)
    {
        memset(recs.get(), 0, sizeof(zvtools_v2_device_info_u) * count);
    }
    // Gives the info member of the union, which is the view every helper and assertion uses.
    zvtools_v2_device_info_s& operator[](int i) { return recs[i].info; }
};

// Builds a board_type 0 record with up to four dies. die_num is set to the full spec count, while
// die_info gets only the first four.
void Kx5Record(zvtools_v2_device_info_s& r, uint32_t dev_id, const char* sn, const std::vector<DieSpec>& dies)
{
    r.dev_id = dev_id;
    r.board_type = 0;
    strcpy(r.unid, sn);
    // The PCI bus is dev_id + 1, so dev_id 1 gives "0000:02:00.0", the slot
    // ThreeRecordsOfOneSerial expects from its header record.
    snprintf(r.pcie_slot, sizeof(r.pcie_slot), "0000:%02x:00.0", dev_id + 1);
    r.die_num = static_cast<uint32_t>(dies.size());
    for (size_t d = 0; d < dies.size() && d < 4; ++d) {
        auto& die = r.die_info[d].info;
        // die_index packs the record's dev_id above the die's index within the record. For
        // example, dev 0, die 1 gives 1.
        die.die_index.value = (dev_id << 8) | static_cast<uint32_t>(d);
        die.die_id_in_card = dies[d].position;
        if (dies[d].unburned) {
            // Flash filled with 0xFF stands for a die with no inventory data, so no serial and no
            // box codes.
            memset(die.spi_buf, 0xFF, sizeof(die.spi_buf));
        } else {
            memcpy(die.spi_buf, "V2", 2);
            char sn_item[17];
            snprintf(sn_item, sizeof(sn_item), "SN-DIE-%02u-%06u", dies[d].position, dev_id);
            // The 16-character serial, for example "SN-DIE-02-000001" for position 2 on dev 1,
            // goes at byte 60 without its terminator.
            memcpy(die.spi_buf + 60, sn_item, 16);
            // Four 4-byte box codes start at byte 92, so bbox_code[1] reads "R884".
            memcpy(die.spi_buf + 92, "R883R884F883K883", 16);
        }
    }
}

// Builds a board_type 1 record. A negative vf makes it a physical function, and a vf of 0 or more
// makes it virtual function vf of physical function pf.
void Kx9Record(zvtools_v2_device_info_s& r, uint32_t dev_id, const char* sn, int pkg, int pf, int vf = -1,
               uint32_t card_id = 0)
{
    r.dev_id = dev_id;
    r.board_type = 1;
    strcpy(r.unid, sn);
    // The bus is 0x40 + dev_id and the PCI function is pf, so dev 1, pf 1 gives "0000:41:00.1".
    snprintf(r.pcie_slot, sizeof(r.pcie_slot), "0000:%02x:00.%d", 0x40 + dev_id, pf);
    r.die_num = 1;
    r.die_info[0].info.die_index.value = dev_id << 8;
    r.sys_cfg.pkg_id = static_cast<uint8_t>(pkg);
    r.sys_cfg.pfn = static_cast<uint8_t>(pf);
    r.sys_cfg.vf_active = vf >= 0 ? 1 : 0;
    r.sys_cfg.vfn = static_cast<uint8_t>(vf >= 0 ? vf : 0);
    r.pci_bus.card_id = card_id;
    r.dev_vfpf_flag.is_physfn = vf >= 0 ? 0 : 1;
    r.dev_vfpf_flag.is_virtfn = vf >= 0 ? 1 : 0;
}

// Reads a fixed-size char field up to its first NUL or n bytes, whichever comes first, so a field
// that fills its whole width still compares correctly.
std::string Text(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

// A global object, so logging is already off before any test runs. The tests that capture a log
// turn logging back on themselves.
struct Quiet {
    Quiet() { zvtools::SetLogLevel(zvtools::LOG_OFF); }
} g_quiet;

}  // namespace

TEST(ExtendedCards, ThreeRecordsOfOneSerial)
{
    // Three records share serial SPLIT and report positions 4-7, 0-3 and 8-11, so together they
    // fill 12 of a card's 16 die slots.
    RecordSet in(3);
    // The record holding positions 0-3 comes second: it still gives the header.
    Kx5Record(in[0], 0, "SPLIT", {{4}, {5}, {6}, {7}});
    Kx5Record(in[1], 1, "SPLIT", {{0}, {1}, {2, true}, {3}});
    Kx5Record(in[2], 2, "SPLIT", {{8}, {9}, {10}, {11}});
    auto ext = std::make_unique<zvtools_v2_device_info_die_num_ext[]>(3);
    int count = 3, total = 5;
    // count goes in as the number of input records and comes back as the number of extended cards.
    // total has each card's die count added to it.
    ASSERT_EQ(zvtools_trans_4dies_to_moredies_devinfo(in.recs.get(), ext.get(), &count, &total), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(total, 5 + 12);
    const auto& e = ext[0];
    EXPECT_EQ(e.die_num, 12u);
    EXPECT_EQ(e.multi_record, 1u);
    EXPECT_EQ(e.card_index, 0u);
    // dev_id of an extended entry is its output index, not an input dev_id.
    EXPECT_EQ(e.dev_id, 0u);
    EXPECT_EQ(Text(e.pcie_slot, 32), "0000:02:00.0");  // from the header record
    for (uint32_t p = 0; p < 12; ++p) {
        const auto& die = e.die_info[p].info;
        SCOPED_TRACE(p);
        EXPECT_EQ(die.die_id_in_card, p);
        EXPECT_EQ(die.inventory_done, 1u);
        EXPECT_EQ(die.card_index, 0u);
        EXPECT_EQ(die.board_type, 0u);
        // Which input record held die p: positions 0-3 came from record 1, 4-7 from record 0 and
        // 8-11 from record 2. Each placed die keeps its own record's slot.
        const uint32_t dev = p < 4 ? 1 : p < 8 ? 0 : 2;
        EXPECT_EQ(Text(die.pcie_slot, 32), Text(in[static_cast<int>(dev)].pcie_slot, 32));
        if (p == 2) {  // unburned flash: no serial, no box codes, still placed
            EXPECT_EQ(Text(die.product_sn, 17), "");
            EXPECT_EQ(std::string(die.bbox_code[0], 4), std::string(4, '\0'));
        } else {
            char want[17];
            snprintf(want, sizeof(want), "SN-DIE-%02u-%06u", p, dev);
            EXPECT_EQ(Text(die.product_sn, 17), want);
            EXPECT_EQ(std::string(die.bbox_code[1], 4), "R884");
        }
    }
    // The slots no record claimed stay marked as not inventoried.
    for (int p = 12; p < 16; ++p) EXPECT_EQ(e.die_info[p].info.inventory_done, 0u);
}

TEST(ExtendedCards, SingleRecordsAndKx9Records)
{
    RecordSet in(4);
    Kx5Record(in[0], 0, "ALONE", {{0}, {0}});  // position 0 means "at its own index"
    Kx9Record(in[1], 7, "N1", 0, 0);
    Kx9Record(in[2], 7, "N2", 0, 0);  // same dev_id: still a card of its own
    Kx5Record(in[3], 3, "OTHER", {{0}});
    auto ext = std::make_unique<zvtools_v2_device_info_die_num_ext[]>(4);
    int count = 4, total = 0;
    ASSERT_EQ(zvtools_trans_4dies_to_moredies_devinfo(in.recs.get(), ext.get(), &count, &total), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(ext[0].multi_record, 0u);
    EXPECT_EQ(ext[0].die_num, 2u);
    // die 1 carries die_index (0 << 8) | 1, so it kept its own index within the record.
    EXPECT_EQ(ext[0].die_info[1].info.die_index.value, 1u);
    // The two kx9 records share dev_id 7 but come out as entries 1 and 2, since output dev_id
    // follows the output index.
    EXPECT_EQ(ext[1].dev_id, 1u);
    EXPECT_EQ(ext[2].dev_id, 2u);
    EXPECT_EQ(ext[2].board_type, 1u);
    EXPECT_EQ(in[1].die_info[0].info.board_type, 1u);  // written into the input kx9 record
    EXPECT_EQ(in[0].die_info[0].info.board_type, 0u);
}

TEST(ExtendedCards, DriverValuesOutsideTheCardAreRefused)
{
    RecordSet in(2);
    Kx5Record(in[0], 0, "BAD", {{0}, {16}, {2}});  // position 16 lies past the 16 slots
    Kx5Record(in[1], 1, "WIDE", {{0}});
    in[1].die_num = 9;  // a record holds four dies
    auto ext = std::make_unique<zvtools_v2_device_info_die_num_ext[]>(2);
    int count = 2, total = 0;
    ASSERT_EQ(zvtools_trans_4dies_to_moredies_devinfo(in.recs.get(), ext.get(), &count, &total), 0);
    // Only positions 0 and 2 are placed; the die at position 16 is dropped.
    EXPECT_EQ(ext[0].die_num, 2u);
    // A die_num above four gets no dies placed at all. So total grows only by BAD's 2 dies.
    EXPECT_EQ(ext[1].die_num, 0u);
    EXPECT_EQ(total, 2);

    int none = 0;
    // A record count of zero is refused with -1.
    EXPECT_EQ(zvtools_trans_4dies_to_moredies_devinfo(in.recs.get(), ext.get(), &none, &total), -1);
}

namespace {

// Hosts of five records mixing kx5 and kx9 cards.
std::vector<std::function<void(RecordSet&)>> MixedHosts()
{
    // Each host holds exactly two kx9 records, which is what the kx9 card count checks in the
    // comparison test rely on.
    return {
        [](RecordSet& in) {  // kx9 cards between the records of split kx5 cards
            Kx5Record(in[0], 0, "SPLIT", {{4}, {5}});
            Kx9Record(in[1], 1, "N1", 0, 0);
            Kx5Record(in[2], 2, "SPLIT", {{0}, {1}, {2, true}});
            Kx9Record(in[3], 3, "N1", 0, 1);
            Kx5Record(in[4], 4, "ALONE", {{0}, {16}});
        },
        [](RecordSet& in) {  // a kx5 serial equal to a kx9 card's key joins that card
            Kx9Record(in[0], 7, "N7", 0, 0);
            Kx5Record(in[1], 1, "7", {{0}});
            Kx5Record(in[2], 2, "B", {{0}, {1}});
            in[2].die_num = 9;
            Kx9Record(in[3], 3, "N3", 0, 0);
            Kx5Record(in[4], 4, "B", {{2}});
        },
    };
}

}  // namespace

// The device tree's form leaves the kx9 cards' extended records empty but
// for their board type; everything it reads is as the full form gives it.
// With the card kinds asked for, a kx9 card's record is not written at all
// (not even its board type) and the card is marked in the kinds instead.
TEST(ExtendedCards, Kx5OnlyFormMatchesTheFullFormWhereItIsRead)
{
    const std::vector<std::function<void(RecordSet&)>> hosts = MixedHosts();
    // Each host is run with and without the kinds request, on separate but identical inputs for
    // the full and kx5-only calls.
    for (bool kinds : {false, true}) {
        for (size_t h = 0; h < hosts.size(); ++h) {
            SCOPED_TRACE(std::string(kinds ? "with kinds, host " : "host ") + std::to_string(h));
            RecordSet full_in(5), lite_in(5);
            hosts[h](full_in);
            hosts[h](lite_in);
            auto full = std::make_unique<zvtools_v2_device_info_die_num_ext[]>(5);
            auto lite = std::make_unique<zvtools_v2_device_info_die_num_ext[]>(5);
            // total starts at 3 to check that both forms add to it and do not overwrite it.
            int full_count = 5, lite_count = 5, full_total = 3, lite_total = 3;
            // The vector starts as {7} so that a write made without the request would show up.
            std::vector<uint8_t> kx9 = {7};
            ASSERT_EQ(zvtools_trans_4dies_to_moredies_devinfo(full_in.recs.get(), full.get(), &full_count, &full_total),
                      0);
            ASSERT_EQ(zvtools_extend_kx5_cards(lite_in.recs.get(), lite.get(), &lite_count, &lite_total,
                                               kinds ? &kx9 : nullptr),
                      0);
            EXPECT_EQ(lite_count, full_count);
            EXPECT_EQ(lite_total, full_total);
            // Both forms must leave the input records the same, including the board type written
            // into kx9 records.
            EXPECT_EQ(memcmp(lite_in.recs.get(), full_in.recs.get(), sizeof(zvtools_v2_device_info_u) * 5), 0);
            if (kinds) {
                // With the request, the kinds hold one entry per extended card, 1 marking a kx9
                // card.
                ASSERT_EQ(kx9.size(), static_cast<size_t>(full_count));
            } else {
                EXPECT_EQ(kx9, std::vector<uint8_t>{7});  // untouched without the request
            }
            int kx9_cards = 0;
            for (int c = 0; c < full_count; ++c) {
                SCOPED_TRACE(c);
                if (kinds) {
                    EXPECT_EQ(kx9[static_cast<size_t>(c)], full[c].board_type == 1 ? 1 : 0);
                }
                if (full[c].board_type != 1) {
                    EXPECT_EQ(memcmp(&lite[c], &full[c], sizeof(full[c])), 0);
                    continue;
                }
                ++kx9_cards;
                zvtools_v2_device_info_die_num_ext want;
                memset(&want, 0, sizeof(want));
                // A kx9 entry from the kx5-only form is all zero, except board_type 1 when no
                // kinds were asked for.
                want.board_type = kinds ? 0 : 1;
                EXPECT_EQ(memcmp(&lite[c], &want, sizeof(want)), 0);
            }
            EXPECT_EQ(kx9_cards, 2);
        }
    }
}

// All five records share one serial and package 0: physical functions 0 and 1, plus virtual
// functions 0-2 of physical function 0.
TEST(CardTree, PhysicalAndVirtualFunctionsOfOneCard)
{
    RecordSet in(5);
    Kx9Record(in[0], 0, "CARD", 0, 0);
    Kx9Record(in[1], 1, "CARD", 0, 1);
    for (int v = 0; v < 3; ++v) Kx9Record(in[2 + v], static_cast<uint32_t>(2 + v), "CARD", 0, 0, v);
    zvtools_v2_device_in_host_info host;
    // The function tree keeps one package for each pkg_id and one PF slot for each pfn. VFs are
    // filed under their PF by vfn.
    ASSERT_EQ(zvtools_trans_devinfo_to_physical_cascade(in.recs.get(), &host, 5), 0);
    ASSERT_EQ(host.card_num, 1u);
    // fn_num counts every function, here 2 PFs + 3 VFs.
    EXPECT_EQ(host.fn_num, 5);
    EXPECT_EQ(host.pf_num, 2);
    EXPECT_EQ(host.vf_num, 3);
    const auto& card = host.aic_info[0];
    EXPECT_EQ(card.package_num, 1u);
    EXPECT_EQ(card.packages[0].fn_num, 5u);
    EXPECT_EQ(card.packages[0].pfs[0].has_vf, 1u);
    EXPECT_EQ(card.packages[0].pfs[1].has_vf, 0u);
    EXPECT_EQ(card.packages[0].pfs[0].vf_num, 3u);
    EXPECT_EQ(card.packages[0].pfs[1].pf.valid, 1u);
    EXPECT_EQ(card.packages[0].pfs[0].vfs[2].valid, 1u);
    EXPECT_EQ(card.packages[0].pfs[0].vfs[3].valid, 0u);
    // VF 1 sits at slot 1 and came from dev_id 2 + 1 = 3.
    EXPECT_EQ(card.packages[0].pfs[0].vfs[1].info.dev_id, 3u);
    // The slot comes from Kx9Record's layout: bus 0x40 + 1, function 1.
    EXPECT_EQ(Text(card.packages[0].pfs[1].pf.info.die_info[0].info.pcie_slot, 32), "0000:41:00.1");
}

TEST(CardTree, RepeatedSerialOpensAnotherCard)
{
    RecordSet in(4);
    Kx9Record(in[0], 0, "SAME", 0, 0, -1, 5);
    Kx9Record(in[1], 1, "SAME", 0, 0, -1, 5);  // a second PF 0 of package 0: another card
    Kx9Record(in[2], 2, "SAME", 0, 0, 0, 5);   // its VF joins the new card
    Kx9Record(in[3], 3, "SAME", 1, 0, -1, 5);
    zvtools_v2_device_in_host_info host;
    zvtools::SetLogLevel(zvtools::ERROR);
    testing::internal::CaptureStdout();
    // The warning line has no "[ERROR:]" prefix, while the second message has one, so the two are
    // printed at different levels.
    ASSERT_EQ(zvtools_trans_devinfo_to_physical_cascade(in.recs.get(), &host, 4), 0);
    std::string out = testing::internal::GetCapturedStdout();
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    EXPECT_EQ(out,
              "[Warning] The SN 'SAME' of the phsical card which has DevId '1' is repeated,please check if inventory "
              "information is correct.\n"
              "[ERROR:] [Warning] Can not distinguish the physical cards to which logical devices belong by SN or "
              "card id\n");
    ASSERT_EQ(host.card_num, 2u);
    // The second PF 0 opens card 1. The VF after it and the package 1 PF then join that newer
    // card, which gives card 1 three functions over two packages.
    EXPECT_EQ(host.aic_info[0].fn_num, 1u);
    EXPECT_EQ(host.aic_info[1].fn_num, 3u);
    EXPECT_EQ(host.aic_info[1].package_num, 2u);
}

TEST(CardTree, Kx5RecordsAndBadSlots)
{
    RecordSet kx5(2);
    Kx5Record(kx5[0], 0, "A", {{0}});
    Kx5Record(kx5[1], 1, "B", {{0}});
    zvtools_v2_device_in_host_info host;
    EXPECT_EQ(zvtools_trans_devinfo_to_physical_cascade(kx5.recs.get(), &host, 2), 0);
    // kx5 records are not placed in the card tree, so no card is made.
    EXPECT_EQ(host.card_num, 0u);

    // Package 5 and VF 9 lie outside the card: not filed, and the check fails.
    RecordSet bad(3);
    Kx9Record(bad[0], 0, "X", 0, 0);
    Kx9Record(bad[1], 1, "X", 5, 1);
    Kx9Record(bad[2], 2, "X", 0, 0, 9);
    zvtools_v2_device_in_host_info host2;
    EXPECT_EQ(zvtools_trans_devinfo_to_physical_cascade(bad.recs.get(), &host2, 3), -1);
    // Only the first record is filed; the out-of-range package and VF are left out.
    EXPECT_EQ(host2.fn_num, 1);

    zvtools_v2_device_in_host_info empty;
    // With zero records the function also returns -1.
    EXPECT_EQ(zvtools_trans_devinfo_to_physical_cascade(bad.recs.get(), &empty, 0), -1);
}
