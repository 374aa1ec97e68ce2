"""Videos marked for sync: white flash frames in the picture and 1 kHz tone bursts in the sound
at the same instants, and the reading of both back from any file, so that length and sync can be
checked on every export."""

import struct
import subprocess
from fractions import Fraction

import quillow_testlib as testlib

BURST_SECONDS = 0.03
FLASH_SECONDS = 0.04
SAMPLE_RATE = 8000  # what the sound is read back at
LOUD = 8000         # a burst sample reaches it, the silence and the test pattern never do


def ffmpeg(*args):
    subprocess.run([testlib.FFMPEG, "-v", "error", "-y", *args], check=True, stdin=subprocess.DEVNULL)


def frame_times(segments):
    """The picture's frame times for `segments` of (rate, seconds), one after the other."""
    times, start = [], Fraction(0)
    for rate, seconds in segments:
        rate = Fraction(rate)
        count = round(Fraction(seconds) * rate)
        times += [start + Fraction(i) / rate for i in range(count)]
        start += count / rate
    return times, start


def pts_expression(segments):
    """A setpts expression (on a 1/90000 time base) that gives the frames those times."""
    expr, start, first = None, Fraction(0), 0
    pieces = []
    for rate, seconds in segments:
        rate = Fraction(rate)
        count = round(Fraction(seconds) * rate)
        pieces.append((first, first + count, start, rate))
        first += count
        start += count / rate
    for low, high, at, rate in reversed(pieces):
        piece = f"({at.numerator}/{at.denominator}+(N-{low})*{rate.denominator}/{rate.numerator})"
        expr = piece if expr is None else f"if(lt(N,{high}),{piece},{expr})"
    return f"({expr})/TB"


def make_marked(path, segments, marks=(0.5, 1.5, 2.5), sound_seconds=None, size="320x180", container=(),
                jitter=0):
    """An H.264 + AAC file whose picture runs through `segments` of (rate, seconds) and flashes
    white on the frames nearest the `marks`, with a burst in the sound at each flash's time. The
    sound lasts `sound_seconds` (default: as long as the picture). Each frame comes up to `jitter`
    seconds late, as a recorder stamps them. Returns the burst times."""
    times, length = frame_times(segments)
    # A flash lasts FLASH_SECONDS (at least a frame), so that every rate an export may take
    # shows it; its burst starts with its first frame.
    firsts = [min(range(len(times)), key=lambda i: abs(times[i] - m)) for m in marks]
    flashes = sorted({i for first in firsts for i in range(len(times))
                      if i == first or times[first] <= times[i] < times[first] + Fraction(FLASH_SECONDS)})
    bursts = [float(times[i]) for i in firsts]
    enable = "+".join(f"eq(n\\,{i})" for i in flashes)
    loud = "+".join(f"between(t\\,{b:.6f}\\,{b + BURST_SECONDS:.6f})" for b in bursts)
    sound = float(length) if sound_seconds is None else sound_seconds
    # Generated at the last segment's rate, the last frame lasts as long as its neighbours.
    last_rate = Fraction(segments[-1][0])
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}:rate={last_rate.numerator}/{last_rate.denominator},"
                                f"trim=end_frame={len(times)}",
           "-f", "lavfi", "-i", f"aevalsrc=if({loud}\\,0.8*sin(2*PI*1000*t)\\,0):s=48000:d={sound}",
           "-vf", f"settb=1/90000,setpts='{pts_expression(segments)}+random(0)*{jitter}/TB',drawbox=t=fill:c=white:enable='{enable}'",
           "-enc_time_base", "1/90000", "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast",
           "-bf", "0", "-c:a", "aac", *container, str(path))
    return bursts


def offset_picture(src, dst, seconds, container=()):
    """`src` again with its picture `seconds` later than its sound (earlier when negative), the
    streams copied as a recorder or a remux leaves them."""
    late, early = ("0", "1") if seconds > 0 else ("1", "0")
    ffmpeg("-itsoffset", str(abs(seconds)), "-i", str(src), "-i", str(src), "-map", f"{late}:v", "-map", f"{early}:a",
           "-c", "copy", *container, str(dst))
    return dst


def _probe(path, stream, entries):
    return subprocess.run([testlib.FFPROBE, "-v", "error", "-select_streams", stream, "-show_entries", entries,
                           "-of", "csv=p=0", str(path)], check=True, capture_output=True, text=True).stdout


class Marks:
    """What a file shows and plays, on the file's own clock (an export's starts at 0)."""

    def __init__(self, path):
        times = [float(line.split(",")[0]) for line in _probe(path, "v:0", "frame=best_effort_timestamp_time")
                 .split() if line.split(",")[0] not in ("", "N/A")]
        raw = subprocess.run([testlib.FFMPEG, "-v", "error", "-i", str(path), "-map", "0:v:0", "-vf",
                              "scale=16:9,format=gray", "-fps_mode", "passthrough", "-f", "rawvideo", "-"],
                             check=True, capture_output=True).stdout
        frames = [raw[i:i + 144] for i in range(0, len(raw), 144)]
        self.frames = len(frames)
        self.times = times
        # The flash frames by their place in the picture, and by their time.
        self.flash_frames = [i for i, (_, f) in enumerate(zip(times, frames)) if sum(f) / len(f) > 200]
        self.flashes = [times[i] for i in self.flash_frames]
        # The last frame is shown as long as the one before it.
        last_duration = times[-1] - times[-2] if len(times) > 1 else 0
        self.picture_end = times[-1] + last_duration if times else 0
        self.bursts, self.sound_seconds = [], 0.0
        # An MPEG-TS file lists its streams twice, once under its program.
        starts = _probe(path, "a:0", "stream=start_time").split()
        if not starts:
            return
        start = starts[0].split(",")[0]
        pcm = subprocess.run([testlib.FFMPEG, "-v", "error", "-i", str(path), "-map", "0:a:0", "-ac", "1", "-ar",
                              str(SAMPLE_RATE), "-f", "s16le", "-"], check=True, capture_output=True).stdout
        samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm)
        self.sound_seconds = len(samples) / SAMPLE_RATE
        last = None
        for i, v in enumerate(samples):
            if abs(v) < LOUD:
                continue
            if last is None or i - last > SAMPLE_RATE // 10:
                self.bursts.append(float(start) + i / SAMPLE_RATE)
            last = i

    def offsets(self):
        """For each burst, how far the flash nearest to it comes after it."""
        return [min((f - b for f in self.flashes), key=abs) if self.flashes else None for b in self.bursts]


def describe(marks):
    return (f"{marks.frames} frames to {marks.picture_end:.3f} s, sound {marks.sound_seconds:.3f} s, "
            f"flashes {[round(f, 3) for f in marks.flashes]}, bursts {[round(b, 3) for b in marks.bursts]}")


