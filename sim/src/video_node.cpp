// The video driver's nodes of each die: the card video node, the DRM render
// node and the DRM primary node (video_node.h). Opening one gives a
// duplicate of the die's register space; the requests are the rows of
// video_drm.cpp (standard DRM) and video_zuvuri.cpp (the Zuvuri driver's).
#include "video_node.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "devfs.h"
#include "real.h"
#include "zvcc_node.h"

namespace zvsim {

VideoDie::VideoDie(int fd, const VideoNodeSpec& spec) : regs(fd)
{
    for (const VideoBufferSpec& b : spec.buffers) {
        objects[b.handle] = Object{b.size, b.address, b.name, b.busy};
        if (b.name != 0) names[b.name] = b.handle;
        next_handle = std::max(next_handle, b.handle + 1);
        next_name = std::max(next_name, b.name + 1);
        if (b.meta_buffer != 0) {
            Meta m;
            m.desc[2] = b.meta_key;
            m.desc[3] = b.meta_slot * 176;
            m.buffer = b.meta_buffer;
            metas[b.handle] = m;
        }
    }
}

VideoDie::~VideoDie() { real::close(regs); }

namespace {

// The register space is sparse: windows anywhere below 4 GiB map.
constexpr off_t kRegisterSpace = off_t{1} << 32;

// One kind of video node: its path prefix (under /dev) and the die's record of it.
struct VideoKind {
    const char* prefix;  // after "/dev/"
    NodeSpec DieSpec::*spec;
};
const VideoKind kVideo = {"zv_video", &DieSpec::zv_video};
const VideoKind kRender = {"dri/renderD", &DieSpec::drm_render};
const VideoKind kCard = {"dri/card", &DieSpec::drm_card};

// The die whose node of this kind is named <prefix><number> and is present.
const DieSpec* DieOfNode(const Host& host, const VideoKind& kind, uint32_t number)
{
    const std::string name = kind.prefix + std::to_string(number);
    for (const DeviceSpec& d : host.devices) {
        for (const DieSpec& die : d.dies) {
            const NodeSpec& n = die.*kind.spec;
            if (n.name == name) return n.in_dev ? &die : nullptr;
        }
    }
    return nullptr;
}

template <const VideoKind& K>
bool Match(const char* path, uint32_t* minor)
{
    return MatchNumberedPath(path, (std::string("/dev/") + K.prefix).c_str(), minor);
}

template <const VideoKind& K>
int Open(HostRuntime& rt, uint32_t minor, int flags)
{
    const DieSpec* die = DieOfNode(rt.host(), K, minor);
    if (die == nullptr) return -ENOENT;
    int err = 0;
    std::shared_ptr<VideoDie> video = VideoOf(rt, die->ai_id, &err);
    if (!video) return -err;
    const int fd = fcntl(video->regs, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    return fd < 0 ? -errno : fd;
}

// The descriptor's die and the numbers stat shows for its path.
template <const VideoKind& K>
void Bind(HostRuntime& rt, uint32_t minor, FdState& st)
{
    const DieSpec* die = DieOfNode(rt.host(), K, minor);
    if (die == nullptr) return;
    const NodeSpec& n = die->*K.spec;
    st.die = die->ai_id;
    st.own_numbers = true;
    st.rdev_major = n.dev_major.value_or(n.major);
    st.rdev_minor = n.dev_minor.value_or(n.minor);
}

const NodeType kVideoNode = {"zv_video", Match<kVideo>, Open<kVideo>, true, Bind<kVideo>};
const NodeType kRenderNode = {"renderD", Match<kRender>, Open<kRender>, true, Bind<kRender>};
const NodeType kCardNode = {"card", Match<kCard>, Open<kCard>, true, Bind<kCard>};
const NodeRegistrar kRegisterVideo(&kVideoNode);
const NodeRegistrar kRegisterRender(&kRenderNode);
const NodeRegistrar kRegisterCard(&kCardNode);

}  // namespace

std::shared_ptr<VideoDie> VideoOf(HostRuntime& rt, uint32_t ai_id, int* err)
{
    const DieSpec* die = DieAt(rt.host(), ai_id);
    if (die == nullptr) {
        *err = ENODEV;
        return nullptr;
    }
    DieState& s = rt.State(*die);
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.video) {
        const int fd = MemoryFile(("zv_video" + std::to_string(ai_id)).c_str(), kRegisterSpace, true);
        if (fd < 0) {
            *err = -fd;
            return nullptr;
        }
        s.video = std::make_shared<VideoDie>(fd, die->video_node);
    }
    return s.video;
}

}  // namespace zvsim
