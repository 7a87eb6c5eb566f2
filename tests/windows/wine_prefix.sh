#!/bin/sh
# Readies the Windows tests' Wine prefix ($WINEPREFIX) and leaves one wineserver running, detached
# so that ctest's pipes close at once:
#   wine_prefix.sh <wine> <wineserver>
# A prefix whose set-up was cut short (Wine updates a prefix on its first start after an upgrade,
# in the background) cannot start programs: it is made anew. Wine's null display driver lets
# windows be made without an X server.
wine=$1
wineserver=$2
quiet() { "$@" </dev/null >/dev/null 2>&1; }
mkdir -p "$WINEPREFIX"
if ! quiet "$wine" cmd /c exit 0; then
  quiet "$wineserver" -k
  quiet "$wineserver" -w
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
fi
quiet "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
quiet "$wineserver" -w # the prefix's set-up has ended with the server
quiet setsid "$wineserver" -p
quiet setsid "$wine" cmd /c exit 0
exit 0
