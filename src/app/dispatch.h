#pragma once
#include "app/call.h"

namespace quillow {

// The program's command handler. True when the name is one of the program's commands: the call
// has then been answered, or a task owns it and will answer it. False for an unknown name; the
// call is left unanswered for the bridge to reject with not_found_text().
bool dispatch_invoke(Call call);

std::string not_found_text(const std::string& command);

}  // namespace quillow
