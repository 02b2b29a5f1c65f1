#!/bin/sh
# Makes the vxtb man page with help2man from the tool's own help: the main
# help (commands, shared options), every command's help as a section of its
# own, EXAMPLES, and EXIT STATUS and ENVIRONMENT from the main help's last
# blocks. Help text is turned into man markup (paragraphs filled, option
# lines as tagged paragraphs, hyphenation off), so that it reads at any
# width without a word broken across lines.
#   vxtb-man.sh VXTB OUT.1
set -e
vxtb=$1
out=$2
include=$out.include
work=$out.d
rm -rf "$work"
mkdir -p "$work"

# help2man reads the main help without its exit status and environment,
# which become sections of their own.
cat >"$work/vxtb" <<WRAP
#!/bin/sh
case "\$1" in
    --help) "$vxtb" --help | sed '/^Exit status:/,\$d' ;;
    *) exec "$vxtb" "\$@" ;;
esac
WRAP
chmod +x "$work/vxtb"

# Help text to man markup: "  HEAD  text" lines (options, values) and their
# continuation lines indented under the text become .TP paragraphs, other
# lines are filled text, a blank line starts a paragraph.
to_man() {
    awk '
    function esc(s) { gsub(/\\/, "\\e", s); sub(/^[.'"'"']/, "\\\\\\&&", s); return s }
    function opt(s) { s = esc(s); gsub(/-/, "\\-", s); return s }
    /^Usage: / { print ".PP"; print ".B " esc(substr($0, 8)); next }
    /^$/ { print ".PP"; tagged = 0; next }
    /^     +[^ ]/ && tagged { sub(/^ +/, ""); print esc($0); next }
    /^  [^ ]/ {
        line = substr($0, 3)
        gap = index(line, "  ")
        if (gap > 0) { head = substr(line, 1, gap - 1); text = substr(line, gap); sub(/^ +/, "", text) }
        else { head = line; text = "" }
        print ".TP"; print ".B " opt(head)
        if (text != "") print esc(text)
        tagged = 1; next
    }
    { tagged = 0; print esc($0) }'
}

block() { # the main help block that starts with the line $1, without it
    "$vxtb" --help | sed -n "/^$1\$/,/^\$/p" | sed '1d;/^$/d'
}

{
    echo "[COMMANDS]"
    "$vxtb" --help | sed -n '/^Commands:/,/^$/p' | sed '1d;/^$/d' | cut -c3-30 |
        awk 'NF { name = $1; if ($2 ~ /^[a-z0-9]+$/) name = name " " $2; print name }' |
        while read -r command; do
            echo ".SS $command"
            "$vxtb" help $command | to_man
        done
    echo "[EXAMPLES]"
    sed -n 's/^#: //p' "$0" | while IFS='|' read -r what line; do
        echo ".TP"
        echo ".B $(printf '%s' "$line" | sed 's/-/\\-/g')"
        echo "$what"
    done
    echo "[EXIT STATUS]"
    block "Exit status:" | to_man
    echo "[ENVIRONMENT]"
    block "Environment:" | to_man
    echo "[SEE ALSO]"
    echo "docs/tool.md (the tool), docs/faults.md (the hardware faults) and"
    echo "docs/host-obligations.md, installed in share/doc/vxtb23; docs/simulator.md in"
    echo "the vxtb23 sources."
} >"$include"
help2man --no-info --no-discard-stderr --section 1 \
    --name "drive a simulated VX frame grabber through the vxtb23 module" \
    --include "$include" --output "$out.tmp" "$work/vxtb"
# No hyphenation, no break after a word's own hyphen, ragged right: a word
# is never broken across lines.
sed '/^\.TH /a .nh\n.ad l\n.cflags 0 -' "$out.tmp" >"$out"
rm -rf "$include" "$out.tmp" "$work"

# The examples (each is run by the test tool.man_page): WHAT|COMMAND LINE
#: Open a 4105 on the probed bridge and show what open found.|vxtb open --board 4105 --bridge probed
#: Write a decoder register and read it back, on one board.|vxtb i2c set 0xba 0x09 0x80 + i2c get 0xba 0x09
#: The EEPROM as i2cdump shows a chip.|vxtb i2c dump 0xa0
#: Which addresses answer on the bus, as i2cdetect shows them.|vxtb i2c detect
#: Every video parameter with its value and range.|vxtb param video
#: Everything about one board.|vxtb info --board 4201
#: Capture a frame of a 525-line signal and write it as PNG.|vxtb capture --source 525i --out frame.png
#: Stream 100 frames as YUV4MPEG2 into ffplay.|vxtb capture --continuous 100 --out - | ffplay -
#: See the module meet a data line shorted low.|vxtb open --fault sda-stuck-low --trace -
