/*
 * Checks the model against the catalogue and gets its folder on the calling thread, answering any
 * failure at once. Only then is a PreviewJob built, and its frame work is handed to the blocking
 * pool, which sends the resulting data URL.
 */
#include <utility>

#include "core/json_text.h"
#include "models/catalogue.h"
#include "models/download.h"
#include "procutil/bin_path.h"
#include "video/commands.h"
#include "video/model_lookup.h"
#include "video/pool_reply.h"
#include "video/preview_upscaled_job.h"

namespace quillow {

void cmd_preview_upscaled(AppPtr app, std::string input, std::string model, std::int32_t gpu, Responder reply) {
  auto models = fetch_manifest(*app);
  if (!models) return reply.err(models.error());
  auto info = find_model(*models, model);
  if (!info) return reply.err(info.error());
  auto folder = ensure_model(*app, **info);
  if (!folder) return reply.err(folder.error());

  PreviewJob job;
  job.ffmpeg = bin_path(*app, "ffmpeg");
  job.ffprobe = bin_path(*app, "ffprobe");
  job.engine = bin_path(*app, "realesrgan-ncnn-vulkan");
  // The engine gets the possibly suffixed name, while the catalogue lookup above used the name as
  // received.
  job.engine_model = preview_engine_model(model);
  job.input = std::move(input);
  job.models_dir = std::move(*folder);
  job.gpu = gpu;
  reply_from_pool(reply, [job = std::move(job)]() -> Reply {
    auto url = preview_upscaled_job(job);
    if (!url) return fail(url.error());
    std::string json;
    // The reply is JSON, so the data URL goes out as a quoted, escaped string.
    append_json_string(json, *url);
    return json;
  });
}

}  // namespace quillow
