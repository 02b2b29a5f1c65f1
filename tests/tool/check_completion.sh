#!/bin/bash
# The bash completion of vxtb, asked as bash asks it: COMP_WORDS and
# COMP_CWORD set, the completion function called, COMPREPLY read.
#   check_completion.sh COMPLETION_FILE VXTB_DIR

completion=$1
export PATH="$2:$PATH"
. /usr/share/bash-completion/bash_completion
. "$completion"
failures=0

# expect "WORDS..." WANTED...: completing the last word gives (at least) WANTED.
expect() {
    local line=$1
    shift
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _vxtb
    local want
    for want in "$@"; do
        if [[ " ${COMPREPLY[*]} " != *" $want "* ]]; then
            echo "completing '$line': no '$want' in: ${COMPREPLY[*]}"
            failures=$((failures + 1))
        fi
    done
}

expect "vxtb " open i2c eeprom signal param window capture run boards help
expect "vxtb i2c " get set dump
expect "vxtb param v" video
expect "vxtb --bo" --board
expect "vxtb open --board 41" 4101 4105
expect "vxtb open --board 42" 4201 4202
expect "vxtb open --bridge " plain probed
expect "vxtb i2c get 0xba 0 --" --check-ack --7bit --board --json --help
expect "vxtb i2c get 0xba 0 -" -y -h --7bit
expect "vxtb i2c dump 0xba --r" --range --real-time
expect "vxtb open + i2c " get set dump
expect "vxtb help " options i2c
expect "vxtb run --keep" --keep-going
expect "vxtb capture --format g" gray8 gray10
# After leading options, in help, for parameter and fault names.
expect "vxtb --board 4105 " open i2c info capture
expect "vxtb --board 4105 --json i2c " get set dump detect
expect "vxtb --trace=t.txt i2c d" dump detect
expect "vxtb help i2c " get set dump detect
expect "vxtb help " options faults info
expect "vxtb param video b" brightness
expect "vxtb --board 4201 param capture " scan-mode line-total defaults
expect "vxtb open --fault chip-" chip-absent: chip-nack:
expect "vxtb open --fault sda" sda-stuck-low sda-stuck-high
expect "vxtb capture --marker " on off
expect "vxtb capture --continuous --o" --out

if ((failures)); then
    exit 1
fi
echo "vxtb bash completion: all cases complete"
