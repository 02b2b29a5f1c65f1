#!/usr/bin/env python3
"""The vxtb man page and help as a reader sees them.

    check_man.py VXTB MAN_PAGE

- groff renders the page without a warning;
- at 78 and 80 columns (man on an 80-column terminal lays it out at 78) no
  line is wider, and no word is broken across lines (no line ends in a
  letter or digit followed by '-');
- it has COMMANDS with a subsection for every command of 'vxtb --help',
  EXAMPLES, EXIT STATUS and ENVIRONMENT;
- every example's vxtb command (the part before a '|') runs and exits 0;
- the tool's own help, main and every command's, group's, 'options' and
  'faults', fits in 79 columns, and 'faults' describes every fault the
  simulator has.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

vxtb, page = (os.path.abspath(a) for a in sys.argv[1:3])
failures = []


def render(width):
    out = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", f"-rLL={width}n", page],
                         capture_output=True, text=True, check=True)
    return out.stdout


warnings = subprocess.run(["groff", "-man", "-Tascii", "-ww", "-z", page], capture_output=True, text=True)
if warnings.stderr.strip():
    failures.append(f"groff warns:\n{warnings.stderr}")

for width in (78, 80):
    lines = render(width).splitlines()
    for i, line in enumerate(lines):
        if len(line) > width:
            failures.append(f"at {width} columns, line {i + 1} is {len(line)} wide: {line}")
        if re.search(r"[A-Za-z0-9]-$", line) and i + 1 < len(lines) and re.match(r"\s*[A-Za-z0-9]", lines[i + 1]):
            failures.append(f"at {width} columns, a word is broken at line {i + 1}: {line.strip()} / "
                            f"{lines[i + 1].strip()}")

text = render(80)
sections = re.findall(r"^([A-Z][A-Z ]+)$", text, re.M)
for want in ("COMMANDS", "EXAMPLES", "EXIT STATUS", "ENVIRONMENT"):
    if want not in sections:
        failures.append(f"no {want} section (sections: {', '.join(sections)})")

main_help = subprocess.run([vxtb, "--help"], capture_output=True, text=True).stdout
commands = []
listing = main_help.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
for line in listing.splitlines():
    words = line[2:30].split()  # the name column, as cmake/vxtb-man.sh reads it
    if line.startswith("  ") and not line.startswith("   ") and words:
        commands.append(" ".join(words[:2]) if len(words) > 1 and re.fullmatch(r"[a-z0-9]+", words[1]) else words[0])
roff = open(page).read()
for c in commands:
    if f".SS {c}\n" not in roff:
        failures.append(f"COMMANDS has no subsection for '{c}'")

examples = re.findall(r"^\.B (vxtb .*)$", roff.split(".SH EXAMPLES", 1)[-1].split(".SH ", 1)[0], re.M)
if not examples:
    failures.append("EXAMPLES shows no command")
with tempfile.TemporaryDirectory(prefix="vxtb-man-") as work:
    for example in examples:
        line = example.replace("\\-", "-").split("|")[0]
        argv = shlex.split(line)
        run = subprocess.run([vxtb] + argv[1:], cwd=work, capture_output=True, timeout=120)
        if run.returncode != 0:
            failures.append(f"the example '{line.strip()}' exits {run.returncode}: {run.stderr.decode()[:300]}")

groups = sorted({c.split()[0] for c in commands if " " in c})
for topic in [[]] + [c.split() for c in commands] + [[g] for g in groups] + [["options"], ["faults"]]:
    out = subprocess.run([vxtb, "help"] + topic, capture_output=True, text=True)
    if out.returncode != 0:
        failures.append(f"vxtb help {' '.join(topic)} exits {out.returncode}")
    if topic == ["faults"] and "(see docs/faults.md)" in out.stdout:
        failures.append("vxtb help faults: a fault of the simulator without its row in tools/faults.cpp")
    for line in out.stdout.splitlines():
        if len(line) > 79:
            failures.append(f"vxtb help {' '.join(topic)}: {len(line)} columns: {line}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"man page: {len(commands)} commands, {len(examples)} examples run; help within 79 columns")
