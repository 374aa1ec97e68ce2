#pragma once
#include "shell/acl.h"

namespace quillow {

// The module commands that the page in the window "main" may call: the core's default set
// plus the file dialogs, for local pages only. The program's own commands are not in it.
shell::AclTable resolved_acl_table();

}  // namespace quillow
