/*
 * Posts the work as a pool task that sends its result or an error naming what it threw; failing to
 * post the task is answered here instead.
 */
#include "video/pool_reply.h"

#include <exception>
#include <string>

#include "core/runtime.h"

namespace quillow {
namespace {

// Recovers a message from any exception; ones not derived from std::exception get a fixed text.
std::string cause_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

void reply_from_pool(Responder reply, std::function<Reply()> work) {
  try {
    Runtime::instance().spawn_blocking([reply, work = std::move(work)] {
      try {
        reply.send(work());
      } catch (...) {
        reply.err("后台任务异常结束: " + cause_of(std::current_exception()));
      }
    });
  } catch (...) {
    reply.err("无法启动后台任务: " + cause_of(std::current_exception()));
  }
}

}  // namespace quillow
