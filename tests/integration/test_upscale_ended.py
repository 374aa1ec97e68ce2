"""The harness ended by a signal while the export is being written: the unfinished export beside
the output goes with it, the earlier file at the output path stays as it was, and the exit
status still names the signal. ffmpeg is not stopped; it finishes by itself."""

import os
import re
import signal
import tempfile
import time
import unittest

from test_upscale import UpscaleTestCase, make_video

EARLIER = b"the export of last week\n" * 170
STAGED_NAME = re.compile(r"^\.quillow-[0-9a-f]{16}\.mp4$")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def children(pid):
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def writes_to(pid, path):
    """Whether the process has the file at `path` open."""
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path:
                return True
        except OSError:
            pass
    return False


def running(pid):
    """Alive and not a zombie waiting for its new parent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for_merge(test, pid, folder, timeout=300):
    """The staged export in `folder` and the ffmpeg, a child of `pid`, that writes it, once it has
    the file open (a file removed before that, ffmpeg would make anew)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        test.assertTrue(running(pid), "the program ended before the merge")
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            writers = [c for c in children(pid) if STAGED_NAME.match(name) and writes_to(c, path)]
            if writers:
                return path, writers[0]
        time.sleep(0.02)
    test.fail("the merge did not start")


def wait_ended(pid, timeout=300):
    end = time.monotonic() + timeout
    while running(pid) and time.monotonic() < end:
        time.sleep(0.1)
    return not running(pid)


def assert_only_the_earlier_output(test, merger, folder, out):
    """The program ended during the merge `merger`, and the folder holds nothing but the earlier
    output, then and after ffmpeg has gone on writing to the file without a name and exited."""
    test.assertTrue(running(merger), "the merge had ended before the program")
    for _ in ("at the end", "after the merge"):
        test.assertEqual(os.listdir(folder), ["export.mp4"])
        test.assertEqual(read(out), EARLIER)
        test.assertTrue(wait_ended(merger))


class EndedDuringTheMergeTest(UpscaleTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Long enough to encode that the signal, sent as soon as the export has begun, lands
        # well before its end.
        cls.long_video = make_video(os.path.join(cls.shared, "long.mp4"), size="640x360", rate="25", seconds=12)

    def test_a_signal_during_the_merge_leaves_only_the_earlier_output(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name):
                folder = tempfile.mkdtemp(prefix="out-", dir=self.dir)
                out = os.path.join(folder, "export.mp4")
                with open(out, "wb") as f:
                    f.write(EARLIER)
                # The signals' default handling, whatever this test was started with.
                h = self.harness(prefix=["env", "--default-signal=TERM,INT,HUP"])
                h.send("cmd_upscale", {"input": self.long_video, "output": out, "scale": 1, "model": "",
                                       "interp": 1, "stabilize": False, "smooth": 30, "gpu": -1, "gpuName": ""})
                _, merger = wait_for_merge(self, h.pid, folder)
                os.kill(h.pid, sig)
                self.assertEqual(h.h.proc.wait(60), -sig)
                assert_only_the_earlier_output(self, merger, folder, out)


if __name__ == "__main__":
    unittest.main()
