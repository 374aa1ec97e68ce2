"""The video information command through quillow-headless with Debian's ffmpeg and ffprobe."""
import json
import os
import subprocess
import unittest

from quillow_testlib import (FFMPEG, Harness, TempDirTestCase, data_url_bytes, ffprobe_entries, make_exe_dir,
                             make_video, png_size, program_temp_dir)


class VideoPreviewTest(TempDirTestCase):
    def exe_dir(self, tools=("ffmpeg", "ffprobe")):
        return make_exe_dir(os.path.join(self.tmp, "exe"), tools=tools)

    def test_video_answers_size_rate_duration_and_thumbnail(self):
        video = make_video(os.path.join(self.tmp, "clip.mp4"), 640, 360, "30000/1001", seconds=3)
        duration = ffprobe_entries(video, "format=duration")["duration"]
        with Harness(exe_dir=self.exe_dir()) as h:
            kind, reply = h.call("cmd_video_preview", {"input": video})
            pid = h.proc.pid
        self.assertEqual(kind, "ok", reply)
        thumbnail = json.loads(reply)["thumbnail"]
        self.assertEqual(
            reply,
            '{"width":640,"height":360,"fps":"30","duration":' + json.dumps(duration) +
            ',"thumbnail":' + json.dumps(thumbnail) + "}")
        self.assertEqual(png_size(data_url_bytes(thumbnail)), (640, 360))
        # The thumbnail file is gone after a successful call.
        self.assertFalse(os.path.exists(os.path.join(program_temp_dir(), f"quillow_preview_{pid}.png")))

    def test_portrait_and_short_clips(self):
        # A phone's portrait clip: coded 320x180 with a quarter turn in its display matrix.
        flat = make_video(os.path.join(self.tmp, "flat.mp4"), 320, 180, "25", seconds=2)
        rotated = os.path.join(self.tmp, "rot.mp4")
        subprocess.run([FFMPEG, "-v", "error", "-i", flat, "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated],
                       check=True, stdin=subprocess.DEVNULL)
        short = make_video(os.path.join(self.tmp, "short.mp4"), 320, 180, "25", seconds=0.6)
        with Harness(exe_dir=self.exe_dir()) as h:
            kind, reply = h.call("cmd_video_preview", {"input": rotated})
            self.assertEqual(kind, "ok", reply)
            info = json.loads(reply)
            self.assertEqual((info["width"], info["height"], info["fps"]), (180, 320, "25"))
            self.assertEqual(png_size(data_url_bytes(info["thumbnail"])), (640, 1138))

            # A thumbnail file that an earlier call left behind is not taken for this clip's frame.
            stale = os.path.join(program_temp_dir(), f"quillow_preview_{h.proc.pid}.png")
            with open(stale, "wb") as f:
                f.write(data_url_bytes(info["thumbnail"]))
            kind, reply = h.call("cmd_video_preview", {"input": short})
            self.assertEqual(kind, "ok", reply)
            info = json.loads(reply)
            self.assertEqual((info["width"], info["height"], info["duration"]),
                             (320, 180, ffprobe_entries(short, "format=duration")["duration"]))
            self.assertEqual(png_size(data_url_bytes(info["thumbnail"])), (640, 360))
            self.assertFalse(os.path.exists(stale))

    def test_not_a_video_answers_the_defaults(self):
        text = os.path.join(self.tmp, "notes.mp4")
        with open(text, "w") as f:
            f.write("not a video\n")
        with Harness(exe_dir=self.exe_dir()) as h:
            self.assertEqual(h.call("cmd_video_preview", {"input": text}),
                             ("ok", '{"width":0,"height":0,"fps":"30","duration":"0","thumbnail":""}'))
            self.assertEqual(h.call("cmd_video_preview", {"input": os.path.join(self.tmp, "missing.mp4")}),
                             ("ok", '{"width":0,"height":0,"fps":"30","duration":"0","thumbnail":""}'))
            self.assertEqual(h.events, [])

    def test_missing_ffprobe_is_the_error(self):
        video = make_video(os.path.join(self.tmp, "clip.mp4"), 64, 36, "25", seconds=2, audio=False)
        with Harness(exe_dir=self.exe_dir(tools=("ffmpeg",))) as h:
            self.assertEqual(h.call("cmd_video_preview", {"input": video}),
                             ("err", "读取视频信息失败: No such file or directory (os error 2)"))

    def test_missing_input_argument_is_rejected_by_the_bridge(self):
        with Harness(exe_dir=self.exe_dir()) as h:
            kind, text = h.call("cmd_video_preview", {})
        self.assertEqual(kind, "err")
        self.assertIn("input", text)


if __name__ == "__main__":
    unittest.main()
