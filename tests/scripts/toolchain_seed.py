#!/usr/bin/env python3
"""The Windows toolchain's seed and stamps, through build-toolchain.sh --status on a cache of its own.

  toolchain_seed.py <build-toolchain.sh> <work folder>

A seed is a packed cache; it is unpacked only into a cache without finished components, only
when it matches its SHA256SUMS, with the paths of the cache it was made in rewritten. A stamp
counts only with the script's recipe number (none written: recipe 1).
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile

SCRIPT, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
SEED_CACHE = "/root/.cache/zelvar-windows"
COMPONENTS = ["nghttp2", "curl", "libxml2", "7zip", "qtbase", "qtdeclarative"]
# The script's recipe numbers: a seed made with them is current.
RECIPES = {c: int(n) for c, n in re.findall(r"^RECIPE_(\w+)=(\d+)$", open(SCRIPT).read(), flags=re.M)}
failures = []


def check(what, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else ": " + detail))
    if not ok:
        failures.append(what)


def make_seed(folder, stamps):
    """A seed like the shared one: stamps, a Qt file naming the cache it was made in, 7za.exe."""
    src = os.path.join(folder, "content")
    files = {
        "mingw64/lib/cmake/Qt6/qt.toolchain.cmake":
            f'set(__qt_initially_configured_toolchain_file "{SEED_CACHE}/mingw-w64.cmake")\n',
        "mingw-w64.cmake": f'set(ZELVAR_WINDOWS_PREFIX_DEFAULT "{SEED_CACHE}/mingw64")\n',
        "bin/7za.exe": "MZ not really\n",
    }
    files.update({f"stamps/{name}.done": text for name, text in stamps.items()})
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
        with open(os.path.join(src, path), "w") as f:
            f.write(text)
    tarball = os.path.join(folder, "zelvar-windows-toolchain.tar.xz")
    with tarfile.open(tarball, "w:xz") as tar:
        for entry in sorted(os.listdir(src)):
            tar.add(os.path.join(src, entry), arcname=entry)
    shutil.rmtree(src)
    digest = hashlib.sha256(open(tarball, "rb").read()).hexdigest()
    with open(os.path.join(folder, "SHA256SUMS"), "w") as f:
        f.write(f"{digest}  zelvar-windows-toolchain.tar.xz\n")


def status(script, cache, seed):
    env = dict(os.environ, ZELVAR_WINDOWS_CACHE=cache, ZELVAR_WINDOWS_SEED=seed)
    done = subprocess.run(["bash", script, "--status"], env=env, capture_output=True, text=True, timeout=120)
    not_current = {line.split(":")[0]: line for line in done.stdout.splitlines() if not line.startswith("[")}
    seed_lines = [line for line in done.stdout.splitlines() if "seed:" in line]
    return done.returncode, not_current, seed_lines, done.stdout + done.stderr


def fresh(name):
    folder = os.path.join(WORK, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def read(path):
    with open(path) as f:
        return f.read()


shutil.rmtree(WORK, ignore_errors=True)
# As the shared seed: no recipe line where the recipe is 1.
plain_stamps = {c: f"2026-12-16T13:10:01Z {c} 100s\n" + (f"RECIPE_{c}={RECIPES[c]}\n" if RECIPES[c] != 1 else "")
                for c in COMPONENTS}

# 1. An empty cache takes a good seed; its paths follow the cache.
seed = fresh("seed")
make_seed(seed, plain_stamps)
cache = os.path.join(fresh("one"), "cache")
rc, not_current, seed_lines, out = status(SCRIPT, cache, seed)
check("a good seed is unpacked into an empty cache and is current", rc == 0 and not not_current, out)
qt_file = read(os.path.join(cache, "mingw64/lib/cmake/Qt6/qt.toolchain.cmake"))
check("the unpacked Qt files name the new cache", f'"{cache}/mingw-w64.cmake"' in qt_file and SEED_CACHE not in qt_file,
      qt_file)
env_file = read(os.path.join(cache, "toolchain.env"))
check("toolchain.env is written", f"ZELVAR_WINDOWS_PREFIX={cache}/mingw64" in env_file, env_file)

# 2. A finished cache packs into a seed that unpacks anywhere.
packed = fresh("packed")
done = subprocess.run(["bash", os.path.join(os.path.dirname(SCRIPT), "pack-toolchain.sh"), packed],
                      env=dict(os.environ, ZELVAR_WINDOWS_CACHE=cache), capture_output=True, text=True, timeout=300)
with tarfile.open(os.path.join(packed, "zelvar-windows-toolchain.tar.xz")) as tar:
    names = tar.getnames()
    packed_qt = tar.extractfile("mingw64/lib/cmake/Qt6/qt.toolchain.cmake").read().decode()
check("pack-toolchain.sh packs what a seed holds, naming the default cache",
      done.returncode == 0 and {"bin/7za.exe", "mingw-w64.cmake", "stamps/qtbase.done"} <= set(names)
      and not any(n.startswith(("toolchain.env", "stamps/sources", "locks", "src", "build/")) for n in names)
      and f'"{SEED_CACHE}/mingw-w64.cmake"' in packed_qt and os.path.exists(os.path.join(packed, "README.md")),
      done.stdout + done.stderr + " ".join(names))
again = os.path.join(fresh("again"), "cache")
rc, not_current, _, out = status(SCRIPT, again, packed)
check("the packed seed unpacks into another cache",
      rc == 0 and f'"{again}/mingw-w64.cmake"' in read(os.path.join(again, "mingw64/lib/cmake/Qt6/qt.toolchain.cmake")),
      out)

# 3. A cache with builds of its own keeps them: the seed is not unpacked over them.
with open(os.path.join(cache, "bin/7za.exe"), "w") as f:
    f.write("built here\n")
rc, _, seed_lines, out = status(SCRIPT, cache, seed)
check("a cache with finished components keeps them", read(os.path.join(cache, "bin/7za.exe")) == "built here\n"
      and not seed_lines, out)

# 4. A seed that does not match its sums is ignored with one line.
bad = fresh("bad-seed")
make_seed(bad, plain_stamps)
with open(os.path.join(bad, "SHA256SUMS"), "w") as f:
    f.write("0" * 64 + "  zelvar-windows-toolchain.tar.xz\n")
cache = os.path.join(fresh("two"), "cache")
rc, not_current, seed_lines, out = status(SCRIPT, cache, bad)
check("a seed failing its check is ignored with one line",
      rc == 3 and len(seed_lines) == 1 and "does not match" in seed_lines[0]
      and sorted(not_current) == sorted(COMPONENTS) and not os.path.exists(os.path.join(cache, "bin/7za.exe")), out)

# 5. Recipes: each case is (what, stamps' recipe lines, change to the script's numbers, components then stale).
cases = [
    ("stamps without a recipe line count as recipe 1", {}, {}, []),
    ("a stamp with the script's recipe is current", {"qtbase": 1}, {}, []),
    ("a stamp with another recipe is stale", {"qtbase": 2}, {}, ["qtbase"]),
    ("a raised recipe in the script makes exactly that component stale", {}, {"qtbase": 2}, ["qtbase"]),
    ("a raised recipe matched by its stamp is current", {"qtdeclarative": 3}, {"qtdeclarative": 3}, []),
]
for what, stamp_recipes, script_recipes, stale in cases:
    folder = fresh("recipe")
    stamps = {c: plain_stamps[c] + (f"RECIPE_{c}={stamp_recipes[c]}\n" if c in stamp_recipes else "")
              for c in COMPONENTS}
    case_seed = os.path.join(folder, "seed")
    os.makedirs(case_seed)
    make_seed(case_seed, stamps)
    script = os.path.join(folder, "build-toolchain.sh")
    text = read(SCRIPT)
    for component, number in script_recipes.items():
        text, count = re.subn(rf"^RECIPE_{component}=\d+$", f"RECIPE_{component}={number}", text, flags=re.M)
        assert count == 1, component
    with open(script, "w") as f:
        f.write(text)
    rc, not_current, _, out = status(script, os.path.join(folder, "cache"), case_seed)
    check(what, sorted(not_current) == sorted(stale) and rc == (3 if stale else 0)
          and all("stale" in not_current[c] for c in stale), out)

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
