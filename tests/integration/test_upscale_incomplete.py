"""Tools that exit 0 without having done all their work: engines that could not write or read
some frames, and an export whose end could not be written to a full disk. The job must fail
with its texts and keep the earlier file at the output path."""

import os
import subprocess
import tempfile
import unittest

import quillow_testlib as testlib
from test_upscale import FAST_MODEL, UpscaleTestCase, make_video, probe_streams, progress

EARLIER = b"the export of last week\n" * 170


def read(path):
    with open(path, "rb") as f:
        return f.read()


class EngineShortfallTest(UpscaleTestCase):

    def test_frames_an_engine_did_not_write_fail_the_job(self):
        src = make_video(os.path.join(self.dir, "clip.mp4"), size="96x54", rate="30", seconds=2)  # 60 frames
        cases = [
            ("super-resolution writes 20 of 60", {"STANDIN_ESRGAN_PARTIAL": "20"}, {"scale": 2, "model": FAST_MODEL},
             "放大失败(模型 realesr-animevideov3-x2 @2x):缺少 40/60 帧(首个 frame_00000021.png)"),
            ("super-resolution leaves frame 30 empty", {"STANDIN_ESRGAN_EMPTY": "30"},
             {"scale": 2, "model": FAST_MODEL},
             "放大失败(模型 realesr-animevideov3-x2 @2x):1 帧不完整(首个 frame_00000030.png)"),
            ("interpolation writes 50 of 120", {"STANDIN_RIFE_PARTIAL": "50"}, {"interp": 2},
             "插帧失败:缺少 70/120 帧(首个 frame_00000051.png)"),
        ]
        for name, env, args, text in cases:
            with self.subTest(name):
                out = self.out(name + ".mp4")
                with open(out, "wb") as f:
                    f.write(EARLIER)
                h = self.harness(env=env)
                answer, events = h.upscale(input=src, output=out, **args)
                self.assert_announced_failure(answer, events, text)
                self.assertNotIn("merge", [p["stage"] for p in progress(events)])
                self.assertEqual(read(out), EARLIER)
                # The engine's log of a run that did not succeed is not kept as the last one.
                self.assertFalse(os.path.exists(os.path.join(h.app_data, "upscale_last.log")))


def mount_namespaces_work():
    try:
        return subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True).returncode == 0
    except OSError:
        return False


@unittest.skipUnless(mount_namespaces_work(), "needs a private mount namespace (unshare -m) to mount a small disk")
class FullDiskTest(UpscaleTestCase):

    def disk_harness(self, size, mount_dir):
        """A harness in a mount namespace of its own, where `mount_dir` is a tmpfs of `size` bytes.
        The test sees that disk through /proc/<pid>/root while the harness runs."""
        mount = 'mount -t tmpfs -o size="$1" quillow-test "$2" && shift 2 && exec "$@"'
        h = self.harness(prefix=["unshare", "-m", "--propagation", "private", "sh", "-c", mount, "sh", str(size),
                                 mount_dir])
        # The harness answers only once the disk is mounted and it runs.
        self.assertEqual(h.call("no_such_command", {})[0], {"err": "Command no_such_command not found"})
        return h, "/proc/%d/root%s" % (h.pid, mount_dir)

    def test_an_export_cut_short_by_a_full_disk_never_replaces_the_earlier_file(self):
        src = make_video(os.path.join(self.dir, "clip.mp4"), size="320x180", rate="25", seconds=2)
        answer, _ = self.harness().upscale(input=src, output=self.out("reference.mp4"))
        self.assert_ok(answer)
        whole = os.path.getsize(self.out("reference.mp4"))
        frames = int(probe_streams(self.out("reference.mp4"))[0]["nb_read_frames"])
        page = 4096
        earlier_pages = -(-len(EARLIER) // page) * page
        # ffmpeg writes through a 32 KiB buffer; the last one and the file's index go out at the
        # end, where a failed write does not change its exit code. Free space from well before
        # that point to past the whole file covers every way of running out.
        outcomes = []
        sizes = [(whole // page - 14 + 2 * k) * page for k in range(8)] + [(whole // page + 2) * page]
        for free in sizes:
            with self.subTest(free=free):
                mount_dir = tempfile.mkdtemp(prefix="disk-", dir=self.dir)
                h, disk = self.disk_harness(free + earlier_pages, mount_dir)
                out = os.path.join(disk, "export.mp4")
                with open(out, "wb") as f:
                    f.write(EARLIER)
                answer, events = h.upscale(input=src, output=os.path.join(mount_dir, "export.mp4"))
                self.assertEqual(os.listdir(disk), ["export.mp4"])
                if "ok" in answer:
                    video, audio = probe_streams(out)
                    self.assertEqual(int(video["nb_read_frames"]), frames)
                    self.assertIsNotNone(audio)
                    outcomes.append("done")
                else:
                    self.assert_announced_failure(answer, events, "视频合成失败")
                    self.assertEqual(read(out), EARLIER)
                    outcomes.append("failed")
                h.close()
        print("free space:", dict(zip(sizes, outcomes)), "of", whole)
        self.assertIn("failed", outcomes)
        self.assertEqual(outcomes[-1], "done")


if __name__ == "__main__":
    unittest.main()
