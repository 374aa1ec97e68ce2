"""Sound and picture together in every export: MPEG-TS recordings whose streams carry a time base
for a rate or start apart, variable-rate phone clips, clips joined from two rates, and sound that
ends long before the picture; and every frame in its place where the picture starts between two
of its frames (DVD) or below zero (a recording before its clock wraps, Matroska and WebM). Each
source is marked (white flashes in the picture, tone bursts in the sound at the same instants), so
that the export's sync and length can be read back."""

import os
import subprocess
import tempfile
import unittest
from fractions import Fraction

import quillow_testlib as testlib
from marked_media import Marks, describe, ffmpeg, make_marked, offset_picture
from test_upscale import FAST_MODEL, UpscaleTestCase, progress
from test_upscale_rates import run_job_watched

# How far an export's sound end may lie from its picture's end: a frame of AAC and rounding.
END_SLACK = 0.05


def file_start(path):
    out = subprocess.run([testlib.FFPROBE, "-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0",
                          str(path)], check=True, capture_output=True, text=True).stdout.strip()
    return float(out) if out not in ("", "N/A") else 0.0


def stream_rates(path):
    return testlib.ffprobe_entries(path, "stream=r_frame_rate,avg_frame_rate")


def recording_ts(folder):
    """A recorder's 60 fps MPEG-TS with jittered stamps: stream rate 90000/1, no average."""
    path = os.path.join(folder, "rec60.ts")
    make_marked(path, [(60, 1)], marks=(0.5,), jitter=0.008, container=("-f", "mpegts"))
    return path


def base(folder, **kw):
    path = os.path.join(folder, "base.mp4")
    if not os.path.exists(path):
        make_marked(path, [(30, 3)], **kw)
    return path


def ts_sound_early(folder):
    """The usual start of a TV or camcorder recording: the sound 0.3 s before the picture."""
    return offset_picture(base(folder), os.path.join(folder, "early.ts"), 0.3, ("-f", "mpegts"))


def ts_sound_late(folder):
    return offset_picture(base(folder), os.path.join(folder, "late.ts"), -0.3, ("-f", "mpegts"))


def mkv_sound_early(folder):
    return offset_picture(base(folder), os.path.join(folder, "early.mkv"), 0.3)


def phone_clip(folder):
    """29.97 fps that drops to 14.985 in low light: stream rate 30000/1001, average about 17."""
    path = os.path.join(folder, "phone.mp4")
    make_marked(path, [("30000/1001", 0.3), ("15000/1001", 2.7)], container=("-video_track_timescale", "90000"))
    return path


def joined_clip(folder):
    """1.2 s at 60 fps and 1.8 s at 10 fps in one stream: stream rate 60, average about 31."""
    path = os.path.join(folder, "joined.mp4")
    make_marked(path, [(60, 1.2), (10, 1.8)], container=("-video_track_timescale", "90000"))
    return path


def short_sound(folder):
    """10 s of picture with 4 s of sound."""
    path = os.path.join(folder, "short.mp4")
    make_marked(path, [(30, 10)], marks=(0.5, 3.5, 8.5), sound_seconds=4)
    return path


def dvd(folder):
    """A DVD's MPEG-PS (MPEG-2 picture, MP2 sound), its picture 10 ms after its sound: between two
    of its frames."""
    marked = os.path.join(folder, "dvd-marked.mp4")
    make_marked(marked, [(25, 3)], size="352x288")
    path = os.path.join(folder, "dvd.mpg")
    ffmpeg("-i", marked, "-c:v", "mpeg2video", "-b:v", "3M", "-c:a", "mp2", "-f", "vob", path)
    return path


def ts_before_wrap(folder):
    """A broadcast recording made just before its 33-bit clock wraps: both streams start below 0
    (the picture at -0.318 s, the sound at -0.339 s), and its frames carry no duration."""
    path = os.path.join(folder, "wrap.ts")
    make_marked(path, [(30, 100 / 30)], container=("-f", "mpegts", "-output_ts_offset", "95442"))
    return path


def mkv_sound_below_zero(folder):
    """Matroska whose sound starts 0.222 s below zero, its picture at 0."""
    marked = base(folder)
    path = os.path.join(folder, "below.mkv")
    ffmpeg("-i", marked, "-itsoffset", "-0.2", "-i", marked, "-map", "0:v", "-map", "1:a", "-c", "copy",
           "-avoid_negative_ts", "disabled", path)
    return path


def webm_opus(folder):
    """VP9 and Opus: the sound starts at -0.007 s, the picture at 0.007 s."""
    path = os.path.join(folder, "opus.webm")
    make_marked(path, [(30, 3)], container=("-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                            "-c:a", "libopus", "-f", "webm"))
    return path


def video_packets(path):
    """(pts, flags) of each packet of an export's picture, as its edit list shows them."""
    out = subprocess.run([testlib.FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pts_time,flags", "-of", "csv=p=0", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return [(float(line.split(",")[0]), line.split(",")[1]) for line in out.split()]


# (name, source, job options)
START_CASES = [
    ("DVD, 2x super-resolution", dvd, {"scale": 2, "model": FAST_MODEL}),
    ("DVD, 2x interpolation", dvd, {"interp": 2}),
    ("MPEG-TS before its clock wraps", ts_before_wrap, {}),
    ("MPEG-TS before its clock wraps, 2x interpolation", ts_before_wrap, {"interp": 2}),
    ("Matroska, sound below zero", mkv_sound_below_zero, {}),
    ("WebM with Opus", webm_opus, {}),
]

# (name, source, job options, what the information must show as fps or None)
CASES = [
    ("MPEG-TS on a 90 kHz time base", recording_ts, {}, "60"),
    ("MPEG-TS, sound 0.3 s before the picture", ts_sound_early, {"interp": 2}, "30"),
    ("MPEG-TS, sound 0.3 s after the picture", ts_sound_late, {}, None),
    ("Matroska, sound 0.3 s before the picture", mkv_sound_early, {}, None),
    ("phone clip 29.97 to 14.985 fps", phone_clip, {}, None),
    ("phone clip, stabilised", phone_clip, {"stabilize": True}, None),
    ("joined 60 + 10 fps", joined_clip, {}, None),
    ("10 s picture, 4 s sound", short_sound, {}, "30"),
]


class SyncTest(UpscaleTestCase):

    def test_every_flash_stays_with_its_burst_and_the_sound_lasts_as_long_as_the_picture(self):
        for name, make, options, fps in CASES:
            with self.subTest(name):
                folder = tempfile.mkdtemp(prefix="src-", dir=self.dir)
                src = make(folder)
                source = Marks(src)
                origin = file_start(src)
                h = self.harness()
                if fps is not None:
                    answer, _ = h.call("cmd_video_preview", {"input": src})
                    self.assertEqual(answer["ok"]["fps"], fps)
                out = os.path.join(folder, "out.mp4")
                answer, events = run_job_watched(self, h, input=src, output=out, **options)
                self.assert_ok(answer)
                self.assertEqual(progress(events)[-1]["stage"], "done")

                export = Marks(out)
                frame = 1 / float(Fraction(stream_rates(out)["r_frame_rate"]))
                detail = f"source: {describe(source)}\nexport: {describe(export)}"
                # Every mark of the sound is there, each as far from its flash as in the source,
                # within a frame of the export.
                self.assertEqual(len(export.bursts), len(source.bursts), detail)
                for want, got in zip(source.offsets(), export.offsets()):
                    self.assertIsNotNone(got, detail)
                    self.assertLessEqual(abs(got - want), frame + 0.002, detail)
                # The picture is whole, and the sound ends with it: cut to it, or padded.
                self.assertAlmostEqual(export.picture_end, source.picture_end - origin, delta=1.5 * frame, msg=detail)
                sound_end = export_sound_end(out, export)
                self.assertAlmostEqual(sound_end, export.picture_end, delta=END_SLACK + frame, msg=detail)
                if make is recording_ts:
                    self.assertAlmostEqual(export.frames / export.picture_end, 60, delta=2, msg=detail)
                    self.assertAlmostEqual(export.picture_end, 1.0, delta=0.05, msg=detail)
                if make is ts_sound_early:
                    # The sound that came before the picture is kept whole.
                    self.assertGreaterEqual(export.sound_seconds, source.sound_seconds - END_SLACK, detail)
                if make is short_sound:
                    self.assertEqual(export.frames, 300, detail)

    def test_every_frame_is_shown_in_its_place_from_the_exports_start(self):
        made = {}
        for name, make, options in START_CASES:
            with self.subTest(name):
                if make not in made:
                    made[make] = make(tempfile.mkdtemp(prefix="src-", dir=self.dir))
                src = made[make]
                source = Marks(src)
                origin = file_start(src)
                out = os.path.join(self.dir, name.replace(" ", "_").replace(",", "") + ".mp4")
                answer, _ = run_job_watched(self, self.harness(), input=src, output=out, **options)
                self.assert_ok(answer)

                export = Marks(out)
                interp = options.get("interp", 1)
                frame = 1 / float(Fraction(stream_rates(out)["r_frame_rate"]))
                detail = f"source: {describe(source)}\nexport: {describe(export)}"
                # No frame before the export's start, none hidden by its edit list, and the
                # picture from the start on, within a frame of the source.
                packets = video_packets(out)
                self.assertEqual([p for p in packets if p[0] < 0 or "D" in p[1]], [], detail)
                self.assertLess(export.times[0], interp * frame, detail)
                # Every frame of the source (times the interpolation) after the copies of its
                # first that fill the time before it, the first in its place.
                fill = export.frames - interp * source.frames
                self.assertGreaterEqual(fill, 0, detail)
                self.assertAlmostEqual(export.times[fill], source.times[0] - origin, delta=frame / 2 + 0.005,
                                       msg=detail)
                self.assertEqual(export.flash_frames,
                                 [fill + interp * i + k for i in source.flash_frames for k in range(interp)], detail)
                # Each flash as far from its burst as in the source, within half a frame and 5 ms.
                self.assertEqual(len(export.bursts), len(source.bursts), detail)
                for want, got in zip(source.offsets(), export.offsets()):
                    self.assertLessEqual(abs(got - want), frame / 2 + 0.005, detail)

    def test_a_stream_with_no_rate_to_be_found_fails_before_the_extraction(self):
        # A single frame on a time base: no rate in the header and none between its packets.
        src = os.path.join(self.dir, "one.ts")
        make_marked(src, [(60, 1 / 60)], marks=(0,), container=("-f", "mpegts"))
        self.assertEqual(stream_rates(src)["r_frame_rate"], "90000/1")
        h = self.harness()
        answer, events = h.upscale(input=src, output=self.out())
        self.assert_announced_failure(answer, events, "无法确定视频帧率,请检查视频文件")
        self.assertNotIn("正在拆分视频帧…", [p["message"] for p in progress(events)])
        self.assertFalse(os.path.exists(self.out()))


def export_sound_end(path, marks):
    """Where an export's sound ends on its clock."""
    starts = subprocess.run([testlib.FFPROBE, "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "stream=start_time", "-of", "csv=p=0", str(path)],
                            check=True, capture_output=True, text=True).stdout.split()
    return float(starts[0]) + marks.sound_seconds

if __name__ == "__main__":
    unittest.main()
