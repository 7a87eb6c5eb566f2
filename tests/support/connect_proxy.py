"""A proxy on 127.0.0.1 for the tests, as proxies carry web traffic: HTTPS through a tunnel
(CONNECT), plain HTTP forwarded (a request for an absolute address). It keeps the request line of
everything it was asked to carry, and serves a PAC script of its own at /proxy.pac (a request
made to it directly)."""
import socket
import socketserver
import threading
import urllib.parse


class ConnectProxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, pac_result="PROXY 127.0.0.1:{port}"):
        super().__init__(("127.0.0.1", 0), _Handler)
        self.port = self.server_address[1]
        self.requests = []          # "CONNECT host:port", "GET http://host:port/path"
        self.pac_result = pac_result.format(port=self.port)
        self.pac_requests = 0
        self.lock = threading.Lock()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def stop(self):
        self.shutdown()
        self.server_close()


def _pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client, head = self.request, b""
        while b"\r\n\r\n" not in head:
            data = client.recv(65536)
            if not data:
                return
            head += data
        head, rest = head.split(b"\r\n\r\n", 1)
        lines = head.split(b"\r\n")
        method, target, version = lines[0].decode("latin-1").split(" ", 2)
        proxy = self.server
        if target == "/proxy.pac":
            with proxy.lock:
                proxy.pac_requests += 1
            script = f'function FindProxyForURL(url, host) {{ return "{proxy.pac_result}"; }}\n'.encode()
            client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: "
                           + str(len(script)).encode() + b"\r\nConnection: close\r\n\r\n" + script)
            return
        with proxy.lock:
            proxy.requests.append(f"{method} {target}")
        if method == "CONNECT":
            host, port = target.rsplit(":", 1)
            upstream = socket.create_connection((host, int(port)))
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        else:
            url = urllib.parse.urlsplit(target)
            upstream = socket.create_connection((url.hostname, url.port or 80))
            path = (url.path or "/") + ("?" + url.query if url.query else "")
            upstream.sendall(f"{method} {path} {version}\r\n".encode() + b"\r\n".join(lines[1:]) + b"\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        other = threading.Thread(target=_pipe, args=(upstream, client), daemon=True)
        other.start()
        _pipe(client, upstream)
        other.join(timeout=60)
