"""The rate at which the job extracts and plays the frames, for the sources whose stream rate is
not the rate of their frames: a phone clip whose rate drops in low light, two clips joined without
re-encoding, an interlaced camcorder stream ("25 fps, 50 tbr") and a 120 fps recording on a
1/90000 time base. The export must last as long as the source, audio included."""

import json
import os
import subprocess
import time
import unittest

import quillow_testlib as testlib
from test_upscale import FAST_MODEL, UpscaleTestCase, progress
from test_upscale_sources import audio_duration

# More frames than any of these sources can give at a sane rate: ffmpeg writing at the time base.
RUNAWAY_FRAMES = 2000


def ffmpeg(*args, cwd=None):
    subprocess.run([testlib.FFMPEG, "-v", "error", "-y", *args], check=True, stdin=subprocess.DEVNULL, cwd=cwd)


def low_light(folder):
    """30 fps for 1.5 s, then 24 fps: stream rate 120/1 (the common multiple), about 27 on average."""
    path = os.path.join(folder, "lowlight.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2.7", "-f", "lavfi", "-i", "sine=duration=3",
           "-vf", "settb=1/90000,setpts='if(lt(N,45),N*3000,135000+(N-45)*3750)'", "-enc_time_base", "1/90000",
           "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-x264-params",
           "force-cfr=1", "-r", "30", "-c:a", "aac", "-shortest", path)
    return path


def joined(folder):
    """1.5 s at 30 fps and 1.5 s at 60 fps in one stream: stream rate 60, average 45."""
    parts = []
    for rate in (30, 60):
        part = os.path.join(folder, f"part{rate}.mp4")
        ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=320x180:rate={rate}:duration=1.5", "-c:v", "libx264",
               "-preset", "ultrafast", "-video_track_timescale", "90000", part)
        parts.append(part)
    listing = os.path.join(folder, "parts.txt")
    with open(listing, "w") as f:
        f.writelines(f"file '{p}'\n" for p in parts)
    video = os.path.join(folder, "joined_video.mp4")
    ffmpeg("-f", "concat", "-safe", "0", "-i", listing, "-c", "copy", video)
    path = os.path.join(folder, "joined.mp4")
    ffmpeg("-i", video, "-f", "lavfi", "-i", "sine=duration=3", "-map", "0:v", "-map", "1:a", "-c:v", "copy",
           "-c:a", "aac", "-shortest", path)
    return path


def camcorder(folder):
    """Interlaced-style H.264 that ffmpeg shows as "25 fps, 50 tbr": stream rate 50/1, average 25."""
    path = os.path.join(folder, "tbr50.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
           "-vf", "settb=1/50,setpts='floor(N/2)*4+mod(N,2)'", "-enc_time_base", "1/50", "-fps_mode", "passthrough",
           "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-x264-params", "force-cfr=1", "-c:a", "aac",
           "-shortest", path)
    return path


def recording_120(folder):
    """120 frames a second with jitter on a 1/90000 time base: stream rate 90000/1, average about 121."""
    path = os.path.join(folder, "rec120.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=120:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
           "-vf", "settb=1/90000,setpts='(N/120+random(0)*0.004)/TB'", "-r", "90000", "-fps_mode", "vfr",
           "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", path)
    return path


def video_stream(path):
    out = subprocess.run([testlib.FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=r_frame_rate,avg_frame_rate,duration,nb_read_frames", "-of", "json", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["streams"][0]


# (name, maker, stream rate as ffprobe gives it, fps the information must show)
SOURCES = [
    ("low light", low_light, "120/1", "27"),
    ("joined 30 + 60", joined, "60/1", "60"),
    ("25 fps, 50 tbr", camcorder, "50/1", "25"),
    ("120 fps on 1/90000", recording_120, "90000/1", "121"),
]


def run_job_watched(test, h, **args):
    """The job's answer, or a failure as soon as the extraction runs away with the frames."""
    call = h.send("cmd_upscale", {"input": "", "output": "", "scale": 1, "model": "", "interp": 1,
                                  "stabilize": False, "smooth": 30, "gpu": -1, "gpuName": "", **args})
    in_dir = os.path.join(h.work_dir, "in")
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        try:
            return h.wait(call, timeout=1)
        except TimeoutError:
            pass
        if os.path.isdir(in_dir) and len(os.listdir(in_dir)) > RUNAWAY_FRAMES:
            h.h.proc.kill()
            test.fail(f"the extraction wrote more than {RUNAWAY_FRAMES} frames")
    test.fail("the job did not end")


class ExtractionRateTest(UpscaleTestCase):

    def test_the_export_lasts_as_long_as_the_source_and_the_information_shows_the_rate(self):
        for name, make, stream_rate, fps in SOURCES:
            with self.subTest(name):
                folder = os.path.join(self.dir, name.replace(" ", "_"))
                os.makedirs(folder)
                src = make(folder)
                self.assertEqual(testlib.ffprobe_entries(src, "stream=r_frame_rate")["r_frame_rate"], stream_rate)
                h = self.harness()

                out = os.path.join(folder, "out.mp4")
                answer, events = run_job_watched(self, h, input=src, output=out, scale=2, model=FAST_MODEL)
                self.assert_ok(answer)
                self.assertEqual(progress(events)[-1]["stage"], "done")
                source, export = video_stream(src), video_stream(out)
                self.assertAlmostEqual(float(export["duration"]), float(source["duration"]), delta=0.15,
                                       msg=export)
                # The sound lasts as long as the picture: cut to it, or padded with silence.
                self.assertAlmostEqual(audio_duration(out), float(export["duration"]), delta=0.15)
                if name == "120 fps on 1/90000":
                    self.assertAlmostEqual(int(export["nb_read_frames"]) / float(export["duration"]), 121, delta=2)
                answer, _ = h.call("cmd_video_preview", {"input": src})
                self.assertEqual(answer["ok"]["fps"], fps)


if __name__ == "__main__":
    unittest.main()
