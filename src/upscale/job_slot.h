#pragma once
// The process has one work folder, so it runs one upscale job at a time: a job holds the slot
// from its start until its end, and a second job is refused while the slot is taken.
#include <memory>
#include <string_view>

namespace quillow {

inline constexpr std::string_view kJobBusyText = "已有一个处理任务正在进行,请等它结束后再开始新的任务";

class JobSlot {
 public:
  // The slot, or none while another job holds it.
  static std::unique_ptr<JobSlot> try_acquire();
  ~JobSlot();
  JobSlot(const JobSlot&) = delete;
  JobSlot& operator=(const JobSlot&) = delete;

 private:
  JobSlot() = default;
};

}  // namespace quillow
