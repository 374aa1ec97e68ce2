/*
 * Checks the text a job shows: timing_report's summary, the percent and message of progress steps,
 * the JSON payloads emit sends, which failures end_job announces, and the log digests.
 * read_log_text reads at most kLogTailBytes + 1 bytes from a log's end, drops a partial first line
 * and rejects invalid UTF-8. engine_log_tail and interp_log_text filter lines and keep the last
 * 500 characters joined by " / ". A tail must give the same digests as the whole log.
 */
#include "upscale/progress.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "core/text.h"
#include "support/recording_app.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {
using testing::RecordingApp;
using testing::TempFolder;

TimingReport worked_example() {
  TimingReport r;
  r.total_s = 240.4f;
  r.extract_s = 20.2f;
  r.upscale_s = 150.0f;
  r.stabilize_s = 8.3f;
  r.interp_s = 45.6f;
  r.merge_s = 16.9f;
  r.scale = 2;
  r.stabilize = true;
  r.stabilize_mode = "vidstab";
  r.interp = 2;
  r.frame_count = 300;
  r.produced_count = 600;
  r.engine_model = "realesr-animevideov3-x2";
  r.engine_scale = 2;
  r.gpu = 0;
  return r;
}

TEST(TimingReport, WorkedExampleByteForByte) {
  // From the example: 150 s over 300 frames is 0.50 s a frame, and stage times round to the
  // nearest second, 45.6 to 46 and 16.9 to 17.
  EXPECT_EQ(timing_report(worked_example()),
            "完成! 总耗时 240 秒  ·  拆帧 20s / AI放大 150s (0.50s每帧) / 防抖 8s(vidstab) / "
            "插帧 46s(300→600 帧) / 合成 17s  ·  模型 realesr-animevideov3-x2 @2x · GPU#0");
}

TEST(TimingReport, FragmentsFollowTheJobsOptions) {
  TimingReport only_interp = worked_example();
  // scale 1 swaps the super-resolution fragment and the model tail for the not-upscaled note,
  // stabilize false drops the stabilizing fragment, and a total of 2.5 shows as 2.
  only_interp.scale = 1;
  only_interp.stabilize = false;
  only_interp.total_s = 2.5f;
  only_interp.extract_s = 0.4f;
  EXPECT_EQ(timing_report(only_interp),
            "完成! 总耗时 2 秒  ·  拆帧 0s / 插帧 46s(300→600 帧) / 合成 17s  ·  未放大(仅防抖/插帧)");

  TimingReport deshake_only = worked_example();
  // scale 0 also gives the not-upscaled note; interp 1 drops the interpolation fragment, and the
  // stabilizing fragment names stabilize_mode.
  deshake_only.scale = 0;
  deshake_only.interp = 1;
  deshake_only.stabilize_mode = "deshake";
  deshake_only.gpu = 3;  // no GPU fragment without super-resolution
  EXPECT_EQ(timing_report(deshake_only),
            "完成! 总耗时 240 秒  ·  拆帧 20s / 防抖 8s(deshake) / 合成 17s  ·  未放大(仅防抖/插帧)");

  struct GpuCase {
    std::int32_t gpu;
    const char* name;
    const char* tail;
  };
  // The tail shows engine_scale, 4, not scale, 3; an empty gpu_name adds nothing, and a gpu of -1
  // drops the GPU fragment.
  const GpuCase gpus[] = {{1, "", "@4x · GPU#1"}, {1, "RTX 3060", "@4x · GPU#1 RTX 3060"}, {-1, "RTX 3060", "@4x"}};
  for (const auto& g : gpus) {
    TimingReport r = worked_example();
    r.stabilize = false;
    r.interp = 1;
    r.scale = 3;
    r.engine_model = "realesrgan-x4plus";
    r.engine_scale = 4;
    r.gpu = g.gpu;
    r.gpu_name = g.name;
    EXPECT_EQ(timing_report(r), std::string("完成! 总耗时 240 秒  ·  拆帧 20s / AI放大 150s (0.50s每帧) / 合成 17s  ·  "
                                            "模型 realesrgan-x4plus ") + g.tail);
  }
}

TEST(ProgressSteps, PollPercentStopsAtTheStepsEnd) {
  struct Case {
    ProgressStep step;
    float percent;
    const char* message;
  };
  // Upscale percents run from 14 toward the ceiling. 50 of 100 frames with upscale_ceiling(1)
  // gives 14 + 0.5 × (84 − 14) = 49, and 42 at ceiling 2 means a ceiling of 70; 250 of 100 stops
  // at 84. Interpolation runs from 70 to 88 the same way, with 300 of 600 giving 79.
  const Case cases[] = {
      {progress::upscale_poll(250, 100, upscale_ceiling(1)), 84.0f, "正在放大 250/100 帧…"},
      {progress::upscale_poll(50, 100, upscale_ceiling(1)), 49.0f, "正在放大 50/100 帧…"},
      {progress::upscale_poll(50, 100, upscale_ceiling(2)), 42.0f, "正在放大 50/100 帧…"},
      {progress::upscale_poll(0, 100, upscale_ceiling(4)), 14.0f, "正在放大 0/100 帧…"},
      {progress::interp_poll(300, 600), 79.0f, "正在插帧 300/600 帧…"},
      {progress::interp_poll(700, 600), 88.0f, "正在插帧 700/600 帧…"},
      {progress::upscale_start(300), 14.0f, "共 300 帧,开始放大…"},
      {progress::interp_start(300, 600), 70.0f, "正在插帧:300 帧 → 600 帧…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.step.percent, c.percent) << c.message;
    EXPECT_EQ(c.step.message, c.message);
  }
}

TEST(Emit, SendsTheProgressPayloadInMemberOrder) {
  RecordingApp app;
  emit(app, progress::upscale_poll(50, 100, 84.0f));
  // The three-argument form takes stage, percent and message directly; quotes and line feeds in
  // the message are escaped.
  emit(app, "done", 100.0f, "a \"quoted\"\nline");
  const auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "upscale-progress");
  EXPECT_EQ(events[0].payload, R"({"stage":"upscale","percent":49.0,"message":"正在放大 50/100 帧…"})");
  EXPECT_EQ(events[1].payload, R"({"stage":"done","percent":100.0,"message":"a \"quoted\"\nline"})");
}

TEST(EndJob, AnnouncesEveryFailureButMissingFoldersAndToolsThatCannotStart) {
  const std::string os = "No such file or directory (os error 2)";
  const std::pair<JobFailure, bool> rows[] = {
      {failure::folder_not_created(os), false},
      {failure::stabilize_not_started(os), false},
      {failure::stabilize_failed(), true},
      {failure::extract_not_started(os), false},
      {failure::extract_failed(), true},
      {failure::no_frames(), true},
      {failure::model_file_missing("m", "param"), true},
      {failure::model_file_too_small("m", "bin", 511), true},
      {failure::upscale_not_started(os), false},
      {failure::upscale_check_failed(os), true},
      {failure::upscale_failed("m", 4, "detail"), true},
      {failure::interp_model_missing("rife-v4.6"), true},
      {failure::interp_not_started(os), false},
      {failure::interp_check_failed(os), true},
      {failure::interp_failed("detail"), true},
      {failure::interp_no_frames(), true},
      {failure::merge_not_started(os), false},
      {failure::merge_failed(), true},
  };
  // Failures to create the folder or start a tool send no event. Every other row sends one "error"
  // event with percent 0 and the failure's text. end_job returns that text either way.
  for (const auto& [row, announced] : rows) {
    RecordingApp app;
    EXPECT_EQ(end_job(app, row), row.text);
    const auto events = app.events();
    ASSERT_EQ(events.size(), announced ? 1u : 0u) << row.text;
    if (announced) {
      std::string want = R"({"stage":"error","percent":0.0,"message":")" + row.text + "\"}";
      EXPECT_EQ(events[0].payload, want);
    }
  }
  EXPECT_EQ(failure::extract_not_started(os).text, "拆帧失败: " + os + " (ffmpeg 是否存在于 bin/?)");
  EXPECT_EQ(failure::model_file_too_small("realesrgan-x4plus", "bin", 511).text,
            "模型文件异常:realesrgan-x4plus.bin 只有 511 字节。请在服务器 models 目录确认该模型已正确上传。");
  EXPECT_EQ(failure::upscale_failed("realesr-animevideov3-x2", 2, "(读不到日志)").text,
            "放大失败(模型 realesr-animevideov3-x2 @2x):(读不到日志)");
}

TEST(EngineLogTail, KeepsOnlyMeaningfulLines) {
  struct Case {
    const char* log;
    const char* digest;
  };
  const Case cases[] = {
      {"[0 llvmpipe]  queueC=0[1]\n0.00%\n  45.83 %%\n100%\n\n   [x y\n", "(引擎没有输出具体错误)"},
      {"[0 gpu]\r\nfopen models/x.param failed\r\n12.5%\r\n  network graph not ready  \n",
       "fopen models/x.param failed / network graph not ready"},
      {"-1.5e3%\ninf%\nNaN\n45.83%x\n", "45.83%x"},
      {"", "(引擎没有输出具体错误)"},
  };
  // The first log keeps nothing, so the placeholder appears: lines starting with '[', percent
  // lines however spaced, and blank lines are dropped. Forms like inf% and NaN go too. Carriage
  // returns and surrounding spaces are removed, and "45.83%x" stays since it is not just a number.
  for (const auto& c : cases) EXPECT_EQ(engine_log_tail(std::string(c.log)), c.digest) << c.log;
  // A failed read gives its own placeholder, unlike the empty log above.
  EXPECT_EQ(engine_log_tail(fail("no such file")), "(读不到日志)");
}

TEST(EngineLogTail, KeepsTheLast500CharactersNotBytes) {
  std::string log;
  for (int i = 0; i < 60; ++i) log += "错误信息第" + std::to_string(100 + i) + "行\n";  // 9 characters a line
  const std::string digest = engine_log_tail(log);
  std::size_t chars = 0;
  // Counts characters by counting UTF-8 lead bytes, that is every byte not of the form 10xxxxxx.
  for (unsigned char c : digest) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 500u);
  EXPECT_TRUE(digest.ends_with("错误信息第159行")) << digest;
  // 60 lines of 9 characters joined by 59 separators of 3 make 717; the digest starts 217 in,
  // one character into the line of number 118.
  EXPECT_TRUE(digest.starts_with("误信息第118行 / 错误信息第119行")) << digest;
}

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  while (times--) out += text;
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte just before the tail that read_log_text reads.
char byte_before_tail(const std::string& log) { return log[log.size() - kLogTailBytes - 1]; }

// The first of make(0), make(1), make(2) whose tail starts inside a character; `make` shifts the
// layout by that many ASCII bytes.
std::string cut_inside_character(const std::function<std::string(int)>& make) {
  // Three shifts suffice: a run of three-byte characters has continuation bytes at two of every
  // three positions, so one shift puts one just before the tail. If none does, an empty string is
  // returned, which the size assertion later catches.
  for (int shift = 0; shift < 3; ++shift) {
    std::string log = make(shift);
    if (is_continuation_byte(byte_before_tail(log))) return log;
  }
  return {};
}

TEST(InterpLogText, KeepsLinesAsTheyStandWithoutNumberFilter) {
  // Unlike engine_log_tail, lines keep their leading spaces and percent lines stay. A line
  // beginning with '[' and blank or space-only lines are dropped, and a failed read gives the
  // no-output placeholder.
  EXPECT_EQ(interp_log_text(std::string("[0 gpu]\n   [x y\n50.00%\n\n  \nfailed\r\n")), "   [x y / 50.00% / failed");
  EXPECT_EQ(interp_log_text(std::string("[only]\n")), "(引擎没有输出具体错误)");
  EXPECT_EQ(interp_log_text(fail("no such file")), "(引擎没有输出具体错误)");
}

TEST(ReadLogText, InvalidUtf8AndMissingFilesAreReadErrors) {
  TempFolder t;
  std::ofstream(t.path() / "good.log") << "ok 中\n";
  std::ofstream(t.path() / "bad.log") << "ok \xff\n";
  EXPECT_EQ(read_log_text(t.path() / "good.log"), "ok 中\n");
  EXPECT_FALSE(read_log_text(t.path() / "bad.log").has_value());
  EXPECT_FALSE(read_log_text(t.path() / "missing.log").has_value());
  EXPECT_EQ(engine_log_tail(read_log_text(t.path() / "bad.log")), "(读不到日志)");
}

TEST(InterpLogText, KeepsTheLast500CharactersOfManyLongLines) {
  // Built and cut as code points, apart from the digest's own byte handling.
  std::u32string lines;
  std::string log;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "  解码第 " + std::to_string(i) + " 帧失败 decode image frame_00000001.png failed";
    if (i) lines += U" / ";
    std::size_t pos = 0;
    while (pos < line.size()) lines += next_code_point(line, pos);
    log += line + "\n";
  }
  std::string want;
  for (char32_t c : lines.substr(lines.size() - 500)) append_utf8(want, c);
  EXPECT_EQ(interp_log_text(log), want);
  // Trailing spaces are kept.
  EXPECT_EQ(interp_log_text(std::string("  short \n[x]\n")), "  short ");
}

TEST(ReadLogText, ATailOfABigLogGivesTheDigestsOfTheWholeLog) {
  const std::string errors = repeat("解码第 1 帧失败 decode image failed\n", 100);
  // One line over kLogTailBytes bytes with no line feed, so the whole tail falls inside it.
  const auto one_line = [](int shift) { return repeat("中", kLogTailBytes / 3 + 100) + repeat("x", shift) + " failed"; };
  const struct {
    const char* name;
    std::string log;
  } cases[] = {
      {"device and percent lines around the last error",
       repeat("[0 llvmpipe (LLVM 15.0.6, 256 bits)]  queueC=0[1]\n", 20000) + errors + repeat("45.83%\n", 20000) +
           "vkQueueSubmit failed\n[1 other device]\n"},
      {"the line cut by the tail's start ends in a cut character", cut_inside_character([&](int shift) {
         return repeat("中", kLogTailBytes / 3 + 10) + repeat("x", shift) + "\n" + errors;
       })},
      {"one line longer than the tail, cut inside a character", cut_inside_character(one_line)},
      {"the same with a final line feed", cut_inside_character([&](int shift) { return one_line(shift) + "\n"; })},
  };
  TempFolder t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A log must exceed kLogTailBytes + 1 bytes so that the read is really cut.
    ASSERT_GT(c.log.size(), kLogTailBytes + 1);
    write_file(t.path() / "engine.log", c.log);
    const Result<std::string> tail = read_log_text(t.path() / "engine.log");
    if (!tail) {
      ADD_FAILURE() << tail.error();
      continue;
    }
    // kLogTailBytes + 1 bytes are read; the extra byte tells whether the tail begins at a line
    // start.
    EXPECT_LE(tail->size(), kLogTailBytes + 1);
    EXPECT_TRUE(c.log.ends_with(*tail));
    EXPECT_EQ(engine_log_tail(tail), engine_log_tail(c.log));
    EXPECT_EQ(interp_log_text(tail), interp_log_text(c.log));
  }
  EXPECT_TRUE(engine_log_tail(std::string(cases[0].log)).ends_with(" / vkQueueSubmit failed"));
  // Confirms the second case's builder found a shift that cuts a character.
  EXPECT_TRUE(is_continuation_byte(byte_before_tail(cases[1].log)));
}

TEST(ReadLogText, KeepsTheLinesThatStartInTheTail) {
  const std::string rest = "second line\n" + repeat("y", kLogTailBytes - 13) + "\n";  // kLogTailBytes long
  const struct {
    const char* name;
    std::string log;
    std::string read;
  } cases[] = {
      {"a line starts the tail", "first line\n" + rest, rest},
      {"the tail starts one byte into a line", "first line\nx" + rest, rest.substr(12)},
      {"the tail starts with a line feed", "first line\n" + rest.substr(1), rest.substr(1)},
      {"a file one byte longer than the tail is read whole", "x" + rest, "x" + rest},
  };
  TempFolder t;
  // The partial first line, up to and including its line feed, is dropped unless the byte before
  // the tail is a line feed. A tail that begins with the line feed ending the previous line
  // therefore loses just that byte.
  for (const auto& c : cases) {
    write_file(t.path() / "engine.log", c.log);
    const Result<std::string> read = read_log_text(t.path() / "engine.log");
    if (!read) {
      ADD_FAILURE() << c.name << ": " << read.error();
      continue;
    }
    EXPECT_EQ(read->size(), c.read.size()) << c.name;
    EXPECT_TRUE(*read == c.read) << c.name;
  }
}

TEST(ReadLogText, OnlyTheBytesReadAreCheckedForUtf8) {
  const std::string big = repeat("decode image frame_00000001.png failed\n", kLogTailBytes / 20);
  TempFolder t;
  write_file(t.path() / "early.log", "bad \xff line\n" + big);
  write_file(t.path() / "late.log", big + "bad \xff line\n");
  // cut.log is kLogTailBytes + 2 bytes, so the read starts one byte in, at the lone continuation
  // byte.
  write_file(t.path() / "cut.log", "\xe4\xb8" + repeat("x", kLogTailBytes - 6) + "\nlast\n");
  // The invalid byte in early.log lies before the tail, so it is never read.
  EXPECT_EQ(interp_log_text(read_log_text(t.path() / "early.log")), interp_log_text(big));
  // In late.log it is read and the read fails: engine_log_tail shows the read-failure placeholder
  // and interp_log_text the no-output one.
  EXPECT_EQ(engine_log_tail(read_log_text(t.path() / "late.log")), "(读不到日志)");
  EXPECT_EQ(interp_log_text(read_log_text(t.path() / "late.log")), "(引擎没有输出具体错误)");
  // The second byte of a three-byte character that lacks its third is the first byte read: it
  // cannot be told from a character cut by the read.
  EXPECT_TRUE(read_log_text(t.path() / "cut.log").has_value());
}

}  // namespace
}  // namespace quillow
