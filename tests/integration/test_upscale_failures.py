"""How the upscale job fails: the texts, which failures are announced with an "error" event and
which end silently, and what a failed job leaves in the work folder."""

import glob
import os
import unittest

from test_upscale import (FAST_MODEL, UpscaleTestCase, make_video, model_files, probe_streams, progress,
                          replace_tool)

NOT_FOUND = "No such file or directory (os error 2)"
DENIED = "Permission denied (os error 13)"

# Runs the real ffmpeg, then makes itself unstartable after the run named by QUILLOW_TEST_LAST_RUN,
# as if the tool vanished in the middle of a job.
FFMPEG_THAT_VANISHES = """#!/bin/sh
/usr/bin/ffmpeg "$@"
rc=$?
case "$QUILLOW_TEST_LAST_RUN:$*" in
  filters:*-filters) chmod a-x "$0" ;;
  extract:*/in/frame_%08d.png\\ -y) chmod a-x "$0" ;;
esac
exit $rc
"""


class SilentFailureTest(UpscaleTestCase):
    """Tools that cannot be started and folders that cannot be made end the job without an event."""

    def vanishing_ffmpeg(self, last_run):
        h = self.harness(env={"QUILLOW_TEST_LAST_RUN": last_run})
        replace_tool(h, "ffmpeg", FFMPEG_THAT_VANISHES)
        return h

    def test_silent_rows(self):
        everything = ("ffmpeg", "ffprobe", "realesrgan-ncnn-vulkan", "rife-ncnn-vulkan", "rife-v4.6")
        without = lambda tool: tuple(t for t in everything if t != tool)  # noqa: E731
        cases = [
            ("extraction tool missing", lambda: self.harness(tools=without("ffmpeg")), {},
             "拆帧失败: %s (ffmpeg 是否存在于 bin/?)" % NOT_FOUND),
            ("engine missing", lambda: self.harness(tools=without("realesrgan-ncnn-vulkan")),
             {"scale": 2, "model": FAST_MODEL}, "放大失败: %s (realesrgan 是否存在于 bin/?)" % NOT_FOUND),
            ("interpolation engine missing", lambda: self.harness(tools=without("rife-ncnn-vulkan")),
             {"interp": 2}, "插帧失败: %s (bin 目录下是否有 rife-ncnn-vulkan.exe?)" % NOT_FOUND),
            ("analysis cannot start", lambda: self.vanishing_ffmpeg("filters"), {"stabilize": True},
             "防抖分析失败: %s" % DENIED),
            ("merge cannot start", lambda: self.vanishing_ffmpeg("extract"), {}, "合成失败: %s" % DENIED),
        ]
        for name, make, args, text in cases:
            with self.subTest(name):
                h = make()
                answer, events = h.upscale(input=self.video, output=self.out(name + ".mp4"), **args)
                self.assert_silent_failure(answer, events, text)
                self.assertEqual(progress(events)[0]["message"], "读取视频信息…")
                self.assertTrue(os.path.isdir(h.work_dir))
                # Nothing is left at or beside the output path (only the harnesses' folders).
                self.assertEqual([n for n in os.listdir(self.dir) if not n.startswith("h-")], [])

    def test_work_folder_that_cannot_be_made(self):
        h = self.harness(env={"TMPDIR": "/proc"})
        answer, events = h.upscale(input=self.video, output=self.out())
        self.assertRegex(answer.get("err", ""), r"^\S.* \(os error \d+\)$")
        self.assertEqual(events, [])


class AnnouncedFailureTest(UpscaleTestCase):
    """Every other failure ends with one "error" event carrying the reply's text."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        odd = cls.server.add_model("odd-model", model_files(["other-name"]))
        files = model_files(["tiny-model"])
        files["tiny-model.param"] = files["tiny-model.param"][:512]
        files["tiny-model.bin"] = files["tiny-model.bin"][:511]
        tiny = cls.server.add_model("tiny-model", files)
        cls.server.models += [odd, tiny]
        cls.not_a_video = os.path.join(cls.shared, "notes.mp4")
        with open(cls.not_a_video, "w") as f:
            f.write("not a video\n")

    def test_failures_of_one_process_in_a_row(self):
        h = self.harness()
        cases = [
            ("analysis fails", {"input": self.not_a_video, "stabilize": True}, "防抖分析失败,请关闭「稳定」后重试"),
            ("extraction fails", {"input": self.not_a_video}, "拆帧失败"),
            ("model file missing", {"scale": 2, "model": "odd-model"},
             "缺少模型文件 odd-model.param。该模型可能未下载成功,或服务器上没有这个模型,请换一个模型试试。"),
            # 512 bytes pass, 511 do not; the param file is looked at first.
            ("model file too small", {"scale": 4, "model": "tiny-model"},
             "模型文件异常:tiny-model.bin 只有 511 字节。请在服务器 models 目录确认该模型已正确上传。"),
            ("merge fails", {"output": os.path.join(self.dir, "no-such-folder", "out.mp4")}, "视频合成失败"),
        ]
        for name, args, text in cases:
            with self.subTest(name):
                answer, events = h.upscale(**{"input": self.video, "output": self.out(), **args})
                self.assert_announced_failure(answer, events, text)
                self.assertTrue(os.path.isdir(h.work_dir))

    def test_interpolation_model_folder_missing(self):
        h = self.harness(tools=("ffmpeg", "ffprobe", "realesrgan-ncnn-vulkan", "rife-ncnn-vulkan"))
        answer, events = h.upscale(input=self.video, output=self.out(), interp=2)
        self.assert_announced_failure(
            answer, events, "缺少插帧模型目录 bin/rife-v4.6。请从 rife-ncnn-vulkan 官方发布包里把 "
                            "rife-ncnn-vulkan.exe 和 rife-v4.6 文件夹一起复制到程序的 bin 目录。")
        self.assertEqual(h.tool_runs(), [])

    def test_engine_failures_quote_their_logs(self):
        cases = [
            ("super-resolution exits with an error",
             {"STANDIN_ESRGAN_EXIT": "3", "STANDIN_ESRGAN_LOG": "vkQueueSubmit failed\n  45.50% \n[1 other device]"},
             {"scale": 2, "model": FAST_MODEL}, "放大失败(模型 realesr-animevideov3-x2 @2x):vkQueueSubmit failed"),
            ("interpolation exits with an error",
             {"STANDIN_RIFE_EXIT": "2", "STANDIN_RIFE_LOG": "  [gpu] lost\nout of memory"},
             {"interp": 2}, "插帧失败:  [gpu] lost / out of memory"),
            ("interpolation writes nothing", {"STANDIN_RIFE_NO_OUTPUT": "1"}, {"interp": 2},
             "插帧没有产出任何帧,请关闭「插帧」后重试"),
        ]
        for name, env, args, text in cases:
            with self.subTest(name):
                h = self.harness(env=env)
                answer, events = h.upscale(input=self.video, output=self.out(), **args)
                self.assert_announced_failure(answer, events, text)
                # The failed engine's log stays in the work folder; only a success is copied.
                self.assertTrue(glob.glob(os.path.join(h.work_dir, "*.log")))
                self.assertFalse(os.path.exists(os.path.join(h.app_data, "upscale_last.log")))

    def test_failed_job_leaves_its_folder_and_the_next_job_starts_clean(self):
        h = self.harness()
        longer = make_video(os.path.join(self.dir, "longer.mp4"), seconds=3)
        answer, events = h.upscale(input=longer, output=os.path.join(self.dir, "missing", "out.mp4"))
        self.assert_announced_failure(answer, events, "视频合成失败")
        self.assertEqual(len(glob.glob(os.path.join(h.work_dir, "in", "*.png"))), 30)

        shorter = make_video(os.path.join(self.dir, "shorter.mp4"), seconds=1)
        answer, events = h.upscale(input=shorter, output=self.out())
        self.assert_ok(answer)
        # Frames 11 to 30 of the failed job would otherwise have been encoded too.
        video, _ = probe_streams(self.out())
        self.assertEqual(int(video["nb_read_frames"]), 10)
        self.assertFalse(os.path.exists(h.work_dir))


if __name__ == "__main__":
    unittest.main()
