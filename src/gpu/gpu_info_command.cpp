#include "gpu/commands.h"

namespace quillow {

Reply cmd_gpu_info() { return fail("cmd_gpu_info is not built yet"); }

}  // namespace quillow
