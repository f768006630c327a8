"""Starts the platform emulator (emulator/vastrel_emulator.py) for a test and talks to it.

Typical use in an end-to-end test:

    from emulator import Emulator            # tests/support on sys.path

    with Emulator() as emu:                  # free port, temporary state dir, random secret
        env = emu.provider_env(stack_id="stack-a")   # SSL_CERT_FILE and VASTREL_* for terraform
        ... run terraform with env ...
        posts = emu.requests(method="POST", path=r"/workloads$")
        assert json.loads(posts[0]["body"])["workload"]["name"] == "web"

API of `Emulator(client_id="test-client", client_secret=None, token_lifetime=None,
latency_ms=None, faults=(), extra_args=(), state_dir=None)`:

- `start()` / `stop()`, or use it as a context manager. `start()` waits until the emulator
  answers its health check; it raises RuntimeError if the process exits or 15 s pass.
- `base_url` ("https://127.0.0.1:PORT"), `host` ("127.0.0.1:PORT"), `port`, `cert_path`
  (pass as SSL_CERT_FILE), `state_dir`, `client_id`, `client_secret` (random unless given).
- `provider_env(stack_id="stack-1", **extra)`: a copy of os.environ with SSL_CERT_FILE,
  VASTREL_BASE_URL, VASTREL_CLIENT_ID, VASTREL_CLIENT_SECRET and VASTREL_STACK_ID set.
- `provider_block(stack_id="stack-1")`: HCL text of a `provider "vastrel"` block with the same
  settings written out (for configurations that set them explicitly).
- `journal()`: every API and token request so far, oldest first, as dicts with `seq`, `time`,
  `method`, `path` (raw, still percent-encoded), `query` (raw), `headers` (names lower-cased),
  `body` (text), `status` (None for a dropped connection) and `fault` (only when one was
  injected). Secrets are replaced by `redacted(value)`: the Authorization header keeps its
  scheme ("Bearer <redacted:sha256=...>"), and `client_secret`, `secretValue`, `password` and `email`
  values in bodies are replaced in place, the rest of the body untouched. Requests made through
  `api()` are left out unless `include_helper=True`. Control calls are never journaled.
- `requests(method=None, path=None, include_helper=False)`: the journal filtered by method and
  a regex searched in the raw path.
- `inject_fault(path=".*", method="*", count=1, kind="status", status=None, body=None,
  content_type=None, headers=None)`: the next `count` requests whose method matches and whose raw path the
  regex `path` matches (re.search) are answered with the fault instead. Kinds: "status"
  (`status` with `body`, default a status record), "html" (an HTML page, default status 502),
  "truncated" (a JSON body cut in half, default status 200), "drop" (the connection is closed
  without an answer), "reset_connection" (the next `count` new connections are closed before
  their TLS handshake, whatever they would carry; method and path do not apply). With
  `after=True` the request is carried out first and only its answer replaced or dropped (the
  journal entry then has `acted`, the status the real answer had). With `probability` each
  matching request is faulted only with that chance. Faults apply to the token endpoint too.
- `set_rate_limit(rps)`: a request budget per second; beyond it 429 with Retry-After.
- `clear_faults()`, `set_latency(ms)`, `set_token_lifetime(seconds)`, `expire_tokens()`.
- `set_instance_count(workload_id, count, stack_id=None)`: the workload lists `count` instances
  (spread over its targets) instead of minReplicas per target; `count=None` undoes it.
- `set_location_count(count)`: the location listing holds `count` locations (the built-in ones
  first, then generated `edge<k>` ones cycling over DE, US, JP, US, AU); `count=None` restores
  the start-up listing (the built-in eight unless the emulator was started with --locations).
- `stats()`: {"token_requests", "requests", "connections", "api_connections",
  "active_connections", "rate_limited", "connections_reset", "faults_pending"}; `api_connections` counts connections that carried at
  least one API or token request (the helper's own calls use fresh connections but only
  control calls, except `api()`).
- `store()`: {"workloads": {stack: {id: workload}}, "network_policies": {...}} in answer form.
- `reset()`: forgets every workload, policy, fault, instance and location override, empties the
  journal and zeroes the counters; issued tokens stay valid.
- `api(method, path, body=None)`: calls the API like a client would (with a token of its own,
  fetched once and again after a 401; those token requests count in `stats()`), sends JSON,
  returns (status, decoded body or None). Use it to change things behind terraform's
  back, e.g. `emu.api("DELETE", "/workload/v1/stacks/s/workloads/" + wid)`.
- `redacted(value)` (module function): the journal's stand-in for a secret value.
"""

import hashlib
import http.client
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EMULATOR = os.path.join(REPO_ROOT, "emulator", "vastrel_emulator.py")
HELPER_AGENT = "vastrel-emulator-test-helper"


def end_process(proc, timeout=10):
    """Terminates `proc` if it still runs (killing it after `timeout` seconds), waits for it and
    closes its stdout pipe."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if proc.stdout:
        proc.stdout.close()


def redacted(value):
    """What the journal holds in place of the secret `value`."""
    return "<redacted:sha256=%s>" % hashlib.sha256(value.encode()).hexdigest()


class Emulator:
    def __init__(self, client_id="test-client", client_secret=None, token_lifetime=None,
                 latency_ms=None, faults=(), extra_args=(), state_dir=None):
        self.client_id = client_id
        self.client_secret = client_secret or "secret-" + os.urandom(12).hex()
        self.token_lifetime = token_lifetime
        self.latency_ms = latency_ms
        self.faults = list(faults)
        self.extra_args = list(extra_args)
        self._own_dir = state_dir is None
        self.state_dir = state_dir
        self.proc = None
        self.base_url = self.host = self.cert_path = None
        self.port = None
        self._stderr = None
        self._ssl = None
        self._api_token = None
        self._control_token = None

    # ----------------------------------------------------------------------------- lifecycle

    def start(self):
        if self._own_dir:
            self.state_dir = tempfile.mkdtemp(prefix="vastrel-emulator-")
        args = [sys.executable, EMULATOR, "--state-dir", self.state_dir, "--port", "0",
                "--client-id", self.client_id]
        if self.token_lifetime is not None:
            args += ["--token-lifetime", str(self.token_lifetime)]
        if self.latency_ms is not None:
            args += ["--latency-ms", str(self.latency_ms)]
        for f in self.faults:
            args += ["--fault", json.dumps(f)]
        args += self.extra_args
        env = dict(os.environ, VASTREL_EMULATOR_CLIENT_SECRET=self.client_secret)
        self._stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self._stderr, env=env,
                                     text=True)
        info = {}
        deadline = time.monotonic() + 15
        reader = threading.Thread(target=self._read_banner, args=(info,), daemon=True)
        reader.start()
        reader.join(timeout=15)
        if "base_url" not in info or "cert" not in info or "control_token_file" not in info:
            self._fail("did not print its base URL")
        self.base_url, self.cert_path = info["base_url"], info["cert"]
        with open(info["control_token_file"]) as f:
            self._control_token = f.read()
        self.host = urllib.parse.urlsplit(self.base_url).netloc
        self.port = int(self.host.rsplit(":", 1)[1])
        self._ssl = ssl.create_default_context(cafile=self.cert_path)
        while True:
            try:
                if self._control("GET", "health").get("ok"):
                    return self
            except OSError:
                pass
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self._fail("did not become ready")
            time.sleep(0.05)

    def _read_banner(self, info):
        for line in self.proc.stdout:
            key, _, value = line.strip().partition(": ")
            info[key] = value
            if "base_url" in info and "cert" in info and "control_token_file" in info:
                return

    def _fail(self, what):
        self.stop()
        self._stderr.seek(0)
        err = self._stderr.read().decode(errors="replace")
        raise RuntimeError("emulator %s; stderr:\n%s" % (what, err))

    def stop(self):
        if self.proc is not None:
            end_process(self.proc)
            self.proc = None
        if self._stderr is not None:
            self._stderr.close()
            self._stderr = None
        if self._own_dir and self.state_dir and os.path.isdir(self.state_dir):
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ----------------------------------------------------------------------------- for terraform

    def provider_env(self, stack_id="stack-1", **extra):
        env = dict(os.environ)
        env.update({
            "SSL_CERT_FILE": self.cert_path,
            "VASTREL_BASE_URL": self.base_url,
            "VASTREL_CLIENT_ID": self.client_id,
            "VASTREL_CLIENT_SECRET": self.client_secret,
            "VASTREL_STACK_ID": stack_id,
        })
        env.update(extra)
        return env

    def provider_block(self, stack_id="stack-1"):
        return ('provider "vastrel" {\n  base_url      = %s\n  client_id     = %s\n'
                '  client_secret = %s\n  stack_id      = %s\n}\n') % tuple(
                    json.dumps(v) for v in (self.base_url, self.client_id, self.client_secret,
                                            stack_id))

    # ----------------------------------------------------------------------------- control

    def _request(self, method, path, body=None, headers=None):
        for attempt in range(3):
            conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self._ssl,
                                               timeout=30)
            try:
                try:
                    conn.connect()
                except (ssl.SSLError, ConnectionError):
                    # A reset_connection fault may claim this connection before anything is sent.
                    if attempt == 2:
                        raise
                    continue
                conn.request(method, path, body=body, headers=headers or {})
                resp = conn.getresponse()
                return resp.status, resp.read()
            finally:
                conn.close()

    def _control(self, method, name, payload=None):
        body = json.dumps(payload).encode() if payload is not None else None
        status, data = self._request(method, "/_emulator/" + name, body,
                                     {"Content-Type": "application/json",
                                      "X-Emulator-Token": self._control_token})
        result = json.loads(data) if data.strip() else None
        if status != 200:
            raise RuntimeError("emulator control %s %s: %d %s" % (method, name, status, result))
        return result

    def journal(self, include_helper=False):
        entries = self._control("GET", "journal")
        if not include_helper:
            entries = [e for e in entries if e["headers"].get("user-agent") != HELPER_AGENT]
        return entries

    def requests(self, method=None, path=None, include_helper=False):
        return [e for e in self.journal(include_helper)
                if (method is None or e["method"] == method)
                and (path is None or re.search(path, e["path"]))]

    def inject_fault(self, path=".*", method="*", count=1, kind="status", status=None,
                     body=None, content_type=None, headers=None, after=None, probability=None):
        spec = {"path": path, "method": method, "count": count, "kind": kind}
        for key, value in (("status", status), ("body", body), ("content_type", content_type),
                           ("headers", headers), ("after", after),
                           ("probability", probability)):
            if value is not None:
                spec[key] = value
        return self._control("POST", "faults", spec)

    def clear_faults(self):
        return self._control("DELETE", "faults")

    def set_rate_limit(self, rps):
        """At most `rps` API and token requests a second (bursts of as many), beyond that 429
        with Retry-After; None or 0 lifts the limit."""
        return self._control("POST", "rate_limit", {"rps": rps})

    def set_latency(self, ms):
        return self._control("POST", "latency", {"ms": ms})

    def set_token_lifetime(self, seconds):
        return self._control("POST", "config", {"token_lifetime": seconds})

    def expire_tokens(self):
        return self._control("POST", "tokens/expire", {})

    def set_instance_count(self, workload_id, count, stack_id=None):
        return self._control("POST", "instances",
                             {"workload_id": workload_id, "count": count, "stack_id": stack_id})

    def set_location_count(self, count):
        return self._control("POST", "locations", {"count": count})

    def stats(self):
        return self._control("GET", "stats")

    def store(self):
        return self._control("GET", "store")

    def reset(self):
        return self._control("POST", "reset", {})

    # ----------------------------------------------------------------------------- as a client

    def token(self):
        form = urllib.parse.urlencode({"grant_type": "client_credentials",
                                       "client_id": self.client_id,
                                       "client_secret": self.client_secret})
        status, data = self._request("POST", "/identity/v1/oauth2/token", form, {
            "Content-Type": "application/x-www-form-urlencoded", "User-Agent": HELPER_AGENT})
        if status != 200:
            raise RuntimeError("token request failed: %d %s" % (status, data))
        return json.loads(data)["access_token"]

    def api(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        for attempt in range(2):
            if self._api_token is None:
                self._api_token = self.token()
            headers = {"Authorization": "Bearer " + self._api_token, "User-Agent": HELPER_AGENT,
                       "Accept": "application/json"}
            if data is not None:
                headers["Content-Type"] = "application/json"
            status, raw = self._request(method, path, data, headers)
            if status != 401 or attempt == 1:
                break
            self._api_token = None  # expired or revoked: fetch a new one once
        return status, (json.loads(raw) if raw.strip() else None)
