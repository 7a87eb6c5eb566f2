#!/usr/bin/env bash
# Signs Windows programs in place (Authenticode, SHA-256) with osslsigncode:
#   sign.sh FILE...
# The certificate is a PKCS#12 file named by ZELVAR_SIGN_PFX, its password in
# ZELVAR_SIGN_PASSWORD; ZELVAR_SIGN_TIMESTAMP names an RFC 3161 timestamp server when one is to
# be used (a signature then outlives the certificate). Without ZELVAR_SIGN_PFX nothing is signed
# and one line says so. The password goes to osslsigncode through a file only this user can read,
# never on a command line or into a log.
set -euo pipefail
if [ -z "${ZELVAR_SIGN_PFX:-}" ]; then
  echo "sign.sh: not signed, no certificate (ZELVAR_SIGN_PFX): $*"
  exit 0
fi
[ -f "$ZELVAR_SIGN_PFX" ] || { echo "sign.sh: ZELVAR_SIGN_PFX names no file" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is missing (apt-get install osslsigncode)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
printf '%s' "${ZELVAR_SIGN_PASSWORD:-}" > "$work/password"
for file in "$@"; do
  args=(sign -pkcs12 "$ZELVAR_SIGN_PFX" -readpass "$work/password" -h sha256 -n "Zelvar Installer"
        -in "$file" -out "$work/signed")
  if [ -n "${ZELVAR_SIGN_TIMESTAMP:-}" ]; then
    args+=(-ts "$ZELVAR_SIGN_TIMESTAMP")
  fi
  rm -f "$work/signed"
  if ! osslsigncode "${args[@]}" >"$work/log" 2>&1; then
    echo "sign.sh: $file could not be signed:" >&2
    tail -n 5 "$work/log" >&2
    exit 1
  fi
  cat "$work/signed" > "$file" # in place: the file keeps its name, mode and links
done
echo "sign.sh: signed $# file(s)"
