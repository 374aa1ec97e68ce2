#include <algorithm>
#include <memory>
#include <utility>

#include "models/catalogue.h"
#include "models/download.h"
#include "upscale/job_slot.h"
#include "upscale/output_file.h"
#include "video/commands.h"
#include "video/model_lookup.h"
#include "video/pool_reply.h"
#include "video/upscale_job.h"

namespace quillow {
namespace fs = std::filesystem;

UpscaleOptions upscale_options(UpscaleArgs a, fs::path models_dir) {
  UpscaleOptions o;
  o.input = std::move(a.input);
  o.output = std::move(a.output);
  o.scale = a.scale;
  o.model = std::move(a.model);
  o.models_dir = std::move(models_dir);
  o.interp = a.interp == 2 || a.interp == 4 ? a.interp : 1;
  o.stabilize = a.stabilize;
  o.smooth = std::clamp<std::uint32_t>(a.smooth, 5, 120);
  o.gpu = a.gpu;
  o.gpu_name = std::move(a.gpu_name);
  return o;
}

Status upscale_job(const AppHandle& app, UpscaleArgs args, fs::path models_dir) {
  return run_upscale(app, upscale_options(std::move(args), std::move(models_dir)));
}

void cmd_upscale(AppPtr app, UpscaleArgs args, Responder reply) {
  // The job reads the source while the merge writes the output: one file under two names
  // would be destroyed while the job still reports success.
  if (same_file(args.input, args.output)) return reply.err(std::string(kOutputIsSourceText));

  // The job's work folder is one per process: a second job would mix its frames into the
  // first one's. The slot is held from here, before any model download, to the job's end.
  auto slot = JobSlot::try_acquire();
  if (!slot) return reply.err(std::string(kJobBusyText));

  fs::path models_dir;
  if (args.scale >= 2) {
    auto models = fetch_manifest(*app);
    if (!models) return reply.err(models.error());
    auto info = find_model(*models, args.model);
    if (!info) return reply.err(info.error());
    auto folder = ensure_model(*app, **info);
    if (!folder) return reply.err(folder.error());
    models_dir = std::move(*folder);
  }

  // Shared so that whichever copy of the job runs gives the slot back, before the reply goes
  // out: a page that starts its next job on the reply must find the slot free.
  auto held = std::make_shared<std::unique_ptr<JobSlot>>(std::move(slot));
  reply_from_pool(reply, [app, args = std::move(args), models_dir = std::move(models_dir), held]() mutable -> Reply {
    const std::unique_ptr<JobSlot> running = std::move(*held);
    auto done = upscale_job(*app, std::move(args), std::move(models_dir));
    if (!done) return fail(done.error());
    return std::string("null");
  });
}

}  // namespace quillow
