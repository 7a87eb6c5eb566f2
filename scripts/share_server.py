#!/usr/bin/env python3
"""A stand-in for the file-sharing site, on 127.0.0.1 only.

Share pages are served over plain HTTP at /file/<id>/modpack_Zelvar.7z/file and link to
https://download@127.0.0.1:<port>/archive/<id>, which serves <archives>/<id>.7z over HTTPS
(404 when there is no such file; a Range request, "a-" or "a-b", is answered with that part, checked
against the ETag in If-Range; --rate paces each answer as a host that caps every connection; with
--drop-first each archive's first download is cut half-way; with --hold-after N every archive answer
waits at byte N of the file until the line "go" comes on standard input). The page for the id
"nolink" has no direct link.

The id "<form>.<archive>" serves the share page in one of the forms the real host answers with
(the plain form when there is no form):
  scrambled          the download button's link only base64-encoded in data-scrambled-url
  relative           the button's href protocol-relative ("//download...")
  file               the share address redirects to the file on the download host
  attachment         the share address answers with the file itself (Content-Disposition)
  error<N>           a redirect to /error.php?errno=<N>, the host's "Something appears to be missing" page
  captcha, password, malware, challenge (403), unavailable
                     pages that need a person, or that say no file is to be had now
  limit<N>           the first look: "Download Threshold Exceeded", wait <N> seconds; then the plain page
  repair             the first look: a repair link (download_repair.php?...dkey=...); then the plain page
Each id's looks are counted: "looks <id> <n>" is printed for every one.
Prints one JSON line with the addresses once it listens; stops when its standard input closes.
"""
import argparse
import base64
import http.server
import json
import os
import re
import ssl
import sys
import threading
import time


def make_handler(archives, download_port, rate=0, drop_first=False, hold_after=None, released=None):
    lock = threading.Lock()
    under_way = [0, 0]  # archive answers now, and the most at once
    dropped = set()  # archive ids whose first download was cut already
    looks = {}  # share page ids: how often each was looked at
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
                return self.share_page(parts[1], parts[2])
            if parts[0].startswith("error.php"):
                body = ('<!DOCTYPE html><html><head><title>Error</title></head><body><div class="error_msg">'
                        '<div class="error_msg_title">Something appears to be missing...</div></div></body></html>')
                return self.send_bytes(200, body.encode(), "text/html; charset=utf-8")
            if parts[0].startswith("download_repair.php"):
                wanted = re.search(r"qkey=([\w.-]+)", self.path)
                return self.share_page(wanted[1].split(".", 1)[-1] if wanted else "", "modpack_Zelvar.7z")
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

        def share_page(self, file_id, name):
            form, archive = file_id.split(".", 1) if "." in file_id else ("plain", file_id)
            with lock:
                looks[file_id] = looks.get(file_id, 0) + 1
                look = looks[file_id]
            print(f"looks {file_id} {look}", flush=True)
            link = f"https://download@127.0.0.1:{download_port}/archive/{archive}"
            button = f'<a class="input popsok" aria-label="Download file" id="downloadButton" href="{link}">Download</a>'
            title = name
            if file_id == "nolink":
                button = ""
            elif form == "scrambled":
                scrambled = base64.b64encode(link.encode()).decode()
                button = (f"<a aria-label='Download file' data-scrambled-url='{scrambled}' class='input popsok' "
                          f"href='javascript:void(0)' id='downloadButton'>Download</a>")
            elif form == "relative":
                button = button.replace('href="https:', 'href="')
            elif form == "file":
                return self.redirect(link)
            elif form == "attachment":
                path = os.path.join(archives, os.path.basename(archive) + ".7z")
                self.send_response(200)
                self.send_header("Content-Type", "application/x-7z-compressed")
                self.send_header("Content-Disposition", f'attachment; filename="{name}"')
                self.send_header("Content-Length", str(os.path.getsize(path)))
                self.end_headers()
                return self.send_archive(path, archive, 0, os.path.getsize(path), os.path.getsize(path))
            elif form.startswith("error"):
                return self.redirect(f"/error.php?errno={form[5:]}")
            elif form == "captcha":
                button = '<form name="form_captcha" method="post"><div class="g-recaptcha"></div></form>'
            elif form == "password":
                button = '<div class="passwordPrompt"><form name="form_password" method="post"></form></div>'
            elif form == "malware":
                button = '<div class="MalwareAdvisory"><h2>Dangerous file</h2></div>'
            elif form == "challenge":
                body = ("<!DOCTYPE html><html><head><title>Just a moment...</title></head><body>"
                        '<script src="/cdn-cgi/challenge-platform/h/b/orchestrate/chl_page/v1"></script></body></html>')
                return self.send_bytes(403, body.encode(), "text/html; charset=UTF-8")
            elif form == "unavailable":
                title, button = "Temporarily Unavailable", "<h1>This file is temporarily unavailable</h1>"
            elif form.startswith("limit") and look == 1:
                title = "Download Threshold Exceeded"
                button = f"<h1>Download Threshold Exceeded</h1><script>var limitReachedTTL = {int(form[5:] or 0)};</script>"
            elif form == "repair" and look == 1:
                button = f'<a href="/download_repair.php?qkey={file_id}&amp;dkey=1">Try again</a>'
            page = (f"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>{title}</title></head>"
                    f"<body><div class=\"download_link\">{button}</div></body></html>")
            return self.send_bytes(200, page.encode(), "text/html; charset=utf-8")

        def redirect(self, location):
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def send_archive(self, path, name, start, end, size):
            cut = None
            if drop_first and name not in dropped:  # the connection drops half-way, once
                dropped.add(name)
                cut = size // 2
            try:
                with open(path, "rb") as archive:
                    archive.seek(start)
                    sent = start
                    while sent < end:
                        if hold_after is not None and sent >= hold_after:
                            released.wait(300)  # until "go" (or standard input closes)
                        step = 256 * 1024
                        if hold_after is not None and sent < hold_after:
                            step = min(step, hold_after - sent)
                        if not (block := archive.read(min(step, end - sent))):
                            break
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
    parser.add_argument("--hold-after", type=int, help="archive answers wait at this byte until \"go\" on stdin")
    args = parser.parse_args()
    released = threading.Event()

    download = http.server.ThreadingHTTPServer(("127.0.0.1", 0), None)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    download.socket = context.wrap_socket(download.socket, server_side=True)
    download.RequestHandlerClass = make_handler(args.archives, download.server_address[1], args.rate, args.drop_first,
                                                   args.hold_after, released)
    pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.archives, download.server_address[1]))
    for server in (download, pages):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    port = pages.server_address[1]
    print(json.dumps({"pages": f"http://127.0.0.1:{port}/file/", "download_port": download.server_address[1]}),
          flush=True)
    for line in sys.stdin:  # until the parent closes it or ends
        if line.strip() == "go":
            released.set()
    released.set()


if __name__ == "__main__":
    main()
