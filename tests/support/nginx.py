"""A real nginx on 127.0.0.1 for the tests: one HTTPS server, everything it writes in a work folder
of its own (its temporary files under <work>/tmp), stopped by the caller."""
import os
import shutil
import socket
import subprocess
import time

CONF = """
daemon off;
master_process off;
worker_processes 1;
error_log {work}/error.log;
pid {work}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  {http}
  client_body_temp_path {work}/tmp; proxy_temp_path {work}/tmp; fastcgi_temp_path {work}/tmp;
  uwsgi_temp_path {work}/tmp; scgi_temp_path {work}/tmp;
  server {{
    listen 127.0.0.1:{port} ssl{http2};
    ssl_certificate {cert};
    ssl_certificate_key {key};
    {server}
  }}
}}
"""


def free_port():
    """A port nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(work, port, cert, key, server, http="access_log off;", http2=False):
    """nginx serving `server` (the server block's own lines) on the port; returns the process once
    it listens (10 s at most), or raises RuntimeError."""
    os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(CONF.format(work=work, port=port, cert=cert, key=key, server=server, http=http,
                            http2=" http2" if http2 else ""))
    nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", work, "-c", conf],
                             stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return nginx
        except OSError:
            if time.monotonic() > deadline or nginx.poll() is not None:
                nginx.kill()
                nginx.wait()
                raise RuntimeError(f"nginx did not start (see {work}/error.log)")
            time.sleep(0.05)
