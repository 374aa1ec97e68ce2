"""PNG writing as the engines do it: their image writer keeps only the critical chunks, so the
pixel aspect (pHYs), gamma, chromaticities and text that ffmpeg writes never reach their output."""
import os
import struct

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def strip_ancillary(path):
    """Rewrites the PNG at `path` with its critical chunks only (IHDR, PLTE, IDAT, IEND)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(SIGNATURE):
        return
    kept = [SIGNATURE]
    pos = len(SIGNATURE)
    while pos + 12 <= len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        end = pos + 12 + length
        kind = data[pos + 4:pos + 8]
        if kind[:1].isupper():  # an upper-case first letter marks a critical chunk
            kept.append(data[pos:end])
        pos = end
    staged = path + ".part"
    with open(staged, "wb") as f:
        f.write(b"".join(kept))
    os.replace(staged, path)
