"""Texts from the page that hold a NUL. The system reads every path, argument and URL as a C
string, which ends at the first NUL, so such a text must never reach a tool, the file system or
the default application cut short. ffmpeg and ffprobe run behind wrappers that log each command
line, so the test sees every argument that a tool received."""

import glob
import json
import os
import subprocess
import tempfile
import time
import unittest

from test_upscale import FAST_MODEL, UpscaleTestCase, progress, replace_tool

HEADLESS = os.environ.get("QUILLOW_HEADLESS", "")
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


def run_lines(lines, env):
    out = subprocess.run([HEADLESS], input="".join(l + "\n" for l in lines), capture_output=True, text=True,
                         timeout=120, env=env, check=True).stdout.splitlines()
    return {json.loads(l)["id"]: l for l in out}


class NulInOpenedTextsTest(unittest.TestCase):
    """The default handler is the test's own and records what it is handed."""

    def setUp(self):
        if not HEADLESS:
            self.skipTest("QUILLOW_HEADLESS is not set")
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.record = os.path.join(root, "opened.txt")
        opener = os.path.join(root, "opener.sh")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "[%s]\\n" "$1" >> "$RECORD"\n')
        os.chmod(opener, 0o755)
        apps = os.path.join(root, "data", "applications")
        os.makedirs(apps)
        os.makedirs(os.path.join(root, "config"))
        with open(os.path.join(apps, "test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test opener\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/https;inode/directory;\n" % opener)
        with open(os.path.join(root, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=test-opener.desktop\n"
                    "inode/directory=test-opener.desktop\n")
        self.folder = os.path.join(root, "folder")
        os.makedirs(self.folder)
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "data"),
                        XDG_CONFIG_HOME=os.path.join(root, "config"),
                        XDG_DATA_DIRS=os.path.join(root, "data") + ":/usr/share", RECORD=self.record)

    def tearDown(self):
        self.tmp.cleanup()

    def test_nothing_is_opened_for_a_text_cut_at_its_nul(self):
        calls = [
            ("cmd_open_file", {"path": self.folder + "\u0000/x"}, '"err":"文件不存在"'),
            ("cmd_open_url", {"url": "https://example.com\u0000junk"}, '"err":"非法链接"'),
            # Opened last, so that its record shows the handler has run by then.
            ("cmd_open_url", {"url": "https://example.com/last"}, '"ok":null'),
        ]
        answers = run_lines([json.dumps({"id": i, "cmd": c, "args": a}) for i, (c, a, _) in enumerate(calls)],
                            self.env)
        self.assertEqual(answers, {i: '{"id":%d,%s}' % (i, reply) for i, (_, _, reply) in enumerate(calls)})
        deadline = time.time() + 10
        while time.time() < deadline and not os.path.exists(self.record):
            time.sleep(0.05)
        time.sleep(0.5)  # a handler started for an earlier call would have written by now
        with open(self.record) as f:
            self.assertEqual(f.read(), "[https://example.com/last]\n")


if __name__ == "__main__":
    unittest.main()
