"""The harness ended by SIGTERM, SIGINT, SIGHUP or SIGQUIT at moments of the merge: the merge's
ffmpeg ends first, then what the job leaves goes (the unfinished export beside the output, the work
folder), the earlier file at the output path stays as it was, and the exit status still names the
signal.

The helpers here serve every test of a program ended while a job runs."""

import os
import re
import signal
import time
import unittest

from test_upscale import UpscaleTestCase, make_video

EARLIER = b"the export of last week\n" * 170
STAGED_NAME = re.compile(r"^\.quillow-[0-9a-f]{16}\.mp4$")
# Time for a killed tool to go, far shorter than what is left of any stage ended here.
GRACE = 0.25


def read(path):
    with open(path, "rb") as f:
        return f.read()


def running(pid):
    """Alive and not a zombie waiting for its new parent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def running_processes(markers):
    """The running processes other than ours, as (pid, argv), whose command line holds one of the
    `markers` (paths that only the job's tools are given)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if any(m.encode() in a for a in argv for m in markers) and running(int(entry)):
            found.append((int(entry), [a.decode(errors="replace") for a in argv if a]))
    return found


def processes_naming(markers):
    """The argv of each of running_processes(markers)."""
    return [argv for _, argv in running_processes(markers)]


def runs_tool(argv, name):
    return any(os.path.basename(a) == name for a in argv[:2])


def wait_until(condition, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.005)
    raise AssertionError(what)


def earlier_output(folder):
    """`folder` with nothing but the earlier export in it; returns the export's path."""
    os.makedirs(folder)
    out = os.path.join(folder, "export.mp4")
    with open(out, "wb") as f:
        f.write(EARLIER)
    return out


def files_in(folder):
    return sorted((os.path.relpath(os.path.join(d, n), folder), os.path.getsize(os.path.join(d, n)))
                  for d, _, names in os.walk(folder) for n in names)


def assert_the_job_left_nothing(test, folder, markers, work_dir, settle, work_removed=True):
    """Checked once the program has ended and again `settle` seconds later (when a tool left
    running would have finished): only the earlier output in `folder`, unchanged; no process of
    the job, found by the `markers` in its command line; no work folder (or, when the program
    could not remove it, one that no tool goes on writing to)."""
    work_at_the_end = None
    for when in ("when the program has ended", "%.1f s later" % settle):
        test.assertEqual(os.listdir(folder), ["export.mp4"], when)
        test.assertEqual(read(os.path.join(folder, "export.mp4")), EARLIER, when)
        # A tool killed with its group may take a moment to go.
        left = processes_naming(markers)
        end = time.monotonic() + GRACE
        while left and time.monotonic() < end:
            time.sleep(0.02)
            left = processes_naming(markers)
        test.assertEqual(left, [], when)
        if work_removed:
            test.assertFalse(os.path.exists(work_dir), when)
        elif work_at_the_end is None:
            work_at_the_end = files_in(work_dir)
        else:
            test.assertEqual(files_in(work_dir), work_at_the_end, when)
        if when.startswith("when"):
            time.sleep(settle)


class EndedJobTestCase(UpscaleTestCase):
    """One harness per ending, each with the source linked into its own folder, so that every
    command line of its job's tools names that folder."""

    def start_job(self, source, **options):
        # The signals' default handling, whatever this test was started with.
        h = self.harness(prefix=["env", "--default-signal=TERM,INT,HUP,QUIT"])
        linked = os.path.join(h.root, "source.mp4")
        os.symlink(source, linked)
        folder = os.path.join(h.root, "out")
        args = {"input": linked, "output": earlier_output(folder), "scale": 1, "model": "", "interp": 1,
                "stabilize": False, "smooth": 30, "gpu": -1, "gpuName": ""}
        args.update(options)
        h.send("cmd_upscale", args)
        return h, folder

    def wait_for_stage(self, h, stage):
        def seen():
            with h.h._lock:
                return any('"stage":"%s"' % stage in p for n, p in h.h.events if n == "upscale-progress")
        wait_until(seen, 300, "the job did not reach its %s stage" % stage)
        return time.monotonic()

    def assert_still_running(self, h, stage):
        with h.h._lock:
            stages = [p for n, p in h.h.events if n == "upscale-progress"]
        self.assertFalse(any('"stage":"done"' in p or '"stage":"error"' in p for p in stages),
                         "the job had ended before the program; its %s stage must last longer" % stage)

    def end_program(self, h, sig):
        os.kill(h.pid, sig)
        self.assertEqual(h.h.proc.wait(60), -sig)


class EndedDuringTheMergeTest(EndedJobTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Long enough to merge that the last ending below lands well before the merge's end.
        cls.long_video = make_video(os.path.join(cls.shared, "long.mp4"), size="640x360", rate="25", seconds=30)

    def merge_seconds(self):
        """How long the merge of the long video takes here, from its progress event to the end."""
        h = self.harness()
        call = h.send("cmd_upscale", {"input": self.long_video, "output": os.path.join(h.root, "whole.mp4"),
                                      "scale": 1, "model": "", "interp": 1, "stabilize": False, "smooth": 30,
                                      "gpu": -1, "gpuName": ""})
        started = self.wait_for_stage(h, "merge")
        answer, _ = h.wait(call)
        self.assertEqual(answer, {"ok": None})
        return time.monotonic() - started

    def test_an_ending_signal_in_the_merge_leaves_only_the_earlier_output(self):
        merge = self.merge_seconds()
        # At 0 and 0.1 s ffmpeg has not yet opened the export it is to write; later it writes it.
        # SIGQUIT is the terminal's quit (Ctrl-\): the user's end, as SIGINT is.
        endings = [(signal.SIGTERM, 0.0), (signal.SIGINT, 0.1), (signal.SIGHUP, 0.3), (signal.SIGTERM, 1.0),
                   (signal.SIGQUIT, 1.0)]
        for sig, delay in endings:
            with self.subTest(signal=sig.name, seconds_into_the_merge=delay):
                h, folder = self.start_job(self.long_video)
                merging = self.wait_for_stage(h, "merge")
                time.sleep(max(0.0, merging + delay - time.monotonic()))
                self.assert_still_running(h, "merge")
                self.end_program(h, sig)
                assert_the_job_left_nothing(self, folder, [h.root], h.work_dir, settle=1.5 * merge)


if __name__ == "__main__":
    unittest.main()
