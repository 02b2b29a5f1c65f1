#!/bin/bash
# Every case of the Linux build's module and simulator suites runs in the
# Windows build too, unless docs/windows-tests.md lists it under "What runs
# on Linux only" (the first column of its first table: Suite.Case, * allowed).
#   check_coverage.sh LINUX_BIN WINE_RUN WINDOWS_BIN DOC
# Exit 77 (skipped) when the Linux build is not there.
linux_bin=$1 wine_run=$2 windows_bin=$3 doc=$4

# --gtest_list_tests as Suite.Case, without instantiation prefix or parameter.
cases() {
    tr -d '\r' | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' |
        sed -E 's#^[^./]*/##; s#/[^.]*$##' | sort -u
}

for exe in module_tests sim_tests; do
    [ -x "$linux_bin/$exe" ] || { echo "no $linux_bin/$exe: build the linux-i386 preset first"; exit 77; }
done
linux=$(for exe in module_tests sim_tests; do "$linux_bin/$exe" --gtest_list_tests; done | cases)
windows=$(for exe in module_dll_tests module_linked_tests sim_tests; do
    "$wine_run" "$windows_bin/$exe.exe" --gtest_list_tests; done | cases)
[ -n "$windows" ] || { echo "the Windows suites list no cases"; exit 1; }
# The first column of the section's first table.
listed=$(sed -n '/^## What runs on Linux only/,/^## [^W]/p' "$doc" |
    awk '/^\|/ { in_table = 1; print; next } in_table { exit }' | cut -d'|' -f2 |
    grep -oE '`[A-Za-z0-9_]+\.[A-Za-z0-9_*]+`' | tr -d '`')

fail=0
while read -r name; do
    [ -n "$name" ] || continue
    covered=0
    for pattern in $listed; do
        # shellcheck disable=SC2053 # the pattern is a glob on purpose
        [[ $name == $pattern ]] && { covered=1; break; }
    done
    [ $covered = 1 ] || { echo "runs on Linux only, not listed in $doc: $name"; fail=1; }
done < <(comm -23 <(echo "$linux") <(echo "$windows"))
for pattern in $listed; do
    matched=0
    while read -r name; do
        # shellcheck disable=SC2053
        [[ $name == $pattern ]] && { matched=1; break; }
    done <<<"$linux"
    [ $matched = 1 ] || { echo "$doc lists $pattern, which names no Linux case"; fail=1; }
done
[ $fail = 0 ] && echo "$(echo "$linux" | wc -l) Linux tests (a parameterised one once): all but the listed exceptions run under wine"
exit $fail
