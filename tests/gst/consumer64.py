#!/usr/bin/python3
"""A 64-bit application's side of docs/gstreamer.md: GDP from a 32-bit
vxtbsrc pipeline on standard input, every buffer taken by an appsink, its
offset (the source frame number) printed and its bytes appended to FILE.

    gst-launch-1.0 -q vxtbsrc ! gdppay ! fdsink fd=1 | python3 consumer64.py FILE
"""
import struct
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

Gst.init(None)
pipeline = Gst.parse_launch("fdsrc fd=0 ! gdpdepay ! appsink name=app sync=false")
app = pipeline.get_by_name("app")
pipeline.set_state(Gst.State.PLAYING)
print("pointer-bits=%d" % (8 * struct.calcsize("P")))
with open(sys.argv[1], "wb") as out:
    while True:
        sample = app.emit("try-pull-sample", 10 * Gst.SECOND)
        if sample is None:
            break
        buffer = sample.get_buffer()
        ok, data = buffer.map(Gst.MapFlags.READ)
        if not ok:
            sys.exit("cannot map a buffer")
        out.write(data.data)
        buffer.unmap(data)
        print("offset=%d pts=%d" % (buffer.offset, buffer.pts))
eos = app.get_property("eos")
pipeline.set_state(Gst.State.NULL)
sys.exit(0 if eos else "the stream ended without EOS")
