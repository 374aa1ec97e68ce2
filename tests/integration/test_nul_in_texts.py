"""Texts from the page that hold a NUL. The system reads every path and argument as a C string,
which ends at the first NUL, so such a text must never reach a tool or the file system cut short.
ffmpeg and ffprobe run behind wrappers that log each command line, so the test sees every
argument that a tool received. (The opening commands' case is in test_dispatcher.)"""

import glob
import os
import unittest

from test_upscale import FAST_MODEL, UpscaleTestCase, progress, replace_tool

EINVAL = "Invalid argument (os error 22)"

# Logs its command line beside the engine stand-ins' records, then becomes the real tool.
LOGGING_WRAPPER = """#!/usr/bin/env python3
import fcntl, json, os, sys
path = os.environ.get("STANDIN_ARGV_LOG")
if path:
    with open(path, "a", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(json.dumps({"tool": "%(tool)s", "argv": sys.argv[1:]}) + "\\n")
os.execv("/usr/bin/%(tool)s", ["/usr/bin/%(tool)s"] + sys.argv[1:])
"""


class NulInToolTextsTest(UpscaleTestCase):

    def harness(self, **kw):
        h = super().harness(**kw)
        for tool in ("ffmpeg", "ffprobe"):
            replace_tool(h, tool, LOGGING_WRAPPER % {"tool": tool})
        return h

    def test_no_tool_gets_the_text_before_the_nul(self):
        video = self.video
        cut = video + "\u0000junk"
        out = self.out("out.mp4")
        upscale = {"input": video, "output": out, "scale": 1, "model": "", "interp": 1, "stabilize": False,
                   "smooth": 30, "gpu": -1, "gpuName": ""}
        # (case, command, arguments, error text, the text that must reach no tool, tools that ran)
        cases = [
            ("video information", "cmd_video_preview", {"input": cut}, "读取视频信息失败: " + EINVAL, video, []),
            ("single-frame preview", "cmd_preview_upscaled", {"input": cut, "model": FAST_MODEL, "gpu": -1},
             "抽帧失败: " + EINVAL, video, []),
            ("job input", "cmd_upscale", {**upscale, "input": cut},
             "拆帧失败: %s (ffmpeg 是否存在于 bin/?)" % EINVAL, video, []),
            ("job input, stabilised", "cmd_upscale", {**upscale, "input": cut, "stabilize": True},
             "防抖分析失败: " + EINVAL, video, ["ffmpeg"]),
            ("job output", "cmd_upscale", {**upscale, "output": out + "\u0000.mp4"},
             "合成失败: " + EINVAL, out, ["ffprobe", "ffmpeg"]),
        ]
        for name, cmd, args, text, short, ran in cases:
            with self.subTest(name):
                h = self.harness()
                answer, events = h.call(cmd, args)
                self.assertEqual(answer, {"err": text})
                # A tool that cannot be started ends the job without an event.
                self.assertEqual([p for p in progress(events) if p["stage"] in ("error", "done")], [])
                runs = h.tool_runs()
                self.assertEqual([r["tool"] for r in runs], ran)
                for run in runs:
                    for arg in run["argv"]:
                        self.assertNotIn(short, arg)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(glob.glob(os.path.join(h.program_tmp, "quillow_p*")), [])


if __name__ == "__main__":
    unittest.main()
