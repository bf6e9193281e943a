// The standard DRM requests of the render and primary nodes: version (the
// die's driver name, default "tarnwick"), magic and authentication. Failures
// are injected by request number like every other request.
#include <drm.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "handler_util.h"
#include "video_node.h"
#include "zvcc_node.h"

namespace zvsim {
namespace {

const DieSpec& DrmDieOf(const Call& call)
{
    const DieSpec* die = DieAt(call.rt.host(), call.fds.die);
    if (die == nullptr) throw std::runtime_error("no die behind the video node");
    return *die;
}

std::shared_ptr<VideoDie> Video(const Call& call)
{
    int err = 0;
    std::shared_ptr<VideoDie> v = VideoOf(call.rt, call.fds.die, &err);
    if (!v) throw std::runtime_error("no video state: " + std::string(std::strerror(err)));
    return v;
}

// One text of the version answer: as much as the caller's buffer holds, and
// its full length.
void PutText(const std::string& text, __kernel_size_t* len, char* buf)
{
    if (buf != nullptr && *len > 0) std::memcpy(buf, text.data(), std::min<size_t>(*len, text.size()));
    *len = text.size();
}

int Version(Call& call)
{
    drm_version v;
    if (!ReadArg(call, &v)) return -EFAULT;
    const VideoNodeSpec& spec = DrmDieOf(call).video_node;
    v.version_major = static_cast<int>(spec.version[0]);
    v.version_minor = static_cast<int>(spec.version[1]);
    v.version_patchlevel = static_cast<int>(spec.version[2]);
    PutText(spec.driver, &v.name_len, v.name);
    PutText(spec.date, &v.date_len, v.date);
    PutText(spec.desc, &v.desc_len, v.desc);
    WriteArg(call, v);
    call.Field("driver=" + spec.driver);
    return 0;
}

int GetMagic(Call& call)
{
    if (call.arg == nullptr) return -EFAULT;
    std::shared_ptr<VideoDie> v = Video(call);
    drm_auth a{};
    {
        std::lock_guard<std::mutex> lock(v->mu);
        a.magic = v->next_magic++;
        v->magics.insert(a.magic);
    }
    WriteArg(call, a);
    call.Field("magic=" + Hex(a.magic));
    return 0;
}

int AuthMagic(Call& call)
{
    drm_auth a;
    if (!ReadArg(call, &a)) return -EFAULT;
    call.Field("magic=" + Hex(a.magic));
    std::shared_ptr<VideoDie> v = Video(call);
    std::lock_guard<std::mutex> lock(v->mu);
    return v->magics.erase(a.magic) != 0 ? 0 : -EINVAL;
}

const RequestRow kDrmRows[] = {
    {DRM_IOCTL_VERSION, "driver version", Version},
    {DRM_IOCTL_GET_MAGIC, "magic", GetMagic},
    {DRM_IOCTL_AUTH_MAGIC, "authentication", AuthMagic},
};
const RequestRegistrar kRenderRows("renderD", kDrmRows);
const RequestRegistrar kCardRows("card", kDrmRows);

}  // namespace
}  // namespace zvsim
