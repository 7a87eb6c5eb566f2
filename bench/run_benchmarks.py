#!/usr/bin/env python3
"""Download and extraction benchmarks of the installer's pipeline (see bench/README.md).

  python3 bench/run_benchmarks.py [download|capped|extract|all] [--runs N] [--sizes 1,4]
                                  [--cap MIB_S] [--capped-size MIB] [--connections N] [--rtt 0,50,100]

Download: a file served on 127.0.0.1 by nginx over plain HTTP, HTTPS with HTTP/1.1 only and
HTTPS with HTTP/2, fetched alternately by the installer's download step (bench_pipeline, with
the installer state live) and by curl. Capped host: a file served over HTTPS (HTTP/1.1) at a fixed
rate per connection, as many hosts do, fetched in turn by the download step, by curl (one
connection) and by aria2c (four), every copy checked against the served file; with --rtt, once
for each round trip added by bench/delay_proxy.py between the clients and the host. Extraction: a
generated archive of about 500 MB in a few thousand files, extracted alternately by the
installer's extraction step and by 7zz directly.
"""
import argparse
import hashlib
import json
import os
import random
import re
import resource
import select
import shutil
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
BENCH = os.path.join(BUILD, "bench", "bench_pipeline")
WORK = os.path.join(BUILD, "bench-work")
GIB = 1 << 30
MIB = 1 << 20

NGINX_CONF = """
daemon off;
master_process off;
worker_processes 1;
error_log {work}/nginx-error.log;
pid {work}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path {work}/tmp; proxy_temp_path {work}/tmp; fastcgi_temp_path {work}/tmp;
  uwsgi_temp_path {work}/tmp; scgi_temp_path {work}/tmp;
  types {{ application/octet-stream bin; }}
  ssl_certificate {work}/cert.pem;
  ssl_certificate_key {work}/key.pem;
{servers}
}}
"""
DOWNLOAD_SERVERS = """
  server {{ listen 127.0.0.1:{http}; root {work}/files; }}
  server {{ listen 127.0.0.1:{h1} ssl; root {work}/files; }}
  server {{ listen 127.0.0.1:{h2} ssl http2; root {work}/files; }}
"""
# HTTPS without HTTP/2, each connection held to a fixed rate (nginx counts it per request, and a
# connection carries one request at a time).
CAPPED_SERVER = """
  server {{ listen 127.0.0.1:{port} ssl; root {work}/files; limit_rate {rate}; }}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificate():
    """The benchmark's own certificate for 127.0.0.1, made once; returns the CA file for the clients."""
    cert, key = os.path.join(WORK, "cert.pem"), os.path.join(WORK, "key.pem")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "30", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
    return cert


def write_random_file(path, size):
    """size bytes of random data, kept from an earlier run when the size is right. Every block is
    drawn afresh: nothing along the way can shrink them, and a block written at the wrong offset
    never matches by chance."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path, "wb") as f:
        left = size
        while left:
            block = os.urandom(min(left, 16 * MIB))
            f.write(block)
            left -= len(block)


def start_nginx(conf_name, servers, ports, timeout=10.0):
    """nginx in the foreground on 127.0.0.1, back once every port in ports accepts connections."""
    os.makedirs(os.path.join(WORK, "files"), exist_ok=True)
    os.makedirs(os.path.join(WORK, "tmp"), exist_ok=True)
    conf = os.path.join(WORK, conf_name)
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(work=WORK, servers=servers))
    nginx = subprocess.Popen(["nginx", "-p", WORK, "-c", conf], stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + timeout
    waiting = list(ports)
    while waiting:
        if nginx.poll() is not None:
            raise RuntimeError(f"nginx exited ({nginx.returncode}) before it listened; see {WORK}/nginx-error.log")
        try:
            with socket.create_connection(("127.0.0.1", waiting[0]), timeout=0.5):
                waiting.pop(0)
        except OSError:
            if time.monotonic() > deadline:
                stop_nginx(nginx)
                raise RuntimeError(f"nginx did not listen on 127.0.0.1:{waiting[0]} within {timeout:.0f} s")
            time.sleep(0.05)
    return nginx


def stop_nginx(nginx):
    nginx.terminate()
    try:
        nginx.wait(timeout=10)
    except subprocess.TimeoutExpired:
        nginx.kill()
        nginx.wait(timeout=10)


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_installer_download(url, out, ca, mode="download", extra_env=None, timeout=None):
    cpu = child_cpu()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software", **(extra_env or {}))
    result = subprocess.run([BENCH, mode, url, out, ca], capture_output=True, text=True, env=env, timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError(f"bench_pipeline {mode} failed ({result.returncode}): {result.stdout.strip()} "
                           f"{result.stderr.strip()[-2000:]}")
    figures = json.loads(result.stdout)
    figures["cpu"] = child_cpu() - cpu
    figures["log"] = result.stderr
    return figures


def run_curl(url, out, ca, protocol):
    flag = "--http2" if protocol == "h2" else "--http1.1"
    cpu = child_cpu()
    start = time.perf_counter()
    subprocess.run(["curl", "-s", "-f", flag, "--cacert", ca, "-o", out, url], check=True)
    return time.perf_counter() - start, child_cpu() - cpu


def download_benchmark(runs, sizes):
    cert = make_certificate()
    os.makedirs(os.path.join(WORK, "files"), exist_ok=True)
    for size in {1, *sizes}:  # 1 GiB for the speeds and the screen, every size for the memory
        write_random_file(os.path.join(WORK, "files", f"{size}g.bin"), size * GIB)
    ports = {"http": free_port(), "h1": free_port(), "h2": free_port()}
    nginx = start_nginx("nginx.conf", DOWNLOAD_SERVERS.format(work=WORK, **ports), ports.values())
    out = os.path.join(WORK, "downloaded.bin")
    try:
        print("## Download (1 GiB, median of %d runs each, alternating)" % runs)
        print("| protocol | installer MiB/s | curl MiB/s | median ratio | lowest pair ratio | installer CPU s/GiB "
              "| curl CPU s/GiB | runs (installer / curl MiB/s) |")
        print("|---|---|---|---|---|---|---|---|")
        for protocol, scheme in (("http", "http"), ("h1", "https"), ("h2", "https")):
            url = f"{scheme}://127.0.0.1:{ports[protocol]}/1g.bin"
            ours, theirs, our_cpu, their_cpu = [], [], [], []
            for run in range(runs):
                # Who goes first alternates: the one after pays for the other's writes to disk.
                for turn in ((0, 1) if run % 2 == 0 else (1, 0)):
                    if turn == 0:
                        figures = run_installer_download(url, out, cert)
                        ours.append(GIB / MIB / figures["seconds"])
                        our_cpu.append(figures["cpu"])
                    else:
                        seconds, cpu = run_curl(url, out, cert, protocol)
                        theirs.append(GIB / MIB / seconds)
                        their_cpu.append(cpu)
                    os.remove(out)
            a, b = statistics.median(ours), statistics.median(theirs)
            lowest = min(x / y for x, y in zip(ours, theirs))
            name = {"http": "HTTP/1.1", "h1": "HTTPS, HTTP/1.1", "h2": "HTTPS, HTTP/2 offered"}[protocol]
            each = ", ".join(f"{x:.0f}/{y:.0f}" for x, y in zip(ours, theirs))
            print(f"| {name} | {a:.0f} | {b:.0f} | {a / b:.2f} | {lowest:.2f} | {statistics.median(our_cpu):.2f} "
                  f"| {statistics.median(their_cpu):.2f} | {each} |", flush=True)
        print()
        print("## Peak memory of the download step (above the idle process)")
        print("| size | protocol | peak above idle MiB | published chunks |")
        print("|---|---|---|---|")
        for size in sizes:
            for protocol, scheme in (("http", "http"), ("h1", "https"), ("h2", "https")):
                url = f"{scheme}://127.0.0.1:{ports[protocol]}/{size}g.bin"
                figures = run_installer_download(url, out, cert)
                os.remove(out)
                print(f"| {size} GiB | {protocol} | {(figures['peak_kib'] - figures['idle_kib']) / 1024:.1f} "
                      f"| {figures['chunks']} |", flush=True)
        print()
        print("## The live screen during a full-speed download (1 GiB, offscreen, software rendering)")
        print("| protocol | MiB/s | frames | longest gap between frames ms | longest gap between figures ms |")
        print("|---|---|---|---|---|")
        for protocol, scheme in (("http", "http"), ("h1", "https")):
            for _ in range(3):
                url = f"{scheme}://127.0.0.1:{ports[protocol]}/1g.bin"
                figures = run_installer_download(url, out, cert, "screen")
                os.remove(out)
                print(f"| {protocol} | {GIB / MIB / figures['seconds']:.0f} | {figures['frames']} "
                      f"| {figures['longest_frame_gap_s'] * 1000:.1f} | {figures['longest_gap_s'] * 1000:.1f} |", flush=True)
        print()
    finally:
        stop_nginx(nginx)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def run_timed(command, timeout):
    """Wall time and child CPU time of a download by another program; its output only on failure."""
    cpu = child_cpu()
    start = time.perf_counter()
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, timeout=timeout)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({result.returncode}): {result.stdout.strip()[-2000:]}")
    return seconds, child_cpu() - cpu


def start_delay_proxy(upstream_port, rtt_ms, timeout=10.0):
    """bench/delay_proxy.py in a process of its own in front of upstream_port, rtt_ms added to the
    round trip; returns the process and the port it listens on. It stops when its standard input
    ends, so it never outlives this script."""
    proxy = subprocess.Popen([sys.executable, os.path.join(ROOT, "bench", "delay_proxy.py"), "--listen", "0",
                              "--upstream", str(upstream_port), "--rtt-ms", f"{rtt_ms:g}", "--stop-on-stdin-eof"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([proxy.stdout], [], [], timeout)
    line = proxy.stdout.readline().strip() if ready else ""
    if not line.isdigit():
        proxy.kill()
        proxy.wait(timeout=10)
        raise RuntimeError(f"the delay proxy did not start within {timeout:.0f} s ({line or 'no port printed'})")
    return proxy, int(line)


def stop_delay_proxy(proxy):
    """Ends the proxy; returns what it says of itself (connections, bytes, cpu_s), or None."""
    try:
        rest, _ = proxy.communicate(timeout=10)  # closes its standard input first
    except subprocess.TimeoutExpired:
        proxy.kill()
        proxy.communicate(timeout=10)
        return None
    try:
        return json.loads(rest.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return None


def connections_in_log(log):
    """How many connections the download step settled on, from its log (its decisions, in order:
    "N connections: …; M connections: …; kept" or, in the newer wording, "connections: M at …:
    kept"); None where it never split the file."""
    count = None
    for line in log.splitlines():
        if "in pieces: up to" in line or re.search(r"one connection: .*; enough", line):
            count = 1
        elif match := re.search(r"(\d+) connections: [^;]*; (\d+) connections: [^;]*; (kept|one too many)", line):
            count = int(match[2] if match[3] == "kept" else match[1])
        elif match := re.search(r"connections: (\d+) at .*: (kept|one too many)", line):
            count = int(match[1]) if match[2] == "kept" else max(1, int(match[1]) - 1)
    return count


def capped_benchmark(runs, cap_mib, size_mib, connections, rtts=(0,)):
    """A host that holds every connection to cap_mib MiB/s: one connection gets no more than that
    however fast the line, so what counts is how many the client opens. For each round trip in
    rtts (ms) above 0 the clients reach the host through bench/delay_proxy.py, which adds it."""
    cert = make_certificate()
    size = size_mib * MIB
    name = f"capped-{size_mib}m.bin"
    served = os.path.join(WORK, "files", name)
    os.makedirs(os.path.dirname(served), exist_ok=True)
    write_random_file(served, size)
    digest = sha256_of(served)
    port = free_port()
    # Every download lands in a folder of its own, emptied after each one: the next one starts from
    # nothing, whatever files beside the output the one before left (resume records, control files).
    folder = os.path.join(WORK, "capped-out")
    out = os.path.join(folder, "downloaded.bin")
    # A run at the cap takes size / cap; a stalled one is cut off well after that.
    timeout = 60 + 3 * size_mib / cap_mib
    extra_env = {} if connections is None else {"ZELVAR_CONNECTIONS": str(connections)}
    summaries = []
    nginx = start_nginx("nginx-capped.conf", CAPPED_SERVER.format(work=WORK, port=port, rate=round(cap_mib * MIB)),
                        [port])
    try:
        for rtt in rtts:
            proxy = None
            if rtt > 0:
                # Through the proxy, which only forwards bytes: TLS still ends at nginx, and the host
                # stays 127.0.0.1, the name in the benchmark's certificate.
                proxy, proxy_port = start_delay_proxy(port, rtt)
            try:
                url = f"https://127.0.0.1:{proxy_port if proxy else port}/{name}"
                summaries.append(capped_runs(runs, cap_mib, size_mib, connections, rtt, url, cert, digest, folder,
                                             out, timeout, extra_env))
            finally:
                itself = stop_delay_proxy(proxy) if proxy else None
            if itself:
                print(f"Delay proxy ({rtt:g} ms): {itself['connections']} connections, "
                      f"{itself['bytes'] / GIB:.2f} GiB forwarded, {itself['cpu_s']:.1f} s of CPU with its start, in a "
                      f"process of its own ({itself['cpu_s'] / max(itself['bytes'] / GIB, 1e-9):.2f} s/GiB): in no "
                      f"client's figures.", flush=True)
                print(flush=True)
    finally:
        stop_nginx(nginx)
    if len(summaries) > 1:
        print(f"## Capped host by added round trip ({size_mib} MiB, {cap_mib:g} MiB/s per connection, "
              f"medians of {runs} runs)")
        print("| added RTT ms | installer MiB/s | curl MiB/s | aria2c MiB/s | installer/curl median "
              "| installer/aria2c median | installer CPU s/GiB | curl CPU s/GiB | aria2c CPU s/GiB "
              "| connections the installer settled on (each run) |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for summary in summaries:
            print("| {rtt:g} | {installer:.1f} | {curl:.1f} | {aria2c:.1f} | {over_curl:.2f} | {over_aria2c:.2f} "
                  "| {installer_cpu:.2f} | {curl_cpu:.2f} | {aria2c_cpu:.2f} | {connections} |".format(**summary))
        print(flush=True)


def capped_runs(runs, cap_mib, size_mib, connections, rtt, url, cert, digest, folder, out, timeout, extra_env):
    """The runs of the capped host at one round trip; prints them, returns the medians."""
    size = size_mib * MIB
    logs = []

    def installer():
        figures = run_installer_download(url, out, cert, extra_env=extra_env, timeout=timeout)
        logs.append(figures["log"])
        return figures["seconds"], figures["cpu"]

    def curl():
        return run_timed(["curl", "-s", "-S", "-f", "--http1.1", "--cacert", cert, "-o", out, url], timeout)

    def aria2c():
        return run_timed(["aria2c", "-x4", "-s4", "-k1M", f"--ca-certificate={cert}", "-d", folder,
                          "-o", os.path.basename(out), "--allow-overwrite=true", "--auto-file-renaming=false",
                          "--file-allocation=none", "--console-log-level=warn", "--summary-interval=0", url], timeout)

    tools = (("installer", installer), ("curl", curl), ("aria2c", aria2c))
    speeds = {tool: [] for tool, _ in tools}
    cpus = {tool: [] for tool, _ in tools}
    used = []
    who = "" if connections is None else f", ZELVAR_CONNECTIONS={connections}"
    where = "" if rtt == 0 else f", {rtt:g} ms added to the round trip by bench/delay_proxy.py"
    print(f"## Capped host ({size_mib} MiB over HTTPS, HTTP/1.1, at most {cap_mib:g} MiB/s per connection"
          f"{who}{where}; median of {runs} runs each, the order reversed from run to run)", flush=True)
    for run in range(runs):
        # Reversed every other run: each pair swaps who goes first, as in the download benchmark.
        for tool, once in (tools if run % 2 == 0 else tools[::-1]):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            seconds, cpu = once()
            got = os.path.getsize(out) if os.path.exists(out) else None
            if got != size:
                raise RuntimeError(f"run {run + 1}: {tool} left {got} bytes, the served file has {size}")
            if sha256_of(out) != digest:
                raise RuntimeError(f"run {run + 1}: {tool}'s copy differs from the served file (SHA-256)")
            speeds[tool].append(size_mib / seconds)
            cpus[tool].append(cpu / (size / GIB))
        used.append(connections_in_log(logs[-1]))
        # The connections the installer settled on, only with a round trip added: the line without
        # one stays as it always was.
        settled = "" if rtt == 0 else f"; the installer settled on {'?' if used[-1] is None else used[-1]} connections"
        print(f"run {run + 1}: MiB/s installer {speeds['installer'][-1]:.1f}, curl {speeds['curl'][-1]:.1f}, "
              f"aria2c {speeds['aria2c'][-1]:.1f}; CPU s/GiB {cpus['installer'][-1]:.2f} / "
              f"{cpus['curl'][-1]:.2f} / {cpus['aria2c'][-1]:.2f}; every copy matches in size and SHA-256"
              f"{settled}", flush=True)
    shutil.rmtree(folder, ignore_errors=True)
    medians = {tool: statistics.median(speeds[tool]) for tool in speeds}
    over_curl = medians["installer"] / medians["curl"]
    over_aria2c = medians["installer"] / medians["aria2c"]
    lowest_curl = min(x / y for x, y in zip(speeds["installer"], speeds["curl"]))
    lowest_aria2c = min(x / y for x, y in zip(speeds["installer"], speeds["aria2c"]))
    each = ", ".join(f"{x:.1f}/{y:.1f}/{z:.1f}" for x, y, z in zip(speeds["installer"], speeds["curl"],
                                                                    speeds["aria2c"]))
    print()
    print("| installer MiB/s | curl MiB/s | aria2c MiB/s | installer/curl median | installer/curl lowest pair "
          "| installer/aria2c median | installer/aria2c lowest pair | installer CPU s/GiB | curl CPU s/GiB "
          "| aria2c CPU s/GiB | runs (installer / curl / aria2c MiB/s) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    print(f"| {medians['installer']:.1f} | {medians['curl']:.1f} | {medians['aria2c']:.1f} | {over_curl:.2f} "
          f"| {lowest_curl:.2f} | {over_aria2c:.2f} | {lowest_aria2c:.2f} | {statistics.median(cpus['installer']):.2f} "
          f"| {statistics.median(cpus['curl']):.2f} | {statistics.median(cpus['aria2c']):.2f} | {each} |")
    print()
    print(f"Goals (median ratios): installer ≥ 3× curl: {over_curl:.2f}, {'met' if over_curl >= 3 else 'not met'}; "
          f"installer ≥ 0.95× aria2c: {over_aria2c:.2f}, {'met' if over_aria2c >= 0.95 else 'not met'}.")
    print(flush=True)
    return {"rtt": rtt, "installer": medians["installer"], "curl": medians["curl"], "aria2c": medians["aria2c"],
            "over_curl": over_curl, "over_aria2c": over_aria2c,
            "installer_cpu": statistics.median(cpus["installer"]), "curl_cpu": statistics.median(cpus["curl"]),
            "aria2c_cpu": statistics.median(cpus["aria2c"]),
            "connections": ", ".join("?" if n is None else str(n) for n in used)}


def make_extraction_archive():
    archive = os.path.join(WORK, "extract", "big.7z")
    if os.path.exists(archive):
        return archive
    source = os.path.join(WORK, "extract", "source")
    shutil.rmtree(source, ignore_errors=True)
    rng = random.Random(7)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
    total = 0
    index = 0
    while total < 500 * MIB:
        folder = os.path.join(source, f"dir{index % 40:02d}", f"sub{index % 7}")
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(20 * 1024, 300 * 1024)
        if index % 2:
            data = os.urandom(size)  # like textures and audio: already compressed
        else:
            data = b" ".join(rng.choice(words) for _ in range(size // 6))[:size]
        with open(os.path.join(folder, f"file{index:05d}.dat"), "wb") as f:
            f.write(data)
        total += len(data)
        index += 1
    subprocess.run(["7zz", "a", "-bd", "-mx1", archive, "."], cwd=source, check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(source)
    print(f"(archive: {index} files, {total / MIB:.0f} MiB unpacked, {os.path.getsize(archive) / MIB:.0f} MiB packed)")
    return archive


def extraction_benchmark(runs):
    archive = make_extraction_archive()
    base = os.path.join(WORK, "extract", "base")
    ours, theirs, checks = [], [], []
    def ours_once():
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        result = subprocess.run([BENCH, "extract", archive, base], capture_output=True, text=True, check=True, env=env)
        figures = json.loads(result.stdout)
        ours.append(figures["seconds"])
        checks.append((figures["check_s"], figures["checked_files"]))

    def theirs_once():
        start = time.perf_counter()
        subprocess.run(["7zz", "x", archive, "-o" + os.path.join(base, "SAMP Zelvar"), "-y", "-bsp1", "-sccUTF-8"],
                       check=True, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        theirs.append(time.perf_counter() - start)

    for run in range(runs):
        # Who goes first alternates, as for the downloads; the disk settles before each one.
        for once in ((ours_once, theirs_once) if run % 2 == 0 else (theirs_once, ours_once)):
            shutil.rmtree(base, ignore_errors=True)
            os.sync()
            once()
    shutil.rmtree(base, ignore_errors=True)
    a, b = statistics.median(ours), statistics.median(theirs)
    print("## Extraction (median of %d runs each, alternating)" % runs)
    print("| installer s | 7zz s | ratio | runs (installer / 7zz s) |")
    print("|---|---|---|---|")
    each = ", ".join(f"{x:.2f}/{y:.2f}" for x, y in zip(ours, theirs))
    print(f"| {a:.2f} | {b:.2f} | {a / b:.3f} | {each} |")
    # The check that every listed file is on disk, after 7-Zip (directory entries only).
    print("Files' check after the extraction: %d files, every run (ms): %s" % (
        checks[0][1], ", ".join(f"{s * 1000:.1f}" for s, _ in checks)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("which", nargs="?", default="all", choices=["download", "capped", "extract", "all"])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1,4", help="GiB sizes for the memory figures")
    parser.add_argument("--cap", type=float, default=20, help="capped host: MiB/s per connection (default 20)")
    parser.add_argument("--capped-size", type=int, default=1024, help="capped host: MiB served (default 1024)")
    parser.add_argument("--connections", type=int,
                        help="capped host: ZELVAR_CONNECTIONS for the installer (1-8; unset by default)")
    parser.add_argument("--rtt", default="0",
                        help="capped host: round trips to add, ms, comma-separated (default 0: none, no proxy)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    if args.cap <= 0 or args.capped_size < 1:
        parser.error("--cap and --capped-size must be positive")
    if args.connections is not None and not 1 <= args.connections <= 8:
        parser.error("--connections must be between 1 and 8")
    try:
        rtts = [float(ms) for ms in args.rtt.split(",")]
    except ValueError:
        rtts = []
    if not rtts or any(not 0 <= ms <= 10000 for ms in rtts):
        parser.error("--rtt must be milliseconds from 0 to 10000, comma-separated")
    if not os.path.exists(BENCH):
        parser.error(f"{BENCH} is missing: build it first (bash scripts/dev.sh bench builds and runs)")
    needed = {"download": ["nginx", "curl", "openssl"], "capped": ["nginx", "curl", "aria2c", "openssl"],
              "extract": ["7zz"]}
    missing = sorted({tool for which in (needed if args.which == "all" else [args.which])
                      for tool in needed[which] if not shutil.which(tool)})
    if missing:
        parser.error(f"missing {', '.join(missing)}: bash scripts/dev.sh bench installs them")
    os.makedirs(WORK, exist_ok=True)
    os.environ["TMPDIR"] = WORK  # the installer's 7-Zip copies land here
    if args.which in ("download", "all"):
        download_benchmark(args.runs, [int(s) for s in args.sizes.split(",")])
    if args.which in ("capped", "all"):
        capped_benchmark(args.runs, args.cap, args.capped_size, args.connections, rtts)
    if args.which in ("extract", "all"):
        extraction_benchmark(args.runs)


if __name__ == "__main__":
    sys.exit(main())
