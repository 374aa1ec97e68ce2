/*
 * Turns the upscale job's state into the text the user sees: progress events sent through the app
 * handle, the fixed percent steps, failure texts and the digests of engine logs. A failed engine
 * run flows through it in this order: read_log_text reads the end of the log, engine_log_tail or
 * interp_log_text reduces it to one line, a failure:: builder wraps that line, and end_job decides
 * whether an "error" event goes out. The percents form one scale: 2 to 8 for preparation, 14 up to
 * upscale_ceiling for super-resolution, 70 to 88 for interpolation, 88 for merging and 100 when
 * done.
 */
#include "upscale/progress.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "core/json_text.h"
#include "core/payload_writer.h"
#include "core/text.h"
#include "upscale/frame_tools.h"

namespace quillow {
namespace {

constexpr std::string_view kNoEngineDetail = "(引擎没有输出具体错误)";
constexpr std::string_view kLogUnreadable = "(读不到日志)";
constexpr std::size_t kLogTailChars = 500;

// A UTF-8 continuation byte has the form 10xxxxxx, so its top two bits, masked with 0xC0, equal
// 0x80. Each other byte starts a code point, which is how last_chars counts characters.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string num(std::uint64_t n) { return std::to_string(n); }

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// A percent progress line of the engine, such as "45.83%": a number once the trailing "%"s
// are gone.
bool is_percent_line(std::string_view line) {
  while (!line.empty() && line.back() == '%') line.remove_suffix(1);
  // For example, "45.83%" and "45.83%%" both come down to "45.83", which parses, so either line
  // counts as progress.
  return parse_float(trim_unicode(line)).has_value();
}

// The last `count` code points of valid UTF-8 text, counted back from its end, so a long text
// costs no more than a short one.
std::string last_chars(std::string text, std::size_t count) {
  // Walks back from the end and counts a character at each lead byte. For "aé" (61 C3 A9) and a
  // count of 1, start moves from 3 to 2 past A9, then to 1 at C3, where seen becomes 1. Erasing
  // one byte leaves "é", and no character is ever cut.
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0 && seen < count;) {
    --start;
    if (!is_continuation_byte(text[start])) ++seen;
  }
  text.erase(0, start);
  return text;
}

std::string join(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += " / ";
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string progress_payload(std::string_view stage, float percent, std::string_view message) {
  std::string out;
  // Reserving room for the message up front lets the JSON writer append the whole payload without
  // growing the string again.
  out.reserve(kPayloadReserve + message.size());
  JsonObjectWriter object(out);
  object.text("stage", stage);
  write_percent(object, percent);
  object.text("message", message);
  object.finish();
  return out;
}

void emit(const AppHandle& app, std::string_view stage, float percent, std::string_view message) {
  try {
    app.emit(kProgressEvent, progress_payload(stage, percent, message));
  } catch (...) {
    // Progress is a courtesy to the page; losing one event never stops the job.
  }
}

void emit(const AppHandle& app, const ProgressStep& step) { emit(app, step.stage, step.percent, step.message); }

std::string finish_err(const AppHandle& app, std::string text) {
  emit(app, "error", 0.0f, text);
  return text;
}

// When interpolation runs, it owns 70 to 88, so super-resolution has to stop at 70 instead of
// running up to 84.
float upscale_ceiling(std::uint8_t interp) { return interp < 2 ? 84.0f : 70.0f; }

namespace progress {

ProgressStep reading_info() { return {"extract", 2.0f, "读取视频信息…"}; }
ProgressStep stabilize_pass() { return {"stabilize", 3.0f, "正在分析画面抖动(第 1/2 遍)…"}; }
ProgressStep extracting() { return {"extract", 8.0f, "正在拆分视频帧…"}; }

ProgressStep upscale_start(std::uint64_t frames) {
  return {"upscale", 14.0f, concat({"共 ", num(frames), " 帧,开始放大…"})};
}

ProgressStep upscale_poll(std::uint64_t done, std::uint64_t frames, float ceiling) {
  // min keeps the bar from passing the ceiling if more files are counted than expected. For
  // example, 50 of 100 frames with a ceiling of 84 gives 14 + 0.5 × 70 = 49 percent.
  const float share = std::min(static_cast<float>(done) / static_cast<float>(frames), 1.0f);
  return {"upscale", 14.0f + share * (ceiling - 14.0f), concat({"正在放大 ", num(done), "/", num(frames), " 帧…"})};
}

ProgressStep interp_start(std::uint64_t frames, std::uint64_t target) {
  return {"interp", 70.0f, concat({"正在插帧:", num(frames), " 帧 → ", num(target), " 帧…"})};
}

ProgressStep interp_poll(std::uint64_t done, std::uint64_t target) {
  // For example, 30 of 60 target frames gives 70 + 0.5 × 18 = 79 percent, and a complete run
  // reaches 88, where merging() starts.
  const float share = std::min(static_cast<float>(done) / static_cast<float>(target), 1.0f);
  return {"interp", 70.0f + share * 18.0f, concat({"正在插帧 ", num(done), "/", num(target), " 帧…"})};
}

ProgressStep merging() { return {"merge", 88.0f, "处理完成,正在合成视频…"}; }
ProgressStep done(std::string report) { return {"done", 100.0f, std::move(report)}; }

}  // namespace progress

std::string end_job(const AppHandle& app, JobFailure failure) {
  // An announced failure is sent as an "error" event through finish_err. An unannounced one only
  // hands back its text, so the page gets no event for it.
  if (failure.announced) return finish_err(app, std::move(failure.text));
  return std::move(failure.text);
}

namespace failure {

JobFailure folder_not_created(std::string os) { return {std::move(os), false}; }
JobFailure no_frame_rate() { return {"无法确定视频帧率,请检查视频文件", true}; }
JobFailure stabilize_not_started(std::string_view os) { return {concat({"防抖分析失败: ", os}), false}; }
JobFailure stabilize_failed() { return {"防抖分析失败,请关闭「稳定」后重试", true}; }
JobFailure extract_not_started(std::string_view os) {
  return {concat({"拆帧失败: ", os, " (ffmpeg 是否存在于 bin/?)"}), false};
}
JobFailure extract_failed() { return {"拆帧失败", true}; }
JobFailure no_frames() { return {"未提取到任何帧,请检查视频文件", true}; }

JobFailure model_file_missing(std::string_view model, std::string_view ext) {
  return {concat({"缺少模型文件 ", model, ".", ext,
                  "。该模型可能未下载成功,或服务器上没有这个模型,请换一个模型试试。"}),
          true};
}

JobFailure model_file_too_small(std::string_view model, std::string_view ext, std::uint64_t size) {
  return {concat({"模型文件异常:", model, ".", ext, " 只有 ", num(size),
                  " 字节。请在服务器 models 目录确认该模型已正确上传。"}),
          true};
}

JobFailure upscale_not_started(std::string_view os) {
  return {concat({"放大失败: ", os, " (realesrgan 是否存在于 bin/?)"}), false};
}
JobFailure upscale_check_failed(std::string_view os) { return {concat({"放大进程异常: ", os}), true}; }
JobFailure upscale_failed(std::string_view model, std::uint32_t engine_scale, std::string_view log_digest) {
  return {concat({"放大失败(模型 ", model, " @", num(engine_scale), "x):", log_digest}), true};
}

JobFailure interp_model_missing(std::string_view folder_name) {
  return {concat({"缺少插帧模型目录 bin/", folder_name,
                  "。请从 rife-ncnn-vulkan 官方发布包里把 rife-ncnn-vulkan.exe 和 ", folder_name,
                  " 文件夹一起复制到程序的 bin 目录。"}),
          true};
}

JobFailure interp_not_started(std::string_view os) {
  return {concat({"插帧失败: ", os, " (bin 目录下是否有 rife-ncnn-vulkan.exe?)"}), false};
}
JobFailure interp_check_failed(std::string_view os) { return {concat({"插帧进程异常: ", os}), true}; }
JobFailure interp_failed(std::string_view log_digest) { return {concat({"插帧失败:", log_digest}), true}; }
JobFailure interp_no_frames() { return {"插帧没有产出任何帧,请关闭「插帧」后重试", true}; }
JobFailure merge_not_started(std::string_view os) { return {concat({"合成失败: ", os}), false}; }
JobFailure merge_failed() { return {"视频合成失败", true}; }

}  // namespace failure

std::string engine_log_tail(const Result<std::string>& log) {
  // An unreadable log is reported as such here, whereas interp_log_text reports it as an engine
  // that gave no detail.
  if (!log) return std::string(kLogUnreadable);
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(*log)) {
    line = trim_unicode(line);
    // Lines are trimmed before they are tested and kept, so a device line indented before its "["
    // is still dropped. Percent lines go too, so only the engine's own messages remain.
    if (line.empty() || line.front() == '[' || is_percent_line(line)) continue;
    kept.push_back(line);
  }
  if (kept.empty()) return std::string(kNoEngineDetail);
  return last_chars(join(kept), kLogTailChars);
}

std::string interp_log_text(const Result<std::string>& log) {
  if (!log) return std::string(kNoEngineDetail);
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(*log)) {
    // The trim is used only for the emptiness test. front() looks at the raw line, so an indented
    // line that starts with "[" is kept. Percent lines are not filtered here.
    if (trim_unicode(line).empty() || line.front() == '[') continue;
    kept.push_back(line);
  }
  if (kept.empty()) return std::string(kNoEngineDetail);
  return last_chars(join(kept), kLogTailChars);
}

Result<std::string> read_log_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return fail("cannot open " + path.string());
  const std::streamoff size = in.tellg();
  if (size < 0) return fail("cannot read " + path.string());
  // The byte before the tail is read too: when it is a line feed, the tail's first line is whole.
  const auto limit = static_cast<std::streamoff>(kLogTailBytes);
  // For example, a file of 300000 bytes with a limit of 262144 gives a start of 37855, and 262145
  // bytes are read. A file of at most limit + 1 bytes gives a start of 0 and is read whole.
  const std::streamoff start = size > limit ? size - limit - 1 : 0;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  in.seekg(start);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return fail("cannot read " + path.string());
  // gcount trims the buffer in case the file shrank between tellg and the read.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (start == 0) {
    if (!is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
    return bytes;
  }
  // The read may start inside a character: its at most three continuation bytes are no fault.
  std::size_t whole = 0;
  while (whole < 3 && whole < bytes.size() && is_continuation_byte(bytes[whole])) ++whole;
  if (!is_valid_utf8(std::string_view(bytes).substr(whole))) return fail("stream did not contain valid UTF-8");
  const std::size_t lf = bytes.find('\n');
  // When the byte before the tail is a line feed, lf is 0 and only that byte goes, which leaves
  // the first line whole. With no line feed, or nothing after it, only the bytes of the cut
  // character are dropped.
  bytes.erase(0, lf != std::string::npos && lf + 1 < bytes.size() ? lf + 1 : whole);
  return bytes;
}

float StageClock::seconds() const {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  // Whole seconds and the remaining nanoseconds are converted separately, so a long stage's
  // fraction is not lost in rounding one large nanosecond count to float.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

std::string timing_report(const TimingReport& r) {
  const auto secs = [](float s) { return fixed_text(s, 0); };
  std::string upscale;
  // A scale below 2 means no super-resolution ran, so the upscale part and its per-frame time are
  // left out of the report.
  if (r.scale >= 2) {
    const float per_frame = r.upscale_s / static_cast<float>(r.frame_count);
    upscale = concat({" / AI放大 ", secs(r.upscale_s), "s (", fixed_text(per_frame, 2), "s每帧)"});
  }
  std::string extras;
  if (r.stabilize) extras += concat({" / 防抖 ", secs(r.stabilize_s), "s(", r.stabilize_mode, ")"});
  if (r.interp >= 2) {
    extras += concat({" / 插帧 ", secs(r.interp_s), "s(", num(r.frame_count), "→", num(r.produced_count), " 帧)"});
  }
  std::string model;
  if (r.scale >= 2) {
    std::string gpu;
    // A negative gpu leaves the whole GPU part out, and the name is added only after an index.
    if (r.gpu >= 0) {
      gpu = " · GPU#" + std::to_string(r.gpu);
      if (!r.gpu_name.empty()) gpu += " " + r.gpu_name;
    }
    model = concat({"  ·  模型 ", r.engine_model, " @", num(r.engine_scale), "x", gpu});
  } else {
    model = "  ·  未放大(仅防抖/插帧)";
  }
  return concat({"完成! 总耗时 ", secs(r.total_s), " 秒  ·  拆帧 ", secs(r.extract_s), "s", upscale, extras,
                 " / 合成 ", secs(r.merge_s), "s", model});
}

}  // namespace quillow
