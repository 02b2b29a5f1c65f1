#!/usr/bin/python3
"""vxtbsrc in real pipelines: gst-launch-1.0 (i386) runs them with the
plugin from the build tree; the pictures that come out are checked by
check_frames, which decodes the test picture's marker in every row.

    test_gst.py --build BUILD --source SOURCE CASE

CASE: inspect, install, defaults, imperfect, latency, slow, matrix, narrow,
yuv, png, consumer64, errors, pci, docs. Each prints what it checked and exits non-zero on the first failure.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

ARGS = None
ENV = None
TYPES = [4101, 4102, 4103, 4104, 4105, 4201, 4202]
BRIDGES = ["plain", "probed"]
# The recording's least PSNR against the board's own frames: x264enc's
# defaults give about 52 dB here; a wrong or damaged picture lies far below.
MP4_MIN_PSNR = 40.0
# The element's YUV against ffmpeg's conversion of its BGRx frames: the
# same library with the same flags gives the same bytes here (inf dB); the
# bound leaves room for another build's rounding and catches a wrong
# matrix, range or plane order (far below 30 dB).
YUV_MIN_PSNR = 50.0
FORMATS = {"rgb24": ("BGR", 3), "rgb32": ("BGRx", 4), "gray8": ("GRAY8", 1), "gray10": ("GRAY16_LE", 2)}


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def launch(pipeline, timeout=60, verbose=True, messages=False):
    """Runs gst-launch-1.0 on a pipeline (a string, split on spaces outside
    quotes by the shell rules); returns (exit status, output)."""
    cmd = ["gst-launch-1.0"] + (["-v"] if verbose else ["-q"]) + (["-m"] if messages else [])
    env = ENV
    if "clock=real" in pipeline:
        # A real-clock pipeline on a machine busy with other tests asks for
        # the real-time priority, as docs/gstreamer.md advises.
        env = dict(ENV, VXSIM_REALTIME_PRIORITY="1")
    proc = subprocess.run(" ".join(cmd) + " " + pipeline, shell=True, env=env, capture_output=True, text=True,
                          timeout=timeout)
    return proc.returncode, proc.stdout + proc.stderr


def sink_caps(out):
    m = re.search(r"fakesink0\.GstPad:sink: caps = (.*)", out) or re.search(r"sink\S*\.GstPad:sink: caps = (.*)", out)
    return m.group(1) if m else ""


def chains(out):
    """identity's chain lines: (offset, offset_end, discont, pts)."""
    found = []
    for m in re.finditer(r"last-message = chain.*?pts: ([0-9:.]+|none), duration: [^,]+, offset: (\d+), "
                         r"offset_end:\s+(\d+), flags: ([0-9a-f]+)", out):
        found.append((int(m.group(2)), int(m.group(3)), int(m.group(4), 16) & 0x40 != 0, m.group(1)))
    return found


def check_frames(*args):
    proc = subprocess.run([ARGS.check_frames] + [str(a) for a in args], capture_output=True, text=True)
    if proc.returncode != 0:
        fail("check_frames " + " ".join(map(str, args)) + ": " + proc.stderr)
    pictures = []
    for line in proc.stdout.splitlines():
        f = line.split()
        pictures.append({"frame": int(f[3]), "field": int(f[5]), "rows": int(f[7]), "missing": int(f[9]),
                         "disorder": int(f[11])})
    return pictures


def case_inspect():
    proc = subprocess.run(["gst-inspect-1.0", "vxtbsrc"], env=ENV, capture_output=True, text=True)
    if proc.returncode != 0:
        fail("gst-inspect-1.0 vxtbsrc: " + proc.stderr)
    for prop in ["board-type", "bridge", "source", "input", "device", "scan-mode", "brightness", "contrast", "hue",
                 "saturation", "clock", "fault", "slots", "dropped", "BGRx", "GRAY16_LE", "GstPushSrc"]:
        if prop not in proc.stdout:
            fail("gst-inspect-1.0 vxtbsrc does not show " + prop)
    print("gst-inspect-1.0 vxtbsrc: element and properties shown")


def case_install():
    """`cmake --install` puts the plugin into PREFIX/lib/gstreamer-1.0 (the
    i386 plugin directory with the prefix /usr), where it loads with the
    module and the simulator it links from the installed tree."""
    with tempfile.TemporaryDirectory() as tmp:
        proc = subprocess.run(["cmake", "--install", ARGS.build, "--prefix", tmp], capture_output=True, text=True)
        if proc.returncode != 0:
            fail("cmake --install: " + proc.stdout + proc.stderr)
        found = [os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files if f == "libgstvxtb.so"]
        if len(found) != 1 or os.path.basename(os.path.dirname(found[0])) != "gstreamer-1.0":
            fail("installed plugin: %s" % found)
        env = dict(ENV)
        env["GST_PLUGIN_PATH"] = os.path.dirname(found[0])
        proc = subprocess.run("gst-launch-1.0 -q vxtbsrc num-buffers=2 ! fakesink && ldd %s" % found[0], shell=True,
                              env=env, capture_output=True, text=True)
        if proc.returncode != 0 or tmp not in proc.stdout:
            fail("the installed plugin does not run from the installed tree:\n" + proc.stdout + proc.stderr)
        print("installed: %s, runs with the installed libvxtb23 and libvxsim" % os.path.relpath(found[0], tmp))


def case_latency():
    """The latency query: one buffer period at least (a buffer leaves when
    its last line is in memory), slots - 1 periods at most."""
    def clock_time(ns):
        return "%d:%02d:%02d.%09d" % (ns // 10**9 // 3600, ns // 60 // 10**9 % 60, ns // 10**9 % 60, ns % 10**9)

    # 625i frames of 40 ms into 6 slots; 1125i fields of 1/60 s into 4.
    for props, period_ns, slots in [("", 40000000, 6),
                                    ("board-type=4104 source=1125i scan-mode=0 slots=4", 1000000000 // 60, 4)]:
        env = dict(ENV)
        env["GST_DEBUG"] = "basesink:5"
        env["GST_DEBUG_NO_COLOR"] = "1"
        proc = subprocess.run("gst-launch-1.0 -q vxtbsrc %s num-buffers=3 ! fakesink" % props, shell=True, env=env,
                              capture_output=True, text=True, timeout=60)
        period, most = clock_time(period_ns), clock_time(period_ns * (slots - 1))
        if ("upstream_live 1, min(%s)=upstream(%s)" % (period, period) not in proc.stderr or
                "max(%s)=upstream(%s)" % (most, most) not in proc.stderr):
            found = re.findall(r"latency query: live: \d, have_latency 1[^\n]*", proc.stderr)
            fail("vxtbsrc %s: latency %s .. %s expected, the sink saw %s" % (props, period, most, found[:1]))
        print("vxtbsrc %s: latency %s to %s" % (props or "(defaults)", period, most))


def matrix_rows():
    rows = []
    with open(os.path.join(ARGS.source, "docs", "capture-matrix.md")) as f:
        for line in f:
            m = re.match(r"\| (\d{4}) \| (plain|probed) \| (\w+) \| (\w+) \|(.*)\|\s*$", line)
            if m:
                cells = [c.strip() for c in m.group(5).split("|")]
                rows.append((int(m.group(1)), m.group(2), m.group(3), m.group(4), cells))
    if len(rows) != 176:
        fail("docs/capture-matrix.md: %d rows read, 176 expected" % len(rows))
    return rows


# The causes the element narrows the picture for (the probed bridge's 8-bit
# window fields), and the narrowed picture's width and most lines a field.
NARROWED = {"W8", "H8"}
NARROW_WIDTH, NARROW_LINES = 224, 255


def narrowable(cell):
    """A cell of the matrix that the element delivers narrowed: nothing but
    the 8-bit window fields keep the board from a picture."""
    return not cell.startswith("full") and set(cell.split(",")) <= NARROWED


def case_defaults():
    """Every type on both bridges with the board's defaults: frames where the
    board delivers any format at 625i (narrowed where the matrix names only
    the probed bridge's 8-bit window fields), else the refusal with its
    causes."""
    delivers = {}
    for t, b, s, fmt, cells in matrix_rows():
        if s == "625i":
            delivers[(t, b)] = delivers.get((t, b), False) or any(
                c.startswith("full") or narrowable(c) for c in cells)
    for t in TYPES:
        for b in BRIDGES:
            status, out = launch("vxtbsrc board-type=%d bridge=%s num-buffers=3 ! fakesink" % (t, b))
            if delivers[(t, b)]:
                if status != 0 or "Got EOS" not in out:
                    fail("board type %d %s bridge: no frames with the defaults:\n%s" % (t, b, out[-2000:]))
                print("%d %s: %s" % (t, b, sink_caps(out)[:100]))
            else:
                if status == 0 or "The board cannot deliver" not in out or "W8" not in out:
                    fail("board type %d %s bridge: expected the refusal with its causes:\n%s" % (t, b, out[-2000:]))
                print("%d %s: refused (%s)" % (t, b, re.search(r"refused, ([A-Z0-9,]+):", out).group(1)))


def case_imperfect():
    """With downstream keeping up, identity finds no gap in timestamps or
    offsets: at the source rate on the real clock (a synchronised sink), and
    on the virtual clock, where frames come as fast as they are taken."""
    configs = [("4102", "625i", -1, "real", 25), ("4104", "1125i", 1, "real", 20), ("4104", "750p", 0, "real", 30),
               ("4102", "625i", -1, "virtual", 25), ("4104", "1125i", 1, "virtual", 20),
               ("4104", "750p", 0, "virtual", 30), ("4105", "525i", 0, "virtual", 60),
               ("4201", "625i", 4, "virtual", 30), ("4103", "525i", 3, "virtual", 20)]
    for t, s, mode, clock, n in configs:
        status, out = launch("vxtbsrc board-type=%s source=%s scan-mode=%d clock=%s num-buffers=%d ! "
                             "identity check-imperfect-timestamp=true check-imperfect-offset=true silent=false ! "
                             "fakesink sync=%s" % (t, s, mode, clock, n, "true" if clock == "real" else "false"),
                             messages=True)
        if status != 0:
            fail("%s %s: pipeline failed:\n%s" % (t, s, out[-2000:]))
        if "imperfect" in out.replace("check-imperfect", ""):
            fail("%s %s mode %d: identity saw a gap:\n%s" % (t, s, mode, out[-3000:]))
        got = chains(out)
        if len(got) != n:
            fail("%s %s: %d buffers, %d expected" % (t, s, len(got), n))
        if any(d for _, _, d, _ in got[1:]):
            fail("%s %s: DISCONT after the first buffer at the source rate" % (t, s))
        print("%s %s mode %d, %s clock: %d buffers, offsets %d..%d, no gap" % (t, s, mode, clock, n, got[0][0],
                                                                                got[-1][0]))


def case_slow():
    """A consumer slower than the source: the board overwrites slots, and the
    element marks each buffer after a loss DISCONT, counts the lost frames
    (QoS messages, the dropped property) exactly as the markers in the
    pictures that arrive show them."""
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "frames.raw")
        status, out = launch("vxtbsrc clock=real slots=3 num-buffers=16 ! identity sleep-time=70000 silent=false ! "
                             "filesink location=%s" % raw, messages=True)
        if status != 0:
            fail("slow consumer: pipeline failed:\n" + out[-2000:])
        got = chains(out)
        pictures = check_frames("raw", raw, 768, 576, 3, "interleaved")
    if len(got) != 16 or len(pictures) != 16:
        fail("slow consumer: %d buffers, %d pictures, 16 expected" % (len(got), len(pictures)))
    lost = 0
    for i, ((off, end, discont, _), pic) in enumerate(zip(got, pictures)):
        if pic["frame"] != off or pic["missing"] or pic["disorder"]:
            fail("buffer %d: offset %d but its picture holds frame %d (%d rows missing, %d out of order)" %
                 (i, off, pic["frame"], pic["missing"], pic["disorder"]))
        if i:
            gap = pic["frame"] - pictures[i - 1]["frame"] - 1
            lost += gap
            if discont != (gap > 0):
                fail("buffer %d: DISCONT %s after a gap of %d frames" % (i, discont, gap))
    qos = [int(m.group(1)) for m in re.finditer(r"\(qos\).*?dropped=\(guint64\)(\d+)", out)]
    if lost == 0 or not qos or qos[-1] != lost:
        fail("slow consumer: the markers show %d frames lost, the QoS messages %s" % (lost, qos))
    print("slow consumer: 16 buffers, %d frames lost by the markers, DISCONT after each gap, QoS dropped=%d" %
          (lost, qos[-1]))


def matrix_case(row, mode):
    t, b, s, fmt, cells = row
    cell = cells[mode]
    status, out = launch("vxtbsrc board-type=%d bridge=%s source=%s scan-mode=%d num-buffers=1 ! "
                         "video/x-raw,format=%s ! fakesink" % (t, b, s, mode, FORMATS[fmt][0]), messages=True)
    where = "%d %s %s %s mode %d (%s)" % (t, b, s, fmt, mode, cell)
    m = re.match(r"full (\d+)x(\d+)", cell)
    if narrowable(cell):
        # Narrowed: the widest picture the 8-bit width field holds, at most
        # 255 lines a field.
        caps = sink_caps(out)
        size = re.search(r"width=\(int\)(\d+), height=\(int\)(\d+)", caps)
        width = NARROW_WIDTH if "W8" in cell else None
        if (status != 0 or not size or (width and int(size.group(1)) != width) or
                int(size.group(2)) > 2 * NARROW_LINES or "narrowed to" not in out):
            return "%s: a narrowed picture expected, caps %s, exit %d:\n%s" % (where, caps, status, out[-1500:])
        return None
    if m:
        caps = sink_caps(out)
        want = "width=(int)%s, height=(int)%s" % m.groups()
        if status != 0 or want not in caps:
            return "%s: caps %s, exit %d:\n%s" % (where, caps, status, out[-1500:])
        return None
    found = re.search(r"%s \(%s\) refused, ([A-Z0-9,]+):" % (FORMATS[fmt][0], fmt), out)
    if status == 0 or not found or found.group(1) != cell:
        return "%s: expected the refusal %s, exit %d:\n%s" % (where, cell, status, out[-1500:])
    return None


def case_matrix():
    """Every row of docs/capture-matrix.md: the full cells negotiate caps of
    that size, those where only the probed bridge's 8-bit window fields keep
    the picture from coming negotiate it narrowed, the others are refused
    naming the same causes."""
    jobs = [(row, mode) for row in matrix_rows() for mode in range(5)]
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for problem in pool.map(lambda j: matrix_case(*j), jobs):
            if problem:
                failures.append(problem)
    if failures:
        fail("%d of %d cells differ; first:\n%s" % (len(failures), len(jobs), failures[0]))
    print("capture matrix: %d cells negotiate or are refused as the table says" % len(jobs))


def case_narrow():
    """The probed bridge of the decoder boards holds the window's width and
    lines per field in 8 bits: the element narrows the picture to what they
    hold (an INFO message says so and why), and every row of what arrives
    carries the markers of consecutive frames (fields)."""
    configs = [(4102, "625i", 1, "BGR", 3, 510, "interleaved"), (4104, "1125i", 0, "BGRx", 4, 255, "field"),
               (4101, "525i", -1, "GRAY8", 1, 234, "field"), (4105, "625i", 3, "BGRx", 4, 510, "stacked")]
    for t, s, mode, fmt, bpp, rows, layout in configs:
        with tempfile.TemporaryDirectory() as tmp:
            raw = os.path.join(tmp, "frames.raw")
            status, out = launch("vxtbsrc board-type=%d bridge=probed source=%s scan-mode=%d num-buffers=4 ! "
                                 "video/x-raw,format=%s ! filesink location=%s" % (t, s, mode, fmt, raw),
                                 messages=True)
            caps = sink_caps(out)
            want = "width=(int)%d, height=(int)%d" % (NARROW_WIDTH, rows)
            if status != 0 or want not in caps or "narrowed to %d x %d" % (NARROW_WIDTH, rows) not in out:
                fail("probed %d %s mode %d %s: %s expected, caps %s:\n%s" % (t, s, mode, fmt, want, caps, out[-2000:]))
            pictures = check_frames("raw", raw, NARROW_WIDTH, rows, bpp,
                                    "interleaved" if layout == "interleaved" else "progressive")
        numbers = [2 * p["frame"] + p["field"] if layout == "field" else p["frame"] for p in pictures]
        if len(pictures) != 4 or any(p["missing"] or (p["disorder"] and layout != "stacked") for p in pictures) or \
                any(b - a != 1 for a, b in zip(numbers, numbers[1:])):
            fail("probed %d %s mode %d %s: pictures %s" % (t, s, mode, fmt, pictures))
        print("probed %d %s mode %d %s: narrowed to %d x %d, 4 pictures, every row verified, source numbers %d..%d" %
              (t, s, mode, fmt, NARROW_WIDTH, rows, numbers[0], numbers[-1]))


YUV_COMPARE = r"""
import sys
import gi
import numpy
gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstVideo
Gst.init(None)
caps, a, b, frames = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
info = GstVideo.VideoInfo.new_from_caps(Gst.Caps.from_string(caps))
data = [numpy.fromfile(f, numpy.uint8) for f in (a, b)]
if any(d.size != info.size * frames for d in data):
    sys.exit("sizes %s, %d a frame expected" % ([d.size for d in data], info.size))
worst, stale = 99.0, 0
for n in range(frames):
    for p in range(info.finfo.n_planes):
        comp = p  # I420: a component a plane; NV12: luma, then both chroma interleaved
        h = info.finfo.h_sub[comp]
        interlaced = info.interlace_mode != GstVideo.VideoInterlaceMode.PROGRESSIVE
        height = 2 * -(-info.height >> (h + 1)) if interlaced else -(-info.height >> h)
        width = (-(-info.width >> info.finfo.w_sub[comp])) * info.finfo.pixel_stride[comp]
        planes = []
        for d in data:
            start = n * info.size + info.offset[p]
            end = n * info.size + (info.offset[p + 1] if p + 1 < info.finfo.n_planes else info.size)
            plane = d[start:end].reshape(-1, info.stride[p])
            stale += int(plane[height:].any())
            planes.append(plane[:height, :width].astype(float))
        mse = ((planes[0] - planes[1]) ** 2).mean()
        worst = min(worst, 99.0 if mse == 0 else 10 * numpy.log10(255 ** 2 / mse))
print("%.2f %d" % (worst, stale))
"""


def case_yuv():
    """I420 and NV12 buffers: the board's colour picture converted by
    libswscale to BT.601 studio range, interleaved fields each field alone
    (GStreamer's interlaced 4:2:0). Each is checked against GStreamer's own
    videoconvert of the element's BGRx frames of the same pipeline (on the
    virtual clock the same frames), plane by plane, within a PSNR bound;
    an odd height, interleaved fields, separate fields and a board that
    delivers colour only as 32-bit pixels (the narrowed probed 4105) among
    them; and rows of the layout below the picture must be blank."""
    for t, b, s, mode, w, h in [(4102, "plain", "625i", 0, 768, 268), (4105, "plain", "625i", -1, 768, 275),
                                (4102, "plain", "625i", 1, 768, 576), (4104, "plain", "1125i", 1, 1920, 1080),
                                (4105, "probed", "625i", 1, 224, 510)]:
        for fmt in ["I420", "NV12"]:
            with tempfile.TemporaryDirectory() as tmp:
                yuv, ref = os.path.join(tmp, "yuv.raw"), os.path.join(tmp, "ref.raw")
                caps = None
                # The element's caps name BT.601 at every size: videoconvert
                # is asked for it (its own default for HD sizes is BT.709).
                for convert, out_file in [("", yuv), ("video/x-raw,format=BGRx ! videoconvert ! ", ref)]:
                    status, out = launch("vxtbsrc board-type=%d bridge=%s source=%s scan-mode=%d num-buffers=3 ! "
                                         "%svideo/x-raw,format=%s%s ! filesink location=%s" %
                                         (t, b, s, mode, convert, fmt, ",colorimetry=bt601" if convert else "",
                                          out_file))
                    caps = caps or sink_caps(out)
                    if status != 0 or (not convert and "format=(string)%s, width=(int)%d, height=(int)%d" %
                                       (fmt, w, h) not in out):
                        fail("%d %s %s mode %d %s: exit %d, caps %s:\n%s" % (t, b, s, mode, fmt, status,
                                                                              sink_caps(out), out[-1500:]))
                proc = subprocess.run(["/usr/bin/python3", "-c", YUV_COMPARE, caps, yuv, ref, "3"],
                                      capture_output=True, text=True)
            if proc.returncode != 0:
                fail("%d %s %s %s: %s" % (t, b, s, fmt, proc.stdout + proc.stderr))
            psnr, stale = proc.stdout.split()
            if float(psnr) < YUV_MIN_PSNR or int(stale):
                fail("%d %s %s mode %d %s against videoconvert: %s dB, %s planes with padding rows not blank" %
                     (t, b, s, mode, fmt, psnr, stale))
            print("%d %s %s mode %d %s %d x %d: 3 frames within %s dB of videoconvert's, every plane" %
                  (t, b, s, mode, fmt, w, h, psnr))


def case_png():
    """Frames encoded to PNG files decode to pictures whose every row carries
    the marker of one frame, the frames consecutive."""
    for t, s, mode, fmt, interleaved in [(4102, "625i", 1, "BGR", True), (4104, "1125i", 0, "GRAY8", False),
                                         (4201, "525i", 3, "BGRx", False)]:
        with tempfile.TemporaryDirectory() as tmp:
            status, out = launch("vxtbsrc board-type=%d source=%s scan-mode=%d num-buffers=4 ! video/x-raw,format=%s ! "
                                 "videoconvert ! pngenc ! multifilesink location=%s/f%%02d.png" %
                                 (t, s, mode, fmt, tmp))
            if status != 0:
                fail("PNG pipeline failed:\n" + out[-2000:])
            files = sorted(os.path.join(tmp, f) for f in os.listdir(tmp))
            pictures = check_frames("png", *files)
        if len(pictures) != 4:
            fail("%d PNG files, 4 expected" % len(pictures))
        for i, p in enumerate(pictures):
            # Mode 3 keeps field 0 above field 1: each half checks alone.
            if p["missing"] or (p["disorder"] and mode != 3):
                fail("%d %s mode %d: PNG %d has %d rows without marker, %d out of order" %
                     (t, s, mode, i, p["missing"], p["disorder"]))
            if i and p["frame"] * 2 + p["field"] - (pictures[i - 1]["frame"] * 2 + pictures[i - 1]["field"]) != (
                    1 if mode == 0 else 2):
                fail("%d %s mode %d: PNG %d holds frame %d field %d after frame %d field %d" %
                     (t, s, mode, i, p["frame"], p["field"], pictures[i - 1]["frame"], pictures[i - 1]["field"]))
        print("%d %s mode %d %s: 4 PNG files, every row's marker verified, frames %d..%d" %
              (t, s, mode, fmt, pictures[0]["frame"], pictures[-1]["frame"]))
    # With no format asked for, pngenc (which also takes grey) gets colour.
    status, out = launch("vxtbsrc num-buffers=1 ! videoconvert ! pngenc ! fakesink")
    m = re.search(r"vxtbsrc0\.GstPad:src: caps = .*?format=\(string\)(\w+)", out)
    if status != 0 or not m or m.group(1) not in ("BGR", "BGRx"):
        fail("vxtbsrc ! videoconvert ! pngenc: colour expected, got %s" % (m.group(1) if m else out[-2000:]))
    print("vxtbsrc ! videoconvert ! pngenc: %s, colour" % m.group(1))


def case_consumer64():
    """A 64-bit application takes every frame: the 32-bit pipeline writes GDP
    (caps, timestamps, offsets) to a pipe, the 64-bit consumer reads it with
    fdsrc ! gdpdepay ! appsink and writes what it got; every frame arrives,
    in order, each picture the frame its offset names."""
    n = 40
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "frames.raw")
        producer = subprocess.Popen("gst-launch-1.0 -q vxtbsrc board-type=4104 source=1125i scan-mode=1 "
                                    "num-buffers=%d ! gdppay ! fdsink fd=1" % n, shell=True, env=ENV,
                                    stdout=subprocess.PIPE)
        consumer = subprocess.run(["/usr/bin/python3", os.path.join(ARGS.source, "tests", "gst", "consumer64.py"),
                                   raw], stdin=producer.stdout, capture_output=True, text=True, timeout=120)
        producer.stdout.close()
        producer.wait(timeout=60)
        if producer.returncode != 0 or consumer.returncode != 0:
            fail("64-bit consumer: producer %d, consumer %d: %s" % (producer.returncode, consumer.returncode,
                                                                     consumer.stdout + consumer.stderr))
        pictures = check_frames("raw", raw, 1920, 1080, 3, "interleaved")
    lines = consumer.stdout.split()
    if "pointer-bits=64" not in lines:
        fail("the consumer is not a 64-bit process: " + consumer.stdout)
    offsets = [int(x.split("=")[1]) for x in lines if x.startswith("offset=")]
    if len(offsets) != n or len(pictures) != n:
        fail("64-bit consumer: %d buffers, %d pictures, %d sent" % (len(offsets), len(pictures), n))
    for i, (off, p) in enumerate(zip(offsets, pictures)):
        if p["frame"] != off or p["missing"] or p["disorder"] or (i and off != offsets[i - 1] + 1):
            fail("64-bit consumer: buffer %d offset %d holds frame %d (%d rows missing, %d out of order)" %
                 (i, off, p["frame"], p["missing"], p["disorder"]))
    print("64-bit consumer: %d of %d frames of 1920 x 1080, offsets %d..%d consecutive, every row verified" %
          (len(offsets), n, offsets[0], offsets[-1]))


def case_errors():
    """What the board suffers reaches the application as a GStreamer error or
    warning naming the cause, never as black frames."""
    cases = [
        ("source=none", "ERROR.*No signal at the input.*no signal lock"),
        ("fault=video-lost,at=3s num-buffers=400", "ERROR.*Signal lost.*no signal lock"),
        ("fault=dma-late:5s,at=3s num-buffers=400", "ERROR.*delivers no frames.*DMA engine writes no fields"),
        ("fault=dma-partial:0,at=3s num-buffers=400", "ERROR.*without picture.*a black frame"),
        ("fault=dma-partial:100,at=3s num-buffers=300", "WARNING.*Frame [0-9]+ incomplete.*rows another frame.s"),
        ("fault=frob", "ERROR.*Fault invalid: frob"),
        ("device=0000:03:00.0", "ERROR.*Device invalid: 0000:03:00.0.*pci:DDDD:BB:DD.F"),
        ("bridge=probed num-buffers=2 ! video/x-raw,format=GRAY8", "ERROR.*cannot deliver.*W8,H8,F:.*the board "
         "delivers BGRx 224 x 510"),
    ]
    for props, expect in cases:
        if "num-buffers" not in props:
            props += " num-buffers=2"
        status, out = launch("vxtbsrc board-type=4104 %s ! fakesink" % props)
        if not re.search(expect, out, re.S) or ("ERROR" in expect and status == 0):
            fail("vxtbsrc %s: exit %d, expected /%s/:\n%s" % (props, status, expect, out[-2000:]))
        print("vxtbsrc %s: %s" % (props, re.search(r"(ERROR|WARNING): from element \S+: ([^\n]*)", out).group(2)))


def fake_env(machine):
    """The environment of a process the fake kernel is preloaded into: VFIO
    over the simulator's boards, the machine described as VXVFIO_FAKE
    takes it (vfio/fake/fake_kernel.h). The VFIO platform it brings is then
    the first of the process, which the module's platform calls bind to, as
    LD_PRELOAD=libvxbus-vfio.so does on a machine with a real board."""
    env = dict(ENV)
    fake = os.path.join(ARGS.build, "lib", "libvxvfio-fake.so")
    env["LD_PRELOAD"] = (ARGS.preload + " " if ARGS.preload else "") + fake
    env["VXVFIO_FAKE"] = machine
    return env


def fake_launch(machine, pipeline, timeout=60):
    proc = subprocess.run("gst-launch-1.0 -v -m " + pipeline, shell=True, env=fake_env(machine),
                          capture_output=True, text=True, timeout=timeout)
    return proc.returncode, proc.stdout + proc.stderr


def case_pci():
    """device=pci: on the fake kernel: the element reaches the board through
    the VFIO platform, learns that a buffer has landed from its own memory
    (no simulator call), and numbers the buffers itself. The markers in the
    pictures that come out must be the board's consecutive frames (fields)
    in the order of the buffers' offsets, with no gap where downstream keeps
    up, and exactly the gaps the DISCONT flags and the drop count name where
    it does not. Then what a machine gives when the board is not there."""
    address = "0000:03:00.0"
    # machine entry, element properties, caps, layout for check_frames, buffers
    configs = [
        ("4102", "", "BGR", 768, 576, 3, "interleaved", 8),
        ("4102", "scan-mode=0", "GRAY8", 768, 268, 1, "field", 8),
        ("4104:plain:1125i", "board-type=4104 source=1125i scan-mode=1", "GRAY8", 1920, 1080, 1, "interleaved", 4),
        ("4104:plain:750p", "board-type=4104 source=750p scan-mode=0", "BGRx", 1280, 720, 4, "field", 6),
        ("4202:probed", "board-type=4202 scan-mode=4", "BGR", 768, 576, 3, "interleaved", 6),
        ("4103:plain:525i", "board-type=4103 source=525i scan-mode=3", "BGRx", 640, 480, 4, "stacked", 4),
        # Fields that hold fewer lines below the window's start than the
        # module's rectangle asks: the probe capture finds how many.
        ("4101", "board-type=4101 scan-mode=1", "BGR", 768, 275, 3, "field", 6),
        ("4105", "board-type=4105 scan-mode=1", "BGR", 768, 550, 3, "interleaved", 4),
        ("4104:plain:1125i", "board-type=4104 source=1125i scan-mode=0", "GRAY8", 1920, 529, 1, "field", 6),
        ("4201", "board-type=4201 scan-mode=3", "BGR", 768, 554, 3, "stacked", 4),
    ]
    for entry, props, fmt, w, h, bpp, layout, n in configs:
        machine = address + "=" + entry
        with tempfile.TemporaryDirectory() as tmp:
            raw = os.path.join(tmp, "frames.raw")
            status, out = fake_launch(machine, "vxtbsrc device=pci:%s %s clock=virtual num-buffers=%d ! "
                                      "video/x-raw,format=%s ! identity check-imperfect-timestamp=true "
                                      "check-imperfect-offset=true silent=false ! filesink location=%s" %
                                      (address, props, n, fmt, raw))
            if status != 0:
                fail("pci %s %s: pipeline failed:\n%s" % (machine, props, out[-2000:]))
            if "imperfect" in out.replace("check-imperfect", ""):
                fail("pci %s %s: identity saw a gap:\n%s" % (machine, props, out[-3000:]))
            got = chains(out)
            if layout == "stacked":
                # Field 0 above field 1: each half holds its own field's markers.
                pictures = check_frames("raw", raw, w, h, bpp, "progressive")
            else:
                pictures = check_frames("raw", raw, w, h, bpp, "progressive" if layout == "field" else layout)
        if len(got) != n or len(pictures) != n:
            fail("pci %s %s: %d buffers, %d pictures, %d expected" % (machine, props, len(got), len(pictures), n))
        per_field = layout == "field" and "750p" not in entry
        for i, ((off, end, discont, _), p) in enumerate(zip(got, pictures)):
            number = 2 * p["frame"] + p["field"] if per_field else p["frame"]
            base = (2 * pictures[0]["frame"] + pictures[0]["field"]) if per_field else pictures[0]["frame"]
            if off != i or number - base != i or p["missing"] or (p["disorder"] and layout != "stacked"):
                fail("pci %s %s: buffer %d offset %d holds source number %d (first %d; %d rows missing, %d out of "
                     "order)" % (machine, props, i, off, number, base, p["missing"], p["disorder"]))
            if i and discont:
                fail("pci %s %s: DISCONT on buffer %d at the source rate" % (machine, props, i))
        print("pci %s %s %s: %d buffers, offsets 0..%d, the board's source numbers %d..%d, every row verified" %
              (machine, props, fmt, n, n - 1, base, number))

    # A slow consumer: the element's own thread re-aims (the default for a
    # real board), the fake kernel's time runs as the thread waits, and the
    # board overwrites slots downstream has not taken.
    machine = address + "=4102"
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "frames.raw")
        status, out = fake_launch(machine, "vxtbsrc device=pci:%s slots=3 num-buffers=12 ! identity sleep-time=20000 "
                                  "silent=false ! filesink location=%s" % (address, raw))
        got = chains(out)
        pictures = check_frames("raw", raw, 768, 576, 3, "interleaved")
    if status != 0 or len(got) != 12 or len(pictures) != 12:
        fail("pci slow consumer: exit %d, %d buffers, %d pictures:\n%s" % (status, len(got), len(pictures),
                                                                             out[-2000:]))
    lost = 0
    for i, ((off, _, discont, _), p) in enumerate(zip(got, pictures)):
        if p["frame"] - off != pictures[0]["frame"] - got[0][0] or p["missing"] or p["disorder"]:
            fail("pci slow consumer: buffer %d offset %d holds frame %d (first: offset %d, frame %d)" %
                 (i, off, p["frame"], got[0][0], pictures[0]["frame"]))
        if i:
            gap = off - got[i - 1][0] - 1
            lost += gap
            if discont != (gap > 0):
                fail("pci slow consumer: buffer %d DISCONT %s after a gap of %d" % (i, discont, gap))
    qos = [int(m.group(1)) for m in re.finditer(r"\(qos\).*?dropped=\(guint64\)(\d+)", out)]
    if lost == 0 or not qos or qos[-1] != lost:
        fail("pci slow consumer: the markers show %d frames lost, the QoS messages %s" % (lost, qos))
    print("pci slow consumer: 12 buffers, %d frames lost, offsets step as the markers do, QoS dropped=%d" %
          (lost, qos[-1]))

    errors = [
        (address + "=4102", "device=pci:0000:04:00.0", "Cannot open the board at pci:0000:04:00.0.*no such PCI device"),
        (address + "=4102/none", "device=pci:" + address, "Cannot open the board.*bound to no driver.*vfio-pci"),
        (address + "=4102/e1000e", "device=pci:" + address, "Cannot open the board.*e1000e"),
        (address + "=4102", "device=sim", "reaches the VFIO platform"),
        (address + "=4102", "device=pci:%s fault=video-lost" % address, "fault is the simulator's"),
        (address + "=4102", "device=0000:03:00.0", "Device invalid: 0000:03:00.0"),
        (address + "=4102:plain:none", "device=pci:" + address, "No signal at the input"),
    ]
    for machine, props, expect in errors:
        status, out = fake_launch(machine, "vxtbsrc %s num-buffers=2 ! fakesink" % props)
        if status == 0 or not re.search(expect, out, re.S):
            fail("fake kernel %s, vxtbsrc %s: exit %d, expected /%s/:\n%s" % (machine, props, status, expect,
                                                                                out[-2000:]))
        print("fake kernel %s, vxtbsrc %s: %s" % (machine, props, re.search(r"ERROR: from element \S+: ([^\n]*)", out).group(1)))
    # Without the VFIO platform loaded first the module reaches the simulator.
    status, out = launch("vxtbsrc device=pci:%s num-buffers=2 ! fakesink" % address)
    if status == 0 or "LD_PRELOAD=libvxbus-vfio.so" not in out:
        fail("device=pci: without the VFIO platform: exit %d:\n%s" % (status, out[-2000:]))
    print("device=pci: without the VFIO platform loaded first: refused, naming LD_PRELOAD=libvxbus-vfio.so")


def doc_pipelines():
    """The shell commands of docs/gstreamer.md's ```sh blocks, with the
    substitutions the document names for a machine without a display."""
    text = open(os.path.join(ARGS.source, "docs", "gstreamer.md")).read()
    blocks = re.findall(r"```sh\n(.*?)```", text, re.S)
    commands = []
    for block in blocks:
        block = block.replace("\\\n", " ")
        for line in block.splitlines():
            line = line.strip()
            if line and not line.startswith("#"):
                commands.append(line)
    return commands


def case_docs():
    commands = doc_pipelines()
    if len(commands) < 4:
        fail("docs/gstreamer.md: %d pipelines found" % len(commands))
    with tempfile.TemporaryDirectory() as tmp:
        os.symlink(os.path.join(ARGS.source, "docs"), os.path.join(tmp, "docs"))
        env = dict(ENV)
        env["PATH"] = os.path.dirname(ARGS.check_frames) + ":" + env["PATH"]
        for cmd in commands:
            run = cmd.replace("autovideosink", "fakesink").replace("python3 ", "/usr/bin/python3 ")
            proc = subprocess.run(run, shell=True, cwd=tmp, env=env, capture_output=True, text=True, timeout=120)
            if proc.returncode != 0:
                fail("docs/gstreamer.md: `%s` exit %d:\n%s" % (cmd, proc.returncode, (proc.stdout + proc.stderr)[-2000:]))
            print("ran: " + cmd[:110])
        check_mp4(tmp)


def check_mp4(tmp):
    """The recording of docs/gstreamer.md decoded (ffmpeg): 50 frames of
    768 x 576, each within a PSNR bound of the element's own frame of the
    same pipeline without the encoder (on the virtual clock the same
    frames), and each carrying the markers of consecutive source frames.
    H.264 is lossy; the markers survive here because videoconvert hands
    x264enc the board's colour as 4:4:4 (Y444, no chroma subsampling) and
    the marker reads each component to the nearest level, so the decoded
    rows still name their frames; the PSNR bound is the check that does not
    rest on that."""
    mp4 = os.path.join(tmp, "capture.mp4")
    if not os.path.exists(mp4):
        fail("docs/gstreamer.md: the MP4 pipeline left no capture.mp4")
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,nb_read_frames", "-of", "csv=p=0", mp4], capture_output=True,
                           text=True)
    if probe.returncode != 0 or probe.stdout.strip() != "768,576,50":
        fail("capture.mp4: ffprobe says %r (768,576,50 expected): %s" % (probe.stdout.strip(), probe.stderr))
    decoded, ref, stats = (os.path.join(tmp, f) for f in ("decoded.raw", "reference.raw", "psnr.log"))
    if subprocess.run(["ffmpeg", "-v", "error", "-i", mp4, "-f", "rawvideo", "-pix_fmt", "bgr24", decoded]).returncode:
        fail("capture.mp4: ffmpeg does not decode it")
    status, out = launch("vxtbsrc num-buffers=50 ! video/x-raw,format=BGR ! filesink location=%s" % ref)
    if status != 0:
        fail("the reference frames: " + out[-2000:])
    got, want = (check_frames("raw", f, 768, 576, 3, "interleaved") for f in (decoded, ref))
    for i, (g, w) in enumerate(zip(got, want)):
        if g["frame"] != w["frame"] or g["frame"] != want[0]["frame"] + i or g["missing"] or g["disorder"]:
            fail("capture.mp4 frame %d holds frame %d (%d rows without marker, %d out of order), the source's %d" %
                 (i, g["frame"], g["missing"], g["disorder"], w["frame"]))
    proc = subprocess.run(["ffmpeg", "-v", "error", "-i", mp4, "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "768x576",
                           "-i", ref, "-lavfi", "[0:v][1:v]psnr=stats_file=" + stats, "-f", "null", "-"],
                          capture_output=True, text=True)
    psnr = [float(m) for m in re.findall(r"psnr_avg:([0-9.]+|inf)", open(stats).read())] if proc.returncode == 0 else []
    if len(psnr) != 50 or min(psnr) < MP4_MIN_PSNR:
        fail("capture.mp4 against the element's frames: PSNR %s (50 frames of at least %g dB expected): %s" %
             (psnr[:5], MP4_MIN_PSNR, proc.stderr))
    print("capture.mp4: 50 frames of 768 x 576, frames %d..%d by their markers, PSNR %.1f dB at least" %
          (got[0]["frame"], got[-1]["frame"], min(psnr)))


def main():
    global ARGS, ENV
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--check-frames", required=True)
    p.add_argument("--preload", help="a library every 32-bit process loads first (the sanitizer's runtime)")
    p.add_argument("case")
    ARGS = p.parse_args()
    ENV = dict(os.environ)
    ENV["GST_PLUGIN_PATH"] = os.path.join(ARGS.build, "gst")
    # No GST_REGISTRY_1_0: the 32-bit and the 64-bit processes would share
    # the file, and each reads the other's registry as garbage. The default
    # registries are named by architecture.
    ENV.pop("GST_REGISTRY_1_0", None)
    if ARGS.preload:
        # 64-bit processes say they ignore it, and go on.
        ENV["LD_PRELOAD"] = ARGS.preload
        ENV["ASAN_OPTIONS"] = "detect_leaks=0"
    globals()["case_" + ARGS.case]()


if __name__ == "__main__":
    main()
