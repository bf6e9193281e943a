// Card attributes that the capacity commands read from device nodes: the AIC
// membership used by "topo", the extended-die flag checked by "pcie" and the
// GPU memory size that "dmon" measures graphics memory against.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "zvtools_hardware.h"

namespace {

struct NodeCase {
    const char* name;
    enum Kind { Record, Slot, Assembled } kind;
    uint32_t boardType;
    uint32_t multiRecord;  // assembled cards only
    bool aic;
    bool extended;
};

// Builds a node of the given kind from a record carrying the board type and a
// GPU heap region of heapSize bytes.
std::unique_ptr<zvtools::CDevice> MakeNode(const NodeCase& c, uint64_t heapSize)
{
    std::unique_ptr<zvtools::CDevice> node;
    switch (c.kind) {
        case NodeCase::Record: {
            std::unique_ptr<zvtools_v2_device_info_u> r(new zvtools_v2_device_info_u());
            r->info.board_type = c.boardType;
            r->info.ddr_info.entry[7].size = heapSize;
            node.reset(new zvtools::CDevice(r.get()));
            break;
        }
        case NodeCase::Slot: {
            std::unique_ptr<zvtools_v2_devfn_info> s(new zvtools_v2_devfn_info());
            s->valid = 1;
            s->card_index = 3;
            s->info.board_type = c.boardType;
            s->info.ddr_info.entry[7].size = heapSize;
            node.reset(new zvtools::CDevice(s.get()));
            break;
        }
        case NodeCase::Assembled: {
            std::unique_ptr<zvtools_v2_device_info_die_num_ext> e(new zvtools_v2_device_info_die_num_ext());
            e->board_type = c.boardType;
            e->multi_record = c.multiRecord;
            e->card_index = 1;
            e->ddr_info.entry[7].size = heapSize;
            node.reset(new zvtools::CDevice(e.get()));
            break;
        }
    }
    return node;
}

TEST(CardAttributes, AicMembershipAndExtendedDieFlagPerNodeKind)
{
    const NodeCase cases[] = {
        {"kx9 function slot", NodeCase::Slot, 1, 0, true, false},
        {"kx5 function slot", NodeCase::Slot, 0, 0, false, false},
        {"kx9 record", NodeCase::Record, 1, 0, true, false},
        {"kx5 record", NodeCase::Record, 0, 0, false, false},
        // An assembled kx5 card is never a board member; only a card made of
        // several records carries the extended-die flag, whatever its die count.
        {"kx5 card from one record", NodeCase::Assembled, 0, 0, false, false},
        {"kx5 card from several records", NodeCase::Assembled, 0, 1, false, true},
    };
    for (const NodeCase& c : cases) {
        std::unique_ptr<zvtools::CDevice> node = MakeNode(c, 0);
        EXPECT_EQ(node->IsAicMember(), c.aic) << c.name;
        EXPECT_EQ(node->IsExtendedDie(), c.extended) << c.name;
        node->DeInit();
    }
}

TEST(CardAttributes, GpuMemorySizeIsTheGpuHeapRegionOfEveryNodeKind)
{
    const NodeCase cases[] = {
        {"record", NodeCase::Record, 1, 0, false, false},
        {"function slot", NodeCase::Slot, 1, 0, false, false},
        {"assembled card", NodeCase::Assembled, 0, 1, false, false},
    };
    for (const NodeCase& c : cases) {
        for (uint64_t size : {uint64_t{0}, uint64_t{1} << 32, uint64_t{3000}}) {
            std::unique_ptr<zvtools::CDevice> node = MakeNode(c, size);
            EXPECT_EQ(node->GetGpuMemSize(), size) << c.name;
            node->DeInit();
        }
    }
}

TEST(CardAttributes, EmptyNodeHasNoAttributes)
{
    zvtools::CDevice node(static_cast<const zvtools_v2_device_info_u*>(nullptr));
    EXPECT_FALSE(node.IsAicMember());
    EXPECT_FALSE(node.IsExtendedDie());
    EXPECT_EQ(node.GetGpuMemSize(), 0u);
    node.Init();
    node.DeInit();
}

}  // namespace
