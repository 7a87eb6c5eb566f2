#!/usr/bin/env python3
"""Download and extraction benchmarks of the installer's pipeline (see bench/README.md).

  python3 bench/run_benchmarks.py [download|extract|all] [--runs N] [--sizes 1,4]

Download: a file served on 127.0.0.1 by nginx over plain HTTP, HTTPS with HTTP/1.1 only and
HTTPS with HTTP/2, fetched alternately by the installer's download step (bench_pipeline, with
the installer state live) and by curl. Extraction: a generated archive of about 500 MB in a few
thousand files, extracted alternately by the installer's extraction step and by 7zz directly.
"""
import argparse
import json
import os
import random
import resource
import shutil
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
  server {{ listen 127.0.0.1:{http}; root {work}/files; }}
  server {{ listen 127.0.0.1:{h1} ssl; root {work}/files; }}
  server {{ listen 127.0.0.1:{h2} ssl http2; root {work}/files; }}
}}
"""


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_installer_download(url, out, ca, mode="download"):
    cpu = child_cpu()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software")
    result = subprocess.run([BENCH, mode, url, out, ca], capture_output=True, text=True, check=True, env=env)
    figures = json.loads(result.stdout)
    figures["cpu"] = child_cpu() - cpu
    return figures


def run_curl(url, out, ca, protocol):
    flag = "--http2" if protocol == "h2" else "--http1.1"
    cpu = child_cpu()
    start = time.perf_counter()
    subprocess.run(["curl", "-s", "-f", flag, "--cacert", ca, "-o", out, url], check=True)
    return time.perf_counter() - start, child_cpu() - cpu


def download_benchmark(runs, sizes):
    os.makedirs(os.path.join(WORK, "files"), exist_ok=True)
    os.makedirs(os.path.join(WORK, "tmp"), exist_ok=True)
    cert, key = os.path.join(WORK, "cert.pem"), os.path.join(WORK, "key.pem")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "30", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
    for size in sizes:
        path = os.path.join(WORK, "files", f"{size}g.bin")
        if not os.path.exists(path) or os.path.getsize(path) != size * GIB:
            with open(path, "wb") as f:  # random bytes: nothing along the way can shrink them
                block = os.urandom(16 * MIB)
                for _ in range(size * GIB // len(block)):
                    f.write(block)
    ports = {"http": free_port(), "h1": free_port(), "h2": free_port()}
    conf = os.path.join(WORK, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(work=WORK, **ports))
    nginx = subprocess.Popen(["nginx", "-p", WORK, "-c", conf], stderr=subprocess.DEVNULL)
    time.sleep(1)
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
        nginx.terminate()
        nginx.wait()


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
    ours, theirs = [], []
    def ours_once():
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        result = subprocess.run([BENCH, "extract", archive, base], capture_output=True, text=True, check=True, env=env)
        ours.append(json.loads(result.stdout)["seconds"])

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("which", nargs="?", default="all", choices=["download", "extract", "all"])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1,4", help="GiB sizes for the memory figures")
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    os.environ["TMPDIR"] = WORK  # the installer's 7-Zip copies land here
    if args.which in ("download", "all"):
        download_benchmark(args.runs, [int(s) for s in args.sizes.split(",")])
    if args.which in ("extract", "all"):
        extraction_benchmark(args.runs)


if __name__ == "__main__":
    sys.exit(main())
