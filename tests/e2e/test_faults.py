"""API failures seen through the real terraform: for create, read, update and delete of both
resource types, the emulator answers with a 500 status record, an HTML 502 page, a JSON body cut
in half or a dropped connection. With retries off (max_retries = 0), each time terraform must
print an error that names the failed operation, the plugin must not crash, and what terraform
stores must match what the emulator holds (nothing forgotten: a create whose read-back fails is
stored from the create's answer, with a warning, and not replaced by the next apply). What retries
do with the same failures is tests/e2e/test_retries.py's.

One emulator serves each class; every case works in its own workspace and stack, so the cases run
in parallel threads. The timeout cases (answers slower than the client's 60-second limit) have
emulators of their own, because latency applies to every request."""

import concurrent.futures
import http.client
import json
import os
import re
import tempfile
import time
import traceback
import unittest
import urllib.parse

from e2ecase import EmulatorTestCase
from emulator import Emulator
from tfharness import Workspace, provider_binary, terraform_path

WORKLOAD = """
resource "vastrel_compute_workload" "r" {
  name   = "web"
  slug   = "web"
  labels = { rev = "%(rev)s" }
  network_interface {
    network = "default"
  }
  container {
    name  = "app"
    image = "nginx:1.25"
    port {
      name = "http"
      port = 80
    }
    resources {
      requests = { cpu = "1", memory = "1Gi" }
    }
  }
  target {
    name         = "ams"
    min_replicas = 1
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }
  }
}
"""

POLICY = """
resource "vastrel_compute_network_policy" "r" {
  name         = "front door %(rev)s"
  slug         = "front"
  priority     = 100
  policy_types = ["INGRESS"]
  ingress {
    action = "ALLOW"
    protocol {
      tcp {
        destination_ports = ["443"]
      }
    }
    from {
      ip_block {
        cidr = "10.0.0.0/8"
      }
    }
  }
}
"""

# type name, configuration, store key, collection path, update method, operation noun in errors
RESOURCES = {
    "workload": ("vastrel_compute_workload", WORKLOAD, "workloads", "workloads", "PATCH",
                 "compute workload"),
    "policy": ("vastrel_compute_network_policy", POLICY, "network_policies", "network_policies",
               "PUT", "network policy"),
}

# fault kind -> (emulator fault arguments, text the error must show besides the operation)
FAULTS = {
    "status 500": ({"kind": "status", "status": 500},
                   r"\]\[500\] \w+InternalServerError .*injected fault: HTTP 500"),
    "html 502": ({"kind": "html"}, r'no consumer: "text/html'),
    "truncated json": ({"kind": "truncated"}, r"unexpected end of JSON input"),
    # A write on a reused connection is not sent again on a new one, and says so.
    "dropped connection": ({"kind": "drop"}, r'(POST|GET|PATCH|PUT|DELETE) "https://127\.0\.0\.1:'
                           r'\d+/[^"]+": (Empty reply from server|the connection was lost after '
                           r'the request was sent and the request was not resent)'),
}

CRASH_MARKERS = ("plugin crashed", "panic:", "Plugin did not respond", "rpc error")


def collection(kind, stack):
    return r"/%s/v1/stacks/%s/%s" % ("workload" if kind == "workload" else "ipam", stack,
                                     RESOURCES[kind][3])


class Case:
    """One resource type against one fault kind, in its own stack and workspace."""

    def __init__(self, test, kind, fault, index):
        self.test = test
        self.kind = kind
        self.fault_name = fault
        self.fault, self.fault_text = FAULTS[fault]
        self.type, self.config, self.store_key, _, self.update_method, self.noun = RESOURCES[kind]
        self.address = self.type + ".r"
        self.stack = "faults-%d" % index
        self.base = collection(kind, self.stack)
        self.tmp = tempfile.TemporaryDirectory(prefix="faults-e2e-")
        self.ws = Workspace(self.tmp.name, test.binary)
        self.env = dict(test.settings_env(self.stack), VASTREL_MAX_RETRIES="0")

    # ------------------------------------------------------------------------------- helpers

    def tf(self, *args, **kw):
        return self.ws.run(*args, env=self.env, **kw)

    def write(self, rev):
        self.ws.write(self.config % {"rev": rev})

    def inject(self, method, path, sample):
        """Faults the next `method` request whose path matches `path`; `sample` is a path that
        matches it. A read whose reused connection drops before any answer is sent once more on
        a fresh connection (a kept-alive connection the server closed looks just the same), so a
        dropped read is faulted twice; a fault a step left over is used up afterwards."""
        count = 2 if method == "GET" and self.fault["kind"] == "drop" else 1
        self.test.emu.inject_fault(method=method, path=path, count=count, **self.fault)
        self.pending = (method, path, sample)

    def drain(self):
        method, path, sample = self.pending
        for f in self.test.emu.stats()["faults_pending"]:
            if f["method"] == method and f["path"] == path:
                for _ in range(f["remaining"]):
                    try:
                        self.test.emu.api(method, sample)
                    except (OSError, http.client.HTTPException):
                        pass  # the fault's dropped connection

    def remote(self):
        """The objects the emulator holds in this case's stack, by ID."""
        return self.test.emu.store()[self.store_key].get(self.stack, {})

    def stored(self):
        """(ID, tainted) of the resource in terraform's state, or None."""
        state = self.ws.state_json(env=self.env)
        for r in state.get("values", {}).get("root_module", {}).get("resources", []):
            if r["address"] == self.address:
                return r["values"]["id"], bool(r.get("tainted"))
        return None

    def expect_failure(self, r, operation, what=None):
        # Today's text ends the error's detail, which terraform wraps: white space runs as one.
        out = " ".join(r.output.split())
        check = self.test
        check.assertNotEqual(r.returncode, 0, out)
        check.assertIn("failed to %s %s: " % (operation, what or self.noun), out)
        check.assertRegex(out, self.fault_text)
        for marker in CRASH_MARKERS:
            check.assertNotIn(marker, out)

    def expect_in_sync(self, tainted=False):
        """State and emulator agree: both empty, or one object with the same ID."""
        remote = self.remote()
        stored = self.stored()
        if not remote:
            self.test.assertIsNone(stored, "state keeps an object the API does not have")
            return None
        self.test.assertEqual(len(remote), 1, remote)
        (rid,) = remote
        self.test.assertEqual(stored, (rid, tainted), "state does not match the API")
        return rid

    # --------------------------------------------------------------------------------- steps

    def run(self):
        t = self.test
        self.write("1")
        self.tf("init")

        # Create: the POST fails; nothing exists, nothing is stored.
        self.inject("POST", "^%s$" % self.base, self.base)
        self.expect_failure(self.tf("apply", "-auto-approve", check=False), "create")
        t.assertIsNone(self.expect_in_sync())

        # Create succeeds but its read-back fails: the object is kept from the create's answer,
        # not tainted, with a warning that names the read's failure.
        self.inject("GET", "^%s/[^/]+$" % self.base, self.base + "/drain")
        r = self.tf("apply", "-auto-approve", check=False)
        self.drain()
        t.assertEqual(r.returncode, 0, r.output)
        t.assertIn("Warning: %s created, but not read back" % self.noun, r.output)
        t.assertRegex(" ".join(r.output.split()), self.fault_text)  # terraform wraps warnings
        rid = self.expect_in_sync()
        t.assertIsNotNone(rid)

        # The next refresh completes it: nothing to change, the same object.
        r = self.tf("plan", "-detailed-exitcode", check=False)
        t.assertEqual(r.returncode, 0, r.output)
        t.assertEqual(self.expect_in_sync(), rid)

        # Read: the refresh of a plan fails; state and object stay.
        one = "%s/%s" % (self.base, rid)
        self.inject("GET", "^%s$" % re.escape(one), one)
        r = self.tf("plan", check=False)
        self.drain()
        self.expect_failure(r, "read")
        t.assertEqual(self.expect_in_sync(), rid)

        if self.kind == "workload":
            # The instance listing of a read fails on its own.
            pages = one + "/instances"
            self.inject("GET", "^%s$" % re.escape(pages), pages)
            r = self.tf("plan", check=False)
            self.drain()
            self.expect_failure(r, "read", what="compute workload instances")
            t.assertEqual(self.expect_in_sync(), rid)

        # Update: the change is refused; state keeps the old values, as does the API.
        self.write("2")
        self.inject(self.update_method, "^%s$" % re.escape(one), one)
        self.expect_failure(self.tf("apply", "-auto-approve", check=False), "update")
        t.assertEqual(self.expect_in_sync(), rid)
        t.assertEqual(self.old_revision(), "1")

        # Delete: the object and its state entry both survive.
        self.inject("DELETE", "^%s$" % re.escape(one), one)
        self.expect_failure(self.tf("destroy", "-auto-approve", check=False), "delete")
        t.assertEqual(self.expect_in_sync(), rid)

        # Without faults everything converges.
        self.tf("apply", "-auto-approve")
        t.assertEqual(self.old_revision(), "2")
        self.tf("destroy", "-auto-approve")
        t.assertIsNone(self.expect_in_sync())

    def old_revision(self):
        """The revision both sides hold, checked to agree."""
        (obj,) = self.remote().values()
        stored = self.ws.resource(self.address, env=self.env)["values"]
        if self.kind == "workload":
            remote_rev = obj["metadata"]["labels"]["rev"]
            stored_rev = stored["labels"]["rev"]
        else:
            remote_rev = obj["name"].rsplit(" ", 1)[1]
            stored_rev = stored["name"].rsplit(" ", 1)[1]
        self.test.assertEqual(stored_rev, remote_rev, "state and API hold different values")
        return stored_rev


class FaultsTest(EmulatorTestCase):

    def test_every_operation_against_every_fault(self):
        cases = [Case(self, kind, fault, i)
                 for i, (kind, fault) in enumerate((k, f) for k in RESOURCES for f in FAULTS)]
        workers = int(os.environ.get("VASTREL_E2E_WORKERS", "4"))
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            futures = {pool.submit(self._run_case, c): c for c in cases}
            results = {futures[f]: f.result() for f in concurrent.futures.as_completed(futures)}
        for case in cases:
            with self.subTest(resource=case.kind, fault=case.fault_name):
                if results[case]:
                    self.fail(results[case])

    def test_created_object_not_found_when_read_back_stays_in_the_state(self):
        # The read that follows a create answers 404, as for an object slow to appear: it was
        # created, so it stays in the state (tainted) and the next apply replaces it.
        for i, kind in enumerate(RESOURCES):
            with self.subTest(resource=kind):
                case = Case(self, kind, "status 500", len(RESOURCES) * len(FAULTS) + i)
                try:
                    case.write("1")
                    case.tf("init")
                    self.emu.inject_fault(method="GET", path="^%s/[^/]+$" % case.base,
                                          kind="status", status=404)
                    r = case.tf("apply", "-auto-approve", check=False)
                    self.assertNotEqual(r.returncode, 0, r.output)
                    self.assertRegex(r.output, "failed to create %s: it was created with ID "
                                     r"\S+ but then not found when read back" % case.noun)
                    self.assertNotIn("invalid result object", r.output)
                    first = case.expect_in_sync(tainted=True)
                    self.assertIsNotNone(first)
                    case.tf("apply", "-auto-approve")
                    self.assertNotEqual(case.expect_in_sync(), first)
                finally:
                    case.tmp.cleanup()

    @staticmethod
    def _run_case(case):
        try:
            case.run()
            return None
        except Exception:  # reported on the main thread, per case
            return traceback.format_exc()
        finally:
            case.tmp.cleanup()


class TimeoutTest(unittest.TestCase):
    """An answer slower than the per-request limit (request_timeout, here 2 s) ends the operation
    with a timeout, and a create is not sent again."""

    def test_slow_read_times_out(self):
        terraform_path()
        with Emulator() as emu, tempfile.TemporaryDirectory(prefix="faults-timeout-") as tmp:
            stack = "slow"
            # A ready-made token: no token request, so the delay falls on the API call alone.
            token = emu.token()
            ws = Workspace(tmp, provider_binary())
            provider = ('provider "vastrel" {\n  access_token = %s\n  base_url = %s\n'
                        '  stack_id = %s\n}\n' % (json.dumps(token), json.dumps(emu.base_url),
                                                  json.dumps(stack)))
            ws.write(provider + POLICY % {"rev": "1"})
            env = {"SSL_CERT_FILE": emu.cert_path, "VASTREL_REQUEST_TIMEOUT": "2",
                   "VASTREL_MAX_RETRIES": "0"}
            ws.run("init")
            ws.apply(env=env)
            (pid,) = emu.store()["network_policies"][stack]

            emu.set_latency(5000)
            try:
                r = ws.run("plan", env=env, check=False, timeout=240)
            finally:
                emu.set_latency(0)
            self.assertNotEqual(r.returncode, 0, r.output)
            self.assertIn("failed to read network policy", r.output)
            self.assertIn("GET", r.output)
            self.assertIn(urllib.parse.quote(pid), r.output)
            self.assertRegex(r.output, r"(?i)timed? ?out")
            for marker in CRASH_MARKERS:
                self.assertNotIn(marker, r.output)
            stored = ws.resource("vastrel_compute_network_policy.r", env=env)
            self.assertEqual(stored["values"]["id"], pid)
            self.assertEqual(list(emu.store()["network_policies"][stack]), [pid])

    def test_slow_creates_are_sent_once(self):
        # A create that times out may still be carried out by the platform: sending it again
        # would make a second object, so each POST must reach the API exactly once.
        terraform_path()
        with Emulator() as emu, tempfile.TemporaryDirectory(prefix="faults-timeout-") as tmp:
            stack = "slow-create"
            ws = Workspace(tmp, provider_binary())
            provider = ('provider "vastrel" {\n  access_token = %s\n  base_url = %s\n'
                        '  stack_id = %s\n}\n' % (json.dumps(emu.token()), json.dumps(emu.base_url),
                                                  json.dumps(stack)))
            ws.write(provider + WORKLOAD % {"rev": "1"} + POLICY % {"rev": "1"})
            # The lookup that follows a create without an answer is a GET: sent twice at most.
            env = {"SSL_CERT_FILE": emu.cert_path, "VASTREL_REQUEST_TIMEOUT": "2",
                   "VASTREL_MAX_RETRIES": "1"}
            ws.run("init")

            emu.set_latency(5000)
            try:
                r = ws.apply(env=env, check=False, timeout=240)
                # The emulator journals a request when it answers, after the delay.
                deadline = time.monotonic() + 30
                while len(emu.requests("POST")) < 2 and time.monotonic() < deadline:
                    time.sleep(0.5)
                time.sleep(1)
            finally:
                emu.set_latency(0)
            self.assertNotEqual(r.returncode, 0, r.output)
            for kind in RESOURCES:
                noun = RESOURCES[kind][5]
                self.assertRegex(" ".join(r.output.split()),
                                 r"failed to create %s: POST \"https://[^\"]+%s\": .*"
                                 r"(?i:timed? ?out)" % (noun, collection(kind, stack)))
                self.assertEqual(len(emu.requests("POST", "^%s$" % collection(kind, stack))), 1)
            for marker in CRASH_MARKERS:
                self.assertNotIn(marker, r.output)
            self.assertEqual(ws.state_json(env=env).get("values", {}).get("root_module", {})
                             .get("resources", []), [])


if __name__ == "__main__":
    unittest.main()
