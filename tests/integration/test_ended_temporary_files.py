"""The harness ended by SIGTERM while it has files of its own on the way: the upscaled preview's two
images and the GPU probe's image in the program's temporary folder, and a model file's download in
the application data. None of them stays, and the engine that was running ends with the program."""

import os
import signal
import unittest

from test_upscale import FAST_MODEL, UpscaleTestCase, model_files
from test_upscale_ended import processes_naming, runs_tool, wait_until

STALLED_MODEL = "realesrgan-stalled"


class EndedWithTemporaryFilesTest(UpscaleTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Its files send their first bytes, then nothing more: the download stays under way.
        stalled = cls.server.add_model(STALLED_MODEL, model_files([STALLED_MODEL], size=4096))
        for f in stalled["files"]:
            f["urls"] = [cls.server.url("stall-body/1000/" + f["file"])]
        cls.server.models.append(stalled)

    def start(self, command, args, env=None):
        h = self.harness(env=env, prefix=["env", "--default-signal=TERM"])
        h.send(command, args)
        return h

    def end_program(self, h):
        os.kill(h.pid, signal.SIGTERM)
        self.assertEqual(h.h.proc.wait(60), -signal.SIGTERM)

    def programs_files(self, h):
        """The names that the program's temporary folder holds."""
        try:
            return sorted(os.listdir(h.program_tmp))
        except FileNotFoundError:
            return []

    def assert_engine_ended(self, h):
        self.assertEqual([p for p in processes_naming([h.root]) if runs_tool(p, "realesrgan-ncnn-vulkan")], [])

    def test_ended_during_the_upscaled_preview(self):
        # The engine has written its image and has yet to exit.
        h = self.start("cmd_preview_upscaled", {"input": self.video, "model": FAST_MODEL, "gpu": -1},
                       env={"STANDIN_ESRGAN_LINGER": "60"})
        names = ["quillow_pv_in_%d.png" % h.pid, "quillow_pv_out_%d.png" % h.pid]
        wait_until(lambda: all(n in self.programs_files(h) for n in names), 60, "the preview did not upscale")
        self.end_program(h)
        self.assertEqual(self.programs_files(h), [])
        self.assert_engine_ended(h)

    def test_ended_during_the_gpu_probe(self):
        h = self.start("cmd_list_gpus", {}, env={"STANDIN_ESRGAN_LINGER": "60"})
        probe_image = "quillow_probe_%d_a.png" % h.pid
        wait_until(lambda: probe_image in self.programs_files(h) and
                   any(runs_tool(p, "realesrgan-ncnn-vulkan") for p in processes_naming([h.root])),
                   60, "the probe did not run")
        self.end_program(h)
        self.assertEqual(self.programs_files(h), [])
        self.assert_engine_ended(h)

    def test_ended_during_a_model_download(self):
        h = self.start("cmd_preview_upscaled", {"input": self.video, "model": STALLED_MODEL, "gpu": -1})
        model_folder = os.path.join(h.app_data, "models", STALLED_MODEL)
        part = os.path.join(model_folder, STALLED_MODEL + ".part")
        wait_until(lambda: os.path.exists(part) and os.path.getsize(part) == 1000, 60, "the download did not start")
        self.end_program(h)
        self.assertEqual(os.listdir(model_folder), [])


if __name__ == "__main__":
    unittest.main()
