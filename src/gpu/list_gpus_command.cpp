#include "gpu/commands.h"

namespace quillow {

Reply cmd_list_gpus(const AppHandle&) { return fail("cmd_list_gpus is not built yet"); }

}  // namespace quillow
