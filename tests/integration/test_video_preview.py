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

    def test_non_square_pixels_report_and_show_the_displayed_shape(self):
        # DVD: 720x480 coded, pixels 32:27 wide, shown 16:9. Turned a quarter, the aspect turns
        # with the frame, so the displayed frame is 9:16.
        dvd = os.path.join(self.tmp, "dvd.mp4")
        subprocess.run([FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=720x480:rate=25", "-t", "2",
                        "-vf", "setsar=32/27", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        dvd], check=True, stdin=subprocess.DEVNULL)
        turned = os.path.join(self.tmp, "dvd_turned.mp4")
        subprocess.run([FFMPEG, "-v", "error", "-i", dvd, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned],
                       check=True, stdin=subprocess.DEVNULL)
        with Harness(exe_dir=self.exe_dir()) as h:
            for video, size, shape in [(dvd, (853, 480), 16 / 9), (turned, (405, 720), 9 / 16)]:
                with self.subTest(os.path.basename(video)):
                    kind, reply = h.call("cmd_video_preview", {"input": video})
                    self.assertEqual(kind, "ok", reply)
                    info = json.loads(reply)
                    self.assertEqual((info["width"], info["height"], info["fps"]), (*size, "25"))
                    width, height = png_size(data_url_bytes(info["thumbnail"]))
                    self.assertEqual(width, 640)
                    self.assertAlmostEqual(width / height / shape, 1, delta=0.02)

    def test_a_stream_rate_that_is_the_time_base_gives_the_average(self):
        # As screen recorders write it: r_frame_rate 90000/1, frames about 30 a second.
        rec = os.path.join(self.tmp, "rec.mp4")
        subprocess.run([FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=3",
                        "-f", "lavfi", "-i", "sine=duration=3",
                        "-vf", "settb=1/90000,setpts='(N/30+random(0)*0.02)/TB'", "-r", "90000",
                        "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", rec],
                       check=True, stdin=subprocess.DEVNULL)
        self.assertEqual(ffprobe_entries(rec, "stream=r_frame_rate")["r_frame_rate"], "90000/1")
        with Harness(exe_dir=self.exe_dir()) as h:
            kind, reply = h.call("cmd_video_preview", {"input": rec})
        self.assertEqual(kind, "ok", reply)
        info = json.loads(reply)
        self.assertEqual((info["width"], info["height"], info["fps"]), (320, 180, "30"))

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
