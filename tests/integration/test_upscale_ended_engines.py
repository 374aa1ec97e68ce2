"""The harness ended while either engine runs: by SIGTERM or SIGHUP, the engine (with the helper
process it started) ends first, then the work folder goes; killed outright (SIGKILL), the harness
takes the engine with it. The earlier file at the output path stays as it was, and the exit status
names the signal."""

import os
import signal
import unittest

from test_upscale import FAST_MODEL, make_video
from test_upscale_ended import EndedJobTestCase, assert_the_job_left_nothing, processes_naming, runs_tool, wait_until


class EndedDuringAnEngineTest(EndedJobTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Long enough that neither engine could finish in the checks' grace time.
        cls.video = make_video(os.path.join(cls.shared, "engine.mp4"), size="320x180", rate="25", seconds=20)

    def test_the_engine_ends_with_the_program(self):
        # The super-resolution stand-in scales with an ffmpeg of its own, as a helper process.
        upscale = ("upscale", {"scale": 2, "model": FAST_MODEL}, ["realesrgan-ncnn-vulkan", "ffmpeg"])
        interp = ("interp", {"interp": 4}, ["rife-ncnn-vulkan"])
        endings = [(upscale, signal.SIGTERM), (upscale, signal.SIGKILL), (interp, signal.SIGHUP),
                   (interp, signal.SIGKILL)]
        for (stage, options, tools), sig in endings:
            with self.subTest(stage=stage, signal=sig.name):
                h, folder = self.start_job(self.video, **options)
                self.wait_for_stage(h, stage)
                wait_until(lambda: all(any(runs_tool(p, t) for p in processes_naming([h.work_dir])) for t in tools),
                           60, "the engine did not run")
                self.assert_still_running(h, stage)
                self.end_program(h, sig)
                # Killed outright, the program cannot remove its work folder.
                assert_the_job_left_nothing(self, folder, [h.root], h.work_dir, settle=1.0,
                                            work_removed=sig != signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
