"""The desktop program in a real window under a virtual display."""
import os
import subprocess
import time
import unittest

from display import VirtualDisplay, colour_count, stop_process

PROGRAM = os.environ.get("QUILLOW_PROGRAM", "")
ARTIFACTS = os.path.join(os.environ.get("QUILLOW_BUILD_DIR", "."), "artifacts")
TITLE = "Quillow 视频高清放大"


class MainWindowTest(unittest.TestCase):
    def setUp(self):
        self.display = VirtualDisplay().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.proc = subprocess.Popen([PROGRAM], env=self.display.env(), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop)

    def stop(self):
        stop_process(self.proc)

    def test_window_opens_with_its_size_limits_and_the_page(self):
        window = self.display.wait_window(TITLE)
        self.assertIsNotNone(window, "no window titled %r" % TITLE)
        self.assertEqual(self.display.geometry(window), (900, 640))

        hints = self.display.run("xprop", "-id", str(window), "WM_NORMAL_HINTS").stdout
        self.assertIn("program specified minimum size: 760 by 560", hints)

        # The page has loaded once the window shows more than the plain background.
        shot = os.path.join(ARTIFACTS, "window.png")
        end = time.monotonic() + 90
        colours = 0
        while time.monotonic() < end:
            self.display.screenshot(shot, window)
            colours = colour_count(shot)
            if colours > 200:
                break
            time.sleep(1)
        print("window screenshot: %s (%d colours)" % (os.path.abspath(shot), colours))
        self.assertGreater(colours, 200, "the window stays blank: the page did not load")

        # Smaller than the minimum does not take; larger does.
        self.display.run("xdotool", "windowsize", str(window), "500", "400")
        width, height = self.settled_geometry(window, unlike=(900, 640))
        self.assertGreaterEqual(width, 760)
        self.assertGreaterEqual(height, 560)
        self.display.run("xdotool", "windowsize", str(window), "1100", "800")
        self.assertEqual(self.settled_geometry(window, unlike=(width, height)), (1100, 800))

        self.assertIsNone(self.proc.poll(), "the program ended")

    def test_no_web_view_menu_on_right_click_or_menu_key(self):
        window = self.display.wait_window(TITLE)
        self.assertIsNotNone(window, "no window titled %r" % TITLE)
        self.wait_drawn(window)
        self.assertEqual(self.display.popup_windows(), [])

        # The title bar, the drop hint, the side panel and the foot: each would offer the web
        # view's own menu (Back, Reload, ...), which shows as a popup window of its own.
        for x, y in ((450, 20), (250, 250), (700, 300), (300, 580)):
            self.display.run("xdotool", "mousemove", "--window", str(window), str(x), str(y))
            self.display.run("xdotool", "click", "3")
            time.sleep(1)
            self.assertEqual(self.display.popup_windows(), [], "a menu opened on a right-click at %d,%d" % (x, y))
        self.display.run("xdotool", "windowfocus", str(window))
        for key in ("Menu", "shift+F10"):
            self.display.run("xdotool", "key", key)
            time.sleep(1)
            self.assertEqual(self.display.popup_windows(), [], "a menu opened on the key %s" % key)
        self.assertIsNone(self.proc.poll(), "the program ended")

    def settled_geometry(self, window, unlike):
        """The window's size once it has changed from `unlike` and stays the same for half a
        second; its last size when that takes more than a minute."""
        end = time.monotonic() + 60
        size = self.display.geometry(window)
        while time.monotonic() < end:
            time.sleep(0.5)
            previous, size = size, self.display.geometry(window)
            if size != unlike and size == previous:
                break
        return size

    def wait_drawn(self, window):
        shot = os.path.join(ARTIFACTS, "window-menu-check.png")
        end = time.monotonic() + 90
        while time.monotonic() < end:
            self.display.screenshot(shot, window)
            if colour_count(shot) > 200:
                return
            time.sleep(1)
        self.fail("the page did not load")

    def test_start_failure_is_reported_on_standard_error(self):
        self.stop()
        env = self.display.env()
        env.pop("DISPLAY")
        env["GDK_BACKEND"] = "x11"
        run = subprocess.run([PROGRAM], env=env, capture_output=True, timeout=60)
        self.assertNotEqual(run.returncode, 0)
        self.assertTrue(run.stderr.decode().startswith("启动失败: "), run.stderr)


if __name__ == "__main__":
    unittest.main()
