"""The picture that users get from the videos they have: odd frame sizes, non-square pixels (DVD,
PAL, HDV), a stream rate that is the time base (screen recorders), colours as players show them,
a name typed without an extension, and Vorbis audio from the web."""

import json
import os
import subprocess
import unittest
from fractions import Fraction

import quillow_testlib as testlib
from test_upscale import FAST_MODEL, OTHER_MODEL, UpscaleTestCase, probe_streams, progress, replace_tool
from test_upscale_sources import audio_duration


def ffmpeg(*args):
    subprocess.run([testlib.FFMPEG, "-v", "error", *args], check=True, stdin=subprocess.DEVNULL)


def make_clip(path, size, rate=5, seconds=1, video_filter=None, pix_fmt="yuv420p", source="testsrc2",
              extra=()):
    """An H.264 clip of a lavfi picture source with an AAC tone."""
    vf = ["-vf", video_filter] if video_filter else []
    ffmpeg("-f", "lavfi", "-i", f"{source}=size={size}:rate={rate}", "-f", "lavfi", "-i", "sine=sample_rate=44100",
           "-t", str(seconds), *vf, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", pix_fmt, *extra,
           "-c:a", "aac", "-y", str(path))
    return str(path)


def stream_info(path):
    out = subprocess.run([testlib.FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,sample_aspect_ratio,duration,color_space,color_primaries,"
                          "color_transfer:format=format_name", "-of", "json", str(path)],
                         check=True, capture_output=True, text=True).stdout
    info = json.loads(out)
    stream = info["streams"][0]
    stream["format_name"] = info["format"]["format_name"]
    return stream


def shown_aspect(info):
    """Width to height as a player shows the stream: its size and its pixel aspect."""
    sar = info.get("sample_aspect_ratio", "1:1")
    num, den = (int(v) for v in sar.split(":")) if sar not in ("N/A", "0:1") else (1, 1)
    return info["width"] * Fraction(num, den) / info["height"]


def as_a_player_shows(path, size):
    """RGB bytes of the first frame decoded by the stream's own colour tags, an untagged HD stream
    taken as BT.709 and an untagged SD one as BT.601, as players do; scaled to `size`."""
    info = stream_info(path)
    matrix = info.get("color_space", "unknown")
    if matrix in ("unknown", "reserved"):
        matrix = "bt709" if info["height"] >= 720 else "smpte170m"
    width, height = size
    return subprocess.run([testlib.FFMPEG, "-v", "error", "-i", str(path), "-frames:v", "1", "-vf",
                           f"scale={width}:{height}:flags=neighbor:in_color_matrix={matrix}:in_range=tv,format=rgb24",
                           "-f", "rawvideo", "-"], check=True, capture_output=True).stdout


class OddSizeTest(UpscaleTestCase):

    def test_an_odd_frame_size_is_exported_at_the_nearest_even_size(self):
        # Common for 16:9 web video; libx264 can store it in 4:4:4, the export's 4:2:0 cannot.
        src = make_clip(os.path.join(self.dir, "web.mp4"), "854x480", video_filter="scale=853:480", pix_fmt="yuv444p")
        self.assertEqual(stream_info(src)["width"], 853)
        h = self.harness()
        for name, args, scale in (("interpolation only", {"interp": 2}, 1),
                                  ("fast model at 3x", {"scale": 3, "model": FAST_MODEL}, 3)):
            with self.subTest(name):
                out = self.out(name + ".mp4")
                answer, events = h.upscale(input=src, output=out, **args)
                self.assert_ok(answer)
                video, audio = probe_streams(out)
                self.assertLessEqual(853 * scale - video["width"], 1)
                self.assertLessEqual(480 * scale - video["height"], 1)
                self.assertEqual((video["width"] % 2, video["height"] % 2), (0, 0))
                self.assertIsNotNone(audio)


WITHOUT_VIDSTAB = """#!/bin/sh
if [ "$*" = "-hide_banner -filters" ]; then /usr/bin/ffmpeg "$@" | grep -v vidstab; exit 0; fi
exec /usr/bin/ffmpeg "$@"
"""


class OddSizeStabilisationTest(UpscaleTestCase):

    def test_odd_sizes_are_stabilised_and_exported_at_the_even_size_in_their_shape(self):
        # A window capture and a 16:9 web video, both shaken so that the stabiliser has work to do.
        shake = "crop=iw-8:ih-8:4+4*sin(t*9):4+4*cos(t*7)"
        sources = []
        for name, size, codec, ext in (("window capture", "641x359", ("-c:v", "qtrle"), ".mov"),
                                       ("web video", "853x480", ("-c:v", "libvpx-vp9", "-deadline", "realtime"),
                                        ".webm")):
            width, height = (int(v) for v in size.split("x"))
            src = os.path.join(self.dir, name.replace(" ", "_") + ext)
            ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={width + 9}x{height + 9}:rate=10", "-t", "1",
                   "-vf", f"{shake},scale={width}:{height}", *codec, "-y", src)
            self.assertEqual((stream_info(src)["width"], stream_info(src)["height"]), (width, height))
            sources.append((name, src, width, height))
        for mode in ("vidstab", "deshake"):
            h = self.harness()
            if mode == "deshake":
                replace_tool(h, "ffmpeg", WITHOUT_VIDSTAB)
            for name, src, width, height in sources:
                with self.subTest(f"{name}, {mode}"):
                    out = self.out(f"{name} {mode}.mp4")
                    answer, events = h.upscale(input=src, output=out, stabilize=True)
                    self.assert_ok(answer)
                    self.assertRegex(progress(events)[-1]["message"], rf" / 防抖 \d+s\({mode}\) / ")
                    video, _ = probe_streams(out)
                    self.assertEqual(int(video["nb_read_frames"]), 10)
                    self.assertEqual((video["width"] % 2, video["height"] % 2), (0, 0))
                    self.assertLessEqual(width - video["width"], 2)
                    self.assertLessEqual(height - video["height"], 2)
                    self.assertAlmostEqual(float(shown_aspect(stream_info(out))) / (width / height), 1, delta=0.01)


class PixelAspectTest(UpscaleTestCase):

    def test_non_square_pixels_are_shown_at_the_sources_aspect(self):
        # A 16:9 DVD: 720x480 with pixels 32:27 wide.
        src = make_clip(os.path.join(self.dir, "dvd.mp4"), "720x480", video_filter="setsar=32/27")
        self.assertAlmostEqual(float(shown_aspect(stream_info(src))), 16 / 9, delta=0.001)
        h = self.harness()
        for name, args in (("2x", {"scale": 2, "model": FAST_MODEL}), ("interpolation only", {"interp": 2}),
                           ("2x on a model that runs at 4x", {"scale": 2, "model": OTHER_MODEL})):
            with self.subTest(name):
                out = self.out(name + ".mp4")
                answer, _ = h.upscale(input=src, output=out, **args)
                self.assert_ok(answer)
                info = stream_info(out)
                self.assertAlmostEqual(float(shown_aspect(info)) / (16 / 9), 1, delta=0.01, msg=info)
                self.assertEqual(info["width"], 720 * args.get("scale", 1))


class TimeBaseRateTest(UpscaleTestCase):

    def test_a_screen_recording_keeps_its_length(self):
        # Frames about 30 a second, stream rate 90000/1 (the time base).
        rec = os.path.join(self.dir, "rec.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=3", "-f", "lavfi", "-i", "sine=duration=3",
               "-vf", "settb=1/90000,setpts='(N/30+random(0)*0.02)/TB'", "-r", "90000", "-fps_mode", "vfr",
               "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-y", rec)
        self.assertEqual(testlib.ffprobe_entries(rec, "stream=r_frame_rate")["r_frame_rate"], "90000/1")
        h = self.harness()
        answer, events = h.upscale(input=rec, output=self.out(), scale=2, model=FAST_MODEL)
        self.assert_ok(answer)
        self.assertAlmostEqual(float(stream_info(self.out())["duration"]), 3.0, delta=0.2)
        self.assertAlmostEqual(audio_duration(self.out()), 3.0, delta=0.2)


def bar_points(size):
    """The middle of each bar of the three rows of HD bars, for a picture of `size`."""
    width, height = size
    points = [(int(width * (i + 0.5) / 7), int(height * y)) for i in range(7) for y in (0.14, 0.7)]
    return points + [(int(width * x), int(height * 0.9)) for x in (0.07, 0.3, 0.6, 0.75, 0.92)]


def worst_difference(got, want, size):
    width = size[0]
    return max(abs(got[(y * width + x) * 3 + c] - want[(y * width + x) * 3 + c])
               for x, y in bar_points(size) for c in range(3))


def png_rgb(data):
    """The RGB bytes of a PNG."""
    return subprocess.run([testlib.FFMPEG, "-v", "error", "-f", "png_pipe", "-i", "-", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], input=data, check=True, capture_output=True).stdout


def hd_bars(path, tags=()):
    return make_clip(path, "1280x720", seconds=0.2, source="smptehdbars",
                     video_filter="scale=out_color_matrix=bt709:out_range=tv", extra=tags)


class ColourTest(UpscaleTestCase):

    def test_the_export_shows_the_sources_colours(self):
        src = hd_bars(os.path.join(self.dir, "bars.mp4"),
                      ("-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"))
        size = (1280, 720)
        want = as_a_player_shows(src, size)
        h = self.harness()
        for name, args in (("as it is", {}), ("scaled down from the engine's 4x", {"scale": 2, "model": OTHER_MODEL})):
            with self.subTest(name):
                out = self.out(name + ".mp4")
                answer, _ = h.upscale(input=src, output=out, **args)
                self.assert_ok(answer)
                self.assertLessEqual(worst_difference(as_a_player_shows(out, size), want, size), 5)
                info = stream_info(out)
                self.assertEqual((info.get("color_space"), info.get("color_primaries"), info.get("color_transfer")),
                                 ("bt709", "bt709", "bt709"))

    def test_untagged_hd_is_read_as_players_read_it(self):
        # Most HD H.264 carries no colour tags; players take its matrix for BT.709.
        src = hd_bars(os.path.join(self.dir, "untagged.mp4"))
        self.assertEqual(stream_info(src).get("color_space", "unknown"), "unknown")
        h = self.harness()
        with self.subTest("export"):
            size = (1280, 720)
            answer, _ = h.upscale(input=src, output=self.out(), interp=2)
            self.assert_ok(answer)
            self.assertLessEqual(worst_difference(as_a_player_shows(self.out(), size), as_a_player_shows(src, size),
                                                  size), 5)
        with self.subTest("thumbnail"):
            answer, _ = h.call("cmd_video_preview", {"input": src})
            thumbnail = png_rgb(testlib.data_url_bytes(answer["ok"]["thumbnail"]))
            self.assertLessEqual(worst_difference(thumbnail, as_a_player_shows(src, (640, 360)), (640, 360)), 5)
        with self.subTest("upscaled preview"):
            answer, _ = h.call("cmd_preview_upscaled", {"input": src, "model": FAST_MODEL, "gpu": -1})
            png = testlib.data_url_bytes(answer["ok"])
            size = testlib.png_size(png)
            self.assertLessEqual(worst_difference(png_rgb(png), as_a_player_shows(src, size), size), 5)

    def test_wide_gamut_sources_keep_their_primaries_and_transfer(self):
        h = self.harness()
        for name, primaries, transfer, matrix in (("HLG", "bt2020", "arib-std-b67", "bt2020nc"),
                                                  ("PQ", "bt2020", "smpte2084", "bt2020nc"),
                                                  ("SD", "smpte170m", "smpte170m", "smpte170m")):
            with self.subTest(name):
                src = make_clip(os.path.join(self.dir, name + ".mp4"), "320x180", extra=(
                    "-colorspace", matrix, "-color_primaries", primaries, "-color_trc", transfer))
                out = self.out(name + "_out.mp4")
                answer, _ = h.upscale(input=src, output=out, scale=2, model=FAST_MODEL)
                self.assert_ok(answer)
                info = stream_info(out)
                # The frames are turned into YCbCr by the BT.709 matrix; the rest stays the source's.
                self.assertEqual((info.get("color_space"), info.get("color_primaries"), info.get("color_transfer")),
                                 ("bt709", primaries, transfer))

    def test_sd_sources_get_the_tags_players_assume(self):
        h = self.harness()
        # (name, size, the source's tags (matrix, primaries, transfer as ffmpeg's options spell them)
        # or none, the export's primaries and transfer as ffprobe names them)
        cases = [
            ("PAL MPEG-2", "720x576", ("bt470bg", "bt470bg", "gamma28"), ("bt470bg", "bt470bg")),
            ("System M", "720x480", ("smpte170m", "smpte170m", "gamma22"), ("smpte170m", "bt470m")),
            ("untagged PAL", "720x576", None, ("bt470bg", "bt709")),
            ("untagged NTSC", "720x480", None, ("smpte170m", "bt709")),
            # Players take the SD primaries only for the TV systems' own lines.
            ("untagged CIF", "352x288", None, ("bt709", "bt709")),
            ("untagged 360p", "640x360", None, ("bt709", "bt709")),
        ]
        for name, size, tags, (primaries, transfer) in cases:
            with self.subTest(name):
                src = os.path.join(self.dir, name.replace(" ", "_") + ".mpg")
                tag_args = ("-colorspace", tags[0], "-color_primaries", tags[1], "-color_trc", tags[2]) if tags else ()
                ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25", "-f", "lavfi", "-i",
                       "sine=sample_rate=48000", "-t", "0.4", "-c:v", "mpeg2video", *tag_args, "-c:a", "mp2",
                       "-y", src)
                if tags:  # ffprobe names the transfer after the system, as the export must show it
                    self.assertEqual(stream_info(src).get("color_transfer"), transfer)
                out = self.out(name + ".mp4")
                answer, _ = h.upscale(input=src, output=out)
                self.assert_ok(answer)
                info = stream_info(out)
                self.assertEqual((info.get("color_space"), info.get("color_primaries"), info.get("color_transfer")),
                                 ("bt709", primaries, transfer))

    def test_rgb_captures_are_tagged_as_players_show_them_at_any_size(self):
        # Players show RGB as sRGB, that is with the BT.709 primaries, also at SD sizes.
        h = self.harness()
        for name, size, codec in (("QuickTime Animation PAL size", "720x576", ("-c:v", "qtrle")),
                                  ("PNG in MOV NTSC size", "720x480", ("-c:v", "png"))):
            with self.subTest(name):
                src = os.path.join(self.dir, name.replace(" ", "_") + ".mov")
                ffmpeg("-f", "lavfi", "-i", f"smptebars=size={size}:rate=10", "-t", "0.3", *codec, "-y", src)
                out = self.out(name + ".mp4")
                answer, _ = h.upscale(input=src, output=out)
                self.assert_ok(answer)
                info = stream_info(out)
                self.assertEqual((info.get("color_space"), info.get("color_primaries"), info.get("color_transfer")),
                                 ("bt709", "bt709", "bt709"))


def rgb_frames(path, count, size):
    """The RGB bytes of the first `count` frames, as a player shows them, one bytes object each."""
    info = stream_info(path)
    matrix = info.get("color_space", "unknown")
    if matrix in ("unknown", "reserved"):
        matrix = "bt709" if info["height"] >= 720 else "smpte170m"
    width, height = size
    raw = subprocess.run([testlib.FFMPEG, "-v", "error", "-i", str(path), "-frames:v", str(count), "-vf",
                          f"scale={width}:{height}:flags=neighbor:in_color_matrix={matrix}:in_range=tv,format=rgb24",
                          "-f", "rawvideo", "-"], check=True, capture_output=True).stdout
    step = width * height * 3
    return [raw[i:i + step] for i in range(0, len(raw), step)]


class StabilisedPictureTest(UpscaleTestCase):

    def test_screen_recorder_formats_are_stabilised(self):
        h = self.harness()
        for name, codec in (("QuickTime Animation", ("-c:v", "qtrle")), ("PNG in MOV", ("-c:v", "png")),
                            ("H.264 RGB", ("-c:v", "libx264rgb", "-pix_fmt", "rgb24")),
                            ("FFV1 RGB", ("-c:v", "ffv1", "-pix_fmt", "gbrp"))):
            with self.subTest(name):
                src = os.path.join(self.dir, name.replace(" ", "_") + (".mkv" if "FFV1" in name else ".mov"))
                # Still bars: the stabiliser finds no shake and leaves the picture where it is.
                ffmpeg("-f", "lavfi", "-i", "smptebars=size=320x180:rate=10", "-f", "lavfi", "-i",
                       "sine=sample_rate=44100", "-t", "1", *codec, "-c:a", "aac", "-y", src)
                out = self.out(name + ".mp4")
                answer, events = h.upscale(input=src, output=out, stabilize=True)
                self.assert_ok(answer)
                self.assertEqual(progress(events)[-1]["stage"], "done")
                video, _ = probe_streams(out)
                self.assertEqual(int(video["nb_read_frames"]), 10)
                self.assertEqual(stream_info(out).get("color_primaries"), "bt709")  # sRGB, not SD's
                # Its colours come through the conversion: the middle of each bar.
                size = (320, 180)
                got, want = rgb_frames(out, 1, size)[0], rgb_frames(src, 1, size)[0]
                points = [(23 + 46 * i, 60) for i in range(7)]
                self.assertLessEqual(max(abs(got[(y * 320 + x) * 3 + c] - want[(y * 320 + x) * 3 + c])
                                         for x, y in points for c in range(3)), 5)

    def test_flat_areas_of_a_10_bit_source_stay_flat(self):
        # A 10-bit level between two 8-bit ones, in a large flat patch beside the moving pattern.
        src = os.path.join(self.dir, "ten.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10,format=yuv420p10le,"
               "geq=lum='if(between(X,20,180)*between(Y,20,160),514,lum(X,Y)*4)':"
               "cb='if(between(X,20,180)*between(Y,20,160),513,cb(X,Y)*4)':"
               "cr='if(between(X,20,180)*between(Y,20,160),511,cr(X,Y)*4)'",
               "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p10le", "-y", src)
        h = self.harness()
        out = self.out()
        answer, _ = h.upscale(input=src, output=out, stabilize=True)
        self.assert_ok(answer)
        size = (320, 180)
        want = rgb_frames(src, 10, size)
        got = rgb_frames(out, 10, size)
        self.assertEqual(len(got), 10)
        worst = 0
        for g, w in zip(got, want):
            for y in range(50, 131, 4):
                for x in range(50, 151, 4):
                    worst = max(worst, *(abs(g[(y * 320 + x) * 3 + c] - w[(y * 320 + x) * 3 + c]) for c in range(3)))
        self.assertLessEqual(worst, 4)

    def test_flat_patches_of_deep_sources_keep_their_level(self):
        # (name, the source's pixel format, codec and tags, the patch's level at its depth, the level
        # that the export's 8-bit limited range must show)
        cases = [
            ("limited range", "yuv420p10le", ("-c:v", "libx264", "-qp", "0"), 515, 129),  # 128.75
            ("HLG", "yuv420p10le", ("-c:v", "libx264", "-qp", "0", "-colorspace", "bt2020nc", "-color_primaries",
                                    "bt2020", "-color_trc", "arib-std-b67"), 515, 129),
            ("full range", "yuv420p10le", ("-c:v", "libx264", "-qp", "0", "-color_range", "pc"), 514, 126),
            ("gray10", "gray10le", ("-c:v", "ffv1"), 514, 126),
        ]
        h = self.harness()
        size = (320, 180)
        for name, pix_fmt, codec, level, want in cases:
            with self.subTest(name):
                src = os.path.join(self.dir, name.replace(" ", "_") + (".mkv" if "ffv1" in codec else ".mp4"))
                # A flat patch beside the moving pattern, which is already at the source's depth.
                chroma = "" if pix_fmt.startswith("gray") else \
                    ":cb='if(between(X,20,180)*between(Y,20,160),512,cb(X,Y))':" \
                    "cr='if(between(X,20,180)*between(Y,20,160),512,cr(X,Y))'"
                ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=320x180:rate=10,format={pix_fmt},"
                       f"geq=lum='if(between(X,20,180)*between(Y,20,160),{level},lum(X,Y))'{chroma}",
                       "-t", "1", *codec, "-pix_fmt", pix_fmt, "-y", src)
                out = self.out(name + " stabilised.mp4")
                answer, _ = h.upscale(input=src, output=out, stabilize=True)
                self.assert_ok(answer)
                levels = patch_levels(out, size, (50, 50, 150, 130))
                self.assertEqual(len(levels), 10)
                for frame in levels:
                    self.assertLessEqual(max(frame) - min(frame), 1, msg=sorted(set(frame)))
                    self.assertAlmostEqual(sum(frame) / len(frame), want, delta=0.6)


def patch_levels(path, size, box):
    """The luma levels inside `box` (left, top, right, bottom) of each frame of an 8-bit 4:2:0
    export, one list a frame."""
    width, height = size
    raw = subprocess.run([testlib.FFMPEG, "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "yuv420p",
                          "-"], check=True, capture_output=True).stdout
    step = width * height * 3 // 2
    left, top, right, bottom = box
    return [[raw[i + y * width + x] for y in range(top, bottom) for x in range(left, right)]
            for i in range(0, len(raw), step)]


class OutputNameTest(UpscaleTestCase):

    def test_a_name_without_an_extension_still_gets_the_mp4(self):
        folder = os.path.join(self.dir, "exports")
        os.makedirs(folder)
        out = os.path.join(folder, "my video")
        h = self.harness()
        answer, _ = h.upscale(input=self.video, output=out)
        self.assert_ok(answer)
        self.assertIn("mp4", stream_info(out)["format_name"].split(","))
        self.assertEqual(os.listdir(folder), ["my video"])


class VorbisSourceTest(UpscaleTestCase):

    def test_vorbis_from_a_webm_becomes_aac(self):
        src = os.path.join(self.dir, "web.webm")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-f", "lavfi", "-i", "sine=sample_rate=44100",
               "-t", "2", "-c:v", "libvpx", "-c:a", "libvorbis", "-y", src)
        h = self.harness()
        answer, _ = h.upscale(input=src, output=self.out())
        self.assert_ok(answer)
        _, audio = probe_streams(self.out())
        self.assertEqual(audio["codec_name"], "aac")
        self.assertAlmostEqual(audio_duration(self.out()), audio_duration(src), delta=0.05)


if __name__ == "__main__":
    unittest.main()
