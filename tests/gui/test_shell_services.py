"""Each service of the shell, proven by a test page in the real web view."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from display import VirtualDisplay

HOST = os.environ.get("QUILLOW_SHELL_HOST", "")
TITLE = "Quillow 视频高清放大"
MESSAGE_BOX_TITLE = "Quillow视频高清放大"


def make_fixtures(root):
    folder = os.path.join(root, "素材 文件夹 with spaces")
    os.makedirs(folder)
    with open(os.path.join(folder, "片段 数据.bin"), "wb") as f:
        f.write(bytes((i * 7 + 3) % 256 for i in range(1000)))
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", os.path.join(folder, "短片 clip.mp4")],
                   check=True, timeout=120)
    return folder


class ShellServicesTest(unittest.TestCase):
    def test_services_from_the_page(self):
        root = tempfile.mkdtemp(prefix="quillow-fixtures-")
        self.addCleanup(shutil.rmtree, root, True)
        folder = make_fixtures(root)

        with VirtualDisplay() as display:
            proc = subprocess.Popen([HOST], env=display.env(QUILLOW_TEST_FIXTURES=folder),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            report = {}
            stderr_lines = []
            threading.Thread(target=lambda: stderr_lines.extend(proc.stderr), daemon=True).start()

            def read_report():
                for line in proc.stdout:
                    if line.startswith("SHELL-TEST-REPORT "):
                        report.update(json.loads(line[len("SHELL-TEST-REPORT "):]))
                        return

            reader = threading.Thread(target=read_report, daemon=True)
            reader.start()
            try:
                reader.join(timeout=180)
                # alert showed a native message box beside the page.
                box = display.wait_window(MESSAGE_BOX_TITLE, timeout=10)
            finally:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()

        self.assertTrue(report, "the page sent no report; stderr:\n" + "".join(stderr_lines[-40:]))
        for r in report["results"]:
            print(("ok   " if r["ok"] else "FAIL ") + r["name"] + "  " + r["detail"])
        failed = [r["name"] + ": " + r["detail"] for r in report["results"] if not r["ok"]]
        self.assertEqual(failed, [])
        self.assertTrue(report["location"].startswith("quillow://localhost/"), report["location"])
        self.assertIsNotNone(box, "alert showed no message box")


if __name__ == "__main__":
    unittest.main()
