#!/usr/bin/env python3
"""vxtb --json read by Python's json module: each command prints one object
a line, with the facts its text shows.

    check_json.py OUTDIR VXTB [EMULATOR...]

With VXTB_DOCS naming docs/tool.md, every top-level key a command's object
holds must be in that command's row of the file's JSON table.
"""
import json
import os
import re
import subprocess
import sys

out_dir = sys.argv[1]
command = sys.argv[3:] + [sys.argv[2]]
failures = []
seen = {}  # command: the top-level keys its objects held


def run(*args, status=0):
    """Runs vxtb --json ARGS; returns the objects it printed, one per line."""
    p = subprocess.run(command + ["--json"] + list(args), capture_output=True, text=True, timeout=60)
    if p.returncode != status:
        failures.append(f"vxtb {' '.join(args)}: exit {p.returncode}, expected {status}\n{p.stderr}")
        return []
    objects = []
    for line in p.stdout.splitlines():
        try:
            objects.append(json.loads(line))
            seen.setdefault(objects[-1].get("command"), set()).update(objects[-1])
        except json.JSONDecodeError as e:
            failures.append(f"vxtb {' '.join(args)}: not JSON: {line!r} ({e})")
    return objects


def expect(what, actual, wanted):
    if actual != wanted:
        failures.append(f"{what}: {actual!r}, expected {wanted!r}")


# open: the board type after identification, the model, the bridge.
[o] = run("open", "--board", "4104", "--eeprom-code", "4105")
expect("open command", o["command"], "open")
expect("open boardType", o["boardType"], 4105)
expect("open hostBoardType", o["hostBoardType"], 4104)
expect("open model", o["model"], "VX_TB22")
expect("open bridge", o["bridge"], "plain")
expect("open revision", o["revision"], 4)
expect("open exit", o["exit"], 0)
[o] = run("open", "--board", "4202", "--revision", "3", status=1)
expect("open refused", (o["command"], o["exit"]), ("open", 1))
expect("open refused errors", o["errors"], ["InitImageBoard returned NULL: board type 4202, plain bridge revision 3"])
[o] = run("open", "--board", "4201")
expect("open 4201 model", o["model"], None)

# i2c: one object per command of a chain.
objs = run("i2c", "set", "0xba", "0x09", "0x80", "+", "i2c", "get", "0xba", "9")
expect("i2c chain", [o["command"] for o in objs], ["i2c set", "i2c get"])
expect("i2c get value", objs[1]["value"], 0x80)
expect("i2c get acked", objs[1]["acked"], True)
[o] = run("i2c", "get", "0x50", "0")
expect("i2c absent acked", o["acked"], False)
expect("i2c absent note", "7-bit address 0x50 is 0xa0" in o.get("note", ""), True)
[o] = run("i2c", "get", "0x50", "0", "--check-ack", status=2)
expect("i2c check-ack errors", o["errors"], ["Read failed"])
expect("i2c check-ack no value", "value" in o, False)
[o] = run("i2c", "dump", "0xa0", "--range", "0xfc-0xff")
expect("i2c dump values", [r["value"] for r in o["registers"]], [0xFF, 0xFF, 0xEF, 0xF9])
expect("i2c dump regs", [r["reg"] for r in o["registers"]], [0xFC, 0xFD, 0xFE, 0xFF])

# eeprom
objs = run("eeprom", "write", "5", "-123456", "+", "eeprom", "read", "5")
expect("eeprom write", (objs[0]["slot"], objs[0]["code"], objs[0]["result"]), (5, -123456, -123456))
expect("eeprom read", objs[1]["code"], -123456)
[o] = run("eeprom", "dump")
expect("eeprom dump slots", len(o["codes"]), 64)
expect("eeprom dump slot 63", o["codes"][63], 4102)

# signal: answers with units; the raw status word marked.
[o] = run("signal", "--board", "4201")
q = {e["key"]: e for e in o["queries"]}
expect("signal source", o["source"], "625i")
expect("signal lock", q["signalLock"]["answer"], 1)
expect("signal line frequency", (q["lineFrequency"]["answer"], q["lineFrequency"]["unit"]), (15625, "Hz"))
expect("signal field rate", (q["fieldRate"]["answer"], q["fieldRate"]["unit"]), (50, "fields/s"))
expect("signal decoder flag", q["decoderFlag"]["supported"], False)
[o] = run("signal", "--board", "4201", "--source", "none")
q = {e["key"]: e for e in o["queries"]}
expect("signal raw", (q["lineFrequency"]["raw"], q["lineFrequency"]["statusWord"]), (True, 0x20000000))
expect("signal raw unit", q["lineFrequency"]["unit"], None)
expect("signal times", all(isinstance(e["ms"], float) for e in o["queries"]), True)

# param: the three calls, the traffic, and a refusal's exit status.
[o] = run("param", "video", "brightness", "0x80")
expect("param", (o["param"], o["macro"], o["type"]), ("brightness", "VP_BRIGHTNESS", 2))
expect("param values", (o["value"], o["previous"], o["result"], o["new"]), (128, 139, 139, 128))
expect("param i2c", o["i2c"], ["0xba reg 0x09 = 0x80"])
expect("param commits", o["commits"], [])
[o] = run("param", "capture", "line-total", "1000", status=3)
expect("param refused", (o["result"], o["meaning"], o["exit"]), (-2, "refused", 3))
[o] = run("param", "video", "brightness")
expect("param query", (o["query"], o["previous"], o["new"]), (True, None, None))

# window
[o] = run("window", "--board", "4101", "--update")
expect("window calls", [(c["selector"], c["result"]) for c in o["calls"]], [(0, 1)])
expect("window commits", len(o["calls"][0]["commits"]), 4)
expect("window", o["window"], {"h": 130, "w": 768, "v": 37, "ht": 576, "low8": False})
expect("window sourceRect", o["sourceRect"], [0, 0, 768, 576])
expect("window videoOffset", o["videoOffset"], 0x002600A4)
[o] = run("window", "2", "--update", status=3)
expect("window refused", o["calls"][0]["refused"], True)

# capture: a minimal object.
png = os.path.join(out_dir, "json-frame.png")
if "PNG" in os.environ.get("VXTB_FEATURES", "PNG"):
    [o] = run("capture", "--out", png)
    expect("capture size", (o["width"], o["height"], o["format"]), (768, 576, "rgb24"))
    expect("capture frames", (o["frames"], o["framesRequested"]), (1, 1))
    expect("capture files", o["files"], [png])

# The discovery commands: i2c detect, every parameter, info.
[o] = run("i2c", "detect", "--board", "4101")
expect("i2c detect found", o["found"], [0xA0, 0xBA, 0xC0])
[o] = run("param", "video")
expect("param list", [p["param"] for p in o["params"]][:3], ["defaults", "input-source", "brightness"])
expect("param list brightness", o["params"][2]["value"], 139)
[o] = run("info", "--board", "4201")
expect("info parts", [k for k in o if k not in ("command", "exit")], ["open", "bus", "signal", "video", "capture", "window"])
expect("info bus", o["bus"]["found"], [0x98, 0xA0])

# capture: a .raw file and a field stream, each described.
raw = os.path.join(out_dir, "json-slots.raw")
[o] = run("capture", "--frames", "2", "--out", raw)
expect("capture raw", (o["raw"]["slots"], o["raw"]["slotBytes"], o["raw"]["pitch"]), (2, 1327104, 2304))
y4m = os.path.join(out_dir, "json-field.y4m")
[o] = run("capture", "--scan-mode", "0", "--out", y4m)
expect("capture stream aspect", (o["stream"]["height"], o["stream"]["sampleAspect"]), (268, "1:2"))

# boards
[o] = run("boards")
types = {b["type"]: b for b in o["boards"]}
# The family as the tool takes it from the simulator: the codes of the
# --board line of its help.
help_text = subprocess.run(command + ["help", "options"], capture_output=True, text=True, timeout=60).stdout
family = re.search(r"--board T +board type: ([0-9 ]+)\n", help_text)
expect("help options names the board types", family is not None, True)
family = [int(t) for t in family.group(1).split()] if family else []
expect("boards types", list(types), family)
for t, b in types.items():
    expect(f"boards {t} opens on a bridge", len(b["bridges"]) > 0, True)
    expect(f"boards {t} EEPROM first", b["chips"][0]["address"] if b["chips"] else None, 0xA0)
expect("boards 4101 chips", [c["address"] for c in types[4101]["chips"]], [0xA0, 0xBA, 0xC0])
expect("boards 4202 plain revisions", types[4202]["bridges"][0]["revisions"], [4])
expect("boards 4102 locks", types[4102]["locksTo"], ["625i", "525i"])

# A script: one object per command.
script = os.path.join(out_dir, "json.vxtb")
with open(script, "w") as f:
    f.write("--board 4105\nopen\neeprom read 63  # the type code\n")
objs = run("run", script)
expect("run objects", [(o["command"], o["exit"]) for o in objs], [("open", 0), ("eeprom read", 0)])
expect("run eeprom", objs[1]["code"], 4105)

# The JSON table of docs/tool.md names every key a command printed.
docs = os.environ.get("VXTB_DOCS")
if docs:
    text = open(docs).read().split("\n## JSON\n", 1)[1].split("\n## ", 1)[0]
    table = {}
    for row in re.findall(r"^\| (`.*?) \| (.*) \|$", text, re.M):
        for name in re.findall(r"`([^`]+)`", row[0]):
            table.setdefault(name, set()).update(re.findall(r"`([A-Za-z0-9]+)`", row[1]))
    for command, keys in sorted(seen.items(), key=lambda kv: str(kv[0])):
        missing = sorted(keys - {"command", "exit", "errors", "note"} - table.get(command, set()))
        if missing:
            failures.append(f"docs/tool.md's JSON table does not name {missing} of '{command}'")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("vxtb --json: all objects parsed and checked")
