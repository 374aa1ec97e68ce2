"""The upscale job on videos as phones and cameras write them: a portrait clip whose rotation
lives in its display matrix, and audio of every kind that a source may carry."""

import json
import os
import subprocess
import unittest

import quillow_testlib as testlib
from test_upscale import FAST_MODEL, UpscaleTestCase, audio_packet_hashes, make_video, probe_streams, progress


def displayed_stream(path):
    """(width, height, rotation) of the first video stream: the coded size and the rotation of
    its display matrix (0 when it has none)."""
    out = subprocess.run([testlib.FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height:stream_side_data=rotation", "-of", "json", str(path)],
                         check=True, capture_output=True, text=True).stdout
    [stream] = json.loads(out)["streams"]
    rotation = next((int(d["rotation"]) for d in stream.get("side_data_list", []) if "rotation" in d), 0)
    return stream["width"], stream["height"], rotation


def audio_duration(path):
    """Seconds of the first audio stream, from its decoded samples."""
    out = subprocess.run([testlib.FFPROBE, "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "packet=pts_time,duration_time", "-of", "csv=p=0", str(path)],
                         check=True, capture_output=True, text=True).stdout
    ends = [float(pts) + float(dur) for pts, dur in (line.split(",")[:2] for line in out.splitlines() if line)]
    starts = [float(line.split(",")[0]) for line in out.splitlines() if line]
    return max(ends) - max(0.0, min(starts))


def make_av(path, encoder, seconds=2, sample_rate=48000, channels=2):
    """A 96x54 H.264 clip at 10 fps with a tone encoded by `encoder`, in the container that
    the file name's extension picks."""
    subprocess.run([testlib.FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x54:rate=10",
                    "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={sample_rate}", "-t", str(seconds),
                    "-ac", str(channels), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-c:a", encoder, "-strict", "-2", "-y", str(path)],
                   check=True, stdin=subprocess.DEVNULL)
    return str(path)


def audio_codec(path):
    _, audio = probe_streams(path)
    return audio["codec_name"] if audio else None


class PortraitSourceTest(UpscaleTestCase):

    def test_a_clip_turned_by_its_display_matrix_comes_out_upright_at_twice_its_displayed_size(self):
        flat = make_video(os.path.join(self.dir, "flat.mp4"), size="320x180", rate="10", seconds=2)
        rot = os.path.join(self.dir, "rot.mp4")
        subprocess.run([testlib.FFMPEG, "-v", "error", "-i", flat, "-c", "copy", "-metadata:s:v:0", "rotate=90",
                        "-y", rot], check=True, stdin=subprocess.DEVNULL)
        self.assertEqual(displayed_stream(rot)[2] % 180, 90)  # the clip is portrait only by its matrix

        h = self.harness()
        answer, events = h.upscale(input=rot, output=self.out(), scale=2, model=FAST_MODEL, interp=2,
                                   stabilize=True)
        self.assert_ok(answer)
        self.assertEqual(progress(events)[-1]["stage"], "done")
        # The extracted frames are already upright, so the output is coded upright, unturned.
        self.assertEqual(displayed_stream(self.out()), (360, 640, 0))
        video, audio = probe_streams(self.out())
        self.assertEqual((video["r_frame_rate"], int(video["nb_read_frames"])), ("20/1", 40))
        self.assertIsNotNone(audio)
        copied = audio_packet_hashes(self.out())
        self.assertEqual(copied, audio_packet_hashes(rot)[:len(copied)])
        self.assertGreater(audio_duration(self.out()), 1.9)


class SourceAudioTest(UpscaleTestCase):

    def test_audio_that_mp4_cannot_hold_is_encoded_every_other_kind_is_copied(self):
        # (source, its audio encoder, what the output's audio must be: "copy" or an encoding)
        cases = [
            ("camera.mov", "pcm_s16le", "aac"),
            ("camera24.mov", "pcm_s24le", "aac"),
            ("lossless.mkv", "flac", "aac"),  # only experimental in MP4
            ("voice.mkv", "libopus", "copy"),
            ("web.mkv", "libvorbis", "aac"),  # MP4 takes it, but players stay silent
            ("song.mkv", "libmp3lame", "copy"),
            ("broadcast.mkv", "mp2", "copy"),
            # In a MOV, ffprobe prints the AC-3 stream's codec with a field for its side data.
            ("dvd.mov", "ac3", "copy"),
            ("film.mkv", "eac3", "copy"),
            ("cinema.mkv", "dca", "copy"),
            ("apple.mov", "alac", "copy"),
        ]
        h = self.harness()
        for name, encoder, want in cases:
            with self.subTest(name, encoder=encoder):
                src = make_av(os.path.join(self.dir, name), encoder)
                out = self.out(name + ".mp4")
                answer, events = h.upscale(input=src, output=out)
                self.assert_ok(answer)
                src_hashes, out_hashes = audio_packet_hashes(src), audio_packet_hashes(out)
                if want == "copy":
                    self.assertGreater(len(out_hashes), len(src_hashes) * 0.9)
                    self.assertEqual(out_hashes, src_hashes[:len(out_hashes)])
                else:
                    self.assertEqual(audio_codec(out), want)
                    self.assertAlmostEqual(audio_duration(out), audio_duration(src), delta=0.05)


if __name__ == "__main__":
    unittest.main()
