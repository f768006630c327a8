#!/usr/bin/env python3
"""A local provider registry that serves one release directory (the output of scripts/release) over
HTTPS on 127.0.0.1, so that `terraform init` installs and verifies the release the way it does from
a public or private registry.

    python3 emulator/vastrel_registry.py --release-dir dist --state-dir /tmp/vastrel-registry

What it serves:

- `GET /.well-known/terraform.json`: service discovery, `{"providers.v1": "/v1/providers/"}`.
- `GET /v1/providers/NAMESPACE/TYPE/versions`: every version and platform of the release's zips.
- `GET /v1/providers/NAMESPACE/TYPE/VERSION/download/OS/ARCH`: the archive's download, SHA256SUMS
  and SHA256SUMS.sig URLs, its SHA-256 as SHA256SUMS lists it, the protocol versions of the
  manifest, and the signing key (`*_signing_key.asc` of the release, or --signing-key).
- `GET /files/NAME`: the files of the release directory, as they are on disk.
- `GET /mirror/...`: the release's network-mirror tree (`mirror/` of the release directory), for a
  `network_mirror` block with the URL `https://HOST/mirror/`.

The release directory is read again for every request: replacing a file changes what terraform
gets from then on. Standard library plus the `openssl` command for its certificate, like the API
emulator beside it.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import signal
import socket
import ssl
import sys
import threading
import urllib.parse

from vastrel_emulator import make_certificate

ZIP = re.compile(r"^terraform-provider-([a-z0-9-]+)_([0-9][^_/]*)_([a-z0-9]+)_([a-z0-9]+)\.zip$")


def key_id(armored):
    """The long key ID (16 upper-case hex digits) of the first public key in an armored OpenPGP
    key block: the last 8 bytes of its v4 fingerprint."""
    lines = armored.strip().splitlines()
    try:
        start = next(i for i, l in enumerate(lines) if l.startswith("-----BEGIN PGP PUBLIC KEY"))
        body_at = lines.index("", start) + 1
    except (StopIteration, ValueError):
        raise ValueError("not an armored public key block")
    body = []
    for line in lines[body_at:]:
        if line.startswith("=") or line.startswith("-----END"):
            break
        body.append(line.strip())
    data = base64.b64decode("".join(body))
    tag_byte = data[0]
    if tag_byte & 0x40:  # new packet format
        tag, first = tag_byte & 0x3F, data[1]
        if first < 192:
            length, at = first, 2
        elif first < 224:
            length, at = ((first - 192) << 8) + data[2] + 192, 3
        elif first == 255:
            length, at = int.from_bytes(data[2:6], "big"), 6
        else:
            raise ValueError("partial length on a key packet")
    else:
        tag, size = (tag_byte >> 2) & 0x0F, 1 << (tag_byte & 0x03)
        length, at = int.from_bytes(data[1:1 + size], "big"), 1 + size
    packet = data[at:at + length]
    if tag != 6 or not packet or packet[0] != 4:
        raise ValueError("the first packet is not a version 4 public key")
    fingerprint = hashlib.sha1(b"\x99" + len(packet).to_bytes(2, "big") + packet).hexdigest()
    return fingerprint[-16:].upper()


class Release:
    """What one release directory offers, read afresh for each request."""

    def __init__(self, directory, namespace, signing_key=None):
        self.dir = os.path.abspath(directory)
        self.namespace = namespace
        self.signing_key = signing_key

    def packages(self, type_name):
        """{version: [(os, arch, filename)]} of this type's zips."""
        found = {}
        for f in sorted(os.listdir(self.dir)):
            m = ZIP.match(f)
            if m and m.group(1) == type_name:
                found.setdefault(m.group(2), []).append((m.group(3), m.group(4), f))
        return found

    def protocols(self, type_name, version):
        path = os.path.join(self.dir, "terraform-provider-%s_%s_manifest.json" % (type_name, version))
        with open(path) as f:
            return json.load(f)["metadata"]["protocol_versions"]

    def shasums_name(self, type_name, version):
        return "terraform-provider-%s_%s_SHA256SUMS" % (type_name, version)

    def listed_shasum(self, type_name, version, filename):
        with open(os.path.join(self.dir, self.shasums_name(type_name, version))) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and parts[1].lstrip("*") == filename:
                    return parts[0]
        return None

    def public_key(self, type_name, version):
        path = self.signing_key or os.path.join(
            self.dir, "terraform-provider-%s_%s_signing_key.asc" % (type_name, version))
        with open(path) as f:
            return f.read()

    def file(self, name):
        """The path of a file directly in the release directory, or None."""
        if not name or "/" in name or name.startswith("."):
            return None
        path = os.path.join(self.dir, name)
        return path if os.path.isfile(path) else None

    def mirror_file(self, rel):
        """The path of a file in the release's mirror tree, or None (nothing outside it)."""
        root = os.path.realpath(os.path.join(self.dir, "mirror"))
        path = os.path.realpath(os.path.join(root, rel))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return None
        return path


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "vastrel-registry"
    timeout = 60
    release = None  # set on the bound subclass
    verbose = False

    def log_message(self, fmt, *args):
        if self.verbose:
            sys.stderr.write("registry: %s\n" % (fmt % args))

    def send_json(self, status, payload):
        body = (json.dumps(payload) + "\n").encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_error_json(self, status, message):
        self.send_json(status, {"errors": [message]})

    def send_file(self, path, content_type="application/octet-stream"):
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def base_url(self):
        # Answers name the host the client asked for, so localhost and 127.0.0.1 both work.
        host = self.headers.get("Host") or "127.0.0.1:%d" % self.server.server_address[1]
        return "https://" + host

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        try:
            self.route([urllib.parse.unquote(p) for p in path.split("/")[1:]], path)
        except (OSError, ValueError, KeyError) as e:
            self.send_error_json(500, "release directory: %s" % e)

    def route(self, parts, path):
        rel = self.release
        if path == "/.well-known/terraform.json":
            return self.send_json(200, {"providers.v1": "/v1/providers/"})
        if parts[:2] == ["v1", "providers"] and len(parts) >= 5:
            namespace, type_name = parts[2], parts[3]
            packages = rel.packages(type_name) if namespace == rel.namespace else {}
            if len(parts) == 5 and parts[4] == "versions":
                if not packages:
                    return self.send_error_json(404, "Not Found")
                return self.send_json(200, {"versions": [
                    {"version": v, "protocols": rel.protocols(type_name, v),
                     "platforms": [{"os": o, "arch": a} for o, a, _ in platforms]}
                    for v, platforms in packages.items()]})
            if len(parts) == 8 and parts[5] == "download":
                version, os_name, arch = parts[4], parts[6], parts[7]
                match = [f for o, a, f in packages.get(version, []) if (o, a) == (os_name, arch)]
                if not match:
                    return self.send_error_json(404, "Not Found")
                return self.send_download(type_name, version, os_name, arch, match[0])
        if parts[0] == "files" and len(parts) == 2:
            found = rel.file(parts[1])
            if found:
                return self.send_file(found)
        if parts[0] == "mirror" and len(parts) > 1:
            found = rel.mirror_file("/".join(parts[1:]))
            if found:
                return self.send_file(
                    found, "application/json" if found.endswith(".json") else
                    "application/octet-stream")
        self.send_error_json(404, "Not Found")

    def send_download(self, type_name, version, os_name, arch, filename):
        rel = self.release
        shasum = rel.listed_shasum(type_name, version, filename)
        if shasum is None:
            return self.send_error_json(500, "%s is not listed in %s" % (
                filename, rel.shasums_name(type_name, version)))
        armored = rel.public_key(type_name, version)
        files = self.base_url() + "/files/"
        sums = rel.shasums_name(type_name, version)
        self.send_json(200, {
            "protocols": rel.protocols(type_name, version),
            "os": os_name,
            "arch": arch,
            "filename": filename,
            "download_url": files + urllib.parse.quote(filename),
            "shasums_url": files + urllib.parse.quote(sums),
            "shasums_signature_url": files + urllib.parse.quote(sums + ".sig"),
            "shasum": shasum,
            "signing_keys": {"gpg_public_keys": [{
                "key_id": key_id(armored),
                "ascii_armor": armored,
                "trust_signature": "",
                "source": "",
                "source_url": None,
            }]},
        })


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, handler, context):
        super().__init__(addr, handler)
        self.context = context

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread, not in the accept loop.
        request.settimeout(Handler.timeout)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (ConnectionError, ssl.SSLError, socket.timeout):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        if self.RequestHandlerClass.verbose:
            super().handle_error(request, client_address)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Local provider registry serving a release directory.")
    p.add_argument("--release-dir", required=True, help="what scripts/release wrote (dist/)")
    p.add_argument("--state-dir", required=True, help="directory for the certificate and key")
    p.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1; 0 picks a free one")
    p.add_argument("--namespace", default="vastrel", help="the providers' namespace")
    p.add_argument("--signing-key", help="armored public key to hand out (default: the release's)")
    p.add_argument("--verbose", action="store_true", help="log every request to stderr")
    return p.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    if not os.path.isdir(args.release_dir):
        sys.exit("registry: no release directory %s" % args.release_dir)
    os.makedirs(args.state_dir, mode=0o700, exist_ok=True)
    cert, key = make_certificate(args.state_dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    release = Release(args.release_dir, args.namespace, args.signing_key)
    handler = type("BoundHandler", (Handler,), {"release": release, "verbose": args.verbose})
    server = Server(("127.0.0.1", args.port), handler, context)
    port = server.server_address[1]
    host = "localhost:%d" % port
    print("cert: %s" % cert)
    print("base_url: https://%s" % host)
    print("source: %s/%s/vastrel" % (host, args.namespace))
    print("network_mirror: https://%s/mirror/" % host)
    sys.stdout.flush()

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
