#!/bin/sh
# Makes the vxtb man page with help2man from the tool's own help: the main
# help (commands, shared options, exit status), then every command's help
# as a section of its own.
#   vxtb-man.sh VXTB OUT.1
set -e
vxtb=$1
out=$2
include=$out.include
{
    echo "[COMMANDS]"
    "$vxtb" --help | sed -n '/^Commands:/,/^$/p' | sed '1d;/^$/d' | cut -c3-30 |
        awk '{ name = $1; if ($2 ~ /^[a-z0-9]+$/) name = name " " $2; print name }' |
        while read -r command; do
            echo ".SS $command"
            echo ".nf"
            # roff: backslashes and leading dots or quotes would be requests.
            "$vxtb" help $command | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
            echo ".fi"
        done
    echo "[SEE ALSO]"
    echo "docs/tool.md and docs/simulator.md in the vxtb23 sources."
} >"$include"
help2man --no-info --no-discard-stderr --section 1 \
    --name "drive a simulated VX frame grabber through the vxtb23 module" \
    --include "$include" --output "$out" "$vxtb"
rm -f "$include"
