"""Each service of the shell, proven by a test page in the real web view."""
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from display import VirtualDisplay, stop_process

HOST = os.environ.get("QUILLOW_SHELL_HOST", "")
MESSAGE_BOX_TITLE = "Quillow视频高清放大"
REPORT = "SHELL-TEST-REPORT "
# The drag source needs the GTK bindings, which Debian installs for its own Python.
GTK_PYTHON = "/usr/bin/python3"


def make_fixtures(root):
    folder = os.path.join(root, "素材 文件夹 with spaces")
    os.makedirs(folder)
    with open(os.path.join(folder, "frame.html"), "w") as f:
        f.write("<script>parent.postMessage('local file', '*')</script>")
    with open(os.path.join(folder, "片段 数据.bin"), "wb") as f:
        f.write(bytes((i * 7 + 3) % 256 for i in range(1000)))
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", os.path.join(folder, "短片 clip.mp4")],
                   check=True, timeout=120)
    # Linux names are bytes: these are not UTF-8 (Latin-1 "été"). They sit beside the folder
    # above, so that its own dialog checks see it as before.
    bad_folder = os.path.join(os.fsencode(root), b"\xe9t\xe9")
    os.makedirs(bad_folder)
    several = os.path.join(root, "多选")
    os.makedirs(several)
    for name in (os.path.join(bad_folder, b"clip.mp4"), os.path.join(os.fsencode(several), b"\xe9t\xe9.mp4"),
                 os.path.join(several, "好.mp4")):
        with open(name, "wb") as f:
            f.write(b"not a video")
    return folder


def file_uri(path):
    """A file URI that names any path in plain ASCII, for typing into a dialog."""
    return "file://" + urllib.parse.quote(os.fsencode(path))


def refused_text(path):
    return "无法使用该文件,它的路径不是有效的 UTF-8 文本: " + os.fsencode(path).decode("utf-8", "replace")


def other_host_text(uri):
    return "无法使用该文件,它不在本机上: " + uri


def nul_text(uri):
    return "无法使用该文件,它的路径含有空字符: " + uri


def has_gtk_python():
    try:
        return subprocess.run([GTK_PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0')"],
                              capture_output=True, timeout=60).returncode == 0
    except OSError:
        return False


class ShellPageTest(unittest.TestCase):
    """The test page in the shell on a display of its own; `part` picks what the page runs."""
    part = ""

    def setUp(self):
        root = tempfile.mkdtemp(prefix="quillow-fixtures-")
        self.addCleanup(shutil.rmtree, root, True)
        self.folder = make_fixtures(root)
        self.display = VirtualDisplay().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.proc = subprocess.Popen([HOST], env=self.display.env(QUILLOW_TEST_FIXTURES=self.folder,
                                                                  QUILLOW_TEST_PART=self.part),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(stop_process, self.proc)
        self.reports = queue.Queue()
        self.stderr = []
        threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True).start()
        threading.Thread(target=self.read_reports, daemon=True).start()

    def read_reports(self):
        for line in self.proc.stdout:
            if line.startswith(REPORT):
                self.reports.put(json.loads(line[len(REPORT):]))

    def next_report(self, timeout=60):
        try:
            return self.reports.get(timeout=timeout)
        except queue.Empty:
            self.fail("the page sent no report; stderr:\n" + "".join(self.stderr[-40:]))

    def answer_dialog(self, title, keys, text, final_key):
        dialog = self.display.wait_window(title)
        self.assertIsNotNone(dialog, "no dialog titled " + title)
        time.sleep(1)  # let it settle before it takes keys
        self.display.run("xdotool", "windowfocus", str(dialog))
        time.sleep(0.3)
        for key in keys:
            self.display.run("xdotool", "key", key)
            time.sleep(0.3)
        if text is not None:
            self.display.run("xdotool", "type", "--delay", "20", text)
            time.sleep(0.5)
        self.display.run("xdotool", "key", final_key)


class ShellServicesTest(ShellPageTest):
    def test_services_from_the_page(self):
        report = self.next_report(180)
        for r in report["results"]:
            print(("ok   " if r["ok"] else "FAIL ") + r["name"] + "  " + r["detail"])
        failed = [r["name"] + ": " + r["detail"] for r in report["results"] if not r["ok"]]
        self.assertEqual(failed, [])
        self.assertTrue(report["location"].startswith("quillow://localhost/"), report["location"])
        # alert showed a native message box beside the page.
        self.assertIsNotNone(self.display.wait_window(MESSAGE_BOX_TITLE), "alert showed no message box")

        # The dialogs, driven from the keyboard: open a file by typing its path, save under
        # the suggested name, cancel.
        # xdotool types a character outside the keyboard map by remapping a spare key, which can
        # lose characters on a busy machine: the path goes in as a plain-ASCII file URI, whose
        # folder the dialog decodes (its last part it takes as typed, so that one is ASCII).
        clip = os.path.join(self.folder, "clip.mp4")
        os.link(os.path.join(self.folder, "短片 clip.mp4"), clip)
        self.answer_dialog("打开测试", ["ctrl+l"], file_uri(clip), "Return")
        self.assertEqual(self.next_report(), {"open": clip})
        self.answer_dialog("保存测试", [], None, "Return")
        self.assertEqual(self.next_report(), {"save": os.path.join(self.folder, "输出 out_hd.mp4")})
        self.answer_dialog("取消测试", [], None, "Escape")
        self.assertEqual(self.next_report(), {"cancel": None})

        # A path that is not UTF-8 is refused: the page gets null, the user a message box, and
        # the program goes on.
        root = os.path.dirname(self.folder)
        bad_folder = os.path.join(os.fsencode(root), b"\xe9t\xe9")
        bad_clip = os.path.join(bad_folder, b"clip.mp4")
        self.answer_dialog("无效路径打开", ["ctrl+l"], file_uri(bad_clip), "Return")
        report = self.next_report()
        self.assertIsNone(report["refusedOpen"])
        self.assertIn(refused_text(bad_clip), report["boxes"])
        bad_output = os.path.join(bad_folder, b"out.mp4")
        self.answer_dialog("无效路径保存", ["ctrl+a"], file_uri(bad_output), "Return")
        self.assertEqual(self.next_report(), {"refusedSave": None, "boxes": [refused_text(bad_output)]})
        several = os.path.join(root, "多选")
        self.answer_dialog("多选测试", ["ctrl+a"], None, "Return")
        self.assertEqual(self.next_report(), {
            "several": [os.path.join(several, "好.mp4")],
            "boxes": [refused_text(os.path.join(os.fsencode(several), b"\xe9t\xe9.mp4"))]})
        chooser = self.next_report()["nulChooser"]
        self.assertIsNotNone(chooser, "the save dialog did not show")
        self.assertEqual(chooser["name"], "")
        self.answer_dialog("空字符测试", [], None, "Escape")
        self.assertEqual(self.next_report(), {"nulSave": None})

        if not has_gtk_python():
            self.skipTest("no GTK bindings for the drag source")
        paths = [os.path.join(self.folder, "短片 clip.mp4"), os.path.join(self.folder, "片段 数据.bin")]
        # The path that cannot be used comes first: the others still arrive, in order.
        source = self.drag_onto_the_page(bad_clip, *paths)
        self.assertEqual(self.next_report(), {"drop": {"event": "shell://drag-drop", "payload": {"paths": paths}},
                                                "boxes": [refused_text(bad_clip)]})
        stop_process(source)

        # Another machine's file of the same path is not the local one, and a path that holds a
        # NUL does not vanish: both are refused, each with its reason, and the rest arrive.
        other_host = "file://otherhost" + urllib.parse.quote(paths[0])
        with_nul = "file://" + urllib.parse.quote(os.path.join(self.folder, "片段")) + "%00.bin"
        local_host = "file://localhost" + urllib.parse.quote(paths[1])
        self.drag_onto_the_page(other_host, paths[0], with_nul, local_host)
        self.assertEqual(self.next_report(), {"drop": {"event": "shell://drag-drop", "payload": {"paths": paths}},
                                                "boxes": [other_host_text(other_host) + "\n" + nul_text(with_nul)]})

    def drag_onto_the_page(self, *items):
        """Drags the items (paths, or URIs as they stand) from a new drag source onto the window;
        returns the source, which must live on until the drop has been reported."""
        source = subprocess.Popen([GTK_PYTHON, "drag_source.py", "1000", "700", *items], env=self.display.env())
        self.addCleanup(stop_process, source)
        self.assertIsNotNone(self.display.wait_window("drag-source"))
        time.sleep(0.5)
        xdo = lambda *a: self.display.run("xdotool", *a)  # noqa: E731
        xdo("mousemove", "1080", "780")
        xdo("mousedown", "1")
        for step in range(1, 21):  # a drag starts once the pointer has moved a little
            xdo("mousemove", str(1080 - step * 45), str(780 - step * 30))
            time.sleep(0.05)
        time.sleep(0.5)
        xdo("mouseup", "1")
        return source


if __name__ == "__main__":
    unittest.main()
