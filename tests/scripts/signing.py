#!/usr/bin/env python3
"""Signing as a step of the Windows build, with a throwaway certificate made here:

- scripts/windows/sign.sh signs every .exe and .dll of a copy of the deployed program folder;
- the one file made from it (scripts/windows/one_file.py) is signed by makensis as it is written;
- `osslsigncode verify` passes for the one file and for every .exe/.dll unpacked from it (7-Zip
  reads NSIS files), and fails for a file changed afterwards;
- the certificate's password is never printed; without a certificate nothing is signed and one
  line says so.

  signing.py <deployed folder> <work folder>
Closes with "N passed, N failed".
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
SIGN = os.path.join(ROOT, "scripts", "windows", "sign.sh")
PASSWORD = "parolă de test 7/#@"
checks = []


def check(name, ok, detail=""):
    checks.append(bool(ok))
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {detail}"), flush=True)


def run(command, env=None, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, env=env, timeout=600, **kwargs)


def verified(path, ca):
    said = run(["osslsigncode", "verify", "-CAfile", ca, "-in", path])
    return said.returncode == 0 and "Signature verification: ok" in said.stdout, said.stdout[-300:] + said.stderr[-300:]


def programs(folder):
    return sorted(os.path.join(root, name) for root, _, names in os.walk(folder) for name in names
                  if name.lower().endswith((".exe", ".dll")))


def main():
    deployed, work = sys.argv[1:3]
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # A code-signing certificate of the test's own, in a PKCS#12 file with a password.
    key, cert, pfx = (os.path.join(work, name) for name in ("key.pem", "cert.pem", "signer.pfx"))
    made = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                "-subj", "/CN=Zelvar test signer", "-addext", "extendedKeyUsage=codeSigning",
                "-addext", "keyUsage=critical,digitalSignature"])
    made = made.returncode == 0 and run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx,
                                         "-passout", "env:SIGN_PASSWORD"],
                                        env=dict(os.environ, SIGN_PASSWORD=PASSWORD)).returncode == 0
    if not made:
        check("a throwaway certificate is made", False)
        return 1
    signing = dict(os.environ, ZELVAR_SIGN_PFX=pfx, ZELVAR_SIGN_PASSWORD=PASSWORD)
    unsigned = {k: v for k, v in os.environ.items() if not k.startswith("ZELVAR_SIGN_")}
    said = []

    # Without a certificate: one line, nothing changed.
    folder = os.path.join(work, "zelvar-installer")
    shutil.copytree(deployed, folder)
    first = programs(folder)[0]
    before = open(first, "rb").read()
    plain = run(["bash", SIGN, first], env=unsigned)
    check("without a certificate nothing is signed, and one line says so", plain.returncode == 0
          and plain.stdout.startswith("sign.sh: not signed") and plain.stdout.count("\n") == 1
          and open(first, "rb").read() == before, plain.stdout + plain.stderr)

    # The program folder, then the one file made from it.
    files = programs(folder)
    signed = run(["bash", SIGN, *files], env=signing)
    said.append(signed.stdout + signed.stderr)
    check(f"every .exe and .dll of the folder is signed ({len(files)})", signed.returncode == 0
          and all(verified(f, cert)[0] for f in files), signed.stdout[-300:] + signed.stderr[-300:])
    one_file = os.path.join(work, "Zelvar Installer.exe")
    packed = run([sys.executable, os.path.join(ROOT, "scripts", "windows", "one_file.py"), folder, one_file, "1.0.0",
                  os.path.join(ROOT, "assets", "zelvar.ico")], env=signing)
    said.append(packed.stdout + packed.stderr)
    ok, detail = verified(one_file, cert) if packed.returncode == 0 else (False, packed.stderr[-500:])
    check("the one file is signed as it is written", ok, detail)

    # What the one file puts on the player's PC: every program in it signed.
    unpacked = os.path.join(work, "unpacked")
    run(["7zz", "x", "-y", f"-o{unpacked}", one_file])
    inside = programs(unpacked)
    failing = [f for f in inside if not verified(f, cert)[0]]
    # The program folder's and the plug-in the stub loads from its own temporary folder.
    check(f"every .exe and .dll inside the one file verifies ({len(inside)})",
          len(inside) == len(files) + 1 and not failing, str(failing[:3]))

    # A file changed after signing fails.
    changed = bytearray(open(inside[0], "rb").read())
    changed[len(changed) // 2] ^= 0xFF
    open(inside[0], "wb").write(changed)
    check("a file changed after signing fails verification", not verified(inside[0], cert)[0])
    check("the password is never printed", not any(PASSWORD in text for text in said))

    failed = checks.count(False)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
