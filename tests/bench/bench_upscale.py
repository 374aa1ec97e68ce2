#!/usr/bin/env python3
"""Benchmark of the upscale job against the bare tool runs it is made of.

On a generated 640x360 video (10 s, 30 fps, with audio) it runs, in alternation, a plain script that
starts the job's tools one after another (the frame-rate probe, the filter question, the shake
analysis, extraction, the super-resolution stand-in, the width probe, the interpolation stand-in
and the merge, with the job's own arguments) and the whole job through quillow-headless
(stabilisation, 2x on the fast model, 2x interpolation). It prints both times, the goal
(job <= 1.05 x script + 0.5 s) and the peak resident memory of quillow-headless during the job
(goal: under 64 MiB).

    python3 tests/bench/bench_upscale.py --headless BUILD/quillow-headless [--rounds 2] [--seconds 10]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
from catalogue_server import CatalogueServer  # noqa: E402

TOOLS = os.path.join(HERE, "..", "tools")
FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"
FFPROBE = shutil.which("ffprobe") or "/usr/bin/ffprobe"
MODEL = "realesr-animevideov3"
ENGINE_MODEL = MODEL + "-x2"


def make_video(path, seconds):
    subprocess.run([FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f", "lavfi",
                    "-i", "sine=frequency=440:sample_rate=44100", "-t", str(seconds), "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", str(path), "-y"], check=True, stdin=subprocess.DEVNULL)


def make_exe_dir(root):
    bin_dir = os.path.join(root, "exe", "bin")
    os.makedirs(os.path.join(bin_dir, "rife-v4.6"))
    os.symlink(FFMPEG, os.path.join(bin_dir, "ffmpeg"))
    os.symlink(FFPROBE, os.path.join(bin_dir, "ffprobe"))
    for t in ("realesrgan-ncnn-vulkan", "rife-ncnn-vulkan"):
        os.symlink(os.path.abspath(os.path.join(TOOLS, t)), os.path.join(bin_dir, t))
    return os.path.join(root, "exe"), bin_dir


def run_quiet(args, cwd=None):
    return subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def plain_script(bin_dir, models_dir, video, output, work):
    """The job's tool runs, one after another, with nothing around them."""
    shutil.rmtree(work, ignore_errors=True)
    in_dir, out_dir, rife_dir = (os.path.join(work, n) for n in ("in", "out", "rife"))
    os.makedirs(in_dir)
    os.makedirs(out_dir)
    start = time.monotonic()
    fps = subprocess.run([FFPROBE, "-v", "0", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate",
                          "-of", "csv=p=0", video], capture_output=True, text=True).stdout.strip() or "30"
    subprocess.run([FFMPEG, "-hide_banner", "-filters"], capture_output=True)
    assert run_quiet([FFMPEG, "-i", video, "-vf", "vidstabdetect=shakiness=6:accuracy=12:result=transforms.trf",
                      "-f", "null", "-", "-y"], cwd=work) == 0
    assert run_quiet([FFMPEG, "-i", video, "-vf", "vidstabtransform=input=transforms.trf:smoothing=30:optzoom=1:"
                      "interpol=bicubic,unsharp=5:5:0.8:3:3:0.4", os.path.join(in_dir, "frame_%08d.png"), "-y"],
                     cwd=work) == 0
    frames = len([n for n in os.listdir(in_dir) if n.endswith(".png")])
    with open(os.path.join(work, "realesrgan.log"), "w") as log:
        assert subprocess.run([os.path.join(bin_dir, "realesrgan-ncnn-vulkan"), "-i", in_dir, "-o", out_dir, "-n",
                               ENGINE_MODEL, "-s", "2", "-f", "png", "-m", models_dir, "-j", "4:3:4"],
                              stdout=log, stderr=log, stdin=subprocess.DEVNULL).returncode == 0
    os.makedirs(rife_dir)
    subprocess.run([FFPROBE, "-v", "0", "-select_streams", "v:0", "-show_entries", "stream=width", "-of", "csv=p=0",
                    os.path.join(out_dir, "frame_00000001.png")], capture_output=True)
    with open(os.path.join(work, "rife.log"), "w") as log:
        assert subprocess.run([os.path.join(bin_dir, "rife-ncnn-vulkan"), "-i", out_dir, "-o", rife_dir, "-m",
                               os.path.join(bin_dir, "rife-v4.6"), "-n", str(2 * frames), "-f", "frame_%08d.png",
                               "-j", "4:3:4"], stdout=log, stderr=log, stdin=subprocess.DEVNULL).returncode == 0
    num, _, den = fps.partition("/")
    assert run_quiet([FFMPEG, "-framerate", "%d/%s" % (2 * int(num), den), "-i",
                      os.path.join(rife_dir, "frame_%08d.png"), "-i", video, "-map", "0:v:0", "-map", "1:a:0?",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "16", "-c:a", "copy", "-shortest", output,
                      "-y"], cwd=work) == 0
    shutil.rmtree(work, ignore_errors=True)
    return time.monotonic() - start


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def whole_job(headless, exe_dir, app_data, api_base, video, output, tmp):
    env = dict(os.environ, TMPDIR=tmp)
    proc = subprocess.Popen([headless, "--exe-dir", exe_dir, "--app-data", app_data, "--api-base", api_base],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                            text=True)
    request = {"id": 1, "cmd": "cmd_upscale", "args": {
        "input": video, "output": output, "scale": 2, "model": MODEL, "interp": 2, "stabilize": True,
        "smooth": 30, "gpu": -1, "gpuName": ""}}
    start = time.monotonic()
    proc.stdin.write(json.dumps(request) + "\n")
    proc.stdin.flush()
    report = None
    for line in proc.stdout:
        msg = json.loads(line)
        if msg.get("event") == "upscale-progress" and msg["payload"]["stage"] == "done":
            report = msg["payload"]["message"]
        if msg.get("id") == 1:
            elapsed = time.monotonic() - start
            if "err" in msg:
                raise SystemExit("job failed: " + msg["err"])
            break
    peak = peak_rss_kib(proc.pid)
    proc.stdin.close()
    proc.wait()
    return elapsed, peak, report


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--headless", required=True)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="quillow-bench-")
    try:
        video = os.path.join(root, "source.mp4")
        make_video(video, args.seconds)
        exe_dir, bin_dir = make_exe_dir(root)
        app_data = os.path.join(root, "appdata")
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp)
        files = {ENGINE_MODEL + ".param": b"p" * 4096, ENGINE_MODEL + ".bin": b"b" * 65536}
        with CatalogueServer(files_dir=os.path.join(root, "served")) as server:
            server.models = [server.add_model(MODEL, files)]
            # The model is downloaded once here, so every job below only verifies it.
            whole_job(args.headless, exe_dir, app_data, server.api_base, video, os.path.join(root, "warm.mp4"), tmp)
            models_dir = os.path.join(app_data, "models", MODEL)
            scripts, jobs, peaks = [], [], []
            for r in range(args.rounds):
                scripts.append(plain_script(bin_dir, models_dir, video, os.path.join(root, "script.mp4"),
                                            os.path.join(root, "script-work")))
                elapsed, peak, report = whole_job(args.headless, exe_dir, app_data, server.api_base, video,
                                                  os.path.join(root, "job.mp4"), tmp)
                jobs.append(elapsed)
                peaks.append(peak)
                print("round %d: script %.2f s, job %.2f s, peak %.1f MiB" % (r + 1, scripts[-1], elapsed,
                                                                              peak / 1024.0))
                print("  report: " + (report or "(none)"))
        script, job = min(scripts), min(jobs)
        goal = 1.05 * script + 0.5
        print("best script %.2f s, best job %.2f s, goal <= %.2f s: %s" % (script, job, goal,
                                                                            "met" if job <= goal else "MISSED"))
        print("peak memory %.1f MiB, goal < 64 MiB: %s" % (max(peaks) / 1024.0,
                                                            "met" if max(peaks) < 64 * 1024 else "MISSED"))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
