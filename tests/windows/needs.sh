#!/bin/sh
# needs.sh <file>... -- <command>...: runs the command when every file is there; else says which
# is missing and ends with 77, which ctest reports as skipped (the Windows programs not built:
# scripts/windows/build-program.sh builds them).
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  if [ ! -e "$1" ]; then
    echo "not built: $1 (scripts/windows/build-program.sh builds the Windows programs)"
    exit 77
  fi
  shift
done
shift
exec "$@"
