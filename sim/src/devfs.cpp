#include "devfs.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "runtime.h"

namespace zvsim {
namespace {

// The same node under another name (the node's numbers and presence).
NodeSpec Alias(const NodeSpec& node, std::string name)
{
    NodeSpec a = node;
    a.name = std::move(name);
    return a;
}

// Every node a host exposes under /dev: the control node and the nodes of
// each record and die, then the names the management library builds for
// them: "kchar:<dev_id>" for the card's kchar node, "dri/<render name>" for a
// die's render node and "tarnwick_video<seq>" (seq: the die index's top byte)
// for its video node.
template <typename Fn>
void ForEachNode(const Host& host, Fn fn)
{
    if (!host.driver.present) return;
    fn(NodeSpec{"zvtools", kZvtoolsMajor, kZvtoolsMinor});
    for (const DeviceSpec& d : host.devices) {
        fn(d.kchar);
        fn(d.tools);
        fn(d.ctrl);
        fn(d.version);
        for (const DieSpec& die : d.dies) {
            fn(die.zvcc);
            fn(die.render);
            fn(die.video);
            fn(die.zv_video);
            fn(die.drm_render);
            fn(die.drm_card);
        }
    }
    for (const DeviceSpec& d : host.devices) {
        fn(Alias(d.kchar, "kchar:" + std::to_string(d.dev_id)));
        for (const DieSpec& die : d.dies) {
            fn(Alias(die.render, "dri/" + die.render.name));
            fn(Alias(die.video, "tarnwick_video" + std::to_string(die.die_index >> 24)));
        }
    }
}

}  // namespace

void FillCharStat(uint32_t major, uint32_t minor, struct stat* st)
{
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    st->st_nlink = 1;
    st->st_rdev = makedev(major, minor);
    st->st_dev = makedev(0, 5);
    st->st_ino = 0x7a000000u + ((major & 0xFFF) << 12) + (minor & 0xFFF);
    st->st_blksize = 4096;
    st->st_uid = 0;
    st->st_gid = 0;
}

bool IsDevDir(const char* path)
{
    return path != nullptr && (std::strcmp(path, "/dev") == 0 || std::strcmp(path, "/dev/") == 0);
}

bool DevStat(const char* path, struct stat* st)
{
    if (path == nullptr || std::strncmp(path, "/dev/", 5) != 0) return false;
    std::shared_ptr<HostRuntime> rt = Sim::Get().Current();
    if (!rt) return false;
    // Name -> the first node of that name (the first decides; one left out of
    // /dev is not answered, so its stat fails as for any missing path). Built
    // once per host: a tool stats a node per card.
    struct Answer {
        bool in_dev;
        uint32_t major, minor;
    };
    static std::mutex mutex;
    static std::weak_ptr<HostRuntime> indexed;
    static std::unordered_map<std::string, Answer> index;
    Answer a{};
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (indexed.lock() != rt) {
            index.clear();
            ForEachNode(rt->host(), [&](const NodeSpec& n) {
                index.emplace(n.name, Answer{n.in_dev, n.dev_major.value_or(n.major), n.dev_minor.value_or(n.minor)});
            });
            indexed = rt;
        }
        auto it = index.find(path + 5);
        if (it == index.end()) return false;
        a = it->second;
    }
    if (!a.in_dev) return false;
    FillCharStat(a.major, a.minor, st);
    return true;
}

bool MatchNumberedPath(const char* path, const char* prefix, uint32_t* number)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(path, prefix, n) != 0 || path[n] == '\0') return false;
    uint64_t v = 0;
    for (const char* p = path + n; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || v > 0xFFFFFFF) return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    *number = static_cast<uint32_t>(v);
    return true;
}

std::vector<std::string> DevEntries()
{
    std::vector<std::string> out;
    std::shared_ptr<HostRuntime> rt = Sim::Get().Current();
    if (!rt) return out;
    ForEachNode(rt->host(), [&](const NodeSpec& n) {
        if (n.in_dev && n.name.find('/') == std::string::npos) out.push_back(n.name);
    });
    return out;
}

}  // namespace zvsim
