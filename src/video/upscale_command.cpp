#include "video/commands.h"

namespace quillow {

void cmd_upscale(AppPtr, UpscaleArgs, Responder reply) { reply.err("cmd_upscale is not built yet"); }

}  // namespace quillow
