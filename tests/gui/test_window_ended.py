"""The window program ended while a job runs, by closing its window at moments of the merge or
during the super-resolution engine, or by SIGTERM: the job's tools end first, then the unfinished
export beside the output and the work folder go, and the earlier file at the output path stays as
it was. The job runs in the program's own page, started through the test host (the program's
shell, dispatcher and page) as the run button would start it."""
import json
import os
import signal
import time
import unittest

from display import stop_process
from test_real_page import INTEL_UHD, TITLE, PageHost, device_line
from quillow_testlib import make_video  # noqa: E402 (test_real_page puts it on the path)
from test_upscale import model_files  # noqa: E402
from test_upscale_ended import STAGED_NAME, assert_the_job_left_nothing, earlier_output, processes_naming, runs_tool, \
    wait_until  # noqa: E402

FAST_MODEL = "realesr-animevideov3"
# Longer than what is left of this video's merge (about 2.5 s here) after any ending below.
SETTLE = 3.0


class WindowEndedDuringAJobTest(PageHost, unittest.TestCase):

    def test_the_job_leaves_nothing_when_the_window_closes_or_sigterm_comes(self):
        # Long enough to merge that the last ending lands well before the merge's end.
        video = str(make_video(os.path.join(self.root, "long.mp4"), width=640, height=360, rate="25", seconds=30))
        # Engine files of a real model's size, which the job checks for.
        self.server.models[1] = self.server.add_model(FAST_MODEL, model_files([FAST_MODEL + "-x2"]),
                                                      title="动漫视频 快速", scale=2)
        close = ("window closed", lambda window: self.display.close_window(window), 0)
        sigterm = ("SIGTERM", lambda window: os.kill(self.proc.pid, signal.SIGTERM), -signal.SIGTERM)
        merge = ("merge", {}, None)
        upscale = ("upscale", {"scale": 2, "model": FAST_MODEL}, ["realesrgan-ncnn-vulkan", "ffmpeg"])
        cases = [(close, merge, 0.0), (close, merge, 0.3), (close, merge, 1.0), (close, upscale, None),
                 (sigterm, merge, 0.3)]
        for n, ((ending, end, status), (stage, options, tools), delay) in enumerate(cases):
            with self.subTest(ending=ending, stage=stage, seconds_into_the_merge=delay):
                case = os.path.join(self.root, "case-%d" % n)
                folder = os.path.join(case, "out")
                out = earlier_output(folder)
                source = os.path.join(case, "source.mp4")
                os.symlink(video, source)
                self.launch([INTEL_UHD], [device_line(0, INTEL_UHD)])
                self.addCleanup(stop_process, self.proc)
                window = self.display.wait_window(TITLE)
                self.assertIsNotNone(window, "no window titled %r" % TITLE)
                self.wait_filled()
                work_dir = os.path.join(self.root, "temp", "quillow-%d" % os.geteuid(), "quillow_%d" % self.proc.pid)
                args = {"input": source, "output": out, "scale": 1, "model": "", "interp": 1, "stabilize": False,
                        "smooth": 30, "gpu": -1, "gpuName": ""}
                args.update(options)
                self.evaluate('window.__SHELL__.core.invoke("cmd_upscale", %s).catch(() => {}), true'
                              % json.dumps(args))
                if tools:
                    wait_until(lambda: all(any(runs_tool(p, t) for p in processes_naming([work_dir])) for t in tools),
                               300, "the engine did not run")
                else:
                    # The export in flight is made as the merge begins, right before its ffmpeg,
                    # and takes the output's place as the merge ends.
                    def in_flight():
                        return any(STAGED_NAME.match(n) for n in os.listdir(folder))
                    wait_until(in_flight, 300, "the merge did not begin")
                    time.sleep(delay)
                    self.assertTrue(in_flight(), "the merge had ended before the program")
                end(window)
                self.assertEqual(self.proc.wait(60), status)
                assert_the_job_left_nothing(self, folder, [case, work_dir], work_dir, settle=SETTLE)


if __name__ == "__main__":
    unittest.main()
