#pragma once
// Everything the upscale job tells the user: the "upscale-progress" event, its fixed steps, the
// failure texts with the rule whether a failure is announced, the engine-log digests and the
// timing report of the "done" event.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/result.h"

namespace quillow {

inline constexpr std::string_view kProgressEvent = "upscale-progress";

// The payload {"stage":..,"percent":..,"message":..}, compact, in that order.
std::string progress_payload(std::string_view stage, float percent, std::string_view message);

// Broadcasts one progress event; never fails its caller.
void emit(const AppHandle& app, std::string_view stage, float percent, std::string_view message);

// Emits stage "error" at 0 percent with `text`, then hands `text` back as the job's error.
std::string finish_err(const AppHandle& app, std::string text);

// One row of the progress table.
struct ProgressStep {
  std::string_view stage;
  float percent = 0;
  std::string message;
};

void emit(const AppHandle& app, const ProgressStep& step);

// The percent at which the super-resolution steps end: 84 without interpolation, 70 with it.
float upscale_ceiling(std::uint8_t interp);

namespace progress {
ProgressStep reading_info();                                                    // row 1
ProgressStep stabilize_pass();                                                  // row 2
ProgressStep extracting();                                                      // row 3
ProgressStep upscale_start(std::uint64_t frames);                               // row 4
ProgressStep upscale_poll(std::uint64_t done, std::uint64_t frames, float ceiling);  // row 5
ProgressStep interp_start(std::uint64_t frames, std::uint64_t target);          // row 6
ProgressStep interp_poll(std::uint64_t done, std::uint64_t target);             // row 7
ProgressStep merging();                                                         // row 8
ProgressStep done(std::string report);                                          // row 9
}  // namespace progress

// A failure of the job: its text, and whether it is announced with an "error" event. Folders
// that cannot be created and tools that cannot be started end the job silently.
struct JobFailure {
  std::string text;
  bool announced = true;
};

// Ends the job with `failure`: emits the "error" event when it is announced (through
// finish_err) and returns the text for the job's error result.
std::string end_job(const AppHandle& app, JobFailure failure);

namespace failure {
// `os` is always the operating system's error text.
JobFailure folder_not_created(std::string os);                                   // rows 1, 13
JobFailure no_frame_rate();                                                      // before extraction
JobFailure stabilize_not_started(std::string_view os);                           // row 2
JobFailure stabilize_failed();                                                   // row 3
JobFailure extract_not_started(std::string_view os);                             // row 4
JobFailure extract_failed();                                                     // row 5
JobFailure no_frames();                                                          // row 6
JobFailure model_file_missing(std::string_view model, std::string_view ext);     // row 7
JobFailure model_file_too_small(std::string_view model, std::string_view ext,
                                std::uint64_t size);                             // row 8
JobFailure upscale_not_started(std::string_view os);                             // row 9
JobFailure upscale_check_failed(std::string_view os);                            // row 10
JobFailure upscale_failed(std::string_view model, std::uint32_t engine_scale,
                          std::string_view log_digest);                          // row 11
JobFailure interp_model_missing(std::string_view folder_name);                   // row 12
JobFailure interp_not_started(std::string_view os);                              // row 14
JobFailure interp_check_failed(std::string_view os);                             // row 15
JobFailure interp_failed(std::string_view log_digest);                           // row 16
JobFailure interp_no_frames();                                                   // row 17
JobFailure merge_not_started(std::string_view os);                               // row 18
JobFailure merge_failed();                                                       // row 19
}  // namespace failure

// The detail of a failed super-resolution run, from the read of its log: the meaningful lines
// (no device lines, no percent lines) joined by " / ", at most their last 500 characters.
std::string engine_log_tail(const Result<std::string>& log);
// The same for the interpolation engine: every non-empty line not starting with "[", kept as it
// stands (untrimmed), joined by " / ", at most their last 500 characters.
std::string interp_log_text(const Result<std::string>& log);

// How much of a log's end read_log_text reads. A digest needs at most 500 characters, 2000 bytes
// of UTF-8 plus separators; the rest leaves room for what the digests drop after the last
// meaningful line, some 30 000 percent lines of at most 8 bytes or a thousand device lines. An
// engine that failed prints its error last, so no real log needs more, and the cost of a read
// stays fixed however much the engine printed (a failing engine may print a line per frame).
inline constexpr std::size_t kLogTailBytes = 256 * 1024;

// Reads the end of a log file as UTF-8 text: the lines that start in its last kLogTailBytes
// bytes (the line cut by the start of the read is dropped; when no line starts there, the last
// line is kept from its first whole character). The byte before those is read too, to tell
// whether they start with a line, so a file of at most kLogTailBytes + 1 bytes is read whole.
// Only the bytes read are checked: invalid UTF-8 among them is a read error, but a character cut
// by the start of the read is not, and nothing before it is looked at.
Result<std::string> read_log_text(const std::filesystem::path& path);

// A stage clock on the monotonic clock; seconds() as the job's 32-bit reading.
class StageClock {
 public:
  StageClock() : start_(std::chrono::steady_clock::now()) {}
  void restart() { start_ = std::chrono::steady_clock::now(); }
  float seconds() const;

 private:
  std::chrono::steady_clock::time_point start_;
};

// What the report of a finished job is made of.
struct TimingReport {
  float total_s = 0;
  float extract_s = 0;
  float upscale_s = 0;
  float stabilize_s = 0;
  float interp_s = 0;
  float merge_s = 0;
  std::uint8_t scale = 1;        // as requested: below 2 means no super-resolution
  bool stabilize = false;
  std::string_view stabilize_mode;  // "vidstab" or "deshake"
  std::uint8_t interp = 1;
  std::uint64_t frame_count = 0;
  std::uint64_t produced_count = 0;
  std::string engine_model;
  std::uint32_t engine_scale = 4;
  std::int32_t gpu = -1;
  std::string gpu_name;
};

// "完成! 总耗时 {} 秒  ·  拆帧 {}s... / 合成 {}s  ·  ..." (the message of the "done" step).
std::string timing_report(const TimingReport& report);

}  // namespace quillow
