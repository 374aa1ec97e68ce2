#include "video/commands.h"

namespace quillow {

void cmd_preview_upscaled(AppPtr, std::string, std::string, std::int32_t, Responder reply) {
  reply.err("cmd_preview_upscaled is not built yet");
}

}  // namespace quillow
