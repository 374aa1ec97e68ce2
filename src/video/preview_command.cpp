#include "video/commands.h"

namespace quillow {

Reply cmd_video_preview(const AppHandle&, const std::string&) {
  return fail("cmd_video_preview is not built yet");
}

}  // namespace quillow
