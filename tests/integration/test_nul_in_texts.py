"""Texts from outside that hold a NUL. The system reads every path and argument as a C string,
which ends at the first NUL, so such a text must never reach a tool or the file system cut short.
ffmpeg and ffprobe run behind wrappers that log each command line, so the test sees every
argument that a tool received. (The opening commands' case is in test_dispatcher.) libcurl
reads addresses the same way, so a catalogue's source address that holds a NUL must never be
fetched as the address before it; the catalogue server records every request."""

import glob
import os
import unittest

from test_upscale import FAST_MODEL, UpscaleTestCase, model_files, progress, replace_tool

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
             # the picture's and the sound's probes, the extraction, the first frame's probe
             "合成失败: " + EINVAL, out, ["ffprobe", "ffprobe", "ffmpeg", "ffprobe"]),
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


class NulInSourceAddressesTest(UpscaleTestCase):
    def add_model(self, name, sources_of_first_file):
        """A model of two files, published; `sources_of_first_file(its catalogue path)` gives the
        first file's sources. Returns the first file's catalogue path."""
        model = self.server.add_model(name, model_files([name]))
        first = model["files"][0]
        first["urls"] = sources_of_first_file(first["file"])
        self.server.models.append(model)
        return first["file"]

    def downloads(self, events):
        return [e["payload"] for e in events if e["event"] == "model-download"]

    def test_a_source_holding_a_nul_fails_and_the_next_one_is_tried(self):
        name = "nul-source-first"
        # Before the NUL stands the file's own working address; the second source is another
        # working address of the same file, so that the first one's requests stand apart.
        rel = self.add_model(name, lambda rel: [self.server.file_url(rel) + "\u0000junk",
                                                self.server.url("chunked/256/" + rel)])
        h = self.harness()
        answer, events = h.call("cmd_preview_upscaled", {"input": self.video, "model": name, "gpu": -1})
        self.assertIn("ok", answer, answer)
        self.assertEqual(self.server.requested("/files/" + rel), [])
        self.assertEqual(self.server.requested("/chunked/256/" + rel), ["/chunked/256/" + rel])
        downloads = self.downloads(events)
        messages = [d["message"] for d in downloads]
        # Source 1 fails at once (no chunk of it arrives); the other one, from the file's start.
        self.assertEqual(messages[:3], ["开始下载模型…", "从源1下载…", "从备用站下载…"])
        self.assertEqual(downloads[2]["percent"], 0.0)
        self.assertTrue(messages[3].startswith("从备用站下载中 "), messages)
        self.assertEqual(downloads[-1], {"model": name, "percent": 100.0, "message": "模型下载完成",
                                         "done": True, "error": False})
        self.assertFalse(any(d["error"] for d in downloads))
        with open(os.path.join(h.app_data, "models", rel), "rb") as f:
            self.assertEqual(f.read(), model_files([name])[os.path.basename(rel)])

    def test_a_file_whose_only_source_holds_a_nul_fails_the_download(self):
        name = "nul-source-only"
        rel = self.add_model(name, lambda rel: [self.server.file_url(rel) + "\u0000junk"])
        good = self.server.file_url(rel)
        h = self.harness()
        answer, events = h.call("cmd_preview_upscaled", {"input": self.video, "model": name, "gpu": -1})
        text = "所有下载源均失败(备用站: 连接失败: error sending request for url (%s%%00junk))" % good
        self.assertEqual(answer, {"err": text})
        self.assertEqual(self.server.requested("/files/" + rel), [])
        self.assertEqual([d["message"] for d in self.downloads(events)], ["开始下载模型…", "从备用站下载…", text])
        self.assertEqual(self.downloads(events)[-1], {"model": name, "percent": 0.0, "message": text,
                                                      "done": False, "error": True})
        self.assertEqual([e for e in events if e["event"] != "model-download"], [])
        self.assertFalse(os.path.exists(os.path.join(h.app_data, "models", rel)))


if __name__ == "__main__":
    unittest.main()
