"""Every vxtb command has a case through the VFIO platform (tool.vfio.*).

  check_vfio_commands.py VXTB CASES

CASES holds the argument lists of the tool.vfio cases, one a line, words
separated by '|'. The commands are those vxtb --help lists. A command that
no case runs fails the check by name: a new command needs a VFIO case.
"""
import re
import subprocess
import sys

vxtb, cases_file = sys.argv[1], sys.argv[2]
help_text = subprocess.run([vxtb, "--help"], capture_output=True, text=True, check=True).stdout
section = help_text.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
commands = []
for line in section.splitlines():
    usage = re.split(r"\s{2,}", line.strip())[0]  # the command and its arguments, before the summary
    words = []
    for w in usage.split():
        if not re.fullmatch(r"[a-z][a-z0-9]*", w):
            break
        words.append(w)
    if words:
        commands.append(words)
cases = [c.strip().split("|") for c in open(cases_file) if c.strip()]


def runs(case, words):
    return any(case[i:i + len(words)] == words for i in range(len(case) - len(words) + 1))


missing = [" ".join(w) for w in commands if not any(runs(c, w) for c in cases)]
if len(commands) < 10:
    sys.exit("only %d commands found in vxtb --help" % len(commands))
if missing:
    sys.exit("no tool.vfio case runs: " + ", ".join(missing))
print("%d commands, each with a VFIO case" % len(commands))
