"""The window program ended while it writes an export, by closing its window or by SIGTERM: the
unfinished export beside the output goes, the earlier file at the output path stays as it was,
and ffmpeg finishes by itself. The job runs in the program's own page, started through the
test host (the program's shell, dispatcher and page) as the run button would start it."""
import json
import os
import signal
import tempfile
import unittest

from display import stop_process
from test_real_page import INTEL_UHD, TITLE, PageHost, device_line
from quillow_testlib import make_video  # noqa: E402 (test_real_page puts it on the path)
from test_upscale_ended import EARLIER, assert_only_the_earlier_output, wait_for_merge  # noqa: E402


class WindowEndedDuringTheMergeTest(PageHost, unittest.TestCase):

    def test_the_export_in_flight_goes_when_the_window_closes_or_sigterm_comes(self):
        # Long enough to encode that the end, sent as soon as the export has begun, lands well
        # before the export's own end.
        video = str(make_video(os.path.join(self.root, "long.mp4"), width=640, height=360, rate="25", seconds=12))
        cases = [
            ("window closed", lambda window: self.display.close_window(window), 0),
            ("SIGTERM", lambda window: os.kill(self.proc.pid, signal.SIGTERM), -signal.SIGTERM),
        ]
        for name, end, status in cases:
            with self.subTest(name):
                folder = tempfile.mkdtemp(prefix="out-", dir=self.root)
                out = os.path.join(folder, "export.mp4")
                with open(out, "wb") as f:
                    f.write(EARLIER)
                self.launch([INTEL_UHD], [device_line(0, INTEL_UHD)])
                self.addCleanup(stop_process, self.proc)
                window = self.display.wait_window(TITLE)
                self.assertIsNotNone(window, "no window titled %r" % TITLE)
                self.wait_filled()
                args = {"input": video, "output": out, "scale": 1, "model": "", "interp": 1, "stabilize": False,
                        "smooth": 30, "gpu": -1, "gpuName": ""}
                self.evaluate('window.__SHELL__.core.invoke("cmd_upscale", %s).catch(() => {}), true'
                              % json.dumps(args))
                _, merger = wait_for_merge(self, self.proc.pid, folder)
                end(window)
                self.assertEqual(self.proc.wait(60), status)
                assert_only_the_earlier_output(self, merger, folder, out)


if __name__ == "__main__":
    unittest.main()
