"""The program's own page in a real window, filled by the real back end: the model list from a
loopback catalogue, the GPU list from the engine and adapter stand-ins. The test reads the page's
state through the host's script evaluation and leaves a screenshot of the window."""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from display import VirtualDisplay, colour_count, stop_process

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from catalogue_server import CatalogueServer  # noqa: E402
from quillow_testlib import TOOLS, make_exe_dir, make_video  # noqa: E402

HOST = os.environ.get("QUILLOW_SHELL_HOST", "")
ARTIFACTS = os.path.join(os.environ.get("QUILLOW_BUILD_DIR", "."), "artifacts")
TITLE = "Quillow 视频高清放大"
APP_ID = "com.tarnwick.quillow"
INTEL_UHD = "Intel(R) UHD Graphics 770"
RTX_3060 = "NVIDIA GeForce RTX 3060"
FAST_FILES = {"realesr-animevideov3-x2.param": b"7767517\n", "realesr-animevideov3-x2.bin": b"\x01" * 64}

# What the page shows, read in one go: the options of both lists and the state of the regions
# that the layout is made of.
STATE_SCRIPT = " ".join("""
(() => {
  const el = (id) => document.getElementById(id);
  const opts = (id) => [...el(id).options].map((o) => [o.text, o.value, o.selected]);
  const box = (sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  };
  const shown = (id) => el(id).getClientRects().length > 0;
  return {
    models: opts("modelSel"), gpus: opts("gpuSel"), gpuDisabled: el("gpuSel").disabled,
    warnShown: shown("gpuWarn"), size: [innerWidth, innerHeight],
    titlebar: box(".titlebar"), side: box(".side"), foot: box(".work-foot"), preview: box("#preview"),
    dropHint: shown("dropHint"), compareShown: shown("compare"), overlayShown: shown("progOverlay"),
    modules: ["modUpscale", "modInterp", "modStab"].map((id) => el(id).className),
    upscaleBody: box("#modUpscale .module-body"), track: el("track").textContent,
    addBtn: shown("addBtn"), run: el("runBtn").textContent
  };
})()
""".split())


def device_line(gpu_id, name):
    return f"[{gpu_id} {name}]  queueC=2[8]  queueG=0[16]  queueT=1[2]"


class PageHost:
    """The test host with the real page, started by `launch` on a virtual display of its own, with a
    loopback catalogue of three models, the fast one already downloaded, and the engine and adapter
    stand-ins in the tools' places."""

    def setUp(self):
        self.root = root = tempfile.mkdtemp(prefix="quillow-real-page-")
        self.addCleanup(shutil.rmtree, root, True)
        self.exe_dir = make_exe_dir(os.path.join(root, "exe"), standins=("realesrgan-ncnn-vulkan",))
        self.path_dir = os.path.join(root, "path")
        os.makedirs(self.path_dir)
        for tool in ("powershell", "wmic"):
            os.symlink(os.path.abspath(os.path.join(TOOLS, tool)), os.path.join(self.path_dir, tool))
        for name in ("temp", "Windows"):
            os.makedirs(os.path.join(root, name))

        self.server = CatalogueServer(os.path.join(root, "served")).start()
        self.addCleanup(self.server.stop)
        deep = self.server.add_model("realesrgan-x4plus", {"x4.bin": b"d" * 10}, title="通用 4×",
                                     total_size=1048576)
        fast = self.server.add_model("realesr-animevideov3", FAST_FILES, title="动漫视频 快速", scale=2)
        anime = self.server.add_model("realesrgan-x4plus-anime", {"a.bin": b"a" * 10}, title="动漫插画",
                                      total_size=1048575)
        self.server.models = [deep, fast, anime]

        self.display = VirtualDisplay().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        # The fast model is already in the program's model folder.
        models = os.path.join(self.display.home, "data", APP_ID, "models", "realesr-animevideov3")
        os.makedirs(models)
        for name, data in FAST_FILES.items():
            with open(os.path.join(models, name), "wb") as f:
                f.write(data)
        self.proc = None

    def launch(self, adapters, devices):
        """Starts the host; Windows reports `adapters` and the engine lists `devices` (lines)."""
        env = {k: v for k, v in self.display.env().items()
               if not k.startswith("STANDIN_") and k.upper() != "VK_ADD_DRIVER_FILES"}
        env.update(PATH=self.path_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
                   TMPDIR=os.path.join(self.root, "temp"), SystemRoot=os.path.join(self.root, "Windows"),
                   STANDIN_ADAPTERS="\n".join(adapters), STANDIN_DEVICES="\n".join(devices))
        self.proc = subprocess.Popen(
            [HOST, "--real-page", "--eval-stdin", "--api-base", self.server.api_base, "--exe-dir", self.exe_dir],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.stop)
        self.answers = queue.Queue()
        self.stderr = []
        threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True).start()
        threading.Thread(target=self.read_answers, daemon=True).start()
        self.next_id = 0

    def read_answers(self):
        for line in self.proc.stdout:
            tag, _, rest = line.rstrip("\n").partition(" ")
            if tag in ("SHELL-EVAL", "SHELL-EVAL-ERROR"):
                call_id, _, value = rest.partition(" ")
                self.answers.put((tag, int(call_id), value))

    def stop(self):
        stop_process(self.proc)

    def evaluate(self, script):
        """The value of `script` in the page, or None while the page cannot answer yet."""
        self.next_id += 1
        self.proc.stdin.write(f"{self.next_id} {script}\n")
        self.proc.stdin.flush()
        while True:
            try:
                tag, call_id, value = self.answers.get(timeout=60)
            except queue.Empty:
                self.fail("the host did not answer; stderr:\n" + "".join(self.stderr[-40:]))
            if call_id == self.next_id:
                return json.loads(value) if tag == "SHELL-EVAL" else None

    def wait_filled(self, timeout=60):
        """The page's state once both lists hold the back end's answers."""
        end = time.monotonic() + timeout
        state = None
        while time.monotonic() < end:
            state = self.evaluate(STATE_SCRIPT)
            if state and state["models"][0][0] != "加载中…" and state["gpus"][0][0] != "检测中…":
                return state
            time.sleep(0.2)
        self.fail("the lists were not filled: %r; stderr:\n%s" % (state, "".join(self.stderr[-40:])))

    def settled_screenshot(self, window, path, unlike=None, timeout=60):
        """A screenshot and its pixels, once the web view has drawn the page (more than its plain
        background), two captures in a row show the same picture and it differs from `unlike`."""
        end = time.monotonic() + timeout
        previous = None
        while time.monotonic() < end:
            self.display.screenshot(path, window)
            pixels = subprocess.run(["convert", path, "rgb:-"], capture_output=True, check=True).stdout
            if pixels == previous and pixels != unlike and colour_count(path) > 200:
                return path, pixels
            previous = pixels
            time.sleep(0.3)
        self.fail("the window did not settle on a drawn page; see " + path)


class RealPageTest(PageHost, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.launch([INTEL_UHD, RTX_3060], [device_line(0, INTEL_UHD), device_line(1, RTX_3060)])

    def test_page_fills_both_lists_and_shows_its_layout(self):
        window = self.display.wait_window(TITLE)
        self.assertIsNotNone(window, "no window titled %r" % TITLE)
        state = self.wait_filled()

        # Fast model first and chosen; the others keep the catalogue's order.
        self.assertEqual(state["models"], [
            ["⚡ 动漫视频 快速(✓已下载)", "realesr-animevideov3", True],
            ["◆ 通用 4×(需下载 1.0MB)", "realesrgan-x4plus", False],
            ["◆ 动漫插画(需下载 1024KB)", "realesrgan-x4plus-anime", False],
        ])
        # Both engine devices, the discrete one preferred, nothing missing.
        self.assertEqual(state["gpus"], [
            [INTEL_UHD + "（核显，较慢）", "0", False],
            [RTX_3060, "1", True],
        ])
        self.assertFalse(state["gpuDisabled"])
        self.assertFalse(state["warnShown"])

        # The regions at the window's size: title bar on top, the side panel at the right beside
        # the stage, the foot along the bottom; only the drop hint in the stage.
        self.assertEqual(state["size"], [900, 640])
        self.assertEqual(state["titlebar"], [0, 0, 900, 46])
        self.assertEqual(state["side"][0] + state["side"][2], 900)
        self.assertEqual(state["side"][2], 344)
        self.assertEqual(state["foot"], [0, 640 - 126, 900, 126])
        self.assertLessEqual(state["preview"][0] + state["preview"][2], 900 - 344)
        self.assertTrue(state["dropHint"])
        self.assertFalse(state["compareShown"] or state["overlayShown"])
        self.assertEqual(state["modules"], ["module open on", "module", "module"])
        self.assertGreater(state["upscaleBody"][3], 100, "the super-resolution module is not open")
        self.assertEqual(state["track"], "还没有视频,点击左侧「添加视频」")
        self.assertTrue(state["addBtn"])
        self.assertEqual(state["run"], "RUN")

        shot, first = self.settled_screenshot(window, os.path.join(ARTIFACTS, "real-page.png"))
        print("real page screenshot: %s" % os.path.abspath(shot))
        size = subprocess.run(["identify", "-format", "%w %h", shot], capture_output=True, text=True,
                              check=True).stdout.split()
        self.assertEqual(size, ["900", "640"])

        # At this height the third module lies below the fold of the panel's scroll area: scrolled
        # to its end, the area shows it while the output bar stays where it was.
        scrolled = self.evaluate(" ".join("""(() => {
          const area = document.querySelector(".side-scroll");
          const bar = () => Math.round(document.querySelector(".output-bar").getBoundingClientRect().top);
          const before = bar();
          area.scrollTop = area.scrollHeight;
          const stab = document.getElementById("modStab").getBoundingClientRect();
          const view = area.getBoundingClientRect();
          return [before, bar(), stab.top >= view.top && stab.bottom <= view.bottom];
        })()""".split()))
        self.assertEqual(scrolled[0], scrolled[1])
        self.assertTrue(scrolled[2], "the stabilisation module cannot be scrolled into view")
        shot, _ = self.settled_screenshot(window, os.path.join(ARTIFACTS, "real-page-panel-scrolled.png"),
                                          unlike=first)
        print("panel scrolled to its end: %s" % os.path.abspath(shot))
        self.assertIsNone(self.proc.poll(), "the host ended")

    def test_page_emoji_show_in_colour(self):
        window = self.display.wait_window(TITLE)
        self.assertIsNotNone(window, "no window titled %r" % TITLE)
        self.wait_filled()
        _, plain = self.settled_screenshot(window, os.path.join(ARTIFACTS, "real-page-before-emoji.png"))

        # A preview of the downloaded fast model makes the back end report "模型已就绪" as a
        # model-download event, which the page writes into its ring behind "📥 模型:". The
        # preview itself fails for want of a video; the ring is then shown as a run shows it.
        self.evaluate(" ".join("""window.__SHELL__.core.invoke("cmd_preview_upscaled",
          {input: "/nonexistent/clip.mp4", model: "realesr-animevideov3", gpu: -1}).catch(() => {}), true""".split()))
        end = time.monotonic() + 60
        while self.evaluate('document.getElementById("progMsg").textContent') != "📥 模型:模型已就绪":
            if time.monotonic() > end:
                self.fail("no model-download event reached the page; stderr:\n" + "".join(self.stderr[-40:]))
            time.sleep(0.2)
        box = self.evaluate(" ".join("""(() => {
          document.getElementById("progOverlay").classList.remove("hidden");
          const text = document.getElementById("progMsg").firstChild;
          const range = document.createRange();
          range.setStart(text, 0);
          range.setEnd(text, 2);
          const r = range.getBoundingClientRect();
          return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)];
        })()""".split()))
        shot, _ = self.settled_screenshot(window, os.path.join(ARTIFACTS, "real-page-emoji.png"), unlike=plain)
        print("emoji in the progress ring: %s" % os.path.abspath(shot))

        # The ring's text is grey on near black, and a missing glyph is drawn in that grey: only a
        # colour emoji puts clearly coloured pixels into the emoji's box.
        left, top, width, height = box
        self.assertTrue(8 <= width <= 40 and 8 <= height <= 40, "emoji box %r" % box)
        pixels = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage",
                                 "rgb:-"], capture_output=True, check=True).stdout
        coloured = sum(1 for i in range(0, len(pixels) - 2, 3) if max(pixels[i:i + 3]) - min(pixels[i:i + 3]) > 80)
        self.assertGreater(coloured, width * height // 10,
                           "the emoji at %r has %d coloured pixels; see %s" % (box, coloured, shot))


# Texts from outside the program, without a break point where one is possible: what the engine and
# Windows call a GPU, a catalogue title, the names of the user's files.
LLVMPIPE = "llvmpipe (LLVM 15.0.6, 256 bits)"
LONG_DEVICE = "NVIDIA_GeForce_RTX_4090_Laptop_GPU_with_Max_Q_Design_Engineering_Sample_0x2717"
LONG_ADAPTER = "Tesla_V100_SXM2_32GB_PCIe_Passthrough_Virtual_Function_Adapter_Rev_A1_0x1DB5"
LONG_TITLE = "动漫视频快速修复增强版RealESRGANAnimeVideoV3适合二次元番剧与手绘动画支持二三四倍放大低显存"
LONG_NAME = "Family_trip_2024_Hangzhou_West_Lake_4K_HDR_Dolby_Vision_master_export_final_cut_v12_reviewed"

# What is wrong with the boxes that show a text from outside, at the page's present size; the same
# check as the Chromium page tests', evaluated as one line.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "page", "text_fit.js")) as f:
    TEXT_FIT = " ".join(f.read().split())
TEXTS_SCRIPT = " ".join("""
(() => {
  const q = (s) => document.querySelector(s);
  const selected = (s) => q(s).options[q(s).selectedIndex].text;
  return {gpu: selected("#gpuSel"), model: selected("#modelSel"), warn: q("#gpuWarn").textContent,
          card: q("#track .thumb .name") ? q("#track .thumb .name").textContent : null,
          ring: q("#progMsg").textContent, report: q("#runReport").textContent};
})()
""".split())

# Chooses a scale (2, 3 or 4) and an interpolation (1: off, 2 or 4) as the user's clicks do.
CHOOSE_SCRIPT = " ".join("""
((scale, interp) => {
  const q = (s) => document.querySelector(s);
  q(`#scaleSeg [data-scale="${scale}"]`).click();
  if ((interp > 1) !== q("#modInterp").classList.contains("on")) q("#modInterp .chk").click();
  if (interp > 1) q(`#interpSeg [data-interp="${interp}"]`).click();
  return true;
})(%d, %d)
""".split())
# The two resolutions of the stage head: each text and whether it shows whole; and whether the head
# overflows its row.
HEAD_SCRIPT = " ".join("""
(() => {
  const whole = (id) => { const el = document.getElementById(id); return [el.textContent, el.scrollWidth <= el.clientWidth]; };
  const head = document.getElementById("stageHead");
  return {overflows: head.scrollWidth > head.clientWidth, resIn: whole("resIn"), resOut: whole("resOut")};
})()
""".split())


class OutsideTextsTest(PageHost, unittest.TestCase):
    """Names of GPUs, models and files and the texts of a run stay inside their boxes in the real
    window at the default size and at the smallest allowed one: none of them widens the side
    panel into a sideways scroll bar."""

    SIZES = ((900, 640), (760, 560))

    def resize(self, window, width, height):
        self.display.run("xdotool", "windowsize", str(window), str(width), str(height))
        end = time.monotonic() + 60
        while self.evaluate("[innerWidth, innerHeight]") != [width, height]:
            if time.monotonic() > end:
                self.fail("the window did not take the size %dx%d" % (width, height))
            time.sleep(0.2)
        time.sleep(0.5)  # the layout of the new size

    def drawn_screenshot(self, window, path, timeout=60):
        """A settled screenshot of the page drawn at the window's new size: right after a resize the
        web view may still show its old picture, cut and with the window's blank background above."""
        end = time.monotonic() + timeout
        while True:
            shot, _ = self.settled_screenshot(window, path)
            corner = subprocess.run(["convert", shot, "-crop", "1x1+2+2", "+repage", "rgb:-"], capture_output=True,
                                    check=True).stdout
            if max(corner) < 40:  # the title bar, near black
                return shot
            if time.monotonic() > end:
                self.fail("the page was not drawn at its new size; see " + shot)
            time.sleep(0.5)

    def wait_for(self, script, what, timeout=90):
        end = time.monotonic() + timeout
        while not self.evaluate(script):
            if time.monotonic() > end:
                self.fail("%s; stderr:\n%s" % (what, "".join(self.stderr[-40:])))
            time.sleep(0.2)

    def load_video(self, path, resolution):
        """Loads the video through the file dialog, whose answer the test gives, and waits for
        its information (`resolution`, the stage head's text of it)."""
        self.evaluate("window.__SHELL__.dialog.open = () => Promise.resolve(%s);"
                      " document.getElementById('addBtn').click(), true" % json.dumps(path))
        self.wait_for("document.getElementById('resIn').textContent === %s" % json.dumps(resolution),
                      "the video information did not arrive")

    def shows_tooltip(self, window, selector):
        """Whether the pointer on the element brings up a tooltip (a popup window) within a minute."""
        x, y = self.evaluate("(() => { const r = document.querySelector(%s).getBoundingClientRect();"
                             " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()"
                             % json.dumps(selector))
        self.assertEqual(self.display.popup_windows(), [], "a popup before the pointer came")
        for dx in (-2, 0):  # a move over the element, then one within it
            self.display.run("xdotool", "mousemove", "--window", str(window), str(x + dx), str(y))
            time.sleep(0.2)
        end = time.monotonic() + 60
        while not self.display.popup_windows():
            if time.monotonic() > end:
                return False
            time.sleep(0.2)
        return True

    def check_sizes(self, window, required, shot_name):
        """At each allowed size: no sideways overflow of the side panel's scroll area or of the stage
        head, and every box keeps its text inside; those of `required` ("all": every box) must be
        shown. Returns the texts that the boxes show."""
        for width, height in self.SIZES:
            self.resize(window, width, height)
            problems = self.evaluate("%s(%s)" % (TEXT_FIT, json.dumps(required)))
            shot = self.drawn_screenshot(window,
                                         os.path.join(ARTIFACTS, "%s-%dx%d.png" % (shot_name, width, height)))
            print("%dx%d: %s" % (width, height, os.path.abspath(shot)))
            with self.subTest(size=(width, height)):
                self.assertEqual(problems, [], "at %dx%d; see %s" % (width, height, shot))
        return self.evaluate(TEXTS_SCRIPT)

    def test_gpu_of_a_machine_without_discrete_gpu_stays_in_its_list(self):
        # The engine lists only the software device, Windows reports no discrete adapter.
        self.launch([], ["[0 %s]  queueC=0[1]  queueG=0[1]  queueT=0[1]" % LLVMPIPE])
        window = self.display.wait_window(TITLE)
        self.assertIsNotNone(window, "no window titled %r" % TITLE)
        state = self.wait_filled()
        self.assertEqual(state["gpus"], [[LLVMPIPE + "（核显，较慢）", "0", True]])
        texts = self.check_sizes(window, ["#gpuSel", "#modelSel", "#outInfo"], "real-page-llvmpipe")
        self.assertEqual(texts["gpu"], LLVMPIPE + "（核显，较慢）")
        # The list of one GPU is disabled, so its note, cut off, could never be read: the pointer
        # on it shows the whole name.
        self.assertTrue(self.shows_tooltip(window, "#gpuSel"), "no tooltip over the GPU list")

    def test_stage_head_shows_a_1080p_source_whole(self):
        """At the window's default size the stage head shows both resolutions of a 1080p source
        whole at every scale and interpolation; at the smallest size the output gives way."""
        self.launch([INTEL_UHD, RTX_3060], [device_line(0, INTEL_UHD), device_line(1, RTX_3060)])
        window = self.display.wait_window(TITLE)
        self.assertIsNotNone(window, "no window titled %r" % TITLE)
        self.wait_filled()
        # At 60 FPS, 4x interpolation gives the widest rate of an ordinary 1080p source.
        source = make_video(os.path.join(self.root, "hd.mp4"), width=1920, height=1080, rate="60", seconds=1,
                            audio=False)
        self.load_video(source, "1920 × 1080 @ 60FPS")
        self.assertEqual(self.evaluate("[innerWidth, innerHeight]"), [900, 640])
        for scale in (2, 3, 4):
            for interp in (1, 2, 4):
                self.evaluate(CHOOSE_SCRIPT % (scale, interp))
                with self.subTest(scale=scale, interp=interp):
                    self.assertEqual(self.evaluate(HEAD_SCRIPT), {
                        "overflows": False, "resIn": ["1920 × 1080 @ 60FPS", True],
                        "resOut": ["%d × %d @ %dFPS" % (1920 * scale, 1080 * scale, 60 * interp), True]})

        # 4x with 4x interpolation at the smallest size: the output is cut, its title shows it whole.
        self.check_sizes(window, ["#resIn", "#resOut"], "real-page-1080p")
        self.assertEqual(self.evaluate(HEAD_SCRIPT)["resOut"], ["7680 × 4320 @ 240FPS", False])
        self.assertTrue(self.shows_tooltip(window, "#resOut"), "no tooltip over the cut output resolution")

    def test_names_and_run_texts_stay_in_their_boxes(self):
        # The chosen model has a long title; the preferred GPU a long name; a discrete adapter
        # that the engine misses (and whose driver the repair cannot find) puts its long name
        # into the warning. The model's files are big enough for a run, and already downloaded.
        files = {name: (data * 1024)[:1024] for name, data in FAST_FILES.items()}
        fast = self.server.add_model("realesr-animevideov3", files, title=LONG_TITLE, scale=2)
        self.server.models = [self.server.models[0], fast, self.server.models[2]]
        for name, data in files.items():
            with open(os.path.join(self.display.home, "data", APP_ID, "models", "realesr-animevideov3", name),
                      "wb") as f:
                f.write(data)
        self.launch([LONG_ADAPTER], [device_line(0, LLVMPIPE), device_line(1, LONG_DEVICE)])
        window = self.display.wait_window(TITLE)
        self.assertIsNotNone(window, "no window titled %r" % TITLE)
        state = self.wait_filled()
        self.assertEqual(state["gpus"], [[LLVMPIPE + "（核显，较慢）", "0", False], [LONG_DEVICE, "1", True]])
        self.assertTrue(state["warnShown"])
        self.assertEqual(state["models"][0][:2], ["⚡ %s(✓已下载)" % LONG_TITLE, "realesr-animevideov3"])

        # A video with a long file name, through the real video information command; the file
        # dialog's answer is given by the test.
        videos = os.path.join(self.root, "videos")
        os.makedirs(videos)
        source = make_video(os.path.join(videos, LONG_NAME + ".mp4"), width=320, height=180, seconds=1,
                            audio=False)
        self.load_video(source, "320 × 180 @ 25FPS")
        self.wait_for("document.getElementById('cmpLoading').classList.contains('hidden')",
                      "the upscaled preview did not end")

        # A real run (the fast model at 2x on the engine stand-in) into a file with a long name:
        # the ring tells the output path, the report names the long GPU.
        out_dir = os.path.join(self.root, "out")
        os.makedirs(out_dir)
        output = os.path.join(out_dir, LONG_NAME + "_2x_hd.mp4")
        self.evaluate("window.__SHELL__.dialog.save = () => Promise.resolve(%s);"
                      " document.getElementById('runBtn').click(), true" % json.dumps(output))
        self.wait_for("!document.getElementById('runReport').classList.contains('hidden')",
                      "the run did not end with its report", timeout=180)
        self.assertTrue(os.path.exists(output),
                        "no output; the report: %s" % self.evaluate("document.getElementById('runReport').textContent"))
        # The ring hides itself shortly after the run; shown again, it holds the run's last words.
        self.wait_for("document.getElementById('progOverlay').classList.contains('hidden')",
                      "the ring did not hide after the run")
        self.evaluate("document.getElementById('progOverlay').classList.remove('hidden'), true")

        texts = self.check_sizes(window, "all", "real-page-outside-texts")
        self.assertEqual(texts["gpu"], LONG_DEVICE)
        self.assertIn(LONG_ADAPTER, texts["warn"])
        self.assertEqual(texts["card"], LONG_NAME + ".mp4")
        self.assertIn(output, texts["ring"])
        self.assertIn("GPU#1 " + LONG_DEVICE, texts["report"])
        # The model list lies below the warning: a picture of it, scrolled into view.
        self.evaluate("document.getElementById('modelSel').scrollIntoView({block: 'center'}), true")
        shot = self.drawn_screenshot(window, os.path.join(ARTIFACTS, "real-page-outside-texts-model.png"))
        print("model list: %s" % os.path.abspath(shot))
        self.assertIsNone(self.proc.poll(), "the host ended")


if __name__ == "__main__":
    unittest.main()
