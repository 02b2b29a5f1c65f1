#!/bin/sh
# The module's binary contract on Linux: it exports exactly the fourteen
# entry points and, beyond the C library, needs exactly the eight platform
# functions, left for whatever platform library the host links.
#
# check_exports.sh LIB [sanitized]: in a sanitizer build the library also
# needs the sanitizer runtimes, which supply the C library functions they
# intercept (those imports carry no C library version tag then) and the
# instrumentation's hooks; the contract is checked on what remains.
set -e
LIB="$1"
SANITIZED="$2"
fail=0

# expect_list WHAT GOT WANTED: prints how a symbol list differs from the
# wanted one, and marks the check failed.
expect_list() {
    [ "$2" = "$3" ] && return 0
    echo "$1 list differs:"; printf '%s\n' "$2" | diff -u - /dev/fd/3 3<<EOF2 || true
$3
EOF2
    fail=1
}

# Symbols the sanitizer runtimes the library needs define.
runtime_symbols() {
    ldd "$LIB" | awk '$1 ~ /^lib(asan|ubsan)\.so/ {print $3}' | while read -r rt; do
        nm -D --defined-only "$rt" | awk '{print $3}' | sed 's/@.*//'
    done | sort -u
}

exports=$(nm -D --defined-only "$LIB" | awk '$2 ~ /^[TWDBRV]$/ {print $3}' | sed 's/@.*//' | sort)
want_exports=$(printf '%s\n' CaptureSingleTo ExitImageBoard GetCaptureStatus GetSignalParam \
    InitImageBoard ReadProtCode ReceiveI2CByte SendI2CByte SetCaptureParam SetTargetRect \
    SetVideoParam StopCapture WaitSignalEvent WriteProtCode | sort)
expect_list export "$exports" "$want_exports"

# Undefined symbols without a C library version tag must be the platform's.
imports=$(nm -D --undefined-only "$LIB" | awk '{print $2}' | grep -v '@' | grep -v '^_' | sort)
if [ "$SANITIZED" = sanitized ]; then
    imports=$(printf '%s\n' "$imports" | comm -23 - /dev/fd/3 3<<EOF2
$(runtime_symbols)
EOF2
)
fi
want_imports=$(printf '%s\n' GetTickCountVx Mem_ReadMapReg Mem_WriteMapReg PCI_Input32 \
    PCI_Output32 SetIRQNum SleepMicro SleepVx | sort)
expect_list import "$imports" "$want_imports"

# Nothing but the C library besides (no C++ runtime for a host to carry).
needed=$(objdump -p "$LIB" | awk '$1 == "NEEDED" {print $2}' | sort | tr '\n' ' ')
if [ "$SANITIZED" = sanitized ]; then
    # The runtimes and the maths library their link brings.
    needed=$(printf '%s' "$needed" | tr ' ' '\n' | grep -v -E '^lib(asan|ubsan)\.so|^libm\.so' | tr '\n' ' ')
fi
case "$needed" in
    "libc.so.6 ") ;;
    *) echo "unexpected libraries needed: $needed"; fail=1 ;;
esac

[ $fail -eq 0 ] && echo "exports: 14, platform imports: 8, needs: $needed"
exit $fail
