#include "upscale/progress.h"

namespace quillow {

std::string progress_payload(std::string_view, float, std::string_view) { return "{}"; }
void emit(const AppHandle&, std::string_view, float, std::string_view) {}
std::string finish_err(const AppHandle&, std::string text) { return text; }
void emit(const AppHandle&, const ProgressStep&) {}
float upscale_ceiling(std::uint8_t interp) { return interp < 2 ? 84.0f : 70.0f; }

namespace progress {
ProgressStep reading_info() { return {"extract", 2, ""}; }
ProgressStep stabilize_pass() { return {"stabilize", 3, ""}; }
ProgressStep extracting() { return {"extract", 8, ""}; }
ProgressStep upscale_start(std::uint64_t) { return {"upscale", 14, ""}; }
ProgressStep upscale_poll(std::uint64_t, std::uint64_t, float) { return {"upscale", 14, ""}; }
ProgressStep interp_start(std::uint64_t, std::uint64_t) { return {"interp", 70, ""}; }
ProgressStep interp_poll(std::uint64_t, std::uint64_t) { return {"interp", 70, ""}; }
ProgressStep merging() { return {"merge", 88, ""}; }
ProgressStep done(std::string report) { return {"done", 100, std::move(report)}; }
}  // namespace progress

std::string end_job(const AppHandle&, JobFailure failure) { return failure.text; }

namespace failure {
JobFailure folder_not_created(std::string os) { return {std::move(os), false}; }
JobFailure stabilize_not_started(std::string_view) { return {"", false}; }
JobFailure stabilize_failed() { return {"", true}; }
JobFailure extract_not_started(std::string_view) { return {"", false}; }
JobFailure extract_failed() { return {"", true}; }
JobFailure no_frames() { return {"", true}; }
JobFailure model_file_missing(std::string_view, std::string_view) { return {"", true}; }
JobFailure model_file_too_small(std::string_view, std::string_view, std::uint64_t) { return {"", true}; }
JobFailure upscale_not_started(std::string_view) { return {"", false}; }
JobFailure upscale_check_failed(std::string_view) { return {"", true}; }
JobFailure upscale_failed(std::string_view, std::uint32_t, std::string_view) { return {"", true}; }
JobFailure interp_model_missing(std::string_view) { return {"", true}; }
JobFailure interp_not_started(std::string_view) { return {"", false}; }
JobFailure interp_check_failed(std::string_view) { return {"", true}; }
JobFailure interp_failed(std::string_view) { return {"", true}; }
JobFailure interp_no_frames() { return {"", true}; }
JobFailure merge_not_started(std::string_view) { return {"", false}; }
JobFailure merge_failed() { return {"", true}; }
}  // namespace failure

std::string engine_log_tail(const Result<std::string>&) { return {}; }
std::string interp_log_text(const Result<std::string>&) { return {}; }
Result<std::string> read_log_text(const std::filesystem::path&) { return fail("not built"); }
float StageClock::seconds() const { return 0; }
std::string timing_report(const TimingReport&) { return {}; }

}  // namespace quillow
