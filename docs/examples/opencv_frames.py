#!/usr/bin/python3
"""OpenCV through a GStreamer pipeline, in a 64-bit process: frames of a
32-bit vxtbsrc pipeline arrive as GDP on standard input (docs/gstreamer.md)
and OpenCV's GStreamer backend reads them with fdsrc ! gdpdepay ! appsink.
Prints each frame's size and mean, and how many frames came.

    gst-launch-1.0 -q vxtbsrc num-buffers=25 ! gdppay ! fdsink fd=1 | python3 docs/examples/opencv_frames.py
"""
import sys

import cv2

capture = cv2.VideoCapture("fdsrc fd=0 ! gdpdepay ! videoconvert ! video/x-raw,format=BGR ! appsink sync=false",
                           cv2.CAP_GSTREAMER)
if not capture.isOpened():
    sys.exit("OpenCV cannot open the GStreamer pipeline")
frames = 0
while True:
    ok, image = capture.read()
    if not ok:
        break
    frames += 1
    if frames <= 3:
        print("frame %d: %d x %d, mean %.1f" % (frames, image.shape[1], image.shape[0], image.mean()))
capture.release()
print("%d frames" % frames)
sys.exit(0 if frames > 0 else 1)
