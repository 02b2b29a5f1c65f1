#!/bin/sh
# 64-bit file offsets in every 32-bit binary of the build: none of them may
# call the C library's 32-bit-offset file functions (fopen, open, stat,
# lseek, ...), whose files end at 2 GiB: a write beyond fails with "File too
# large" and an open or stat of a larger file with "Value too large".
# Built with _FILE_OFFSET_BITS=64 they call fopen64, open64, stat64, ...
#
# check_large_files.sh PATH...: ELF executables and shared libraries, or
# directories of them (every ELF file in it).
set -e
fail=0
checked=0
# The functions whose 32-bit forms glibc keeps beside the 64-bit ones.
narrow='^(fopen|freopen|tmpfile|open|openat|creat|stat|fstat|lstat|fstatat|__xstat|__fxstat|__lxstat|__fxstatat|lseek|llseek|fseeko|ftello|fgetpos|fsetpos|truncate|ftruncate|fallocate|posix_fallocate|pread|pwrite|preadv|pwritev|mmap|readdir|readdir_r|scandir|alphasort|glob|globfree|ftw|nftw|statfs|fstatfs|statvfs|fstatvfs|getdirentries|mkstemp|mkostemp|mkstemps|mkostemps|sendfile|lockf|posix_fadvise|getrlimit|setrlimit)$'
files=$(for p in "$@"; do if [ -d "$p" ]; then find "$p" -maxdepth 1 -type f; else echo "$p"; fi; done)
for f in $files; do
    case "$(od -An -c -N4 "$f" | tr -d ' ')" in
        177ELF) ;;
        *) continue ;;
    esac
    checked=$((checked + 1))
    bad=$(nm -D --undefined-only "$f" | awk '{print $2}' | grep '@GLIBC' | sed 's/@.*//' | grep -E "$narrow" || true)
    if [ -n "$bad" ]; then
        echo "$f calls 32-bit-offset file functions:" $bad
        fail=1
    fi
done
if [ "$checked" = 0 ]; then
    echo "no ELF binary among: $*"
    exit 1
fi
echo "$checked binaries checked"
exit $fail
