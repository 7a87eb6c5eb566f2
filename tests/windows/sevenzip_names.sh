#!/bin/sh
# The Windows 7-Zip built for the installer, run under Wine with the installer's own arguments
# (and -bb1, so that every name is printed however short the extraction is):
# file names with Romanian letters must come out of its output exactly (UTF-8), and they come
# out garbled without the switch that asks for UTF-8, which shows the check can fail.
#   sevenzip_names.sh <wine> <7za.exe> <work folder>
wine="$1"; sevenzip="$2"; work="$3"
name="țară și ăîâ ș.dat"
rm -rf "$work" && mkdir -p "$work/source" || exit 1
head -c 300000 /dev/urandom > "$work/source/$name"
(cd "$work/source" && 7zz a -bd -y ../names.7z . >/dev/null) || exit 1
archive=$("$wine" winepath -w "$work/names.7z" 2>/dev/null)
out=$("$wine" winepath -w "$work/out" 2>/dev/null)
passed=0; failed=0
with=$("$wine" "$sevenzip" x "$archive" "-o$out" -y -bsp1 -sccUTF-8 -bb1 </dev/null 2>&1)
if printf '%s' "$with" | grep -qF -- "- $name" && [ -f "$work/out/$name" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "with -sccUTF-8 the name did not come out whole:"; printf '%s\n' "$with" | tail -5
fi
without=$("$wine" "$sevenzip" x "$archive" "-o$out" -y -bsp1 -bb1 </dev/null 2>&1)
if printf '%s' "$without" | grep -qF -- "$name"; then
  failed=$((failed + 1)); echo "without the switch the name came out whole too: the check shows nothing"
else
  passed=$((passed + 1))
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
