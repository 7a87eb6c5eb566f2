#!/bin/sh
# Runs one group of the Windows tests under Wine. When Wine itself could not start the program
# (no closing "N passed, N failed" line: the wineserver was still going down, say), it tries
# again, twice at most; a test that ran and failed is never run again.
wine="$1"; exe="$2"; group="$3"
for attempt in 1 2 3; do
  output=$("$wine" "$exe" "$group" 2>&1)
  status=$?
  if printf '%s\n' "$output" | grep -qE '[0-9]+ passed, [0-9]+ failed'; then
    printf '%s\n' "$output"
    exit $status
  fi
  echo "Wine did not run the tests (attempt $attempt, exit $status):" >&2
  printf '%s\n' "$output" | tail -5 >&2
  sleep 1
done
exit 1
