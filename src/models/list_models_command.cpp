#include "models/commands.h"

namespace quillow {

Reply cmd_list_models(const AppHandle&) { return fail("cmd_list_models is not built yet"); }

}  // namespace quillow
