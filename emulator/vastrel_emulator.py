#!/usr/bin/env python3
"""Local emulator of the Vastrel platform API: the identity token endpoint, the workload service
and the IPAM network-policy service, over HTTPS on 127.0.0.1. Standard library only.

Usage: python3 emulator/vastrel_emulator.py --state-dir DIR [--port 0] [--client-id ID]
           [--client-secret SECRET] [--token-lifetime SECONDS] [--latency-ms N] [--locations N]
           [--fault JSON]... [--tls-name NAME]...

See emulator/README.md for the endpoints, the control API under /_emulator/ and the journal.
"""

import argparse
import asyncio
import email.utils
import hashlib
import http
import json
import math
import os
import random
import re
import secrets
import signal
import socket
import ssl
import stat
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import store as store_mod  # noqa: E402
import wire  # noqa: E402

TOKEN_PATH = "/identity/v1/oauth2/token"
CONTROL_PREFIX = "/_emulator/"
# Every control request carries the token that the emulator writes, mode 0600, to this file of
# its state directory.
CONTROL_TOKEN_FILE = "control_token"
CONTROL_TOKEN_HEADER = "X-Emulator-Token"

HTML_PAGE = (b"<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>"
             b"<body><h1>502 Bad Gateway</h1><p>upstream unavailable</p></body></html>\n")
TRUNCATED_DEFAULT = (b'{"workload":{"id":"00000000-0000-0000-0000-000000000000",'
                     b'"name":"truncated","slug":"truncated"}}\n')

# gRPC-style status codes that the platform's gateway puts in status records.
CODE_FOR_HTTP = {400: 3, 401: 16, 403: 7, 404: 5, 409: 6, 415: 3, 429: 8, 500: 13, 501: 12,
                 502: 14, 503: 14, 504: 4}


def redact(value):
    """The journal's stand-in for a secret: its SHA-256, never the value itself."""
    return "<redacted:sha256=%s>" % hashlib.sha256(value.encode()).hexdigest()


_JSON_SECRET = re.compile(
    r'"(secretValue|password|email|client_secret)"(\s*:\s*)"((?:[^"\\]|\\.)*)"')
_FORM_SECRET = re.compile(r"(^|&)(client_secret=)([^&]*)")


def redact_body(text):
    def json_sub(m):
        try:
            value = json.loads('"%s"' % m.group(3))
        except ValueError:
            value = m.group(3)
        return '"%s"%s"%s"' % (m.group(1), m.group(2), redact(value))

    def form_sub(m):
        return m.group(1) + m.group(2) + redact(urllib.parse.unquote_plus(m.group(3)))

    return _FORM_SECRET.sub(form_sub, _JSON_SECRET.sub(json_sub, text))


def redact_authorization(value):
    scheme, _, token = value.partition(" ")
    return ("%s %s" % (scheme, redact(token))) if token else redact(value)


# In a status fault's body: replaced by the bearer token of the request it answers.
BEARER_PLACEHOLDER = b"{bearer_token}"


class Fault:
    """The next `count` requests whose method and raw path match get this answer instead."""

    KINDS = ("status", "html", "truncated", "drop", "reset_connection")

    def __init__(self, spec):
        if not isinstance(spec, dict):
            raise ValueError("a fault is a JSON object")
        self.method = (spec.get("method") or "*").upper()
        self.pattern = spec.get("path") or ".*"
        self.regex = re.compile(self.pattern)
        self.count = int(spec.get("count", 1))
        self.kind = spec.get("kind", "status")
        if self.kind not in self.KINDS:
            raise ValueError("fault kind must be one of %s" % ", ".join(self.KINDS))
        if self.count < 1:
            raise ValueError("fault count must be at least 1")
        default_status = {"status": None, "html": 502, "truncated": 200, "drop": None,
                          "reset_connection": None}[self.kind]
        self.status = int(spec.get("status", default_status or 0)) or None
        if self.kind == "status" and self.status is None:
            raise ValueError("a status fault needs a status")
        body = spec.get("body")
        if body is not None and not isinstance(body, str):
            body = json.dumps(body)
        self.body = body.encode() if body is not None else None
        self.content_type = spec.get("content_type")
        headers = spec.get("headers") or {}
        if not isinstance(headers, dict):
            raise ValueError("fault headers are a JSON object")
        self.headers = {str(k): str(v) for k, v in headers.items()}
        # The request is carried out first; only its answer is replaced (or dropped).
        self.after = bool(spec.get("after", False))
        if self.after and self.kind == "reset_connection":
            raise ValueError("a reset_connection fault answers no request")
        self.probability = float(spec.get("probability", 1.0))
        if not 0.0 < self.probability <= 1.0:
            raise ValueError("fault probability must be above 0 and at most 1")

    def matches(self, method, path):
        return (self.kind != "reset_connection" and self.method in ("*", method)
                and self.regex.search(path) is not None
                and (self.probability >= 1.0 or random.random() < self.probability))

    def describe(self):
        return {"method": self.method, "path": self.pattern, "remaining": self.count,
                "kind": self.kind, "status": self.status, "after": self.after,
                "probability": self.probability}


class Emulator:
    """Everything the request handlers share; every mutable member is guarded by `lock`."""

    def __init__(self, args):
        self.args = args
        self.client_id = args.client_id
        self.client_secret = args.client_secret
        self.token_lifetime = args.token_lifetime
        self.latency_ms = args.latency_ms
        self.store = store_mod.Store()
        self.store.set_location_count(args.locations)
        self.lock = threading.Lock()
        self.tokens = {}
        self.faults = [Fault(json.loads(f)) for f in args.fault]
        self.journal_path = os.path.join(args.state_dir, "journal.jsonl")
        self.journal_lock = threading.Lock()
        self.counters = {}
        self.reset_counters()
        self.set_rate_limit(args.rate_limit)
        # Kept open: a request costs one write, not an open, a write and a close.
        self.journal_file = os.fdopen(create_private(self.journal_path), "a")
        self.control_token = args.control_token

    def reset_counters(self):
        with self.lock:
            self.counters = {"token_requests": 0, "requests": 0, "connections": 0,
                             "api_connections": 0, "active_connections": 0, "seq": 0,
                             "rate_limited": 0, "connections_reset": 0}

    def bump(self, name, delta=1):
        with self.lock:
            self.counters[name] += delta
            return self.counters[name]

    def take_connection_fault(self):
        """True when a reset_connection fault claims the connection that just arrived."""
        with self.lock:
            for f in self.faults:
                if f.kind == "reset_connection":
                    f.count -= 1
                    if f.count == 0:
                        self.faults.remove(f)
                    self.counters["connections_reset"] += 1
                    return True
        return False

    def rate_limited(self):
        """Takes one request from the bucket; the seconds until the next one is free when it is
        empty (at least 1, as Retry-After counts whole seconds), else None."""
        with self.lock:
            if not self.rate_limit:
                return None
            now = time.monotonic()
            self.bucket = min(float(self.rate_limit),
                              self.bucket + (now - self.bucket_time) * self.rate_limit)
            self.bucket_time = now
            if self.bucket >= 1.0:
                self.bucket -= 1.0
                return None
            self.counters["rate_limited"] += 1
            return max(1, math.ceil((1.0 - self.bucket) / self.rate_limit))

    def set_rate_limit(self, rps):
        with self.lock:
            self.rate_limit = rps or 0
            self.bucket = float(self.rate_limit)
            self.bucket_time = time.monotonic()

    def take_fault(self, method, path):
        with self.lock:
            for f in self.faults:
                if f.matches(method, path):
                    f.count -= 1
                    if f.count == 0:
                        self.faults.remove(f)
                    return f
        return None

    def issue_token(self):
        token = secrets.token_urlsafe(32)
        with self.lock:
            self.tokens[token] = time.monotonic() + self.token_lifetime
        return token

    def token_valid(self, token):
        with self.lock:
            expiry = self.tokens.get(token)
        return expiry is not None and time.monotonic() < expiry

    def journal(self, entry):
        line = json.dumps(entry, separators=(",", ":")) + "\n"
        with self.journal_lock:
            self.journal_file.write(line)
            self.journal_file.flush()

    def read_journal(self):
        with self.journal_lock:
            with open(self.journal_path) as f:
                return [json.loads(line) for line in f if line.strip()]

    def reset(self):
        self.store.reset()
        self.store.set_location_count(self.args.locations)
        with self.lock:
            self.faults = []
            self.latency_ms = self.args.latency_ms
            self.token_lifetime = self.args.token_lifetime
        self.set_rate_limit(self.args.rate_limit)
        with self.journal_lock:
            self.journal_file.seek(0)
            self.journal_file.truncate()
        with self.lock:
            for k in ("token_requests", "requests", "api_connections", "seq", "rate_limited",
                      "connections_reset"):
                self.counters[k] = 0


class Answer(Exception):
    """Ends a handler with this answer."""

    def __init__(self, status, body=b"", content_type="application/json", headers=None):
        super().__init__(status)
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = headers or {}


def status_answer(http_status, message, code=None):
    if code is None:
        code = CODE_FOR_HTTP.get(http_status, 2)
    return Answer(http_status, wire.status_body(code, message))


class Headers:
    """A request's header fields in arrival order; get() is case-insensitive and gives the first
    field of that name."""

    def __init__(self, pairs):
        self._pairs = pairs
        self._first = {}
        for name, value in pairs:
            self._first.setdefault(name.lower(), value)

    def get(self, name, default=None):
        return self._first.get(name.lower(), default)

    def items(self):
        return list(self._pairs)


def parse_header_lines(lines):
    """Headers from the raw lines between the request line and the blank line; a line that starts
    with white space continues the field before it."""
    pairs = []
    for raw in lines:
        line = raw.decode("latin-1").rstrip("\r\n")
        if line[:1] in (" ", "\t") and pairs:
            name, value = pairs[-1]
            pairs[-1] = (name, value + " " + line.strip())
            continue
        name, colon, value = line.partition(":")
        if not colon or not name or name != name.strip():
            raise BadRequest(400, "malformed header line")
        pairs.append((name, value.strip()))
    return Headers(pairs)


class Request:
    """One parsed HTTP request: method, raw target, version, headers (a Headers) and the body
    bytes."""

    def __init__(self, command, path, version, headers, body=b""):
        self.command, self.path, self.version, self.headers = command, path, version, headers
        self.body = body


_date = [0, ""]


def http_date():
    """The Date header's value, formatted once a second."""
    now = int(time.time())
    if _date[0] != now:
        _date[0], _date[1] = now, email.utils.formatdate(now, usegmt=True)
    return _date[1]


class Handler:
    """Answers one request. The answer's bytes end up in `response`; `drop` asks the connection
    to be cut without an answer, `close_connection` to be closed after it."""

    protocol_version = "HTTP/1.1"
    server_version = "VastrelEmulator/1.0"

    def __init__(self, emu, request, client_address, api_connection):
        self.emu = emu
        self.command, self.path, self.headers = request.command, request.path, request.headers
        self.raw_path, _, self.raw_query = request.path.partition("?")
        self.request = request
        self.client_address = client_address
        self.api_connection = api_connection
        self.response = b""
        self.drop = False
        self.close_connection = False
        self.entry = None

    def log_message(self, fmt, *args):
        if self.emu.args.verbose:
            sys.stderr.write("emulator: %s\n" % (fmt % args))

    # --------------------------------------------------------------------------------- plumbing

    def send(self, status, body=b"", content_type="application/json", headers=None):
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = ""
        self.log_message('"%s %s %s" %d %s', self.command, self.path, self.request.version,
                         status, len(body) if body else "-")
        lines = ["%s %d %s" % (self.protocol_version, status, reason),
                 "Server: %s" % self.server_version,
                 "Date: %s" % http_date()]
        for k, v in (headers or {}).items():
            lines.append("%s: %s" % (k, v))
            if k.lower() == "connection" and v.lower() == "close":
                self.close_connection = True
        with_body = status != 204 and status >= 200
        if with_body:
            if body or content_type:
                lines.append("Content-Type: %s" % content_type)
            lines.append("Content-Length: %d" % len(body))
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1", "strict")
        self.response = head + body if with_body and self.command != "HEAD" else head

    def begin(self):
        """Counts and journals the arrival; returns the latency to wait before finish()."""
        raw_path, raw_query = self.raw_path, self.raw_query
        if raw_path.startswith(CONTROL_PREFIX):
            return 0
        emu = self.emu
        if not self.api_connection[0]:
            self.api_connection[0] = True
            emu.bump("api_connections")
        emu.bump("requests")
        self.entry = {
            "seq": emu.bump("seq"), "time": wire.format_time(wire.now()),
            "method": self.command, "path": raw_path, "query": raw_query,
            "headers": self.journal_headers(),
            "body": redact_body(self.request.body.decode("utf-8", "replace")),
        }
        with emu.lock:
            return emu.latency_ms

    def finish(self):
        raw_path, raw_query = self.raw_path, self.raw_query
        body = self.request.body
        if self.entry is None:
            self.handle_control(raw_path, raw_query, body)
            return
        emu, entry = self.emu, self.entry
        wait = emu.rate_limited()
        if wait is not None:
            entry["status"], entry["fault"] = 429, "rate_limit"
            emu.journal(entry)
            self.send(429, wire.status_body(8, "rate limit exceeded"),
                      headers={"Retry-After": str(wait)})
            return
        fault = emu.take_fault(self.command, raw_path)
        if fault is not None and not fault.after:
            self.answer_fault(fault, entry)
            return
        try:
            self.route(raw_path, raw_query, body)
            raise status_answer(500, "handler produced no answer")
        except Answer as a:
            if fault is not None:
                # Carried out; the answer the client gets is the fault's.
                entry["acted"] = a.status
                self.answer_fault(fault, entry)
                return
            entry["status"] = a.status
            emu.journal(entry)
            self.send(a.status, a.body, a.content_type, a.headers)
        except Exception as e:  # an emulator bug: answer like a failing server, keep serving
            entry["status"] = 500
            emu.journal(entry)
            self.send(500, wire.status_body(13, "internal error: %s" % e))

    def journal_headers(self):
        out = {}
        for name, value in self.headers.items():
            name = name.lower()
            if name == "authorization":
                value = redact_authorization(value)
            out[name] = (out[name] + ", " + value) if name in out else value
        return out

    def answer_fault(self, fault, entry):
        """Journals, then sends, the fault's answer (so the journal is complete once a client
        has its answer)."""
        entry["fault"] = fault.kind
        if fault.kind == "drop":
            entry["status"] = None
            self.emu.journal(entry)
            self.drop = True
            return
        if fault.kind == "html":
            body, ctype = fault.body or HTML_PAGE, fault.content_type or "text/html; charset=utf-8"
        elif fault.kind == "truncated":
            full = fault.body or TRUNCATED_DEFAULT
            body, ctype = full[:max(1, len(full) // 2)], fault.content_type or "application/json"
        else:
            body = fault.body
            if body is None:
                body = wire.status_body(CODE_FOR_HTTP.get(fault.status, 2),
                                        "injected fault: HTTP %d" % fault.status)
            elif BEARER_PLACEHOLDER in body:
                # An API that quotes the token it was sent, which the test cannot know.
                _, _, token = (self.headers.get("Authorization") or "").partition(" ")
                body = body.replace(BEARER_PLACEHOLDER, token.encode())
            ctype = fault.content_type or "application/json"
        entry["status"] = fault.status
        self.emu.journal(entry)
        self.send(fault.status, body, ctype, fault.headers)

    # --------------------------------------------------------------------------------- the API

    def route(self, raw_path, raw_query, body):
        segs = [urllib.parse.unquote(s) for s in raw_path.split("/")[1:]]
        method = self.command
        if raw_path == TOKEN_PATH:
            self.allow(method, "POST")
            self.token(body)
        self.authorize()
        q = urllib.parse.parse_qs(raw_query, keep_blank_values=True)
        first = q.get("page_request.first", [None])[0]
        after = q.get("page_request.after", [None])[0]
        st = self.emu.store
        try:
            if segs == ["workload", "v1", "locations"]:
                self.allow(method, "GET")
                self.ok("V1GetLocationsResponse", _listing(*st.list_locations(first, after)))
            if len(segs) >= 5 and segs[:3] == ["workload", "v1", "stacks"] and segs[3] \
                    and segs[4] == "workloads":
                self.workloads(method, segs[3], segs[5:], body, first, after)
            if len(segs) >= 5 and segs[:3] == ["ipam", "v1", "stacks"] and segs[3] \
                    and segs[4] == "network_policies":
                self.policies(method, segs[3], segs[5:], body, first, after)
        except store_mod.ApiError as e:
            raise status_answer(e.http_status, e.message, e.code)
        except wire.WireError as e:
            raise status_answer(400, str(e))
        raise status_answer(404, "Not Found")

    def workloads(self, method, stack, rest, body, first, after):
        st = self.emu.store
        if not rest:
            self.allow(method, "GET", "POST")
            if method == "POST":
                req = self.json_body("V1CreateWorkloadRequest", body)
                self.ok("V1WorkloadEnvelope", {"workload": st.create_workload(stack, req)})
            self.ok("V1GetWorkloadsResponse", _listing(*st.list_workloads(stack, first, after)))
        if len(rest) == 1 and rest[0]:
            self.allow(method, "GET", "PATCH", "DELETE")
            if method == "GET":
                raise Answer(200, st.get_workload(stack, rest[0], lambda w: wire.dumps(
                    "V1WorkloadEnvelope", {"workload": w})))
            if method == "PATCH":
                req = self.json_body("V1UpdateWorkloadRequest", body)
                self.ok("V1WorkloadEnvelope",
                        {"workload": st.update_workload(stack, rest[0], req)})
            st.delete_workload(stack, rest[0])
            raise Answer(204)
        if len(rest) == 2 and rest[0] and rest[1] == "instances":
            self.allow(method, "GET")
            self.ok("V1GetWorkloadInstancesResponse",
                    _listing(*st.list_instances(stack, rest[0], first, after)))

    def policies(self, method, stack, rest, body, first, after):
        st = self.emu.store
        if not rest:
            self.allow(method, "GET", "POST")
            if method == "POST":
                req = self.json_body("V1NetworkPolicyEnvelope", body)
                self.ok("V1NetworkPolicyEnvelope",
                        {"networkPolicy": st.create_policy(stack, req)})
            self.ok("V1GetNetworkPoliciesResponse",
                    _listing(*st.list_policies(stack, first, after)))
        if len(rest) == 1 and rest[0]:
            self.allow(method, "GET", "PUT", "DELETE")
            if method == "GET":
                raise Answer(200, st.get_policy(stack, rest[0], lambda p: wire.dumps(
                    "V1NetworkPolicyEnvelope", {"networkPolicy": p})))
            if method == "PUT":
                req = self.json_body("V1NetworkPolicyEnvelope", body)
                self.ok("V1NetworkPolicyEnvelope",
                        {"networkPolicy": st.replace_policy(stack, rest[0], req)})
            st.delete_policy(stack, rest[0])
            raise Answer(204)

    def allow(self, method, *methods):
        if method not in methods:
            raise Answer(405, wire.status_body(12, "method %s not allowed" % method),
                         headers={"Allow": ", ".join(methods)})

    def ok(self, record, value):
        raise Answer(200, wire.dumps(record, value))

    def json_body(self, record, body):
        ctype = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if ctype != "application/json":
            raise status_answer(415, "Content-Type must be application/json, got %r" % ctype)
        try:
            obj = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise status_answer(400, "invalid JSON body: %s" % e)
        value = wire.parse(record, obj)
        wire.check_enums(record, value)
        return value

    def authorize(self):
        scheme, _, token = (self.headers.get("Authorization") or "").partition(" ")
        if scheme.lower() != "bearer" or not token.strip():
            raise Answer(401, wire.status_body(16, "missing bearer token"),
                         headers={"WWW-Authenticate": 'Bearer realm="vastrel"'})
        if not self.emu.token_valid(token.strip()):
            raise Answer(401, wire.status_body(16, "invalid or expired bearer token"),
                         headers={"WWW-Authenticate": 'Bearer error="invalid_token"'})

    def token(self, body):
        emu = self.emu
        emu.bump("token_requests")

        def oauth_error(status, error, description):
            raise Answer(status, json.dumps({"error": error, "error_description": description})
                         .encode(), headers={"Cache-Control": "no-store"})

        ctype = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if ctype != "application/x-www-form-urlencoded":
            oauth_error(400, "invalid_request", "the body must be form-encoded")
        form = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
        grant = form.get("grant_type", [""])[0]
        client_id = form.get("client_id", [""])[0]
        client_secret = form.get("client_secret", [""])[0]
        if grant != "client_credentials":
            oauth_error(400, "unsupported_grant_type", "only client_credentials is supported")
        if not client_id:
            oauth_error(400, "invalid_request", "client_id is required")
        if not secrets.compare_digest(client_id.encode(), emu.client_id.encode()):
            oauth_error(404, "invalid_client", "unknown client")
        if not secrets.compare_digest(client_secret.encode(), emu.client_secret.encode()):
            oauth_error(401, "invalid_client", "invalid client secret")
        with emu.lock:
            lifetime = emu.token_lifetime
        raise Answer(200, json.dumps({
            "access_token": emu.issue_token(), "token_type": "Bearer",
            "expires_in": lifetime}).encode(), headers={"Cache-Control": "no-store"})

    # --------------------------------------------------------------------------------- control

    def handle_control(self, raw_path, raw_query, body):
        if self.client_address[0] not in ("127.0.0.1", "::1"):
            self.send(403, b'{"error":"loopback only"}\n')
            return
        # Any local user can reach the port: only the owner of the state directory can read the
        # token that the control endpoint asks for.
        given = self.headers.get(CONTROL_TOKEN_HEADER, "")
        if not secrets.compare_digest(given.encode(), self.emu.control_token.encode()):
            self.send(401, b'{"error":"control token required"}\n')
            return
        name = raw_path[len(CONTROL_PREFIX):]
        try:
            req = json.loads(body) if body.strip() else {}
            result = self.control(name, req, self.command)
        except (ValueError, TypeError, KeyError, re.error) as e:
            self.send(400, (json.dumps({"error": str(e)}) + "\n").encode())
            return
        if result is None:
            self.send(404, b'{"error":"no such control endpoint"}\n')
            return
        self.send(200, (json.dumps(result) + "\n").encode())

    def control(self, name, req, method):
        emu = self.emu
        if name == "health" and method == "GET":
            return {"ok": True}
        if name == "journal" and method == "GET":
            return emu.read_journal()
        if name == "stats" and method == "GET":
            with emu.lock:
                stats = dict(emu.counters)
                stats["faults_pending"] = [f.describe() for f in emu.faults]
            del stats["seq"]
            return stats
        if name == "store" and method == "GET":
            return emu.store.dump()
        if name == "faults" and method == "POST":
            faults = [Fault(f) for f in (req if isinstance(req, list) else [req])]
            with emu.lock:
                emu.faults.extend(faults)
            return {"added": len(faults)}
        if name == "faults" and method == "DELETE":
            with emu.lock:
                emu.faults = []
            return {"cleared": True}
        if name == "rate_limit" and method == "POST":
            rps = req.get("rps")
            if rps is not None and (not isinstance(rps, (int, float)) or isinstance(rps, bool)
                                    or rps < 0):
                raise ValueError("rps must be a non-negative number or null")
            emu.set_rate_limit(rps)
            return {"rps": rps}
        if name == "latency" and method == "POST":
            ms = int(req["ms"])
            if ms < 0:
                raise ValueError("latency must not be negative")
            with emu.lock:
                emu.latency_ms = ms
            return {"latency_ms": ms}
        if name == "instances" and method == "POST":
            count = req.get("count")
            if count is not None and (not isinstance(count, int) or count < 0):
                raise ValueError("count must be a non-negative integer or null")
            emu.store.set_instance_count(req.get("stack_id"), req["workload_id"], count)
            return {"workload_id": req["workload_id"], "count": count}
        if name == "locations" and method == "POST":
            count = req.get("count")
            if count is not None and (not isinstance(count, int) or isinstance(count, bool)
                                      or count < 0):
                raise ValueError("count must be a non-negative integer or null")
            emu.store.set_location_count(count if count is not None else emu.args.locations)
            return {"count": count}
        if name == "tokens/expire" and method == "POST":
            with emu.lock:
                n = len(emu.tokens)
                emu.tokens = {}
            return {"expired": n}
        if name == "config" and method == "POST":
            with emu.lock:
                if "token_lifetime" in req:
                    emu.token_lifetime = int(req["token_lifetime"])
                return {"token_lifetime": emu.token_lifetime, "latency_ms": emu.latency_ms}
        if name == "reset" and method == "POST":
            emu.reset()
            return {"reset": True}
        return None


def _listing(items, info):
    return {"results": items, "pageInfo": info}


class BadRequest(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


MAX_LINE = 65536
MAX_HEADERS = 100
IDLE_TIMEOUT = 300  # seconds a kept-alive connection may wait for its next request
# The TCP connection is counted first and upgraded after, so that failed handshakes count too.
STARTS_TLS = hasattr(asyncio.StreamWriter, "start_tls")


async def read_request(reader, writer):
    """The next request of a connection, or None at its end."""
    line = await reader.readline()
    if not line:
        return None
    if len(line) > MAX_LINE:
        raise BadRequest(414, "request line too long")
    words = line.decode("latin-1").rstrip("\r\n").split()
    if not words:
        return None
    if len(words) != 3 or not words[2].startswith("HTTP/"):
        raise BadRequest(400, "bad request syntax")
    command, path, version = words
    if version not in ("HTTP/1.0", "HTTP/1.1"):
        raise BadRequest(505, "HTTP version not supported")
    block = []
    while True:
        h = await reader.readline()
        if len(h) > MAX_LINE:
            raise BadRequest(431, "header line too long")
        if h in (b"\r\n", b"\n", b""):
            break
        block.append(h)
        if len(block) > MAX_HEADERS:
            raise BadRequest(431, "too many headers")
    headers = parse_header_lines(block)
    if (headers.get("Expect") or "").lower() == "100-continue" and version == "HTTP/1.1":
        writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        await writer.drain()
    if "chunked" in (headers.get("Transfer-Encoding") or "").lower():
        chunks = []
        while True:
            size = int((await reader.readline()).split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while (await reader.readline()) not in (b"\r\n", b"\n", b""):
                    pass
                break
            chunks.append(await reader.readexactly(size))
            await reader.readline()
        body = b"".join(chunks)
    else:
        length = int(headers.get("Content-Length") or 0)
        body = await reader.readexactly(length) if length > 0 else b""
    return Request(command, path, version, headers, body)


async def next_request(reader, writer):
    """read_request, given up after IDLE_TIMEOUT. asyncio.timeout (Python 3.11) costs no task per
    request, as wait_for does."""
    if hasattr(asyncio, "timeout"):
        async with asyncio.timeout(IDLE_TIMEOUT):
            return await read_request(reader, writer)
    return await asyncio.wait_for(read_request(reader, writer), IDLE_TIMEOUT)


def keep_alive(request):
    conntype = (request.headers.get("Connection") or "").lower()
    if conntype == "close":
        return False
    return request.version == "HTTP/1.1" or conntype == "keep-alive"


class Server:
    """Serves every connection on one event loop thread. The emulator's work per request is
    short and CPU-bound; with a thread per connection, ten parallel clients spend more time
    handing the interpreter lock to each other than answering."""

    def __init__(self, emu, context):
        self.emu = emu
        self.context = context
        self.open = set()  # the writers of the connections now open

    async def connection(self, reader, writer):
        emu = self.emu
        emu.bump("connections")
        emu.bump("active_connections")
        self.open.add(writer)
        try:
            sock = writer.get_extra_info("socket")
            # Headers and body may go out in separate segments; without this, delayed ACKs could
            # add ~40 ms to an answer on a kept-alive connection.
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if emu.take_connection_fault():
                # Before the TLS handshake: the client cannot have sent any of its request.
                writer.transport.abort()
                return
            try:
                if STARTS_TLS:
                    await writer.start_tls(self.context)
            except (ssl.SSLError, OSError, ConnectionError) as e:
                if emu.args.verbose:
                    sys.stderr.write("emulator: TLS handshake failed: %s\n" % e)
                return
            await self.serve(reader, writer)
        except (ConnectionError, ssl.SSLError, asyncio.TimeoutError, asyncio.IncompleteReadError,
                asyncio.LimitOverrunError, ValueError):
            pass
        except Exception as e:  # an emulator bug: this connection ends, the others go on
            if emu.args.verbose:
                sys.stderr.write("emulator: connection failed: %r\n" % e)
        finally:
            self.open.discard(writer)
            emu.bump("active_connections", -1)
            if writer.transport.is_closing():
                writer.transport.abort()
            else:
                # Whatever answer is still buffered goes out before the close.
                writer.close()
                try:
                    await asyncio.wait_for(writer.wait_closed(), 5)
                except (OSError, ssl.SSLError, asyncio.TimeoutError):
                    writer.transport.abort()

    async def serve(self, reader, writer):
        peer = writer.get_extra_info("peername") or ("", 0)
        api_connection = [False]
        while True:
            try:
                request = await next_request(reader, writer)
            except BadRequest as e:
                writer.write(("HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                              % (e.status, e)).encode())
                await writer.drain()
                return
            if request is None:
                return
            h = Handler(self.emu, request, peer, api_connection)
            latency = h.begin()
            if latency > 0:
                await asyncio.sleep(latency / 1000.0)
            h.finish()
            if h.drop:
                try:
                    writer.get_extra_info("socket").shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                writer.transport.abort()
                return
            writer.write(h.response)
            await writer.drain()
            if h.close_connection or not keep_alive(request):
                return

    async def run(self, port, ready):
        # A backlog of 128: the standard 5 overflows when terraform opens ten connections at
        # once, and each refused connect waits a second before its SYN is sent again. Before
        # Python 3.11 the loop does the handshake itself, before the connection is seen.
        server = await asyncio.start_server(self.connection, "127.0.0.1", port, backlog=128,
                                            limit=MAX_LINE + 2,
                                            ssl=None if STARTS_TLS else self.context)
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        ready(server.sockets[0].getsockname()[1])
        await stop.wait()
        server.close()
        # Kept-alive connections would otherwise hold the shutdown until they time out.
        for writer in list(self.open):
            writer.transport.abort()
        await server.wait_closed()


class StateDirError(Exception):
    pass


def prepare_state_dir(path):
    """Creates the state directory (mode 0700) or checks an existing one: it must be a directory
    itself (not a symlink to one), owned by the running user and writable by nobody else, since
    the emulator writes its client secret, key and control token there."""
    path = os.path.abspath(path)
    parent = os.path.dirname(path)
    if parent and not os.path.isdir(parent):
        os.makedirs(parent, mode=0o700)
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    st = os.lstat(path)
    if stat.S_ISLNK(st.st_mode):
        raise StateDirError("%s is a symbolic link" % path)
    if not stat.S_ISDIR(st.st_mode):
        raise StateDirError("%s is not a directory" % path)
    if st.st_uid != os.getuid():
        raise StateDirError("%s is owned by uid %d, not by the running user (uid %d)"
                            % (path, st.st_uid, os.getuid()))
    if st.st_mode & 0o022:
        raise StateDirError("%s is writable by group or others (mode %03o)"
                            % (path, stat.S_IMODE(st.st_mode)))
    return path


def create_private(path, mode=0o600):
    """Opens a new file for writing at `path`, replacing whatever entry was there, without ever
    following a symbolic link or reusing an existing file; returns the descriptor."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                   mode)


def write_private(path, text, mode=0o600):
    with os.fdopen(create_private(path, mode), "w") as f:
        f.write(text)


def make_certificate(state_dir, names=()):
    cert = os.path.join(state_dir, "cert.pem")
    key = os.path.join(state_dir, "key.pem")
    # openssl writes into the files made here, never through an entry found in the directory.
    os.close(create_private(key, 0o600))
    os.close(create_private(cert, 0o644))
    try:
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=" + ",".join(
                 ["IP:127.0.0.1", "DNS:localhost"] + ["DNS:" + n for n in names])],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    except subprocess.CalledProcessError as e:
        sys.exit("emulator: openssl failed: %s" % e.stderr.decode(errors="replace"))
    os.chmod(key, 0o600)
    os.chmod(cert, 0o644)
    return cert, key


def parse_args(argv):
    env = os.environ.get
    p = argparse.ArgumentParser(description="Local emulator of the Vastrel platform API.")
    p.add_argument("--state-dir", default=env("VASTREL_EMULATOR_STATE_DIR"),
                   help="directory for the certificate, emulator.json and journal.jsonl")
    p.add_argument("--port", type=int, default=int(env("VASTREL_EMULATOR_PORT") or 0),
                   help="TCP port on 127.0.0.1; 0 picks a free one (default)")
    p.add_argument("--client-id", default=env("VASTREL_EMULATOR_CLIENT_ID") or "emulator-client")
    p.add_argument("--client-secret", default=env("VASTREL_EMULATOR_CLIENT_SECRET"),
                   help="default: a random secret, written to STATE_DIR/client_secret")
    p.add_argument("--token-lifetime", type=int,
                   default=int(env("VASTREL_EMULATOR_TOKEN_LIFETIME") or 3600),
                   help="expires_in of issued tokens, in seconds (default 3600)")
    p.add_argument("--latency-ms", type=int,
                   default=int(env("VASTREL_EMULATOR_LATENCY_MS") or 0),
                   help="fixed delay before every API answer")
    p.add_argument("--locations", type=int,
                   default=int(env("VASTREL_EMULATOR_LOCATIONS")) if env(
                       "VASTREL_EMULATOR_LOCATIONS") else None,
                   help="list this many locations (the built-in ones first, then generated)")
    p.add_argument("--rate-limit", type=float,
                   default=float(env("VASTREL_EMULATOR_RATE_LIMIT") or 0),
                   help="API and token requests per second (bursts of as many); beyond it 429 "
                        "with Retry-After; 0 (the default) is no limit")
    p.add_argument("--fault", action="append", default=[],
                   help='a fault as JSON, e.g. {"method":"GET","path":"/instances$","status":500}')
    p.add_argument("--verbose", action="store_true", help="log every request to stderr")
    p.add_argument("--tls-name", action="append", default=[], metavar="NAME",
                   help="another host name the certificate is valid for, may be repeated "
                        "(a name that a client's /etc/hosts maps to 127.0.0.1)")
    args = p.parse_args(argv)
    if not args.state_dir:
        p.error("--state-dir (or VASTREL_EMULATOR_STATE_DIR) is required")
    if args.locations is not None and args.locations < 0:
        p.error("--locations must not be negative")
    return args


def main(argv=None):
    args = parse_args(argv)
    try:
        args.state_dir = prepare_state_dir(args.state_dir)
    except (StateDirError, OSError) as e:
        sys.exit("emulator: refusing the state directory: %s" % e)
    secret_file = None
    if not args.client_secret:
        args.client_secret = secrets.token_urlsafe(24)
        secret_file = os.path.join(args.state_dir, "client_secret")
        write_private(secret_file, args.client_secret)
    args.control_token = secrets.token_urlsafe(32)
    control_token_file = os.path.join(args.state_dir, CONTROL_TOKEN_FILE)
    write_private(control_token_file, args.control_token)
    try:
        emu = Emulator(args)
    except (ValueError, re.error) as e:
        sys.exit("emulator: bad --fault: %s" % e)
    for name in args.tls_name:
        if not re.fullmatch(r"[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?", name):
            sys.exit("emulator: --tls-name: not a host name: %r" % name)
    cert, key = make_certificate(args.state_dir, args.tls_name)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    # One fast key-exchange group. The system's OpenSSL configuration may put P-384 first (some
    # hardened ones do), and its handshake costs the single-threaded emulator about three times
    # the CPU of a P-256 one; a client that offers P-384 first is asked, in the same handshake,
    # for P-256 instead.
    context.set_ecdh_curve("prime256v1")
    server = Server(emu, context)
    asyncio.run(server.run(args.port, lambda port: announce(args, emu, cert, port,
                                                             secret_file, control_token_file)))
    return 0


def announce(args, emu, cert, port, secret_file, control_token_file):
    base_url = "https://127.0.0.1:%d" % port
    info = {"base_url": base_url, "cert": cert, "host": "127.0.0.1:%d" % port, "port": port,
            "pid": os.getpid(), "client_id": args.client_id,
            "journal": emu.journal_path, "control_token_file": control_token_file}
    if secret_file:
        info["client_secret_file"] = secret_file
    tmp = os.path.join(args.state_dir, "emulator.json.tmp")
    write_private(tmp, json.dumps(info, indent=2) + "\n", 0o644)
    os.replace(tmp, os.path.join(args.state_dir, "emulator.json"))
    print("cert: %s" % cert)
    print("base_url: %s" % base_url)
    print("client_id: %s" % args.client_id)
    if secret_file:
        print("client_secret_file: %s" % secret_file)
    print("control_token_file: %s" % control_token_file)
    sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
