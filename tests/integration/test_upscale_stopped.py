"""A terminal's stop of the harness (SIGTSTP to its process group, as Ctrl-Z sends it) stops the
merge's ffmpeg, which leads a group of its own, with the program; the continue lets both go on,
and the job ends with its export."""

import os
import signal
import time
import unittest

from test_upscale import probe_streams
from test_upscale_ended import EndedJobTestCase, earlier_output, make_video, wait_until

# The shell's job control, whatever this test was started with.
DEFAULT_JOB_SIGNALS = ["env", "--default-signal=TSTP,TTIN,TTOU,CONT"]


def state(pid):
    """The process's state letter ("T" when stopped), or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def tool_children(pid, name):
    """The running children of `pid` whose program is `name`."""
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for child in children:
            try:
                with open("/proc/%d/cmdline" % child, "rb") as f:
                    program = f.read().split(b"\0")[0]
            except OSError:
                continue
            if os.path.basename(program) == name.encode():
                found.append(child)
    return found


class StoppedDuringTheMergeTest(EndedJobTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.long_video = make_video(os.path.join(cls.shared, "long.mp4"), size="640x360", rate="25", seconds=30)

    def test_a_stop_of_the_programs_group_stops_the_merge_until_the_continue(self):
        h = self.harness(prefix=DEFAULT_JOB_SIGNALS, process_group=0)
        out = earlier_output(os.path.join(h.root, "out"))
        call = h.send("cmd_upscale", {"input": self.long_video, "output": out, "scale": 1, "model": "", "interp": 1,
                                      "stabilize": False, "smooth": 30, "gpu": -1, "gpuName": ""})
        self.wait_for_stage(h, "merge")
        merge = wait_until(lambda: tool_children(h.pid, "ffmpeg"), 60, "the merge's ffmpeg did not start")[0]
        # Under way: it has done some of its work.
        wait_until(lambda: cpu_ticks(merge) > 10, 60, "the merge's ffmpeg does not run")

        os.killpg(h.pid, signal.SIGTSTP)
        try:
            wait_until(lambda: state(merge) == "T" and state(h.pid) == "T", 1.0,
                       "the program and the merge's ffmpeg did not stop within a second")
            ticks = cpu_ticks(merge)
            time.sleep(1.0)
            self.assertEqual((state(merge), state(h.pid)), ("T", "T"))
            self.assertEqual(cpu_ticks(merge), ticks, "the merge's ffmpeg ran on while stopped")
            self.assert_still_running(h, "merge")
        finally:
            os.killpg(h.pid, signal.SIGCONT)

        wait_until(lambda: state(merge) != "T", 1.0, "the merge's ffmpeg was not continued")
        answer, _ = h.wait(call)
        self.assertEqual(answer, {"ok": None})
        video, _ = probe_streams(out)
        self.assertEqual((video["width"], video["height"], int(video["nb_read_frames"])), (640, 360, 750))


if __name__ == "__main__":
    unittest.main()
