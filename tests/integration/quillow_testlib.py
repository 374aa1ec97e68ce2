"""Shared helpers for the integration tests: a driver for quillow-headless, a folder laid out
as the executable's folder with its bin/ tools, test videos made by ffmpeg, and PNG readers."""
import base64
import json
import os
import queue
import struct
import subprocess
import tempfile
import threading
import unittest

HEADLESS = os.environ.get("QUILLOW_HEADLESS", "")
TOOLS = os.environ.get("QUILLOW_TOOLS", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
FFMPEG = "/usr/bin/ffmpeg"
FFPROBE = "/usr/bin/ffprobe"
STANDINS = ("realesrgan-ncnn-vulkan", "rife-ncnn-vulkan")


class Harness:
    """One quillow-headless process. Calls are answered by id; events are kept in arrival
    order with their payload text exactly as the back end wrote it."""

    def __init__(self, exe_dir=None, app_data=None, api_base=None, cwd=None, env=None, prefix=(),
                 process_group=None):
        """`prefix`: a command that starts the harness (its arguments follow), such as unshare;
        `process_group`: 0 starts it in a process group of its own, as a shell starts a job."""
        args = [*prefix, HEADLESS]
        if exe_dir is not None:
            args += ["--exe-dir", str(exe_dir)]
        if app_data is not None:
            args += ["--app-data", str(app_data)]
        if api_base is not None:
            args += ["--api-base", api_base]
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     cwd=cwd, env=full_env, process_group=process_group)
        self._next_id = 0
        self._lock = threading.Condition()
        self._answers = {}
        self.events = []  # (name, payload text)
        self.raw_lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8").rstrip("\n")
            message = json.loads(line)
            with self._lock:
                self.raw_lines.append(line)
                if "event" in message:
                    payload = line[len('{"event":') + len(json.dumps(message["event"], ensure_ascii=False)) +
                                   len(',"payload":'):-1]
                    self.events.append((message["event"], payload))
                else:
                    self._answers[message.get("id")] = (message, line)
                self._lock.notify_all()

    def send(self, cmd, args=None):
        """Sends one call and returns its id without waiting."""
        with self._lock:
            self._next_id += 1
            call_id = self._next_id
        line = json.dumps({"id": call_id, "cmd": cmd, "args": args if args is not None else {}},
                          ensure_ascii=False)
        self.proc.stdin.write(line.encode("utf-8") + b"\n")
        self.proc.stdin.flush()
        return call_id

    def wait(self, call_id, timeout=300):
        """The answer of a call: ("ok", raw reply JSON text) or ("err", error text)."""
        with self._lock:
            if not self._lock.wait_for(lambda: call_id in self._answers, timeout):
                raise TimeoutError(f"call {call_id} not answered in {timeout} s")
            message, line = self._answers[call_id]
        if "ok" in message:
            prefix = '{"id":' + json.dumps(call_id) + ',"ok":'
            assert line.startswith(prefix) and line.endswith("}"), line
            return "ok", line[len(prefix):-1]
        return "err", message["err"]

    def call(self, cmd, args=None, timeout=300):
        return self.wait(self.send(cmd, args), timeout)

    def event_payloads(self, name):
        with self._lock:
            return [p for n, p in self.events if n == name]

    def close(self, timeout=60):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        code = self.proc.wait(timeout)
        self._reader.join(timeout)
        self.proc.stdout.close()
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.close()
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def make_exe_dir(root, tools=("ffmpeg", "ffprobe"), standins=(), rife_model=False):
    """Lays out `root` as the executable's folder: bin/ with links to Debian's ffmpeg and
    ffprobe (those named in `tools`), to the engine stand-ins named in `standins`, and an
    interpolation model folder when asked. Returns `root`."""
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    for tool in tools:
        os.symlink(os.path.join("/usr/bin", tool), os.path.join(bin_dir, tool))
    for tool in standins:
        os.symlink(os.path.abspath(os.path.join(TOOLS, tool)), os.path.join(bin_dir, tool))
    if rife_model:
        os.makedirs(os.path.join(bin_dir, "rife-v4.6"), exist_ok=True)
    return root


def make_video(path, width=320, height=180, rate="25", seconds=2, audio=True):
    """An H.264 MP4 of ffmpeg's test pattern, with a sine tone when `audio` is set."""
    cmd = [FFMPEG, "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size={width}x{height}:rate={rate}"]
    if audio:
        cmd += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"]
    cmd += ["-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
    if audio:
        cmd += ["-c:a", "aac", "-shortest"]
    cmd += ["-y", str(path)]
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL)
    return path


def ffprobe_entries(path, entries, stream="v:0"):
    """What ffprobe prints for `entries`, as a dict of key to text."""
    out = subprocess.run([FFPROBE, "-v", "0", "-select_streams", stream, "-show_entries", entries,
                          "-of", "default=noprint_wrappers=1:nokey=0", str(path)],
                         check=False, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def program_temp_dir():
    """The program's private temporary folder (as the platform layer names it)."""
    base = os.environ.get("TMPDIR", "")
    if not base.startswith("/"):
        base = "/tmp"
    return os.path.join(base, f"quillow-{os.geteuid()}")


def png_size(data):
    """(width, height) of PNG bytes, from the header chunk; None when they are not a PNG."""
    if len(data) < 24 or data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def data_url_bytes(url):
    prefix = "data:image/png;base64,"
    if not url.startswith(prefix):
        raise ValueError("not a PNG data URL")
    return base64.b64decode(url[len(prefix):], validate=True)


class TempDirTestCase(unittest.TestCase):
    """Gives each test a fresh folder, removed afterwards."""

    def setUp(self):
        if not HEADLESS:
            self.skipTest("QUILLOW_HEADLESS is not set")
        self._tmp = tempfile.TemporaryDirectory(prefix="quillow-it-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()
