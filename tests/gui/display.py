"""A virtual X display for one test, on a free display number, and tools to look at it."""
import ctypes
import os
import re
import shutil
import subprocess
import tempfile
import time


class VirtualDisplay:
    """Starts Xvfb on a free display (it picks the number itself) and stops it at the end."""

    def __init__(self, size="1280x1024x24"):
        self.size = size
        self.proc = None
        self.display = None
        self.home = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.size, "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.home = tempfile.mkdtemp(prefix="quillow-gui-")
        return self

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=60)
        if self.home:
            shutil.rmtree(self.home, ignore_errors=True)

    def env(self, **extra):
        """The environment of a program on this display, with a home of its own."""
        env = dict(os.environ)
        env.update(DISPLAY=self.display, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"), XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def run(self, *argv):
        return subprocess.run(list(argv), env=self.env(), capture_output=True, text=True, timeout=60)

    def find_windows(self, title):
        out = self.run("xdotool", "search", "--onlyvisible", "--name", "^" + title + "$")
        return [int(w) for w in out.stdout.split()]

    def wait_window(self, title, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            found = self.find_windows(title)
            if found:
                return found[0]
            time.sleep(0.2)
        return None

    def geometry(self, window):
        """(width, height) of a window as the X server has it."""
        out = self.run("xwininfo", "-id", str(window)).stdout
        width = int(next(l for l in out.splitlines() if "Width:" in l).split()[-1])
        height = int(next(l for l in out.splitlines() if "Height:" in l).split()[-1])
        return width, height

    def close_window(self, window):
        """Asks a window to close, as a window manager's close button does: the client message
        WM_DELETE_WINDOW (there is no window manager on the display)."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            raise RuntimeError("cannot open display " + self.display)
        try:
            event = ClientMessage(type=33, window=window, format=32,  # 33: ClientMessage
                                  message_type=x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0))
            event.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            event.data[1] = 0  # CurrentTime
            if not x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)):
                raise RuntimeError("cannot send WM_DELETE_WINDOW")
            x11.XFlush(dpy)
        finally:
            x11.XCloseDisplay(dpy)

    def popup_windows(self):
        """The mapped override-redirect windows on the display: menus, tooltips and other popups."""
        tree = self.run("xwininfo", "-root", "-children").stdout
        found = []
        for window in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
            info = self.run("xwininfo", "-id", window).stdout
            if "IsViewable" in info and "Override Redirect State: yes" in info:
                found.append(window)
        return found

    def screenshot(self, path, window=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        target = str(window) if window is not None else "root"
        subprocess.run(["import", "-window", target, path], env=self.env(), check=True, timeout=60,
                       capture_output=True)
        return path


def colour_count(path):
    out = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True, check=True)
    return int(out.stdout.strip())


def stop_process(proc):
    """Ends a program the test started: politely first, then for sure."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
