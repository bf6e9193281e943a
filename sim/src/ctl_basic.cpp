// The control node /dev/zvtools and its simple requests: application
// category and device count.
#include <cstring>

#include "handler_util.h"

namespace zvsim {
namespace {

bool MatchCtl(const char* path, uint32_t* minor) {
  if (std::strcmp(path, "/dev/zvtools") != 0) return false;
  *minor = 0;
  return true;
}

const NodeType kCtlNode = {"ctl", MatchCtl};
const NodeRegistrar kRegisterNode(&kCtlNode);

// 0xa111: remember the category on the descriptor.
int SetCategory(Call& call) {
  wire::Category c;
  if (!ReadArg(call, &c)) return -EFAULT;
  call.Field("category=" + std::to_string(c.category));
  call.Field("mode=" + std::to_string(c.mode));
  call.Field("index=" + Hex8(c.die_index));
  call.fds.category.store(c.category);
  call.fds.category_mode.store(c.mode);
  return 0;
}

// 0xa112: the number of device records in the first u32.
int DeviceCount(Call& call) {
  if (call.arg == nullptr) return -EFAULT;
  uint32_t n = static_cast<uint32_t>(call.rt.host().devices.size());
  std::memcpy(call.arg, &n, sizeof n);
  call.Field("count=" + std::to_string(n));
  return 0;
}

const RequestRow kRows[] = {
    {0xa111, "set application category", SetCategory},
    {0xa112, "device count", DeviceCount},
};
const RequestRegistrar kRegisterRows("ctl", kRows);

}  // namespace
}  // namespace zvsim
