#!/bin/sh
# Readies the Windows tests' Wine prefix ($WINEPREFIX) and leaves one wineserver running, detached
# so that ctest's pipes close at once:
#   wine_prefix.sh <wine> <wineserver>
# First it makes sure that <wine> starts a 64-bit Windows program at all: when it cannot (a 32-bit
# loader on a kernel without 32-bit emulation, a missing Wine), it fails at once with Wine's own
# words, and the Windows tests that need it are not run. A prefix whose set-up was cut short (Wine
# updates a prefix on its first start after an upgrade, in the background) cannot start programs
# either: it is made anew once before giving up. Wine's null display driver lets windows be made
# without an X server.
wine=$1
wineserver=$2
quiet() { "$@" </dev/null >/dev/null 2>&1; }
# Sets `said` to what Wine printed when its 64-bit command prompt was asked for its architecture;
# true when it answered AMD64.
starts_64_bit() {
  said=$("$wine" cmd /c echo %PROCESSOR_ARCHITECTURE% </dev/null 2>&1)
  status=$?
  [ $status -eq 0 ] && printf '%s\n' "$said" | tail -n 1 | grep -q AMD64
}
mkdir -p "$WINEPREFIX"
if ! starts_64_bit; then
  quiet "$wineserver" -k
  quiet "$wineserver" -w
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  if ! starts_64_bit; then
    echo "Wine cannot start a 64-bit Windows program: '$wine cmd' ended with exit code $status and said:" >&2
    printf '%s\n' "${said:-(nothing)}" | tail -n 5 >&2
    echo "(the Windows tests need Wine's 64-bit loader; set ZELVAR_WINE to it)" >&2
    exit 1
  fi
fi
quiet "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
# The user's folders that Wine links to the home folder (the desktop, the documents) made the
# prefix's own: tests in two prefixes at once would otherwise share shortcuts there.
for folder in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$folder" ]; then
    rm -f "$folder" && mkdir -p "$folder"
  fi
done
quiet "$wineserver" -w # the prefix's set-up has ended with the server
quiet setsid "$wineserver" -p
quiet setsid "$wine" cmd /c exit 0
exit 0
