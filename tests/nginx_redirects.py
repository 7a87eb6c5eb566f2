#!/usr/bin/env python3
"""Direct links behind a real nginx over HTTPS: nginx answers a 302 and closes TLS with
close_notify at once, the way file hosts do. The download step must follow it every time.

  nginx_redirects.py <bench_pipeline> <work folder>
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import nginx as nginx_server  # noqa: E402

SERVER = """
    root {work}/files;
    location = /r302 {{ return 302 /archive.bin; }}
    location = /chain {{ return 301 https://127.0.0.1:{port}/r302; }}
"""


def main():
    bench, work = sys.argv[1], os.path.abspath(sys.argv[2])
    if not shutil.which("nginx"):
        print("nginx is missing")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "files"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{work}/key.pem",
                    "-out", f"{work}/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    body = os.urandom(3 * 1024 * 1024 + 5)
    with open(f"{work}/files/archive.bin", "wb") as f:
        f.write(body)
    port = nginx_server.free_port()
    try:
        nginx = nginx_server.start(work, port, f"{work}/cert.pem", f"{work}/key.pem", SERVER.format(work=work, port=port),
                                   http="access_log off; types { application/octet-stream bin; }")
    except RuntimeError as error:
        print(error)
        return 1
    try:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        passed = failed = 0
        for i in range(20):
            path = "/r302" if i % 2 == 0 else "/chain"
            out = f"{work}/downloaded.bin"
            result = subprocess.run([bench, "download", f"https://127.0.0.1:{port}{path}", out, f"{work}/cert.pem"],
                                    capture_output=True, text=True, env=env, timeout=60)
            with open(out, "rb") as f:
                same = f.read() == body
            os.remove(out)
            if result.returncode == 0 and same:
                passed += 1
            else:
                failed += 1
                print(f"run {i} ({path}): exit {result.returncode}, same bytes {same}: {result.stdout.strip()}")
        print(f"{passed} passed, {failed} failed")
        return 0 if failed == 0 else 1
    finally:
        nginx.terminate()
        nginx.wait()


if __name__ == "__main__":
    sys.exit(main())
