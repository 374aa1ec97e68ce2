"""The upscale job and the user's files at the output path: an output that is the source under
another name is refused before anything runs, and the file that an export is to replace stays
as it was until the new one is complete."""

import os
import subprocess
import time
import unittest

import quillow_testlib as testlib
from test_upscale import FAST_MODEL, UpscaleTestCase, make_video, probe_streams

SAME_FILE_TEXT = "输出文件不能是源视频本身,请另选保存位置"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def listing(folder):
    return sorted(os.listdir(folder))


class OutputIsTheSourceTest(UpscaleTestCase):

    def setUp(self):
        super().setUp()
        self.real = os.path.join(self.dir, "real")
        os.makedirs(self.real)
        self.source = make_video(os.path.join(self.real, "holiday.mp4"))
        self.original = read(self.source)
        os.symlink(self.real, os.path.join(self.dir, "link"))
        os.link(self.source, os.path.join(self.dir, "hard.mp4"))
        os.symlink(self.source, os.path.join(self.dir, "alias.mp4"))

    def test_every_spelling_of_the_source_is_refused_before_anything_runs(self):
        d, src = self.dir, self.source
        # (case, input, output)
        cases = [
            ("the same text", src, src),
            ("through a linked folder", os.path.join(d, "link", "holiday.mp4"), src),
            ("output through a linked folder", src, os.path.join(d, "link", "holiday.mp4")),
            ("doubled slash", src, os.path.join(d, "real") + "//holiday.mp4"),
            ("dot folder", src, os.path.join(d, "real", ".", "holiday.mp4")),
            ("hard link", src, os.path.join(d, "hard.mp4")),
            ("link to the source", src, os.path.join(d, "alias.mp4")),
        ]
        for name, input_path, output in cases:
            with self.subTest(name):
                h = self.harness()
                catalogue_requests = len(self.server.requested("/api/"))
                answer, events = h.upscale(input=input_path, output=output, scale=2, model=FAST_MODEL,
                                           interp=2, stabilize=True)
                self.assertEqual(answer, {"err": SAME_FILE_TEXT})
                self.assertEqual(events, [])
                self.assertEqual(len(self.server.requested("/api/")), catalogue_requests)
                self.assertFalse(os.path.exists(h.work_dir))
                self.assertEqual(h.tool_runs(), [])
                self.assertEqual(read(self.source), self.original)
                self.assertEqual(listing(self.real), ["holiday.mp4"])

    def test_another_existing_file_is_still_replaced(self):
        other = os.path.join(self.real, "holiday-2x.mp4")
        with open(other, "wb") as f:
            f.write(b"an older export")
        h = self.harness()
        answer, _ = h.upscale(input=os.path.join(self.dir, "link", "holiday.mp4"), output=other)
        self.assert_ok(answer)
        video, _ = probe_streams(other)
        self.assertEqual(int(video["nb_read_frames"]), 20)
        self.assertEqual(read(self.source), self.original)

    def test_refused_even_while_another_job_runs(self):
        h = self.harness()
        first = h.send("cmd_upscale", {"input": self.source, "output": self.out("first.mp4"), "scale": 1,
                                       "model": "", "interp": 1, "stabilize": True, "smooth": 30, "gpu": -1,
                                       "gpuName": ""})
        deadline = time.monotonic() + 120
        while not h.h.event_payloads("upscale-progress"):
            self.assertLess(time.monotonic(), deadline, "the first job never started")
            time.sleep(0.05)
        answer, _ = h.upscale(input=self.source, output=os.path.join(self.dir, "hard.mp4"))
        self.assertEqual(answer, {"err": SAME_FILE_TEXT})
        answer, _ = h.wait(first)
        self.assert_ok(answer)


class EarlierOutputFileTest(UpscaleTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Audio that ffmpeg can neither put into MP4 as it is nor decode (its decoder is
        # experimental), so the compose fails for real after all the other work.
        cls.undecodable_audio = os.path.join(cls.shared, "sonic.mkv")
        subprocess.run([testlib.FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x54:rate=10",
                        "-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "1", "-c:v", "libx264", "-c:a",
                        "sonic", "-strict", "-2", "-y", cls.undecodable_audio], check=True, stdin=subprocess.DEVNULL)

    def folder_with(self, name, content):
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        path = os.path.join(folder, "export.mp4")
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        return folder, path

    def test_a_failed_compose_keeps_the_earlier_file_and_a_good_one_replaces_it(self):
        h = self.harness()
        earlier = b"the export of last week\n" * 1000
        folder, path = self.folder_with("failing", earlier)
        answer, events = h.upscale(input=self.undecodable_audio, output=path)
        self.assert_announced_failure(answer, events, "视频合成失败")
        self.assertEqual(read(path), earlier)
        self.assertEqual(listing(folder), ["export.mp4"])

        # A folder at the output path: the compose runs, its file cannot take the folder's place.
        folder, path = self.folder_with("folder", None)
        os.makedirs(os.path.join(path, "inside"))
        answer, events = h.upscale(input=self.video, output=path)
        self.assert_announced_failure(answer, events, "视频合成失败")
        self.assertEqual(listing(folder), ["export.mp4"])
        self.assertEqual(listing(path), ["inside"])

        for name, content in (("replaced", earlier), ("new", None)):
            with self.subTest(name):
                folder, path = self.folder_with(name, content)
                answer, _ = h.upscale(input=self.video, output=path, interp=2)
                self.assert_ok(answer)
                video, audio = probe_streams(path)
                self.assertEqual(int(video["nb_read_frames"]), 40)
                self.assertIsNotNone(audio)
                self.assertEqual(listing(folder), ["export.mp4"])

    def test_an_output_that_is_a_link_replaces_the_linked_file(self):
        h = self.harness()
        target_folder, target = self.folder_with("target", b"older")
        os.chmod(target, 0o640)
        link_folder = os.path.join(self.dir, "links")
        os.makedirs(link_folder)
        link = os.path.join(link_folder, "export.mp4")
        os.symlink(os.path.relpath(target, link_folder), link)
        answer, _ = h.upscale(input=self.video, output=link)
        self.assert_ok(answer)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.path.realpath(link), os.path.realpath(target))
        video, _ = probe_streams(target)
        self.assertEqual(int(video["nb_read_frames"]), 20)
        # As when the file is written in place, it keeps its permissions.
        self.assertEqual(os.stat(target).st_mode & 0o7777, 0o640)
        self.assertEqual(listing(target_folder), ["export.mp4"])
        self.assertEqual(listing(link_folder), ["export.mp4"])


if __name__ == "__main__":
    unittest.main()
