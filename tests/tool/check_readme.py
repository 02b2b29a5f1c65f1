#!/usr/bin/env python3
"""Builds and runs the README's C programs with the README's own command line.

    check_readme.py README.md SOURCE_DIR BUILD_DIR

Each ```c block that holds a main() is written to host.c in a scratch
directory, where include/, sim/include/ and build/linux-i386/lib lead to
the source and build trees, and the first ```sh block that compiles
host.c is run there as it stands; the program must then exit 0. In a
sanitizer build VX_HOST_PRELOAD names the runtimes the program is run with.
Each program must also be one of examples/*.c (after that file's opening
comment): the Windows zip ships those as its examples.
"""
import os
import re
import subprocess
import sys
import tempfile

readme, source_dir, build_dir = sys.argv[1:4]
text = open(readme).read()
blocks = re.findall(r"^```(\w*)\n(.*?)^```", text, re.S | re.M)
programs = [body for lang, body in blocks if lang == "c" and re.search(r"\bint main\(", body)]
commands = [body for lang, body in blocks if lang == "sh" and "host.c" in body and "vxbus-vfio" not in body]
# The programs on a real board (vxvfio.h) build with the command line that
# links the VFIO platform, and run on the fake kernel (vfio/fake) preloaded,
# with the board of the README at its address.
vfio_commands = [body for lang, body in blocks if lang == "sh" and "host.c" in body and "vxbus-vfio" in body]
VFIO_FAKE = {"LD_PRELOAD": os.path.join(build_dir, "lib", "libvxvfio-fake.so"), "VXVFIO_FAKE": "0000:03:00.0=4102"}
if not programs or not commands:
    sys.exit(f"{readme}: no C program or no command line that builds host.c")

failures = []
examples = {}
for name in sorted(os.listdir(os.path.join(source_dir, "examples"))):
    body = open(os.path.join(source_dir, "examples", name)).read()
    examples[re.sub(r"\A/\*.*?\*/\n", "", body, count=1, flags=re.S)] = name
for i, program in enumerate(programs, 1):
    if program not in examples:
        failures.append(f"program {i} is none of examples/*.c ({', '.join(examples.values())})")
with tempfile.TemporaryDirectory(prefix="vxtb-readme-") as work:
    os.symlink(os.path.join(source_dir, "include"), os.path.join(work, "include"))
    os.makedirs(os.path.join(work, "sim"))
    os.makedirs(os.path.join(work, "vfio"))
    os.symlink(os.path.join(source_dir, "vfio", "include"), os.path.join(work, "vfio", "include"))
    os.symlink(os.path.join(source_dir, "sim", "include"), os.path.join(work, "sim", "include"))
    os.makedirs(os.path.join(work, "build", "linux-i386"))
    os.symlink(os.path.join(build_dir, "lib"), os.path.join(work, "build", "linux-i386", "lib"))
    for i, program in enumerate(programs, 1):
        with open(os.path.join(work, "host.c"), "w") as f:
            f.write(program)
        vfio = '"vxvfio.h"' in program
        if vfio and not vfio_commands:
            failures.append(f"program {i} uses vxvfio.h and no command line links -lvxbus-vfio")
            continue
        command = vfio_commands[0] if vfio else commands[0]
        build = subprocess.run(["sh", "-c", command], cwd=work, capture_output=True, text=True, timeout=120)
        if build.returncode != 0:
            failures.append(f"program {i} does not build with\n{command}{build.stdout}{build.stderr}")
            continue
        env = dict(os.environ)
        if vfio:
            env.update(VFIO_FAKE)
        if env.get("VX_HOST_PRELOAD"):  # a sanitizer build's runtimes, for the program only
            env["LD_PRELOAD"] = env["VX_HOST_PRELOAD"] + (" " + VFIO_FAKE["LD_PRELOAD"] if vfio else "")
        run = subprocess.run(["./host"], cwd=work, capture_output=True, text=True, timeout=60, env=env)
        print(f"program {i}: {run.stdout.strip()}")
        if run.returncode != 0:
            failures.append(f"program {i} exits {run.returncode}\n{run.stdout}{run.stderr}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(programs)} README programs build with the README's command line and run")
