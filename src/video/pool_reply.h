#pragma once
// Hands a command's long work to the runtime's blocking pool; the work's result is the reply.
#include <functional>

#include "app/call.h"

namespace quillow {

// Runs `work` on a blocking-pool thread and answers `reply` with its result. When the pool
// cannot take the job, or the job ends without a result, the reply says so.
void reply_from_pool(Responder reply, std::function<Reply()> work);

}  // namespace quillow
