#!/usr/bin/env python3
"""Runs the examples of a Markdown file and compares their output.

    check_docs.py FILE.md VXTB_DIR SOURCE_DIR [--write]

--write replaces each differing output that has no "..." with the actual one
(the way to update the file after a change of the tool); the rest it lists.
It writes nothing when a command could not run at all (the shell found no
such program or could not execute it: exit status 126 or 127), since the
shell's complaint would replace the documented output; VXTB_DIR must hold
an executable vxtb (a relative VXTB_DIR is taken from the current
directory).

A fenced block whose first line starts with "$ " is a session: each "$ "
line is a command, the lines up to the next one its output (stdout and
stderr as a terminal shows them). The commands of a block run in order in
one shell, in a scratch directory holding docs/examples, with VXTB_DIR first
on PATH. Output lines "..." stand for any number of lines; wall-clock times
("N ms wall") are not compared, simulated ones are. Blocks that run
anything but vxtb, echo, cat and grep are left out and listed.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

RUNNABLE = {"vxtb", "echo", "cat", "grep"}
# What changes from run to run: wall-clock times, and host memory addresses
# (which are bus addresses in the simulator).
VARYING = [(re.compile(r"[0-9.]+ ms wall"), "N ms wall"), (re.compile(r"bus address 0x[0-9A-Fa-f]+"), "bus address N")]


def sessions(path):
    """(line number, [(command, [expected lines])]) for each session block."""
    blocks, block, start, inside = [], None, 0, False
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("```"):
                if inside and block:
                    blocks.append((start, block))
                inside, block, start = not inside, None, n
                continue
            if not inside:
                continue
            if line.startswith("$ "):
                block = block or []
                block.append((line[2:], [], n))
            elif block is not None:
                block[-1][1].append(line)
    return blocks


def normal(line):
    line = line.rstrip()
    for pattern, text in VARYING:
        line = pattern.sub(text, line)
    return line


def matches(expected, actual):
    """True when actual fits expected, "..." matching any run of lines."""
    memo = {}

    def at(i, j):
        if (i, j) in memo:
            return memo[i, j]
        if i == len(expected):
            r = j == len(actual)
        elif expected[i] == "...":
            r = any(at(i + 1, k) for k in range(j, len(actual) + 1))
        else:
            r = j < len(actual) and normal(expected[i]) == normal(actual[j]) and at(i + 1, j + 1)
        memo[i, j] = r
        return r

    return at(0, 0)


def run_block(commands, vxtb_dir, source_dir):
    work = tempfile.mkdtemp(prefix="vxtb-docs-")
    try:
        shutil.copytree(os.path.join(source_dir, "docs", "examples"), os.path.join(work, "docs", "examples"))
        script = ["__st=0", "mark() { printf '@@vxtb-doc-%s@@\\n' \"$1\"; return $__st; }"]
        for i, (command, _) in enumerate(commands):
            script.append(f"mark {i}; {{ {command}\n}} 2>&1; __st=$?; printf '@@vxtb-doc-status-%s@@\\n' $__st")
        env = dict(os.environ, PATH=vxtb_dir + os.pathsep + os.environ["PATH"])
        p = subprocess.run(["sh", "-c", "\n".join(script)], cwd=work, env=env, capture_output=True, text=True,
                           timeout=300)
        outputs, statuses, current = [], [], None
        for line in p.stdout.split("\n"):
            m = re.fullmatch(r"@@vxtb-doc-(\d+)@@", line)
            status = re.fullmatch(r"@@vxtb-doc-status-(\d+)@@", line)
            if m:
                current = []
                outputs.append(current)
            elif status:
                statuses.append(int(status.group(1)))
            elif current is not None:
                current.append(line)
        for out in outputs:
            if out and out[-1] == "":
                out.pop()
        return outputs, statuses
    finally:
        shutil.rmtree(work)


def main():
    path, vxtb_dir, source_dir = sys.argv[1:4]
    vxtb_dir, source_dir = os.path.abspath(vxtb_dir), os.path.abspath(source_dir)
    write = "--write" in sys.argv[4:]
    if not os.access(os.path.join(vxtb_dir, "vxtb"), os.X_OK) and not os.access(
            os.path.join(vxtb_dir, "vxtb.exe"), os.X_OK):
        print(f"check_docs.py: no executable vxtb in {vxtb_dir}")
        sys.exit(2)
    failures, checked, skipped, replacements, unrun = [], 0, [], [], []
    for start, commands in sessions(path):
        if not all(w in RUNNABLE for c, _, _ in commands for w in re.findall(r"(?:^|[;|]\s*)(\S+)", c)):
            skipped.append(f"{path}:{start}: {commands[0][0]}")
            continue
        outputs, statuses = run_block([(c, e) for c, e, _ in commands], vxtb_dir, source_dir)
        for (command, expected, at), actual, status in zip(commands, outputs, statuses + [0] * len(commands)):
            checked += 1
            if status in (126, 127):
                unrun.append(f"{path}:{at}: $ {command}: could not run (exit {status}): " + " ".join(actual)[:200])
            if matches(expected, actual):
                continue
            if write and "..." not in expected:
                replacements.append((at, len(expected), actual))
                continue
            failures.append(f"{path}:{at}: $ {command}\n--- documented\n" + "\n".join(expected) +
                            "\n--- actual\n" + "\n".join(actual) + "\n---")
    if unrun:
        print("\n".join(unrun))
        print(f"{len(unrun)} documented commands could not run" + (": nothing written" if write else ""))
        sys.exit(1)
    if replacements:
        with open(path) as f:
            lines = f.read().split("\n")
        for at, count, actual in sorted(replacements, reverse=True):
            lines[at:at + count] = [a.rstrip() for a in actual]
        with open(path, "w") as f:
            f.write("\n".join(lines))
        print(f"rewrote {len(replacements)} outputs in {path}")
    for s in skipped:
        print(f"not run: {s}")
    if failures:
        print("\n".join(failures))
        print(f"{len(failures)} of {checked} documented commands differ from the binary")
        sys.exit(1)
    print(f"{checked} documented commands give the documented output")


main()
