"""The engine stand-ins that the job and GPU tests run: they must behave as the engines do."""
import json
import os
import subprocess
import tempfile
import unittest

from quillow_testlib import FFMPEG, TOOLS, png_size

ESRGAN = os.path.join(TOOLS, "realesrgan-ncnn-vulkan")
RIFE = os.path.join(TOOLS, "rife-ncnn-vulkan")


def run(tool, args, **env):
    full = dict(os.environ)
    full.update(env)
    return subprocess.run([tool] + args, capture_output=True, text=True, env=full, stdin=subprocess.DEVNULL)


def png_dims(path):
    with open(path, "rb") as f:
        return png_size(f.read(24))


class EngineStandinsTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quillow-standin-")
        self.tmp = self._tmp.name
        self.frames = os.path.join(self.tmp, "in")
        os.makedirs(self.frames)
        subprocess.run([FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=48x32:rate=10",
                        "-frames:v", "4", os.path.join(self.frames, "frame_%08d.png")], check=True)
        self.models = os.path.join(self.tmp, "models")
        os.makedirs(self.models)
        for ext in ("param", "bin"):
            with open(os.path.join(self.models, f"m.{ext}"), "wb") as f:
                f.write(b"\0" * 600)

    def tearDown(self):
        self._tmp.cleanup()

    def esrgan_folder(self, out, *extra, **env):
        os.makedirs(out, exist_ok=True)
        return run(ESRGAN, ["-i", self.frames, "-o", out, "-n", "m", "-s", "3", "-f", "png", "-m", self.models,
                            "-j", "4:3:4", *extra], **env)

    def test_super_resolution_scales_every_frame_under_its_own_name(self):
        out = os.path.join(self.tmp, "out")
        log = os.path.join(self.tmp, "argv.jsonl")
        r = self.esrgan_folder(out, "-g", "0", STANDIN_ARGV_LOG=log)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(out)), sorted(os.listdir(self.frames)))
        self.assertEqual(png_dims(os.path.join(out, "frame_00000004.png")), (144, 96))
        self.assertIn("100.00%", r.stderr)
        with open(log, encoding="utf-8") as f:
            record = json.loads(f.read())
        self.assertEqual(record["tool"], "realesrgan-ncnn-vulkan")
        self.assertEqual(record["argv"][-2:], ["-g", "0"])

    def test_super_resolution_failure_switches_and_model_check(self):
        out = os.path.join(self.tmp, "partial")
        self.assertEqual(self.esrgan_folder(out, STANDIN_ESRGAN_PARTIAL="2").returncode, 0)
        self.assertEqual(len(os.listdir(out)), 2)
        r = self.esrgan_folder(os.path.join(self.tmp, "x"), STANDIN_ESRGAN_EXIT="3", STANDIN_ESRGAN_LOG="vkCreate failed")
        self.assertEqual((r.returncode, "vkCreate failed" in r.stderr), (3, True))
        os.remove(os.path.join(self.models, "m.bin"))
        r = self.esrgan_folder(os.path.join(self.tmp, "y"))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("m.bin", r.stderr)
        self.assertEqual(os.listdir(os.path.join(self.tmp, "y")), [])

    def test_probe_mode_lists_devices_and_exits_255(self):
        r = run(ESRGAN, ["-i", "a.png", "-o", "b.png", "-n", "probe", "-g", "1000"],
                STANDIN_DEVICES="[0 Card A]  queueC=0[1]", STANDIN_DEVICES_STDOUT="[1 Card B]",
                STANDIN_DEVICES_WITH_DRIVERS="[2 Card C]", VK_ADD_DRIVER_FILES="/x/icd.json")
        self.assertEqual(r.returncode, 255)
        self.assertEqual([l for l in r.stderr.splitlines() if l.startswith("[")], ["[0 Card A]  queueC=0[1]", "[2 Card C]"])
        self.assertEqual(r.stdout, "[1 Card B]")

    def test_interpolation_writes_exactly_the_frame_count_asked(self):
        model = os.path.join(self.tmp, "rife-v4.6")
        out = os.path.join(self.tmp, "rife")
        os.makedirs(model)
        os.makedirs(out)
        args = ["-i", self.frames, "-o", out, "-m", model, "-n", "10", "-f", "frame_%08d.png", "-j", "4:3:4"]
        r = run(RIFE, args)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(out)), [f"frame_{i:08d}.png" for i in range(1, 11)])
        self.assertEqual(png_dims(os.path.join(out, "frame_00000010.png")), (48, 32))
        r = run(RIFE, args[:5] + [os.path.join(self.tmp, "no-model")] + args[6:])
        self.assertNotEqual(r.returncode, 0)


if __name__ == "__main__":
    unittest.main()
