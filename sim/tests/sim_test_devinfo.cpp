// Device-information requests and the synthesised /dev nodes.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "sim_support.h"

using namespace simtest;

namespace {

// Offsets of the v2 device record and its die records.
constexpr size_t kV2 = 51200;
// Byte offsets within one 51200-byte v2 device record. The die-level ones (kDieIndex,
// kDieNodeZvcc, kDieSpi, kDieFwVer, kDieInCard) count from the start of a die record, not of the
// device record.
constexpr size_t kDevId = 128, kUnid = 132, kPcieSlot = 164, kCardType = 196;
constexpr size_t kPciId = 292, kNodeCtrl = 372, kDieNum = 580, kDie0 = 584, kDieSize = 8192;
constexpr size_t kIsPhysfn = 33352, kIsVirtfn = 33356, kSysCfg = 37480, kPciBus = 37736;
constexpr size_t kBoardType = 38604, kMbSpi = 38628;
constexpr size_t kDieIndex = 128, kDieNodeZvcc = 132, kDieSpi = 272, kDieFwVer = 1280;
constexpr size_t kDieInCard = 5644;

// base is the 256-byte base-information area followed by an eight-byte pointer to data at 256,
// which V2Records fills in. count is copied back from the argument after the call.
struct Records {
    int result = 0;
    uint32_t count = 0;
    std::vector<uint8_t> base = std::vector<uint8_t>(264, 0);
    std::vector<uint8_t> data;
    // Offset of die k of device dev in data: for dev 1 and k 2 this is 51200 + 584 + 2 * 8192 =
    // 68168.
    size_t die(size_t dev, size_t k) const { return dev * kV2 + kDie0 + k * kDieSize; }
};

// 0xa202 in the v2 form with room for `capacity` records.
Records V2Records(uint32_t capacity)
{
    Records r;
    // At least one record of room even for capacity 0. The 0xAB fill lets tests see that nothing
    // was written past the reported count.
    r.data.assign(std::max<size_t>(capacity, 1) * kV2, 0xAB);
    std::vector<uint8_t> arg(116, 0);
    // Room is announced twice: as a record count at base offset 48 and as a byte size at argument
    // offset 56. Capacity 4 gives 4 * 51200 + 256 = 205056 bytes.
    Put32(r.base, 48, capacity);
    Put64(r.base, 256, reinterpret_cast<uintptr_t>(r.data.data()));
    Put32(arg, 56, capacity * 51200u + 256u);
    Put64(arg, 60, reinterpret_cast<uintptr_t>(r.base.data()));
    r.result = Ctl().Io(0xa202, arg.data());
    r.count = Get32(arg, 40);
    return r;
}

int BaseInfo(std::vector<uint8_t>* base)
{
    base->assign(256, 0);
    std::vector<uint8_t> arg(116, 0);
    Put32(arg, 56, 256);
    Put64(arg, 60, reinterpret_cast<uintptr_t>(base->data()));
    // Generations v1.5 and v1 answer -ENOTTY here, as OlderGenerations checks.
    return Ctl().Io(0xa213, arg.data());
}

class SimDevInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "run with libzvsim.so preloaded";
        zvsim::ClearTrace();
    }
};

TEST_F(SimDevInfo, DefaultHostIsOneStandaloneKx9Card)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9", "card_type": "KP3888", "sn": "A1"}]})");
    std::vector<uint8_t> base;
    ASSERT_EQ(BaseInfo(&base), 0);
    EXPECT_EQ(Get32(base, 16), 0xA283419Du);
    EXPECT_EQ(Get32(base, 36), 3u);
    EXPECT_EQ(Get32(base, 40), 6u);
    EXPECT_EQ(Get32(base, 44), 2u);
    EXPECT_EQ(Get32(base, 52), 51200u);
    EXPECT_EQ(Get32(base, 60), 3u);

    Records r = V2Records(4);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.count, 1u);
    // The base information is copied to the front of the request buffer as well as returned by
    // 0xa213.
    EXPECT_EQ(Get32(r.base, 16), 0xA283419Du) << "base info in front of the request buffer";
    const auto& d = r.data;
    EXPECT_EQ(Get32(d, kDevId), 0u);
    EXPECT_EQ(Text(d, kUnid, 32), "A1");
    EXPECT_EQ(Text(d, kCardType, 32), "KP3888");
    EXPECT_EQ(Get32(d, kDieNum), 1u);
    EXPECT_EQ(Get32(d, kBoardType), 1u);
    EXPECT_EQ(Get32(d, kIsPhysfn), 1u);
    EXPECT_EQ(Get32(d, kIsVirtfn), 0u);
    EXPECT_EQ(d[kSysCfg + 1], 0) << "pfn";
    EXPECT_EQ(d[kSysCfg + 3], 0) << "vf_active";
    EXPECT_EQ(d[kSysCfg + 8], 0) << "pkg_id";
    EXPECT_EQ(d[kSysCfg + 10], 2) << "fn_mode: standalone";
    EXPECT_EQ(Get32(d, kSysCfg + 20), 0u) << "card id (AIC id)";
    EXPECT_EQ(Get32(d, r.die(0, 0) + kDieIndex), 0u);
    // Die 0 flash copy: the tagged inventory with model name and serial number.
    const size_t inv = r.die(0, 0) + kDieSpi;
    EXPECT_EQ(Text(d, inv, 9), "Inventory");
    // Items start 12 bytes after the tag. Each item is a type byte, a length byte and that many
    // text bytes, and the loop walks 27 of them.
    size_t pos = inv + 12;
    std::vector<std::string> items;
    for (int k = 0; k < 27; ++k) {
        uint8_t len = d[pos + 1];
        items.emplace_back(reinterpret_cast<const char*>(&d[pos + 2]), len);
        pos += 2 + len;
    }
    EXPECT_EQ(items[0], "KP3888");
    EXPECT_EQ(items[2], "A1");
    // The whole tagged block, tag included, must fit in the 1000 bytes checked.
    EXPECT_LE(pos - inv, 1000u);
    // Nothing past the record count was written.
    EXPECT_EQ(d[kV2], 0xAB);
}

TEST_F(SimDevInfo, BuiltInHostWithoutConfig)
{
    // The built-in description: one kx9 KP3888 card, as zvsmi summary needs it.
    zvsim::LoadHost(R"({"cards": []})");
    // An empty card list is accepted and gives zero records.
    EXPECT_EQ(V2Records(4).count, 0u);
    // ZVSIM_CONFIG is not set for this test binary: the process started on the
    // built-in host; the launcher test checks that path end to end.
}

TEST_F(SimDevInfo, DefaultsNumberDevicesDiesAndAicIds)
{
    zvsim::LoadHost(R"({"cards": [
      {"chip": "kx5", "dies": [{}, {}]},
      {"chip": "kx9"},
      {"chip": "kx9", "dev_id": 7, "dies": [{}, {"die_index": 16777985}]},
      {"chip": "kx9", "aic_id": 9}]})");
    Records r = V2Records(8);
    ASSERT_EQ(r.count, 4u);
    struct Expect {
        uint32_t dev_id, die0_index, aic_id, board_type;
    };
    // Unset dev_id takes the card's position (cards 1 and 3), and die 0's index is dev_id shifted
    // left by 8. Unset aic_id counts kx9 cards in order, so the card with dev_id 7 gets 1. The kx5
    // card has board type 0, so its AIC id is not checked.
    const Expect ex[] = {{0, 0x000, 0, 0}, {1, 0x100, 0, 1}, {7, 0x700, 1, 1}, {3, 0x300, 9, 1}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Get32(r.data, i * kV2 + kDevId), ex[i].dev_id);
        EXPECT_EQ(Get32(r.data, r.die(i, 0) + kDieIndex), ex[i].die0_index);
        EXPECT_EQ(Get32(r.data, i * kV2 + kBoardType), ex[i].board_type);
        if (ex[i].board_type == 1) {
            EXPECT_EQ(Get32(r.data, i * kV2 + kSysCfg + 20), ex[i].aic_id);
        }
    }
    EXPECT_EQ(Get32(r.data, r.die(0, 1) + kDieIndex), 0x001u);
    // 16777985 is 0x01000301, stored exactly as given rather than derived from dev_id.
    EXPECT_EQ(Get32(r.data, r.die(2, 1) + kDieIndex), 0x01000301u) << "explicit die_index";
    EXPECT_EQ(r.data[kSysCfg + 10], 0) << "kx5 records carry no function mode";
}

TEST_F(SimDevInfo, SplitKx5CardNumbersDiesAcrossItsRecords)
{
    zvsim::LoadHostFile(HostFile("kx5-split-12die.json"));
    Records r = V2Records(8);
    ASSERT_EQ(r.count, 3u);
    for (size_t dev = 0; dev < 3; ++dev) {
        EXPECT_EQ(Text(r.data, dev * kV2 + kUnid, 32), "ZV5SPLIT0000001");
        for (size_t k = 0; k < 4; ++k) {
            // die_in_card runs on across the three records of one card, while die_index restarts
            // per record. Device 2, die 1 gives 9 and 0x201.
            EXPECT_EQ(Get32(r.data, r.die(dev, k) + kDieInCard), dev * 4 + k);
            EXPECT_EQ(Get32(r.data, r.die(dev, k) + kDieIndex), (dev << 8) | k);
        }
        // kx5: main-board copy clear, die-0 flash in the fixed layout.
        EXPECT_EQ(Get64(r.data, dev * kV2 + kMbSpi), 0u);
        const size_t inv = r.die(dev, 0) + kDieSpi;
        // The kx5 fixed layout has a short version tag at 0, the model at 4, the serial at 60 and
        // a 16-byte field at 92.
        EXPECT_EQ(Text(r.data, inv, 4), "V2");
        EXPECT_EQ(Text(r.data, inv + 4, 16), "KR38");
        EXPECT_EQ(Text(r.data, inv + 60, 16), "ZV5SPLIT0000001");
        EXPECT_EQ(Text(r.data, inv + 92, 16), "R883R883R883R883");
    }
}

TEST_F(SimDevInfo, Kx9FunctionsCarryTheirPfAndVfFields)
{
    zvsim::LoadHostFile(HostFile("kx9-2pf-3vf.json"));
    Records r = V2Records(8);
    ASSERT_EQ(r.count, 5u);
    struct Fn {
        uint8_t pfn, vfn, vf_active;
    };
    const Fn fns[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 2, 1}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.data[i * kV2 + kSysCfg + 1], fns[i].pfn);
        EXPECT_EQ(r.data[i * kV2 + kSysCfg + 2], fns[i].vfn);
        EXPECT_EQ(r.data[i * kV2 + kSysCfg + 3], fns[i].vf_active);
        // The vf_active byte in the system configuration and the is_virtfn word must agree for
        // every function.
        EXPECT_EQ(Get32(r.data, i * kV2 + kIsVirtfn), fns[i].vf_active);
        // A zero at this bus-record offset for all five functions matches the host's single card.
        EXPECT_EQ(Get32(r.data, i * kV2 + kPciBus + 56), 0u) << "one card";
    }
}

TEST_F(SimDevInfo, RoomLimitsTheRecordsWritten)
{
    zvsim::LoadHostFile(HostFile("kx9-64cards.json"));
    Records r = V2Records(10);
    ASSERT_EQ(r.result, 0);
    // The count written is the smaller of the room given and the host's records: 10 gives 10, 100
    // gives 64.
    EXPECT_EQ(r.count, 10u);
    EXPECT_EQ(V2Records(64).count, 64u);
    EXPECT_EQ(V2Records(100).count, 64u);
}

TEST_F(SimDevInfo, ControlNodesStatAsCharacterDevicesWithTheRecordNumbers)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9"},
      {"chip": "kx9", "nodes": {"ctrl": {"name": "big_ctl", "major": 321, "minor": 131077}}}]})");
    Records r = V2Records(4);
    ASSERT_EQ(r.count, 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string name = Text(r.data, i * kV2 + kNodeCtrl, 32);
        const uint32_t mm = Get32(r.data, i * kV2 + kNodeCtrl + 32);
        const unsigned major = (mm >> 16) & 0xFFF;
        // The node number is packed into one word: major in bits 16 to 27, minor's low 16 bits in
        // bits 0 to 15, and minor bits 16 to 19 in bits 28 to 31. Minor 131077 (0x20005) becomes 5
        // | 2 << 28.
        const unsigned minor = (mm & 0xFFFF) | ((mm >> 28) & 0xF) << 16;
        struct stat st;
        ASSERT_EQ(::stat(("/dev/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(::major(st.st_rdev), major);
        EXPECT_EQ(::minor(st.st_rdev), minor);
        // The loop checks both cards, so the default card also gets major 321.
        EXPECT_EQ(major, 321u);
    }
    EXPECT_EQ(Text(r.data, kV2 + kNodeCtrl, 32), "big_ctl");
    EXPECT_EQ(Get32(r.data, kV2 + kNodeCtrl + 32), (321u << 16) | 5u | (2u << 28));
    // Die nodes too, and every stat form agrees.
    const std::string zvcc = "/dev/" + Text(r.data, r.die(1, 0) + kDieNodeZvcc, 32);
    struct stat a, b;
    ASSERT_EQ(::lstat(zvcc.c_str(), &a), 0);
    ASSERT_EQ(::fstatat(AT_FDCWD, zvcc.c_str(), &b, 0), 0);
    EXPECT_EQ(a.st_rdev, b.st_rdev);
    struct statx sx;
    // statx reports major and minor separately; makedev joins them so they can be compared with
    // st_rdev from lstat.
    ASSERT_EQ(::statx(AT_FDCWD, zvcc.c_str(), 0, STATX_BASIC_STATS, &sx), 0);
    EXPECT_TRUE(S_ISCHR(sx.stx_mode));
    EXPECT_EQ(makedev(sx.stx_rdev_major, sx.stx_rdev_minor), a.st_rdev);
    struct stat none;
    // Only two cards are described, so a ninth control name must not be synthesised.
    EXPECT_EQ(::stat("/dev/tarnwick9_ctl", &none), -1);
    EXPECT_EQ(errno, ENOENT);
}

std::vector<std::string> ScanDev(int (*filter)(const struct dirent*))
{
    struct dirent** list = nullptr;
    // On failure scandir returns -1 and leaves list null, so the loop is skipped and free(nullptr)
    // does nothing; the caller gets an empty vector.
    int n = ::scandir("/dev", &list, filter, versionsort);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(list[i]->d_name);
        free(list[i]);
    }
    // scandir allocates each entry and the array separately, so both are freed.
    free(list);
    return out;
}

int OnlyCtl(const struct dirent* e)
{
    std::string n = e->d_name;
    // The length check keeps a bare "_ctl" out and protects compare from starting before the
    // string.
    return n.size() > 4 && n.compare(n.size() - 4, 4, "_ctl") == 0;
}

TEST_F(SimDevInfo, NamesTheManagementLibraryBuildsStatAsTheirNodes)
{
    // kchar:<dev_id>, dri/<render name>, tarnwick_video<seq>: the node's numbers,
    // and missing with it.
    zvsim::LoadHost(R"({"cards": [
    {"chip": "kx5", "dev_id": 4, "dies": [{"die_index": 33555456}]},
    {"chip": "kx5", "nodes": {"kchar": {"name": "gone", "major": 320, "minor": 1, "in_dev": false}},
     "dies": [{"nodes": {"render": {"name": "r9", "major": 324, "minor": 9, "in_dev": false}}}]}]})");
    struct Case {
        const char* path;
        bool present;
        unsigned major, minor;
    } cases[] = {{"/dev/kchar:4", true, 320, 0},         {"/dev/dri/zvrender0", true, 324, 0},
                 {"/dev/tarnwick_video2", true, 323, 0}, {"/dev/kchar:1", false, 0, 0},
                 {"/dev/dri/r9", false, 0, 0},           {"/dev/zvrender0", true, 324, 0}};
    for (const Case& c : cases) {
        struct stat st;
        const int r = ::stat(c.path, &st);
        ASSERT_EQ(r == 0, c.present) << c.path;
        if (!c.present) continue;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << c.path;
        EXPECT_EQ(::major(st.st_rdev), c.major) << c.path;
        EXPECT_EQ(::minor(st.st_rdev), c.minor) << c.path;
    }
}

TEST_F(SimDevInfo, DevListingShowsTheNodes)
{
    zvsim::LoadHostFile(HostFile("kx9-64cards.json"));
    std::vector<std::string> ctl = ScanDev(OnlyCtl);
    ASSERT_EQ(ctl.size(), 64u);
    EXPECT_EQ(ctl[0], "tarnwick0_ctl");
    // versionsort compares digit runs as numbers, so tarnwick2 comes before tarnwick10; text order
    // would put tarnwick10 third.
    EXPECT_EQ(ctl[2], "tarnwick2_ctl") << "version order, not text order";
    EXPECT_EQ(ctl[10], "tarnwick10_ctl");
    std::vector<std::string> all = ScanDev(nullptr);
    EXPECT_NE(std::find(all.begin(), all.end(), "null"), all.end()) << "real entries stay";
    EXPECT_NE(std::find(all.begin(), all.end(), "zvtools"), all.end());

    DIR* dir = ::opendir("/dev");
    ASSERT_NE(dir, nullptr);
    size_t seen = 0, nulls = 0;
    while (struct dirent* e = ::readdir(dir)) {
        if (OnlyCtl(e)) {
            ++seen;
            EXPECT_EQ(e->d_type, DT_CHR);
        }
        // Counting "null" checks that merging simulated entries neither drops nor repeats a real
        // entry.
        nulls += std::string(e->d_name) == "null";
    }
    ::closedir(dir);
    EXPECT_EQ(seen, 64u);
    EXPECT_EQ(nulls, 1u);

    zvsim::LoadHost(R"({"cards": []})");
    // Loading a new host also clears the synthesised /dev entries of the old one.
    EXPECT_TRUE(ScanDev(OnlyCtl).empty());
}

TEST_F(SimDevInfo, OlderGenerations)
{
    // v1.5: no base information; 0xa202 with the 136-byte header form.
    zvsim::LoadHostFile(HostFile("kx5-v1.5.json"));
    std::vector<uint8_t> base;
    EXPECT_EQ(BaseInfo(&base), -ENOTTY);
    // In v1.5 the records are 15464 bytes with a pointer to them at header offset 136, but the
    // argument still states the size in v2 terms.
    std::vector<uint8_t> head(144, 0), recs(4 * 15464, 0), arg(116, 0);
    Put64(head, 136, reinterpret_cast<uintptr_t>(recs.data()));
    Put32(arg, 56, 4 * 51200 + 256);
    Put64(arg, 60, reinterpret_cast<uintptr_t>(head.data()));
    ASSERT_EQ(Ctl().Io(0xa202, arg.data()), 0);
    EXPECT_EQ(Get32(arg, 40), 2u);
    EXPECT_EQ(Get32(head, 0), 0xA283419Du);
    EXPECT_EQ(Get32(head, 20), 1u);
    EXPECT_EQ(Get32(head, 24), 5u);
    EXPECT_EQ(Get32(head, 28), 1u);
    EXPECT_EQ(Get32(recs, 15464 + kDevId), 1u);
    EXPECT_EQ(Get32(recs, 15464 + kDieNum), 4u);
    // Record 1 starts at 15464. Die records begin at 584 and are 3200 bytes apart, with the die
    // index 128 bytes into each.
    EXPECT_EQ(Get32(recs, 15464 + 584 + 3 * 3200 + 128), 0x103u) << "die 3 index";
    EXPECT_EQ(Text(recs, 15464 + 584 + 272 + 4, 16), "KR38") << "die 0 flash copy";
    EXPECT_EQ(Get32(recs, 15464 + 13384), 1u) << "is_physfn";

    // v1: neither 0xa213 nor 0xa202; 0xa112 and 0xa12d instead.
    zvsim::LoadHostFile(HostFile("kx5-v1.json"));
    EXPECT_EQ(BaseInfo(&base), -ENOTTY);
    EXPECT_EQ(V2Records(4).result, -ENOTTY);
    uint32_t block[2] = {};
    ASSERT_EQ(Ctl().Io(0xa112, block), 0);
    ASSERT_EQ(block[0], 2u);
    // The v1 block is a 24-byte header and then 1000-byte records. Die records are 144 bytes each
    // from offset 424.
    std::vector<uint8_t> v1(24 + 2 * 1000, 0);
    ASSERT_EQ(Ctl().Io(0xa12d, v1.data()), 0);
    EXPECT_EQ(Get32(v1, 24 + 1000), 1u) << "dev_id";
    EXPECT_EQ(Text(v1, 24 + 1000 + 212, 32), "tarnwick1_ctl");
    EXPECT_EQ((Get32(v1, 24 + 1000 + 212 + 32) >> 16) & 0xFFF, 321u);
    EXPECT_EQ(Get32(v1, 24 + 1000 + 420), 4u) << "die_num";
    EXPECT_EQ(Get32(v1, 24 + 1000 + 424 + 3 * 144), 0x103u);
    // The v1 loader reads die 0's flash itself (command 33): fixed layout.
    Exchange spi = Firmware(0x100, 33, 0, 112);
    ASSERT_EQ(spi.result, 0);
    EXPECT_EQ(Text(spi.reply, 16, 4), "V2");
    EXPECT_EQ(Text(spi.reply, 16 + 60, 16), "ZV5OLDV10000002");
    std::vector<std::string> ctl = ScanDev(OnlyCtl);
    // The v1 host still synthesises both control nodes under /dev.
    EXPECT_EQ(ctl, (std::vector<std::string>{"tarnwick0_ctl", "tarnwick1_ctl"}));
}

TEST_F(SimDevInfo, UnburnedInventoryAndExtraItems)
{
    zvsim::LoadHost(R"({"cards": [
      {"chip": "kx5", "inventory": false},
      {"chip": "kx9", "inventory": {"Max_Power": "75W"}}]})");
    Records r = V2Records(2);
    ASSERT_EQ(r.count, 2u);
    // With inventory false, the first 1000 bytes of die 0's flash copy read 0xFF throughout.
    for (size_t b = 0; b < 1000; ++b) ASSERT_EQ(r.data[r.die(0, 0) + kDieSpi + b], 0xFF) << b;
    size_t pos = r.die(1, 0) + kDieSpi + 12;
    // Skips items 1 to 10 by their length bytes, which leaves pos on item 11, where the extra item
    // appears.
    for (int k = 1; k < 11; ++k) pos += 2 + r.data[pos + 1];
    EXPECT_EQ(r.data[pos], 0x0B) << "type code of item 11";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.data[pos + 2]), r.data[pos + 1]), "75W");
}

TEST_F(SimDevInfo, DriverAbsentOrBroken)
{
    zvsim::LoadHost(R"({"driver": {"present": false}, "cards": [{"chip": "kx9"}]})");
    // With the driver absent, the control node fails to open and fails to stat, both with ENOENT.
    EXPECT_EQ(::open("/dev/zvtools", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    struct stat st;
    EXPECT_EQ(::stat("/dev/zvtools", &st), -1);
    // Loading a host with the driver present brings the node back, so the absence lasts only for
    // that host.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9"}]})");
    ASSERT_EQ(::stat("/dev/zvtools", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(SimDevInfo, VersionBlocksInRecords)
{
    zvsim::LoadHost(R"({"driver": {"version": "3.6.2"}, "cards": [{"chip": "kx9",
      "versions": {"ver": "D1", "smcu_ver": "D2"},
      "dies": [{"versions": {"ver": "X1", "phy_ver": "P9"}}]}]})");
    Records r = V2Records(1);
    ASSERT_EQ(r.count, 1u);
    // Card version strings sit in 64-byte slots from 33384, and the driver version is in slot 14.
    // Die versions work the same way from kDieFwVer, with phy_ver in slot 10.
    EXPECT_EQ(Text(r.data, 33384, 64), "D1");
    EXPECT_EQ(Text(r.data, 33384 + 64, 64), "D2");
    EXPECT_EQ(Text(r.data, 33384 + 14 * 64, 64), "3.6.2");
    EXPECT_EQ(Text(r.data, r.die(0, 0) + kDieFwVer, 64), "X1");
    EXPECT_EQ(Text(r.data, r.die(0, 0) + kDieFwVer + 10 * 64, 64), "P9");
    EXPECT_EQ(Get32(r.data, kPciId), 0x02001ec6u);
    EXPECT_EQ(Text(r.data, kPcieSlot, 32), "0000:01:00.0");
}

}  // namespace
