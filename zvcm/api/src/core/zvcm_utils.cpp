#include "zvcm_utils.h"

namespace tarnwick {
namespace zvcm {

bool logEnabled(int module, int level) {
    int enabled = 0;
    return zvcmLogLevelEnabled(module, level, &enabled) == 0 && enabled == 1;
}

}  // namespace zvcm
}  // namespace tarnwick
