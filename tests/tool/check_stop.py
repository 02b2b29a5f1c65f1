#!/usr/bin/env python3
"""vxtb capture as a host developer meets it at a terminal and in a pipe.

    check_stop.py VXTB WORK_DIR

- `capture --continuous --out -` (no count) streams until SIGINT, then
  stops cleanly: exit 0, the summary on stderr (frames, "stopped: by
  SIGINT", every frame verified), the stream holding exactly that many
  whole frames;
- a capture with a count cut short by SIGTERM gives its summary too and
  exits 143;
- `capture --out -` with a terminal as standard output is refused before
  anything runs;
- `capture --out FILE.raw` holds each slot's bytes as the engine wrote
  them: the same pixels (B, G, R) as the PNG of the same frame (R, G, B),
  slot after slot.
"""
import os
import pty
import re
import signal
import struct
import subprocess
import sys
import time
import zlib

vxtb, work = sys.argv[1:3]
os.makedirs(work, exist_ok=True)
failures = []


def stream_until(sig, args, frames_wanted):
    """Starts a capture to a pipe, reads until frames_wanted FRAME headers, sends sig."""
    p = subprocess.Popen([vxtb] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    data = b""
    deadline = time.time() + 60
    while data.count(b"FRAME\n") < frames_wanted and time.time() < deadline:
        chunk = p.stdout.read1(1 << 20)
        if not chunk:
            break
        data += chunk
    p.send_signal(sig)
    rest, err = p.communicate(timeout=60)
    return p.returncode, data + rest, err.decode()


def frames_in(stream):
    header, _, body = stream.partition(b"\n")
    m = re.match(rb"YUV4MPEG2 W(\d+) H(\d+) ", header)
    w, h = int(m.group(1)), int(m.group(2))
    size = len(b"FRAME\n") + w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
    return len(body) // size, len(body) % size


# No count: until SIGINT, a clean end.
rc, stream, err = stream_until(signal.SIGINT, ["capture", "--continuous", "--out", "-"], 3)
m = re.search(r"^frames: +(\d+), continuous into 1 slot until stopped\n", err, re.M)
if rc != 0 or not m or not re.search(r"^stopped: +by SIGINT after \d+ frames?\n", err, re.M):
    failures.append(f"--continuous without a count, SIGINT: exit {rc}\n{err}")
else:
    n = int(m.group(1))
    whole, left = frames_in(stream)
    if whole != n or left != 0 or not re.search(rf"^verified: +{n} of {n} frames", err, re.M):
        failures.append(f"SIGINT after {n} frames: the stream holds {whole} frames and {left} bytes more\n{err}")
    else:
        print(f"--continuous, SIGINT: {n} frames streamed, verified and reported, exit 0")

# A count cut short by SIGTERM: the summary, exit 128 + 15.
rc, stream, err = stream_until(signal.SIGTERM, ["capture", "--continuous", "100000", "--out", "-"], 2)
if rc != 143 or not re.search(r"^frames: +\d+ of 100000, continuous", err, re.M) or "stopped:      by SIGTERM" not in err:
    failures.append(f"--continuous 100000, SIGTERM: exit {rc}\n{err}")
else:
    print("--continuous 100000, SIGTERM: stopped with its summary, exit 143")

# A terminal is no place for the binary stream.
pid, fd = pty.fork()
if pid == 0:
    os.execv(vxtb, [vxtb, "capture", "--out", "-"])
out = b""
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
_, status = os.waitpid(pid, 0)
text = out.decode(errors="replace")
if os.waitstatus_to_exitcode(status) != 1 or "standard output is a terminal" not in text or "YUV4MPEG2" in text:
    failures.append(f"--out - on a terminal: exit {os.waitstatus_to_exitcode(status)}\n{text}")
else:
    print("--out - on a terminal: refused, exit 1")


def png_rgb(path):
    """The pixels of an 8-bit RGB PNG, rows unfiltered."""
    data = open(path, "rb").read()
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, bpp = zlib.decompress(idat), w * 3, 3
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, b"".join(rows)


raw_path, png_path = os.path.join(work, "slots.raw"), os.path.join(work, "slots.png")
r = subprocess.run([vxtb, "capture", "--frames", "2", "--out", raw_path], capture_output=True, text=True)
p = subprocess.run([vxtb, "capture", "--frames", "2", "--strip", "--out", png_path], capture_output=True, text=True)
m = re.search(r"wrote: +\S+ \(2 slots of (\d+) bytes: (\d+) rows of pitch (\d+), 3 bytes B, G, R a pixel", r.stdout)
if r.returncode != 0 or p.returncode != 0 or not m:
    failures.append(f"capture --out FILE.raw: exit {r.returncode}\n{r.stdout}{r.stderr}{p.stderr}")
else:
    slot, rows, pitch = (int(g) for g in m.groups())
    raw = open(raw_path, "rb").read()
    w, h, rgb = png_rgb(png_path)
    bgr = bytearray(len(rgb))
    bgr[0::3], bgr[1::3], bgr[2::3] = rgb[2::3], rgb[1::3], rgb[0::3]
    if len(raw) != 2 * slot or slot != rows * pitch or w * 3 != pitch or h != 2 * rows or bytes(bgr) != raw:
        failures.append(f"FILE.raw ({len(raw)} bytes) is not the two slots the PNG strip shows ({w} x {h})")
    else:
        print(f"FILE.raw: 2 slots of {rows} rows x {pitch} bytes, the PNG's pixels as B, G, R")

if failures:
    print("\n".join(failures))
    sys.exit(1)
