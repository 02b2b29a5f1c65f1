#!/bin/sh
# The Windows binaries' contract, read from their PE export and import
# tables:
#   vxtb23.dll  exports exactly the fourteen entry points, undecorated;
#               imports exactly the eight platform calls from vxbus.dll and
#               otherwise only system DLLs (the compiler runtime is linked in)
#   vxbus.dll   exports the eight calls, undecorated, and every vxsim_*
#               call vxsim.h declares, nothing else; imports system DLLs only
#   vxtb.exe    imports the two DLLs above and system DLLs only
#   lib/*.def   the kit's module-definition file of each DLL names every
#               export it has, stdcall ones with their @N (the import
#               libraries of other toolchains are made from it)
# usage: check_pe.sh OBJDUMP BIN_DIR VXSIM_H LIB_DIR
set -e
OBJDUMP="$1"
BIN="$2"
VXSIM_H="$3"
LIB="$4"
fail=0

# What every Windows has; a host folder need not carry these.
system_dlls="kernel32.dll user32.dll msvcrt.dll winmm.dll"

exports() {
    "$OBJDUMP" -p "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
        on && /^\t\[ *[0-9]+\] / {print $3; next} on {on = 0}' | sort
}
# "dll name" per imported function, the DLL name in lower case.
imports() {
    "$OBJDUMP" -p "$1" | awk '/^\tDLL Name: / {dll = tolower($3); next}
        dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +/ {print dll, $3; next}
        /^$/ {dll = ""}' | sort
}
dlls() { imports "$1" | awk '{print $1}' | sort -u; }
from() { imports "$1" | awk -v d="$2" '$1 == d {print $2}' | sort; }
words() { printf '%s\n' "$@" | sort; }

differs() { # what, got, want
    if [ "$2" != "$3" ]; then
        echo "$1 differs (- got, + want):"
        printf '%s\n' "$2" > /tmp/check_pe.$$.got
        printf '%s\n' "$3" | diff -u /tmp/check_pe.$$.got - | tail -n +3 || true
        rm -f /tmp/check_pe.$$.got
        fail=1
    fi
}
only_dlls() { # binary, allowed...
    bin="$1"; shift
    for d in $(dlls "$bin"); do
        case " $* " in
            *" $d "*) ;;
            *) echo "$(basename "$bin") imports from $d, which a host folder would lack"; fail=1 ;;
        esac
    done
}

platform_calls=$(words GetTickCountVx Mem_ReadMapReg Mem_WriteMapReg PCI_Input32 PCI_Output32 \
    SetIRQNum SleepMicro SleepVx)

# ---- vxtb23.dll
dll="$BIN/vxtb23.dll"
differs "vxtb23.dll exports" "$(exports "$dll")" "$(words CaptureSingleTo ExitImageBoard \
    GetCaptureStatus GetSignalParam InitImageBoard ReadProtCode ReceiveI2CByte SendI2CByte \
    SetCaptureParam SetTargetRect SetVideoParam StopCapture WaitSignalEvent WriteProtCode)"
differs "vxtb23.dll imports from vxbus.dll" "$(from "$dll" vxbus.dll)" "$platform_calls"
for f in GetPrivateProfileIntA GlobalAlloc GlobalFree Sleep; do
    from "$dll" kernel32.dll | grep -qx "$f" || { echo "vxtb23.dll does not import $f from KERNEL32"; fail=1; }
done
differs "vxtb23.dll imports from USER32" "$(from "$dll" user32.dll)" "SetRect"
only_dlls "$dll" vxbus.dll $system_dlls
module_dlls=$(dlls "$dll" | tr '\n' ' ')

# ---- vxbus.dll
sim="$BIN/vxbus.dll"
declared=$(sed -n 's/^VXSIM_API .*[ *]\(vxsim_[a-z0-9_]*\)(.*/\1/p' "$VXSIM_H" | sort)
differs "vxbus.dll exports" "$(exports "$sim")" "$(printf '%s\n' $platform_calls $declared | sort)"
only_dlls "$sim" $system_dlls

# ---- vxtb.exe
only_dlls "$BIN/vxtb.exe" vxtb23.dll vxbus.dll $system_dlls

# ---- the kit's .def files: the names after EXPORTS, @N dropped
def_names() { sed -n '/^EXPORTS/,$ { /^EXPORTS/d; s/^[ \t]*\([A-Za-z0-9_]*\).*/\1/p; }' "$1" | sort; }
differs "lib/vxtb23.def against vxtb23.dll's exports" "$(def_names "$LIB/vxtb23.def")" "$(exports "$dll")"
differs "lib/vxbus.def against vxbus.dll's exports" "$(def_names "$LIB/vxbus.def")" "$(exports "$sim")"
stdcall=$(grep -c '@[0-9]' "$LIB/vxbus.def" || true)
[ "$stdcall" -eq 8 ] || { echo "lib/vxbus.def: $stdcall names with @N, want the 8 platform calls"; fail=1; }
stdcall=$(grep -c '@[0-9]' "$LIB/vxtb23.def" || true)
[ "$stdcall" -eq 14 ] || { echo "lib/vxtb23.def: $stdcall names with @N, want the 14 entry points"; fail=1; }

if [ $fail -eq 0 ]; then
    echo "vxtb23.dll: exports 14, imports the 8 platform calls from vxbus.dll; DLLs: $module_dlls"
    echo "vxbus.dll: exports 8 platform calls + $(printf '%s\n' $declared | wc -l) vxsim_* calls; DLLs: $(dlls "$sim" | tr '\n' ' ')"
    echo "vxtb.exe: DLLs: $(dlls "$BIN/vxtb.exe" | tr '\n' ' ')"
    echo "lib/vxtb23.def, lib/vxbus.def: every export of their DLL"
fi
exit $fail
