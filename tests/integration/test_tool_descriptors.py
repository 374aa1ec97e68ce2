"""Tools get only their three standard streams: those started while a model downloads (ffprobe
and ffmpeg of the video information, the engine's probe and PowerShell of the GPU list) hold
none of the download's connection, nor any other descriptor of the program."""

import json
import os
import signal
import unittest

import quillow_testlib as testlib
from test_upscale import UpscaleTestCase, model_files
from test_upscale_ended import wait_until

STALLED_MODEL = "realesrgan-stalled"
REPORTER = os.path.join(testlib.TOOLS, "descriptor_report")


def sockets_of(pid):
    found = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                found.append(fd)
        except OSError:
            pass
    return found


class ToolsDuringADownloadTest(UpscaleTestCase):

    def test_tools_started_during_a_model_download_get_only_their_three_streams(self):
        # The model's file sends a little and then nothing: its download holds the connection open.
        stalled = self.server.add_model(STALLED_MODEL, model_files([STALLED_MODEL]))
        for entry in stalled["files"]:
            entry["urls"] = [self.server.url("stall-body/100/" + entry["file"])]
        self.server.models.append(stalled)
        fd_log = os.path.join(self.dir, "fds.jsonl")
        by_name = os.path.join(self.dir, "path")
        os.makedirs(by_name)
        os.symlink(REPORTER, os.path.join(by_name, "powershell"))
        h = self.harness(env={"STANDIN_FD_LOG": fd_log,
                              "PATH": by_name + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")})
        for tool in ("ffprobe", "ffmpeg", "realesrgan-ncnn-vulkan"):
            os.remove(os.path.join(h.bin, tool))
            os.symlink(REPORTER, os.path.join(h.bin, tool))

        try:
            self.check_the_tools_during_a_download(h, fd_log)
        finally:
            # The download would wait for the rest of its file for minutes.
            os.kill(h.pid, signal.SIGTERM)
            self.assertEqual(h.h.proc.wait(60), -signal.SIGTERM)

    def check_the_tools_during_a_download(self, h, fd_log):
        job = h.send("cmd_upscale", {"input": self.video, "output": self.out(), "scale": 4, "model": STALLED_MODEL,
                                     "interp": 1, "stabilize": False, "smooth": 30, "gpu": -1, "gpuName": ""})
        wait_until(lambda: self.server.requested("/stall-body/"), 60, "the model's download did not begin")
        wait_until(lambda: sockets_of(h.pid), 60, "the download holds no connection")

        answer, _ = h.call("cmd_video_preview", {"input": self.video})
        self.assertEqual(answer["ok"]["width"], 160)
        answer, _ = h.call("cmd_list_gpus", {})
        self.assertIn("ok", answer)
        self.assertNotIn(job, h.h._answers, "the download ended before the tools ran")
        self.assertTrue(sockets_of(h.pid), "the download's connection closed before the tools ran")

        with open(fd_log, encoding="utf-8") as f:
            runs = [json.loads(line) for line in f]
        self.assertEqual({r["tool"] for r in runs},
                         {"ffprobe", "ffmpeg", "realesrgan-ncnn-vulkan", "powershell"})
        for run in runs:
            self.assertEqual(sorted(run["fds"], key=int), ["0", "1", "2"], run)


if __name__ == "__main__":
    unittest.main()
