#pragma once
// The page's GPU commands.
#include "app/call.h"

namespace quillow {

// Runs on a worker thread; never fails.
Reply cmd_list_gpus(const AppHandle& app);
// Runs on the calling thread; never fails. The reply is a JSON string.
Reply cmd_gpu_info();

}  // namespace quillow
