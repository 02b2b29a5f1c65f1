#!/usr/bin/env python3
"""vxtb capture's progress bar, with standard error a terminal: it counts the
frames captured and then the files written, and is cleared at the end (the
last thing on the terminal is a carriage return after blanks, and the report
on standard output is untouched by it)."""
import os
import pty
import re
import subprocess
import sys

vxtb, out = sys.argv[1], sys.argv[2]
master, slave = pty.openpty()
p = subprocess.Popen([vxtb, "capture", "--frames", "3", "--out", out], stdout=subprocess.PIPE, stderr=slave)
os.close(slave)
err = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    err += chunk
stdout = p.stdout.read().decode()
code = p.wait()
text = err.decode()
problems = []
if code != 0:
    problems.append(f"exit {code}")
if not re.search(r"\] frames 3/3", text):
    problems.append("no frames count reaching 3/3")
if not re.search(r"\] files 3/3", text):
    problems.append("no files count reaching 3/3")
if not re.search(r"\r +\r$", text):
    problems.append("the bar is not cleared at the end")
if "[" in stdout or "\r" in stdout:
    problems.append("the bar reached standard output")
if problems:
    sys.exit("; ".join(problems) + f"\n--- stderr {text!r}\n--- stdout {stdout}")
