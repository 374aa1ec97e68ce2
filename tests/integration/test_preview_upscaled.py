"""The single-frame preview end to end: one frame at one second, 720 pixels wide, upscaled 4x by the
engine stand-in and sent back as a PNG data URL."""

import glob
import os
import subprocess
import unittest

import quillow_testlib as testlib
from test_upscale import FAST_MODEL, OTHER_MODEL, UpscaleTestCase, make_video, replace_tool


def png_size(data_url):
    return testlib.png_size(testlib.data_url_bytes(data_url))


class PreviewUpscaledTest(UpscaleTestCase):

    def preview(self, h, input, model=FAST_MODEL, gpu=-1):
        return h.call("cmd_preview_upscaled", {"input": input, "model": model, "gpu": gpu})

    def temp_files(self, h):
        return glob.glob(os.path.join(h.program_tmp, "quillow_pv_*"))

    def test_a_720_wide_frame_comes_back_2880_wide(self):
        h = self.harness()
        answer, events = self.preview(h, self.video, gpu=0)
        # 160x90 becomes 720x406 (even height), then 4x.
        self.assertEqual(png_size(answer["ok"]), (2880, 1624))
        self.assertEqual(self.temp_files(h), [])
        downloads = [e["payload"] for e in events if e["event"] == "model-download"]
        self.assertTrue(downloads and downloads[-1]["done"])
        self.assertEqual([e for e in events if e["event"] != "model-download"], [])
        [run] = h.tool_runs()
        pid, tmp = h.pid, h.program_tmp
        self.assertEqual(run["argv"], [
            "-i", os.path.join(tmp, "quillow_pv_in_%d.png" % pid), "-o", os.path.join(tmp, "quillow_pv_out_%d.png" % pid),
            "-n", "realesr-animevideov3-x4", "-s", "4", "-f", "png",
            "-m", os.path.join(h.app_data, "models", FAST_MODEL), "-g", "0"])

    def test_engine_model_names(self):
        h = self.harness()
        extra = self.server.add_model("realesr-animevideov3-x2", {
            "realesr-animevideov3-x2.param": b"p" * 600, "realesr-animevideov3-x2.bin": b"b" * 600})
        self.server.models.append(extra)
        for model, engine_model in [("realesr-animevideov3-x2", "realesr-animevideov3-x2"),
                                    (OTHER_MODEL, OTHER_MODEL)]:
            with self.subTest(model):
                answer, _ = self.preview(h, self.video, model=model)
                self.assertIn("ok", answer, answer)
                run = h.tool_runs()[-1]["argv"]
                self.assertEqual(run[4:8], ["-n", engine_model, "-s", "4"])
                self.assertNotIn("-g", run)

    def test_failures(self):
        cases = [
            ("model not in the catalogue", {}, (), {"model": "Realesr-animevideov3"},
             "未找到模型: Realesr-animevideov3", False),
            ("not a video", {}, (), {"input": os.path.abspath(__file__)}, "抽帧失败", False),
            ("engine fails", {"STANDIN_ESRGAN_EXIT": "1"}, (), {}, "单帧放大失败", False),
            ("engine missing", {}, ("realesrgan-ncnn-vulkan",), {},
             "放大失败: No such file or directory (os error 2) (realesrgan 是否存在?)", True),
        ]
        for name, env, missing, args, text, frame_stays in cases:
            with self.subTest(name):
                tools = tuple(t for t in ("ffmpeg", "ffprobe", "realesrgan-ncnn-vulkan") if t not in missing)
                h = self.harness(env=env, tools=tools)
                answer, events = h.call("cmd_preview_upscaled",
                                        {"input": self.video, "model": FAST_MODEL, "gpu": -1, **args})
                self.assertEqual(answer.get("err"), text)
                self.assertEqual([e for e in events if e["event"] != "model-download"], [])
                pid = h.pid
                self.assertEqual([os.path.basename(p) for p in self.temp_files(h)],
                                 ["quillow_pv_in_%d.png" % pid] if frame_stays else [])
                if name == "model not in the catalogue":
                    self.assertEqual(events, [])
                    self.assertEqual(h.tool_runs(), [])

    def test_a_clip_shorter_than_a_second_gives_its_first_frame(self):
        short = make_video(os.path.join(self.dir, "short.mp4"), seconds=0.6)
        h = self.harness()
        # A grabbed frame that an earlier preview left behind (as a missing engine does) must
        # not be upscaled in place of this clip's frame.
        os.makedirs(h.program_tmp, mode=0o700, exist_ok=True)
        square = make_video(os.path.join(self.dir, "square.mp4"), size="120x120", seconds=2)
        subprocess.run([testlib.FFMPEG, "-v", "error", "-i", square, "-frames:v", "1",
                        os.path.join(h.program_tmp, "quillow_pv_in_%d.png" % h.pid)], check=True)
        answer, _ = self.preview(h, short)
        self.assertIn("ok", answer, answer)
        self.assertEqual(png_size(answer["ok"]), (2880, 1624))
        self.assertEqual(self.temp_files(h), [])
        self.assertEqual(len(h.tool_runs("realesrgan-ncnn-vulkan")), 1)

    def test_overlapping_previews_keep_their_own_frames(self):
        wide = self.video
        square = make_video(os.path.join(self.dir, "square.mp4"), size="120x120", seconds=2)
        h = self.harness()
        calls = [h.send("cmd_preview_upscaled", {"input": src, "model": FAST_MODEL, "gpu": -1})
                 for src in (wide, square, wide, square)]
        answers = {c: h.wait(c)[0] for c in calls}
        sizes = [png_size(answers[c]["ok"]) for c in calls]
        self.assertEqual(sizes, [(2880, 1624), (2880, 2880), (2880, 1624), (2880, 2880)])
        self.assertEqual(self.temp_files(h), [])

    def test_non_square_pixels_come_back_in_the_displayed_shape(self):
        # DVD: 720x480 coded with 32:27 pixels, shown 16:9; the engine writes square pixels.
        dvd = os.path.join(self.dir, "dvd.mp4")
        subprocess.run([testlib.FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=720x480:rate=25",
                        "-t", "2", "-vf", "setsar=32/27", "-c:v", "libx264", "-preset", "ultrafast",
                        "-pix_fmt", "yuv420p", dvd], check=True, stdin=subprocess.DEVNULL)
        answer, _ = self.preview(self.harness(), dvd)
        self.assertIn("ok", answer, answer)
        width, height = png_size(answer["ok"])
        self.assertEqual(width, 2880)
        self.assertAlmostEqual(width / height / (16 / 9), 1, delta=0.02)

    def test_an_earlier_previews_image_is_never_returned(self):
        h = self.harness()
        square = make_video(os.path.join(self.dir, "square.mp4"), size="120x120", seconds=2)
        # The engine writes its image, then fails.
        replace_tool(h, "realesrgan-ncnn-vulkan", '#!/bin/sh\n"%s" "$@"\nexit 1\n'
                     % os.path.abspath(os.path.join(testlib.TOOLS, "realesrgan-ncnn-vulkan")))
        answer, _ = self.preview(h, square)
        self.assertEqual(answer, {"err": "单帧放大失败"})
        # The engine succeeds without writing anything.
        replace_tool(h, "realesrgan-ncnn-vulkan", "#!/bin/sh\nexit 0\n")
        answer, _ = self.preview(h, self.video)
        # Failing, this shows the size of the image it was given instead: A's square one.
        self.assertEqual(answer.get("err") or png_size(answer["ok"]), "单帧放大失败")

    def test_an_empty_or_cut_image_is_a_failure(self):
        standin = os.path.abspath(os.path.join(testlib.TOOLS, "realesrgan-ncnn-vulkan"))
        # The engine exits 0 having written its image ("-o" is the fourth argument) only in part,
        # as on a full disk.
        for name, spoil in (("empty", ': > "$4"'), ("cut", 'truncate -s 4000 "$4"')):
            with self.subTest(name):
                h = self.harness()
                replace_tool(h, "realesrgan-ncnn-vulkan", f'#!/bin/sh\n"{standin}" "$@" || exit $?\n{spoil}\n')
                answer, _ = self.preview(h, self.video)
                self.assertEqual(answer, {"err": "单帧放大失败"})


if __name__ == "__main__":
    unittest.main()
