// Device-tree nodes on synthetic records: die lists, master and admin
// channels, virtual functions, assembled cards with gaps, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"

using namespace zvtools;

namespace {

// Builds a zeroed device record with dev_id 3 and `dies` dies. All four die slots are filled
// whatever `dies` is, so only die_num decides how many dies a CDevice builds. Each die index puts
// dev_id above bit 8 and the slot in the low byte: slot 2 gives (3 << 8) | 2 = 770, which later
// expectations recompute the same way.
std::unique_ptr<zvtools_v2_device_info_u> Record(uint32_t dies, bool vf = false)
{
    std::unique_ptr<zvtools_v2_device_info_u> r(new zvtools_v2_device_info_u);
    // Zeroing first means every field not set below reads 0, such as the unused slots and whatever
    // the tests never mention.
    memset(r.get(), 0, sizeof(*r));
    r->info.dev_id = 3;
    r->info.board_type = 1;
    r->info.pciid = 0xabcd;
    strcpy(r->info.card_type, "KP3888");
    r->info.die_num = dies;
    r->info.sys_cfg.pkg_id = 2;
    // The two flags are set as exact complements, so a device is either a physical or a virtual
    // function, never both.
    r->info.dev_vfpf_flag.is_physfn = vf ? 0 : 1;
    r->info.dev_vfpf_flag.is_virtfn = vf ? 1 : 0;
    for (uint32_t d = 0; d < 4; ++d) {
        r->info.die_info[d].info.die_index.value = (3u << 8) | d;
        r->info.die_info[d].info.die_id_in_card = d;
        r->info.die_info[d].info.board_type = 1;  // as the regrouping leaves kx9 dies
    }
    return r;
}

// Raises the log level to ERROR only while fn runs and captures stdout meanwhile, so the returned
// text is exactly the error lines fn printed. Logging is then switched off again so that later
// calls stay silent.
template <typename Fn>
std::string ErrorsOf(Fn fn)
{
    SetLogLevel(ERROR);
    testing::internal::CaptureStdout();
    fn();
    std::string out = testing::internal::GetCapturedStdout();
    SetLogLevel(LOG_OFF);
    return out;
}

// A global whose constructor runs before any test, so logging is off unless ErrorsOf turns it on.
struct Quiet {
    Quiet() { SetLogLevel(LOG_OFF); }
} g_quiet;

}  // namespace

TEST(TreeNodes, MasterAndAdminChannelsFollowListPositions)
{
    // For each die position, master and admin name the position whose channel is expected as that
    // die's master or admin. With four dies, positions 2 and 3 share position 2 as admin. With one
    // or two dies, every die points at position 0.
    struct Case {
        uint32_t dies;
        int master[4];
        int admin[4];
    } cases[] = {
        {1, {0}, {0}},
        {2, {0, 0}, {0, 0}},
        {4, {0, 0, 0, 0}, {0, 0, 2, 2}},
    };
    for (const auto& c : cases) {
        auto rec = Record(c.dies);
        // The deleter calls Destroy instead of delete, so the device is released even when an
        // ASSERT leaves the loop early.
        std::unique_ptr<CDevice, void (*)(CDevice*)> dev(new CDevice(rec.get()), [](CDevice* d) { d->Destroy(); });
        ASSERT_EQ(dev->GetDieNum(), static_cast<int>(c.dies));
        for (uint32_t d = 0; d < c.dies; ++d) {
            CDie* die = dev->GetDiePtr(static_cast<int>(d));
            CSMI* smi = die->GetSmi();
            ASSERT_NE(smi, nullptr);
            EXPECT_EQ(smi->GetMasterSMI(), dev->GetDiePtr(c.master[d])->GetSmi()) << c.dies << "/" << d;
            EXPECT_EQ(smi->GetAdminSMI(), dev->GetDiePtr(c.admin[d])->GetSmi()) << c.dies << "/" << d;
            EXPECT_EQ(smi->GetDevId(), 3u);
            EXPECT_EQ(smi->GetDieId(), d);
            EXPECT_EQ(smi->GetDieIndex(), (3u << 8) | d);
            EXPECT_EQ(smi->GetParentNode(), die);
            EXPECT_EQ(smi->m_nPciId, 0xabcdu);
            EXPECT_EQ(smi->m_nChipType, 1u);
            EXPECT_EQ(smi->m_zcSysCfg[8], 2);  // pkg_id of the configuration copy
            EXPECT_FALSE(smi->GetVfFlag());
            EXPECT_EQ(die->GetBelongPtr(), dev.get());
        }
        // The function id is expected to equal the record's dev_id of 3.
        EXPECT_EQ(dev->GetFunctionId(), 3);
    }
}

TEST(TreeNodes, VirtualFunctionMarksEveryChannel)
{
    auto rec = Record(2, true);
    CDevice* dev = new CDevice(rec.get());
    for (int d = 0; d < 2; ++d) EXPECT_TRUE(dev->GetDiePtr(d)->GetSmi()->GetVfFlag());
    dev->Destroy();
}

TEST(TreeNodes, EmptyDeviceAndPositionRefusals)
{
    auto rec = Record(0);
    CDevice* dev = new CDevice(rec.get());
    EXPECT_EQ(dev->GetDieNum(), 0);
    CDie* die = reinterpret_cast<CDie*>(1);
    // With zero dies, position 0 is already out of range, so GetDiePtr logs the rejected position
    // and returns null. The pointer starts as the non-null value 1, so the null check proves the
    // call overwrote it.
    EXPECT_EQ(ErrorsOf([&] { die = dev->GetDiePtr(0); }), "[ERROR:] Parameter [0] out of range.\n");
    EXPECT_EQ(die, nullptr);
    // Each refused call returns 0 and logs exactly one line naming the bad argument.
    EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(dev->DeleteDie(-1), 0); }), "[ERROR:] Parameter [-1] out of range.\n");
    EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(dev->InsertDie(nullptr), 0); }), "[ERROR:] pcData buf is null.\n");
    EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(dev->SetBelongPtr(nullptr), 0); }), "[ERROR:] ptBelong buf is null.\n");
    // A second Init only logs and leaves the dies alone.
    EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(dev->Init(), 1); }), "[ERROR:] CDevice::Init the class is ready inited\n");
    dev->Destroy();
}

TEST(TreeNodes, AssembledCardWithAGap)
{
    // A card-level record with card_index 4 and die_num 3. Only slots 0, 1 and 3 are filled, so
    // slot 2 stays zeroed and is skipped.
    std::unique_ptr<zvtools_v2_device_info_die_num_ext> ext(new zvtools_v2_device_info_die_num_ext);
    memset(ext.get(), 0, sizeof(*ext));
    ext->card_index = 4;
    ext->die_num = 3;
    ext->board_type = 0;
    for (uint32_t s : {0u, 1u, 3u}) {
        auto& die = ext->die_info[s].info;
        die.die_index.value = s;  // device id 0 in the index, card index 4
        die.die_id_in_card = s;
        die.card_index = 4;
        die.inventory_done = 1;
    }
    CDevice* dev = nullptr;
    // While die 3 binds, the list holds two dies: its admin lookup at
    // position 2 fails and it becomes its own admin.
    EXPECT_EQ(ErrorsOf([&] { dev = new CDevice(ext.get()); }), "[ERROR:] Parameter [2] out of range.\n");
    ASSERT_EQ(dev->GetDieNum(), 3);
    CDie* third = dev->GetDiePtr(2);
    // Looking up by die id finds id 3 at position 2, so once a slot is skipped, ids and positions
    // differ.
    EXPECT_EQ(dev->GetDiePtrByID(3), third);
    EXPECT_EQ(third->GetSmi()->GetAdminSMI(), third->GetSmi());
    EXPECT_EQ(third->GetSmi()->GetMasterSMI(), dev->GetDiePtr(0)->GetSmi());
    EXPECT_EQ(third->GetCardId(), 4);
    EXPECT_EQ(dev->GetCardIndex(), 4);
    // With this kind of record, the function id and dev_id both come from card_index 4 rather than
    // from a device id.
    EXPECT_EQ(dev->GetFunctionId(), 4);
    EXPECT_EQ(dev->GetDeviceInfo().dev_id, 4u);
    EXPECT_EQ(dev->GetInitedFirstDiePtr(), dev->GetDiePtr(0));
    // No die carries id 2, because slot 2 was never filled.
    EXPECT_EQ(dev->GetDiePtrByID(2), nullptr);
    dev->Destroy();
}

TEST(TreeNodes, DieIdMatchesAsASignedByte)
{
    auto rec = Record(2);
    // 0x1FF has low byte 0xFF, which reads as -1 when taken as a signed byte, so a lookup by -1 is
    // expected to find die 1.
    rec->info.die_info[1].info.die_id_in_card = 0x1FF;
    CDevice* dev = new CDevice(rec.get());
    EXPECT_EQ(dev->GetDiePtrByID(-1), dev->GetDiePtr(1));
    dev->Destroy();
}

TEST(TreeNodes, HostAndDieLifecycle)
{
    CHost* host = new CHost;
    EXPECT_NE(host->GetSmi(), nullptr);
    // The CHost constructor already initialises the host, so calling Init again only logs and
    // returns 0.
    EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(host->Init(), 0); }), "[ERROR:] the class is  ready inited\n");
    // DeInit releases the host's channel, which is why GetSmi returns null afterwards.
    EXPECT_EQ(host->DeInit(), 1);
    EXPECT_EQ(host->GetSmi(), nullptr);
    host->Destroy();

    // A die without a device fails to bind but keeps its channel's identity.
    CDie* orphan = new CDie(nullptr, nullptr);
    EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(orphan->Init(), 0); }), "[ERROR:] tDevice is null\n");
    ASSERT_NE(orphan->GetSmi(), nullptr);
    // Without a device there is nothing to bind to, so the channel has no master.
    EXPECT_EQ(orphan->GetSmi()->GetMasterSMI(), nullptr);
    // Destroy on a die whose Init failed logs that it was never initialised, yet still completes.
    EXPECT_EQ(ErrorsOf([&] { orphan->Destroy(); }), "[ERROR:] the class is not ready inited\n");

    auto rec = Record(1);
    CDevice* dev = new CDevice(rec.get());
    CDie* die = dev->GetDiePtr(0);
    // The die is deinitialised before its device. The device's own DeInit then drops every die,
    // and the final Destroy must not release any of them a second time.
    EXPECT_EQ(die->DeInit(), 1);
    EXPECT_EQ(die->GetSmi(), nullptr);
    EXPECT_EQ(dev->DeInit(), 1);
    EXPECT_EQ(dev->GetDieNum(), 0);
    dev->Destroy();  // nothing released twice
}

// A die built by its device reads the device's image in place (a copy per die
// was 5.9 KB of fresh memory each); a die given a record on its own keeps a
// copy, and a die given none reads zeros.
TEST(TreeNodes, DiesReadTheirDeviceImageInPlace)
{
    auto rec = Record(3);
    std::unique_ptr<zvtools_v2_devfn_info> slot(new zvtools_v2_devfn_info);
    memset(slot.get(), 0, sizeof(*slot));
    // A devfn slot wrapping the same record, with its valid flag set.
    memcpy(&slot->info, &rec->info, sizeof(slot->info));
    slot->valid = 1;
    for (ImageUse use : {ImageUse::Copy, ImageUse::Share}) {
        SCOPED_TRACE(use == ImageUse::Copy ? "copy" : "share");
        CDevice* dev = new CDevice(slot.get(), use);
        ASSERT_EQ(dev->GetDieNum(), 3);
        for (int d = 0; d < 3; ++d) {
            // Addresses are compared, not contents: in both modes each die reads its entry inside
            // the device's own image.
            EXPECT_EQ(&dev->GetDiePtr(d)->GetDieInfo(), &dev->GetDeviceInfo().die_info[d].info) << d;
            EXPECT_EQ(dev->GetDiePtr(d)->GetDieIndex(), (3u << 8) | static_cast<unsigned>(d));
        }
        dev->Destroy();
    }

    std::unique_ptr<zvtools_v2_device_info_die_num_ext> ext(new zvtools_v2_device_info_die_num_ext);
    memset(ext.get(), 0, sizeof(*ext));
    ext->die_num = 1;
    // The single die sits at slot 5. Position 0 is expected to map onto that slot, not onto slot
    // 0.
    ext->die_info[5].info.die_index.value = 5;
    ext->die_info[5].info.die_id_in_card = 5;
    ext->die_info[5].info.inventory_done = 1;
    for (ImageUse use : {ImageUse::Copy, ImageUse::Share}) {
        CDevice* made = nullptr;
        // Construction logs errors; they are captured here and discarded.
        ErrorsOf([&] { made = new CDevice(ext.get(), use); });
        ASSERT_EQ(made->GetDieNum(), 1);
        EXPECT_EQ(&made->GetDiePtr(0)->GetDieInfo(), &made->GetExtendInfo().die_info[5].info);
        made->Destroy();
    }

    CDie* alone = new CDie(nullptr, nullptr);
    // A die with no record reads its index from zeros.
    EXPECT_EQ(alone->GetDieIndex(), 0u);
    alone->SetDieInfo(rec->info.die_info[2]);
    // Changing the source after SetDieInfo leaves the die unchanged, which shows the die kept its
    // own copy.
    rec->info.die_info[2].info.die_index.value = 77;
    EXPECT_EQ(alone->GetDieIndex(), (3u << 8) | 2u);
    EXPECT_NE(&alone->GetDieInfo(), &rec->info.die_info[2].info);
    ErrorsOf([&] { alone->Destroy(); });
}
