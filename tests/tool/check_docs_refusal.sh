#!/bin/sh
# check_docs.py --write leaves a file alone when its commands cannot run:
# a vxtb that the shell cannot execute would otherwise write its
# complaint over every documented output.
#   check_docs_refusal.sh PYTHON CHECK_DOCS SOURCE_DIR OUT_DIR
python=$1 checker=$2 source=$3 out=$4
mkdir -p "$out/unrunnable" || exit 1
printf '#!/bin/sh\nexec /nonexistent/vxtb "$@"\n' >"$out/unrunnable/vxtb" && chmod +x "$out/unrunnable/vxtb" || exit 1
printf '# Example\n\n```\n$ vxtb --version\nvxtb 1.0\n```\n' >"$out/example.md" || exit 1
cp "$out/example.md" "$out/example.orig" || exit 1
if "$python" "$checker" "$out/example.md" "$out/unrunnable" "$source" --write; then
    echo "check_docs.py --write accepted a vxtb that cannot run"
    exit 1
fi
if ! cmp -s "$out/example.md" "$out/example.orig"; then
    echo "check_docs.py --write changed the file:"
    cat "$out/example.md"
    exit 1
fi
echo "check_docs.py --write refused, the file unchanged"
