"""A virtual X display for the tests that drive a real window, and what they do on it: find
windows by title, read their pixels, click, take screenshots. Every wait is a polled condition
with a deadline."""
import os
import re
import shutil
import subprocess
import time

env = os.environ


def run(*command, **kwargs):
    return subprocess.run(list(command), env=env, capture_output=True, text=True, timeout=120, **kwargs)


def start_display(work, size="1280x800x24"):
    """Starts Xvfb on a display of its own; (process, log path), DISPLAY set in env. Xvfb writes the
    display's number once it is ready, then a line end in a write of its own: the pipe stays open
    up to that line end, or Xvfb ends on the failed write. The process is None when it did not
    start."""
    read_end, write_end = os.pipe()
    log = os.path.join(work, "xvfb.log")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    os.close(write_end)
    announced = b""
    while not announced.endswith(b"\n"):
        chunk = os.read(read_end, 32)
        if not chunk:
            break
        announced += chunk
    os.close(read_end)
    if not announced.strip().isdigit() or xvfb.poll() is not None:
        xvfb.kill()
        return None, log
    env["DISPLAY"] = ":" + announced.decode().strip()
    return xvfb, log


def fresh_display(work, size="1024x768x24"):
    """An empty work folder and a virtual display; the Xvfb process, or None (said) when it did
    not start."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    xvfb, log = start_display(work, size)
    if xvfb is None:
        print("FAIL the virtual display starts: " + open(log).read()[-500:])
    return xvfb


def wait_for(what, condition, timeout, process=None):
    """Polls condition until it returns something true; None after the timeout or once `process`
    has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            result = condition()
            if not result:
                print(f"... the program ended (exit code {process.returncode}) before {what}", flush=True)
            return result
        result = condition()
        if result:
            return result
        time.sleep(0.2)
    print(f"... gave up waiting for {what} after {timeout} s", flush=True)
    return None


def find_windows(name):
    return run("xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(name) + "$").stdout.split()


def find_window(name):
    out = find_windows(name)
    return out[0] if out else None


def window_geometry(window):
    values = dict(line.split("=", 1) for line in run("xdotool", "getwindowgeometry", "--shell", window).stdout.split())
    if not {"X", "Y", "WIDTH", "HEIGHT"} <= values.keys():
        return None  # the window is gone
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def screenshot(folder, name):
    path = os.path.join(folder, name + ".png")
    run("import", "-window", "root", path)
    print(f"screenshot {path}", flush=True)
    return path


def pixels_of_window(window):
    """The window's pixels as rows of (r, g, b), read from the root window."""
    geometry = window_geometry(window)
    if geometry is None:
        return 0, 0, b""
    x, y, width, height = geometry
    data = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8", "ppm:-"],
                          env=env, capture_output=True, timeout=60).stdout
    # P6\n<w> <h>\n<max>\n<bytes>
    fields, offset = [], 0
    while len(fields) < 4:
        while data[offset:offset + 1].isspace():
            offset += 1
        end = offset
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[offset:end])
        offset = end
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[offset + 1:]


def find_colour(window, colour, tolerance=6, least=100):
    """A point (window coordinates) inside the widest run of the colour, if at least `least` pixels wide."""
    w, h, body = pixels_of_window(window)

    def channel(c):
        low, high = bytes([max(0, c - tolerance)]), bytes([min(255, c + tolerance)])
        return b"[" + re.escape(low) + b"-" + re.escape(high) + b"]"
    pattern = re.compile(b"(?:" + b"".join(channel(c) for c in colour) + b"){%d,}" % least, re.DOTALL)
    best = None
    for y in range(h):
        row = body[y * w * 3:(y + 1) * w * 3]
        for match in pattern.finditer(row):
            start = match.start() + (-match.start()) % 3
            length = (match.end() - start) // 3
            if length >= least and (best is None or length > best[2]):
                best = (start // 3, y, length)
    if best is None:
        return None
    # Middle of the run, a few rows below its first row: inside the control.
    return best[0] + best[2] // 2, best[1] + 6


def click(window, point):
    run("xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]))
    run("xdotool", "click", "1")


def text_lines_in_box(window, background, tolerance=8):
    """The lines of light text on the widest box of the given colour in the window (a banner, say):
    the bands of rows, inside the box, that hold near-white pixels, counted top to bottom."""
    return len(text_line_centres_in_box(window, background, tolerance))


def text_line_centres_in_box(window, background, tolerance=8):
    """The middle point (window coordinates) of each line of light text on that box, top to bottom."""
    w, h, body = pixels_of_window(window)

    def near(pixel, colour):
        return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))
    rows = []
    for y in range(h):
        row = body[y * w * 3:(y + 1) * w * 3]
        pixels = [tuple(row[x * 3:x * 3 + 3]) for x in range(w)]
        box = [x for x, p in enumerate(pixels) if near(p, background)]
        if len(box) < w // 2:
            continue
        left, right = box[0], box[-1]
        rows.append((y, (left + right) // 2, any(min(p) > 200 for p in pixels[left:right])))
    centres, first = [], None
    for y, middle, light in rows + [(None, None, False)]:
        if light and first is None:
            first = (y, middle)
        elif not light and first is not None:
            centres.append((first[1], (first[0] + previous) // 2))
            first = None
        previous = y
    return centres
