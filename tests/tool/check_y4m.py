#!/usr/bin/python3
"""The y4m stream's pixels against the frames the engine wrote: the same
continuous capture written as .raw (the slots' bytes) and as .y4m, and
every Y, Cb and Cr sample compared with BT.601 studio range computed here
from the raw pixels: luma Y = 16 + (66 R + 129 G + 25 B + 128) / 256 exactly
for colour, within 1 for 10-bit grey (rounded to 8 bits); chroma within 1
of the 2 x 2 block's exact mean (libswscale's filter rounded to nearest;
the Linux build, where libswscale converts).

    check_y4m.py VXTB [EMULATOR]
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

CASES = [  # vxtb options, bytes per pixel
    (["--board", "4102"], 3),
    (["--board", "4104", "--source", "1125i", "--format", "rgb32"], 4),
    (["--board", "4104", "--source", "750p", "--format", "gray8"], 1),
    (["--board", "4102", "--format", "gray10"], 2),
]


def capture(cmd, options, out):
    proc = subprocess.run(cmd + options + ["capture", "--continuous", "2", "--out", out], capture_output=True,
                          text=True)
    if proc.returncode != 0:
        sys.exit("vxtb %s: exit %d\n%s" % (" ".join(options), proc.returncode, proc.stdout + proc.stderr))


def main():
    cmd = sys.argv[2:3] + sys.argv[1:2] if len(sys.argv) > 2 and sys.argv[2] else sys.argv[1:2]
    worst = {}
    with tempfile.TemporaryDirectory() as tmp:
        for options, bpp in CASES:
            raw, y4m = os.path.join(tmp, "f.raw"), os.path.join(tmp, "f.y4m")
            capture(cmd, options, raw)
            capture(cmd, options, y4m)
            data = open(y4m, "rb").read()
            header = data[:data.index(b"\n")].split()
            w = int(next(f[1:] for f in header if f.startswith(b"W")))
            h = int(next(f[1:] for f in header if f.startswith(b"H")))
            frames = np.frombuffer(open(raw, "rb").read(), np.uint8).reshape(2, h, w * bpp)
            cw, ch = (w + 1) // 2, (h + 1) // 2
            at = data.index(b"\n") + 1
            for n in range(2):
                at += len(b"FRAME\n")
                planes = np.frombuffer(data, np.uint8, w * h + 2 * cw * ch, at)
                at += planes.size
                px = frames[n]
                if bpp >= 3:
                    p = px.reshape(h, w, bpp).astype(np.int64)
                    b, g, r = p[..., 0], p[..., 1], p[..., 2]
                elif bpp == 1:
                    b = g = r = px.astype(np.int64)
                else:
                    b = g = r = (px.reshape(h, w, 2).astype(np.int64) @ [1, 256] & 0x3FF) >> 2
                y = 16 + (66 * r + 129 * g + 25 * b + 128) // 256
                cb = 128 + (-38 * r - 74 * g + 112 * b) / 256.0
                cr = 128 + (112 * r - 94 * g - 18 * b) / 256.0
                box = lambda c: c[:h // 2 * 2, :w // 2 * 2].reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3))
                got_y = planes[:w * h].reshape(h, w).astype(np.int64)
                got_cb = planes[w * h:w * h + cw * ch].reshape(ch, cw)[:h // 2, :w // 2].astype(np.float64)
                got_cr = planes[w * h + cw * ch:].reshape(ch, cw)[:h // 2, :w // 2].astype(np.float64)
                dy = int(np.abs(got_y - y).max())
                dc = float(max(np.abs(got_cb - box(cb)).max(), np.abs(got_cr - box(cr)).max()))
                name = " ".join(options)
                worst[name] = (max(worst.get(name, (0, 0))[0], dy), max(worst.get(name, (0, 0))[1], dc))
                if dy > (1 if bpp == 2 else 0) or dc > 1.0:
                    sys.exit("%s frame %d: luma off by %d, chroma by %.2f from BT.601 of the raw pixels" %
                             (name, n, dy, dc))
    for name, (dy, dc) in worst.items():
        print("%s: luma within %d, chroma within %.2f of BT.601 computed from the raw frames" % (name, dy, dc))


if __name__ == "__main__":
    main()
