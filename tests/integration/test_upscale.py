"""The upscale job end to end: quillow-headless with the real ffmpeg, the engine stand-ins and a
loopback catalogue, the output checked with ffprobe.

The helpers at the top are shared with the other upscale test files.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import quillow_testlib as testlib
from catalogue_server import CatalogueServer

FAST_MODEL = "realesr-animevideov3"
OTHER_MODEL = "realesrgan-x4plus"
BUSY_TEXT = "已有一个处理任务正在进行,请等它结束后再开始新的任务"
ALL_TOOLS = ("ffmpeg", "ffprobe", "realesrgan-ncnn-vulkan", "rife-ncnn-vulkan", "rife-v4.6")


def make_video(path, size="160x90", rate="10", seconds=2, audio=True):
    width, height = (int(v) for v in size.split("x"))
    return str(testlib.make_video(path, width=width, height=height, rate=rate, seconds=seconds, audio=audio))


def probe_streams(path):
    """The first video and the first audio stream (None when missing), frames counted."""
    out = subprocess.run([testlib.FFPROBE, "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,"
                          "sample_rate,channels", "-of", "json", str(path)],
                         check=True, capture_output=True, text=True).stdout
    streams = json.loads(out)["streams"]
    video = [s for s in streams if s["codec_type"] == "video"]
    audio = [s for s in streams if s["codec_type"] == "audio"]
    return (video[0] if video else None), (audio[0] if audio else None)


def audio_packet_hashes(path):
    """One hash per audio packet's data, as a stream copy keeps them (a packet's side data, which
    a muxer may add, follows its hash on the line)."""
    out = subprocess.run([testlib.FFMPEG, "-v", "error", "-i", str(path), "-map", "0:a:0", "-c", "copy", "-f",
                          "framemd5", "-"], check=True, capture_output=True, text=True).stdout
    return [line.split(",")[5].strip() for line in out.splitlines() if line and not line.startswith("#")]


def model_files(engine_names, size=1024):
    """The engine's two files, `size` bytes each, for each engine model name."""
    files = {}
    for n in engine_names:
        files[n + ".param"] = (b"7767517 " * size)[:size]
        files[n + ".bin"] = (bytes(range(256)) * (size // 256 + 1))[:size]
    return files


class UpscaleHarness:
    """quillow-headless with its own executable folder, application-data folder and TMPDIR (so
    the test can look into the work folder), the stand-ins recording their command lines."""

    def __init__(self, root, api_base, env=None, tools=ALL_TOOLS, prefix=(), process_group=None):
        self.root = root
        self.exe_dir = testlib.make_exe_dir(os.path.join(root, "exe"),
                                            tools=[t for t in ("ffmpeg", "ffprobe") if t in tools],
                                            standins=[t for t in testlib.STANDINS if t in tools],
                                            rife_model="rife-v4.6" in tools)
        self.bin = os.path.join(self.exe_dir, "bin")
        self.app_data = os.path.join(root, "appdata")
        self.tmp = os.path.join(root, "tmp")
        self.argv_log = os.path.join(root, "argv.log")
        os.makedirs(self.app_data)
        os.makedirs(self.tmp)
        full_env = {"TMPDIR": self.tmp, "STANDIN_ARGV_LOG": self.argv_log}
        full_env.update(env or {})
        self.h = testlib.Harness(exe_dir=self.exe_dir, app_data=self.app_data, api_base=api_base, cwd=root,
                                 env=full_env, prefix=prefix, process_group=process_group)

    def send(self, cmd, args):
        return self.h.send(cmd, args)

    def wait(self, call_id, timeout=300):
        """(answer, events): answer {"ok": reply} or {"err": text}; every event so far as
        {"event", "payload" (parsed), "text" (as written)}."""
        kind, value = self.h.wait(call_id, timeout)
        answer = {"ok": json.loads(value)} if kind == "ok" else {"err": value}
        with self.h._lock:
            events = [{"event": n, "payload": json.loads(p), "text": p} for n, p in self.h.events]
        return answer, events

    def call(self, cmd, args):
        """Like wait, with only the events that came during this call."""
        before = len(self.h.events)
        answer, events = self.wait(self.send(cmd, args))
        return answer, events[before:]

    def upscale(self, **kw):
        args = {"input": "", "output": "", "scale": 1, "model": "", "interp": 1, "stabilize": False,
                "smooth": 30, "gpu": -1, "gpuName": ""}
        args.update(kw)
        return self.call("cmd_upscale", args)

    @property
    def pid(self):
        return self.h.proc.pid

    @property
    def program_tmp(self):
        return os.path.join(self.tmp, "quillow-%d" % os.geteuid())

    @property
    def work_dir(self):
        return os.path.join(self.program_tmp, "quillow_%d" % self.pid)

    def tool_runs(self, tool=None):
        if not os.path.exists(self.argv_log):
            return []
        with open(self.argv_log, encoding="utf-8") as f:
            runs = [json.loads(line) for line in f if line.strip()]
        return [r for r in runs if tool is None or r["tool"] == tool]

    def close(self):
        self.h.close()


def progress(events):
    """The "upscale-progress" payloads, in order."""
    return [e["payload"] for e in events if e["event"] == "upscale-progress"]


class UpscaleTestCase(unittest.TestCase):
    """A fresh folder, a catalogue with a fast-family model and another one, and harnesses."""

    @classmethod
    def setUpClass(cls):
        if not testlib.HEADLESS:
            raise unittest.SkipTest("QUILLOW_HEADLESS is not set")
        cls.shared = tempfile.mkdtemp(prefix="quillow-upscale-")
        cls.server = CatalogueServer(files_dir=os.path.join(cls.shared, "served")).start()
        fast = cls.server.add_model(FAST_MODEL, model_files(["realesr-animevideov3-x2", "realesr-animevideov3-x3",
                                                             "realesr-animevideov3-x4"]))
        other = cls.server.add_model(OTHER_MODEL, model_files([OTHER_MODEL]))
        cls.server.models = [fast, other]
        cls.video = make_video(os.path.join(cls.shared, "clip.mp4"))
        cls.silent_video = make_video(os.path.join(cls.shared, "silent.mp4"), audio=False)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.shared, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="case-", dir=self.shared)
        self.harnesses = []

    def tearDown(self):
        for h in self.harnesses:
            h.close()

    def harness(self, env=None, **kw):
        h = UpscaleHarness(tempfile.mkdtemp(prefix="h-", dir=self.dir), self.server.api_base, env=env, **kw)
        self.harnesses.append(h)
        return h

    def out(self, name="out.mp4"):
        return os.path.join(self.dir, name)

    def assert_ok(self, answer):
        self.assertEqual(answer, {"ok": None})

    def assert_announced_failure(self, answer, events, text):
        """The job failed with `text` and said so in one final "error" event."""
        self.assertEqual(answer.get("err"), text)
        steps = progress(events)
        self.assertEqual(steps[-1], {"stage": "error", "percent": 0.0, "message": text})
        self.assertEqual(sum(1 for p in steps if p["stage"] == "error"), 1)

    def assert_silent_failure(self, answer, events, text):
        """The job failed with `text` without an "error" event."""
        self.assertEqual(answer.get("err"), text)
        self.assertEqual([p for p in progress(events) if p["stage"] in ("error", "done")], [])


REPORT = (r"^完成! 总耗时 \d+ 秒  ·  拆帧 \d+s / AI放大 \d+s \(\d+\.\d\ds每帧\) / 防抖 \d+s\(vidstab\)"
          r" / 插帧 \d+s\(20→40 帧\) / 合成 \d+s  ·  模型 realesr-animevideov3-x2 @2x · GPU#0$")


class UpscaleJobTest(UpscaleTestCase):

    def test_stabilised_2x_with_2x_interpolation(self):
        h = self.harness()
        answer, events = h.upscale(input=self.video, output=self.out(), scale=2, model=FAST_MODEL, interp=2,
                                   stabilize=True, smooth=30, gpu=0, gpuName="")
        self.assert_ok(answer)

        steps = progress(events)
        self.assertEqual(steps[-1]["stage"], "done")
        self.assertEqual(steps[-1]["percent"], 100.0)
        self.assertRegex(steps[-1]["message"], REPORT)
        texts = [e["text"] for e in events if e["event"] == "upscale-progress"]
        self.assertEqual(texts[0], '{"stage":"extract","percent":2.0,"message":"读取视频信息…"}')
        firsts = [(p["stage"], p["percent"], p["message"]) for p in steps
                  if not p["message"].startswith(("正在放大 ", "正在插帧 "))][:-1]
        self.assertEqual(firsts, [
            ("extract", 2.0, "读取视频信息…"),
            ("stabilize", 3.0, "正在分析画面抖动(第 1/2 遍)…"),
            ("extract", 8.0, "正在拆分视频帧…"),
            ("upscale", 14.0, "共 20 帧,开始放大…"),
            ("interp", 70.0, "正在插帧:20 帧 → 40 帧…"),
            ("merge", 88.0, "处理完成,正在合成视频…"),
        ])
        percents = [p["percent"] for p in steps]
        self.assertEqual(percents, sorted(percents))
        for p in steps:
            if p["message"].startswith("正在放大 "):
                self.assertRegex(p["message"], r"^正在放大 \d+/20 帧…$")
                self.assertTrue(14.0 <= p["percent"] <= 70.0, p)
            if p["message"].startswith("正在插帧 "):
                self.assertRegex(p["message"], r"^正在插帧 \d+/40 帧…$")
                self.assertTrue(70.0 <= p["percent"] <= 88.0, p)
        downloads = [e["payload"] for e in events if e["event"] == "model-download"]
        self.assertTrue(downloads and downloads[-1]["done"], downloads)

        video, audio = probe_streams(self.out())
        self.assertEqual((video["codec_name"], video["width"], video["height"]), ("h264", 320, 180))
        self.assertEqual(video["r_frame_rate"], "20/1")
        self.assertEqual(int(video["nb_read_frames"]), 40)
        src_video, src_audio = probe_streams(self.video)
        self.assertEqual((audio["codec_name"], audio["sample_rate"], audio["channels"]),
                         (src_audio["codec_name"], src_audio["sample_rate"], src_audio["channels"]))
        copied, original = audio_packet_hashes(self.out()), audio_packet_hashes(self.video)
        self.assertGreater(len(copied), len(original) * 0.9)
        self.assertEqual(copied, original[:len(copied)])

        self.assertFalse(os.path.exists(h.work_dir))
        with open(os.path.join(h.app_data, "upscale_last.log"), encoding="utf-8", errors="replace") as f:
            self.assertIn("llvmpipe", f.read())

        work = h.work_dir
        models = os.path.join(h.app_data, "models", FAST_MODEL)
        rife_model = os.path.join(h.bin, "rife-v4.6")
        self.assertEqual([r["argv"] for r in h.tool_runs()], [
            ["-i", work + "/in", "-o", work + "/out", "-n", "realesr-animevideov3-x2", "-s", "2", "-f", "png",
             "-m", models, "-j", "4:3:4", "-g", "0"],
            ["-i", work + "/out", "-o", work + "/rife", "-m", rife_model, "-n", "40", "-f", "frame_%08d.png",
             "-j", "4:3:4", "-g", "0"],
        ])

    def test_stabilisation_only_keeps_size_rate_and_audio(self):
        h = self.harness()
        catalogue_requests = len(self.server.requested("/api/"))
        answer, events = h.upscale(input=self.video, output=self.out(), scale=1, model="", interp=1,
                                   stabilize=True, smooth=10)
        self.assert_ok(answer)
        report = progress(events)[-1]["message"]
        self.assertRegex(report, r"^完成! 总耗时 \d+ 秒  ·  拆帧 \d+s / 防抖 \d+s\(vidstab\) / 合成 \d+s"
                                 r"  ·  未放大\(仅防抖/插帧\)$")
        video, audio = probe_streams(self.out())
        src_video, src_audio = probe_streams(self.video)
        self.assertEqual((video["width"], video["height"], video["r_frame_rate"], int(video["nb_read_frames"])),
                         (160, 90, "10/1", 20))
        self.assertEqual(audio["codec_name"], src_audio["codec_name"])
        # Without super-resolution nothing asks for the catalogue and no engine runs.
        self.assertEqual([e for e in events if e["event"] == "model-download"], [])
        self.assertEqual(len(self.server.requested("/api/")), catalogue_requests)
        self.assertEqual(h.tool_runs(), [])

    def test_3x_on_another_model_runs_at_4x_and_scales_down_a_source_without_audio(self):
        h = self.harness()
        answer, events = h.upscale(input=self.silent_video, output=self.out(), scale=3, model=OTHER_MODEL,
                                   gpu=-1, gpuName="ignored")
        self.assert_ok(answer)
        self.assertRegex(progress(events)[-1]["message"],
                         r"^完成! 总耗时 \d+ 秒  ·  拆帧 \d+s / AI放大 \d+s \(\d+\.\d\ds每帧\) / 合成 \d+s"
                         r"  ·  模型 realesrgan-x4plus @4x$")
        video, audio = probe_streams(self.out())
        self.assertEqual((video["width"], video["height"], video["r_frame_rate"]), (480, 270, "10/1"))
        self.assertIsNone(audio)
        [run] = h.tool_runs()
        self.assertEqual(run["argv"][4:8], ["-n", OTHER_MODEL, "-s", "4"])
        self.assertNotIn("-g", run["argv"])

    def test_4x_interpolation_multiplies_a_fractional_rate(self):
        src = make_video(os.path.join(self.dir, "ntsc.mp4"), size="96x54", rate="30000/1001", seconds=1,
                         audio=False)
        h = self.harness()
        answer, events = h.upscale(input=src, output=self.out(), interp=4, gpu=0, gpuName="Test GPU")
        self.assert_ok(answer)
        self.assertRegex(progress(events)[-1]["message"],
                         r"^完成! 总耗时 \d+ 秒  ·  拆帧 \d+s / 插帧 \d+s\(30→120 帧\) / 合成 \d+s"
                         r"  ·  未放大\(仅防抖/插帧\)$")
        video, _ = probe_streams(self.out())
        self.assertEqual((video["r_frame_rate"], int(video["nb_read_frames"])), ("120000/1001", 120))
        [run] = h.tool_runs()
        self.assertEqual(run["argv"][6:8], ["-n", "120"])
        self.assertEqual(run["argv"][-2:], ["-g", "0"])


def replace_tool(h, name, script):
    path = os.path.join(h.bin, name)
    os.remove(path)
    with open(path, "w") as f:
        f.write(script)
    os.chmod(path, 0o755)


class ToolVariantsTest(UpscaleTestCase):

    def test_an_ffmpeg_without_vidstab_stabilises_with_deshake(self):
        h = self.harness()
        replace_tool(h, "ffmpeg", """#!/bin/sh
if [ "$*" = "-hide_banner -filters" ]; then /usr/bin/ffmpeg "$@" | grep -v vidstab; exit 0; fi
exec /usr/bin/ffmpeg "$@"
""")
        answer, events = h.upscale(input=self.video, output=self.out(), stabilize=True)
        self.assert_ok(answer)
        self.assertNotIn("stabilize", [p["stage"] for p in progress(events)])
        self.assertRegex(progress(events)[-1]["message"], r" / 防抖 \d+s\(deshake\) / 合成 ")
        video, _ = probe_streams(self.out())
        self.assertEqual((video["width"], video["height"], int(video["nb_read_frames"])), (160, 90, 20))

    def test_a_frame_rate_probe_that_prints_nothing_means_30(self):
        h = self.harness()
        replace_tool(h, "ffprobe", """#!/bin/sh
case "$*" in *stream=r_frame_rate*) exit 0 ;; esac
exec /usr/bin/ffprobe "$@"
""")
        answer, _ = h.upscale(input=self.silent_video, output=self.out(), interp=2)
        self.assert_ok(answer)
        video, _ = probe_streams(self.out())
        # The 10 fps clip's frames are extracted at 30 as well, so the 2 s stay 2 s.
        self.assertEqual((video["r_frame_rate"], int(video["nb_read_frames"])), ("60/1", 120))


class OneJobAtATimeTest(UpscaleTestCase):

    def test_a_second_job_is_refused_while_one_runs(self):
        h = self.harness()
        job = {"input": self.video, "scale": 1, "model": "", "interp": 1, "stabilize": True, "smooth": 30,
               "gpu": -1, "gpuName": ""}
        first = h.send("cmd_upscale", dict(job, output=self.out("first.mp4")))
        deadline = time.monotonic() + 120
        while not h.h.event_payloads("upscale-progress"):
            self.assertLess(time.monotonic(), deadline, "the first job never started")
            time.sleep(0.05)
        # The second job would need the catalogue and a model check: it is refused before either.
        second = h.send("cmd_upscale", dict(job, output=self.out("second.mp4"), scale=2, model=FAST_MODEL))
        answer, _ = h.wait(second)
        self.assertEqual(answer, {"err": BUSY_TEXT})
        answer, events = h.wait(first)
        self.assert_ok(answer)
        self.assertEqual([p["stage"] for p in progress(events)].count("error"), 0)
        self.assertEqual([e for e in events if e["event"] == "model-download"], [])
        self.assertEqual(progress(events)[-1]["stage"], "done")
        self.assertFalse(os.path.exists(self.out("second.mp4")))
        video, _ = probe_streams(self.out("first.mp4"))
        self.assertEqual(int(video["nb_read_frames"]), 20)
        # Once the first job has answered, the next one runs.
        answer, _ = h.upscale(**dict(job, output=self.out("third.mp4"), stabilize=False))
        self.assert_ok(answer)


if __name__ == "__main__":
    unittest.main()
