#pragma once
// The model list command of the page.
#include "app/call.h"

namespace quillow {

// The catalogue's models with whether each is complete locally, as a JSON array.
Reply cmd_list_models(const AppHandle& app);

}  // namespace quillow
