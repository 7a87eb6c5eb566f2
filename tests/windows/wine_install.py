"""What the Wine install tests share: their checks, the game archive and certificate they serve,
Windows paths and the registry read back from Wine."""
import os
import shutil
import subprocess
import tempfile
import time

# Every Wine command of a test sees the same settings.
env = os.environ

checks = []


def check(name, ok, detail=""):
    checks.append(bool(ok))
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {detail}"), flush=True)
    return ok


def summary():
    """Prints "N passed, N failed"; the exit code."""
    failed = checks.count(False)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


def wine_loader():
    """Wine's 64-bit loader only: ZELVAR_WINE, else where Debian puts it (not on PATH; /usr/bin/wine
    may start the 32-bit loader, which not every kernel can run)."""
    return os.environ.get("ZELVAR_WINE") or shutil.which("wine64", path="/usr/lib/wine:/usr/lib64/wine:" +
                                                          os.environ.get("PATH", "")) or "/usr/lib/wine/wine64"


def winepath(wine, path, form="-w"):
    """The Windows form of a path (`form` "-u": the Linux form of a Windows path). Tried three
    times: while another Wine program ends (a removal program that ran from its temporary copy,
    say), winepath has been seen to end with exit code 1 and nothing said."""
    for _ in range(3):
        said = subprocess.run([wine, "winepath", form, path], capture_output=True, text=True, env=env, timeout=120)
        if said.returncode == 0 and said.stdout.strip():
            return said.stdout.strip()
    raise RuntimeError(f"winepath {form} {path} ended with exit code {said.returncode}: {said.stderr.strip()}")


def reg(wine, *args, cwd=None):
    """`reg <args>` in the test's prefix, a step the test relies on: tried three times (beside
    other Wine programs it has been seen to fail once), then the test's own failure, named; never
    read as the program's result. A delete of a key or value that is not there is done."""
    for _ in range(3):
        said = subprocess.run([wine, "reg", *args], env=env, cwd=cwd, capture_output=True, timeout=120)
        said_text = (said.stdout + said.stderr).decode("utf-8", "replace").strip()
        if said.returncode == 0 or (args[0] == "delete" and "Unable to find" in said_text):
            return said.stdout.decode("utf-8", "replace")
    raise RuntimeError(f"reg {' '.join(args)} ended with exit code {said.returncode}: {said_text}")


def reg_value(wine, key, name):
    """A registry string value's data; None only when reg says the key is not there or the key
    has no such value. Read through an export (UTF-16): reg query prints through the console's
    code page, which turns ș into "?". Any other failure is the test's own (reg_export)."""
    with tempfile.TemporaryDirectory() as folder:
        text = reg_export(wine, key, "value.reg", cwd=folder)
    prefix = '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"="'
    for line in text.splitlines():
        if line.startswith(prefix) and line.endswith('"'):
            return line[len(prefix):-1].replace('\\"', '"').replace("\\\\", "\\")
    return None


def reg_export(wine, key, file, cwd=None):
    """The key as Wine's export writes it (UTF-16, whatever the console's code page), "" when the
    key is not there; any other failure is tried three times, then the test's own failure."""
    path = os.path.join(cwd, file) if cwd else file
    for _ in range(3):
        if os.path.exists(path):
            os.remove(path)
        said = subprocess.run([wine, "reg", "export", key, file if cwd else winepath(wine, file), "/y"], env=env,
                              cwd=cwd, capture_output=True, timeout=120)
        said_text = (said.stdout + said.stderr).decode("utf-8", "replace")
        if said.returncode == 0 and os.path.exists(path):
            return open(path, "rb").read().decode("utf-16", "replace")
        if "Unable to find the specified registry" in said_text:
            return ""
    raise RuntimeError(f"reg export {key} ended with exit code {said.returncode}: {said_text.strip()}")


def make_share(work, files):
    """The game's files under work/source, packed as work/archives/game.7z, and a certificate for
    127.0.0.1 (also as a DNS name: libcurl's Schannel code matches DNS names only).
    Returns (archives folder, cert, key)."""
    source, archives = os.path.join(work, "source"), os.path.join(work, "archives")
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
        with open(os.path.join(source, name), "wb") as f:
            f.write(data)
    os.makedirs(archives, exist_ok=True)
    subprocess.run(["7zz", "a", "-bd", "-mx1", os.path.join(archives, "game.7z"), "."], cwd=source, check=True,
                   stdout=subprocess.DEVNULL)
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                    "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1"],
                   check=True, capture_output=True)
    return archives, cert, key


def make_issued_certificate(work, crl_url):
    """A certificate authority and a certificate for 127.0.0.1 that it issued, naming crl_url as
    where its revocation list is. Returns (authority's certificate, certificate, key)."""
    folder = os.path.join(work, "issued")
    os.makedirs(folder, exist_ok=True)
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    cert, key, request = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"), os.path.join(folder, "req.pem")
    extensions = os.path.join(folder, "extensions.cnf")
    with open(extensions, "w") as f:
        f.write(f"subjectAltName = IP:127.0.0.1,DNS:127.0.0.1\ncrlDistributionPoints = URI:{crl_url}\n"
                "basicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n")
    quiet = dict(check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
                    "-subj", "/CN=Zelvar test authority", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj",
                    "/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-days", "2", "-extfile", extensions, "-out", cert], **quiet)
    return ca, cert, key


def check_registry(wine, work, install):
    """HKCU\\Software\\SAMP gta_sa_exe must name the installed game. Exported, not queried: an
    export is UTF-16 whatever the console's code page."""
    text = reg_export(wine, r"HKCU\Software\SAMP", os.path.join(work, "samp.reg"))
    expected = winepath(wine, os.path.join(install, "gta_sa.exe")).replace("\\", "\\\\")
    check("the registry holds the game's path", f'"gta_sa_exe"="{expected}"' in text, text.strip()[-300:])


# A fault of Wine 8.0 (not of Windows), worked around for the tests only: the host's colour emoji
# font (a bitmap-only font) makes Qt's font engine crash in QWindowsFontEngine::getCMap (Wine's
# outline metrics for it point outside the structure), and Wine offers it even when fontconfig
# rejects it: Wine sees only the fonts of a folder made by the test. (Windows itself has Segoe UI
# Emoji; here emoji are drawn as boxes.)
HOST_FONTS = ["/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
              "/usr/share/fonts/truetype/noto/NotoSans-SemiBold.ttf", "/usr/share/fonts/truetype/noto/NotoSans-Medium.ttf",
              "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"]
FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>{fonts}</dir><cachedir>{cache}</cachedir></fontconfig>
"""


def own_user_folders():
    """The user's folders that Wine links to the home folder (the desktop, the documents) made
    the prefix's own: tests in two prefixes at once would otherwise make and remove each other's
    shortcuts there."""
    users = os.path.join(env["WINEPREFIX"], "drive_c", "users")
    for user in os.listdir(users) if os.path.isdir(users) else []:
        for name in os.listdir(os.path.join(users, user)):
            folder = os.path.join(users, user, name)
            if os.path.islink(folder):
                os.remove(folder)
                os.makedirs(folder)


def prepare_desktop_prefix(wine, work, windows_version="win10"):
    """The prefix as a player's PC: the given Windows version (Wine's own default is older than
    the program needs), plain fonts only (above), and a crash printing its backtrace into the
    log instead of opening Wine's crash window. Its wineserver is still one started on demand: a
    test then keeps one with restart_wineserver (use_profile does)."""
    fonts = os.path.join(work, "fonts")
    os.makedirs(fonts, exist_ok=True)
    for font in HOST_FONTS:
        if os.path.exists(font) and not os.path.exists(os.path.join(fonts, os.path.basename(font))):
            os.symlink(font, os.path.join(fonts, os.path.basename(font)))
    with open(os.path.join(work, "fonts.conf"), "w") as f:
        f.write(FONTS_CONF.format(fonts=fonts, cache=os.path.join(work, "fontcache")))
    env["FONTCONFIG_FILE"] = os.path.join(work, "fonts.conf")
    quiet = dict(capture_output=True, env=env, timeout=300)
    # A prefix whose set-up was cut short (a test ended mid-way) cannot start programs: made anew.
    if subprocess.run([wine, "cmd", "/c", "exit", "0"], **quiet).returncode != 0:
        subprocess.run([env.get("WINESERVER", "wineserver"), "-k"], **quiet)
        shutil.rmtree(env["WINEPREFIX"], ignore_errors=True)
        subprocess.run([wine, "cmd", "/c", "exit", "0"], **quiet)
    own_user_folders()
    reg(wine, "add", r"HKCU\Software\Wine", "/v", "Version", "/d", windows_version, "/f")
    # Wine keeps the fonts it once saw in the prefix: only those of the folder above count.
    reg(wine, "delete", r"HKCU\Software\Wine\Fonts\Cache", "/f")
    reg(wine, "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f")


def restart_wineserver(wine):
    """The prefix's wineserver anew, staying until the test ends it (wineserver -k). One started on
    demand ends a moment after the last program: a program that starts just then (the next step of
    a test) can find it closing and end with exit code 1 before it ran."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, timeout=300)
    server = env.get("WINESERVER", "wineserver")
    subprocess.run([server, "-k"], **quiet)
    subprocess.run([server, "-w"], **quiet)
    # Detached, so that no pipe of the test stays open in it; and so are the programs Wine keeps
    # running beside it (services, the desktop), started by the first program.
    subprocess.run([server, "-p"], start_new_session=True, **quiet)
    subprocess.run([wine, "cmd", "/c", "exit", "0"], start_new_session=True, **quiet)


def use_profile(wine, profile):
    """The user's local application data (%LOCALAPPDATA%) and temporary folder (%TEMP%, %TMP%)
    under the Windows folder `profile`, as a player whose profile path holds letters outside ASCII
    and spaces has them. Returns (local application data, temporary folder) as Linux paths."""
    local, temp = profile + "\\AppData\\Local", profile + "\\AppData\\Local\\Temp"
    quiet = dict(capture_output=True, env=env, timeout=300)
    folders = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"
    reg(wine, "add", folders + r"\User Shell Folders", "/v", "Local AppData", "/t", "REG_EXPAND_SZ", "/d", local, "/f")
    reg(wine, "add", folders + r"\Shell Folders", "/v", "Local AppData", "/d", local, "/f")
    for name in ("TEMP", "TMP"):
        reg(wine, "add", r"HKCU\Environment", "/v", name, "/d", temp, "/f")
    subprocess.run([wine, "cmd", "/c", "mkdir", temp], **quiet)
    # The environment is read from the registry when Wine starts: the next programs see it.
    restart_wineserver(wine)
    return tuple(subprocess.run([wine, "winepath", "-u", folder], capture_output=True, text=True, env=env,
                                timeout=120).stdout.strip() for folder in (local, temp))


def program_processes(name="zelvar-installer.exe"):
    """The Linux pids of the running Windows programs of that file name in this test's Wine prefix."""
    found = []
    prefix = ("WINEPREFIX=" + env["WINEPREFIX"]).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            command = open(f"/proc/{entry}/cmdline", "rb").read().split(b"\0")[0].decode(errors="replace")
            if command.replace("/", "\\").lower().endswith("\\" + name) and \
                    prefix in open(f"/proc/{entry}/environ", "rb").read().split(b"\0"):
                found.append(int(entry))
        except OSError:
            continue
    return found


def program_folder(wine, probe, name="zelvar-installer.exe"):
    """The Windows working folder of the running program of that file name, read by a Windows
    program from its process parameters; without the closing backslash."""
    said = subprocess.run([wine, probe, "folder", name], env=env, capture_output=True, text=True, timeout=120)
    return said.stdout.strip().rstrip("\\")


def save_alone(one_file, work):
    """The one file copied alone into a folder of its own, as a browser saves it (a name with spaces
    and ăîșț); its new path."""
    saved = os.path.join(work, "Descărcări ăîșț cu spații")
    os.makedirs(saved)
    return shutil.copy(one_file, saved)


def copies_folder(wine):
    """Where the one file puts its copies: %LOCALAPPDATA%\\Zelvar Installer, as a Linux path."""
    local = subprocess.run([wine, "cmd", "/c", "echo", "%LOCALAPPDATA%"], env=env, capture_output=True,
                           text=True).stdout.strip()
    return subprocess.run([wine, "winepath", "-u", local + "\\Zelvar Installer"], env=env, capture_output=True,
                          text=True).stdout.strip()


class UnexpectedBox(Exception):
    """A message box that the test did not expect showed: its text ends the test at once."""


def unexpected_box(wine, probe):
    """The text of every message box showing now (OK is pressed in each), on one line; "" when none."""
    # Into a file, not a pipe: a wineserver that this probe happens to start keeps its descriptors,
    # and a pipe would not end while it runs.
    with tempfile.TemporaryFile() as said:
        code = subprocess.run([wine, probe, "boxes", "--press-ok"], env=env, stdout=said, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL, timeout=60).returncode
        said.seek(0)
        text = said.read().decode("utf-8", "replace")
    return " | ".join(line.strip() for line in text.splitlines() if line.strip()) if code == 0 else ""


def wait_without_boxes(wine, probe, what, condition, timeout, process=None):
    """Polls condition until it returns something true, as desktop.wait_for does, but a message box
    (a one file that could not ready the program, say) raises UnexpectedBox with its text at once
    instead of being waited out. Stops early once `process` has ended. None after the timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ended = process is not None and process.poll() is not None
        result = condition()
        if result:
            return result
        box = unexpected_box(wine, probe)
        if box:
            raise UnexpectedBox(f"while waiting for {what}: {box}")
        if ended:
            print(f"... the program ended (exit code {process.returncode}) before {what}", flush=True)
            return None
        time.sleep(0.2)
    print(f"... gave up waiting for {what} after {timeout} s", flush=True)
    return None
