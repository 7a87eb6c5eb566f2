#!/usr/bin/env python3
"""A stand-in for the file-sharing site, on 127.0.0.1 only.

Share pages are served over plain HTTP at /file/<id>/modpack_Zelvar.7z/file and link to
https://download@127.0.0.1:<port>/archive/<id>, which serves <archives>/<id>.7z over HTTPS
(404 when there is no such file; a Range request, "a-" or "a-b", is answered with that part, checked
against the ETag in If-Range; --rate paces each answer as a host that caps every connection; with
--drop-first each archive's first download is cut half-way). The page for the id "nolink" has no
direct link.
Prints one JSON line with the addresses once it listens; stops when its standard input closes.
"""
import argparse
import http.server
import json
import os
import re
import ssl
import sys
import threading
import time


def make_handler(archives, download_port, rate=0, drop_first=False):
    lock = threading.Lock()
    under_way = [0, 0]  # archive answers now, and the most at once
    dropped = set()  # archive ids whose first download was cut already
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send_bytes(self, status, body, content_type):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            parts = self.path.strip("/").split("/")
            if len(parts) == 4 and parts[0] == "file" and parts[3] == "file":
                file_id = parts[1]
                link = ""
                if file_id != "nolink":
                    link = (f'<a class="input popsok" aria-label="Download file" '
                            f'href="https://download@127.0.0.1:{download_port}/archive/{file_id}">Download</a>')
                page = (f"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>{parts[2]}</title></head>"
                        f"<body><div class=\"download_link\">{link}</div></body></html>")
                return self.send_bytes(200, page.encode(), "text/html; charset=utf-8")
            if len(parts) == 2 and parts[0] == "archive":
                path = os.path.join(archives, os.path.basename(parts[1]) + ".7z")
                if not os.path.isfile(path):
                    return self.send_bytes(404, b"Not found", "text/plain")
                size = os.path.getsize(path)
                etag = f'"{size:x}-{int(os.path.getmtime(path)):x}"'
                start, end = 0, size
                wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
                if wanted and self.headers.get("If-Range", etag) == etag and int(wanted[1]) < size:
                    start = int(wanted[1])
                    end = min(size, int(wanted[2]) + 1) if wanted[2] else size
                    if wanted[2]:
                        print(f"range {parts[1]} {start}-{end - 1}", flush=True)
                    else:
                        print(f"resumed {parts[1]} from {start}", flush=True)
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{end - 1}/{size}")
                else:
                    self.send_response(200)
                self.send_header("Content-Type", "application/x-7z-compressed")
                self.send_header("ETag", etag)
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Content-Length", str(end - start))
                self.end_headers()
                with lock:  # how many archive answers are under way at once, at most
                    under_way[0] += 1
                    if under_way[0] > under_way[1]:
                        under_way[1] = under_way[0]
                        print(f"at once {under_way[1]}", flush=True)
                try:
                    self.send_archive(path, parts[1], start, end, size)
                finally:
                    with lock:
                        under_way[0] -= 1
                return None
            return self.send_bytes(404, b"Not found", "text/plain")

        def send_archive(self, path, name, start, end, size):
            cut = None
            if drop_first and name not in dropped:  # the connection drops half-way, once
                dropped.add(name)
                cut = size // 2
            try:
                with open(path, "rb") as archive:
                    archive.seek(start)
                    sent = start
                    while sent < end and (block := archive.read(min(256 * 1024, end - sent))):
                        if cut is not None and sent + len(block) > cut:
                            self.wfile.write(block[:cut - sent])
                            self.wfile.flush()
                            self.close_connection = True
                            self.connection.shutdown(2)
                            return
                        self.wfile.write(block)
                        sent += len(block)
                        if rate:  # paced like a host that caps each connection
                            time.sleep(len(block) / rate)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass  # the client took what it needed (a piece's end) and closed

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--archives", required=True, help="folder of <id>.7z files")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--rate", type=float, default=0, help="archive bytes per second; 0: as fast as possible")
    parser.add_argument("--drop-first", action="store_true", help="cut each archive's first download half-way")
    args = parser.parse_args()

    download = http.server.ThreadingHTTPServer(("127.0.0.1", 0), None)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    download.socket = context.wrap_socket(download.socket, server_side=True)
    download.RequestHandlerClass = make_handler(args.archives, download.server_address[1], args.rate, args.drop_first)
    pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.archives, download.server_address[1]))
    for server in (download, pages):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    port = pages.server_address[1]
    print(json.dumps({"pages": f"http://127.0.0.1:{port}/file/", "download_port": download.server_address[1]}),
          flush=True)
    sys.stdin.read()  # until the parent closes it or ends


if __name__ == "__main__":
    main()
