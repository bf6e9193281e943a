/*
 * Gives each die a sparse card memory and a slot of extra state, and keeps those slots in one
 * process-wide table. Card memory is stored in fixed-size pages, keyed by page number, that are
 * allocated zero-filled on first write, so bytes never written read back as zero. The table
 * belongs to one host runtime at a time. When the Sim's current runtime is a different or replaced
 * host, the table is cleared before ExtraOf or HostExtraOf hands out a slot. Both functions create
 * the slot they are asked for on first use.
 */
#include "die_extra.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <map>

namespace zvsim {

// Pages come from calloc in Write, so they are released with free to match.
void CardMemory::FreePage::operator()(uint8_t* p) const { std::free(p); }

void CardMemory::Read(uint64_t addr, void* dst, size_t n)
{
    auto* out = static_cast<uint8_t*>(dst);
    std::lock_guard<std::mutex> lock(mu_);
    while (n > 0) {
        // The address is split into a page number and an offset within it. take is the number of
        // bytes left in that page, so a copy that crosses a page boundary is done in per-page
        // chunks.
        uint64_t page = addr / kPage;
        size_t off = static_cast<size_t>(addr % kPage);
        size_t take = std::min<size_t>(n, kPage - off);
        auto it = pages_.find(page);
        if (it == pages_.end()) {
            // A page that was never written reads as zeros, and Read never allocates one.
            std::memset(out, 0, take);
        } else {
            std::memcpy(out, it->second.get() + off, take);
        }
        out += take;
        addr += take;
        n -= take;
    }
}

void CardMemory::Write(uint64_t addr, const void* src, size_t n)
{
    const auto* in = static_cast<const uint8_t*>(src);
    std::lock_guard<std::mutex> lock(mu_);
    while (n > 0) {
        uint64_t page = addr / kPage;
        size_t off = static_cast<size_t>(addr % kPage);
        size_t take = std::min<size_t>(n, kPage - off);
        // operator[] inserts an empty pointer for a new page number. calloc then gives a zeroed
        // page, so the parts of the page this write does not cover read as zero.
        std::unique_ptr<uint8_t, FreePage>& p = pages_[page];
        if (!p) {
            p.reset(static_cast<uint8_t*>(std::calloc(1, kPage)));
            // Chunks copied before this failure stay written.
            if (!p) throw std::bad_alloc();
        }
        std::memcpy(p.get() + off, in, take);
        in += take;
        addr += take;
        n -= take;
    }
}

namespace {

struct ExtraTable {
    std::mutex mu;
    // host is compared by address only. owner catches the case where the runtime was replaced: a
    // new runtime at the same address still expires the old weak pointer.
    const HostRuntime* host = nullptr;
    std::weak_ptr<HostRuntime> owner;
    std::map<uint32_t, std::shared_ptr<DieExtra>> dies;
    std::shared_ptr<DieExtra> host_extra;
};

ExtraTable& Table()
{
    // The table is allocated once and never deleted.
    static auto* t = new ExtraTable;
    return *t;
}

// The table of `rt`, locked by the caller: a different (or replaced) host
// starts with fresh state.
ExtraTable& TableOf(HostRuntime& rt)
{
    ExtraTable& t = Table();
    // The reset happens only when rt is the Sim's current runtime. Otherwise the table is returned
    // as it is.
    if (t.host != &rt || t.owner.expired()) {
        std::shared_ptr<HostRuntime> cur = Sim::Get().Current();
        if (cur.get() == &rt) {
            // Clearing drops only the table's references. A DieExtra still held by a caller
            // through its shared_ptr stays alive.
            t.dies.clear();
            t.host_extra.reset();
            t.host = &rt;
            t.owner = cur;
        }
    }
    return t;
}

}  // namespace

std::shared_ptr<DieExtra> ExtraOf(HostRuntime& rt, uint32_t die_index)
{
    std::lock_guard<std::mutex> lock(Table().mu);
    std::shared_ptr<DieExtra>& e = TableOf(rt).dies[die_index];
    // The slot is made on first lookup of any index, whether or not a die with that index exists.
    if (!e) e = std::make_shared<DieExtra>();
    return e;
}

std::shared_ptr<DieExtra> HostExtraOf(HostRuntime& rt)
{
    std::lock_guard<std::mutex> lock(Table().mu);
    std::shared_ptr<DieExtra>& e = TableOf(rt).host_extra;
    if (!e) e = std::make_shared<DieExtra>();
    return e;
}

}  // namespace zvsim
