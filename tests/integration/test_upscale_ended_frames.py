"""The harness ended by SIGTERM while nothing of the job runs but the job itself: between two tools,
while the job removes the frames it has finished with, and while a new job clears the folder that a
failed job kept. The job then makes nothing more, the work folder goes whatever the job removes at
the same moment, and the earlier file at the output path stays as it was."""

import os
import signal
import time
import unittest

from test_upscale import ALL_TOOLS, FAST_MODEL, make_video
from test_upscale_ended import (EndedJobTestCase, assert_the_job_left_nothing, earlier_output, running,
                                running_processes, wait_until)


def pids_naming(marker):
    """The running processes whose command line holds `marker`."""
    return [pid for pid, _ in running_processes([marker])]


def png_count(folder):
    try:
        return sum(1 for n in os.listdir(folder) if n.endswith(".png"))
    except OSError:
        return 0


def wait_for_shrinking(folder, frames, what):
    """Returns once the job has begun to remove the `frames` PNGs of `folder`."""
    wait_until(lambda: png_count(folder) < frames, 300, what)


class EndedBetweenToolsTest(EndedJobTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Long enough to extract that the test sees its ffmpeg run.
        cls.video = make_video(os.path.join(cls.shared, "gap.mp4"), size="320x180", rate="25", seconds=8)
        # Thousands of small frames: removing them takes tens of milliseconds.
        cls.many_frames = make_video(os.path.join(cls.shared, "many.mp4"), size="64x36", rate="100", seconds=30)

    def test_ended_right_after_the_extraction(self):
        # Next the job makes the super-resolution engine's log, or the interpolation's folder.
        stages = [("upscale", {"scale": 2, "model": FAST_MODEL}), ("interp", {"interp": 2})]
        for next_stage, options in stages:
            for delay in (0.0, 0.005, 0.01, 0.02, 0.03):
                with self.subTest(next_stage=next_stage, seconds_after_the_extraction=delay):
                    h, folder = self.start_job(self.video, **options)
                    self.wait_for_stage(h, "extract")
                    frames = os.path.join(h.work_dir, "in", "frame_%08d.png")
                    extraction = wait_until(lambda: pids_naming(frames), 60, "the extraction did not run")[0]
                    while running(extraction):
                        time.sleep(0.0002)
                    time.sleep(delay)
                    self.end_program(h, signal.SIGTERM)
                    assert_the_job_left_nothing(self, folder, [h.root], h.work_dir, settle=1.0)

    def test_ended_while_the_job_removes_the_frames_it_interpolated_from(self):
        h, folder = self.start_job(self.many_frames, interp=2)
        self.wait_for_stage(h, "interp")
        extracted = os.path.join(h.work_dir, "in")
        wait_for_shrinking(extracted, png_count(extracted), "the job did not remove the extracted frames")
        self.end_program(h, signal.SIGTERM)
        assert_the_job_left_nothing(self, folder, [h.root], h.work_dir, settle=1.0)

    def test_ended_while_a_new_job_clears_the_folder_a_failed_job_kept(self):
        # Without the interpolation model the job fails right after the extraction.
        h = self.harness(tools=[t for t in ALL_TOOLS if t != "rife-v4.6"],
                         prefix=["env", "--default-signal=TERM,INT,HUP,QUIT"])
        folder = os.path.join(h.root, "out")
        args = {"input": self.many_frames, "output": earlier_output(folder), "scale": 1, "model": "",
                "interp": 2, "stabilize": False, "smooth": 30, "gpu": -1, "gpuName": ""}
        answer, _ = h.wait(h.send("cmd_upscale", args))
        self.assertIn("err", answer)
        kept = os.path.join(h.work_dir, "in")
        frames = png_count(kept)
        self.assertGreater(frames, 2000)
        h.send("cmd_upscale", args)
        wait_for_shrinking(kept, frames, "the new job did not clear the kept folder")
        self.end_program(h, signal.SIGTERM)
        assert_the_job_left_nothing(self, folder, [h.root], h.work_dir, settle=1.0)


if __name__ == "__main__":
    unittest.main()
