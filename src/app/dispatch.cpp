/*
 * Routes a call from the page by command name. Commands for models, GPU lists, upscaling and
 * previews move the Call into a task on the runtime's worker pool, decode their arguments there
 * and answer through the Call's Responder. The GPU-info and open commands decode their arguments
 * and answer on the calling thread. An unknown name returns false without sending anything.
 */
#include "app/dispatch.h"

#include <string_view>

#include "app/args.h"
#include "app/open_commands.h"
#include "core/runtime.h"
#include "gpu/commands.h"
#include "models/commands.h"
#include "video/commands.h"

namespace quillow {
namespace {

// Runs `body` as a detached task on the runtime, made on first use.
template <class Body>
void spawn_task(Call call, Body body) {
  // The lambda owns the moved Call, so its Responder and app stay alive until the body has run,
  // after dispatch_invoke has returned. The lambda is mutable so that body can take the Call by
  // non-const reference.
  Runtime::instance().spawn([call = std::move(call), body = std::move(body)]() mutable { body(call); });
}

// Keys are decoded in a fixed order and decoding stops at the first failure, so only the first bad
// or missing key is reported. For example, if both "scale" and "gpu" are missing, the error names
// "scale".
Result<UpscaleArgs> decode_upscale(const nlohmann::json& a) {
  constexpr const char* c = "cmd_upscale";
  UpscaleArgs u;
  auto input = arg_text(a, c, "input");
  if (!input) return fail(input.error());
  u.input = std::move(*input);
  auto output = arg_text(a, c, "output");
  if (!output) return fail(output.error());
  u.output = std::move(*output);
  auto scale = arg_u8(a, c, "scale");
  if (!scale) return fail(scale.error());
  u.scale = *scale;
  auto model = arg_text(a, c, "model");
  if (!model) return fail(model.error());
  u.model = std::move(*model);
  auto interp = arg_u8(a, c, "interp");
  if (!interp) return fail(interp.error());
  u.interp = *interp;
  auto stabilize = arg_flag(a, c, "stabilize");
  if (!stabilize) return fail(stabilize.error());
  u.stabilize = *stabilize;
  auto smooth = arg_u32(a, c, "smooth");
  if (!smooth) return fail(smooth.error());
  u.smooth = *smooth;
  auto gpu = arg_i32(a, c, "gpu");
  if (!gpu) return fail(gpu.error());
  u.gpu = *gpu;
  // The page sends this key in camel case, unlike the other keys.
  auto gpu_name = arg_text(a, c, "gpuName");
  if (!gpu_name) return fail(gpu_name.error());
  u.gpu_name = std::move(*gpu_name);
  return u;
}

}  // namespace

std::string not_found_text(const std::string& command) { return "Command " + command + " not found"; }

bool dispatch_invoke(Call call) {
  const std::string_view name = call.command;

  if (name == "cmd_list_models") {
    // The command's Result is sent unchanged as the reply, whether it holds a value or an error.
    spawn_task(std::move(call), [](Call& c) { c.reply.send(cmd_list_models(*c.app)); });
  } else if (name == "cmd_upscale") {
    spawn_task(std::move(call), [](Call& c) {
      auto args = decode_upscale(c.args);
      // Argument errors are answered here. On success, cmd_upscale receives the Responder and
      // answers for itself.
      if (!args) return c.reply.err(args.error());
      cmd_upscale(c.app, std::move(*args), c.reply);
    });
  } else if (name == "cmd_list_gpus") {
    spawn_task(std::move(call), [](Call& c) { c.reply.send(cmd_list_gpus(*c.app)); });
  } else if (name == "cmd_video_preview") {
    spawn_task(std::move(call), [](Call& c) {
      auto input = arg_text(c.args, "cmd_video_preview", "input");
      if (!input) return c.reply.err(input.error());
      c.reply.send(cmd_video_preview(*c.app, *input));
    });
  } else if (name == "cmd_preview_upscaled") {
    spawn_task(std::move(call), [](Call& c) {
      constexpr const char* k = "cmd_preview_upscaled";
      auto input = arg_text(c.args, k, "input");
      if (!input) return c.reply.err(input.error());
      auto model = arg_text(c.args, k, "model");
      if (!model) return c.reply.err(model.error());
      auto gpu = arg_i32(c.args, k, "gpu");
      if (!gpu) return c.reply.err(gpu.error());
      // The decoded values are moved into the command along with the reply channel, which the
      // command must answer.
      cmd_preview_upscaled(c.app, std::move(*input), std::move(*model), *gpu, c.reply);
    });
  } else if (name == "cmd_gpu_info") {
    // This command takes no arguments and is answered synchronously, without a task.
    call.reply.send(cmd_gpu_info());
  } else if (name == "cmd_open_url") {
    auto url = arg_text(call.args, "cmd_open_url", "url");
    // A decoding failure becomes the reply's error text unchanged.
    call.reply.send(url ? cmd_open_url(*url) : Reply(fail(url.error())));
  } else if (name == "cmd_open_file") {
    auto path = arg_text(call.args, "cmd_open_file", "path");
    call.reply.send(path ? cmd_open_file(*path) : Reply(fail(path.error())));
  } else {
    // Nothing has been sent, so the call is still unanswered when it returns to the caller.
    return false;
  }
  return true;
}

}  // namespace quillow
