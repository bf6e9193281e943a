// The runtime node's operator, stream and die-to-die requests, issued with
// records laid out byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim_support.h"

namespace {

using simtest::Get32;
using simtest::Get64;
using simtest::Put32;
using simtest::Put64;

// The request codes, each handed unchanged to ioctl with a record built below: Register takes 40
// bytes, Unregister 24, a load 56, and a run, an output or a die-to-die copy 32.
constexpr unsigned long kRegister = 0xc0285685, kUnregister = 0xc0185686, kLoad = 0xc0385687;
constexpr unsigned long kRun = 0x40205603, kOut = 0xc0205611, kDie2Die = 0x40205613;
// Run blocks are named in the firmware's view, and their bytes are written here plus the same
// offset, so block 0x80000100 is card address 0x01000100.
constexpr uint64_t kStreamBank = 0x01000000;  // zone 0, bank 0; firmware entry 0x80000000

// An open descriptor of /dev/zvcc<n>: requests and the die's card memory.
class Node {
public:
    // A failed open leaves fd_ negative; the destructor then skips the close, and most tests check
    // fd() before use.
    explicit Node(int n) : fd_(::open(("/dev/zvcc" + std::to_string(n)).c_str(), O_RDWR)) {}
    ~Node()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is deleted so that only one Node ever closes a given descriptor.
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    int fd() const { return fd_; }
    // The node writes its answer into rec in place, so callers read reply fields from the same
    // vector; failures come back as the negated errno, which the tests compare with -EINVAL and
    // the like.
    int Io(unsigned long request, std::vector<uint8_t>& rec) const
    {
        int r = ::ioctl(fd_, request, rec.data());
        return r < 0 ? -errno : r;
    }
    // pwrite's offset is the card-memory address; a short write fails the test, but ASSERT leaves
    // only this helper and not the calling test.
    void Write(uint64_t addr, const std::vector<uint8_t>& bytes) const
    {
        ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(addr)),
                  static_cast<ssize_t>(bytes.size()));
    }
    // A short read is recorded as a failure, and the value-initialised buffer is still returned,
    // so unread bytes stay zero.
    std::vector<uint8_t> Read(uint64_t addr, size_t n) const
    {
        std::vector<uint8_t> b(n);
        EXPECT_EQ(::pread(fd_, b.data(), n, static_cast<off_t>(addr)), static_cast<ssize_t>(n));
        return b;
    }

private:
    int fd_;
};

// The record holds the kind at 0, the id at 4, a fixed word at 16 and the image size at 32; the
// node answers with the status at 20 and the placement at 24.
std::vector<uint8_t> Register(uint32_t kind, uint32_t id0, uint64_t size)
{
    std::vector<uint8_t> r(40, 0);
    Put32(r, 0, kind);
    Put32(r, 4, id0);
    Put32(r, 16, 0xabcd);
    Put64(r, 32, size);
    return r;
}

// This uses the same kind, id and fixed-word layout as Register, without a size, in 24 bytes.
std::vector<uint8_t> Unregister(uint32_t kind, uint32_t id0)
{
    std::vector<uint8_t> r(24, 0);
    Put32(r, 0, kind);
    Put32(r, 4, id0);
    Put32(r, 16, 0xabcd);
    return r;
}

// The VDSP index is at 0, the stream id at 8 and the block address, in the firmware view, at 16.
std::vector<uint8_t> RunRecord(uint32_t vdsp, uint32_t stream, uint32_t block)
{
    std::vector<uint8_t> r(32, 0);
    Put32(r, 0, vdsp);
    Put32(r, 8, stream);
    Put32(r, 16, block);
    return r;
}

// Only the stream id is set; a reply fills the block at 16, a word at 20 and the run's result at
// 24.
std::vector<uint8_t> Out(uint32_t stream)
{
    std::vector<uint8_t> r(32, 0);
    Put32(r, 8, stream);
    return r;
}

// A run is refused unless these bytes sit at its block.
std::vector<uint8_t> Magic() { return {0x23, 0x24, 0x25, 0x26}; }

// The host has one kx5 card with one die at die_index 256, whose runtime_node object is node;
// extra goes after the cards array, so it must start with a comma.
std::string OneDie(const std::string& node, const std::string& extra = "")
{
    return R"({"cards": [{"chip": "kx5", "dies": [{"die_index": 256, "runtime_node": )" + node + "}]}]" + extra + "}";
}

class SimZvccRequests : public testing::Test {
protected:
    // Every test here needs the preloaded simulator and stops at setup without it.
    void SetUp() override { ASSERT_TRUE(zvsim::Available()); }
};

TEST_F(SimZvccRequests, OperatorsTakeAlignedPlacesInTheirZoneAndLoadTheCallersBytes)
{
    zvsim::LoadHost(OneDie(R"({"register_status": 3})"));
    Node node(0);
    ASSERT_GE(node.fd(), 0);
    // Kind 0 in zone 2 (0x08000000 +64 MiB), kind 1 in zone 4 (0x0C000000 +64 MiB).
    std::vector<uint8_t> a = Register(0, 1, 0x12345), b = Register(0, 2, 0x100), c = Register(1, 1, 0x100);
    // Each reply is written into its own record, so a, b and c keep their placements.
    ASSERT_EQ(node.Io(kRegister, a), 0);
    ASSERT_EQ(node.Io(kRegister, b), 0);
    ASSERT_EQ(node.Io(kRegister, c), 0);
    EXPECT_EQ(Get32(a, 20), 3u);  // the status the description asks for
    const uint64_t pa = Get64(a, 24), pb = Get64(b, 24), pc = Get64(c, 24);
    EXPECT_EQ(pa, 0x08000000u);
    // a's size 0x12345 rounds up to 0x20000, so b lands at 0x08000000 + 0x20000.
    EXPECT_EQ(pb, 0x08020000u);  // after the first image, 64 KiB aligned
    // Kind 1 starts at the base of its own zone, whatever kind 0 has taken.
    EXPECT_EQ(pc, 0x0C000000u);
    // The same id again answers its place; a larger image does not fit it.
    std::vector<uint8_t> again = Register(0, 1, 0x100), larger = Register(0, 1, 0x20000);
    // A second registration of id 1 with a smaller image is accepted and reports a's address.
    ASSERT_EQ(node.Io(kRegister, again), 0);
    EXPECT_EQ(Get64(again, 24), pa);
    EXPECT_EQ(node.Io(kRegister, larger), -EINVAL);
    // The cases are an unknown kind 2, a zero size, and a size of 0x8000000 (128 MiB, past a 64
    // MiB zone); only a nonzero result is required, not a particular errno.
    for (auto bad : {Register(2, 9, 0x100), Register(0, 9, 0), Register(0, 9, 0x8000000)}) {
        EXPECT_NE(node.Io(kRegister, bad), 0);
    }

    // The trace is cleared so that the search below sees only this load.
    zvsim::ClearTrace();
    // The length is 4099 bytes, an odd size, and i*7+1 wraps modulo 256 so that a misplaced byte
    // shows.
    std::vector<uint8_t> bytes(0x1003);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    // The load record holds the operator address at 16, the length at 20, a pointer into this
    // process at 24, the card destination at 32 and the word 2 at 40.
    std::vector<uint8_t> load(56, 0);
    Put32(load, 8, 0);
    Put32(load, 16, 0x87654321);
    Put32(load, 20, static_cast<uint32_t>(bytes.size()));
    Put64(load, 24, reinterpret_cast<uintptr_t>(bytes.data()));
    Put64(load, 32, pb);
    Put32(load, 40, 2);
    ASSERT_EQ(node.Io(kLoad, load), 0);
    // The node fills in the caller's process id at offset 4.
    EXPECT_EQ(Get32(load, 4), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(node.Read(pb, bytes.size()), bytes);
    const std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("op_addr=0x87654321"), std::string::npos) << trace;
    // The trace prints pb without leading zeros.
    EXPECT_NE(trace.find("dst=0x8020000"), std::string::npos) << trace;

    // An unreadable source fails like the kernel's copy, and nothing is written.
    std::vector<uint8_t> unreadable = load;
    // The source is address 0x10 and the destination pc, where nothing was loaded, so still
    // reading zeros there shows the failed load wrote nothing.
    Put64(unreadable, 24, 0x10);
    Put64(unreadable, 32, pc);
    EXPECT_EQ(node.Io(kLoad, unreadable), -EFAULT);
    EXPECT_EQ(node.Read(pc, 4), std::vector<uint8_t>(4, 0));
    std::vector<uint8_t> past_memory = load;
    // 4099 bytes starting 16 bytes below 4 GiB run past the end of card memory.
    Put64(past_memory, 32, 0x100000000ull - 0x10);
    EXPECT_EQ(node.Io(kLoad, past_memory), -EINVAL);

    // Unregistration frees the place for the next image; twice is refused.
    std::vector<uint8_t> ua = Unregister(0, 2), ua2 = Unregister(0, 2), d = Register(0, 3, 0x100);
    // Freeing id 2 releases b's place at pb.
    EXPECT_EQ(node.Io(kUnregister, ua), 0);
    EXPECT_EQ(node.Io(kUnregister, ua2), -ENOENT);
    ASSERT_EQ(node.Io(kRegister, d), 0);
    // The next image of kind 0 takes the freed place instead of moving past it.
    EXPECT_EQ(Get64(d, 24), pb);
}

TEST_F(SimZvccRequests, RunsQueueOneFinalOutputPerRunForTheirId)
{
    // Every output then carries 42 as its result, and the 1 ms wait keeps the empty polls short.
    zvsim::LoadHost(OneDie(R"({"run_result": 42, "out_wait_ms": 1})"));
    Node node(0);
    node.Write(kStreamBank + 0x100, Magic());
    node.Write(kStreamBank + 0x200, Magic());
    zvsim::ClearTrace();
    // r3 uses a stream id with the top bit set, so its output is queued under a separate id from
    // stream 7's.
    std::vector<uint8_t> r1 = RunRecord(1, 7, 0x80000100), r2 = RunRecord(3, 7, 0x80000200),
                         r3 = RunRecord(0, 0x80000001, 0x80000100);
    ASSERT_EQ(node.Io(kRun, r1), 0);
    ASSERT_EQ(node.Io(kRun, r2), 0);
    ASSERT_EQ(node.Io(kRun, r3), 0);
    EXPECT_NE(zvsim::Trace().find("block=0x80000100"), std::string::npos) << zvsim::Trace();
    // Each id's outputs in submission order; another id's output stays queued.
    for (uint32_t block : {0x80000100u, 0x80000200u}) {
        std::vector<uint8_t> o = Out(7);
        ASSERT_EQ(node.Io(kOut, o), 0);
        EXPECT_EQ(Get32(o, 8), 7u);
        EXPECT_EQ(Get32(o, 16), block);
        // Each output of these runs carries -1 at offset 20.
        EXPECT_EQ(static_cast<int32_t>(Get32(o, 20)), -1);
        EXPECT_EQ(Get32(o, 24), 42u);
    }
    std::vector<uint8_t> none = Out(7), tagged = Out(0x80000001);
    // Both stream 7 outputs are taken, so a third poll finds none after the 1 ms wait, while r3's
    // output is still waiting under its own id.
    EXPECT_EQ(node.Io(kOut, none), -EAGAIN);
    ASSERT_EQ(node.Io(kOut, tagged), 0);
    EXPECT_EQ(Get32(tagged, 8), 0x80000001u);

    // Refused: no magic at the block, a block outside zone 0's bank 0, a VDSP
    // index past the die's cores.
    for (auto bad : {RunRecord(0, 7, 0x80000300), RunRecord(0, 7, 0x7FFFFFF0), RunRecord(0, 7, 0x83000000),
                     RunRecord(4, 7, 0x80000100)}) {
        // Each refusal queues nothing, which the empty poll afterwards confirms.
        EXPECT_EQ(node.Io(kRun, bad), -EINVAL);
    }
    std::vector<uint8_t> left = Out(7);
    EXPECT_EQ(node.Io(kOut, left), -EAGAIN);
}

TEST_F(SimZvccRequests, OutputsWaitForTheRunDelayAndDieFaultsRefuseOrDropRuns)
{
    // An output waits for its run's delay: a short output wait gives up first.
    zvsim::LoadHost(OneDie(R"({"run_delay_ms": 10000, "out_wait_ms": 1})"));
    {
        // Each Node is scoped so that its descriptor closes before the next LoadHost replaces the
        // host.
        Node node(0);
        node.Write(kStreamBank, Magic());
        std::vector<uint8_t> r = RunRecord(0, 5, 0x80000000), o = Out(5);
        ASSERT_EQ(node.Io(kRun, r), 0);
        // The 10 s run delay outlasts the 1 ms output wait, so the poll gives up with EAGAIN.
        EXPECT_EQ(node.Io(kOut, o), -EAGAIN);
    }
    zvsim::LoadHost(OneDie(R"({"run_delay_ms": 1, "out_wait_ms": 5000})"));
    {
        Node node(0);
        node.Write(kStreamBank, Magic());
        std::vector<uint8_t> r = RunRecord(0, 5, 0x80000000), o = Out(5);
        ASSERT_EQ(node.Io(kRun, r), 0);
        // The 1 ms delay ends well within the 5 s wait, so the output arrives.
        EXPECT_EQ(node.Io(kOut, o), 0);
    }
    // First run refused with EBUSY, second dropped, third answered.
    zvsim::LoadHost(OneDie(R"({"out_wait_ms": 1})", R"(, "faults": [
      {"request": "0x40205603", "die_index": 256, "errno": 16, "count": 1},
      {"request": "0x40205603", "die_index": 256, "reply": "dropped", "count": 1}])"));
    Node node(0);
    node.Write(kStreamBank, Magic());
    std::vector<uint8_t> r = RunRecord(0, 5, 0x80000000), o = Out(5);
    // The faults apply to the run request code (kRun's value) in order: errno 16 comes back as
    // -EBUSY once.
    EXPECT_EQ(node.Io(kRun, r), -EBUSY);
    // The dropped fault accepts the run but queues no output, so the next poll finds nothing.
    EXPECT_EQ(node.Io(kRun, r), 0);
    EXPECT_EQ(node.Io(kOut, o), -EAGAIN);
    EXPECT_EQ(node.Io(kRun, r), 0);
    // With both one-time faults used up, the third run is answered normally.
    EXPECT_EQ(node.Io(kOut, o), 0);
}

TEST_F(SimZvccRequests, DieToDieCopiesMoveBytesBothWays)
{
    // Two empty die descriptions give two nodes, 0 and 1, on one card.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "dies": [{}, {}]}]})");
    Node a(0), b(1);
    ASSERT_GE(a.fd(), 0);
    ASSERT_GE(b.fd(), 0);
    // The record holds the remote die at 0, the size at 4 and the direction at 8, plus two 40-bit
    // little-endian addresses, local at bytes 10 to 14 and remote at 15 to 19; local 0x20000010
    // becomes 10 00 00 20 00.
    auto record = [](uint32_t remote, uint32_t size, uint8_t dir, uint64_t local, uint64_t far) {
        std::vector<uint8_t> r(32, 0);
        Put32(r, 0, remote);
        Put32(r, 4, size);
        r[8] = dir;
        for (int i = 0; i < 5; ++i) {
            r[10 + i] = static_cast<uint8_t>(local >> (8 * i));
            r[15 + i] = static_cast<uint8_t>(far >> (8 * i));
        }
        return r;
    };
    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i ^ 0x5a);
    a.Write(0x20000010, bytes);
    // Direction 1 copies from local die a to remote die 1.
    std::vector<uint8_t> out = record(1, 3000, 1, 0x20000010, 0x30000020);
    ASSERT_EQ(a.Io(kDie2Die, out), 0);
    EXPECT_EQ(b.Read(0x30000020, bytes.size()), bytes);
    // Back: remote to local.
    std::vector<uint8_t> back = record(1, 1000, 0, 0x40000000, 0x30000020);
    ASSERT_EQ(a.Io(kDie2Die, back), 0);
    EXPECT_EQ(a.Read(0x40000000, 1000), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000));
    // The cases are an absent die 7, direction 2, a zero size, a local range crossing 4 GiB, and
    // the largest 40-bit remote address.
    for (auto bad : {record(7, 16, 1, 0, 0), record(1, 16, 2, 0, 0), record(1, 0, 1, 0, 0),
                     record(1, 0x20, 1, 0xFFFFFFF0, 0), record(1, 0x20, 1, 0, 0xFFFFFFFFFFull)}) {
        EXPECT_EQ(a.Io(kDie2Die, bad), -EINVAL);
    }
}

}  // namespace
