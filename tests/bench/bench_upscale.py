#!/usr/bin/env python3
"""Benchmark of the upscale job against the same tool command lines run by hand.

For each job path it measures, on a generated 640x360 video with audio (10 s at 30 fps unless
told otherwise):

1. Recording: the job runs once through quillow-headless with logging wrappers in its bin/ folder
   in place of ffmpeg, ffprobe and the two engines. Each wrapper notes its argv, its working
   folder, its environment, where its standard streams go and which folders exist under the
   job's temporary folder, then execs the real tool. This run also downloads the models, so the
   timed jobs only verify them.
2. Timing: the wrappers give way to plain links to the real tools, and N rounds alternate (the
   order flips every round) a whole job through quillow-headless with a by-hand replay of the
   recorded lines: the same argv lists in order, in the same working folders, with the same
   environment, the same redirections (engine logs to the same log files, probes captured), the
   folders created and removed as the job had them between its tools, and the interpolation
   frames renumbered when the engine's names need it. Neither side runs through a wrapper, so
   the wrapper's cost is charged to neither.

The job is timed from the request to its reply (the model check against the catalogue is the
program's work and counts); the replay from its first folder to its last removal. It prints each
round (with the time the replay spent outside its tools and the CPU time of the tools on each
side), then per path min and median of both sides, their ratio, the median of the ratios within
the rounds, the goal (job <= 1.05 x by hand + 0.5 s, on the minima), the peak resident memory of
quillow-headless (goal: under 64 MiB), the CPU time of the harness itself, and the time of each
stage of the job against the replayed runs of that stage. A benchmark, not a test: it is not
registered with CTest, and nothing in CI runs it.

    python3 tests/bench/bench_upscale.py --headless BUILD/quillow-headless \\
        [--rounds 3] [--seconds 10] [--paths fast,deep,interp] [--per-tool] [--watch] [--keep]

--per-tool leaves a small timing wrapper in bin/ for the timed rounds, on both sides alike, and
prints each tool run's wall and CPU time under the job and by hand. --watch samples every 5 ms
whether the job has a tool running and prints the job's time outside its tools (the sampling
runs beside the job only, so it is charged to the job). --keep keeps the bench folder with the
recorded tool lines.

Paths: "fast" (stabilisation, 2x on the fast model, 2x interpolation), "deep" (a 4x model asked
for 2x: the engine runs at 4x and the merge scales down), "interp" (2x interpolation alone).
"""

import argparse
import fcntl
import filecmp
import json
import os
import resource
import shutil
import statistics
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
REAL_TOOLS = {
    "ffmpeg": FFMPEG,
    "ffprobe": FFPROBE,
    "realesrgan-ncnn-vulkan": os.path.abspath(os.path.join(TOOLS, "realesrgan-ncnn-vulkan")),
    "rife-ncnn-vulkan": os.path.abspath(os.path.join(TOOLS, "rife-ncnn-vulkan")),
}
FAST_MODEL = "realesr-animevideov3"
DEEP_MODEL = "realesrgan-x4plus"
MODEL_FILES = {FAST_MODEL: FAST_MODEL + "-x2", DEEP_MODEL: DEEP_MODEL}
PATHS = {
    "fast": {"scale": 2, "model": FAST_MODEL, "interp": 2, "stabilize": True},
    "deep": {"scale": 2, "model": DEEP_MODEL, "interp": 1, "stabilize": False},
    "interp": {"scale": 1, "model": FAST_MODEL, "interp": 2, "stabilize": False},
}
TICKS = os.sysconf("SC_CLK_TCK")

# The wrapper that stands in for one tool while the job is recorded. It must not touch the
# standard streams before it has noted them, and it leaves them to the real tool unchanged.
WRAPPER = r'''#!%(python)s -I
import fcntl, json, os, stat, sys, time
REAL, LOG = %(real)r, %(log)r

def stream(fd):
    try:
        target = os.readlink("/proc/self/fd/%%d" %% fd)
        st = os.fstat(fd)
    except OSError:
        return {"target": None}
    return {"target": target, "node": [st.st_dev, st.st_ino], "regular": stat.S_ISREG(st.st_mode)}

def folders(top):
    found = []
    for parent, dirs, _ in os.walk(top):
        found += [os.path.relpath(os.path.join(parent, d), top) for d in dirs]
    return sorted(found)

tmp = os.environ.get("TMPDIR", "/tmp")
record = {"at": time.monotonic(), "tool": os.path.basename(REAL), "program": sys.argv[0], "argv": sys.argv[1:],
          "cwd": os.getcwd(), "env": dict(os.environ), "stdin": stream(0), "stdout": stream(1),
          "stderr": stream(2), "tmp": tmp, "folders": folders(tmp)}
with open(LOG, "a", encoding="utf-8") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    f.write(json.dumps(record, ensure_ascii=False) + "\n")
os.execv(REAL, [REAL] + sys.argv[1:])
'''


# With --per-tool, this one stays in bin/ for both sides (so both pay for it alike): it starts
# the real tool with the same streams and notes its wall time and the CPU time of it and all it
# started.
TIMER = r'''#!%(python)s -I
import fcntl, json, os, sys, time
REAL, LOG = %(real)r, %(log)r
start = time.monotonic()
pid = os.posix_spawn(REAL, [REAL] + sys.argv[1:], os.environ)
_, status, usage = os.wait4(pid, 0)
record = {"tool": os.path.basename(REAL), "wall": time.monotonic() - start, "cpu": usage.ru_utime + usage.ru_stime}
with open(LOG, "a", encoding="utf-8") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    f.write(json.dumps(record) + "\n")
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
'''


def make_video(path, seconds):
    subprocess.run([FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f", "lavfi",
                    "-i", "sine=frequency=440:sample_rate=44100", "-t", str(seconds), "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", str(path), "-y"], check=True, stdin=subprocess.DEVNULL)


def make_exe_dir(root):
    bin_dir = os.path.join(root, "exe", "bin")
    os.makedirs(os.path.join(bin_dir, "rife-v4.6"))
    return os.path.join(root, "exe"), bin_dir


def install_links(bin_dir):
    """The tools as the job normally finds them: links to the real programs."""
    for name, real in REAL_TOOLS.items():
        path = os.path.join(bin_dir, name)
        if os.path.lexists(path):
            os.unlink(path)
        os.symlink(real, path)


def install_wrappers(bin_dir, log, template=WRAPPER):
    for name, real in REAL_TOOLS.items():
        path = os.path.join(bin_dir, name)
        if os.path.lexists(path):
            os.unlink(path)
        with open(path, "w", encoding="utf-8") as f:
            f.write(template % {"python": sys.executable, "real": real, "log": log})
        os.chmod(path, 0o755)


class ToolTimes:
    """The timing wrapper's notes, taken run by run."""

    def __init__(self, path):
        self.path = path
        open(path, "w").close()
        self.offset = 0

    def take(self):
        with open(self.path, encoding="utf-8") as f:
            f.seek(self.offset)
            text = f.read()
            self.offset = f.tell()
        return [json.loads(line) for line in text.splitlines() if line.strip()]


def proc_stat_seconds(pid):
    """(own CPU seconds, CPU seconds of the reaped children) of a live process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    utime, stime, cutime, cstime = (int(v) for v in fields[11:15])
    return (utime + stime) / TICKS, (cutime + cstime) / TICKS


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def folders_under(top):
    found = []
    for parent, dirs, _ in os.walk(top):
        found += [os.path.relpath(os.path.join(parent, d), top) for d in dirs]
    return sorted(found)


class JobRun:
    def __init__(self):
        self.elapsed = 0.0
        self.peak_kib = 0
        self.own_cpu = 0.0
        self.tools_cpu = 0.0
        self.report = None
        self.stages = []  # (monotonic time the stage began, stage name), in order
        self.started = 0.0
        self.outside_tools = None  # seconds with no tool running, when watched


class ChildWatch(threading.Thread):
    """Samples whether a process has a child, every `interval` seconds until stopped. The time it
    has none while a job runs is the job's own: its checks, its folder work and its waiting."""

    def __init__(self, pid, interval=0.005):
        super().__init__(daemon=True)
        self.pid, self.interval = pid, interval
        self.stopping = threading.Event()
        self.childless = 0.0

    def has_child(self):
        try:
            for tid in os.listdir("/proc/%d/task" % self.pid):
                with open("/proc/%d/task/%s/children" % (self.pid, tid)) as f:
                    if f.read().strip():
                        return True
        except OSError:
            pass
        return False

    def run(self):
        last = time.monotonic()
        while not self.stopping.wait(self.interval):
            now = time.monotonic()
            if not self.has_child():
                self.childless += now - last
            last = now


def whole_job(headless, exe_dir, app_data, api_base, video, output, tmp, options, watch=False):
    env = dict(os.environ, TMPDIR=tmp)
    proc = subprocess.Popen([headless, "--exe-dir", exe_dir, "--app-data", app_data, "--api-base", api_base],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                            text=True)
    request = {"id": 1, "cmd": "cmd_upscale", "args": dict(
        {"input": video, "output": output, "smooth": 30, "gpu": -1, "gpuName": ""}, **options)}
    run = JobRun()
    watcher = ChildWatch(proc.pid) if watch else None
    if watcher:
        watcher.start()
    run.started = time.monotonic()
    proc.stdin.write(json.dumps(request) + "\n")
    proc.stdin.flush()
    for line in proc.stdout:
        msg = json.loads(line)
        if msg.get("event") == "upscale-progress":
            stage = msg["payload"]["stage"]
            if not run.stages or run.stages[-1][1] != stage:
                run.stages.append((time.monotonic(), stage))
            if stage == "done":
                run.report = msg["payload"]["message"]
        if msg.get("id") == 1:
            run.elapsed = time.monotonic() - run.started
            if "err" in msg:
                raise SystemExit("job failed: " + msg["err"])
            break
    if watcher:
        watcher.stopping.set()
        watcher.join()
        run.outside_tools = watcher.childless
    run.peak_kib = peak_rss_kib(proc.pid)
    run.own_cpu, run.tools_cpu = proc_stat_seconds(proc.pid)
    proc.stdin.close()
    proc.wait()
    return run


def stage_at(stages, moment):
    """The job's stage at `moment`: the last stage event that came before it."""
    current = "start"
    for at, name in stages:
        if at <= moment:
            current = name
    return current


def outermost(paths):
    """`paths` without those that lie inside another of them."""
    kept = []
    for p in sorted(paths):
        if not any(p.startswith(k + os.sep) for k in kept):
            kept.append(p)
    return kept


class Replay:
    """The recorded tool runs of one job as a plan of steps: the folder changes that the job made
    before each run, the run itself, and, after an interpolation run, the renumbering."""

    def __init__(self, records, folders_after, stages):
        if not records:
            raise SystemExit("the recording noted no tool runs")
        self.tmp = records[0]["tmp"]
        self.runs = []
        before = set()
        for rec in records:
            now = set(rec["folders"])
            self.runs.append({"rec": rec, "make": sorted(now - before), "remove": outermost(before - now),
                              "stage": stage_at(stages, rec["at"])})
            before = now
        self.remove_at_end = outermost(before - set(folders_after))

    def describe(self):
        lines = []
        for k, run in enumerate(self.runs, 1):
            rec = run["rec"]
            lines.append("  %2d [%s] %s %s" % (k, run["stage"], rec["tool"], subprocess.list2cmdline(rec["argv"])))
            lines.append("       in %s; stdout %s; stderr %s" % (rec["cwd"], stream_kind(rec, "stdout"),
                                                                  stream_kind(rec, "stderr")))
        return "\n".join(lines)

    def outputs(self):
        """What the last run writes and the job has since moved away (its staged output, renamed
        to the output path): the absolute arguments that do not exist now but whose folder does."""
        rec = self.runs[-1]["rec"]
        found = [a for a in rec["argv"] if os.path.isabs(a) and not os.path.exists(a)
                 and os.path.isdir(os.path.dirname(a))]
        if not found:
            raise SystemExit("cannot tell which file the last tool run writes: %s" % rec["argv"])
        return found

    def _path(self, rel):
        return os.path.join(self.tmp, rel)

    def run(self):
        """Replays once; returns a HandRun."""
        result = HandRun()
        cpu_before = children_cpu()
        per_run = result.per_run
        start = time.monotonic()
        for run in self.runs:
            t0 = time.monotonic()
            for rel in run["remove"]:
                shutil.rmtree(self._path(rel), ignore_errors=True)
            for rel in run["make"]:
                os.makedirs(self._path(rel), exist_ok=True)
            result.in_tools += replay_one(run["rec"])
            per_run.append((run["stage"], time.monotonic() - t0))
        t0 = time.monotonic()
        for rel in self.remove_at_end:
            shutil.rmtree(self._path(rel), ignore_errors=True)
        per_run.append((self.runs[-1]["stage"], time.monotonic() - t0))
        result.elapsed = time.monotonic() - start
        result.tools_cpu = children_cpu() - cpu_before
        return result


class HandRun:
    def __init__(self):
        self.elapsed = 0.0
        self.in_tools = 0.0  # seconds from each tool's start to its exit, summed
        self.tools_cpu = 0.0
        self.per_run = []  # (stage, seconds) of each recorded run with the folder work before it


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def stream_kind(rec, name):
    """How the job set up one standard stream of a tool: "null", "captured" (a pipe of its own),
    "with stdout" (the same pipe or open file as standard output), a regular file's path, or,
    for anything else, what the system calls it."""
    target = rec[name]["target"]
    if target is None:
        return "closed"
    if target == "/dev/null":
        return "null"
    shared = name == "stderr" and rec["stderr"]["node"] == rec["stdout"]["node"]
    if shared and (target.startswith("pipe:") or rec[name].get("regular")):
        return "with stdout"
    if target.startswith("pipe:"):
        return "captured"
    return target


def replay_one(rec):
    """One recorded tool run, with its streams set up as the job set them up."""
    opened = []

    def sink(name):
        kind = stream_kind(rec, name)
        if kind == "null":
            return subprocess.DEVNULL
        if kind == "captured":
            return subprocess.PIPE
        if kind == "with stdout":
            return subprocess.STDOUT
        if rec[name].get("regular"):
            # The job creates (or empties) the log before the engine starts.
            f = open(kind, "wb")
            opened.append(f)
            return f
        raise SystemExit("cannot replay a %s of %s: %s" % (name, rec["tool"], kind))

    stdin = subprocess.DEVNULL if rec["stdin"]["target"] == "/dev/null" else None
    try:
        out, err = sink("stdout"), sink("stderr")
        started = time.monotonic()
        proc = subprocess.run([rec["program"]] + rec["argv"], cwd=rec["cwd"], env=rec["env"], stdin=stdin,
                              stdout=out, stderr=err)
        in_tool = time.monotonic() - started
    finally:
        for f in opened:
            f.close()
    captured = out == subprocess.PIPE
    # The job judges no probe's exit code; every other tool must succeed for the replay to count.
    if proc.returncode != 0 and not captured:
        raise SystemExit("replayed %s exited %d: %s" % (rec["tool"], proc.returncode, rec["argv"]))
    if rec["tool"] == "rife-ncnn-vulkan":
        renumber(rec["argv"][rec["argv"].index("-o") + 1])
    return in_tool


def renumber(folder):
    """What the job does to the interpolation output: frames named frame_00000001.png upward in
    name order. Nothing moves when the engine already named them so."""
    names = sorted(n for n in os.listdir(folder) if n.endswith(".png"))
    wanted = ["frame_%08d.png" % (k + 1) for k in range(len(names))]
    if names == wanted:
        return
    aside = [os.path.join(folder, ".renumber-%d.tmp" % k) for k in range(len(names))]
    for name, temp in zip(names, aside):
        os.rename(os.path.join(folder, name), temp)
    for temp, name in zip(aside, wanted):
        os.rename(temp, os.path.join(folder, name))


def load_records(log):
    with open(log, encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_SH)
        return [json.loads(line) for line in f if line.strip()]


def job_stage_seconds(run):
    """Seconds the job spent in each stage, from the arrival of its stage events; "start" is the
    time before the first event (the model check against the catalogue), "done" the time after
    the last one until the reply."""
    marks = [(run.started, "start")] + run.stages + [(run.started + run.elapsed, "")]
    spent = {}
    for (at, name), (nxt, _) in zip(marks, marks[1:]):
        spent[name] = spent.get(name, 0.0) + (nxt - at)
    return spent


def print_tool_times(replay, tool_times):
    """Each recorded run's median wall and CPU time under the job and by hand."""
    print("  by tool run, median s (wall job / by hand, CPU job / by hand):")
    for k, run in enumerate(replay.runs):
        cells = []
        for key in ("wall", "cpu"):
            for side in ("job", "hand"):
                values = [notes[k][key] for notes in tool_times[side] if len(notes) == len(replay.runs)]
                cells.append(statistics.median(values) if values else float("nan"))
        print("    %2d %-22s %8.2f %8.2f   %8.2f %8.2f" % (k + 1, run["rec"]["tool"], *cells))


def summary(values):
    return min(values), statistics.median(values)


def bench_path(name, args, ctx):
    options = PATHS[name]
    root, bin_dir, exe_dir, app_data, tmp, video, server = ctx
    log = os.path.join(root, "tools-%s.jsonl" % name)

    install_wrappers(bin_dir, log)
    recorded_output = os.path.join(root, "recorded-%s.mp4" % name)
    recorded = whole_job(args.headless, exe_dir, app_data, server.api_base, video, recorded_output, tmp, options)
    times = None
    if args.per_tool:
        times = ToolTimes(os.path.join(root, "times-%s.jsonl" % name))
        install_wrappers(bin_dir, times.path, TIMER)
    else:
        install_links(bin_dir)
    replay = Replay(load_records(log), folders_under(tmp), recorded.stages)
    outputs = replay.outputs()
    print("== %s: %s" % (name, json.dumps(options)))
    print("recorded tool runs (stage as the job reported it):")
    print(replay.describe())

    jobs, hands = [], []
    tool_times = {"job": [], "hand": []}
    for r in range(args.rounds):
        # Flipped every round, so that neither side always runs on what the other left behind.
        order = ("job", "hand") if r % 2 == 0 else ("hand", "job")
        for side in order:
            if side == "job":
                jobs.append(whole_job(args.headless, exe_dir, app_data, server.api_base, video,
                                      os.path.join(root, "job-%s.mp4" % name), tmp, options, args.watch))
            else:
                hands.append(replay.run())
                for path in outputs:
                    if not os.path.isfile(path) or os.path.getsize(path) == 0:
                        raise SystemExit("the replay wrote no output at " + path)
                    if not filecmp.cmp(path, recorded_output, shallow=False):
                        # The shake analysis runs threads and need not give the same bytes twice.
                        print("  note: the replay's output differs from the recorded job's")
                    os.unlink(path)
            if times:
                tool_times[side].append(times.take())
        job, hand = jobs[-1], hands[-1]
        print("round %d (%s first): job %.2f s, by hand %.2f s, ratio %.3f, peak %.1f MiB" %
              (r + 1, order[0], job.elapsed, hand.elapsed, job.elapsed / hand.elapsed, job.peak_kib / 1024.0))
        outside = "" if job.outside_tools is None else "job %.2f s, " % job.outside_tools
        print("  outside the tools: %sby hand %.2f s; CPU of the tools: job %.2f s, by hand %.2f s" %
              (outside, hand.elapsed - hand.in_tools, job.tools_cpu, hand.tools_cpu))
        print("  report: " + (job.report or "(none)"))

    job_min, job_med = summary([j.elapsed for j in jobs])
    hand_min, hand_med = summary([h.elapsed for h in hands])
    goal = 1.05 * hand_min + 0.5
    print("%s: job min %.2f s median %.2f s; by hand min %.2f s median %.2f s; ratio min %.3f median %.3f" %
          (name, job_min, job_med, hand_min, hand_med, job_min / hand_min, job_med / hand_med))
    pairs = sorted(j.elapsed / h.elapsed for j, h in zip(jobs, hands))
    print("  ratio within each round: median %.3f, from %.3f to %.3f" %
          (statistics.median(pairs), pairs[0], pairs[-1]))
    print("  goal job <= 1.05 x by hand + 0.5 s = %.2f s: %s" % (goal, "met" if job_min <= goal else "MISSED"))
    peak = max(j.peak_kib for j in jobs)
    print("  peak memory %.1f MiB, goal < 64 MiB: %s" % (peak / 1024.0, "met" if peak < 64 * 1024 else "MISSED"))
    print("  CPU median: harness itself %.2f s; tools under the job %.2f s, by hand %.2f s" %
          (statistics.median(j.own_cpu for j in jobs), statistics.median(j.tools_cpu for j in jobs),
           statistics.median(h.tools_cpu for h in hands)))
    job_stages = [job_stage_seconds(j) for j in jobs]
    hand_stages = []
    for hand in hands:
        spent = {}
        for stage, seconds in hand.per_run:
            spent[stage] = spent.get(stage, 0.0) + seconds
        hand_stages.append(spent)
    print("  by stage, median s (job / by hand):")
    for stage in dict.fromkeys([s for _, s in recorded.stages] + ["start"]):
        j = statistics.median(s.get(stage, 0.0) for s in job_stages)
        h = statistics.median(s.get(stage, 0.0) for s in hand_stages)
        print("    %-10s %8.2f %8.2f  %+.2f" % (stage, j, h, j - h))
    if times:
        print_tool_times(replay, tool_times)
    return name, job_min, job_med, hand_min, hand_med


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--headless", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--paths", default="fast,deep,interp",
                        help="comma-separated, from: " + ", ".join(PATHS))
    parser.add_argument("--keep", action="store_true", help="keep the bench folder (its tool logs)")
    parser.add_argument("--per-tool", action="store_true",
                        help="time each tool run on both sides through a small wrapper (charged to both)")
    parser.add_argument("--watch", action="store_true",
                        help="sample every 5 ms whether the job has a tool running, to tell its own time "
                             "(the sampling is charged to the job)")
    args = parser.parse_args()
    paths = [p for p in args.paths.split(",") if p]
    for p in paths:
        if p not in PATHS:
            parser.error("unknown path %r" % p)

    root = tempfile.mkdtemp(prefix="quillow-bench-")
    try:
        video = os.path.join(root, "source.mp4")
        make_video(video, args.seconds)
        exe_dir, bin_dir = make_exe_dir(root)
        app_data = os.path.join(root, "appdata")
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp)
        with CatalogueServer(files_dir=os.path.join(root, "served")) as server:
            server.models = [server.add_model(model, {engine + ".param": b"p" * 4096, engine + ".bin": b"b" * 65536})
                             for model, engine in MODEL_FILES.items()]
            ctx = (root, bin_dir, exe_dir, app_data, tmp, video, server)
            results = [bench_path(p, args, ctx) for p in paths]
        print("== summary (%d rounds, %g s video)" % (args.rounds, args.seconds))
        for name, job_min, job_med, hand_min, hand_med in results:
            print("%-7s job %7.2f / %7.2f s  by hand %7.2f / %7.2f s  (min / median)  ratio %.3f / %.3f" %
                  (name, job_min, job_med, hand_min, hand_med, job_min / hand_min, job_med / hand_med))
    finally:
        if args.keep:
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
