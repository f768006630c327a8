"""A small HTTP CONNECT proxy on 127.0.0.1 for the end-to-end tests: it tunnels each CONNECT to
its target and records what it was asked.

    with ConnectProxy(credentials="user:pa@ss") as proxy:
        env = {"HTTPS_PROXY": proxy.url("user:pa%40ss@")}
        ...
        proxy.requests   # [("CONNECT", "localhost:8443", "Basic dXNl..."), ...]

With `credentials`, a CONNECT without the matching Proxy-Authorization is answered 407. Anything
but CONNECT is answered 405. Standard library only.
"""

import base64
import socket
import threading


class ConnectProxy:
    def __init__(self, credentials=None):
        self.credentials = credentials
        self.requests = []  # (method, target, Proxy-Authorization or None), in arrival order
        self._lock = threading.Lock()
        self._sock = None
        self.port = None

    def __enter__(self):
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self._sock.close()

    def url(self, userinfo=""):
        """The proxy's URL, with `userinfo` ("user:password@", percent-encoded) in front of it."""
        return "http://%s127.0.0.1:%d" % (userinfo, self.port)

    def targets(self):
        with self._lock:
            return [target for _, target, _ in self.requests]

    def _accept(self):
        while True:
            try:
                client, _ = self._sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                client.close()
                return
            head += chunk
        head, early = head.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target = (lines[0].split(" ") + ["", ""])[:2]
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        auth = headers.get("proxy-authorization")
        with self._lock:
            self.requests.append((method, target, auth))
        if method != "CONNECT":
            return self._refuse(client, b"405 Method Not Allowed")
        if self.credentials is not None and auth != "Basic " + base64.b64encode(
                self.credentials.encode()).decode():
            return self._refuse(client, b"407 Proxy Authentication Required",
                                b'Proxy-Authenticate: Basic realm="test"\r\n')
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            upstream.settimeout(None)
        except (OSError, ValueError):
            return self._refuse(client, b"502 Bad Gateway")
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if early:
            upstream.sendall(early)
        threading.Thread(target=self._pump, args=(client, upstream), daemon=True).start()
        threading.Thread(target=self._pump, args=(upstream, client), daemon=True).start()

    @staticmethod
    def _refuse(client, status, extra=b""):
        client.sendall(b"HTTP/1.1 " + status + b"\r\n" + extra + b"Content-Length: 0\r\n\r\n")
        client.close()

    @staticmethod
    def _pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
